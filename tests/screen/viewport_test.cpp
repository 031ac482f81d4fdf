// The viewport: every kind of scroll request, the scroll position and its
// cached offset, the viewport pin moving with the rows it shows, the
// active-area test and the fix-up after rows leave the top.
#include "screen/viewport.h"

#include "screen/page_list.h"
#include "support/page_list_fixture.h"

#include <gtest/gtest.h>

namespace tolvik::screen {
namespace {

using fixture::makeList;
using fixture::markPrompt;
using fixture::nodeAt;
using fixture::rowNumber;

// 100 rows over pages of 40, 30 and 30, 24 shown: the active area is rows
// 76-99.
class Scrolling : public ::testing::Test {
protected:
  void SetUp() override { list = makeList(80, 24, {40, 30, 30}); }
  void TearDown() override { list.deinit(); }
  std::uint64_t offset() { return list.scrollPosition().offset; }
  std::uint32_t pinRow() { return rowNumber(list, *list.viewport_pin); }
  PageList list;
};

TEST_F(Scrolling, RowRequests) {
  struct Case {
    std::uint64_t row;
    Viewport viewport;
    std::uint64_t offset;
  };
  const Case cases[] = {
      {0, Viewport::top, 0},   {76, Viewport::active, 76}, {1000, Viewport::active, 76},
      {10, Viewport::pin, 10}, {39, Viewport::pin, 39},    {40, Viewport::pin, 40},
      {75, Viewport::pin, 75}, {50, Viewport::pin, 50}, // searched from the bottom
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    list.scroll(Scroll::active());
    list.scroll(Scroll::toRow(c.row));
    EXPECT_EQ(list.viewport, c.viewport);
    if (c.viewport == Viewport::pin) {
      EXPECT_EQ(list.viewport_pin_row_offset, c.row);
      EXPECT_EQ(pinRow(), c.row);
      EXPECT_EQ(list.viewport_pin->x, 0);
    }
    EXPECT_EQ(list.scrollPosition(), (ScrollPosition{100, c.offset, 24}));
  }
}

TEST_F(Scrolling, RowFromAPinViewportMovesRelatively) {
  list.scroll(Scroll::toRow(10));
  Pin* const anchor = list.viewport_pin;
  list.scroll(Scroll::toRow(45));
  EXPECT_EQ(list.viewport, Viewport::pin);
  EXPECT_EQ(list.viewport_pin, anchor); // the same tracked record, moved
  EXPECT_EQ(pinRow(), 45u);
  EXPECT_EQ(list.viewport_pin_row_offset, 45u);
  list.scroll(Scroll::toRow(5));
  EXPECT_EQ(pinRow(), 5u);
  EXPECT_EQ(offset(), 5u);
}

TEST_F(Scrolling, DeltaRowFromEachViewport) {
  // From the pin at 10, 20 up passes the first row: top.
  list.scroll(Scroll::toRow(10));
  list.scroll(Scroll::deltaRow(-20));
  EXPECT_EQ(list.viewport, Viewport::top);

  // Exactly to the first row keeps the pin.
  list.scroll(Scroll::toRow(10));
  list.scroll(Scroll::deltaRow(-10));
  EXPECT_EQ(list.viewport, Viewport::pin);
  EXPECT_EQ(offset(), 0u);

  // From active: 5 up puts the pin on row 71; 5 down returns to active.
  list.scroll(Scroll::active());
  list.scroll(Scroll::deltaRow(-5));
  EXPECT_EQ(list.viewport, Viewport::pin);
  EXPECT_FALSE(list.viewport_pin_row_offset.has_value());
  EXPECT_EQ(offset(), 71u);
  list.scroll(Scroll::deltaRow(5));
  EXPECT_EQ(list.viewport, Viewport::active);

  // From active: down changes nothing; far up clamps to the top.
  list.scroll(Scroll::deltaRow(3));
  EXPECT_EQ(list.viewport, Viewport::active);
  list.scroll(Scroll::deltaRow(-1000));
  EXPECT_EQ(list.viewport, Viewport::top);

  // From top: up changes nothing; 3 down is the pin on row 3; far down is active.
  list.scroll(Scroll::deltaRow(-3));
  EXPECT_EQ(list.viewport, Viewport::top);
  list.scroll(Scroll::deltaRow(3));
  EXPECT_EQ(list.viewport, Viewport::pin);
  EXPECT_EQ(pinRow(), 3u);
  list.scroll(Scroll::top());
  list.scroll(Scroll::deltaRow(1000));
  EXPECT_EQ(list.viewport, Viewport::active);
  list.scroll(Scroll::deltaRow(INT64_MIN));
  EXPECT_EQ(list.viewport, Viewport::top);
}

TEST_F(Scrolling, DeltaRowMovesThePinAcrossPagesAndKeepsTheOffsetExact) {
  list.scroll(Scroll::toRow(38));
  Pin* const anchor = list.viewport_pin;
  list.scroll(Scroll::deltaRow(3)); // into the second page
  EXPECT_EQ(list.viewport_pin, anchor);
  EXPECT_EQ(list.viewport_pin->node, nodeAt(list, 1));
  EXPECT_EQ(list.viewport_pin->y, 1);
  EXPECT_EQ(list.viewport_pin_row_offset, 41u);
  list.scroll(Scroll::deltaRow(34)); // row 75, the last one above the active area
  EXPECT_EQ(list.viewport, Viewport::pin);
  EXPECT_EQ(list.viewport_pin_row_offset, 75u);
  list.scroll(Scroll::deltaRow(-35));
  EXPECT_EQ(list.viewport_pin_row_offset, 40u);
  EXPECT_EQ(list.viewport_pin->node, nodeAt(list, 1));
  EXPECT_EQ(list.viewport_pin->y, 0);
  list.scroll(Scroll::deltaRow(36)); // row 76 is active
  EXPECT_EQ(list.viewport, Viewport::active);
  // The integrity check after each scroll compared the offset with the pin.
}

TEST_F(Scrolling, PinRequests) {
  list.scroll(Scroll::toPin(fixture::screenRow(list, 50, 4)));
  EXPECT_EQ(list.viewport, Viewport::pin);
  EXPECT_EQ(pinRow(), 50u);
  EXPECT_EQ(list.viewport_pin->x, 4);
  EXPECT_EQ(offset(), 50u);
  list.scroll(Scroll::toPin(fixture::screenRow(list, 0)));
  EXPECT_EQ(list.viewport, Viewport::top);
  list.scroll(Scroll::toPin(fixture::screenRow(list, 76)));
  EXPECT_EQ(list.viewport, Viewport::active);
  list.scroll(Scroll::toPin(fixture::screenRow(list, 99)));
  EXPECT_EQ(list.viewport, Viewport::active);
}

TEST_F(Scrolling, PositionIsCountedOnceThenCached) {
  markPrompt(list, 30, SemanticPrompt::prompt);
  list.scroll(Scroll::deltaPrompt(-1));
  ASSERT_EQ(list.viewport, Viewport::pin);
  EXPECT_FALSE(list.viewport_pin_row_offset.has_value());
  EXPECT_EQ(list.scrollPosition(), (ScrollPosition{100, 30, 24}));
  EXPECT_EQ(list.viewport_pin_row_offset, 30u);
  // A second call reads the cache: a stale cache shows through (the pin is
  // moved by hand here, which no real mutation does without fixing it).
  list.viewport_pin->y = 1;
  EXPECT_EQ(list.viewport_pin_row_offset, 30u);
  list.pause_integrity_checks = 1;
  EXPECT_EQ(list.scrollPosition().offset, 30u);
  list.pause_integrity_checks = 0;
  list.viewport_pin->y = 30;
}

TEST_F(Scrolling, WithoutScrollbackEveryRequestStaysActive) {
  PageList bare = makeList(80, 24, {40, 30, 30}, 0);
  markPrompt(bare, 10, SemanticPrompt::prompt);
  const Scroll requests[] = {Scroll::top(),
                             Scroll::toRow(10),
                             Scroll::deltaRow(-5),
                             Scroll::deltaPrompt(-1),
                             Scroll::toPin(fixture::screenRow(bare, 3)),
                             Scroll::active()};
  for (const Scroll& r : requests) {
    bare.scroll(r);
    EXPECT_EQ(bare.viewport, Viewport::active);
    EXPECT_EQ(bare.scrollPosition(), (ScrollPosition{24, 0, 24}));
  }
  bare.deinit();
}

TEST_F(Scrolling, DeltaPrompt) {
  for (std::uint32_t y : {5u, 20u, 60u, 80u}) markPrompt(list, y, SemanticPrompt::prompt);
  markPrompt(list, 61, SemanticPrompt::prompt_continuation);
  markPrompt(list, 62, SemanticPrompt::prompt_continuation);

  // Up from active: the nearest prompt above the active area's top, the
  // first row of its block.
  list.scroll(Scroll::deltaPrompt(-1));
  EXPECT_EQ(list.viewport, Viewport::pin);
  EXPECT_EQ(pinRow(), 60u);
  list.scroll(Scroll::deltaPrompt(-1));
  EXPECT_EQ(pinRow(), 20u);
  // Further up than there are prompts: the last one found.
  list.scroll(Scroll::active());
  list.scroll(Scroll::deltaPrompt(-7));
  EXPECT_EQ(pinRow(), 5u);
  // None above: nothing changes.
  list.scroll(Scroll::deltaPrompt(-1));
  EXPECT_EQ(pinRow(), 5u);
  // Down: the block under the viewport's top is not counted.
  list.scroll(Scroll::deltaPrompt(1));
  EXPECT_EQ(pinRow(), 20u);
  list.scroll(Scroll::deltaPrompt(1));
  EXPECT_EQ(pinRow(), 60u);
  // The next prompt down lies in the active area.
  list.scroll(Scroll::deltaPrompt(1));
  EXPECT_EQ(list.viewport, Viewport::active);
  // Zero changes nothing.
  list.scroll(Scroll::deltaPrompt(0));
  EXPECT_EQ(list.viewport, Viewport::active);
}

TEST_F(Scrolling, DeltaPromptSkipsTheBlockAtTheTopAndAPromptOnTheFirstRowAnchorsAPin) {
  markPrompt(list, 0, SemanticPrompt::prompt);
  markPrompt(list, 76, SemanticPrompt::prompt); // the active area's first row
  // With the active top on a prompt, up goes to the previous one.
  list.scroll(Scroll::deltaPrompt(-1));
  EXPECT_EQ(list.viewport, Viewport::pin);
  EXPECT_EQ(pinRow(), 0u);
  EXPECT_EQ(offset(), 0u);
  // From the top row, no prompt further up: nothing changes.
  list.scroll(Scroll::deltaPrompt(-1));
  EXPECT_EQ(list.viewport, Viewport::pin);
  EXPECT_EQ(pinRow(), 0u);
}

TEST_F(Scrolling, DeltaPromptWithoutMarksChangesNothing) {
  list.scroll(Scroll::toRow(30));
  list.scroll(Scroll::deltaPrompt(-1));
  EXPECT_EQ(pinRow(), 30u);
  list.scroll(Scroll::deltaPrompt(3));
  EXPECT_EQ(pinRow(), 30u);
  EXPECT_EQ(list.viewport, Viewport::pin);
}

TEST_F(Scrolling, PinIsActive) {
  const Pin top = list.topLeftPin(PointTag::active); // row 76: row 6 of the third page
  EXPECT_TRUE(list.pinIsActive(top.node, top.y));
  EXPECT_FALSE(list.pinIsActive(top.node, static_cast<std::uint16_t>(top.y - 1)));
  EXPECT_FALSE(list.pinIsActive(nodeAt(list, 1), 29));
  EXPECT_TRUE(list.pinIsActive(nodeAt(list, 2), 29));
  EXPECT_FALSE(list.pinIsActive(nodeAt(list, 0), 0));
}

TEST_F(Scrolling, FixupAfterRowsLeaveTheTop) {
  // Only the bookkeeping is under test: the rows stay, so the list is
  // inconsistent meanwhile and its check is paused. A pin viewport whose
  // offset lies in the rows removed becomes top.
  list.scroll(Scroll::toRow(30));
  list.pause_integrity_checks = 1;
  list.fixupViewport(40);
  EXPECT_EQ(list.viewport, Viewport::top);
  // One further down keeps its pin with the offset reduced.
  list.viewport = Viewport::pin;
  list.viewport_pin_row_offset = 50;
  list.fixupViewport(40);
  EXPECT_EQ(list.viewport, Viewport::pin);
  EXPECT_EQ(list.viewport_pin_row_offset, 10u);
  // One whose pin lies in the active area follows it.
  *list.viewport_pin = fixture::screenRow(list, 80);
  list.fixupViewport(1);
  EXPECT_EQ(list.viewport, Viewport::active);
  list.pause_integrity_checks = 0;
  list.scroll(Scroll::active());
}

TEST(ScrollFixup, TopWithoutHistoryLeftBecomesActive) {
  PageList list = makeList(80, 24, {30});
  list.scroll(Scroll::top());
  list.fixupViewport(0);
  EXPECT_EQ(list.viewport, Viewport::top); // 6 history rows remain
  // Remove the history by hand: the first row is now the active top.
  list.first->page.size.rows = 24;
  list.total_rows = 24;
  list.fixupViewport(6);
  EXPECT_EQ(list.viewport, Viewport::active);
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  list.deinit();
}

} // namespace
} // namespace tolvik::screen
