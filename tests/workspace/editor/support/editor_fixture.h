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
// cursor is on: "ab|cd" is "abcd" with the cursor on "c". A character
// selection is bracketed, "a[bc]d": from "b" to "c", the cursor on the last
// character ("c", the anchor on "b") or on a "|" just inside "[" ("a[|bc]d":
// the cursor on "b", the anchor on "c"). A line selection is braced from
// its first line's start to its last line's end, "{a\n|b}\nc" (the cursor
// marked apart). A text that starts with "@" is the tag's line being
// edited, marked the same way: "@ Del |Save".
//
//   EditorPane e = EditorPane::file("one\ntwo\n", 10);
//   e.keys("jx").keys("d");
//   EXPECT_EQ(e.text(), "one\n");
//   EXPECT_EQ(EditorPane::marked("a|b").keys("x").markedText(), "|ab");

#include "core/arena.h"
#include "host/key.h"
#include "workspace/draw/support/draw_fixture.h"
#include "workspace/pane/pane.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// A marked text split into the text, the cursor and the selections, and back.
struct Marked {
  std::string text;
  Cur cursor;
  std::optional<Cur> anchor;                                  // of a character selection
  std::optional<std::pair<std::int32_t, std::int32_t>> lines; // a line selection's first and last
  bool tag = false;                                           // "@": the tag's line
};
Marked unmark(std::string_view marked);
std::string mark(std::string_view text, Cur cursor);
std::string mark(const Marked& m);

// A row of a mode's table: the keys on the marked text `before` give the
// marked text `after` (and, where given, the mode).
struct EditRow {
  const char* name;
  std::string before;
  std::string_view keys;
  std::string after;
  std::optional<PaneMode> mode = std::nullopt;
  std::uint16_t rows = 10; // of the pane's window
};
class EditorPane;
// Runs every row on a file pane; `more` checks what the marked text does not show.
void expectRows(std::span<const EditRow> rows, void (*more)(const EditRow&, EditorPane&) = nullptr);

class EditorPane {
public:
  static EditorPane file(std::string_view text, std::uint16_t rows = 10);
  // A file pane holding a marked text: the cursor and selections where the
  // marks are, or a tag being edited with an empty body.
  static EditorPane marked(std::string_view marked, std::uint16_t rows = 10);
  static EditorPane terminal(std::uint16_t cols, std::uint16_t rows,
                             std::uint64_t scrollback = 16 * 1024 * 1024);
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
  // The text with the cursor and the selections marked, or the tag's line
  // while it is edited.
  std::string markedText() const;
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
