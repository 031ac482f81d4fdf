// Appending code points to a cell's grapheme cluster. The cell may lie in
// the cursor's row or, when printing at column 0, in the last column of the
// row above, which can belong to the previous page: the append goes to the
// page that holds the cell, and when that page's grapheme memory is full it
// grows and the cell is found again at the same row and column.
#include "core/assert.h"
#include "core/log.h"
#include "screen/screen.h"

namespace tolvik::screen {

namespace {

struct CellPlace {
  PageListNode* node = nullptr;
  std::uint16_t y = 0;
  std::uint16_t x = 0;
};

bool holds(const Page& page, const Cell* cell) noexcept {
  const auto* p = reinterpret_cast<const std::byte*>(cell);
  return p >= page.memory.data() && p < page.memory.data() + page.memory.size();
}

// Row and column of a cell of `node`'s page.
CellPlace placeIn(PageListNode* node, Cell* cell) noexcept {
  Page& page = node->page;
  Row* row = page.rowOfCell(cell);
  const auto y = static_cast<std::uint16_t>(row - page.getRow(0));
  const auto x = static_cast<std::uint16_t>(cell - page.getCells(row).data());
  TOLVIK_ASSERT(y < page.size.rows && x < page.size.cols);
  return {node, y, x};
}

// appendGrapheme keeps no bound on the cluster.
constexpr std::uint64_t kNoBound = ~std::uint64_t{0};

} // namespace

Result<void> Screen::appendGrapheme(Cell* cell, std::uint32_t cp) noexcept {
  auto added = appendGraphemeIn(cell, cp, kNoBound, nullptr);
  if (!added) return fail(added.error());
  return {};
}

Result<bool> Screen::appendGraphemeUpTo(Cell* cell, std::uint32_t cp, std::size_t max_len) noexcept {
  TOLVIK_ASSERT(max_len >= 1);
  return appendGraphemeIn(cell, cp, max_len - 1, cursor.page_row);
}

Result<bool> Screen::appendGraphemeIn(Cell* cell, std::uint32_t cp, std::uint64_t max_extra,
                                      Row* dirty_row) noexcept {
  PageListNode* node = cursor.page_pin->node;
  if (!holds(node->page, cell)) {
    node = node->prev; // the row above the cursor
    if (node == nullptr || !holds(node->page, cell)) {
      TOLVIK_ASSERT(false); // a cell the cursor cannot reach
      return fail(Error::BadArgs);
    }
  }
  // Nearly always the cell is in the cursor's own row, whose header the
  // cursor holds; only the row above needs finding.
  Row* row = cursor.page_row;
  const Cell* row_cells = row->cells().ptr(node->page.base());
  if (node != cursor.page_pin->node || cell < row_cells || cell >= row_cells + node->page.size.cols)
    row = node->page.rowOfCell(cell);
  const auto added = node->page.appendGraphemeUpTo(row, cell, cp, max_extra);
  if (dirty_row != nullptr && (!added || *added)) dirty_row->setDirty(true);
  if (added) return *added;

  // The place is taken before the page is re-created: the cell moves with it.
  const CellPlace place = placeIn(node, cell);
  auto grown = increaseCapacity(node, CapacityField::grapheme_bytes);
  if (!grown) return fail(grown.error());
  Page& page = (*grown)->page;
  const Page::RowAndCell rac = page.getRowAndCell(place.x, place.y);
  auto again = page.appendGraphemeUpTo(rac.row, rac.cell, cp, max_extra);
  if (!again) {
    TOLVIK_LOG_ERR("screen", "grapheme append failed after capacity increase");
    return fail(again.error());
  }
  return *again;
}

} // namespace tolvik::screen
