// Before executed text is typed into a shell, the shell's prompt is moved
// down to the row where the user composed it in the overlay: how many
// carriage returns do that.

#include "workspace/pane/pane.h"

#include "screen/page_list.h"
#include "screen/screen.h"

#include <algorithm>

namespace tolvik::workspace {

namespace {

// Whether any cell of the row holds typed input: the shell's command line
// is then not empty, and carriage returns would run what is half typed.
bool rowHasInput(const screen::Page& page, const screen::Row* row) noexcept {
  for (const screen::Cell& cell : page.getCells(row))
    if (cell.semanticContent() == screen::SemanticContent::input && cell.hasText()) return true;
  return false;
}

bool commandLineEmpty(screen::Screen& screen) noexcept {
  const screen::Pin* cursor = screen.cursor.page_pin;
  if (cursor == nullptr) return true;
  // The command line may wrap, and the cursor may sit on any of its rows:
  // the rows it continues lie above, the rows that continue it below.
  std::optional<screen::Pin> pin = *cursor;
  while (pin) {
    const screen::Page& page = pin->node->page;
    const screen::Row* row = page.getRow(pin->y);
    if (rowHasInput(page, row)) return false;
    if (!row->wrapContinuation()) break;
    pin = pin->up(1);
  }
  screen::Pin below = *cursor;
  while (below.node->page.getRow(below.y)->wrap()) {
    const screen::DownResult next = below.down(1);
    if (next.kind != screen::DownResult::Kind::offset) break;
    below = next.pin;
    const screen::Page& page = below.node->page;
    if (rowHasInput(page, page.getRow(below.y))) return false;
  }
  return true;
}

} // namespace

std::uint16_t Pane::alignPromptToOverlay() noexcept {
  if (!isTerminal() || overlay_count == 0) return 0;
  if (terminal.screens.active_key != emulation::ScreenKey::primary) return 0;
  screen::Screen& screen = terminal.activeScreen();
  const screen::Row* cursor_row_header = screen.cursor.page_row;
  const bool at_prompt =
      (cursor_row_header != nullptr && cursor_row_header->semanticPrompt() != screen::SemanticPrompt::none) ||
      screen.cursor.semantic_content == screen::SemanticContent::input ||
      screen.cursor.semantic_content == screen::SemanticContent::prompt;
  if (!at_prompt || !commandLineEmpty(screen)) return 0;

  std::int64_t lowest = -1;
  const std::size_t count = std::min<std::size_t>(overlay_count, kOverlayRuns);
  for (std::size_t i = 0; i < count; ++i)
    if (overlay_runs[i].len > 0) lowest = std::max<std::int64_t>(lowest, overlay_runs[i].row);
  if (lowest < 0) return 0;

  // The cursor's row counted from the top of the page list: the active
  // area's top plus its row there. The viewport's offset would count it
  // wrong by as many rows as the user has scrolled back.
  const screen::ScrollPosition position = screen.pages.scrollPosition();
  const std::uint64_t active_top =
      position.total > screen.pages.rows ? position.total - screen.pages.rows : 0;
  std::int64_t n = lowest - (static_cast<std::int64_t>(active_top) + screen.cursor.y);
  n = std::min<std::int64_t>(n, rows);
  if (n < 1 || master_fd < 0) return 0;
  return static_cast<std::uint16_t>(n);
}

} // namespace tolvik::workspace
