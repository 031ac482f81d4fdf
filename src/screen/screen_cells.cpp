// Clearing cells with the cursor's blank: erasing in colour leaves cells
// that carry only the background of the cursor style, never its style id,
// so erased cells hold no reference to the page's styles.
#include "core/assert.h"
#include "screen/screen.h"

#include <utility>

namespace tolvik::screen {

Cell Screen::blankCell() const noexcept {
  if (cursor.style_id == 0) return Cell{};
  return Cell::fromBgColor(cursor.style.bg_color).value_or(Cell{});
}

void Screen::clearCells(Page& page, Row* row, Cell* first, std::uint16_t count) noexcept {
  const Cell* const row_cells = std::as_const(page).getCells(row).data();
  TOLVIK_ASSERT(first >= row_cells && first + count <= row_cells + page.size.cols);
  const auto x = static_cast<std::uint16_t>(first - row_cells);
  page.clearCells(row, x, static_cast<std::uint16_t>(x + count), count == pages.cols, blankCell());
  assertIntegrity();
}

} // namespace tolvik::screen
