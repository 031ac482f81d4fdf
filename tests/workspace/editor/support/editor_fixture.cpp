/*
 * Turns marked strings into panes and back, and presses textual key specs on them, so that a test
 * reads as before, keys, after. `marked` has `unmark` strip the marks and writes the cursor and
 * selections into the pane's fields; `keys` parses a spec and sends its keys one by one through
 * `pressKey`; `markedText` gathers those fields again for `mark` to render. `expectRows` chains
 * the three for a table. Rows and columns count from zero, and columns are bytes, so a two-byte
 * character moves the column by two.
 */
#include "workspace/editor/support/editor_fixture.h"

#include "host/utf8.h"
#include "screen/screen.h"
#include "workspace/app/app.h"
#include "workspace/editor/support/key_script.h"
#include "workspace/text/utf8_steps.h"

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
  // The cast keeps a negative `char` from indexing before the array.
  return {&bytes[static_cast<unsigned char>(c)], 1};
}

} // namespace

std::ostream& operator<<(std::ostream& os, Cur c) { return os << "(" << c.row << ", " << c.col << ")"; }

std::vector<Key> parseKeys(std::string_view spec) {
  // `std::less<>` lets `find` take a `string_view` without building a string.
  static const std::map<std::string, std::uint32_t, std::less<>> named = {
      {"Esc", keycode::escape}, {"CR", keycode::enter},     {"BS", keycode::backspace},
      {"Tab", keycode::tab},    {"Left", keycode::left},    {"Right", keycode::right},
      {"Up", keycode::up},      {"Down", keycode::down},    {"Home", keycode::home},
      {"End", keycode::end},    {"PgUp", keycode::page_up}, {"PgDn", keycode::page_down}};
  std::vector<Key> keys;
  for (std::size_t i = 0; i < spec.size(); ++i) {
    Key k;
    // A "<" that nothing closes, or one closed at once as in "<>", falls through and is typed as
    // itself.
    const std::size_t close = spec[i] == '<' ? spec.find('>', i) : std::string_view::npos;
    if (close != std::string_view::npos && close > i + 1) {
      std::string_view name = spec.substr(i + 1, close - i - 1);
      std::uint8_t mods = 0;
      // Prefixes stack in any order: "S-C-Left" leaves "Left" with both shift and ctrl set.
      for (;;) {
        if (name.starts_with("C-")) mods |= Modifiers::ctrl;
        else if (name.starts_with("S-")) mods |= Modifiers::shift;
        else if (name.starts_with("N-")) mods |= Modifiers::num_lock;
        else break;
        name.remove_prefix(2);
      }
      k.mods = Modifiers{mods};
      // A single-character name sets only the codepoint. The key's text is left unset, unlike that
      // of a plain typed character.
      if (name.size() == 1) {
        k.codepoint = static_cast<unsigned char>(name[0]);
      } else {
        const auto it = named.find(name);
        // An unknown name fails the test but does not stop the parse: the key is still pushed,
        // without a codepoint from the table.
        EXPECT_NE(it, named.end()) << name;
        if (it != named.end()) k.codepoint = it->second;
      }
      // The loop's own `++i` then steps over the ">".
      i = close;
    } else if (static_cast<unsigned char>(spec[i]) >= 0x80) {
      // A whole character types at once; a stray byte types alone.
      const host::Utf8Step step = host::utf8DecodeStrict(spec, i);
      const std::size_t n = step.status == host::Utf8Status::ok ? step.length : 1;
      k.codepoint = step.status == host::Utf8Status::ok ? static_cast<std::uint32_t>(step.codepoint) : 0xfffd;
      k.text = spec.substr(i, n);
      // One less than the length, since the loop adds the last step: "é" has n = 2 and moves `i`
      // by 1 here.
      i += n - 1;
    } else {
      k.codepoint = static_cast<unsigned char>(spec[i]);
      k.text = byteText(spec[i]);
    }
    keys.push_back(k);
  }
  return keys;
}

// Walks the text once. Marks are not copied and take no column, so recorded positions already fit
// the stripped text: "a[bc]d" gives open (0, 1) and close (0, 3), hence the anchor on column 1 and
// the cursor on column 2. The five mark characters can therefore never be part of the text itself.
Marked unmark(std::string_view marked) {
  Marked m;
  if (marked.starts_with('@')) {
    m.tag = true;
    marked.remove_prefix(1);
  }
  std::int32_t row = 0;
  std::int32_t col = 0;
  std::optional<Cur> cursor;
  std::optional<Cur> open;  // "["
  std::optional<Cur> close; // "]": just past the last character
  std::int32_t first_line = -1;
  for (const char c : marked) {
    const Cur here{row, col};
    if (c == '|') {
      cursor = here;
    } else if (c == '[') {
      open = here;
    } else if (c == ']') {
      close = here;
    } else if (c == '{') {
      first_line = row;
    } else if (c == '}') {
      // A "}" with no "{" before it selects from row 0.
      m.lines = std::pair{std::max(first_line, 0), row};
    } else {
      m.text += c;
      if (c == '\n') {
        ++row;
        col = 0;
      } else {
        ++col;
      }
    }
  }
  if (open && close) {
    // The last character: the one that ends where "]" stands.
    const std::string_view line = lineOf(m.text, close->row);
    const Cur last{close->row,
                   static_cast<std::int32_t>(previousSequence(line, static_cast<std::uint64_t>(close->col)))};
    // Only a "|" right after "[" puts the cursor first. Any other "|" is overridden by the
    // selection's last character, and in "[|b]" both ends are the same character anyway.
    if (cursor && *cursor == *open && *open != last) {
      m.anchor = last;
    } else {
      cursor = last;
      m.anchor = *open;
    }
  }
  // A line selection without "|" puts the cursor at the start of its last row: "{a\nb}" gives (1,
  // 0).
  if (!cursor && m.lines) cursor = Cur{m.lines->second, 0};
  EXPECT_TRUE(cursor.has_value() || m.tag) << "no cursor mark in \"" << marked << "\"";
  m.cursor = cursor.value_or(Cur{});
  return m;
}

namespace {

// Where (row, col) is in the text; npos past its line.
std::size_t offsetOf(std::string_view text, Cur at) {
  // The line's end counts as a valid position, since a cursor may stand there. In "ab\nc" row 1
  // starts at 3, so (1, 1) gives 4, the text's size, and (1, 2) gives npos.
  std::size_t start = 0;
  for (std::int32_t r = 0; r < at.row; ++r) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) return std::string_view::npos;
    start = lf + 1;
  }
  const std::size_t lf = text.find('\n', start);
  const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
  const std::size_t off = start + static_cast<std::size_t>(std::max(at.col, 0));
  return off > end ? std::string_view::npos : off;
}

std::size_t lineEndOf(std::string_view text, std::int32_t row) {
  const std::size_t start = offsetOf(text, {row, 0});
  if (start == std::string_view::npos) return start;
  const std::size_t lf = text.find('\n', start);
  return lf == std::string_view::npos ? text.size() : lf;
}

} // namespace

// Collects each mark with its byte offset, sorts them and splices them into the text. A position
// outside the text comes back as a readable message in the result, so a comparison fails and shows
// why.
std::string mark(const Marked& m) {
  struct Mark {
    std::size_t at;
    int order; // at one offset: { [ | ] }
    char c;
  };
  std::vector<Mark> marks;
  const std::string_view text = m.text;
  const std::size_t cursor = offsetOf(text, m.cursor);
  if (cursor == std::string_view::npos)
    return std::string(text) + " (cursor off its line at (" + std::to_string(m.cursor.row) + ", " +
           std::to_string(m.cursor.col) + "))";
  // The bar is left out where the brackets already imply it, with the cursor on the selection's
  // last character. In "abcd", anchor 1 and cursor 2 give "a[bc]d"; swapped, they give "a[|bc]d".
  bool bar = true;
  if (m.anchor) {
    const Cur a = *m.anchor;
    const Cur c = m.cursor;
    const bool cursor_first = c.row < a.row || (c.row == a.row && c.col < a.col);
    const Cur first = cursor_first ? c : a;
    const Cur last = cursor_first ? a : c;
    const std::size_t from = offsetOf(text, first);
    const std::size_t to = offsetOf(text, last);
    if (from == std::string_view::npos || to == std::string_view::npos)
      return std::string(text) + " (selection off its line)";
    marks.push_back({from, 1, '['});
    const std::string_view last_line = lineOf(text, last.row);
    // `sequenceEnd` works within the line, so the line's start, `to` less the column, is added
    // back. The bracket lands after the whole last character, not after its first byte.
    marks.push_back({to - static_cast<std::size_t>(last.col) +
                         sequenceEnd(last_line, static_cast<std::uint64_t>(last.col)),
                     3, ']'});
    bar = cursor_first && from != to;
  }
  if (bar) marks.push_back({cursor, 2, '|'});
  if (m.lines) {
    // A selection made upwards has its end above its anchor; both directions print the same
    // braces.
    const std::int32_t first = std::min(m.lines->first, m.lines->second);
    const std::int32_t last = std::max(m.lines->first, m.lines->second);
    const std::size_t from = offsetOf(text, {first, 0});
    const std::size_t to = lineEndOf(text, last);
    if (from == std::string_view::npos || to == std::string_view::npos)
      return std::string(text) + " (line selection off the text)";
    marks.push_back({from, 0, '{'});
    marks.push_back({to, 4, '}'});
  }
  // Marks at one offset need the fixed order: in "a[|bc]d" both "[" and "|" stand at offset 1.
  std::stable_sort(marks.begin(), marks.end(), [](const Mark& x, const Mark& y) {
    return x.at != y.at ? x.at < y.at : x.order < y.order;
  });
  std::string out = m.tag ? "@" : "";
  std::size_t done = 0;
  for (const Mark& k : marks) {
    out.append(text.substr(done, k.at - done));
    out += k.c;
    done = k.at;
  }
  out.append(text.substr(done));
  return out;
}

std::string mark(std::string_view text, Cur cursor) {
  return mark(Marked{std::string(text), cursor, {}, {}, false});
}

EditorPane EditorPane::file(std::string_view text, std::uint16_t rows) {
  return EditorPane(DrawPane::file("/tmp/t.txt", text, rows));
}

EditorPane EditorPane::marked(std::string_view marked, std::uint16_t rows) {
  const Marked m = unmark(marked);
  if (m.tag) {
    DrawPane p = DrawPane::file("/tmp/t.txt", "", rows);
    p.setTagText(m.text);
    p->tag_edited = true;
    p->tag_edit = true;
    // The tag is a single line, so only columns are kept, narrowed to 16 bits.
    p->tag_cursor = static_cast<std::uint16_t>(m.cursor.col);
    if (m.anchor) {
      p->tag_selection_active = true;
      p->tag_anchor = static_cast<std::uint16_t>(m.anchor->col);
    }
    return EditorPane(std::move(p));
  }
  DrawPane p = DrawPane::file("/tmp/t.txt", m.text, rows);
  p->cursor_row = m.cursor.row;
  p->cursor_col = m.cursor.col;
  p->cursor_placed = true;
  if (m.anchor) {
    p->char_selection_active = true;
    p->char_selection_anchor = {m.anchor->row, m.anchor->col};
  }
  if (m.lines) {
    p->line_selection_active = true;
    p->line_selection_anchor = m.lines->first;
    p->line_selection_end = m.lines->second;
  }
  return EditorPane(std::move(p));
}

std::string EditorPane::markedText() const {
  Marked m;
  // While the tag is edited the body is not shown at all. Once Escape leaves the tag, the result
  // is the body, which for a pane made from an "@" text is empty: "|".
  if (pane->tag_edit) {
    m.tag = true;
    m.text = std::string(pane->tag_text.view());
    m.cursor = {0, pane->tag_cursor};
    if (pane->tag_selection_active) m.anchor = Cur{0, pane->tag_anchor};
    return mark(m);
  }
  m.text = text();
  m.cursor = cursor();
  if (pane->char_selection_active)
    m.anchor = Cur{pane->char_selection_anchor.row, pane->char_selection_anchor.col};
  if (pane->line_selection_active) m.lines = std::pair{pane->line_selection_anchor, pane->line_selection_end};
  return mark(m);
}

void expectRows(std::span<const EditRow> rows, void (*more)(const EditRow&, EditorPane&)) {
  // Each row gets a new pane, but the yank register is shared and carries over from row to row; a
  // test that checks it calls `clearYank` first.
  for (const EditRow& row : rows) {
    EditorPane e = EditorPane::marked(row.before, row.rows);
    e.keys(row.keys);
    EXPECT_EQ(e.markedText(), row.after) << row.name;
    if (row.mode) {
      EXPECT_EQ(e->mode, *row.mode) << row.name;
    }
    // A text that was well-formed UTF-8 before is well-formed after.
    if (wellFormed(unmark(row.before).text)) {
      EXPECT_TRUE(wellFormed(e.text())) << row.name;
      EXPECT_TRUE(wellFormed(e->tag_text.view())) << row.name;
    }
    // Runs after the row's keys and checks, while the pane still exists.
    if (more) more(row, e);
  }
}

EditorPane EditorPane::terminal(std::uint16_t cols, std::uint16_t rows, std::uint64_t scrollback) {
  return EditorPane(DrawPane::terminal(cols, rows, scrollback));
}

EditorPane::~EditorPane() {
  if (!pane.operator->()) return;
  Allocator& heap = heapAllocator();
  // The copies' bytes are freed first, because the loops read them through the lists that `deinit`
  // then releases.
  for (TextCopy& c : pane->undo_texts.items()) heap.free(c.bytes);
  for (TextCopy& c : pane->redo_texts.items()) heap.free(c.bytes);
  pane->undo_texts.deinit(heap);
  pane->redo_texts.deinit(heap);
  pane->overlay_undo.deinit(heap);
  pane->overlay_redo.deinit(heap);
}

// `pressKey` resets the arena after the key, so nothing allocated there may be kept from one key
// to the next.
EditorPane& EditorPane::key(const Key& k) {
  pressKey(*pane, heapAllocator(), arena, ScriptKey{k});
  return *this;
}

EditorPane& EditorPane::keys(std::string_view spec) {
  for (const Key& k : parseKeys(spec)) key(k);
  return *this;
}

// Sets the position as given, with no clamping, and leaves active selections alone.
EditorPane& EditorPane::at(std::int32_t row, std::int32_t col) {
  pane->cursor_row = row;
  pane->cursor_col = col;
  pane->cursor_placed = true;
  pane->overlay_cursor = 0;
  return *this;
}

std::uint64_t EditorPane::viewOffset() const {
  // A terminal's position comes from its active screen's scroll state, while a file pane keeps its
  // own top.
  if (pane->isTerminal()) return pane->terminal.activeScreen().pages.scrollPosition().offset;
  return pane->view_top;
}

// Returns a copy, so the result stays valid after `clearYank`.
std::string yanked() { return std::string(yank_register.view()); }

// The register and both flags are globals that outlive a test, so all three are reset together.
void clearYank() {
  yank_register.deinit(heapAllocator());
  yank_register_set = false;
  clipboard_dirty = false;
}

} // namespace tolvik::workspace::testing
