/*
 * Checks how Layout arranges numbered pane slots in columns: the rectangles it computes, the edits
 * that insert, remove and move slots, the shares it passes between windows, the search for a
 * neighbor and the closing of an idle terminal. Most tests describe a layout as nested lists of
 * slot numbers, which columnsOf() turns into a Layout with panes behind it. Where rectangles
 * matter, compute() derives them from that layout, and they must be taken before an edit that uses
 * them. entries() turns the result back into nested lists for comparison. Width shares live in the
 * Layout, height shares in the panes.
 */
#include "workspace/layout/layout.h"

#include "workspace/pane/support/pane_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tolvik::workspace {
namespace {

using testing::makePane;
using testing::PaneAllocator;

// A terminal pane record for each slot a test fills, released with it;
// only the filled slots are occupied.
struct Slots {
  // records keeps each pane until the destructor, while panes is what Layout gets to see. A test
  // can therefore set an entry of panes to null to empty a slot without losing the pane, and a
  // later occupy() puts the same record back.
  std::array<Pane*, kPaneSlots> records{};
  PaneSlots panes{};

  Slots() = default;
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;
  ~Slots() {
    for (Pane* pane : records) testing::releasePane(heapAllocator(), pane);
  }

  // Sets the height share on each call, so occupying a slot again without a share resets it to 1.
  Pane& occupy(std::size_t slot, float share = 1.0f) {
    if (records[slot] == nullptr) records[slot] = makePane(heapAllocator(), 1, 1);
    panes[slot] = records[slot];
    panes[slot]->height_share = share;
    return *panes[slot];
  }
};

// Columns of slots, each with its width share, slots numbered in order.
Layout columnsOf(Slots& slots, const std::vector<std::vector<std::size_t>>& columns,
                 const std::vector<float>& widths = {}) {
  Layout layout;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    for (std::size_t i = 0; i < columns[c].size(); ++i) {
      // The first slot of a list opens the column at the end, and the others are inserted below
      // it, so c is the index of the column just appended.
      if (i == 0) layout.appendColumn(columns[c][i]);
      else layout.insert(c, i, columns[c][i]);
      // Slots the test has already occupied are left alone. This is how a test chooses height
      // shares: it calls occupy(slot, share) before columnsOf().
      if (slots.panes[columns[c][i]] == nullptr) slots.occupy(columns[c][i]);
    }
    if (c < widths.size()) layout.column_width[c] = widths[c];
  }
  return layout;
}

// Copies only the first column_len entries of each used column, so whatever the fixed arrays hold
// beyond that does not affect a comparison.
std::vector<std::vector<std::size_t>> entries(const Layout& layout) {
  std::vector<std::vector<std::size_t>> out;
  for (std::size_t c = 0; c < layout.column_count; ++c)
    out.emplace_back(layout.columns[c].begin(),
                     layout.columns[c].begin() + static_cast<long>(layout.column_len[c]));
  return out;
}

struct Computed {
  WindowRects rects{};
  ColumnSpans x{};
  ColumnSpans w{};
};

// The result starts zeroed, so a slot that the layout does not place compares equal to Rect{}.
Computed compute(const Layout& layout, const Slots& slots, std::uint16_t width, std::uint16_t height) {
  Computed out;
  layout.compute(slots.panes, width, height, out.rects, out.x, out.w);
  return out;
}

// ---- compute: columns ----

struct ColumnCase {
  std::uint16_t width;
  std::vector<float> shares;
  std::vector<std::uint16_t> widths; // expected; x follows from them
};

TEST(LayoutCompute, ColumnWidthsFollowSharesAndTheLastTakesTheRest) {
  // Each column but the last gets width * share / sum, rounded, with 1 as the minimum. With {80,
  // {1, 1, 1}}, 26.67 rounds to 27 twice and the last takes 80 - 54 = 26. Six equal shares of 80
  // round down to 13 five times, which leaves 15. Six equal shares of 10 round up to 2 five times,
  // which leaves nothing for the last.
  const std::vector<ColumnCase> cases = {
      {120, {1}, {120}},
      {120, {1, 1}, {60, 60}},
      {120, {1, 1, 1}, {40, 40, 40}},
      {120, {1, 1, 1, 1}, {30, 30, 30, 30}},
      {120, {1, 1, 1, 1, 1}, {24, 24, 24, 24, 24}},
      {120, {1, 1, 1, 1, 1, 1}, {20, 20, 20, 20, 20, 20}},
      {80, {1}, {80}},
      {80, {1, 1}, {40, 40}},
      {80, {1, 1, 1}, {27, 27, 26}},
      {80, {1, 1, 1, 1}, {20, 20, 20, 20}},
      {80, {1, 1, 1, 1, 1}, {16, 16, 16, 16, 16}},
      {80, {1, 1, 1, 1, 1, 1}, {13, 13, 13, 13, 13, 15}},
      {80, {1, 3}, {20, 60}},
      {120, {0.5f, 1, 1.5f}, {20, 40, 60}},
      {81, {1, 1}, {41, 40}},             // a half rounds away from zero
      {80, {0, 0, 0}, {1, 1, 78}},        // all shares 0: the divisor is 1
      {80, {0.001f, 1, 1}, {1, 40, 39}},  // a share worth 0 cells still gets 1
      {80, {1, 1, 0.0001f}, {40, 40, 0}}, // the others fill the screen: the last gets 0
      {10, {1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 0}},
      {3, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 0}}, // columns overflow a narrow screen
  };
  for (const auto& tc : cases) {
    Slots slots;
    std::vector<std::vector<std::size_t>> columns;
    for (std::size_t c = 0; c < tc.shares.size(); ++c) columns.push_back({c});
    const Layout layout = columnsOf(slots, columns, tc.shares);
    // Column c holds just slot c, so rects[c] is also the rectangle of the column. A height of 24
    // leaves 23 rows, starting at row 1.
    const Computed got = compute(layout, slots, tc.width, 24);
    std::uint16_t x = 0;
    for (std::size_t c = 0; c < tc.widths.size(); ++c) {
      SCOPED_TRACE(::testing::Message()
                   << "width " << tc.width << ", " << tc.shares.size() << " columns, column " << c);
      EXPECT_EQ(got.w[c], tc.widths[c]);
      EXPECT_EQ(got.x[c], x);
      EXPECT_EQ(got.rects[c], (Rect{x, 1, tc.widths[c], 23}));
      x = static_cast<std::uint16_t>(x + tc.widths[c]);
    }
  }
}

// ---- compute: windows ----

struct WindowCase {
  std::uint16_t height;
  std::vector<float> shares;
  std::vector<std::uint16_t> heights; // expected; y starts at 1 and follows them
};

TEST(LayoutCompute, WindowHeightsFollowSharesBelowTheTopBar) {
  // The same rule as for columns, applied to height - 1 rows. With {24, {1, 3}}, 23 / 4 = 5.75
  // rounds to 6 and the last takes 17. With {24, {1, 1, 0}}, 11.5 rounds to 12 twice, which is
  // already more than 23, so the last gets 0 instead of a negative height.
  const std::vector<WindowCase> cases = {
      {24, {1}, {23}},
      {24, {1, 1}, {12, 11}}, // 23 available: 11.5 rounds to 12
      {24, {1, 1, 1}, {8, 8, 7}},
      {24, {1, 3}, {6, 17}},
      {40, {1, 1}, {20, 19}},
      {40, {1, 1, 1}, {13, 13, 13}},
      {40, {1, 1, 1, 1}, {10, 10, 10, 9}},
      {40, {2, 1, 1}, {20, 10, 9}},
      {24, {0, 0, 0}, {1, 1, 21}},
      {24, {0.001f, 1}, {1, 22}},
      {24, {1, 1, 0}, {12, 12, 0}}, // starts at row 25, below the screen
      {1, {1, 1}, {1, 0}},          // no room under the top bar
      {0, {1, 1}, {1, 0}},
  };
  for (const auto& tc : cases) {
    Slots slots;
    std::vector<std::size_t> column;
    for (std::size_t i = 0; i < tc.shares.size(); ++i) {
      slots.occupy(i, tc.shares[i]);
      column.push_back(i);
    }
    const Layout layout = columnsOf(slots, {column});
    const Computed got = compute(layout, slots, 80, tc.height);
    std::uint16_t y = 1;
    for (std::size_t i = 0; i < tc.heights.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "height " << tc.height << ", window " << i);
      EXPECT_EQ(got.rects[i], (Rect{0, y, 80, tc.heights[i]}));
      y = static_cast<std::uint16_t>(y + tc.heights[i]);
    }
  }
}

TEST(LayoutCompute, SeveralColumnsOfSeveralWindows) {
  Slots slots;
  slots.occupy(4, 2.0f); // shares are compared within a column only
  const Layout layout = columnsOf(slots, {{4, 1}, {0, 2, 3}, {5}}, {1, 2, 1});
  struct Case {
    std::uint16_t width, height;
    std::array<Rect, 7> rects; // slots 0 to 6
  };
  // At 120x40 the width shares 1, 2, 1 give 30, 60 and 30 cells. In column 0, slot 4 has share 2
  // of 3 and takes 26 of the 39 rows, leaving 13 to slot 1. At 80x24 the same shares give 23 * 2 /
  // 3 = 15.33, so 15 rows and 8.
  const Case cases[] = {
      {120,
       40,
       {{{30, 1, 60, 13},
         {0, 27, 30, 13},
         {30, 14, 60, 13},
         {30, 27, 60, 13},
         {0, 1, 30, 26},
         {90, 1, 30, 39},
         {}}}},
      {80,
       24,
       {{{20, 1, 40, 8},
         {0, 16, 20, 8},
         {20, 9, 40, 8},
         {20, 17, 40, 7},
         {0, 1, 20, 15},
         {60, 1, 20, 23},
         {}}}},
  };
  for (const Case& c : cases) {
    const Computed got = compute(layout, slots, c.width, c.height);
    for (std::size_t slot = 0; slot < c.rects.size(); ++slot) // slot 6 is not placed
      EXPECT_EQ(got.rects[slot], c.rects[slot]) << c.width << "x" << c.height << " slot " << slot;
  }
}

TEST(LayoutCompute, AnEmptySlotInAColumnGetsNoRectangleAndAddsNoShare) {
  Slots slots;
  Layout layout = columnsOf(slots, {{0, 1, 2}});
  // The layout still lists slot 1, and only its pane is gone. The shares now add up to 2, so 23
  // rows split into 12 and 11, and slot 2 starts at row 13, directly under slot 0.
  slots.panes[1] = nullptr;
  const Computed got = compute(layout, slots, 80, 24);
  EXPECT_EQ(got.rects[0], (Rect{0, 1, 80, 12}));
  EXPECT_EQ(got.rects[1], Rect{});
  EXPECT_EQ(got.rects[2], (Rect{0, 13, 80, 11}));
  // The empty slot in the last position: the window above it is not last,
  // so it keeps its share and the rest stays unclaimed.
  slots.occupy(1);
  slots.panes[2] = nullptr;
  const Computed tail = compute(layout, slots, 80, 24);
  EXPECT_EQ(tail.rects[1], (Rect{0, 13, 80, 12}));
}

TEST(LayoutCompute, NoColumnsComputesNothing) {
  Slots slots;
  const Layout layout;
  Computed got;
  // A value set beforehand shows that compute() leaves the rectangles untouched when there are no
  // columns. The compute() helper would hide this, because it starts from zeroed ones.
  got.rects[3] = Rect{1, 2, 3, 4};
  layout.compute(slots.panes, 80, 24, got.rects, got.x, got.w);
  EXPECT_EQ(got.rects[3], (Rect{1, 2, 3, 4}));
}

// ---- insert, remove, find ----

TEST(LayoutEdit, InsertShiftsTheEntriesBelowAndFindReportsPlaces) {
  Slots slots;
  Layout layout = columnsOf(slots, {{3, 5}, {7}});
  // Column 0 goes from {3, 5} to {9, 3, 5} and then {9, 3, 1, 5}: the position counts from 0 and
  // is the place the new slot ends up in.
  layout.insert(0, 0, 9);
  layout.insert(0, 2, 1);
  layout.insert(1, 1, 2);
  EXPECT_EQ(entries(layout), (std::vector<std::vector<std::size_t>>{{9, 3, 1, 5}, {7, 2}}));
  ASSERT_TRUE(layout.find(1).has_value());
  EXPECT_EQ(layout.find(1)->column, 0u);
  EXPECT_EQ(layout.find(1)->position, 2u);
  EXPECT_EQ(layout.find(2)->column, 1u);
  EXPECT_EQ(layout.find(2)->position, 1u);
  EXPECT_FALSE(layout.find(4).has_value());
}

TEST(LayoutEdit, RemoveTakesTheSlotOutAndAnEmptiedColumnHandsItsWidthOn) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::size_t>> before;
    std::vector<float> widths;
    std::size_t slot;
    std::vector<std::vector<std::size_t>> after;
    std::vector<float> widths_after;
  };
  // A column that loses its only window disappears, and its width share is added to the column on
  // its left, or on its right if it was column 0. From widths {1, 2, 4}, removing the last column
  // gives {1, 2 + 4}, and removing the middle one gives {1 + 2, 4}.
  const std::vector<Case> cases = {
      {"middle of a column", {{0, 1, 2}}, {1}, 1, {{0, 2}}, {1}},
      {"only window of column 0", {{0}, {1, 2}}, {1, 2}, 0, {{1, 2}}, {3}},
      {"only window of the last column", {{0}, {1}, {2}}, {1, 2, 4}, 2, {{0}, {1}}, {1, 6}},
      {"only window of a middle column", {{0}, {1}, {2}}, {1, 2, 4}, 1, {{0}, {2}}, {3, 4}},
      {"the only column", {{5}}, {2}, 5, {}, {}},
      {"not placed", {{0}, {1}}, {1, 1}, 7, {{0}, {1}}, {1, 1}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Slots slots;
    Layout layout = columnsOf(slots, tc.before, tc.widths);
    layout.remove(tc.slot);
    EXPECT_EQ(entries(layout), tc.after);
    for (std::size_t c = 0; c < tc.widths_after.size(); ++c)
      EXPECT_FLOAT_EQ(layout.column_width[c], tc.widths_after[c]);
  }
}

TEST(LayoutEdit, GiveShareGoesToTheWindowAboveOrBelowTheFirst) {
  Slots slots;
  slots.occupy(0, 1.0f);
  slots.occupy(1, 2.0f);
  slots.occupy(2, 4.0f);
  slots.occupy(3, 8.0f);
  // Slot 2 adds its 4 to slot 1, making 2 + 4 = 6, and slot 0 then adds its 1, making 7. The
  // giver's own share is not reduced: slots 0 and 2 still hold 1 and 4 at the end. A slot alone in
  // its column, or not in the layout, gives to nobody.
  const Layout layout = columnsOf(slots, {{0, 1, 2}, {3}});
  layout.giveShare(slots.panes, 2); // to the window above
  EXPECT_FLOAT_EQ(slots.panes[1]->height_share, 6.0f);
  layout.giveShare(slots.panes, 0); // the first gives to the one below
  EXPECT_FLOAT_EQ(slots.panes[1]->height_share, 7.0f);
  layout.giveShare(slots.panes, 3); // alone in its column
  layout.giveShare(slots.panes, 9); // not placed
  EXPECT_FLOAT_EQ(slots.panes[0]->height_share, 1.0f);
  EXPECT_FLOAT_EQ(slots.panes[2]->height_share, 4.0f);
  EXPECT_FLOAT_EQ(slots.panes[3]->height_share, 8.0f);
}

// ---- splitShare ----

TEST(LayoutSplitShare, TheOldWindowKeepsItsRowsDownToTheCursor) {
  struct Case {
    PaneKind kind;
    std::uint16_t height;
    std::uint16_t cursor_row;
    float share;
    float kept;
  };
  // The share kept is share * kept rows / height. A 10-row terminal with its cursor in row 3 keeps
  // 5 rows, so 1.0 * 5 / 10 = 0.5. A 24-row terminal with share 2.0 and its cursor in row 0 keeps
  // 2 rows, so 2.0 * 2 / 24. A file is split near the middle wherever its cursor is.
  const std::vector<Case> cases = {
      {PaneKind::terminal, 10, 3, 1.0f, 0.5f},      // b 4, L 8, k' 5 of 10
      {PaneKind::file, 10, 7, 1.0f, 0.5f},          // b (10-1)/2 = 4; the cursor does not count
      {PaneKind::terminal, 10, 9, 1.0f, 0.9f},      // b 10 capped at L 8: k' 9
      {PaneKind::terminal, 24, 0, 2.0f, 2.0f / 12}, // k' 2 of 24
      {PaneKind::file, 3, 0, 1.0f, 2.0f / 3},       // b 1, L 1: k' 2 of 3
      {PaneKind::terminal, 1, 0, 1.0f, 1.0f},       // c 2, k' 2: the old keeps it all
      {PaneKind::terminal, 0, 0, 1.0f, 1.0f},       {PaneKind::file, 2, 0, 1.0f, 1.0f}, // b 0 gives k' 2
  };
  PaneAllocator alloc;
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::Message() << "height " << tc.height << " cursor row " << tc.cursor_row);
    Pane* old_pane = makePane(alloc, 20, 12, tc.kind);
    Pane* new_pane = makePane(alloc, 20, 12);
    ASSERT_NE(old_pane, nullptr);
    ASSERT_NE(new_pane, nullptr);
    // The escape sequence counts rows from 1, hence the + 1. The check after it makes sure that
    // the cursor really got there, since the terminal cases depend on it.
    testing::feed(*old_pane, "\x1b[" + std::to_string(tc.cursor_row + 1) + ";1H");
    ASSERT_EQ(old_pane->terminal.activeScreen().cursor.y, tc.cursor_row);
    old_pane->height_share = tc.share;
    Layout::splitShare(*old_pane, *new_pane, tc.height);
    EXPECT_FLOAT_EQ(old_pane->height_share, tc.kept);
    // Whatever the old pane does not keep goes to the new one, so the two shares still add up to
    // the original and the other windows of the column keep their size. The new share is 0 where
    // the old pane keeps everything.
    EXPECT_FLOAT_EQ(new_pane->height_share, tc.share - tc.kept);
    testing::releasePane(alloc, old_pane);
    testing::releasePane(alloc, new_pane);
  }
}

// ---- neighbor ----

TEST(LayoutNeighbor, MovesToTheNearestWindowInTheDirection) {
  // 80x24: column 0 holds 0 over 1, column 1 holds 5 over 3, column 2 holds 4.
  Slots slots;
  const Layout layout = columnsOf(slots, {{0, 1}, {5, 3}, {4}});
  const Computed got = compute(layout, slots, 80, 24);
  struct Case {
    std::size_t from;
    Direction dir;
    std::size_t to;
  };
  // neighbor() changes the active slot in place, and leaves it as it was when no window lies in
  // that direction; those are the cases where from and to are equal. Slots 0 and 5 cover rows 1 to
  // 12, slots 1 and 3 rows 13 to 23, so a move sideways from 0 can only reach 5.
  const std::vector<Case> cases = {
      {0, Direction::right, 5}, // rows that only touch (3) do not overlap
      {1, Direction::right, 3}, {5, Direction::left, 0}, {3, Direction::left, 1},
      {4, Direction::left, 3}, // the nearer column; 5 and 3 tie: the lower slot wins
      {0, Direction::down, 1},  {1, Direction::up, 0},   {5, Direction::down, 3},
      {4, Direction::right, 4}, // last column: unchanged
      {0, Direction::left, 0},  {0, Direction::up, 0},   {4, Direction::down, 4},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << tc.from << " direction " << static_cast<int>(tc.dir));
    std::size_t active = tc.from;
    Layout::neighbor(active, slots.panes, got.rects, tc.dir);
    EXPECT_EQ(active, tc.to);
  }
}

TEST(LayoutNeighbor, TheNearestByDistanceBeatsALowerSlot) {
  Slots slots;
  slots.occupy(0);
  slots.occupy(1);
  slots.occupy(2);
  // The rectangles are written by hand, so the distances need no layout. Slot 2 ends at cell 10,
  // which puts slot 1 at 15 - 10 = 5 cells away and slot 0 at 20. Slot 1 covers rows 5 to 14 and
  // overlaps rows 1 to 10 of slot 2.
  WindowRects rects{};
  rects[2] = Rect{0, 1, 10, 10};
  rects[0] = Rect{30, 1, 10, 10}; // 20 cells to the right
  rects[1] = Rect{15, 5, 10, 10}; // 5 cells to the right
  std::size_t active = 2;
  Layout::neighbor(active, slots.panes, rects, Direction::right);
  EXPECT_EQ(active, 1u);
  // Rows that only touch do not overlap.
  rects[1] = Rect{15, 11, 10, 10};
  // Reset because the call above changed it. Slot 1 now starts at row 11, just past slot 2's last
  // row 10, so the farther slot 0 is found.
  active = 2;
  Layout::neighbor(active, slots.panes, rects, Direction::right);
  EXPECT_EQ(active, 0u);
}

// ---- moveToPointer ----

TEST(LayoutMoveToPointer, DropsTheWindowUnderThePointer) {
  // The dropped window goes below the windows whose middle is at or above the pointer's row. Over
  // slots 2 and 3, with middles 7 and 18, row 10 gives {2, 0, 3}, row 20 gives {2, 3, 0} and row 1
  // gives {0, 2, 3}. When the window was alone in its column, that column disappears and the later
  // ones move down by one index.
  struct Case {
    const char* what;
    std::vector<std::vector<std::size_t>> before;
    std::size_t slot;
    std::uint16_t col;
    std::uint16_t row;
    std::vector<std::vector<std::size_t>> after;
  };
  // At 90x24 three columns are 30 wide; two windows in a column are rows 1-12
  // (middle 7) and 13-23 (middle 18), three are 1-8, 9-16, 17-23.
  const std::vector<Case> cases = {
      {"alone, onto its own column", {{0}, {1, 2}}, 0, 5, 20, {{0}, {1, 2}}},
      {"alone in column 0, into column 2", {{0}, {1}, {2, 3}}, 0, 70, 20, {{1}, {2, 3, 0}}},
      {"alone in column 0, to the top of column 2", {{0}, {1}, {2, 3}}, 0, 70, 1, {{1}, {0, 2, 3}}},
      {"between two windows", {{0}, {1}, {2, 3}}, 0, 70, 10, {{1}, {2, 0, 3}}},
      {"a middle at the pointer row counts as above", {{0}, {1}, {2, 3}}, 0, 70, 7, {{1}, {2, 0, 3}}},
      {"alone in the last column, leftwards", {{0, 1}, {2}, {3}}, 3, 40, 23, {{0, 1}, {2, 3}}},
      {"down its own column", {{0, 1, 2}, {3}}, 0, 10, 23, {{1, 2, 0}, {3}}},
      {"up its own column", {{0, 1, 2}, {3}}, 2, 10, 1, {{2, 0, 1}, {3}}},
      {"past every column: the last", {{0, 1}, {2}}, 0, 65535, 1, {{1}, {0, 2}}},
      {"not placed", {{0}, {1}}, 5, 60, 1, {{0}, {1}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Slots slots;
    Layout layout = columnsOf(slots, tc.before);
    // Thirty cells for each column keep the columns 30 wide in each case, whatever their number,
    // so the same pointer positions work throughout.
    const Computed got = compute(layout, slots, static_cast<std::uint16_t>(30 * tc.before.size()), 24);
    layout.moveToPointer(got.rects, got.x, got.w, tc.slot, tc.col, tc.row);
    EXPECT_EQ(entries(layout), tc.after);
  }
}

TEST(LayoutMoveToPointer, KeepsTheHeightShareAndHandsTheColumnWidthOn) {
  Slots slots;
  slots.occupy(0, 3.0f);
  Layout layout = columnsOf(slots, {{0}, {1}, {2}}, {2, 1, 1});
  // Widths 2, 1, 1 make the columns 60, 30 and 30 cells wide, so pointer column 100 falls in the
  // third, which starts at 90. Column 0 empties and hands its 2 to the next column: 2 + 1 = 3.
  const Computed got = compute(layout, slots, 120, 24);
  layout.moveToPointer(got.rects, got.x, got.w, 0, 100, 23);
  EXPECT_EQ(entries(layout), (std::vector<std::vector<std::size_t>>{{1}, {2, 0}}));
  EXPECT_FLOAT_EQ(layout.column_width[0], 3.0f);
  EXPECT_FLOAT_EQ(layout.column_width[1], 1.0f);
  EXPECT_FLOAT_EQ(slots.panes[0]->height_share, 3.0f);
}

// ---- closeIdleTerminal ----

class CloseIdleTerminal : public ::testing::Test {
protected:
  // The fixture holds the panes itself instead of using Slots, because closeIdleTerminal() takes
  // the allocator and sets the slot it closes to null.
  PaneAllocator alloc;
  PaneSlots panes{};
  Layout layout;

  // Column 0 holds the given kinds in slots 0.., column 1 a terminal in slot 9.
  void build(const std::vector<PaneKind>& column0) {
    for (std::size_t i = 0; i < column0.size(); ++i) {
      panes[i] = makePane(alloc, 20, 5, column0[i]);
      if (i == 0) layout.appendColumn(i);
      else layout.insert(0, i, i);
    }
    panes[9] = makePane(alloc, 20, 5);
    layout.appendColumn(9);
  }
  // Setting each slot to null makes this safe to run twice, which happens when a test calls it
  // between cases and the framework calls it again at the end.
  void TearDown() override {
    for (Pane*& pane : panes) {
      testing::releasePane(alloc, pane);
      pane = nullptr;
    }
  }
};

TEST_F(CloseIdleTerminal, ClosesAShellThatShowsOnlyItsFirstPrompt) {
  build({PaneKind::file, PaneKind::terminal});
  panes[0]->height_share = 1.0f;
  panes[1]->height_share = 2.0f;
  testing::feed(*panes[1], "$ ");
  std::size_t active = 1;
  // The third argument is the slot that becomes active if the closed pane was the active one. Slot
  // 1 is both, so active moves to 0. The prompt leaves the cursor in row 0, which still counts as
  // idle.
  layout.closeIdleTerminal(panes, alloc, 0, active);
  EXPECT_EQ(panes[1], nullptr);
  EXPECT_EQ(active, 0u);
  EXPECT_EQ(entries(layout), (std::vector<std::vector<std::size_t>>{{0}, {9}}));
  EXPECT_FLOAT_EQ(panes[0]->height_share, 3.0f); // its room went to the document
}

TEST_F(CloseIdleTerminal, KeepsTheActiveSlotWhenAnotherPaneIsActive) {
  build({PaneKind::terminal, PaneKind::file});
  std::size_t active = 9;
  // Slot 0 is closed but slot 9 is active, so the replacement slot 1 is not used.
  layout.closeIdleTerminal(panes, alloc, 1, active);
  EXPECT_EQ(panes[0], nullptr);
  EXPECT_EQ(active, 9u);
  EXPECT_EQ(entries(layout), (std::vector<std::vector<std::size_t>>{{1}, {9}}));
}

TEST_F(CloseIdleTerminal, ClosesTheOnlyWindowOfColumnZero) {
  build({PaneKind::terminal});
  std::size_t active = 0;
  // Closing the last window of column 0 removes the column, and the one holding slot 9 takes its
  // place as column 0.
  layout.closeIdleTerminal(panes, alloc, 9, active);
  EXPECT_EQ(panes[0], nullptr);
  EXPECT_EQ(active, 9u);
  EXPECT_EQ(entries(layout), (std::vector<std::vector<std::size_t>>{{9}}));
}

TEST_F(CloseIdleTerminal, LeavesABusyOrUnsuitablePane) {
  struct Case {
    const char* what;
    std::vector<PaneKind> column0;
    std::string output; // fed to slot 1
    std::uint64_t overlay_count;
  };
  // Each case has one thing that keeps the pane open. In the last one, six lines on a five-row
  // terminal push the first into history, and the final escape sequence puts the cursor back in
  // row 0, so the history alone makes the difference.
  const std::vector<Case> cases = {
      {"an image pane besides it", {PaneKind::image, PaneKind::terminal}, "", 0},
      {"the only non-file pane is an image", {PaneKind::file, PaneKind::image}, "", 0},
      {"two terminals", {PaneKind::terminal, PaneKind::terminal}, "", 0},
      {"the cursor past row 0", {PaneKind::file, PaneKind::terminal}, "$ ls\r\n", 0},
      {"the overlay holds text", {PaneKind::file, PaneKind::terminal}, "", 1},
      {"output scrolled into history",
       {PaneKind::file, PaneKind::terminal},
       "1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[H",
       0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    build(tc.column0);
    testing::feed(*panes[1], tc.output);
    panes[1]->overlay_count = tc.overlay_count;
    std::size_t active = 1;
    const auto before = entries(layout);
    layout.closeIdleTerminal(panes, alloc, 9, active);
    EXPECT_NE(panes[0], nullptr);
    EXPECT_NE(panes[1], nullptr);
    EXPECT_EQ(active, 1u);
    EXPECT_EQ(entries(layout), before);
    // Both resets are needed between cases: build() overwrites the slots without releasing the
    // panes in them, and it appends its columns to whatever the layout already holds.
    TearDown();
    layout = Layout{};
  }
}

} // namespace
} // namespace tolvik::workspace
