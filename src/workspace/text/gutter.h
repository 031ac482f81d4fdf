#pragma once
// The columns left of a pane's text. Every pane window sits right of a
// two-column gutter (the accent box over the scrollbar); a file pane's body
// rows then begin with the line number, right-aligned to four digits and
// followed by a space. A number of five or more digits widens its own row
// only, so the text of line 10000 starts one column further right than that
// of line 9999: everything that maps a text column to a cell (colours,
// selections, the cursor, the mouse) asks for the width of that row.

#include <algorithm>
#include <cstdint>

namespace tolvik::workspace {

// The accent box and scrollbar left of every pane window.
inline constexpr std::uint16_t kPaneGutterColumns = 2;

// A line number takes at least this many digits, then one space.
inline constexpr int kLineNumberDigits = 4;
// The line-number columns of a row whose number has at most four digits:
// also where a file pane's tag row starts its text for mouse selections.
inline constexpr std::int64_t kLineNumberColumns = kLineNumberDigits + 1;

// The columns the line number takes on the row of text line `line`,
// counted from 0 (as `view_top` and `cursor_row` are): the digits of
// `line` + 1, at least four, and the space. A line before the first counts
// as the first.
constexpr std::int64_t gutterWidthForLine(std::int64_t line) noexcept {
  if (line < 9999) return kLineNumberColumns;
  std::int64_t digits = 1;
  for (std::uint64_t number = static_cast<std::uint64_t>(line) + 1; number >= 10; number /= 10) ++digits;
  return std::max<std::int64_t>(digits, kLineNumberDigits) + 1;
}

static_assert(gutterWidthForLine(-1) == 5 && gutterWidthForLine(0) == 5 && gutterWidthForLine(9998) == 5);
static_assert(gutterWidthForLine(9999) == 6 && gutterWidthForLine(99998) == 6 &&
              gutterWidthForLine(99999) == 7);

} // namespace tolvik::workspace
