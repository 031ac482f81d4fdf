/*
 * Drives the normal-mode keys of file and terminal panes through the EditorPane fixture. A test
 * builds a pane, sets the cursor, feeds a string of keys and reads back the cursor, mode,
 * selection and scroll state. Motions and insert entries run as tables with a new pane per row.
 * The other tests are scripts in which a step starts from the state the previous one left, so
 * their order matters.
 */
#include "workspace/support/editor_fixture.h"

#include "screen/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvik::workspace {
namespace {

using testing::Cur;
using testing::EditorPane;

// rows is the window height; the paging keys take their distance from it, so a case with such a
// key depends on it as much as on the text.
struct FileCase {
  const char* name;
  std::string_view text;
  std::uint16_t rows;
  Cur from;
  std::string_view keys;
  Cur want;
};

TEST(NormalMode, FileMotions) {
  // The table's string_views point into this string, so it has to outlive the loop below.
  const std::string forty = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
  }();
  // Half a window is rows / 2 but at least one row: 24 gives 12, and 1 still gives 1. Page Down is
  // a half step too, as two presses in ten rows make 5 + 5 = 10, the distance of one Ctrl-f.
  const FileCase cases[] = {
      {"G to the last line", "a\nb\nc", 10, {0, 0}, "G", {2, 0}},
      {"gg back to line 0", "a\nbc\nc", 10, {2, 0}, "lgg", {0, 0}},
      {"ge to the last line", "a\nb\nc", 10, {0, 0}, "ge", {2, 0}},
      {"gl and gh", "abc\nd", 10, {0, 1}, "gl", {0, 2}},
      {"gh", "abc\nd", 10, {0, 2}, "gh", {0, 0}},
      {"l on the last byte stays", "ab", 10, {0, 1}, "l", {0, 1}},
      {"l on an empty line stays", "\nab", 10, {0, 0}, "l", {0, 0}},
      {"h at column 0 stays", "ab", 10, {0, 0}, "h<Left>", {0, 0}},
      {"h is not clamped to the line", "ab", 10, {0, 7}, "h", {0, 6}},
      {"j to a shorter line", "abcdef\nab", 10, {0, 5}, "j", {1, 1}},
      {"j to an empty line", "abc\n\nx", 10, {0, 2}, "j", {1, 0}},
      {"j on the last line stays", "abc\nx", 10, {1, 0}, "j<Down>", {1, 0}},
      {"k keeps the column when it fits", "abcd\nabcd", 10, {1, 3}, "k", {0, 3}},
      {"$ and 0", "abcd", 10, {0, 1}, "$", {0, 3}},
      {"0", "abcd", 10, {0, 3}, "0", {0, 0}},
      {"^ on four spaces", "    ", 10, {0, 0}, "^", {0, 4}},
      {"^ on indented text", "  ab", 10, {0, 3}, "^", {0, 2}},
      {"w then W", "foo.bar baz", 10, {0, 0}, "ww", {0, 4}},
      {"W", "foo.bar baz", 10, {0, 0}, "W", {0, 8}},
      {"Ctrl-d moves half a window", forty, 24, {0, 0}, "<C-d>", {12, 0}},
      {"Ctrl-d in a one-row window", forty, 1, {0, 0}, "<C-d>", {1, 0}},
      {"Ctrl-d past the end: last line, column 0", "abc\nabc\nabc", 24, {0, 2}, "<C-d>", {2, 0}},
      {"Ctrl-u from the top", "abc\nabc", 24, {1, 2}, "<C-u>", {0, 2}},
      {"Ctrl-f a window down", forty, 10, {0, 0}, "<C-f>", {10, 0}},
      {"Ctrl-b a window up", forty, 10, {25, 3}, "<C-b>", {15, 3}},
      {"Page Down", forty, 10, {0, 0}, "<PgDn><PgDn>", {10, 0}},
      {"z q is dropped, t is no command", "a\nb", 10, {1, 0}, "zqt", {1, 0}},
  };
  for (const FileCase& c : cases) {
    EditorPane e = EditorPane::file(c.text, c.rows);
    e.at(c.from.row, c.from.col).keys(c.keys);
    EXPECT_EQ(e.cursor(), c.want) << c.name;
    // A first key such as g or z waits for a second one; the prefix must be cleared even when the
    // pair means nothing, as with zq.
    EXPECT_EQ(e->pending_prefix, 0u) << c.name;
  }
}

TEST(NormalMode, ScrollCommandsAndKeepingTheCursorVisible) {
  // The final newline opens an empty row, so the rows run from 0 to 30.
  std::string text;
  for (int i = 0; i < 30; ++i) text += "x\n";
  EditorPane e = EditorPane::file(text, 5);
  // Half of 5 rows is 2, so four presses reach row 8.
  e.at(0, 0).keys("<C-d><C-d><C-d><C-d>"); // row 8: below the window
  EXPECT_EQ(e.cursor(), (Cur{8, 0}));
  EXPECT_EQ(e->view_top, 4u); // the cursor row is the last visible one
  e.keys("zt");
  EXPECT_EQ(e->view_top, 8u);
  // Centred: 8 - 5 / 2 = 6.
  e.keys("zz");
  EXPECT_EQ(e->view_top, 6u);
  e.keys("zb");
  EXPECT_EQ(e->view_top, 4u);
  e.keys("gg");
  EXPECT_EQ(e->view_top, 0u);
  e.keys("G");
  EXPECT_EQ(e.cursor().row, 30);
  EXPECT_EQ(e->view_top, 26u);
  // The top line can be the last line, not further.
  e->scrollBy(100);
  EXPECT_EQ(e->view_top, 30u);
  // Going back too far stops at 0; the offset must not wrap below it.
  e->scrollBy(-100);
  EXPECT_EQ(e->view_top, 0u);
}

TEST(NormalMode, Selections) {
  EditorPane e = EditorPane::file("abcdef\nb\nc\nd", 10);
  e.at(0, 1).keys("vll");
  EXPECT_TRUE(e->char_selection_active);
  EXPECT_EQ(e.cursor(), (Cur{0, 3}));
  EXPECT_EQ(e->char_selection_anchor.col, 1);
  e.keys("v");
  EXPECT_FALSE(e->char_selection_active);

  // x grows the line selection and stops at the last line.
  e.at(2, 0).keys("xxx");
  // Row 3 is the last, so three presses from row 2 have more steps than rows; the end and the
  // cursor stop at 3 while the anchor stays on 2.
  EXPECT_TRUE(e->line_selection_active);
  EXPECT_EQ(e->line_selection_anchor, 2);
  EXPECT_EQ(e->line_selection_end, 3);
  EXPECT_EQ(e.cursor(), (Cur{3, 0}));
  e.keys("k"); // any motion drops it
  EXPECT_FALSE(e->line_selection_active);

  e.keys("vx"); // x ends the character selection
  EXPECT_FALSE(e->char_selection_active);
  EXPECT_TRUE(e->line_selection_active);
  e.keys("v<Esc>");
  EXPECT_FALSE(e->char_selection_active);
  EXPECT_FALSE(e->line_selection_active);
}

TEST(NormalMode, EnterInsertVariants) {
  struct Case {
    const char* name;
    std::string_view text;
    Cur from;
    std::string_view keys;
    std::string_view want_text;
    Cur want;
  };
  // Insert positions may lie past the last byte, as A shows with column 3, yet a stops at column
  // 2.
  const Case cases[] = {
      {"i", "abc", {0, 1}, "i", "abc", {0, 1}},
      {"a on the last byte stays on it", "abc", {0, 2}, "a", "abc", {0, 2}},
      {"a", "abc", {0, 0}, "a", "abc", {0, 1}},
      {"A after the last byte", "abc", {0, 0}, "A", "abc", {0, 3}},
      {"I at the first non-blank", "  abc", {0, 4}, "I", "  abc", {0, 2}},
      {"o opens a line below", "ab\ncd", {0, 1}, "o", "ab\n\ncd", {1, 0}},
      {"O opens a line above", "ab\ncd", {1, 1}, "O", "ab\n\ncd", {1, 0}},
  };
  for (const Case& c : cases) {
    EditorPane e = EditorPane::file(c.text, 10);
    e.at(c.from.row, c.from.col).keys(c.keys);
    EXPECT_EQ(e->mode, PaneMode::insert) << c.name;
    EXPECT_EQ(e.text(), c.want_text) << c.name;
    EXPECT_EQ(e.cursor(), c.want) << c.name;
  }
}

TEST(NormalMode, PlaceCursorOnFirstKey) {
  EditorPane f = EditorPane::file("a\nb\nc\nd", 2);
  // The cursor is not set with at(), so the first key has to start from the top row in view, not
  // row 0.
  f->view_top = 2;
  f.keys("l");
  EXPECT_EQ(f.cursor(), (Cur{2, 0}));

  EditorPane t = EditorPane::terminal(10, 3);
  t.feed("1\r\n2\r\n3\r\n4\r\n5ab"); // two rows in the scrollback
  t.keys("<Esc>");
  EXPECT_TRUE(t->cursor_placed);
  EXPECT_EQ(t.cursor(), (Cur{4, 3})); // viewport offset 2 + the shell cursor's row 2
}

TEST(NormalMode, TerminalGgGoesToTheOldestRowAndScrolls) {
  EditorPane t = EditorPane::terminal(10, 3);
  for (int i = 0; i < 20; ++i) t.feed("row" + std::to_string(i) + "\r\n");
  const std::uint64_t total = t->terminal.activeScreen().pages.total_rows;
  // Twenty fed lines plus the blank row the shell cursor is on; 21 - 3 visible rows gives the
  // offset 18.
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
  EXPECT_EQ(t->line_selection_end, 20);
}

TEST(NormalMode, TerminalLineCountKeepsTrailingBlankRows) {
  EditorPane t = EditorPane::terminal(10, 6);
  t.feed("a\r\n\r\nb"); // rows 3 to 5 are blank and not in the export
  t.keys("G");
  EXPECT_EQ(t.cursor(), (Cur{5, 0}));
  // Half of 6 rows is 3, so the second press would reach row 6 and is held at 5, a blank row that
  // still counts.
  t.keys("gg<C-d><C-d><C-d>");
  EXPECT_EQ(t.cursor(), (Cur{5, 0}));
  t.keys("ggjj$");
  EXPECT_EQ(t.cursor(), (Cur{2, 0}));
}

TEST(NormalMode, TerminalPromptRowIsEmpty) {
  EditorPane t = EditorPane::terminal(20, 4);
  // OSC 133;A marks the start of a prompt. From there the row's own screen text counts as empty,
  // so $ stays at column 0 below.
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
  // Row 2 is the bottom of the window, so o has no row below to move to.
  t.at(2, 0).keys("o");
  EXPECT_EQ(t.cursor(), (Cur{2, 0}));
  EXPECT_EQ(t->mode, PaneMode::insert);
  // Esc comes first because the o above left the pane in insert mode, where O would not be a
  // command.
  t.keys("<Esc>").at(0, 1).keys("O");
  EXPECT_EQ(t.cursor(), (Cur{0, 0}));
  EXPECT_EQ(t.text(), ""); // nothing of the screen changed
}

} // namespace
} // namespace tolvik::workspace
