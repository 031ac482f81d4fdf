/*
 * Feeds key strings to a pane's tag line and checks the cursor, text, mode and yank register they
 * leave. The tests build a pane with a small body, switch tag editing on by setting its fields,
 * then send keys, so none depends on how tag editing is entered. The register and clipboard_dirty
 * outlive a pane, which is why blocks that check the flag clear them first.
 */
#include "workspace/support/editor_fixture.h"

#include "workspace/app.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvik::workspace {
namespace {

using testing::clearYank;
using testing::EditorPane;
using testing::yanked;

// The cursor is a byte offset stored as given, so a test can start it past the text, as {"ab", 9}
// does below.
void startTag(EditorPane& e, std::string_view tag, std::uint16_t cursor) {
  e.pane.setTagText(tag);
  e->tag_edit = true;
  e->tag_cursor = cursor;
}

std::string tagText(const EditorPane& e) { return std::string(e->tag_text.view()); }

TEST(TagEdit, MotionTable) {
  struct Case {
    std::string_view tag;
    std::uint16_t from;
    std::string_view keys;
    std::uint16_t want;
  };
  // Punctuation ends a word for w but not for W or E: from byte 4, w stops on the dot at 7 while E
  // runs to 10. In normal mode the cursor stays on a byte, so $ gives 10 in 11 bytes.
  const Case cases[] = {
      {"foo bar.baz", 0, "w", 4},  {"foo bar.baz", 4, "w", 7},   {"foo bar.baz", 0, "W", 4},
      {"foo bar.baz", 10, "b", 8}, {"foo bar.baz", 10, "B", 4},  {"foo bar.baz", 0, "e", 2},
      {"foo bar.baz", 4, "E", 10}, {"foo bar.baz", 5, "0", 0},   {"foo bar.baz", 5, "$", 10},
      {"  x", 0, "^", 2},          {"abc", 2, "l", 2},           {"abc", 0, "h", 0},
      {"abc", 1, "gl", 2},         {"abc", 2, "gg", 0},          {"abc", 2, "gq", 2},
      {"abc", 1, "<Right><End>", 2}, {"", 0, "l$w", 0},
  };
  for (const Case& c : cases) {
    EditorPane e = EditorPane::file("body", 5);
    startTag(e, c.tag, c.from);
    e.keys(c.keys);
    EXPECT_EQ(e->tag_cursor, c.want) << c.tag << " " << c.keys;
    // The key after g uses up the prefix even when the pair means nothing, as in "gq".
    EXPECT_EQ(e->pending_prefix, 0u) << c.keys;
  }
}

TEST(TagEdit, InsertMode) {
  EditorPane e = EditorPane::file("body", 5);
    startTag(e, " Del", 0);
  e.keys("A Delcol");
  EXPECT_EQ(e->mode, PaneMode::insert);
  EXPECT_EQ(tagText(e), " Del Delcol");
  // Backspace at byte 0 deletes nothing, so x becomes the first byte.
  e.keys("<Home><BS>x<Left><Right><Right><End>!");
  EXPECT_EQ(tagText(e), "x Del Delcol!");
  e.keys("<Esc>"); // only back to normal mode
  EXPECT_EQ(e->mode, PaneMode::normal);
  EXPECT_TRUE(e->tag_edit);
  e.keys("v<Esc>"); // a selection takes an Escape of its own
  EXPECT_TRUE(e->tag_edit);
  e.keys("<Esc>");
  EXPECT_FALSE(e->tag_edit);
  EXPECT_EQ(e.text(), "body"); // the body is untouched
}

TEST(TagEdit, Operators) {
  clearYank();
  {
    EditorPane e = EditorPane::file("body", 5);
    startTag(e, "abc def", 0);
    // x selects the whole text from any cursor, and d then cuts it.
    e.keys("xd");
    EXPECT_EQ(tagText(e), "");
    EXPECT_EQ(yanked(), "abc def");
    EXPECT_TRUE(clipboard_dirty);
    e.keys("x");
    EXPECT_FALSE(e->tag_selection_active); // nothing to select
  }
  {
    clearYank();
    EditorPane e = EditorPane::file("body", 5);
    startTag(e, "abc", 3);
    e.keys("d"); // after the last byte: nothing, the register is left alone
    EXPECT_EQ(tagText(e), "abc");
    EXPECT_FALSE(clipboard_dirty);
    // With no selection d cuts the one character under the cursor: 3 steps back to 1, which is b.
    e.keys("hhd");
    EXPECT_EQ(tagText(e), "ac");
    EXPECT_EQ(yanked(), "b");
  }
  {
    EditorPane e = EditorPane::file("body", 5);
    startTag(e, "abc def", 5);
    // Both ends belong to the selection: 5 back to 2 yields bytes 2 to 5.
    e.keys("vhhhy"); // the cursor goes to the selection's start
    EXPECT_EQ(yanked(), "c de");
    EXPECT_EQ(e->tag_cursor, 2);
    EXPECT_FALSE(e->tag_selection_active);
    // Unlike d, a y without a selection takes the whole text.
    e.keys("y");
    EXPECT_EQ(yanked(), "abc def");
  }
  {
    EditorPane e = EditorPane::file("body", 5);
    startTag(e, "abc def", 4);
    e.keys("vllc");
    EXPECT_EQ(tagText(e), "abc ");
    EXPECT_EQ(e->mode, PaneMode::insert);
    EXPECT_EQ(e->tag_cursor, 4);
    e.keys("x");
    EXPECT_EQ(tagText(e), "abc x");
  }
  {
    clearYank();
    ASSERT_TRUE(yank_register.append(heapAllocator(), "one\r\ntwo\n").has_value());
    EditorPane e = EditorPane::file("body", 5);
    startTag(e, "[]", 1);
    // The text goes in before byte 1, and the cursor moves by the six bytes inserted, from 1 to 7.
    e.keys("p");
    EXPECT_EQ(tagText(e), "[onetwo]"); // line breaks dropped
    EXPECT_EQ(e->tag_cursor, 7);
    EXPECT_EQ(e->mode, PaneMode::normal);
    EXPECT_FALSE(clipboard_dirty);
  }
  clearYank();
}

TEST(TagEdit, WordAtCursor) {
  struct Case {
    std::string_view tag;
    std::uint16_t cursor;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {" Del Delcol", 7, "Delcol"},   {" Del Delcol", 4, "Del"}, // on the space after a word
      {"a  b", 2, std::nullopt},      {"~/src/x.c:12", 0, "~/src/x.c:12"},
      {"", 0, std::nullopt},          {"ab", 9, "ab"},
  };
  Arena arena(heapAllocator());
  for (const Case& c : cases) {
    EditorPane e = EditorPane::file("body", 5);
    startTag(e, c.tag, c.cursor);
    EXPECT_EQ(e->wordAtCursor(arena), c.want) << c.tag << " @" << c.cursor;
  }
  EditorPane e = EditorPane::file("body", 5);
    startTag(e, " Del Delcol", 1);
  e.keys("vll");
  EXPECT_EQ(e->wordAtCursor(arena), "Del"); // the selection, not the word
  // Both ends lie past the 11 bytes of text, so nothing is left between them.
  e->tag_anchor = 40;
  e->tag_cursor = 50;
  EXPECT_EQ(e->wordAtCursor(arena), "Delcol"); // an empty selection: the word at the cursor
}

} // namespace
} // namespace tolvik::workspace
