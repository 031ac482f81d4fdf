/*
 * Types key sequences into file and terminal panes and checks where the cursor, the view and the
 * selection end up. File cases are mostly tables of text before and after, with | for the cursor,
 * [ ] around selected characters and { } around selected lines. Terminal cases assert numbers
 * instead: cursor rows count from the oldest scrollback row, so a row on the window is the view
 * offset plus its place in the window.
 */
#include "workspace/editor/support/editor_fixture.h"

#include "screen/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvik::workspace {
namespace {

using testing::Cur;
using testing::EditorPane;

TEST(NormalMode, FileMotions) {
  const std::string forty = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
  }();
  using testing::mark;
  // The last number in a row is the window height, and the {} before it leaves the mode at its
  // default. Half of 24 moves 12 rows, so Page Up goes from row 20 to row 8, while a one-row
  // window still moves 1 and not 0. Where no height is given, Ctrl-f moves 10 rows and two Page
  // Downs cover the same distance.
  const testing::EditRow rows[] = {
      {"G to the last line", "|a\nb\nc", "G", "a\nb\n|c"},
      {"gg back to line 0", "a\nbc\n|c", "lgg", "|a\nbc\nc"},
      {"ge to the last line", "|a\nb\nc", "ge", "a\nb\n|c"},
      {"gl and gh", "a|bc\nd", "gl", "ab|c\nd"},
      {"gh", "ab|c\nd", "gh", "|abc\nd"},
      {"l on the last byte stays", "a|b", "l", "a|b"},
      {"l on an empty line stays", "|\nab", "l", "|\nab"},
      {"h at column 0 stays", "|ab", "h<Left>", "|ab"},
      {"j to a shorter line", "abcde|f\nab", "j", "abcdef\na|b"},
      {"j to an empty line", "ab|c\n\nx", "j", "abc\n|\nx"},
      {"j on the last line stays", "abc\n|x", "j<Down>", "abc\n|x"},
      {"k keeps the column when it fits", "abcd\nabc|d", "k", "abc|d\nabcd"},
      {"k and Up on the first line stay", "a|b\ncd", "k<Up>", "a|b\ncd"},
      {"l and Right", "|abc", "l<Right>", "ab|c"},
      {"$ and 0", "a|bcd", "$", "abc|d"},
      {"0", "abc|d", "0", "|abcd"},
      {"Home and End", "ab|cd", "<End><Home>", "|abcd"},
      {"^ on four spaces", "|    ", "^", "    |"},
      {"^ on indented text", "  a|b", "^", "  |ab"},
      {"w then W", "|foo.bar baz", "ww", "foo.|bar baz"},
      {"W", "|foo.bar baz", "W", "foo.bar |baz"},
      {"b and B", "foo.bar b|az", "bb", "foo.|bar baz"},
      {"B", "foo.bar b|az", "BB", "|foo.bar baz"},
      {"e and E", "|foo.bar baz", "eE", "foo.ba|r baz"},
      {"Ctrl-d moves half a window", mark(forty, {0, 0}), "<C-d>", mark(forty, {12, 0}), {}, 24},
      {"Ctrl-d in a one-row window", mark(forty, {0, 0}), "<C-d>", mark(forty, {1, 0}), {}, 1},
      {"Ctrl-d past the end: last line, column 0", "ab|c\nabc\nabc", "<C-d>", "abc\nabc\n|abc", {}, 24},
      {"Ctrl-u from the top", "abc\nab|c", "<C-u>", "ab|c\nabc", {}, 24},
      {"Page Up is Ctrl-u", mark(forty, {20, 1}), "<PgUp>", mark(forty, {8, 1}), {}, 24},
      {"Ctrl-f a window down", mark(forty, {0, 0}), "<C-f>", mark(forty, {10, 0})},
      {"Ctrl-b a window up", mark(forty, {25, 3}), "<C-b>", mark(forty, {15, 3})},
      {"Page Down", mark(forty, {0, 0}), "<PgDn><PgDn>", mark(forty, {10, 0})},
      {"z q is dropped, t is no command", "a\n|b", "zqt", "a\n|b"},
      {"Escape after g drops the selection too", "a\n|bc", "vlg<Esc>", "a\nb|c"},
  };
  // After every case no prefix may be left waiting: g and z are used up even when the next key is
  // no command or is Escape, otherwise the following key would be read as their second half.
  testing::expectRows(
      rows, [](const testing::EditRow& row, EditorPane& e) { EXPECT_EQ(e->pending_prefix, 0u) << row.name; });
  // A cursor past its line's end (a terminal row's) has no marked form.
  EditorPane e = EditorPane::file("ab", 10);
  e.at(0, 7).keys("h");
  EXPECT_EQ(e.cursor(), (Cur{0, 6})) << "h is not clamped to the line";
}

TEST(NormalMode, ScrollCommandsAndKeepingTheCursorVisible) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "x\n";
  EditorPane e = EditorPane::file(text, 5);
  // Half of a 5-row window is 2, so four presses reach row 8. The view follows only as far as it
  // must, to 8 - 4 = 4.
  e.at(0, 0).keys("<C-d><C-d><C-d><C-d>"); // row 8: below the window
  EXPECT_EQ(e.cursor(), (Cur{8, 0}));
  EXPECT_EQ(e->view_top, 4u); // the cursor row is the last visible one
  e.keys("zt");
  EXPECT_EQ(e->view_top, 8u);
  e.keys("zz");
  // zz puts the cursor row two rows below the top, 8 - 2 = 6, and zb puts it on the last of the
  // five rows, 8 - 4 = 4.
  EXPECT_EQ(e->view_top, 6u);
  e.keys("zb");
  EXPECT_EQ(e->view_top, 4u);
  e.keys("gg");
  EXPECT_EQ(e->view_top, 0u);
  e.keys("G");
  // Thirty feeds make 31 lines, so the last is the empty row 30, and the view stops at 30 - 4 =
  // 26.
  EXPECT_EQ(e.cursor().row, 30);
  EXPECT_EQ(e->view_top, 26u);
  // The top line can be the last line, not further.
  e->scrollBy(100);
  EXPECT_EQ(e->view_top, 30u);
  e->scrollBy(-100);
  EXPECT_EQ(e->view_top, 0u);
}

// Both ends of a character selection are included: v on column 1 and two steps right cover columns
// 1 to 3, "bcd". The first x selects the cursor's line and each further x adds one below, so three
// of them on the second-to-last line still end on the last.
TEST(NormalMode, Selections) {
  const testing::EditRow rows[] = {
      {"v and l select characters", "a|bcdef\nb\nc\nd", "vll", "a[bcd]ef\nb\nc\nd"},
      {"v h: the cursor at the start", "abc|def", "vhh", "a[|bcd]ef"},
      {"v again ends it", "a|bcdef", "vllv", "abc|def"},
      {"x grows the line selection and stops at the last line", "a\nb\n|c\nd", "xxx", "a\nb\n{c\n|d}"},
      {"any motion drops it", "a\nb\n|c\nd", "xxxk", "a\nb\n|c\nd"},
      {"x ends the character selection", "a\n|bc", "vlx", "a\n{|bc}"},
      {"Escape drops both", "a|b\ncd", "v<Esc>", "a|b\ncd"},
      {"Escape drops a line selection", "a\n{|cd}", "<Esc>", "a\n|cd"},
  };
  testing::expectRows(rows);
}

// Insert mode allows a cursor after the last byte, and A uses that to reach column 3 of "abc". The
// a command advances only while there is a next byte, so on the last byte it acts like i.
TEST(NormalMode, EnterInsertVariants) {
  const testing::EditRow rows[] = {
      {"i", "a|bc", "i", "a|bc", PaneMode::insert},
      {"a on the last byte stays on it", "ab|c", "a", "ab|c", PaneMode::insert},
      {"a", "|abc", "a", "a|bc", PaneMode::insert},
      {"A after the last byte", "|abc", "A", "abc|", PaneMode::insert},
      {"I at the first non-blank", "  ab|c", "I", "  |abc", PaneMode::insert},
      {"o opens a line below", "a|b\ncd", "o", "ab\n|\ncd", PaneMode::insert},
      {"O opens a line above", "ab\nc|d", "O", "ab\n|\ncd", PaneMode::insert},
      {"entering drops a selection", "a|bc", "vli", "ab|c", PaneMode::insert},
  };
  testing::expectRows(rows);
}

TEST(NormalMode, PlaceCursorOnFirstKey) {
  EditorPane f = EditorPane::file("a\nb\nc\nd", 2);
  f->view_top = 2;
  f.keys("l");
  // The first key places the cursor at the top visible line and then still acts; "c" has a single
  // byte, so the l has nowhere to go.
  EXPECT_EQ(f.cursor(), (Cur{2, 0}));

  EditorPane t = EditorPane::terminal(10, 3);
  t.feed("1\r\n2\r\n3\r\n4\r\n5ab"); // two rows in the scrollback
  t.keys("<Esc>");
  EXPECT_TRUE(t->cursor_placed);
  // The column is 3 because the shell's cursor stands after "5ab".
  EXPECT_EQ(t.cursor(), (Cur{4, 3})); // viewport offset 2 + the shell cursor's row 2
}

TEST(NormalMode, TerminalGgGoesToTheOldestRowAndScrolls) {
  EditorPane t = EditorPane::terminal(10, 3);
  for (int i = 0; i < 20; ++i) t.feed("row" + std::to_string(i) + "\r\n");
  const std::uint64_t total = t->terminal.activeScreen().pages.total_rows;
  // Each of the 20 lines ends in a feed, so the shell's cursor sits on a blank 21st row; with
  // three rows visible the offset is 21 - 3 = 18.
  EXPECT_EQ(total, 21u);
  EXPECT_EQ(t.viewOffset(), 18u);
  t.keys("gg");
  EXPECT_EQ(t.cursor(), (Cur{0, 0}));
  EXPECT_EQ(t.viewOffset(), 0u);
  t.keys("jw");
  EXPECT_EQ(t.cursor(), (Cur{2, 0})); // row1 is one word; w goes on to row2
  t.keys("G");
  EXPECT_EQ(t.cursor(), (Cur{20, 0}));
  EXPECT_EQ(t.viewOffset(), 18u);
  // x stops at the last visible row.
  t.keys("kkxxxxx");
  // kk goes from row 20 to row 18. Five x presses would run to row 22 if nothing held the end at
  // row 20.
  EXPECT_EQ(t->line_selection_end, 20);
}

TEST(NormalMode, TerminalLineCountKeepsTrailingBlankRows) {
  EditorPane t = EditorPane::terminal(10, 6);
  t.feed("a\r\n\r\nb"); // rows 3 to 5 are blank and not in the export
  t.keys("G");
  EXPECT_EQ(t.cursor(), (Cur{5, 0}));
  t.keys("gg<C-d><C-d><C-d>");
  // Three half windows of 3 rows would pass the end, so the cursor stops on blank row 5 just as G
  // does.
  EXPECT_EQ(t.cursor(), (Cur{5, 0}));
  t.keys("ggjj$");
  EXPECT_EQ(t.cursor(), (Cur{2, 0}));
}

TEST(NormalMode, TerminalPromptRowIsEmpty) {
  EditorPane t = EditorPane::terminal(20, 4);
  // OSC 133;A is the shell-integration mark for the start of a prompt. The editor treats the
  // marked row as empty, so $ stays at column 0 below even though the shell printed "$ ls -l"
  // there.
  t.feed("out put\r\n\x1b]133;A\x07$ ls -l");
  t.keys("gg$");
  EXPECT_EQ(t.cursor(), (Cur{0, 6}));
  t.keys("j$");
  EXPECT_EQ(t.cursor(), (Cur{1, 0}));
  // The overlay is what the prompt row shows.
  t.pane.addRun(1, 0, "echo hi");
  t.keys("$");
  EXPECT_EQ(t.cursor(), (Cur{1, 6}));
}

TEST(NormalMode, TerminalOpenLineStaysInTheWindow) {
  EditorPane t = EditorPane::terminal(10, 3);
  t.feed("a\r\nb\r\nc");
  // Row 2 is the last visible row, so o has no row below to move to and stays. Unlike in a file
  // pane, no line is inserted; only the mode changes.
  t.at(2, 0).keys("o");
  EXPECT_EQ(t.cursor(), (Cur{2, 0}));
  EXPECT_EQ(t->mode, PaneMode::insert);
  t.keys("<Esc>").at(0, 1).keys("O");
  EXPECT_EQ(t.cursor(), (Cur{0, 0}));
  EXPECT_EQ(t.text(), ""); // nothing of the screen changed
}

} // namespace
} // namespace tolvik::workspace
