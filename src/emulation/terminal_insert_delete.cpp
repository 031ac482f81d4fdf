// Inserting and deleting cells in the cursor row and rows in the scrolling
// region. Inside one page rows trade headers and cells move with their
// graphemes and links re-keyed; across pages rows are copied, the
// destination page growing for what it lacks. A page that cannot grow (a
// program filled its link set on purpose) gets the row without the parts
// that do not fit: the screen stays consistent, and nothing stops.
#include "core/assert.h"
#include "core/log.h"
#include "emulation/action_log.h"
#include "emulation/terminal.h"
#include "screen/row_copy.h"

#include <algorithm>
#include <utility>

namespace tolvik::emulation {

namespace {

using screen::Cell;
using screen::Page;
using screen::PageListNode;
using screen::Pin;
using screen::Row;
using screen::Wide;

bool anyGrapheme(const Page& page, const Row* row) noexcept {
  const std::span<const Cell> cells = page.getCells(row);
  return std::any_of(cells.begin(), cells.end(), [](const Cell& c) { return c.hasGrapheme(); });
}

// A wide character reduced to one blank narrow cell.
void blankWide(Page& page, Cell& cell) noexcept {
  if (cell.hasGrapheme()) page.clearGrapheme(&cell);
  cell.setCodepoint(0);
  cell.setWide(Wide::narrow);
}

bool anyKittyPlaceholder(const Cell* first, const Cell* last) noexcept {
  return std::any_of(first, last, [](const Cell& c) { return c.isKittyPlaceholder(); });
}

// splitWideAtMargins for a row that needs it: nearly every row a scroll
// moves holds no wide character at a margin, which three cell tests show
// without the call.
void splitWideIfCut(Terminal& t, Page& page, Row* row) noexcept {
  const ScrollingRegion& r = t.scrolling_region;
  const Cell* cells = std::as_const(page).getCells(row).data();
  if (cells[page.size.cols - 1u].wide() != Wide::spacer_head && cells[r.right].wide() != Wide::wide &&
      (r.left == 0 || cells[r.left].wide() != Wide::spacer_tail))
    return;
  t.splitWideAtMargins(page, row);
}

// A row whose cells refer to styles but to no grapheme or link: moving its
// cells changes no map, only the counts of the cells overwritten.
bool stylesOnly(const Row* row) noexcept { return !row->grapheme() && !row->hyperlink(); }

// What moving cells [x, src_end] one at a time to [x + n, right] (from the
// right) does in a row of stylesOnly: the cells overwritten before they
// moved are let go, the moved ones keep their references, and the sources
// not written again are left empty.
void shiftStyledRight(Page& page, Row* row, Cell* cells, std::uint16_t x, std::uint16_t src_end,
                      std::uint16_t n, std::uint16_t right) noexcept {
  const auto lost = static_cast<std::uint16_t>(std::max(src_end + 1, x + n));
  page.releaseCells(row, lost, static_cast<std::uint16_t>(right + 1), false);
  std::copy_backward(cells + x, cells + src_end + 1, cells + right + 1);
  std::fill(cells + x, cells + std::min(x + n, src_end + 1), Cell{});
  if (anyKittyPlaceholder(cells + x + n, cells + right + 1)) row->setKittyVirtualPlaceholder(true);
}

// The same for moving cells [x + n, right] to [x, right - n] (from the left).
void shiftStyledLeft(Page& page, Row* row, Cell* cells, std::uint16_t x, std::uint16_t n,
                     std::uint16_t right) noexcept {
  const auto kept = static_cast<std::uint16_t>(right + 1 - x - n);
  page.releaseCells(row, x, static_cast<std::uint16_t>(x + std::min(n, kept)), false);
  std::copy(cells + x + n, cells + right + 1, cells + x);
  std::fill(cells + x + std::max(n, kept), cells + right + 1, Cell{});
  if (anyKittyPlaceholder(cells + x, cells + x + kept)) row->setKittyVirtualPlaceholder(true);
}

void logTrackPinFailed(const char* op, Error err) noexcept {
  const std::string_view name = errorName(err);
  TOLVIK_LOG_ERR("terminal", "%s trackPin error err=error.%.*s", op, static_cast<int>(name.size()),
                 name.data());
}

// Copies cells [x_start, x_end) of the row at `src` into the row at `dst`
// (another page), growing the destination page through the screen so the
// cursor's ids follow a re-created page. When the page cannot grow the row
// is copied with what fits and a warning logged; false when memory ran out
// (the row is then valid but partly copied).
bool copyRowAcrossPages(screen::Screen& s, Pin dst, Pin src, std::uint16_t x_start, std::uint16_t x_end,
                        const char* op) noexcept {
  PageListNode* node = dst.node;
  const Page& from = src.node->page;
  const Result<void> copied =
      screen::cloneRowGrowing(&node, dst.y, from, src.y, x_start, x_end,
                              [&s](PageListNode* n, std::optional<screen::CapacityField> adjustment) {
                                return s.increaseCapacity(n, adjustment);
                              });
  if (copied) return true;
  if (copied.error() == Error::OutOfMemory) return false;
  Page& page = node->page;
  screen::clonePartialRowLossy(page, from, page.getRow(dst.y), from.getRow(src.y), x_start, x_end);
  const std::string_view name = errorName(copied.error());
  TOLVIK_LOG_WARN("terminal", "%s copied a row without what did not fit err=error.%.*s", op,
                  static_cast<int>(name.size()), name.data());
  return true;
}

Pin rowBelow(const Pin& p, std::uint32_t n) noexcept {
  const screen::DownResult down = p.down(n);
  TOLVIK_ASSERT(down.isOffset());
  return down.pin;
}

Pin rowAbove(const Pin& p, std::uint32_t n) noexcept {
  const std::optional<Pin> up = p.up(n);
  TOLVIK_ASSERT(up.has_value());
  return up.value_or(p);
}

Row* rowAt(const Pin& p) noexcept { return p.node->page.getRow(p.y); }

// Two rows of one page trade places by their headers (each takes its cells
// along). The cursor keeps its row slot; its cell is found again there.
void swapRows(screen::Screen& s, Row* a, Row* b) noexcept {
  std::swap(*a, *b);
  if (s.cursor.page_row == a || s.cursor.page_row == b) s.cursorHorizontalAbsolute(s.cursor.x);
}

} // namespace

void Terminal::splitWideAtMargins(Page& page, Row* row) noexcept {
  const ScrollingRegion& r = scrolling_region;
  Cell* cells = page.getCells(row).data();
  const std::uint16_t last = static_cast<std::uint16_t>(page.size.cols - 1);
  bool graphemes_cleared = false;
  page.pause_integrity_checks += 1;

  // With the margins at the row's ends the filler of a soft-wrapped wide
  // character would move away from the end it marks.
  if ((r.right == cols - 1 || r.left < 2) && cells[last].wide() == Wide::spacer_head) {
    cells[last].setWide(Wide::narrow);
  }
  if (r.left > 0 && cells[r.left].wide() == Wide::spacer_tail) {
    graphemes_cleared = cells[r.left - 1u].hasGrapheme();
    blankWide(page, cells[r.left - 1u]);
    cells[r.left].setWide(Wide::narrow);
  }
  if (cells[r.right].wide() == Wide::wide) {
    graphemes_cleared = graphemes_cleared || cells[r.right].hasGrapheme();
    blankWide(page, cells[r.right]);
    if (r.right < last) cells[r.right + 1u].setWide(Wide::narrow);
  }
  if (graphemes_cleared && !anyGrapheme(page, row)) row->setGrapheme(false);

  page.pause_integrity_checks -= 1;
  page.assertRowIntegrity(row);
}

void Terminal::insertBlanks(std::uint16_t count) noexcept {
  screen::Screen& s = activeScreen();
  screen::Cursor& c = s.cursor;
  const ScrollingRegion& r = scrolling_region;
  c.pending_wrap = false;
  // Nothing to insert: the sequence always asks for one cell at least.
  if (count == 0 || c.x < r.left || c.x > r.right) return;

  Page& page = c.page_pin->node->page;
  Row* row = c.page_row;
  Cell* cells = page.getCells(row).data();
  const std::uint16_t x = c.x;

  if (cells[x].wide() == Wide::spacer_tail) s.clearCells(page, row, &cells[x - 1u], 2);
  const auto room = static_cast<std::uint16_t>(r.right - x + 1);
  if (cells[r.right].wide() == Wide::wide) {
    s.clearCells(page, row, &cells[r.right], static_cast<std::uint16_t>(std::min(2, cols - r.right)));
  }
  const std::uint16_t n = std::min(count, room);

  if (n < room) {
    // Cells x .. right - n move to x + n .. right; whatever stood past them
    // is pushed beyond the margin and lost.
    const auto src_end = static_cast<std::uint16_t>(r.right - n);
    if (cells[src_end].wide() == Wide::wide) s.clearCells(page, row, &cells[src_end], 2);
    if (!row->managedMemory()) {
      std::copy_backward(cells + x, cells + src_end + 1, cells + r.right + 1);
    } else if (stylesOnly(row)) {
      shiftStyledRight(page, row, cells, x, src_end, n, r.right);
    } else {
      page.shiftCells(row, x, static_cast<std::uint16_t>(x + n), static_cast<std::uint16_t>(src_end + 1 - x));
    }
  }
  s.clearCells(page, row, &cells[x], n);
  row->setDirty(true);
  page.assertRowIntegrity(row);
}

void Terminal::deleteChars(std::uint16_t count) noexcept {
  screen::Screen& s = activeScreen();
  screen::Cursor& c = s.cursor;
  const ScrollingRegion& r = scrolling_region;
  if (count == 0 || c.x < r.left || c.x > r.right) return;

  const std::uint16_t x = c.x;
  const auto span = static_cast<std::uint16_t>(r.right - x + 1);
  const std::uint16_t n = std::min(count, span);
  s.splitCellBoundary(x);
  s.splitCellBoundary(static_cast<std::uint16_t>(x + n));
  s.splitCellBoundary(static_cast<std::uint16_t>(r.right + 1));

  Page& page = c.page_pin->node->page;
  Row* row = c.page_row;
  Cell* cells = page.getCells(row).data();
  const auto kept = static_cast<std::uint16_t>(span - n);
  if (kept > 0) {
    if (!row->managedMemory()) {
      std::copy(cells + x + n, cells + r.right + 1, cells + x);
    } else if (stylesOnly(row)) {
      shiftStyledLeft(page, row, cells, x, n, r.right);
    } else {
      page.shiftCells(row, static_cast<std::uint16_t>(x + n), x, kept);
    }
  }
  s.clearCells(page, row, &cells[r.right + 1 - n], n);
  s.cursorResetWrap();
  c.page_row->setDirty(true);
  page.assertRowIntegrity(row);
}

namespace {

// Every page holding one of the `count` rows from `from` down, checked once:
// the rows of DL and IL move one by one, and a page is whole again only
// when the operation is done.
void assertRegionPages(const Pin& from, std::uint32_t count) noexcept {
  if constexpr (kChecksEnabled) {
    const PageListNode* const end = rowBelow(from, count - 1u).node;
    for (PageListNode* node = from.node;; node = node->next) {
      node->page.assertIntegrity();
      if (node == end) break;
    }
  }
}

// One step of DL or IL: the region's part of the row at `src` moves into the
// row at `dst`. Wide characters straddling the margins are split first;
// inside one page a full-width row swaps headers, a partial one moves its
// cells; between pages the cells are copied. False when that copy ran out of
// memory.
bool moveRegionRow(Terminal& t, screen::Screen& s, Pin dst, Pin src, bool full_width, std::uint16_t x_end,
                   const char* operation) noexcept {
  const ScrollingRegion r = t.scrolling_region;
  Row* dst_row = rowAt(dst);
  Row* src_row = rowAt(src);
  splitWideIfCut(t, dst.node->page, dst_row);
  splitWideIfCut(t, src.node->page, src_row);
  if (full_width) {
    // Rows that moved apart no longer continue each other.
    for (Row* row : {dst_row, src_row}) {
      row->setWrap(false);
      row->setWrapContinuation(false);
    }
  }
  if (dst.node == src.node) {
    Page& page = dst.node->page;
    if (full_width) swapRows(s, dst_row, src_row);
    else page.moveCells(src_row, r.left, dst_row, r.left, static_cast<std::uint16_t>(x_end - r.left));
    return true;
  }
  return copyRowAcrossPages(s, dst, src, full_width ? std::uint16_t{0} : r.left, full_width ? t.cols : x_end,
                            operation);
}

// DL and IL at full width on rows that all lie in one page: the steps
// moveRegionRow takes, slot by slot from `start` (`step` +1 for DL, -1 for
// IL), each of the first `total - n` rows trading headers with the row n
// steps on and the last n cleared. No page grows on this path, so no pin is
// needed to find the rows again.
void shiftRowsInPage(Terminal& t, screen::Screen& s, Page& page, std::uint16_t start, int step,
                     std::uint16_t total, std::uint16_t n, std::uint16_t x_end) noexcept {
  const std::uint16_t left = t.scrolling_region.left;
  if (n == 1 && total >= 2) {
    // One row (a reverse index, a pager's scroll): every row takes part in a
    // trade, and the trades come to a rotation of the headers by one, the
    // cleared row's header from the far end.
    const auto lo = static_cast<std::uint16_t>(step > 0 ? start : start - (total - 1));
    Row* const rows = page.getRow(lo);
    for (Row* row = rows; row != rows + total; ++row) {
      splitWideIfCut(t, page, row);
      row->setWrap(false);
      row->setWrapContinuation(false);
    }
    page.rotateRows(lo, static_cast<std::uint16_t>(lo + total), step < 0);
    // The cursor's row slot holds another header now.
    s.cursorHorizontalAbsolute(s.cursor.x);
    Row* const blank = step > 0 ? rows + total - 1 : rows;
    s.clearCells(page, blank, page.getCells(blank).data() + left, static_cast<std::uint16_t>(x_end - left));
    for (Row* row = rows; row != rows + total; ++row) row->setDirty(true);
    page.assertIntegrity();
    return;
  }
  Row* const first = page.getRow(start);
  for (int i = 0; i < total; ++i) {
    Row* dst = first + step * i;
    if (i + n < total) {
      Row* src = dst + step * n;
      splitWideIfCut(t, page, dst);
      splitWideIfCut(t, page, src);
      for (Row* row : {dst, src}) {
        row->setWrap(false);
        row->setWrapContinuation(false);
      }
      swapRows(s, dst, src);
    } else {
      splitWideIfCut(t, page, dst);
      s.clearCells(page, dst, page.getCells(dst).data() + left, static_cast<std::uint16_t>(x_end - left));
    }
    dst->setDirty(true);
  }
  page.assertIntegrity();
}

} // namespace

void Terminal::deleteLines(std::uint16_t count) noexcept {
  screen::Screen& s = activeScreen();
  screen::Cursor& c = s.cursor;
  const ScrollingRegion r = scrolling_region;
  if (count == 0 || c.y < r.top || c.y > r.bottom || c.x < r.left || c.x > r.right) return;

  const bool full_width = r.left == 0 && r.right == cols - 1;
  const auto rem = static_cast<std::uint16_t>(r.bottom - c.y + 1);
  const std::uint16_t n = std::min(count, rem);
  const auto x_end = static_cast<std::uint16_t>(r.right + 1);

  if (Page& page = c.page_pin->node->page; full_width && c.page_pin->y + rem <= page.size.rows) {
    shiftRowsInPage(*this, s, page, c.page_pin->y, 1, rem, n, x_end);
    s.cursorHorizontalAbsolute(r.left);
    c.pending_wrap = false;
    return;
  }

  // Growing a page re-creates its node: the rows are found from a pin the
  // page list keeps up to date.
  const Result<Pin*> tracked = s.pages.trackPin(Pin{c.page_pin->node, c.page_pin->y, 0, false});
  if (!tracked) {
    logTrackPinFailed("deleteLines", tracked.error());
    return;
  }
  Pin* top = *tracked;

  bool completed = true;
  for (std::uint16_t i = 0; i < rem - n; ++i) {
    const Pin dst = rowBelow(*top, i);
    if (!moveRegionRow(*this, s, dst, rowBelow(dst, n), full_width, x_end, "deleteLines")) {
      logActionError("delete_lines", Error::OutOfMemory);
      completed = false;
      break;
    }
    rowAt(rowBelow(*top, i))->setDirty(true);
  }

  if (completed) {
    for (std::uint16_t i = static_cast<std::uint16_t>(rem - n); i < rem; ++i) {
      const Pin at = rowBelow(*top, i);
      Page& page = at.node->page;
      Row* row = rowAt(at);
      splitWideIfCut(*this, page, row);
      s.clearCells(page, row, page.getCells(row).data() + r.left, static_cast<std::uint16_t>(x_end - r.left));
      row->setDirty(true);
    }
  }

  assertRegionPages(*top, rem);
  s.pages.untrackPin(top);
  // The cursor's row slot now holds another row's header: its cell is found
  // again from it.
  s.cursorHorizontalAbsolute(r.left);
  c.pending_wrap = false;
}

void Terminal::insertLines(std::uint16_t count) noexcept {
  screen::Screen& s = activeScreen();
  screen::Cursor& c = s.cursor;
  const ScrollingRegion r = scrolling_region;
  if (count == 0 || c.y < r.top || c.y > r.bottom || c.x < r.left || c.x > r.right) return;

  const bool full_width = r.left == 0 && r.right >= cols - 1;
  const auto rows_left = static_cast<std::uint16_t>(r.bottom - c.y + 1);
  const std::uint16_t n = std::min(count, rows_left);
  const auto x_end = static_cast<std::uint16_t>(r.right + 1);

  if (Page& page = c.page_pin->node->page; full_width && c.page_pin->y + rows_left <= page.size.rows) {
    shiftRowsInPage(*this, s, page, static_cast<std::uint16_t>(c.page_pin->y + rows_left - 1), -1, rows_left,
                    n, x_end);
    s.cursorHorizontalAbsolute(r.left);
    c.pending_wrap = false;
    return;
  }

  const Pin bottom_row = rowBelow(Pin{c.page_pin->node, c.page_pin->y, 0, false}, rows_left - 1u);
  const Result<Pin*> tracked = s.pages.trackPin(bottom_row);
  if (!tracked) {
    logTrackPinFailed("insertLines", tracked.error());
    return;
  }
  Pin* bottom = *tracked;

  // From the bottom margin up: each row takes the row n above it, and the
  // n rows at the cursor become blank.
  for (std::uint16_t k = 0; k < rows_left; ++k) {
    const Pin dst = rowAbove(*bottom, k);
    Row* dst_row = rowAt(dst);
    if (rows_left - k > n) {
      if (!moveRegionRow(*this, s, dst, rowAbove(dst, n), full_width, x_end, "insertLines")) {
        logActionError("insert_lines", Error::OutOfMemory);
        break;
      }
    } else {
      Page& page = dst.node->page;
      splitWideIfCut(*this, page, dst_row);
      s.clearCells(page, dst_row, page.getCells(dst_row).data() + r.left,
                   static_cast<std::uint16_t>(x_end - r.left));
    }
    rowAt(rowAbove(*bottom, k))->setDirty(true);
  }

  assertRegionPages(rowAbove(*bottom, rows_left - 1u), rows_left);
  s.pages.untrackPin(bottom);
  s.cursorHorizontalAbsolute(r.left);
  c.pending_wrap = false;
}

void Terminal::scrollDown(std::uint16_t count) noexcept {
  screen::Screen& s = activeScreen();
  screen::Cursor& c = s.cursor;
  const std::uint16_t x = c.x;
  const std::uint16_t y = c.y;
  const bool pending_wrap = c.pending_wrap;
  s.cursorAbsolute(scrolling_region.left, scrolling_region.top);
  insertLines(count);
  s.cursorAbsolute(x, y);
  c.pending_wrap = pending_wrap;
}

} // namespace tolvik::emulation
