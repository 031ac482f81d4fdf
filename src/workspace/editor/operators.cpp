// The operators "y", "d" and "c" and the text of the modal selections. On a
// file pane they edit the text; on a terminal pane they read the window and
// change only the insertion overlay, never the screen.

#include "workspace/editor/edit_lines.h"
#include "workspace/editor/yank_register.h"
#include "workspace/pane/pane.h"
#include "workspace/text/gutter.h"
#include "workspace/text/line_index.h"
#include "workspace/text/text_edits.h"
#include "workspace/text/utf8_steps.h"

#include "screen/screen.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tolvik::workspace {

namespace {

// Both ends are inclusive: the character at `end` belongs to the selection. `start` is at or
// before `end` in reading order.
struct CharRange {
  CellPos start;
  CellPos end;
};

// Puts the anchor and the cursor in reading order, since the cursor may have moved either way from
// where the selection began. Anchor (3,5) with the cursor at (3,2) gives start (3,2), end (3,5).
// It reads the live cursor, so callers take the range before they move it.
CharRange charRange(const Pane& pane) noexcept {
  const CellPos a = pane.char_selection_anchor;
  const CellPos b{pane.cursor_row, pane.cursor_col};
  const bool a_first = a.row < b.row || (a.row == b.row && a.col <= b.col);
  return a_first ? CharRange{a, b} : CharRange{b, a};
}

// Negative rows or columns become 0 before the cast; cast directly, -1 would turn into a huge
// unsigned position.
TextPos textPos(CellPos p) noexcept {
  return {static_cast<std::uint64_t>(std::max(p.row, 0)), static_cast<std::uint64_t>(std::max(p.col, 0))};
}

// The row shown at the top of the window. Pane rows count from the start of the whole text or
// scrollback, so subtracting this gives an index into the window's lines.
std::int64_t viewOffset(const Pane& pane) noexcept {
  if (pane.isTerminal())
    return static_cast<std::int64_t>(pane.terminal.activeScreen().pages.scrollPosition().offset);
  return static_cast<std::int64_t>(pane.view_top);
}

// Removes the overlay runs of rows lo..hi; the others keep their order.
void removeRunsOfRows(Pane& pane, std::int32_t lo, std::int32_t hi) noexcept {
  // Compacts in place: `kept` is at most `i`, so a write cannot land on a run still to be read.
  std::size_t kept = 0;
  // The stored count is capped at the array's size, so the loop stays inside `overlay_runs`.
  const std::size_t count = std::min<std::uint64_t>(pane.overlay_count, kOverlayRuns);
  for (std::size_t i = 0; i < count; ++i) {
    const InsertionRun& run = pane.overlay_runs[i];
    if (run.row >= lo && run.row <= hi) continue;
    pane.overlay_runs[kept++] = run;
  }
  pane.overlay_count = kept;
}

// "x" and "c" on a file: the character under the cursor goes whole (none
// past the line's end), and the cursor stays on a character's first byte.
bool deleteCharacterAtCursor(Pane& pane, Allocator& alloc) noexcept {
  const auto row = static_cast<std::uint64_t>(std::max(pane.cursor_row, 0));
  const auto col = static_cast<std::uint64_t>(std::max(pane.cursor_col, 0));
  const ByteRange gone = characterRange(pane.lineIndex(), pane.text.view(), row, col);
  // An empty range, as on an empty line, skips the edit and still counts as success, which lets
  // "c" go on to insert mode there. A failed edit returns with the cursor where it was.
  if (gone.from < gone.to && !pane.editText(alloc, gone.from, gone.to - gone.from, {})) return false;
  // The index and the text are asked for again because the edit changed both; the old column may
  // now lie past the line's end or inside another character.
  pane.cursor_col = characterStart(pane.lineIndex(), pane.text.view(), row, col);
  return true;
}

void clampCursorToText(Pane& pane) noexcept {
  const TextPos p = clampToText(pane.lineIndex(), pane.text.view(), pane.cursor_row, pane.cursor_col);
  pane.cursor_row = static_cast<std::int32_t>(p.line);
  pane.cursor_col = static_cast<std::int32_t>(p.col);
}

// Text of file lines lo..hi joined by line feeds.
Result<std::string_view> fileLinesText(Allocator& arena, const Pane& pane, std::int32_t lo,
                                       std::int32_t hi) noexcept {
  const std::string_view text = pane.text.view();
  const LineIndex& index = pane.lineIndex();
  ByteList out;
  // The counter is 64 bits wide, so `++row` cannot overflow even when `hi` is the largest 32-bit
  // row.
  for (std::int64_t row = lo; row <= hi; ++row) {
    // The line feed goes before each row but the first, so rows 3..5 give two line feeds and none
    // at the end.
    if (row > lo) {
      if (auto r = out.append(arena, "\n"); !r) return fail(r.error());
    }
    if (row < 0) continue;
    if (auto r = out.append(arena, index.line(text, static_cast<std::uint64_t>(row))); !r)
      return fail(r.error());
  }
  return out.view();
}

// Inclusive at both ends; a single selected line has `lo` equal to `hi`.
struct LineRange {
  std::int32_t lo;
  std::int32_t hi;
};
LineRange lineRange(const Pane& pane) noexcept {
  return {std::min(pane.line_selection_anchor, pane.line_selection_end),
          std::max(pane.line_selection_anchor, pane.line_selection_end)};
}

// "d" and "c" on a character selection, up to the cursor's placement.
// False when the text could not be edited (the selection is then off).
bool deleteCharSelection(Pane& pane, Allocator& alloc, Arena& arena) noexcept {
  const CharRange range = charRange(pane);
  // Read and stored before any edit: on a file pane this is a view straight into the text that is
  // about to change.
  auto selected = pane.charSelectionText(arena);
  storeYank(alloc, selected && *selected ? **selected : std::string_view{});
  pane.pushUndo(alloc);
  if (pane.isTerminal()) {
    // On a terminal whole rows lose their runs, whatever the columns: a selection from (4,10) to
    // (6,2) clears rows 4, 5 and 6.
    removeRunsOfRows(pane, range.start.row, range.end.row);
    pane.cursor_row = range.start.row;
    pane.cursor_col = range.start.col;
  } else {
    const ByteRange gone =
        selectionRange(pane.lineIndex(), pane.text.view(), textPos(range.start), textPos(range.end));
    if (!pane.editText(alloc, gone.from, gone.to - gone.from, {})) {
      // The cursor stays put here, and the false result keeps `change` out of insert mode.
      pane.char_selection_active = false;
      return false;
    }
    pane.cursor_row = range.start.row;
    pane.cursor_col = range.start.col;
    // The start was valid in the old text, but with the bytes gone it may lie past the end of its
    // line or of the text.
    clampCursorToText(pane);
    pane.line_selection_active = false;
  }
  pane.overlay_cursor = 0;
  pane.cursor_placed = true;
  pane.char_selection_active = false;
  pane.keepCursorVisible();
  return true;
}

} // namespace

// On a file the result points into the pane's own text and holds until the next edit; on a
// terminal it is built in the arena from the lines of the window.
Result<std::optional<std::string_view>> Pane::charSelectionText(Allocator& arena) noexcept {
  const CharRange range = charRange(*this);
  if (!isTerminal()) {
    const ByteRange bytes =
        selectionRange(lineIndex(), text.view(), textPos(range.start), textPos(range.end));
    return std::optional<std::string_view>(text.view().substr(bytes.from, bytes.to - bytes.from));
  }
  auto body = bodyText(arena);
  if (!body) return fail(body.error());
  auto lines = splitLines(arena, *body);
  if (!lines) return fail(lines.error());
  const std::int64_t offset = viewOffset(*this);
  ByteList out;
  bool first = true;
  for (std::int64_t row = range.start.row; row <= range.end.row; ++row) {
    const std::int64_t i = row - offset;
    if (i < 0 || i >= static_cast<std::int64_t>(lines->size())) continue;
    const std::string_view line = (*lines)[static_cast<std::size_t>(i)];
    // Whole characters at both ends.
    const std::uint64_t from =
        row == range.start.row ? static_cast<std::uint64_t>(std::max(range.start.col, 0)) : 0;
    // `to` is the inclusive end column on the last row, but the line's length, already exclusive,
    // on the rows before it.
    const std::uint64_t to =
        row == range.end.row ? static_cast<std::uint64_t>(std::max(range.end.col, 0)) : line.size();
    const std::uint64_t a = sequenceStart(line, std::min<std::uint64_t>(from, line.size()));
    // Makes the end exclusive. In "héllo", where é fills bytes 1 and 2, a selection of column 2
    // alone gives a = 1 and end = 3, so é is taken whole. A column past the end, say 7 on a 3-byte
    // line, gives 8 and is cut back to 3 below.
    const std::uint64_t end = row == range.end.row ? (to < line.size() ? sequenceEnd(line, to) : to + 1) : to;
    // The lower bound `a` keeps the unsigned length `b - a` from wrapping round.
    const std::uint64_t b = std::max(a, std::min<std::uint64_t>(end, line.size()));
    // Tracked by a flag and not by the row number, so skipped rows at the top leave no leading
    // line feed.
    if (!first) {
      if (auto r = out.append(arena, "\n"); !r) return fail(r.error());
    }
    first = false;
    if (auto r = out.append(arena, line.substr(a, b - a)); !r) return fail(r.error());
  }
  return std::optional<std::string_view>(out.view());
}

// Whole window lines for pane rows lo..hi, joined by line feeds. Rows outside the window add
// nothing, so a range wholly out of view gives an empty text, not an error.
Result<std::string_view> Pane::rowsText(Allocator& arena, std::int32_t lo, std::int32_t hi) noexcept {
  auto body = bodyText(arena);
  if (!body) return fail(body.error());
  auto lines = splitLines(arena, *body);
  if (!lines) return fail(lines.error());
  const std::int64_t offset = viewOffset(*this);
  ByteList out;
  bool first = true;
  for (std::int64_t row = lo; row <= hi; ++row) {
    const std::int64_t i = row - offset;
    // The body may hold more lines than the pane is high; those past `rows` are not counted as
    // shown.
    if (i < 0 || i >= static_cast<std::int64_t>(lines->size()) || i >= rows) continue;
    if (!first) {
      if (auto r = out.append(arena, "\n"); !r) return fail(r.error());
    }
    first = false;
    if (auto r = out.append(arena, (*lines)[static_cast<std::size_t>(i)]); !r) return fail(r.error());
  }
  return out.view();
}

// An empty optional means that nothing is selected, which differs from a selection whose text is
// empty. A character selection wins if both flags are set.
Result<std::optional<std::string_view>> Pane::selectionText(Allocator& arena) noexcept {
  if (char_selection_active) return charSelectionText(arena);
  if (!line_selection_active) return std::optional<std::string_view>{};
  const LineRange range = lineRange(*this);
  auto selected =
      isTerminal() ? rowsText(arena, range.lo, range.hi) : fileLinesText(arena, *this, range.lo, range.hi);
  if (!selected) return fail(selected.error());
  return std::optional<std::string_view>(*selected);
}

// A one-cell rectangle in window coordinates with rows counted from 1: offset 10 and cursor row 12
// give row 3. A file's column is first moved right by the width of the line-number gutter. A
// cursor above the view gives a row of 0 or less.
ButtonSelection Pane::cursorRect(Allocator& alloc) const noexcept {
  const std::int64_t row = cursor_row - viewOffset(*this) + 1;
  const std::int64_t numbers = isTerminal() ? 0 : gutterWidthForLine(cursor_row);
  const std::int64_t col = drawnColumn(alloc, row, static_cast<std::int64_t>(cursor_col) + numbers);
  const auto r = static_cast<std::int32_t>(std::clamp<std::int64_t>(row, INT32_MIN, INT32_MAX));
  const auto c = static_cast<std::int32_t>(std::clamp<std::int64_t>(col, INT32_MIN, INT32_MAX));
  return {c, c, r, r, SelectionState::released};
}

// Works on the character selection, else the line selection, else the cursor's own row. If the
// text cannot be read it returns early, with the register, cursor and selection as they were.
void Pane::yank(Allocator& alloc, Arena& arena) noexcept {
  // An image has no text: the register and the host clipboard keep theirs.
  if (is_image()) return;
  if (char_selection_active) {
    auto selected = charSelectionText(arena);
    if (!selected) return;
    storeYank(alloc, selected->value_or(std::string_view{}));
    // Taken before the cursor moves, because the cursor is itself one end of the range.
    const CharRange range = charRange(*this);
    cursor_row = range.start.row;
    cursor_col = range.start.col;
    overlay_cursor = 0;
    cursor_placed = true;
    char_selection_active = false;
    keepCursorVisible();
    return;
  }
  if (line_selection_active) {
    auto selected = selectionText(arena);
    if (!selected) return;
    storeYank(alloc, selected->value_or(std::string_view{}));
    cursor_row = lineRange(*this).lo;
    cursor_col = 0;
    overlay_cursor = 0;
    line_selection_active = false;
    return;
  }
  // With no selection the row is copied without a line feed, and the cursor stays where it is.
  if (isTerminal()) {
    auto line = rowsText(arena, cursor_row, cursor_row);
    if (!line) return;
    storeYank(alloc, *line);
  } else {
    storeYank(alloc, lineIndex().line(text.view(), static_cast<std::uint64_t>(std::max(cursor_row, 0))));
  }
}

void Pane::deleteSelection(Allocator& alloc, Arena& arena) noexcept {
  if (char_selection_active) {
    (void)deleteCharSelection(*this, alloc, arena);
    return;
  }
  if (!line_selection_active) {
    // A single character deleted this way does not go into the yank register.
    if (!isTerminal()) {
      pushUndo(alloc);
      (void)deleteCharacterAtCursor(*this, alloc);
      return;
    }
    // The run drawn under the cursor: runs left of it on its row push it right.
    const std::size_t count = std::min<std::uint64_t>(overlay_count, kOverlayRuns);
    for (std::size_t i = 0; i < count; ++i) {
      InsertionRun& run = overlay_runs[i];
      if (run.row != cursor_row || run.len == 0) continue;
      std::int64_t start = run.col;
      // Example: runs at columns 4 (length 3) and 10 (length 5) on one row. The second is drawn
      // from 10 + 3 = 13, so it covers columns 13 to 17.
      for (std::size_t j = 0; j < count; ++j)
        if (overlay_runs[j].row == run.row && overlay_runs[j].col < run.col) start += overlay_runs[j].len;
      if (cursor_col < start || cursor_col >= start + run.len) continue;
      // Pushed once a run is known to be hit, so a press that deletes nothing adds no undo step.
      pushUndo(alloc);
      // The character holding that byte goes whole.
      const auto byte = static_cast<std::size_t>(cursor_col - start);
      const std::size_t at = sequenceStart(run.view(), byte);
      const std::size_t after = sequenceEnd(run.view(), byte);
      // The ranges can overlap, hence memmove. With length 5, at = 1 and after = 3, the last 2
      // bytes move to index 1 and the length becomes 3.
      std::memmove(run.text.data() + at, run.text.data() + after, run.len - after);
      run.len = static_cast<std::uint16_t>(run.len - (after - at));
      cursor_placed = true;
      return;
    }
    // No run lies under the cursor, and the screen's own text cannot be deleted.
    return;
  }
  const LineRange range = lineRange(*this);
  pushUndo(alloc);
  if (isTerminal()) {
    removeRunsOfRows(*this, range.lo, range.hi);
    auto removed = rowsText(arena, range.lo, range.hi);
    storeYank(alloc, removed ? *removed : std::string_view{});
  } else {
    // Two ranges come back: `removed` is what the register receives, `gone` is what leaves the
    // text.
    const LinesRange gone =
        linesRange(lineIndex(), text.view(), static_cast<std::uint64_t>(std::max(range.lo, 0)),
                   static_cast<std::uint64_t>(std::max(range.hi, 0)));
    // The register holds its own copy, so it is filled before the bytes go.
    storeYank(alloc, text.view().substr(gone.removed.from, gone.removed.to - gone.removed.from));
    if (!editText(alloc, gone.gone.from, gone.gone.to - gone.gone.from, {})) {
      line_selection_active = false;
      return;
    }
    // Counted after the edit, so the cursor lands on a line that still exists: deleting from row 8
    // with 8 lines left puts it on row 7.
    const std::int64_t lines = text.empty() ? 0 : static_cast<std::int64_t>(textLineCount());
    // An empty text has no line left; its cursor stays on row 0, not above it.
    cursor_row =
        static_cast<std::int32_t>(std::max<std::int64_t>(std::min<std::int64_t>(range.lo, lines - 1), 0));
    cursor_col = 0;
  }
  line_selection_active = false;
  overlay_cursor = 0;
  cursor_placed = true;
  keepCursorVisible();
}

// Deletes as "d" does, then enters insert mode, but a line selection on a file leaves one empty
// line to type on. When an edit fails, the mode stays as it was.
void Pane::change(Allocator& alloc, Arena& arena) noexcept {
  if (char_selection_active) {
    // The helper has already filled the register, pushed the undo step and placed the cursor.
    if (!deleteCharSelection(*this, alloc, arena)) return;
    mode = PaneMode::insert;
    pending_prefix = 0;
    return;
  }
  if (line_selection_active) {
    const LineRange range = lineRange(*this);
    // One push covers both edits below, so they share a single undo step.
    pushUndo(alloc);
    if (isTerminal()) {
      removeRunsOfRows(*this, range.lo, range.hi);
      auto removed = rowsText(arena, range.lo, range.hi);
      storeYank(alloc, removed ? *removed : std::string_view{});
    } else {
      auto selected = fileLinesText(arena, *this, range.lo, range.hi);
      storeYank(alloc, selected ? *selected : std::string_view{});
      const auto lo = static_cast<std::uint64_t>(std::max(range.lo, 0));
      const auto hi = static_cast<std::uint64_t>(std::max(range.hi, 0));
      // For rows 2..4, rows 3 and 4 go first as whole lines, then row 2 is emptied. With one row
      // selected this first step is skipped.
      if (hi > lo) {
        const LinesRange gone = linesRange(lineIndex(), text.view(), lo + 1, hi);
        if (!editText(alloc, gone.gone.from, gone.gone.to - gone.gone.from, {})) {
          line_selection_active = false;
          return;
        }
      }
      // The first line's bytes go, its line feed stays: one empty line is left.
      const std::string_view t = text.view();
      // Taken after the first edit, since offsets from before it would describe a text that still
      // had the lower rows.
      const LineIndex& index = lineIndex();
      if (!editText(alloc, index.lineStart(t, lo), index.line(t, lo).size(), {})) {
        line_selection_active = false;
        return;
      }
    }
    cursor_row = range.lo;
    cursor_col = 0;
    line_selection_active = false;
    overlay_cursor = 0;
    mode = PaneMode::insert;
    cursor_placed = true;
    pending_prefix = 0;
    keepCursorVisible();
    return;
  }
  pushUndo(alloc);
  // On a terminal nothing is removed here; "c" without a selection just enters insert mode at the
  // cursor.
  if (!isTerminal()) {
    if (!deleteCharacterAtCursor(*this, alloc)) return;
  }
  mode = PaneMode::insert;
  overlay_cursor = 0;
  pending_prefix = 0;
}

} // namespace tolvik::workspace
