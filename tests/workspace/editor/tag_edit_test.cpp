#include "workspace/editor/support/editor_fixture.h"

#include "workspace/app/app.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvik::workspace {
namespace {

using testing::clearYank;
using testing::EditorPane;
using testing::yanked;

void startTag(EditorPane& e, std::string_view tag, std::uint16_t cursor) {
  e.pane.setTagText(tag);
  e->tag_edit = true;
  e->tag_cursor = cursor;
}

std::string tagText(const EditorPane& e) { return std::string(e->tag_text.view()); }

TEST(TagEdit, MotionTable) {
  const testing::EditRow rows[] = {
      {"w", "@|foo bar.baz", "w", "@foo |bar.baz"},
      {"w onto punctuation", "@foo |bar.baz", "w", "@foo bar|.baz"},
      {"W", "@|foo bar.baz", "W", "@foo |bar.baz"},
      {"b", "@foo bar.ba|z", "b", "@foo bar.|baz"},
      {"B", "@foo bar.ba|z", "B", "@foo |bar.baz"},
      {"e", "@|foo bar.baz", "e", "@fo|o bar.baz"},
      {"E", "@foo |bar.baz", "E", "@foo bar.ba|z"},
      {"0", "@foo b|ar.baz", "0", "@|foo bar.baz"},
      {"$", "@foo b|ar.baz", "$", "@foo bar.ba|z"},
      {"^", "@|  x", "^", "@  |x"},
      {"l at the end stays", "@ab|c", "l", "@ab|c"},
      {"h at the start stays", "@|abc", "h", "@|abc"},
      {"Left and Right", "@a|bc", "<Right><Left><Left>", "@|abc"},
      {"Home", "@ab|c", "<Home>", "@|abc"},
      {"gl", "@a|bc", "gl", "@ab|c"},
      {"gg", "@ab|c", "gg", "@|abc"},
      {"gh", "@ab|c", "gh", "@|abc"},
      {"ge", "@ab|c", "ge", "@|abc"},
      {"g then a key of no command", "@ab|c", "gq", "@ab|c"},
      {"g then Escape: only the prefix goes", "@ab|c", "g<Esc>", "@ab|c"},
      {"Right then End", "@a|bc", "<Right><End>", "@ab|c"},
      {"an empty tag", "@|", "l$w", "@|"},
      {"v selects", "@a|bcd", "vl", "@a[bc]d"},
      {"x selects the line", "@a|bc", "x", "@[abc]"},
      {"Escape drops the selection first", "@a[bc]d", "<Esc>", "@ab|cd"},
      {"Escape without one leaves the tag", "@a|bc", "<Esc>", "|"},
      {"i, a, I and A", "@ x|yz", "i<Esc>a<Esc>I<Esc>A", "@ xyz|", PaneMode::insert},
  };
  testing::expectRows(
      rows, [](const testing::EditRow& row, EditorPane& e) { EXPECT_EQ(e->pending_prefix, 0u) << row.name; });
}

TEST(TagEdit, InsertMode) {
  EditorPane e = EditorPane::file("body", 5);
  startTag(e, " Del", 0);
  e.keys("A Delcol");
  EXPECT_EQ(e->mode, PaneMode::insert);
  EXPECT_EQ(tagText(e), " Del Delcol");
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
    e.keys("hhd");
    EXPECT_EQ(tagText(e), "ac");
    EXPECT_EQ(yanked(), "b");
  }
  {
    EditorPane e = EditorPane::file("body", 5);
    startTag(e, "abc def", 5);
    e.keys("vhhhy"); // the cursor goes to the selection's start
    EXPECT_EQ(yanked(), "c de");
    EXPECT_EQ(e->tag_cursor, 2);
    EXPECT_FALSE(e->tag_selection_active);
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
      {" Del Delcol", 7, "Delcol"}, {" Del Delcol", 4, "Del"}, // on the space after a word
      {"a  b", 2, std::nullopt},    {"~/src/x.c:12", 0, "~/src/x.c:12"},
      {"", 0, std::nullopt},        {"ab", 9, "ab"},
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
  e->tag_anchor = 40;
  e->tag_cursor = 50;
  EXPECT_EQ(e->wordAtCursor(arena), "Delcol"); // an empty selection: the word at the cursor
}

} // namespace
} // namespace tolvik::workspace
