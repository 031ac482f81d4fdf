// Insert mode: typing into a file's text, or into a terminal pane's
// insertion overlay, which the shell never sees until the text is executed.

#include "workspace/editor_keys.h"
#include "workspace/pane.h"
#include "workspace/text_edits.h"

#include "screen/screen.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tolvik::workspace {

namespace {

using host::Key;
using host::Modifiers;
namespace keycode = host::keycode;



// Text that is present but empty counts as none, so the callers go on to test the key as an arrow,
// enter or backspace.
std::optional<std::string_view> typedText(const Key& key) noexcept {
  if (key.text && !key.text->empty()) return *key.text;
  return std::nullopt;
}

// Typed text is tested first, so a key that carries text never reaches the branches for arrows,
// enter and backspace. A failed edit returns before setText and leaves text and cursor as they
// were.
void fileKey(Pane& pane, Allocator& alloc, Arena& arena, const Key& key) noexcept {
  // A negative cursor would become a huge unsigned index, so it is raised to 0 before the cast.
  const auto r = static_cast<std::uint64_t>(std::max(pane.cursor_row, 0));
  const auto c = static_cast<std::uint64_t>(std::max(pane.cursor_col, 0));
  if (const auto typed = typedText(key)) {
    auto edited = insertAt(alloc, pane.text.view(), r, c, *typed);
    if (!edited) return;
    pane.setText(alloc, std::move(*edited));
    // The cursor steps by bytes, not characters: from row 2, column 5, typing "a\nb" ends at row
    // 3, column 1, and a two-byte UTF-8 letter moves it two columns.
    for (const char byte : *typed) {
      if (byte == '\n') {
        pane.cursor_row = toRow(pane.cursor_row + std::int64_t{1});
        pane.cursor_col = 0;
      } else {
        pane.cursor_col = toRow(pane.cursor_col + std::int64_t{1});
      }
    }
  } else if (key.codepoint >= keycode::left && key.codepoint <= keycode::down && key.mods.bits == 0) {
    auto made = pane.editLines(arena);
    if (!made) return;
    EditLines& view = *made;
    const std::uint64_t count = view.size();
    // The column of a line's last byte: 4 for five bytes. An empty line, or one past the end,
    // gives 0, which also keeps len - 1 from wrapping.
    auto last = [&view, count](std::uint64_t n) -> std::uint64_t {
      const std::uint64_t len = n < count ? view.line(n).size() : 0;
      return len > 0 ? len - 1 : 0;
    };
    std::uint64_t line = r;
    std::uint64_t col = c;
    switch (key.codepoint) {
    case keycode::left: col = c > 0 ? c - 1 : 0; break;
    case keycode::right: col = std::min(c + 1, last(r)); break;
    case keycode::up:
      line = r > 0 ? r - 1 : 0;
      col = std::min(c, last(line));
      break;
    default:
      // On the last line the row stays. The column is cut to the new line, so moving from column 9
      // to a line of five bytes lands on column 4.
      line = r + 1 < count ? r + 1 : r;
      col = std::min(c, last(line));
      break;
    }
    pane.freeEditLines(arena, view);
    // Capped before the signed cast, so that a huge index cannot turn negative.
    pane.cursor_row = toRow(static_cast<std::int64_t>(std::min<std::uint64_t>(line, INT32_MAX)));
    pane.cursor_col = toRow(static_cast<std::int64_t>(std::min<std::uint64_t>(col, INT32_MAX)));
    pane.overlay_cursor = 0;
  } else if (plain(key, keycode::enter)) {
    auto edited = insertAt(alloc, pane.text.view(), r, c, "\n");
    if (!edited) return;
    pane.setText(alloc, std::move(*edited));
    pane.cursor_row = toRow(static_cast<std::int64_t>(r) + 1);
    pane.cursor_col = 0;
  } else if (plain(key, keycode::backspace)) {
    // A positive cursor_col means c is at least 1, so c - 1 cannot wrap.
    if (pane.cursor_col > 0) {
      auto edited = deleteAt(alloc, pane.text.view(), r, c - 1);
      if (!edited) return;
      pane.setText(alloc, std::move(*edited));
      --pane.cursor_col;
    } else if (pane.cursor_row > 0) {
      const std::string_view text = pane.text.view();
      const std::uint64_t prev = r - 1;
      // Measured before the edit, because the cursor must land where the two lines meet. With
      // "ab\ncd" and the cursor at row 1, column 0, join is 2, byte 2 is cut out, the text becomes
      // "abcd" and the cursor goes to row 0, column 2.
      const std::uint64_t join = textLine(text, prev).size();
      // When the previous line is the text's last one, no line feed follows it, so only the cursor
      // moves. lineCount is at least 1, so the subtraction cannot wrap.
      if (prev < lineCount(text) - 1) {
        // The line feed that ends the previous line.
        const std::uint64_t at = lineStart(text, prev) + join;
        auto edited = joinBytes(alloc, text.substr(0, at), text.substr(at + 1));
        if (!edited) return;
        pane.setText(alloc, std::move(*edited));
      }
      pane.cursor_row = toRow(static_cast<std::int64_t>(prev));
      pane.cursor_col = toRow(static_cast<std::int64_t>(std::min<std::uint64_t>(join, INT32_MAX)));
    } else {
      return;
    }
  } else {
    return;
  }
  pane.cursor_placed = true;
  pane.keepCursorVisible();
}

// Edits the run anchored at the cursor's cell; overlay_cursor is a byte offset within that run.
// Keys without text other than backspace and the arrows do nothing.
void terminalKey(Pane& pane, const Key& key) noexcept {
  if (const auto typed = typedText(key)) {
    pane.insertText(*typed);
    return;
  }
  const auto run = pane.findRun(pane.cursor_row, pane.cursor_col);
  if (plain(key, keycode::backspace)) {
    if (!run) return;
    InsertionRun& r = pane.overlay_runs[*run];
    // The offset may be left over from a longer run, so it is cut to this one's length. With "abc"
    // and offset 2, the "c" moves down one byte, leaving "ac" and offset 1.
    const std::uint16_t at = std::min(pane.overlay_cursor, r.len);
    if (at == 0 || r.len == 0) return;
    std::memmove(r.text.data() + at - 1, r.text.data() + at, static_cast<std::size_t>(r.len - at));
    --r.len;
    pane.overlay_cursor = static_cast<std::uint16_t>(at - 1);
  } else if (plain(key, keycode::left)) {
    // Left walks back through the run before it leaves the cell, and then enters the run of the
    // cell it reaches at that run's end.
    if (pane.overlay_cursor > 0) {
      --pane.overlay_cursor;
      return;
    }
    pane.cursor_col = std::max(pane.cursor_col - 1, 0);
    const auto at = pane.findRun(pane.cursor_row, pane.cursor_col);
    pane.overlay_cursor = at ? pane.overlay_runs[*at].len : std::uint16_t{0};
  } else if (plain(key, keycode::right)) {
    // Right first walks to the end of the run, and then starts at offset 0 of the next cell.
    if (run && pane.overlay_cursor < pane.overlay_runs[*run].len) {
      ++pane.overlay_cursor;
      return;
    }
    pane.cursor_col = toRow(pane.cursor_col + std::int64_t{1});
    pane.overlay_cursor = 0;
  } else if (plain(key, keycode::up) || plain(key, keycode::down)) {
    // Rows count from the start of the scrollback, so the visible ones begin at the scroll offset:
    // offset 100 with 24 rows keeps the cursor within 100 to 123.
    const auto top = static_cast<std::int64_t>(pane.terminal.activeScreen().pages.scrollPosition().offset);
    if (plain(key, keycode::up)) {
      pane.cursor_row = toRow(std::max<std::int64_t>(pane.cursor_row - std::int64_t{1}, top));
    } else {
      const std::int64_t bottom = top + std::max<std::int64_t>(pane.rows, 1) - 1;
      pane.cursor_row = toRow(std::min<std::int64_t>(pane.cursor_row + std::int64_t{1}, bottom));
    }
    pane.overlay_cursor = 0;
  }
}

} // namespace

// A pane that is neither a terminal nor a file ignores the key, though its cursor is still placed.
void Pane::insertModeKey(Allocator& alloc, Arena& arena, const host::Key& key) noexcept {
  placeCursor();
  if (isTerminal()) terminalKey(*this, key);
  else if (is_file) fileKey(*this, alloc, arena, key);
}

// Matches only the cell a run is anchored at. The count is capped at the array's size, so the
// search cannot read past it.
std::optional<std::size_t> Pane::findRun(std::int32_t row, std::int32_t col) const noexcept {
  const std::size_t count = std::min<std::uint64_t>(overlay_count, kOverlayRuns);
  for (std::size_t i = 0; i < count; ++i)
    if (overlay_runs[i].row == row && overlay_runs[i].col == col) return i;
  return std::nullopt;
}

// Adds to the run at the cursor's cell, or opens one there. With every slot taken, the text is
// dropped.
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
  // A new run may meet an offset left from another cell. Without this cut, the length given to
  // memmove below would go negative and wrap to a huge size.
  if (overlay_cursor > run.len) overlay_cursor = run.len;
  for (const char byte : bytes) {
    if (run.len >= kOverlayRunBytes) break; // a run holds at most 128 bytes
    std::memmove(run.text.data() + overlay_cursor + 1, run.text.data() + overlay_cursor,
                 static_cast<std::size_t>(run.len - overlay_cursor));
    run.text[overlay_cursor] = byte;
    ++run.len;
    ++overlay_cursor;
  }
}

} // namespace tolvik::workspace
