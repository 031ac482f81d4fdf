// Normal mode: the editor cursor, the motions, the two modal selections, the
// scrolling commands and the ways into insert mode. The same table acts on a
// file's text and on a terminal pane's read-only view of its screen.

#include "workspace/editor/edit_lines.h"
#include "workspace/editor/editor_keys.h"
#include "workspace/editor/normal_keys.h"
#include "workspace/pane/pane.h"
#include "workspace/text/line_cells.h"
#include "workspace/text/motions.h"
#include "workspace/text/text_edits.h"
#include "workspace/text/utf8_steps.h"

#include "screen/screen.h"

#include <algorithm>
#include <limits>

namespace tolvik::workspace {

namespace {

using host::Key;
using host::Modifiers;
namespace keycode = host::keycode;

std::uint64_t lineFeeds(const Pane& pane) noexcept { return pane.textLineCount() - 1; }

// The first visible row: a file's top line, a terminal's viewport offset.
std::int64_t viewTop(Pane& pane) noexcept {
  if (pane.isTerminal())
    return static_cast<std::int64_t>(pane.terminal.activeScreen().pages.scrollPosition().offset);
  return static_cast<std::int64_t>(pane.view_top);
}

std::int64_t bodyRows(const Pane& pane) noexcept { return std::max<std::int64_t>(pane.rows, 1); }

struct KeyContext {
  Pane& pane;
  EditLines& view;
  std::uint64_t count; // L
  std::uint64_t line;  // J
  std::uint64_t col;   // M, on the first byte of its character

  std::string_view text(std::uint64_t n) { return n < count ? view.line(n) : std::string_view{}; }
  std::uint64_t len(std::uint64_t n) { return text(n).size(); }
  // The first byte of the line's last character.
  std::uint64_t last(std::uint64_t n) { return lastSequenceStart(text(n)); }
  // Up and down keep the cell column: the one the cursor is on, or the one
  // the last up or down move wanted when it left the cursor here.
  std::uint32_t wantedCell() {
    const Pane::WantedColumn& wanted = pane.wanted_column;
    if (wanted.row == pane.cursor_row && wanted.col == pane.cursor_col) return wanted.cell;
    return cellOfByte(text(line), col, editorWidthMethod());
  }
  void moveVertically(std::uint64_t n) {
    const std::uint32_t cell = wantedCell();
    moveTo(n, byteAtColumn(text(n), cell));
    pane.wanted_column = {pane.cursor_row, pane.cursor_col, cell};
  }
  // One character left and right on line J; left of a column past the end
  // is the column before it, as the column is not clamped to the line.
  std::uint64_t left() { return previousSequence(text(line), col); }
  std::uint64_t right() { return std::min<std::uint64_t>(sequenceEnd(text(line), col), last(line)); }
  std::uint64_t lastLine() const { return count == 0 ? 0 : count - 1; }
  // A move lands only when every line it read could be made.
  void moveTo(std::uint64_t n, std::uint64_t c) {
    if (!view.failed) pane.setCursor(n, c);
  }
  void moveTo(TextPos p) { moveTo(p.line, p.col); }
  // Page Down and Page Up: a target inside the view keeps the column.
  void pageTo(std::uint64_t n) {
    if (n < count) moveVertically(n);
    else moveTo(lastLine(), 0);
  }
};

void scrollToCursorAt(Pane& pane, std::int64_t offset_in_window) noexcept {
  pane.scrollBy(toRow(pane.cursor_row - (viewTop(pane) + offset_in_window)));
}

} // namespace

void Pane::placeCursor() noexcept {
  if (cursor_placed) return;
  if (isTerminal()) {
    screen::Screen& scr = terminal.activeScreen();
    const std::uint64_t offset = scr.pages.scrollPosition().offset;
    cursor_row = toRow(static_cast<std::int64_t>(offset + scr.cursor.y));
    cursor_col = scr.cursor.x;
  } else {
    cursor_row = toRow(static_cast<std::int64_t>(std::min<std::uint64_t>(view_top, INT32_MAX)));
    cursor_col = 0;
  }
  overlay_cursor = 0;
  cursor_placed = true;
}

void Pane::setCursor(std::uint64_t line, std::uint64_t col) noexcept {
  cursor_row = toRow(static_cast<std::int64_t>(std::min<std::uint64_t>(line, INT32_MAX)));
  cursor_col = toRow(static_cast<std::int64_t>(std::min<std::uint64_t>(col, INT32_MAX)));
  overlay_cursor = 0;
  cursor_placed = true;
  line_selection_active = false;
  pending_prefix = 0;
  keepCursorVisible();
}

void Pane::keepCursorVisible() noexcept {
  const std::int64_t top = viewTop(*this);
  const std::int64_t last = top + bodyRows(*this) - 1;
  if (cursor_row < top) scrollBy(toRow(cursor_row - top));
  else if (cursor_row > last) scrollBy(toRow(cursor_row - last));
}

void Pane::scrollBy(std::int32_t delta) noexcept {
  if (isTerminal()) {
    screen::Screen& scr = terminal.activeScreen();
    scr.pages.scroll(screen::Scroll::deltaRow(delta));
    scr.assertIntegrity();
    return;
  }
  if (!is_file()) return;
  const auto limit = static_cast<std::int64_t>(std::min<std::uint64_t>(lineFeeds(*this), INT64_MAX));
  view_top = static_cast<std::uint64_t>(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(view_top) + delta, 0, limit));
}

void Pane::selectLines() noexcept {
  if (!line_selection_active) {
    line_selection_active = true;
    line_selection_anchor = line_selection_end = cursor_row;
  } else {
    const std::int64_t limit =
        isTerminal() ? viewTop(*this) + bodyRows(*this) - 1 : static_cast<std::int64_t>(lineFeeds(*this));
    line_selection_end =
        toRow(std::min<std::int64_t>(static_cast<std::int64_t>(line_selection_end) + 1, limit));
    cursor_row = line_selection_end;
  }
  cursor_col = 0;
  overlay_cursor = 0;
  char_selection_active = false;
  cursor_placed = true;
  pending_prefix = 0;
}

void Pane::enterInsert(Allocator& alloc, Arena& arena, InsertVariant variant) noexcept {
  placeCursor();
  pushUndo(alloc);
  auto finish = [this] {
    mode = PaneMode::insert;
    char_selection_active = false;
    line_selection_active = false;
    pending_prefix = 0;
  };
  auto made = editLines(arena);
  if (!made) {
    finish();
    return;
  }
  EditLines& view = *made;
  const auto line = static_cast<std::uint64_t>(std::max(cursor_row, 0));
  const std::uint64_t count = view.size();
  const std::string_view cursor_line = line < count ? view.line(line) : std::string_view{};
  const std::uint64_t len = cursor_line.size();
  const auto col = static_cast<std::uint64_t>(std::max(cursor_col, 0));
  // "a": one character right, but not past the first byte of the last one.
  const std::uint64_t after =
      std::min<std::uint64_t>(sequenceEnd(cursor_line, col), lastSequenceStart(cursor_line));
  if (view.failed) {
    freeEditLines(arena, view);
    finish();
    return;
  }
  switch (variant) {
  case InsertVariant::before: overlay_cursor = 0; break;
  case InsertVariant::after:
    cursor_row = toRow(static_cast<std::int64_t>(line));
    cursor_col = toRow(static_cast<std::int64_t>(after));
    break;
  case InsertVariant::line_start:
    cursor_row = toRow(static_cast<std::int64_t>(line));
    cursor_col = toRow(static_cast<std::int64_t>(firstNonBlankCol(cursor_line)));
    break;
  case InsertVariant::line_end: cursor_col = toRow(static_cast<std::int64_t>(len)); break;
  case InsertVariant::open_below:
  case InsertVariant::open_above:
    if (isTerminal()) {
      const std::int64_t top = viewTop(*this);
      cursor_row =
          variant == InsertVariant::open_below
              ? toRow(std::min<std::int64_t>(cursor_row + std::int64_t{1}, top + bodyRows(*this) - 1))
              : toRow(std::max<std::int64_t>(cursor_row - std::int64_t{1}, top));
      cursor_col = 0;
    } else {
      const bool below = variant == InsertVariant::open_below;
      // In place at the index's line start: no copy of the whole text.
      const std::uint64_t at = lineIndex().lineStart(text.view(), line) + (below ? len : 0);
      if (!editText(alloc, at, 0, "\n")) {
        freeEditLines(arena, view);
        return;
      }
      cursor_row = toRow(static_cast<std::int64_t>(line) + (below ? 1 : 0));
      cursor_col = 0;
    }
    break;
  }
  if (variant != InsertVariant::before) {
    cursor_placed = true;
    const auto run = findRun(cursor_row, cursor_col);
    overlay_cursor = run ? overlay_runs[*run].len : std::uint16_t{0};
  }
  freeEditLines(arena, view);
  finish();
  keepCursorVisible();
}

namespace {

using NormalRow = KeyRow<NormalAction>;
using enum NormalAction;

// The body's rows beyond those it shares with the tag. No key is bound
// twice, so the order of the rows does not matter.
constexpr NormalRow kBodyOnlyNormalKeys[] = {
    {'z', kNoMods, prefix_z},
    {'j', kNoMods, down},
    {keycode::down, kNoMods, down},
    {'k', kNoMods, up},
    {keycode::up, kNoMods, up},
    {'G', kNoMods, last_line},
    {'d', kCtrlMods, half_page_down},
    {keycode::page_down, kNoMods, half_page_down},
    {'u', kCtrlMods, half_page_up},
    {keycode::page_up, kNoMods, half_page_up},
    {'f', kCtrlMods, page_down},
    {'b', kCtrlMods, page_up},
    {'o', kNoMods, insert, insertVariant(InsertVariant::open_below)},
    {'O', kNoMods, insert, insertVariant(InsertVariant::open_above)},
    {'u', kNoMods, undo},
    {'U', kNoMods, redo},
};
constexpr auto kNormalKeys = joinRows(kLineNormalKeys, kBodyOnlyNormalKeys);
static_assert(boundOnce(kNormalKeys));

// After `g`; the tag reads the same table over its one line.
constexpr NormalRow kAfterGKeys[] = {
    {'g', kNoMods, text_start},
    {'e', kNoMods, last_line},
    {'h', kNoMods, line_start},
    {'l', kNoMods, line_end},
};
static_assert(boundOnce(kAfterGKeys));

constexpr NormalRow kAfterZKeys[] = {
    {'t', kNoMods, scroll_top},
    {'z', kNoMods, scroll_middle},
    {'b', kNoMods, scroll_bottom},
};
static_assert(boundOnce(kAfterZKeys));

void applyNormal(KeyContext& k, Allocator& alloc, Arena& arena, KeyPick<NormalAction> pick) noexcept {
  Pane& pane = k.pane;
  const auto half = static_cast<std::uint64_t>(std::max(pane.rows / 2, 1));
  const TextPos at{k.line, k.col};
  const bool big = pick.arg == kBigWords;
  switch (pick.action) {
  case cancel:
    pane.char_selection_active = false;
    pane.line_selection_active = false;
    pane.pending_prefix = 0;
    break;
  case prefix_g: pane.pending_prefix = U'g'; break;
  case prefix_z: pane.pending_prefix = U'z'; break;
  case left: k.moveTo(k.line, k.left()); break;
  case right: k.moveTo(k.line, k.right()); break;
  case down: k.moveVertically(k.line + 1 < k.count ? k.line + 1 : k.line); break;
  case up: k.moveVertically(k.line > 0 ? k.line - 1 : 0); break;
  case word_start: k.moveTo(nextWordStart(k.view, at, big)); break;
  case word_back: k.moveTo(previousWordStart(k.view, at, big)); break;
  case word_end: k.moveTo(wordEnd(k.view, at, big)); break;
  case line_start: k.moveTo(k.line, 0); break;
  case line_end: k.moveTo(k.line, k.last(k.line)); break;
  case first_non_blank: k.moveTo(k.line, k.line < k.count ? firstNonBlankCol(k.view.line(k.line)) : 0); break;
  case text_start: k.moveTo(0, 0); break;
  case last_line: k.moveTo(k.lastLine(), 0); break;
  case half_page_down: k.pageTo(k.line + half); break;
  case half_page_up: k.pageTo(k.line > half ? k.line - half : 0); break;
  case page_down: k.pageTo(k.line + pane.rows); break;
  case page_up: k.pageTo(k.line > pane.rows ? k.line - pane.rows : 0); break;
  case insert: pane.enterInsert(alloc, arena, static_cast<InsertVariant>(pick.arg)); break;
  case char_selection:
    if (!pane.char_selection_active) pane.char_selection_anchor = {pane.cursor_row, pane.cursor_col};
    pane.char_selection_active = !pane.char_selection_active;
    pane.line_selection_active = false;
    pane.cursor_placed = true;
    pane.pending_prefix = 0;
    break;
  case select_lines: pane.selectLines(); break;
  case delete_: pane.deleteSelection(alloc, arena); break;
  case change: pane.change(alloc, arena); break;
  case yank: pane.yank(alloc, arena); break;
  case paste: break; // the body's `p` asks the host's clipboard, before this road
  case undo: pane.undo(alloc); break;
  case redo: pane.redo(alloc); break;
  case scroll_top: scrollToCursorAt(pane, 0); break;
  case scroll_middle: scrollToCursorAt(pane, pane.rows / 2); break;
  case scroll_bottom: scrollToCursorAt(pane, static_cast<std::int64_t>(pane.rows) - 1); break;
  }
}

} // namespace

std::optional<KeyPick<NormalAction>> decideNormal(const host::Key& key) noexcept {
  return decideIn(kNormalKeys, key);
}
std::optional<KeyPick<NormalAction>> decideAfterG(const host::Key& key) noexcept {
  return decideIn(kAfterGKeys, key);
}
std::optional<KeyPick<NormalAction>> decideAfterZ(const host::Key& key) noexcept {
  return decideIn(kAfterZKeys, key);
}

void normalModeKeyOn(Pane& pane, Allocator& alloc, Arena& arena, const Key& key, EditLines& view) noexcept {
  const auto line = static_cast<std::uint64_t>(std::max(pane.cursor_row, 0));
  KeyContext k{pane, view, view.size(), line, 0};
  // A cursor placed inside a character acts from the character's start.
  k.col = sequenceStart(k.text(line), static_cast<std::uint64_t>(std::max(pane.cursor_col, 0)));

  std::optional<KeyPick<NormalAction>> pick = decideNormal(key);
  // Escape cancels a pending prefix too; any other key after one is read
  // from the prefix's table, and a key it does not hold is dropped.
  if (pane.pending_prefix != 0 && !(pick && pick->action == cancel)) {
    const char32_t prefix = pane.pending_prefix;
    pane.pending_prefix = 0;
    pick = prefix == U'g' ? decideAfterG(key) : decideAfterZ(key);
  }
  if (pick) applyNormal(k, alloc, arena, *pick);
}

void Pane::normalModeKey(Allocator& alloc, Arena& arena, const host::Key& key) noexcept {
  placeCursor();
  auto made = editLines(arena);
  if (!made) return;
  EditLines& view = *made;
  // The cursor's own line first: a view that cannot make even that drops the key.
  (void)view.line(static_cast<std::uint64_t>(std::max(cursor_row, 0)));
  if (!view.failed) normalModeKeyOn(*this, alloc, arena, key, view);
  freeEditLines(arena, view);
}

} // namespace tolvik::workspace
