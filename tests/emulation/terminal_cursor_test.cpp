// Cursor positioning and movement on a 24x80 terminal: CUP clamping with
// and without origin mode and margins, the single-axis moves (which in
// origin mode must not add the margins twice), the relative moves and their
// limits, carriage return, tabulation over default and custom stops, and
// backspace under each reverse-wrap mode.
#include "support/terminal_fixture.h"

#include <gtest/gtest.h>

namespace tolvik::emulation {
namespace {

using testing::TerminalFixture;

// Zero-based with the column first, while the sequences count from 1 and name the row first. The
// stream operator lets a failed comparison print the coordinates.
struct Pos {
  std::uint16_t x;
  std::uint16_t y;
  friend bool operator==(Pos, Pos) = default;
  friend std::ostream& operator<<(std::ostream& os, Pos p) { return os << "(" << p.x << "," << p.y << ")"; }
};

Pos pos(TerminalFixture& f) { return {f.cursor().x, f.cursor().y}; }

// DECSTBM 5;20 (rows 4..19), and with mode 69 DECSLRM 11;40 (columns 10..39).
void setMargins(TerminalFixture& f, bool left_right) {
  f.t.setTopAndBottomMargin(5, 20);
  if (left_right) {
    // The mode goes on before the margins are set, since left and right margins belong to mode 69.
    f.t.modes.set(Mode::left_right_margins, true);
    f.t.setLeftAndRightMargin(11, 40);
  }
}

TEST(TerminalCursorPos, ClampsToTheScreenOrTheRegion) {
  struct Case {
    const char* name;
    bool origin;
    bool margins;
    std::uint16_t row, col;
    Pos want;
  };
  // Row 5, column 10 becomes (9, 4). In origin mode the count starts at the region's corner (10,
  // 4), so row 3, column 5 becomes x = 10 + 5 - 1 = 14 and y = 4 + 3 - 1 = 6. A 0 counts as 1 in
  // both modes.
  const Case cases[] = {
      {"0;0 homes", false, false, 0, 0, {0, 0}},
      {"1;1 homes", false, false, 1, 1, {0, 0}},
      {"inside", false, false, 5, 10, {9, 4}},
      {"past the end", false, false, 999, 999, {79, 23}},
      {"margins without origin mode", false, true, 1, 1, {0, 0}},
      {"margins without origin mode, far", false, true, 99, 99, {79, 23}},
      {"origin 1;1 at the region's corner", true, true, 1, 1, {10, 4}},
      {"origin 0;0 as 1;1", true, true, 0, 0, {10, 4}},
      {"origin relative", true, true, 3, 5, {14, 6}},
      {"origin clamped to the region", true, true, 99, 99, {39, 19}},
      {"origin, top and bottom only", true, false, 99, 1, {0, 19}},
  };
  for (const Case& c : cases) {
    TerminalFixture f;
    if (c.margins) setMargins(f, true);
    // An origin case without `margins` still gets the top and bottom margins, only not the left
    // and right ones. Its column therefore counts from 0, and 99;1 ends at (0, 19).
    if (!c.margins && c.origin) setMargins(f, false);
    f.t.modes.set(Mode::origin, c.origin);
    // The start lies away from every expected position and has a wrap pending, so a call that did
    // nothing would fail both checks.
    f.at(30, 12);
    f.cursor().pending_wrap = true;
    f.t.setCursorPos(c.row, c.col);
    EXPECT_EQ(pos(f), c.want) << c.name;
    EXPECT_FALSE(f.cursor().pending_wrap) << c.name;
    f.expectSound();
  }
}

// With DECSTBM 5;20 and DECOM a column move must keep the row: adding the
// top margin to the cursor's screen row would push it four rows down.
TEST(TerminalCursorPos, SingleAxisMovesInOriginModeKeepTheOtherAxis) {
  struct Case {
    const char* name;
    void (*op)(Terminal&);
    Pos want;
  };
  // All cases start at (15, 7). Absolute moves count from the margin: CHA 10 gives 10 + 10 - 1 =
  // 19, VPA 6 gives 4 + 6 - 1 = 9. Relative ones count from the cursor: HPR 3 gives 18. The count
  // 65535 guards against overflow: 15 + 65535 kept in 16 bits would wrap to column 14 instead of
  // stopping at 39.
  const Case cases[] = {
      {"CHA 10", [](Terminal& t) { t.setCursorColAbsolute(10); }, {19, 7}},
      {"CHA 0 is the left margin", [](Terminal& t) { t.setCursorColAbsolute(0); }, {10, 7}},
      {"CHA past the right margin", [](Terminal& t) { t.setCursorColAbsolute(500); }, {39, 7}},
      {"HPR 0", [](Terminal& t) { t.cursorColRelative(0); }, {15, 7}},
      {"HPR 3", [](Terminal& t) { t.cursorColRelative(3); }, {18, 7}},
      {"HPR past the right margin", [](Terminal& t) { t.cursorColRelative(65535); }, {39, 7}},
      {"VPA 1 is the top margin", [](Terminal& t) { t.cursorRow(1); }, {15, 4}},
      {"VPA 6", [](Terminal& t) { t.cursorRow(6); }, {15, 9}},
      {"VPA past the bottom margin", [](Terminal& t) { t.cursorRow(99); }, {15, 19}},
      {"VPR 0", [](Terminal& t) { t.cursorRowRelative(0); }, {15, 7}},
      {"VPR 2", [](Terminal& t) { t.cursorRowRelative(2); }, {15, 9}},
      {"VPR past the bottom margin", [](Terminal& t) { t.cursorRowRelative(65535); }, {15, 19}},
  };
  for (const Case& c : cases) {
    TerminalFixture f;
    setMargins(f, true);
    f.t.modes.set(Mode::origin, true);
    f.t.setCursorPos(4, 6); // screen (15, 7)
    // Fatal, because the expected positions below hold only from this start.
    ASSERT_EQ(pos(f), (Pos{15, 7}));
    // Set by hand so that HPR 0 and VPR 0, which leave the position alone, still have something to
    // show: they must clear the wrap.
    f.cursor().pending_wrap = true;
    c.op(f.t);
    EXPECT_EQ(pos(f), c.want) << c.name;
    EXPECT_FALSE(f.cursor().pending_wrap) << c.name;
    f.expectSound();
  }
}

// The steps share one terminal, so each starts where the one before ended. With no margins set the
// limits are the screen's own, column 79 and row 23.
TEST(TerminalCursorPos, SingleAxisMovesOutsideOriginMode) {
  TerminalFixture f;
  f.at(5, 5);
  f.t.setCursorColAbsolute(10);
  EXPECT_EQ(pos(f), (Pos{9, 5}));
  f.t.setCursorColAbsolute(0);
  EXPECT_EQ(pos(f), (Pos{0, 5}));
  f.t.cursorRow(0);
  EXPECT_EQ(pos(f), (Pos{0, 0}));
  f.t.cursorRowRelative(99);
  EXPECT_EQ(pos(f), (Pos{0, 23}));
  // A move by 0 keeps the position but still ends the pending wrap.
  f.cursor().pending_wrap = true;
  f.t.cursorColRelative(0);
  EXPECT_EQ(pos(f), (Pos{0, 23}));
  EXPECT_FALSE(f.cursor().pending_wrap);
  f.t.cursorColRelative(200);
  EXPECT_EQ(pos(f), (Pos{79, 23}));
}

TEST(TerminalCursorMove, RelativeMovesStopAtTheMarginInTheirDirection) {
  struct Case {
    const char* name;
    Pos from;
    void (*op)(Terminal&);
    Pos want;
  };
  // Region rows 5..15 and columns 10..39.
  const Case cases[] = {
      {"CUU at row 0", {3, 0}, [](Terminal& t) { t.cursorUp(1); }, {3, 0}},
      {"CUU 5 on the top margin", {3, 5}, [](Terminal& t) { t.cursorUp(5); }, {3, 5}},
      {"CUU 9 above the region goes to row 0", {3, 2}, [](Terminal& t) { t.cursorUp(9); }, {3, 0}},
      {"CUU 0 moves one row", {3, 9}, [](Terminal& t) { t.cursorUp(0); }, {3, 8}},
      {"CUU 99 inside stops at the top margin", {3, 9}, [](Terminal& t) { t.cursorUp(99); }, {3, 5}},
      {"CUD 99 inside stops at the bottom margin", {3, 9}, [](Terminal& t) { t.cursorDown(99); }, {3, 15}},
      {"CUD below the region goes to the last row", {3, 18}, [](Terminal& t) { t.cursorDown(99); }, {3, 23}},
      {"CUF inside stops at the right margin", {12, 9}, [](Terminal& t) { t.cursorRight(99); }, {39, 9}},
      {"CUF right of the margin goes to the last column",
       {50, 9},
       [](Terminal& t) { t.cursorRight(99); },
       {79, 9}},
      {"CUF 0 moves one column", {50, 9}, [](Terminal& t) { t.cursorRight(0); }, {51, 9}},
  };
  // A margin stops only a move that starts on its inner side or on it: from row 9 CUU 99 ends at
  // 5, from row 2 CUU 9 passes on to row 0. Rows and columns are judged apart, as the vertical
  // cases start in column 3, outside columns 10..39, and still stop at the top and bottom margins.
  // A count of 0 moves by one.
  for (const Case& c : cases) {
    TerminalFixture f;
    f.t.setTopAndBottomMargin(6, 16);
    f.t.modes.set(Mode::left_right_margins, true);
    f.t.setLeftAndRightMargin(11, 40);
    // Placed directly and not with a sequence, so a case can start outside the region.
    f.at(c.from.x, c.from.y);
    f.cursor().pending_wrap = true;
    c.op(f.t);
    EXPECT_EQ(pos(f), c.want) << c.name;
    EXPECT_FALSE(f.cursor().pending_wrap) << c.name;
    f.expectSound();
  }
}

// Three starts for one rule. From column 30, right of the left margin, the cursor goes to the
// margin at 10; from column 5, left of it, to column 0. Origin mode changes the second case:
// column 5 then goes to 10 as well.
TEST(TerminalCursorMove, CarriageReturnGoesToTheLeftMarginOrColumnZero) {
  TerminalFixture f;
  f.t.modes.set(Mode::left_right_margins, true);
  f.t.setLeftAndRightMargin(11, 40);
  f.at(30, 3);
  f.cursor().pending_wrap = true;
  f.t.carriageReturn();
  EXPECT_EQ(pos(f), (Pos{10, 3}));
  EXPECT_FALSE(f.cursor().pending_wrap);
  f.at(5, 3);
  f.t.carriageReturn();
  EXPECT_EQ(pos(f), (Pos{0, 3}));
  f.t.modes.set(Mode::origin, true);
  f.at(5, 3);
  f.t.carriageReturn();
  EXPECT_EQ(pos(f), (Pos{10, 3}));
}

TEST(TerminalTabs, ForwardAndBackOverDefaultAndCustomStops) {
  TerminalFixture f;
  f.t.horizontalTab(1);
  EXPECT_EQ(f.cursor().x, 8);
  // From 8 the three stops are 16, 24 and 32. A count of 0 then does nothing, unlike the cursor
  // moves, where 0 means 1.
  f.t.horizontalTab(3);
  EXPECT_EQ(f.cursor().x, 32);
  f.t.horizontalTab(0);
  EXPECT_EQ(f.cursor().x, 32);
  // No stop after 72 (the last column never has one): the tab ends there.
  f.t.horizontalTab(100);
  EXPECT_EQ(f.cursor().x, 79);
  f.cursor().pending_wrap = true;
  f.t.horizontalTab(1);
  EXPECT_EQ(f.cursor().x, 79);
  EXPECT_TRUE(f.cursor().pending_wrap); // HT leaves the pending wrap alone

  // Back from 79 the stops are 72 and 64. With no stop left, going back ends at column 0 and stays
  // there.
  f.t.horizontalTabBack(2);
  EXPECT_EQ(f.cursor().x, 64);
  f.t.horizontalTabBack(100);
  EXPECT_EQ(f.cursor().x, 0);
  f.t.horizontalTabBack(1);
  EXPECT_EQ(f.cursor().x, 0);

  // Custom stops: every default cleared, then 5 and 30.
  f.t.tabClearAll();
  for (std::uint16_t x : {std::uint16_t{5}, std::uint16_t{30}}) {
    f.at(x, 0);
    f.t.tabSet();
  }
  f.at(0, 0);
  f.t.horizontalTab(1);
  EXPECT_EQ(f.cursor().x, 5);
  f.t.horizontalTab(1);
  EXPECT_EQ(f.cursor().x, 30);
  // The cursor stands on 30, so this removes that stop and leaves only 5. The next two tabs go to
  // 5 and then, with nothing further, to the last column.
  f.t.tabClearCurrent();
  f.at(0, 0);
  f.t.horizontalTab(2);
  EXPECT_EQ(f.cursor().x, 79);
  f.t.horizontalTabBack(1);
  EXPECT_EQ(f.cursor().x, 5);
  // Resetting the stops does not move the cursor: the next tab starts from 5 and finds the default
  // stop at 8.
  f.t.tabReset();
  f.t.horizontalTab(1);
  EXPECT_EQ(f.cursor().x, 8);
}

TEST(TerminalTabs, MarginsBoundTabulation) {
  TerminalFixture f;
  f.t.modes.set(Mode::left_right_margins, true);
  f.t.setLeftAndRightMargin(11, 30); // columns 10..29
  f.at(12, 0);
  f.t.horizontalTab(5);
  EXPECT_EQ(f.cursor().x, 29); // stops 16 and 24, then the margin
  f.t.horizontalTab(1);
  EXPECT_EQ(f.cursor().x, 29);
  // At or right of the right margin the cursor stays where it is.
  f.at(50, 0);
  f.t.horizontalTab(1);
  EXPECT_EQ(f.cursor().x, 50);

  // CBT stops at the left margin only in origin mode.
  f.at(12, 0);
  // From 12 the stops are 8 and 0, so the cursor crosses the left margin at 10. In origin mode the
  // same call is held at 10, since 8 lies beyond the margin.
  f.t.horizontalTabBack(3);
  EXPECT_EQ(f.cursor().x, 0);
  f.t.modes.set(Mode::origin, true);
  f.at(12, 0);
  f.t.horizontalTabBack(3);
  EXPECT_EQ(f.cursor().x, 10);
  f.t.horizontalTabBack(1);
  EXPECT_EQ(f.cursor().x, 10);
}

TEST(TerminalBackspace, ReverseWrapModes) {
  // Names which reverse-wrap mode a case turns on: none, the normal one or the extended one, never
  // both.
  enum Modes { plain, reverse, extended };
  struct Case {
    const char* name;
    Modes modes;
    bool wraparound;
    bool above_wrapped;
    Pos from;
    bool pending;
    std::uint16_t count;
    Pos want;
  };
  // Region rows 2..10.
  const Case cases[] = {
      {"plain stops at column 0", plain, true, true, {0, 5}, false, 1, {0, 5}},
      {"CUB 5 from 3 without wraparound", reverse, false, true, {3, 5}, false, 5, {0, 5}},
      {"reverse over a soft wrap", reverse, true, true, {0, 5}, false, 1, {79, 4}},
      {"reverse stops at a hard break", reverse, true, false, {0, 5}, false, 1, {0, 5}},
      {"reverse, count crossing the wrap", reverse, true, true, {2, 5}, false, 4, {78, 4}},
      {"reverse at the top margin stays", reverse, true, true, {0, 2}, false, 3, {0, 2}},
      {"pending wrap uses one step", reverse, true, true, {79, 5}, true, 1, {79, 5}},
      {"extended from the top margin to the bottom", extended, true, false, {0, 2}, false, 1, {79, 10}},
      {"extended over a hard break", extended, true, false, {0, 5}, false, 1, {79, 4}},
      {"extended at row 0 above the region", extended, true, false, {0, 0}, false, 1, {0, 0}},
  };
  // A wrap to the row above costs one step like any other: from (2, 5) a count of 4 goes to
  // columns 1 and 0, then to (79, 4) and (78, 4). Normal reverse wrap needs autowrap on and a
  // soft-wrapped row above. The extended mode also crosses hard breaks, and from the top margin at
  // row 2 it goes round to the bottom one at row 10.
  for (const Case& c : cases) {
    TerminalFixture f;
    f.t.setTopAndBottomMargin(3, 11);
    f.t.modes.set(Mode::autowrap, c.wraparound);
    f.t.modes.set(Mode::reverse_wrap, c.modes == reverse);
    f.t.modes.set(Mode::reverse_wrap_extended, c.modes == extended);
    // Joins row 4 to row 5, the row on which the wrap cases start. Without it the break between
    // them is a hard one.
    if (c.above_wrapped) f.softWrap(4);
    f.at(c.from.x, c.from.y);
    // Set after the cursor is placed, so that placing it cannot disturb the flag. With a wrap
    // pending, one step back only clears it and the cursor stays at column 79.
    f.cursor().pending_wrap = c.pending;
    f.t.cursorLeft(c.count);
    EXPECT_EQ(pos(f), c.want) << c.name;
    EXPECT_FALSE(f.cursor().pending_wrap) << c.name;
    f.expectSound();
  }
}

// The left margin is column 2, yet a move from column 3 by 5 runs past it to column 0. As with the
// other moves, a count of 0 goes one column, from 7 to 6.
TEST(TerminalBackspace, PlainModeIgnoresTheLeftMargin) {
  TerminalFixture f;
  f.t.modes.set(Mode::left_right_margins, true);
  f.t.setLeftAndRightMargin(3, 40);
  f.at(3, 1);
  f.t.cursorLeft(5);
  EXPECT_EQ(pos(f), (Pos{0, 1}));
  f.at(7, 1);
  f.t.cursorLeft(0);
  EXPECT_EQ(pos(f), (Pos{6, 1}));
}

} // namespace
} // namespace tolvik::emulation
