// Index and line feed, scrolling the region up, reverse index, the margins
// and DECSC. The line feed at the bottom of a full-width region that starts
// at the top of the screen is what every line a shell prints goes through:
// it appends one row to the page list and never copies the screen.
#include "core/assert.h"
#include "core/log.h"
#include "emulation/action_log.h"
#include "emulation/terminal.h"

#include <algorithm>

namespace tolvik::emulation {

namespace {

using screen::SemanticContent;

bool spansAllColumns(const ScrollingRegion& r, std::uint16_t cols) noexcept {
  return r.left == 0 && r.right == cols - 1;
}

// Rows the shell marked as its input stay part of its prompt block when the
// input goes on to the next row.
void continuePromptRow(screen::Cursor& c) noexcept {
  if (c.semantic_content != SemanticContent::input && c.semantic_content != SemanticContent::prompt) return;
  if (c.semantic_content_clear_eol) {
    c.semantic_content = SemanticContent::output;
    c.semantic_content_clear_eol = false;
  } else {
    c.page_row->setSemanticPrompt(screen::SemanticPrompt::prompt_continuation);
  }
}

} // namespace

Result<void> Terminal::index() noexcept {
  screen::Screen& s = activeScreen();
  screen::Cursor& c = s.cursor;
  const ScrollingRegion& r = scrolling_region;
  c.pending_wrap = false;

  Result<void> result{};
  if (c.y != r.bottom || c.x < r.left || c.x > r.right) {
    // Below the region the cursor moves on to the last row and stays.
    if (c.y < rows - 1) s.cursorDown(1);
  } else if (r.top == 0 && spansAllColumns(r, cols)) {
    result = s.scrollUpToCursor();
  } else if (spansAllColumns(r, cols) && s.blankCell() == screen::Cell{}) {
    // The region's rows move up inside the page list; a blank row enters at
    // the bottom margin, where the cursor stays. The page holding that row
    // is never re-created by the erase, so the cursor's pin, row slot and
    // ids can be put back as they were.
    const screen::Pin at = *c.page_pin;
    s.pages.eraseRowBounded(screen::Point{screen::PointTag::active, 0, r.top},
                            std::uint32_t{r.bottom} - r.top);
    *c.page_pin = at;
    s.cursorHorizontalAbsolute(c.x);
    if (const Result<void> updated = s.manualStyleUpdate(); !updated) {
      const std::string_view name = errorName(updated.error());
      TOLVIK_LOG_WARN("default", "deleteLines manualStyleUpdate err=error.%.*s",
                      static_cast<int>(name.size()), name.data());
      // The default style is never stored, so this cannot fail.
      c.style = screen::Style{};
      [[maybe_unused]] const Result<void> plain = s.manualStyleUpdate();
      TOLVIK_ASSERT(plain.has_value());
    }
  } else {
    // A narrower region, or a background colour to fill the new row with.
    result = scrollUp(1);
  }

  continuePromptRow(c);
  return result;
}

Result<void> Terminal::indexRows(std::uint32_t n) noexcept {
  screen::Screen& s = activeScreen();
  screen::Cursor& c = s.cursor;
  const ScrollingRegion& r = scrolling_region;
  while (n > 0) {
    const bool scrolls = c.y == r.bottom && c.x >= r.left && c.x <= r.right;
    if (!scrolls) {
      // On the last row the cursor stays, and one index does all the rest
      // would (they clear the pending wrap and continue the prompt row,
      // both done once for good).
      if (c.y >= rows - 1) return index();
      TOLVIK_TRY(index());
      --n;
      continue;
    }
    if (r.top == 0 && spansAllColumns(r, cols)) {
      // Every scroll sends a row into the scrollback: all of them happen.
      for (; n > 0; --n) {
        c.pending_wrap = false;
        TOLVIK_TRY(s.scrollUpToCursor());
        continuePromptRow(c);
      }
      return {};
    }
    const std::uint32_t height = std::uint32_t{r.bottom} - r.top + 1;
    for (std::uint32_t i = std::min(n, height); i > 0; --i) TOLVIK_TRY(index());
    return {};
  }
  return {};
}

void Terminal::linefeed() noexcept {
  if (const Result<void> indexed = index(); !indexed) {
    logActionError("linefeed", indexed.error());
    return;
  }
  // The mode word tested directly: this runs for every line a shell prints.
  static_assert(modeBit(Mode::linefeed_newline).has_value());
  constexpr std::uint64_t kNewline = std::uint64_t{1} << modeBit(Mode::linefeed_newline).value_or(63);
  if ((modes.values.word & kNewline) != 0) carriageReturn();
}

Result<void> Terminal::scrollUp(std::uint16_t n) noexcept {
  screen::Screen& s = activeScreen();
  screen::Cursor& c = s.cursor;
  const ScrollingRegion r = scrolling_region;
  const std::uint16_t x = c.x;
  const std::uint16_t y = c.y;
  const bool pending_wrap = c.pending_wrap;

  Result<void> result{};
  if (r.top == 0 && spansAllColumns(r, cols)) {
    // Every row scrolled off the top goes into the scrollback.
    s.cursorAbsolute(0, r.bottom);
    const std::uint32_t times = std::min<std::uint32_t>(n, std::uint32_t{r.bottom} + 1);
    for (std::uint32_t i = 0; i < times && result; ++i) result = s.scrollUpToCursor();
  } else {
    s.cursorAbsolute(r.left, r.top);
    deleteLines(n);
  }

  s.cursorAbsolute(x, y);
  c.pending_wrap = pending_wrap;
  return result;
}

void Terminal::reverseIndex() noexcept {
  screen::Screen& s = activeScreen();
  screen::Cursor& c = s.cursor;
  const ScrollingRegion& r = scrolling_region;
  if (c.y != r.top || c.x < r.left || c.x > r.right) {
    // Outside the margins the cursor only moves up; on the top margin it
    // stays there.
    cursorUp(1);
    return;
  }
  const bool pending_wrap = c.pending_wrap;
  const std::uint16_t x = c.x;
  s.cursorAbsolute(r.left, c.y);
  insertLines(1);
  s.cursorAbsolute(x, c.y);
  c.pending_wrap = pending_wrap;
}

void Terminal::setTopAndBottomMargin(std::uint16_t top, std::uint16_t bottom) noexcept {
  const std::uint16_t t = std::max<std::uint16_t>(top, 1);
  const std::uint16_t b = bottom == 0 || bottom > rows ? rows : bottom;
  if (t >= b) return; // a region of one row, or inverted
  scrolling_region.top = static_cast<std::uint16_t>(t - 1);
  scrolling_region.bottom = static_cast<std::uint16_t>(b - 1);
  setCursorPos(1, 1);
}

void Terminal::setLeftAndRightMargin(std::uint16_t left, std::uint16_t right) noexcept {
  if (!modes.get(Mode::left_right_margins)) return;
  const std::uint16_t l = std::max<std::uint16_t>(left, 1);
  const std::uint16_t r = right == 0 || right > cols ? cols : right;
  if (l >= r) return;
  scrolling_region.left = static_cast<std::uint16_t>(l - 1);
  scrolling_region.right = static_cast<std::uint16_t>(r - 1);
  setCursorPos(1, 1);
}

void Terminal::saveCursorOrResetMargins() noexcept {
  if (!modes.get(Mode::left_right_margins)) {
    saveCursor();
    return;
  }
  if (cols < 2) return;
  scrolling_region.left = 0;
  scrolling_region.right = static_cast<std::uint16_t>(cols - 1);
  setCursorPos(1, 1);
}

void Terminal::saveCursor() noexcept {
  screen::Screen& s = activeScreen();
  const screen::Cursor& c = s.cursor;
  s.saved_cursor = screen::SavedCursor{
      .x = c.x,
      .y = c.y,
      .style = c.style,
      .protected_ = c.protected_,
      .pending_wrap = c.pending_wrap,
      .origin = modes.get(Mode::origin),
      .charset = s.charset,
  };
}

} // namespace tolvik::emulation
