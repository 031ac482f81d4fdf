/*
 * Turns key scripts and marked texts into input for a pane, and the pane's state back into text
 * that a test can compare. parseKeys makes the Key values, and key() hands each to pressKey with
 * the pane, the heap allocator and the fixture's arena. unmark and mark convert between a "|" in a
 * string and a row and byte column. The yank register lies outside the panes, so what one test
 * yanks stays until clearYank.
 */
#include "workspace/support/editor_fixture.h"

#include "screen/screen.h"
#include "workspace/app.h"
#include "workspace/support/key_script.h"
#include "host/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <ostream>

namespace tolvik::workspace::testing {

namespace {

using host::Key;
using host::Modifiers;
namespace keycode = host::keycode;

// Key texts must outlive the keys: one static string per byte.
std::string_view byteText(char c) {
  static std::array<char, 256> bytes = [] {
    std::array<char, 256> b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i);
    return b;
  }();
  // Where char is signed, the byte 0xC3 is -61 and would index before the array; the cast makes it
  // 195.
  return {&bytes[static_cast<unsigned char>(c)], 1};
}

} // namespace

std::ostream& operator<<(std::ostream& os, Cur c) { return os << "(" << c.row << ", " << c.col << ")"; }

std::vector<Key> parseKeys(std::string_view spec) {
  // std::less<> lets find take a string_view without building a std::string.
  static const std::map<std::string, std::uint32_t, std::less<>> named = {
      {"Esc", keycode::escape},     {"CR", keycode::enter},       {"BS", keycode::backspace},
      {"Tab", keycode::tab},        {"Left", keycode::left},      {"Right", keycode::right},
      {"Up", keycode::up},          {"Down", keycode::down},      {"Home", keycode::home},
      {"End", keycode::end},        {"PgUp", keycode::page_up},   {"PgDn", keycode::page_down}};
  std::vector<Key> keys;
  for (std::size_t i = 0; i < spec.size(); ++i) {
    Key k;
    // A "<" with no ">" after it, or directly followed by one, is no name and is typed as itself.
    const std::size_t close = spec[i] == '<' ? spec.find('>', i) : std::string_view::npos;
    if (close != std::string_view::npos && close > i + 1) {
      std::string_view name = spec.substr(i + 1, close - i - 1);
      std::uint8_t mods = 0;
      // Prefixes add up in any order: "C-S-Left" sets ctrl, then shift, and leaves "Left" to look
      // up.
      for (;;) {
        if (name.starts_with("C-")) mods |= Modifiers::ctrl;
        else if (name.starts_with("S-")) mods |= Modifiers::shift;
        else if (name.starts_with("N-")) mods |= Modifiers::num_lock;
        else break;
        name.remove_prefix(2);
      }
      k.mods = Modifiers{mods};
      if (name.size() == 1) {
        k.codepoint = static_cast<unsigned char>(name[0]);
      } else {
        const auto it = named.find(name);
        EXPECT_NE(it, named.end()) << name;
        if (it != named.end()) k.codepoint = it->second;
      }
      // Stops on the ">", and the loop's own increment steps past it.
      i = close;
    } else if (static_cast<unsigned char>(spec[i]) >= 0x80) {
      // A whole character types at once; a stray byte types alone.
      const host::Utf8Step step = host::utf8DecodeStrict(spec, i);
      // A malformed byte advances by one and gets U+FFFD as its code point, while its text keeps
      // the raw byte.
      const std::size_t n = step.status == host::Utf8Status::ok ? step.length : 1;
      k.codepoint = step.status == host::Utf8Status::ok ? static_cast<std::uint32_t>(step.codepoint) : 0xfffd;
      k.text = spec.substr(i, n);
      i += n - 1;
    } else {
      k.codepoint = static_cast<unsigned char>(spec[i]);
      k.text = byteText(spec[i]);
    }
    keys.push_back(k);
  }
  return keys;
}

Marked unmark(std::string_view marked) {
  const std::size_t bar = marked.find('|');
  EXPECT_NE(bar, std::string_view::npos) << "no cursor mark in \"" << marked << "\"";
  // EXPECT does not stop the test, so the text comes back whole with the cursor at (0, 0).
  if (bar == std::string_view::npos) return {std::string(marked), {}};
  std::string text(marked.substr(0, bar));
  const std::size_t line_start = text.rfind('\n');
  // Counted while text holds only the part before the mark. For "ab\nc|d" the bar is at 4 and the
  // line feed at 2, which gives row 1 and column 4 - 2 - 1 = 1.
  const Cur cursor{static_cast<std::int32_t>(std::count(text.begin(), text.end(), '\n')),
                   static_cast<std::int32_t>(line_start == std::string::npos ? bar : bar - line_start - 1)};
  text += marked.substr(bar + 1);
  return {text, cursor};
}

// A cursor outside the text gives a message in place of a marked text, so a failed comparison
// shows where it was: "one" with row 1 gives "one (cursor at 1)".
std::string mark(std::string_view text, Cur cursor) {
  std::size_t start = 0;
  for (std::int32_t r = 0; r < cursor.row; ++r) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) return std::string(text) + " (cursor at " + std::to_string(cursor.row) + ")";
    start = lf + 1;
  }
  // A negative column counts as 0; cast unchanged it would become a huge offset.
  const std::size_t at = start + static_cast<std::size_t>(std::max(cursor.col, 0));
  const std::size_t lf = text.find('\n', start);
  const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
  // The line's end itself is allowed: "ab\n" with column 2 gives "ab|\n", while column 3 is past
  // the line.
  if (at > end) return std::string(text) + " (cursor past its line at " + std::to_string(cursor.col) + ")";
  return std::string(text.substr(0, at)) + "|" + std::string(text.substr(at));
}

EditorPane EditorPane::file(std::string_view text, std::uint16_t rows) {
  return EditorPane(DrawPane::file("/tmp/t.txt", text, rows));
}

EditorPane EditorPane::marked(std::string_view marked, std::uint16_t rows) {
  const Marked m = unmark(marked);
  DrawPane p = DrawPane::file("/tmp/t.txt", m.text, rows);
  p->cursor_row = m.cursor.row;
  p->cursor_col = m.cursor.col;
  p->cursor_placed = true;
  return EditorPane(std::move(p));
}

EditorPane EditorPane::terminal(std::uint16_t cols, std::uint16_t rows, std::uint64_t scrollback) {
  return EditorPane(DrawPane::terminal(cols, rows, scrollback));
}

EditorPane::~EditorPane() {
  if (!pane.operator->()) return;
  Allocator& heap = heapAllocator();
  // The copies' bytes go first, because the lists hold the only pointers used here to reach them.
  // The pane is still alive, as members are destroyed after this body.
  for (TextCopy& c : pane->undo_texts.items()) heap.free(c.bytes);
  for (TextCopy& c : pane->redo_texts.items()) heap.free(c.bytes);
  pane->undo_texts.deinit(heap);
  pane->redo_texts.deinit(heap);
  pane->overlay_undo.deinit(heap);
  pane->overlay_redo.deinit(heap);
}

EditorPane& EditorPane::key(const Key& k) {
  pressKey(*pane, heapAllocator(), arena, ScriptKey{k});
  return *this;
}

EditorPane& EditorPane::keys(std::string_view spec) {
  // The key texts may point into spec, so its characters must stay valid until the last key is
  // pressed.
  for (const Key& k : parseKeys(spec)) key(k);
  return *this;
}

EditorPane& EditorPane::at(std::int32_t row, std::int32_t col) {
  pane->cursor_row = row;
  pane->cursor_col = col;
  pane->cursor_placed = true;
  pane->overlay_cursor = 0;
  return *this;
}

std::uint64_t EditorPane::viewOffset() const {
  if (pane->isTerminal()) return pane->terminal.activeScreen().pages.scrollPosition().offset;
  return pane->view_top;
}

std::string yanked() { return std::string(yank_register.view()); }

void clearYank() {
  // Uses the heap allocator, the same one that key() passes to pressKey.
  yank_register.deinit(heapAllocator());
  yank_register_set = false;
  clipboard_dirty = false;
}

} // namespace tolvik::workspace::testing
