// Terminal operations of ESC sequences: cursor restore, next line and the
// screen alignment pattern.
#include "core/assert.h"
#include "core/log.h"
#include "emulation/terminal.h"

#include <algorithm>

namespace tolvik::emulation {

using screen::Screen;
using screen::Style;

void Terminal::restoreCursor() noexcept {
  Screen& s = activeScreen();
  const screen::SavedCursor saved = s.saved_cursor.value_or(screen::SavedCursor{});
  s.cursor.style = saved.style;
  if (const Result<void> updated = s.manualStyleUpdate(); !updated) {
    const std::string_view name = errorName(updated.error());
    TOLVIK_LOG_WARN("terminal", "restoreCursor error updating style err=error.%.*s",
                    static_cast<int>(name.size()), name.data());
    // The default style needs no room in the page, so this cannot fail.
    s.cursor.style = Style{};
    [[maybe_unused]] const Result<void> reset = s.manualStyleUpdate();
    TOLVIK_ASSERT(reset.has_value());
  }
  s.charset = saved.charset;
  modes.set(Mode::origin, saved.origin);
  s.cursor.pending_wrap = saved.pending_wrap;
  s.cursor.protected_ = saved.protected_;
  s.cursorAbsolute(std::min<std::uint16_t>(saved.x, static_cast<std::uint16_t>(cols - 1)),
                   std::min<std::uint16_t>(saved.y, static_cast<std::uint16_t>(rows - 1)));
  s.assertIntegrity();
}

Result<void> Terminal::nextLine() noexcept {
  if (Result<void> moved = index(); !moved) return moved;
  carriageReturn();
  return {};
}

namespace {

// Puts `old` back as the cursor's style after a changed one could not be
// stored; when not even that fits, the default style, which needs no room.
void restoreStyle(Screen& s, const Style& old) noexcept {
  s.cursor.style = old;
  if (s.manualStyleUpdate()) return;
  s.cursor.style = Style{};
  [[maybe_unused]] const Result<void> reset = s.manualStyleUpdate();
  TOLVIK_ASSERT(reset.has_value());
}

// Fills the cursor row with "E" in the cursor's style. Each cell holds one
// reference to the style; a count at its limit leaves the rest of the row
// in the default style rather than letting the count wrap.
void fillRowWithE(Screen& s) noexcept {
  screen::Page& page = s.cursor.page_pin->node->page;
  screen::Row* row = s.cursor.page_row;
  const std::uint16_t style_id = s.cursor.style_id;
  bool styled = false;
  for (screen::Cell& cell : page.getCells(row)) {
    screen::Cell e = screen::Cell::init('E');
    if (style_id != 0 && page.styles.use(page.base(), style_id)) {
      e.setStyleId(style_id);
      styled = true;
    }
    cell = e;
  }
  row->setStyled(styled);
  row->setDirty(true);
  page.assertIntegrity();
}

} // namespace

Result<void> Terminal::decaln() noexcept {
  Screen& s = activeScreen();
  const Style old = s.cursor.style;
  Style aligned;
  aligned.fg_color = old.fg_color;
  aligned.bg_color = old.bg_color;
  s.cursor.style = aligned;
  if (Result<void> updated = s.manualStyleUpdate(); !updated) {
    restoreStyle(s, old);
    return updated;
  }

  scrolling_region = ScrollingRegion::full(cols, rows);
  modes.set(Mode::origin, false);
  s.cursor.pending_wrap = false;
  s.cursorAbsolute(0, 0);

  // Clearing first releases what the cells held (graphemes, links,
  // styles); protected cells go too.
  for (std::uint16_t y = 0;; ++y) {
    screen::Page& page = s.cursor.page_pin->node->page;
    s.clearCells(page, s.cursor.page_row, page.getCells(s.cursor.page_row).data(), cols);
    fillRowWithE(s);
    if (y + 1 == rows) break;
    s.cursorDown(1);
  }
  s.cursorAbsolute(0, 0);
  return {};
}

} // namespace tolvik::emulation
