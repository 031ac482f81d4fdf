// Erasing the display, the cursor row and runs of characters. Erased cells
// take the cursor style's background. Protection: cells protected by SPA
// (iso) survive every erase; cells protected by DECSCA (dec) only the
// selective forms that ask for it.
#include "core/assert.h"
#include "core/log.h"
#include "emulation/terminal.h"

namespace tolvik::emulation {

namespace {

using screen::Point;
using screen::PointTag;
using screen::Wide;

bool keepsProtected(const screen::Screen& s, bool protected_req) noexcept {
  return s.protected_mode == screen::ProtectedMode::iso || protected_req;
}

void clearRange(screen::Screen& s, std::uint16_t start, std::uint16_t end, bool protect) noexcept {
  if (end <= start) return;
  screen::Page& page = s.cursor.page_pin->node->page;
  screen::Row* row = s.cursor.page_row;
  screen::Cell* first = page.getCells(row).data() + start;
  const auto count = static_cast<std::uint16_t>(end - start);
  if (protect) {
    s.clearUnprotectedCells(page, row, first, count);
    return;
  }
  // Screen::clearCells on the columns it would work out from `first`.
  page.clearCells(row, start, end, count == s.pages.cols, s.blankCell());
  s.assertIntegrity();
}

// Every placement of the screen, and every image none refers to any more.
void deleteAllImages(screen::Screen& s) noexcept { s.kitty_images.deleteAll(*s.alloc, s.pages, true); }

// The bottom row of the active area closes a shell prompt.
bool promptAtBottom(const screen::Screen& s) noexcept {
  const std::optional<screen::Pin> bottom =
      s.pages.pin(Point{PointTag::active, 0, static_cast<std::uint32_t>(s.pages.rows - 1u)});
  if (!bottom) return false;
  const screen::SemanticPrompt p = bottom->node->page.getRow(bottom->y)->semanticPrompt();
  return p == screen::SemanticPrompt::prompt || p == screen::SemanticPrompt::prompt_continuation;
}

} // namespace

void Terminal::eraseLine(EraseLine mode, bool protected_req) noexcept {
  screen::Screen& s = activeScreen();
  screen::Cursor& c = s.cursor;
  std::uint16_t start = 0;
  std::uint16_t end = cols;
  switch (mode) {
  case EraseLine::right:
    // A wide character under the cursor goes whole.
    start = c.x;
    if (start > 0 && c.page_cell->wide() == Wide::spacer_tail) start = static_cast<std::uint16_t>(start - 1);
    s.cursorResetWrap();
    break;
  case EraseLine::left:
    end = static_cast<std::uint16_t>(c.x + 1);
    if (c.page_cell->wide() == Wide::wide) end = static_cast<std::uint16_t>(end + 1);
    break;
  case EraseLine::complete: break;
  }
  c.pending_wrap = false;
  c.page_row->setDirty(true);
  clearRange(s, start, end, keepsProtected(s, protected_req));
}

void Terminal::eraseDisplay(EraseDisplay mode, bool protected_req) noexcept {
  screen::Screen& s = activeScreen();
  const bool protect = keepsProtected(s, protected_req);
  switch (mode) {
  case EraseDisplay::below:
    eraseLine(EraseLine::right, protected_req);
    if (s.cursor.y + 1u < rows) {
      s.clearRows(Point{PointTag::active, 0, std::uint32_t{s.cursor.y} + 1u}, std::nullopt, protect);
    }
    s.cursor.pending_wrap = false;
    return;

  case EraseDisplay::above:
    eraseLine(EraseLine::left, protected_req);
    if (s.cursor.y > 0) {
      s.clearRows(Point{PointTag::active, 0, 0}, Point{PointTag::active, 0, std::uint32_t{s.cursor.y} - 1u},
                  protect);
    }
    s.cursor.pending_wrap = false;
    return;

  case EraseDisplay::complete:
    // A shell that clears its screen at a prompt keeps what was on it: the
    // screen goes into the scrollback first. The alternate screen has none.
    if (screens.active_key == ScreenKey::primary && promptAtBottom(s)) {
      if (s.pages.scrollClear()) s.cursorReload();
      s.assertIntegrity();
    }
    s.clearRows(Point{PointTag::active, 0, 0}, std::nullopt, protect);
    s.cursor.pending_wrap = false;
    deleteAllImages(s);
    return;

  case EraseDisplay::scrollback:
    s.pages.eraseRows();
    s.cursorReload();
    s.assertIntegrity();
    return;

  case EraseDisplay::scroll_complete:
    if (const Result<void> cleared = s.pages.scrollClear(); !cleared) {
      s.assertIntegrity();
      const std::string_view name = errorName(cleared.error());
      TOLVIK_LOG_WARN("terminal", "scroll clear failed, doing a normal clear err=error.%.*s",
                      static_cast<int>(name.size()), name.data());
      eraseDisplay(EraseDisplay::complete, protected_req);
      return;
    }
    s.cursorReload();
    s.assertIntegrity();
    s.cursor.pending_wrap = false;
    deleteAllImages(s);
    return;
  }
}

void Terminal::eraseChars(std::uint16_t count) noexcept {
  screen::Screen& s = activeScreen();
  screen::Cursor& c = s.cursor;
  const std::uint16_t x = c.x;
  std::uint16_t n =
      std::min<std::uint16_t>(std::max<std::uint16_t>(count, 1), static_cast<std::uint16_t>(cols - x));
  // A run ending on the first half of a wide character takes its tail too.
  if (x + n < cols) {
    const screen::Cell* cells = s.cursor.page_pin->node->page.getCells(c.page_row).data();
    if (cells[x + n - 1u].wide() == Wide::wide) n = static_cast<std::uint16_t>(n + 1);
  }
  s.splitCellBoundary(x);
  s.splitCellBoundary(static_cast<std::uint16_t>(x + n));
  s.cursorResetWrap();
  c.page_row->setDirty(true);
  clearRange(s, x, static_cast<std::uint16_t>(x + n), s.protected_mode == screen::ProtectedMode::iso);
}

} // namespace tolvik::emulation
