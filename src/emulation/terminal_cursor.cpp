// Cursor positioning and movement in VT terms: margins, origin mode, the
// pending wrap and reverse wrap, tab stops. The screen moves the cursor's
// pin and cell; these decide where to.
#include "core/assert.h"
#include "emulation/terminal.h"

#include <algorithm>

namespace tolvik::emulation {

namespace {

// The rows or columns a position is clamped to, and what a 1-based
// coordinate is counted from.
struct Range {
  std::uint16_t lo;
  std::uint16_t hi;
};

std::uint16_t clampTo(Range r, std::uint32_t v) noexcept {
  return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(v, r.lo, r.hi));
}

// A 1-based coordinate (0 counts as 1) counted from the range's start.
std::uint16_t fromOneBased(Range r, std::uint16_t v) noexcept {
  return clampTo(r, std::uint32_t{r.lo} + std::max<std::uint16_t>(v, 1) - 1u);
}

} // namespace

namespace {

// Origin mode tested on the mode word directly: every cursor position and
// carriage return asks.
static_assert(modeBit(Mode::origin).has_value());
constexpr std::uint64_t kOrigin = std::uint64_t{1} << modeBit(Mode::origin).value_or(63);

bool originMode(const Terminal& t) noexcept { return (t.modes.values.word & kOrigin) != 0; }

Range rowRange(const Terminal& t) noexcept {
  if (originMode(t)) return {t.scrolling_region.top, t.scrolling_region.bottom};
  return {0, static_cast<std::uint16_t>(t.rows - 1)};
}

Range colRange(const Terminal& t) noexcept {
  if (originMode(t)) return {t.scrolling_region.left, t.scrolling_region.right};
  return {0, static_cast<std::uint16_t>(t.cols - 1)};
}

// Clears the pending wrap and puts the cursor on (x, y), within its row
// when the row does not change.
void place(screen::Screen& s, std::uint16_t x, std::uint16_t y) noexcept {
  s.cursor.pending_wrap = false;
  if (y == s.cursor.y) s.cursorHorizontalAbsolute(x);
  else s.cursorAbsolute(x, y);
  s.assertIntegrity();
}

} // namespace

void Terminal::setCursorPos(std::uint16_t row, std::uint16_t col) noexcept {
  screen::Screen& s = activeScreen();
  place(s, fromOneBased(colRange(*this), col), fromOneBased(rowRange(*this), row));
}

// The single-axis moves below move only their own axis. Going through
// setCursorPos with the cursor's screen coordinate for the other axis would
// add the margins a second time in origin mode.

void Terminal::setCursorColAbsolute(std::uint16_t col) noexcept {
  screen::Screen& s = activeScreen();
  place(s, fromOneBased(colRange(*this), col), s.cursor.y);
}

void Terminal::cursorRow(std::uint16_t row) noexcept {
  screen::Screen& s = activeScreen();
  place(s, s.cursor.x, fromOneBased(rowRange(*this), row));
}

void Terminal::cursorRowRelative(std::uint16_t n) noexcept {
  screen::Screen& s = activeScreen();
  place(s, s.cursor.x, clampTo(rowRange(*this), std::uint32_t{s.cursor.y} + n));
}

void Terminal::cursorColRelative(std::uint16_t n) noexcept {
  screen::Screen& s = activeScreen();
  place(s, clampTo(colRange(*this), std::uint32_t{s.cursor.x} + n), s.cursor.y);
}

void Terminal::cursorUp(std::uint16_t count) noexcept {
  screen::Screen& s = activeScreen();
  s.cursor.pending_wrap = false;
  const std::uint16_t y = s.cursor.y;
  const std::uint16_t top = scrolling_region.top;
  const std::uint16_t limit = y >= top ? static_cast<std::uint16_t>(y - top) : y;
  const std::uint16_t n = std::min(std::max<std::uint16_t>(count, 1), limit);
  if (n > 0) s.cursorAbsolute(s.cursor.x, static_cast<std::uint16_t>(y - n));
}

void Terminal::cursorDown(std::uint16_t count) noexcept {
  screen::Screen& s = activeScreen();
  s.cursor.pending_wrap = false;
  const std::uint16_t y = s.cursor.y;
  const std::uint16_t bottom = scrolling_region.bottom;
  const auto limit = static_cast<std::uint16_t>(y <= bottom ? bottom - y : rows - 1 - y);
  const std::uint16_t n = std::min(std::max<std::uint16_t>(count, 1), limit);
  if (n > 0) s.cursorDown(n);
}

void Terminal::cursorRight(std::uint16_t count) noexcept {
  screen::Screen& s = activeScreen();
  s.cursor.pending_wrap = false;
  const std::uint16_t x = s.cursor.x;
  const std::uint16_t right = scrolling_region.right;
  const auto limit = static_cast<std::uint16_t>(x <= right ? right - x : cols - 1 - x);
  const std::uint16_t n = std::min(std::max<std::uint16_t>(count, 1), limit);
  if (n > 0) s.cursorRight(n);
}

void Terminal::cursorLeft(std::uint16_t count) noexcept {
  screen::Screen& s = activeScreen();
  screen::Cursor& c = s.cursor;
  std::uint32_t n = std::max<std::uint16_t>(count, 1);
  const bool extended = modes.get(Mode::reverse_wrap_extended);

  if (!modes.get(Mode::autowrap) || !(modes.get(Mode::reverse_wrap) || extended)) {
    // Without reverse wrap the cursor stops at column 0, margins or not.
    s.cursorLeft(static_cast<std::uint16_t>(std::min<std::uint32_t>(n, c.x)));
    c.pending_wrap = false;
    return;
  }

  // A pending wrap stands for one step: the cursor is logically past the
  // last column.
  if (c.pending_wrap) {
    c.pending_wrap = false;
    n -= 1;
  }
  const ScrollingRegion& r = scrolling_region;
  const std::uint16_t line_start = c.x >= r.left ? r.left : std::uint16_t{0};
  if (!extended && c.x == line_start && c.y <= r.top) {
    s.cursorAbsolute(c.x, r.top);
    return;
  }

  while (true) {
    const std::uint32_t step = std::min<std::uint32_t>(n, c.x - line_start);
    s.cursorLeft(static_cast<std::uint16_t>(step));
    n -= step;
    if (n == 0) return;
    // At the start of the line: on to the end of the row above, if that
    // row continues into this one (always, with the extended mode).
    if (c.y == r.top) {
      if (!extended) return;
      s.cursorAbsolute(r.right, r.bottom);
    } else if (c.y == 0) {
      return;
    } else if (extended) {
      s.cursorAbsolute(r.right, static_cast<std::uint16_t>(c.y - 1));
    } else {
      const std::optional<screen::Pin> above = c.page_pin->up(1);
      TOLVIK_ASSERT(above.has_value());
      if (!above || !above->node->page.getRow(above->y)->wrap()) return;
      s.cursorAbsolute(r.right, static_cast<std::uint16_t>(c.y - 1));
    }
    n -= 1;
  }
}

void Terminal::carriageReturn() noexcept {
  screen::Screen& s = activeScreen();
  s.cursor.pending_wrap = false;
  const std::uint16_t left = scrolling_region.left;
  const bool to_margin = originMode(*this) || s.cursor.x >= left;
  s.cursorHorizontalAbsolute(to_margin ? left : std::uint16_t{0});
}

void Terminal::horizontalTab(std::uint16_t count) noexcept {
  screen::Screen& s = activeScreen();
  const std::size_t right = scrolling_region.right;
  const std::uint16_t from = s.cursor.x;
  std::size_t x = from;
  // Each time the next stop, or the right margin when there is none before it.
  for (std::uint16_t i = count; i > 0 && x < right; --i) x = tabstops.next(x, right);
  if (x != from) s.cursorRight(static_cast<std::uint16_t>(x - from));
}

void Terminal::horizontalTabBack(std::uint16_t count) noexcept {
  screen::Screen& s = activeScreen();
  const std::uint16_t limit = modes.get(Mode::origin) ? scrolling_region.left : std::uint16_t{0};
  std::uint16_t x = s.cursor.x;
  for (std::uint16_t i = 0; i < count && x > limit; ++i) {
    do {
      --x;
    } while (x > limit && !tabstops.get(x));
  }
  if (x != s.cursor.x) s.cursorLeft(static_cast<std::uint16_t>(s.cursor.x - x));
}

void Terminal::tabSet() noexcept { tabstops.set(activeScreen().cursor.x); }

void Terminal::tabClearCurrent() noexcept { tabstops.unset(activeScreen().cursor.x); }

void Terminal::tabClearAll() noexcept { tabstops.clearAll(); }

void Terminal::tabReset() noexcept { tabstops.reset(); }

} // namespace tolvik::emulation
