// Insert mode: typing into a file's text, or into a terminal pane's
// insertion overlay, which the shell never sees until the text is executed.

#include "workspace/editor/editor_keys.h"
#include "workspace/pane/pane.h"
#include "workspace/text/line_cells.h"
#include "workspace/text/motions.h"
#include "workspace/text/text_edits.h"
#include "workspace/text/utf8_steps.h"

#include "screen/screen.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tolvik::workspace {

namespace {

using host::Key;
using host::Modifiers;
namespace keycode = host::keycode;

enum class InsertAction : std::uint8_t { type, type_tab, break_line, backspace, left, right, up, down };

// Both insert modes, a file's and a terminal pane's overlay, bind the same
// keys. Tab and Ctrl-j are chords told exactly; Enter, Backspace and the
// arrows by their code point alone, so Shift+Enter breaks the line,
// Shift+Left moves and lock bits change nothing.
constexpr KeyRow<InsertAction> kInsertKeys[] = {
    {keycode::tab, kNoMods, InsertAction::type_tab},
    {'j', kCtrlMods, InsertAction::break_line},
    {keycode::enter, kNoMods, InsertAction::break_line, 0, KeyMatch::code_point},
    {keycode::backspace, kNoMods, InsertAction::backspace, 0, KeyMatch::code_point},
    {keycode::left, kNoMods, InsertAction::left, 0, KeyMatch::code_point},
    {keycode::right, kNoMods, InsertAction::right, 0, KeyMatch::code_point},
    {keycode::up, kNoMods, InsertAction::up, 0, KeyMatch::code_point},
    {keycode::down, kNoMods, InsertAction::down, 0, KeyMatch::code_point},
};
static_assert(boundOnce(kInsertKeys));

// A chord first, then a key that types text, then the code-point rows.
std::optional<InsertAction> decideInsert(const Key& key) noexcept {
  for (const KeyRow<InsertAction>& row : kInsertKeys)
    if (row.match == KeyMatch::exact && rowTakes(row.code, row.mods, row.match, key)) return row.action;
  if (key.text && !key.text->empty()) return InsertAction::type;
  for (const KeyRow<InsertAction>& row : kInsertKeys)
    if (row.match == KeyMatch::code_point && rowTakes(row.code, row.mods, row.match, key)) return row.action;
  return std::nullopt;
}

std::string_view typedText(const Key& key, InsertAction action) noexcept {
  return action == InsertAction::type_tab ? std::string_view("\t") : *key.text;
}

void fileKey(Pane& pane, Allocator& alloc, Arena& arena, const Key& key, InsertAction action) noexcept {
  const auto r = static_cast<std::uint64_t>(std::max(pane.cursor_row, 0));
  // Lines from the index, edits in place: a key costs what it changes.
  auto lineOf = [&pane](std::uint64_t n) { return pane.lineIndex().line(pane.text.view(), n); };
  auto startOf = [&pane](std::uint64_t n) { return pane.lineIndex().lineStart(pane.text.view(), n); };
  const std::string_view cursor_line = lineOf(r);
  // A cursor inside a character types and deletes from its first byte.
  const std::uint64_t c =
      sequenceStart(cursor_line, static_cast<std::uint64_t>(std::max(pane.cursor_col, 0)));
  // Where (r, c) is in the text: the cursor's row and column clamped to it.
  auto offsetAt = [&]() {
    const std::uint64_t line = std::min<std::uint64_t>(r, pane.textLineCount() - 1);
    return startOf(line) + std::min<std::uint64_t>(c, lineOf(line).size());
  };
  switch (action) {
  case InsertAction::type:
  case InsertAction::type_tab: {
    const std::string_view typed = typedText(key, action);
    const std::uint64_t at = sequenceStart(pane.text.view(), offsetAt());
    if (!pane.editText(alloc, at, 0, typed)) return;
    pane.cursor_col = toRow(static_cast<std::int64_t>(c));
    for (const char byte : typed) {
      if (byte == '\n') {
        pane.cursor_row = toRow(pane.cursor_row + std::int64_t{1});
        pane.cursor_col = 0;
      } else {
        pane.cursor_col = toRow(pane.cursor_col + std::int64_t{1});
      }
    }
    break;
  }
  case InsertAction::left:
  case InsertAction::right:
  case InsertAction::up:
  case InsertAction::down: {
    auto made = pane.editLines(arena);
    if (!made) return;
    EditLines& view = *made;
    const std::uint64_t count = view.size();
    auto text = [&view, count](std::uint64_t n) { return n < count ? view.line(n) : std::string_view{}; };
    // Up and Down keep the cell column, on the first byte of the character there.
    auto keep = [&text, c, r](std::uint64_t n) {
      return byteAtColumn(text(n), cellOfByte(text(r), c, editorWidthMethod()));
    };
    std::uint64_t line = r;
    std::uint64_t col = c;
    if (action == InsertAction::left) {
      col = previousSequence(text(r), c);
    } else if (action == InsertAction::right) {
      col = std::min<std::uint64_t>(sequenceEnd(text(r), c), lastSequenceStart(text(r)));
    } else {
      line = action == InsertAction::up ? (r > 0 ? r - 1 : 0) : (r + 1 < count ? r + 1 : r);
      col = keep(line);
    }
    pane.freeEditLines(arena, view);
    pane.cursor_row = toRow(static_cast<std::int64_t>(std::min<std::uint64_t>(line, INT32_MAX)));
    pane.cursor_col = toRow(static_cast<std::int64_t>(std::min<std::uint64_t>(col, INT32_MAX)));
    pane.overlay_cursor = 0;
    break;
  }
  case InsertAction::break_line: {
    const std::uint64_t at = sequenceStart(pane.text.view(), offsetAt());
    if (!pane.editText(alloc, at, 0, "\n")) return;
    pane.cursor_row = toRow(static_cast<std::int64_t>(r) + 1);
    pane.cursor_col = 0;
    break;
  }
  case InsertAction::backspace:
    if (pane.cursor_col > 0) {
      // The character before the cursor goes whole; past the line's end
      // there is none and the cursor only steps left.
      const std::uint64_t before = previousSequence(cursor_line, c);
      if (before < cursor_line.size()) {
        const std::string_view text = pane.text.view();
        const std::uint64_t byte = startOf(r) + before;
        const std::uint64_t from = sequenceStart(text, byte);
        if (!pane.editText(alloc, from, sequenceEnd(text, byte) - from, {})) return;
      }
      pane.cursor_col = toRow(static_cast<std::int64_t>(
          std::min<std::uint64_t>(sequenceStart(lineOf(r), static_cast<std::size_t>(before)), INT32_MAX)));
    } else if (pane.cursor_row > 0) {
      const std::uint64_t prev = r - 1;
      const std::uint64_t join = lineOf(prev).size();
      if (prev < pane.textLineCount() - 1) {
        // The line feed that ends the previous line.
        if (!pane.editText(alloc, startOf(prev) + join, 1, {})) return;
      }
      pane.cursor_row = toRow(static_cast<std::int64_t>(prev));
      pane.cursor_col = toRow(static_cast<std::int64_t>(
          std::min<std::uint64_t>(sequenceStart(lineOf(prev), static_cast<std::size_t>(join)), INT32_MAX)));
    } else {
      return;
    }
    break;
  }
  pane.cursor_placed = true;
  pane.keepCursorVisible();
}

// The editor line of the cursor's row, for a step off the end of a run.
std::string_view cursorLine(Pane& pane, EditLines& view) noexcept {
  if (pane.cursor_row < 0) return {};
  return view.line(static_cast<std::uint64_t>(pane.cursor_row));
}

void terminalKey(Pane& pane, Arena& arena, const Key& key, InsertAction action) noexcept {
  const auto run = pane.findRun(pane.cursor_row, pane.cursor_col);
  switch (action) {
  case InsertAction::type:
  case InsertAction::type_tab: pane.insertText(typedText(key, action)); break;
  case InsertAction::break_line: break; // the overlay goes to the shell whole, when it is executed
  case InsertAction::backspace: {
    if (!run) return;
    InsertionRun& r = pane.overlay_runs[*run];
    const std::uint16_t at = std::min(pane.overlay_cursor, r.len);
    if (at == 0 || r.len == 0) return;
    // The character before the overlay cursor goes whole.
    const auto from = static_cast<std::uint16_t>(previousSequence(r.view(), at));
    std::memmove(r.text.data() + from, r.text.data() + at, static_cast<std::size_t>(r.len - at));
    r.len = static_cast<std::uint16_t>(r.len - (at - from));
    pane.overlay_cursor = from;
    break;
  }
  case InsertAction::left: {
    if (pane.overlay_cursor > 0) {
      const std::string_view in_run = run ? pane.overlay_runs[*run].view() : std::string_view{};
      pane.overlay_cursor = static_cast<std::uint16_t>(previousSequence(in_run, pane.overlay_cursor));
      return;
    }
    auto made = pane.editLines(arena);
    if (!made) return;
    const std::string_view line = cursorLine(pane, *made);
    const bool failed = made->failed;
    const auto col = static_cast<std::uint64_t>(std::max(pane.cursor_col, 0));
    const std::uint64_t left = previousSequence(line, col);
    pane.freeEditLines(arena, *made);
    if (failed) return;
    pane.cursor_col = toRow(static_cast<std::int64_t>(left));
    const auto at = pane.findRun(pane.cursor_row, pane.cursor_col);
    pane.overlay_cursor = at ? pane.overlay_runs[*at].len : std::uint16_t{0};
    break;
  }
  case InsertAction::right: {
    if (run && pane.overlay_cursor < pane.overlay_runs[*run].len) {
      pane.overlay_cursor =
          static_cast<std::uint16_t>(sequenceEnd(pane.overlay_runs[*run].view(), pane.overlay_cursor));
      return;
    }
    // One character right on the row; past its end one column (no bound).
    auto made = pane.editLines(arena);
    if (!made) return;
    const std::string_view line = cursorLine(pane, *made);
    const bool failed = made->failed;
    const auto col = static_cast<std::uint64_t>(std::max(pane.cursor_col, 0));
    const std::uint64_t right = col < line.size() ? sequenceEnd(line, col) : col + 1;
    pane.freeEditLines(arena, *made);
    if (failed) return;
    pane.cursor_col = toRow(static_cast<std::int64_t>(std::min<std::uint64_t>(right, INT32_MAX)));
    pane.overlay_cursor = 0;
    break;
  }
  case InsertAction::up:
  case InsertAction::down: {
    const auto top = static_cast<std::int64_t>(pane.terminal.activeScreen().pages.scrollPosition().offset);
    if (action == InsertAction::up) {
      pane.cursor_row = toRow(std::max<std::int64_t>(pane.cursor_row - std::int64_t{1}, top));
    } else {
      const std::int64_t bottom = top + std::max<std::int64_t>(pane.rows, 1) - 1;
      pane.cursor_row = toRow(std::min<std::int64_t>(pane.cursor_row + std::int64_t{1}, bottom));
    }
    pane.overlay_cursor = 0;
    break;
  }
  }
}

} // namespace

void Pane::insertModeKey(Allocator& alloc, Arena& arena, const host::Key& key) noexcept {
  placeCursor();
  const std::optional<InsertAction> action = decideInsert(key);
  if (!action) return;
  if (isTerminal()) terminalKey(*this, arena, key, *action);
  else if (is_file()) fileKey(*this, alloc, arena, key, *action);
}

std::optional<std::size_t> Pane::findRun(std::int32_t row, std::int32_t col) const noexcept {
  const std::size_t count = std::min<std::uint64_t>(overlay_count, kOverlayRuns);
  for (std::size_t i = 0; i < count; ++i)
    if (overlay_runs[i].row == row && overlay_runs[i].col == col) return i;
  return std::nullopt;
}

void Pane::insertText(std::string_view bytes) noexcept {
  auto index = findRun(cursor_row, cursor_col);
  if (!index) {
    if (overlay_count >= kOverlayRuns) return;
    const auto slot = static_cast<std::size_t>(overlay_count);
    overlay_runs[slot] = InsertionRun{cursor_row, cursor_col, 0, {}};
    ++overlay_count;
    index = slot;
  }
  InsertionRun& run = overlay_runs[*index];
  if (overlay_cursor > run.len) overlay_cursor = run.len;
  overlay_cursor = static_cast<std::uint16_t>(sequenceStart(run.view(), overlay_cursor));
  // A run holds at most 128 bytes; what does not fit is dropped by whole
  // characters, so the shell is never sent half of one.
  const std::size_t room = run.len < kOverlayRunBytes ? kOverlayRunBytes - run.len : 0;
  bytes = bytes.substr(0, wholeSequencesPrefix(bytes, room));
  for (const char byte : bytes) {
    std::memmove(run.text.data() + overlay_cursor + 1, run.text.data() + overlay_cursor,
                 static_cast<std::size_t>(run.len - overlay_cursor));
    run.text[overlay_cursor] = byte;
    ++run.len;
    ++overlay_cursor;
  }
}

} // namespace tolvik::workspace
