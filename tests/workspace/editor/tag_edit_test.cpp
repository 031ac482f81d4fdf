#include "workspace/editor/support/editor_fixture.h"

#include "workspace/app/app.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <utility>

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
  // Each row's keys on a fresh register; what it yanks, and whether the
  // clipboard was asked to follow.
  struct Row {
    testing::EditRow edit;
    std::optional<std::string_view> yank; // nullopt: the register is left alone
  };
  const Row rows[] = {
      {{"x then d cuts the line", "@|abc def", "xd", "@|"}, "abc def"},
      {{"x on an empty tag selects nothing", "@|abc def", "xdx", "@|"}, "abc def"},
      {{"d after the last byte does nothing", "@abc|", "d", "@abc|"}, std::nullopt},
      {{"d after moving back", "@abc|", "dhhd", "@a|c"}, "b"},
      {{"y goes to the selection's start", "@abc d|ef", "vhhhy", "@ab|c def"}, "c de"},
      {{"y without a selection yanks the line", "@abc d|ef", "vhhhyy", "@ab|c def"}, "abc def"},
      {{"c deletes the selection and inserts", "@abc |def", "vllc", "@abc |", PaneMode::insert}, "def"},
      {{"c then types", "@abc |def", "vllcx", "@abc x|", PaneMode::insert}, "def"},
  };
  for (const Row& row : rows) {
    clearYank();
    testing::expectRows(std::span(&row.edit, 1));
    if (row.yank) {
      EXPECT_EQ(yanked(), *row.yank) << row.edit.name;
      EXPECT_TRUE(clipboard_dirty) << row.edit.name;
    } else {
      EXPECT_FALSE(clipboard_dirty) << row.edit.name;
    }
  }
  // "[" and "]" mark a selection, so this tag is set up by hand.
  clearYank();
  ASSERT_TRUE(yank_register.append(heapAllocator(), "one\r\ntwo\n").has_value());
  EditorPane e = EditorPane::file("body", 5);
  startTag(e, "[]", 1);
  e.keys("p");
  EXPECT_EQ(tagText(e), "[onetwo]"); // line breaks dropped
  EXPECT_EQ(e->tag_cursor, 7);
  EXPECT_EQ(e->mode, PaneMode::normal);
  EXPECT_FALSE(clipboard_dirty);
  clearYank();
}

TEST(TagEdit, WordAtCursor) {
  // The word under the marked cursor, or the selection where there is one.
  const std::pair<std::string_view, std::optional<std::string_view>> rows[] = {
      {"@ Del De|lcol", "Delcol"}, {"@ Del| Delcol", "Del"}, // on the space after a word
      {"@a | b", std::nullopt},    {"@|~/src/x.c:12", "~/src/x.c:12"},
      {"@|", std::nullopt},        {"@ [Del] Delcol", "Del"}, // the selection, not the word
  };
  Arena arena(heapAllocator());
  for (const auto& [before, want] : rows) {
    EditorPane e = EditorPane::marked(before);
    EXPECT_EQ(e->wordAtCursor(arena), want) << before;
  }
  // Positions past the tag's end, which marked text cannot show.
  EditorPane past = EditorPane::file("body", 5);
  startTag(past, "ab", 9);
  EXPECT_EQ(past->wordAtCursor(arena), "ab");
  EditorPane e = EditorPane::file("body", 5);
  startTag(e, " Del Delcol", 1);
  e.keys("vll");
  e->tag_anchor = 40;
  e->tag_cursor = 50;
  EXPECT_EQ(e->wordAtCursor(arena), "Delcol"); // an empty selection: the word at the cursor
}

} // namespace
} // namespace tolvik::workspace
