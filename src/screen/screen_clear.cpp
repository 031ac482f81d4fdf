// Erasing by rows and by runs of unprotected cells, and the two repairs that
// erasing and deleting need first: a soft wrap undone at the cursor row, and
// a wide character kept whole at a column boundary.
#include "core/assert.h"
#include "screen/screen.h"

namespace tolvik::screen {

void Screen::clearUnprotectedCells(Page& page, Row* row, Cell* first, std::uint16_t count) noexcept {
  Cell* const end = first + count;
  Cell* run = first;
  while (run != end) {
    if (run->isProtected()) {
      ++run;
      continue;
    }
    Cell* stop = run;
    while (stop != end && !stop->isProtected()) ++stop;
    clearCells(page, row, run, static_cast<std::uint16_t>(stop - run));
    run = stop;
  }
  page.assertRowIntegrity(row);
  assertIntegrity();
}

void Screen::clearRows(Point from, std::optional<Point> to, bool protected_only) noexcept {
  // One blank for every row: the cursor's style does not change meanwhile.
  const Cell blank = blankCell();
  PageIterator it = pages.pageIterator(from, to);
  while (const std::optional<Chunk> chunk = it.next()) {
    Page& page = chunk->node->page;
    for (std::uint16_t y = chunk->start; y < chunk->end; ++y) {
      Row* row = page.getRow(y);
      if (protected_only) {
        clearUnprotectedCells(page, row, page.getCells(row).data(), page.size.cols);
        row->setDirty(true);
      } else {
        // clearCells over the whole row, the blank made once.
        page.noteCellsWritten();
        page.clearCells(row, 0, page.size.cols, page.size.cols == pages.cols, blank);
        // A cleared row continues nothing and starts no prompt.
        row->bits = (row->bits & ~Row::kFlagsMask) | std::uint64_t{1} << Row::kDirty;
      }
    }
    page.assertIntegrity();
  }
  assertIntegrity();
}

void Screen::unwrapCursorRow() noexcept {
  Row* row = cursor.page_row;
  row->setWrap(false);
  if (const DownResult below = cursor.page_pin->down(1); below.isOffset()) {
    below.pin.node->page.getRow(below.pin.y)->setWrapContinuation(false);
  }
  // The filler before a wide character that went on to the next row means
  // nothing on a row that ends here.
  Page& page = cursor.page_pin->node->page;
  Cell* last = page.getCells(row).data() + (page.size.cols - 1u);
  if (last->wide() == Wide::spacer_head) clearCells(page, row, last, 1);
}

void Screen::splitCellBoundaryAt(std::uint16_t c) noexcept {
  TOLVIK_ASSERT(c <= pages.cols);
  Page& page = cursor.page_pin->node->page;
  Row* row = cursor.page_row;
  Cell* cells = page.getCells(row).data();
  // A wide character is cleared in two cells: the row is not whole between.
  page.pause_integrity_checks += 1;

  if (c == pages.cols && row->wrap() && cells[c - 1u].wide() == Wide::spacer_head) {
    clearCells(page, row, &cells[c - 1u], 1);
  }
  if (c < 2 && row->wrapContinuation() && cells[0].wide() == Wide::wide) {
    if (const std::optional<Pin> above = cursor.page_pin->up(1)) {
      Page& above_page = above->node->page;
      Row* above_row = above_page.getRow(above->y);
      Cell* head = above_page.getCells(above_row).data() + (above_page.size.cols - 1u);
      if (head->wide() == Wide::spacer_head) clearCells(above_page, above_row, head, 1);
    }
  }
  if (c > 0 && c < pages.cols && cells[c - 1u].wide() == Wide::wide) {
    clearCells(page, row, &cells[c - 1u], 2);
  }

  page.pause_integrity_checks -= 1;
  page.assertRowIntegrity(row);
  assertIntegrity();
}

} // namespace tolvik::screen
