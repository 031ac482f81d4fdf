// Tty mode: keys encoded as a terminal would send them, and, on entering,
// the shell's cursor moved to where the user pointed on its command line.

#include "workspace/pane/pane.h"

#include "emulation/terminal.h"
#include "host/key.h"
#include "screen/cell.h"
#include "screen/page_iterators.h"
#include "screen/page_list.h"
#include "screen/pin.h"
#include "screen/screen.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvik::workspace {

namespace {

using screen::Pin;
using screen::SemanticContent;
using screen::SemanticPrompt;

// The bytes of a Ctrl chord, when the code point has one.
std::optional<char> controlByte(std::uint32_t cp) noexcept {
  if (cp >= 'a' && cp <= 'z') return static_cast<char>(cp - 0x60);
  if (cp >= 'A' && cp <= 'Z') return static_cast<char>(cp - 0x40);
  if (cp == '@') return '\0';
  if (cp >= '[' && cp <= '_') return static_cast<char>(cp - 0x40); // [ \ ] ^ _ → 0x1B..0x1F
  return std::nullopt;
}

std::string_view functionalKeyBytes(std::uint32_t cp) noexcept {
  switch (cp) {
  case host::keycode::left: return "\x1b[D";
  case host::keycode::right: return "\x1b[C";
  case host::keycode::up: return "\x1b[A";
  case host::keycode::down: return "\x1b[B";
  case host::keycode::backspace: return "\x7f";
  case host::keycode::tab: return "\t";
  case host::keycode::enter: return "\r";
  case host::keycode::escape: return "\x1b";
  default: return {}; // Home, End, the page keys, Delete, function keys: dropped
  }
}

bool sameRow(const Pin& a, const Pin& b) noexcept { return a.node == b.node && a.y == b.y; }

// Whether `a` lies before `b` in the list: an earlier page, an earlier row of
// one page, or the same row and a smaller column.
bool pinBefore(const Pin& a, const Pin& b) noexcept {
  if (a.node == b.node) return a.y != b.y ? a.y < b.y : a.x < b.x;
  for (const screen::PageListNode* n = a.node->next; n != nullptr; n = n->next)
    if (n == b.node) return true;
  return false;
}

// The row of a pin and its cells, read without marking the page written.
struct RowView {
  const screen::Row* row;
  std::span<const screen::Cell> cells;
};
RowView rowOf(const Pin& pin) noexcept {
  const screen::Page& page = pin.node->page;
  const screen::Row* row = page.getRow(pin.y);
  return {row, page.getCells(row)};
}

bool isInput(const screen::Cell& cell) noexcept { return cell.semanticContent() == SemanticContent::input; }

// Input cells between the shell's cursor `s` and a later target `t`,
// following the command line down over soft-wrapped rows.
std::uint64_t countRight(const Pin& s, const Pin& t, bool input_under_cursor) noexcept {
  std::uint64_t count = 0;
  Pin row = s;
  std::size_t start = std::size_t{s.x} + 1;
  for (;;) {
    const RowView view = rowOf(row);
    const bool target_row = sameRow(row, t);
    for (std::size_t x = start; x < view.cells.size(); ++x) {
      if (!isInput(view.cells[x])) continue;
      ++count;
      if (target_row && x == t.x) return count;
    }
    if (!view.row->wrap()) return count + (input_under_cursor ? 1 : 0);
    if (target_row) return count;
    const screen::DownResult next = row.down(1);
    if (!next.isOffset()) return count;
    row = next.pin;
    // A row of the command line goes on its prompt block; anything else is
    // output that followed it.
    if (rowOf(row).row->semanticPrompt() != SemanticPrompt::prompt_continuation) return count;
    start = 0; // cells before the row's first input cell count nothing
  }
}

// Input cells between a later shell cursor `s` and the target `t`, walking
// up over rows that continue the one above.
std::uint64_t countLeft(const Pin& s, const Pin& t) noexcept {
  std::uint64_t count = 0;
  Pin row = s;
  std::size_t end = s.x; // scan columns end-1 .. 0
  for (;;) {
    const RowView view = rowOf(row);
    const bool target_row = sameRow(row, t);
    for (std::size_t x = end < view.cells.size() ? end : view.cells.size(); x-- > 0;) {
      if (!isInput(view.cells[x])) continue;
      ++count;
      if (target_row && x == t.x) return count;
    }
    if (target_row || !view.row->wrapContinuation()) return count;
    const std::optional<Pin> above = row.up(1);
    if (!above) return count;
    row = *above;
    end = rowOf(row).cells.size();
  }
}

// How many arrows, and which, move the shell's cursor to the editor cursor;
// nothing when the shell is not editing a command line there.
struct Arrows {
  std::string_view sequence;
  std::uint64_t count = 0;
};

std::optional<Arrows> promptClickArrows(const Pane& pane) noexcept {
  const emulation::Terminal& terminal = pane.terminal;
  if (terminal.screens.active_screen == nullptr) return std::nullopt;
  if (terminal.screens.active_key == emulation::ScreenKey::alternate) return std::nullopt;
  screen::Screen& screen = terminal.activeScreen();
  const screen::Cursor& cursor = screen.cursor;
  if (cursor.page_pin == nullptr || cursor.page_row == nullptr || cursor.page_cell == nullptr)
    return std::nullopt;

  const SemanticPrompt row_mark = cursor.page_row->semanticPrompt();
  const bool at_prompt =
      row_mark == SemanticPrompt::prompt || row_mark == SemanticPrompt::prompt_continuation ||
      cursor.semantic_content == SemanticContent::input || cursor.semantic_content == SemanticContent::prompt;
  if (!at_prompt) return std::nullopt;

  // The editor cursor's row is absolute. Below the viewport (the view
  // scrolled back) it is still a row of the page list, which the pin finds;
  // past the list's last row, or at or past its width, there is none.
  const std::uint64_t top = screen.pages.scrollPosition().offset;
  if (pane.cursor_row < 0 || static_cast<std::uint64_t>(pane.cursor_row) < top) return std::nullopt;
  const std::uint64_t view_row = static_cast<std::uint64_t>(pane.cursor_row) - top;
  if (view_row > UINT32_MAX) return std::nullopt;
  const std::int32_t col = pane.cursor_col < 0 ? 0 : pane.cursor_col;
  if (col >= terminal.cols) return std::nullopt;
  const std::optional<Pin> target = screen.pages.pin(screen::Point{
      screen::PointTag::viewport, static_cast<std::uint16_t>(col), static_cast<std::uint32_t>(view_row)});
  if (!target) return std::nullopt;

  const Pin shell = *cursor.page_pin;
  const std::optional<Pin> prompt_start =
      screen.pages.promptIterator(shell, std::nullopt, screen::Direction::up).next();
  if (!prompt_start || pinBefore(*target, *prompt_start)) return std::nullopt;

  const bool input_under_cursor = isInput(*cursor.page_cell);
  if (cursor.semantic_content != SemanticContent::input && !input_under_cursor) return std::nullopt;
  if (screen.prompt_click.tag != screen::PromptClick::Tag::cl) return std::nullopt;
  if (*target == shell) return std::nullopt;

  if (pinBefore(shell, *target)) return Arrows{"\x1b[C", countRight(shell, *target, input_under_cursor)};
  return Arrows{"\x1b[D", countLeft(shell, *target)};
}

} // namespace

void Pane::sendKey(const host::Key& key) noexcept {
  if (key.mods.has(host::Modifiers::ctrl)) {
    if (const std::optional<char> byte = controlByte(key.codepoint)) {
      writePty(std::string_view(&*byte, 1));
      return;
    }
  }
  if (key.text && !key.text->empty()) {
    writePty(*key.text);
    return;
  }
  const std::string_view bytes = functionalKeyBytes(key.codepoint);
  if (!bytes.empty()) writePty(bytes);
}

void Pane::enterTty() noexcept {
  if (const std::optional<Arrows> arrows = promptClickArrows(*this)) {
    // One sequence per write: a failed write loses that arrow only.
    for (std::uint64_t i = 0; i < arrows->count; ++i) writePty(arrows->sequence);
  }
  mode = PaneMode::tty;
  char_selection_active = false;
  line_selection_active = false;
  pending_prefix = 0;
}

} // namespace tolvik::workspace
