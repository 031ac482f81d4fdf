#include "workspace/editor/support/editor_fixture.h"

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
  const testing::EditRow rows[] = {
      {"typing", "|xy", "iab<Esc>", "ab|xy", PaneMode::normal},
      {"Enter splits the line", "ab|cd", "i<CR>z", "ab\nz|cd", PaneMode::insert},
      {"Backspace at (0, 0) changes nothing", "|ab", "i<BS>", "|ab"},
      {"Backspace removes the byte before", "ab|c", "i<BS>", "a|c"},
      {"Backspace at column 0 joins the lines", "a\nbb\ncc\n|dd", "i<BS>", "a\nbb\ncc|dd"},
      {"Right stops on the last byte", "a|bc", "i<Right><Right><Right>", "ab|c"},
      {"Down to a shorter line", "abc|d\nx", "i<Down>", "abcd\n|x"},
      {"Up and Left", "ab\nabc|d", "i<Up><Left>", "|ab\nabcd"},
      {"A then typing appends", "|ab", "Acd", "abcd|"},
      {"Tab types a tab byte", "a|b", "i<Tab><Tab>", "a\t\t|b"},
      {"Ctrl-j breaks the line as Enter does", "ab|cd", "i<C-j>z", "ab\nz|cd"},
      {"Escape leaves insert mode", "a|b", "i<Esc>", "a|b", PaneMode::normal},
  };
  testing::expectRows(rows);
}

TEST(InsertMode, UTF8AdvancesByBytes) {
  EditorPane e = EditorPane::file("", 10);
  e.keys("i").key(typed("\xc3\xa9")).key(typed("a\nb"));
  EXPECT_EQ(e.text(), "\xc3\xa9"
                      "a\nb");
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
