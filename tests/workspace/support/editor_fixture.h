#pragma once
// A pane to drive the modal editor with, key by key, as the event dispatch
// would: normal mode, insert mode (Escape back to normal), tag editing.
// Keys are written as text: each character (a whole UTF-8 sequence) is a
// plain key that types it; <Esc>, <CR>, <BS>, <Tab>, <Left>, <Right>, <Up>,
// <Down>, <Home>, <End>, <PgUp>, <PgDn> name functional keys, <C-x> is a
// control chord, and the prefixes S- and N- add Shift and Num Lock
// (<S-Left>, <N-Right>). The keys' texts point into the spec.
//
// Texts with the cursor are written kakoune's way, "|" before the byte the
// cursor is on: "ab|cd" is "abcd" with the cursor on "c".
//
//   EditorPane e = EditorPane::file("one\ntwo\n", 10);
//   e.keys("jx").keys("d");
//   EXPECT_EQ(e.text(), "one\n");
//   EXPECT_EQ(EditorPane::marked("a|b").keys("x").markedText(), "|ab");

#include "core/arena.h"
#include "host/key.h"
#include "workspace/pane.h"
#include "workspace/support/draw_fixture.h"

#include <string>
#include <string_view>
#include <vector>

namespace tolvik::workspace::testing {

struct Cur {
  std::int32_t row = 0;
  std::int32_t col = 0;
  friend bool operator==(Cur, Cur) = default;
};
std::ostream& operator<<(std::ostream& os, Cur c);

// The keys of a spec, in order.
std::vector<host::Key> parseKeys(std::string_view spec);

// A text marked with "|" split into the text and the cursor, and back.
struct Marked {
  std::string text;
  Cur cursor;
};
Marked unmark(std::string_view marked);
std::string mark(std::string_view text, Cur cursor);

class EditorPane {
public:
  static EditorPane file(std::string_view text, std::uint16_t rows = 10);
  // A file pane holding a marked text, the cursor where the mark is.
  static EditorPane marked(std::string_view marked, std::uint16_t rows = 10);
  static EditorPane terminal(std::uint16_t cols, std::uint16_t rows, std::uint64_t scrollback = 16 * 1024 * 1024);
  EditorPane(const EditorPane&) = delete;
  ~EditorPane();

  Pane& operator*() const { return *pane; }
  Pane* operator->() const { return &*pane; }

  EditorPane& keys(std::string_view spec);
  EditorPane& key(const host::Key& key);
  EditorPane& feed(std::string_view bytes) {
    pane.feed(bytes);
    return *this;
  }
  EditorPane& at(std::int32_t row, std::int32_t col);

  std::string text() const { return std::string(pane->text.view()); }
  // The text with the cursor marked.
  std::string markedText() const { return mark(pane->text.view(), cursor()); }
  Cur cursor() const { return {pane->cursor_row, pane->cursor_col}; }
  std::uint64_t viewOffset() const;

  DrawPane pane;
  Arena arena{heapAllocator()};

  explicit EditorPane(DrawPane p) : pane(std::move(p)) {}
};

// The yank register as text, and a reset of it and its dirty mark.
std::string yanked();
void clearYank();

} // namespace tolvik::workspace::testing
