#include "workspace/support/editor_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvik::workspace {
namespace {

using testing::Cur;
using testing::EditorPane;

host::Key typed(std::string_view text) {
  host::Key k;
  k.text = text;
  k.codepoint = static_cast<unsigned char>(text[0]);
  return k;
}

TEST(InsertMode, FileTable) {
  struct Case {
    const char* name;
    std::string_view text;
    Cur from;
    std::string_view keys;
    std::string_view want_text;
    Cur want;
  };
  const Case cases[] = {
      {"typing", "xy", {0, 0}, "iab<Esc>", "abxy", {0, 2}},
      {"Enter splits the line", "abcd", {0, 2}, "i<CR>z", "ab\nzcd", {1, 1}},
      {"Backspace at (0, 0) changes nothing", "ab", {0, 0}, "i<BS>", "ab", {0, 0}},
      {"Backspace removes the byte before", "abc", {0, 2}, "i<BS>", "ac", {0, 1}},
      {"Backspace at column 0 joins the lines", "a\nbb\ncc\ndd", {3, 0}, "i<BS>", "a\nbb\nccdd", {2, 2}},
      {"Right stops on the last byte", "abc", {0, 1}, "i<Right><Right><Right>", "abc", {0, 2}},
      {"Down to a shorter line", "abcd\nx", {0, 3}, "i<Down>", "abcd\nx", {1, 0}},
      {"Up and Left", "ab\nabcd", {1, 3}, "i<Up><Left>", "ab\nabcd", {0, 0}},
      {"A then typing appends", "ab", {0, 0}, "Acd", "abcd", {0, 4}},
      {"Tab types a tab byte", "ab", {0, 1}, "i<Tab><Tab>", "a\t\tb", {0, 3}},
      {"Ctrl-j breaks the line as Enter does", "abcd", {0, 2}, "i<C-j>z", "ab\nzcd", {1, 1}},
  };
  for (const Case& c : cases) {
    EditorPane e = EditorPane::file(c.text, 10);
    e.at(c.from.row, c.from.col).keys(c.keys);
    EXPECT_EQ(e.text(), c.want_text) << c.name;
    EXPECT_EQ(e.cursor(), c.want) << c.name;
  }
}

TEST(InsertMode, UTF8AdvancesByBytes) {
  EditorPane e = EditorPane::file("", 10);
  e.keys("i").key(typed("\xc3\xa9")).key(typed("a\nb"));
  EXPECT_EQ(e.text(), "\xc3\xa9" "a\nb");
  EXPECT_EQ(e.cursor(), (Cur{1, 1}));
}

TEST(InsertMode, OverlayRuns) {
  EditorPane t = EditorPane::terminal(20, 3);
  t.at(1, 4).keys("iabc");
  ASSERT_EQ(t->overlay_count, 1u);
  EXPECT_EQ(t->overlay_runs[0].row, 1);
  EXPECT_EQ(t->overlay_runs[0].col, 4);
  EXPECT_EQ(t->overlay_runs[0].view(), "abc");
  EXPECT_EQ(t.cursor(), (Cur{1, 4})); // the cursor stays on the anchor
  EXPECT_EQ(t->overlay_cursor, 3);
  t.keys("<Left><Left>X<BS><BS>");
  EXPECT_EQ(t->overlay_runs[0].view(), "bc");
  EXPECT_EQ(t->overlay_cursor, 0);
  t.keys("<BS>"); // at the run's start: nothing
  EXPECT_EQ(t->overlay_runs[0].view(), "bc");
  // Right past the run's end moves the cursor and anchors the next bytes there.
  t.keys("<Right><Right><Right>z");
  ASSERT_EQ(t->overlay_count, 2u);
  EXPECT_EQ(t->overlay_runs[1].col, 5);
  EXPECT_EQ(t->overlay_runs[1].view(), "z");
  // Left at a run's start goes to the column before and into a run anchored there.
  t.keys("<Left><Left>");
  EXPECT_EQ(t.cursor(), (Cur{1, 4}));
  EXPECT_EQ(t->overlay_cursor, 2);
  // Up and Down stay inside the window; Enter and Ctrl-j do nothing, Tab
  // types a tab.
  t.keys("<Up><Up><Up><CR><C-j><Tab>");
  EXPECT_EQ(t.cursor(), (Cur{0, 4}));
  ASSERT_EQ(t->overlay_count, 3u);
  EXPECT_EQ(t->overlay_runs[2].view(), "\t");
  t.keys("<Down><Down><Down>");
  EXPECT_EQ(t.cursor(), (Cur{2, 4}));
  EXPECT_EQ(t->overlay_count, 3u);
  EXPECT_EQ(t.text(), "");
}

TEST(InsertMode, OverlayLimits) {
  EditorPane t = EditorPane::terminal(20, 3);
  t.at(0, 0).keys("i");
  t.keys(std::string(130, 'q'));
  EXPECT_EQ(t->overlay_runs[0].len, kOverlayRunBytes); // the first 128 bytes
  t.keys("<Esc>");
  for (std::int32_t col = 1; col < 16; ++col) t.at(2, col).keys("iv<Esc>");
  EXPECT_EQ(t->overlay_count, kOverlayRuns);
  t.at(1, 0).keys("inope<Esc>"); // no run anchored there and none free
  EXPECT_EQ(t->overlay_count, kOverlayRuns);
  EXPECT_FALSE(t->findRun(1, 0).has_value());
  t.at(2, 3).keys("i<Right>w"); // a run that exists takes more bytes
  EXPECT_EQ(t->overlay_runs[3].view(), "vw");
}

} // namespace
} // namespace tolvik::workspace
