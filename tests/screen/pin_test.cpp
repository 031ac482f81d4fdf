// Pins and points: region corners, point <-> pin conversion in every tag at
// page boundaries, pin movement, and pin tracking with its set.
#include "screen/page_list.h"

#include "support/page_list_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace tolvik::screen {
namespace {

using fixture::makeList;
using fixture::nodeAt;

constexpr PointTag kTags[] = {PointTag::active, PointTag::viewport, PointTag::screen, PointTag::history};

// Pages of 10, 20 and 5 rows (35 rows, 24 shown): the active area starts at
// row 11, inside the second page.
class PinPoints : public ::testing::Test {
protected:
  void SetUp() override { list = makeList(80, 24, {10, 20, 5}); }
  void TearDown() override { list.deinit(); }
  Pin at(unsigned node, std::uint16_t y, std::uint16_t x = 0) { return Pin{nodeAt(list, node), y, x, false}; }
  PageList list;
};

TEST_F(PinPoints, RegionCorners) {
  EXPECT_EQ(list.topLeftPin(PointTag::screen), at(0, 0));
  EXPECT_EQ(list.topLeftPin(PointTag::history), at(0, 0));
  EXPECT_EQ(list.topLeftPin(PointTag::active), at(1, 1));
  EXPECT_EQ(list.topLeftPin(PointTag::viewport), at(1, 1));
  EXPECT_EQ(list.bottomRightPin(PointTag::screen), at(2, 4, 79));
  EXPECT_EQ(list.bottomRightPin(PointTag::active), at(2, 4, 79));
  EXPECT_EQ(list.bottomRightPin(PointTag::viewport), at(2, 4, 79));
  EXPECT_EQ(list.bottomRightPin(PointTag::history), at(1, 0, 79));

  list.viewport = Viewport::top;
  EXPECT_EQ(list.topLeftPin(PointTag::viewport), at(0, 0));
  EXPECT_EQ(list.bottomRightPin(PointTag::viewport), at(1, 13, 79)); // row 23
  list.viewport = Viewport::pin;
  *list.viewport_pin = at(0, 9);
  EXPECT_EQ(list.topLeftPin(PointTag::viewport), at(0, 9));
  EXPECT_EQ(list.bottomRightPin(PointTag::viewport), at(2, 2, 79)); // row 32
  list.viewport = Viewport::active;
}

TEST_F(PinPoints, HistoryEndsOnThePreviousPageWhenTheActiveAreaStartsAPage) {
  PageList other = makeList(80, 24, {11, 19, 5});
  EXPECT_EQ(other.topLeftPin(PointTag::active), (Pin{nodeAt(other, 1), 0, 0, false}));
  EXPECT_EQ(other.bottomRightPin(PointTag::history), (Pin{nodeAt(other, 0), 10, 79, false}));
  other.deinit();
}

TEST(PinCorners, ListOfExactlyRowsRowsHasNoHistory) {
  PageList list = makeList(80, 24, {24});
  EXPECT_EQ(list.topLeftPin(PointTag::active), list.topLeftPin(PointTag::screen));
  EXPECT_FALSE(list.bottomRightPin(PointTag::history).has_value());
  // The history's top-left is still the first row; its points are none below it.
  EXPECT_EQ(list.pointFromPin(PointTag::active, list.topLeftPin(PointTag::screen)),
            (Point{PointTag::active, 0, 0}));
  list.deinit();
}

struct PinCase {
  Point point;
  int node; // -1: none
  std::uint16_t y;
};

TEST_F(PinPoints, PinOfPointAtPageBoundaries) {
  const PinCase cases[] = {
      {{PointTag::screen, 0, 0}, 0, 0},    {{PointTag::screen, 3, 9}, 0, 9}, // last row of the first page
      {{PointTag::screen, 3, 10}, 1, 0},                                     // first row of the second
      {{PointTag::screen, 0, 29}, 1, 19},  {{PointTag::screen, 0, 30}, 2, 0},
      {{PointTag::screen, 0, 34}, 2, 4},  // total_rows - 1: the last row
      {{PointTag::screen, 0, 35}, -1, 0}, // total_rows: past the end
      {{PointTag::active, 0, 0}, 1, 1},    {{PointTag::active, 0, 18}, 1, 19},
      {{PointTag::active, 0, 19}, 2, 0},   {{PointTag::active, 0, 23}, 2, 4},
      {{PointTag::active, 0, 24}, -1, 0},  {{PointTag::active, 80, 0}, -1, 0}, // x = cols
      {{PointTag::viewport, 79, 0}, 1, 1}, {{PointTag::history, 0, 10}, 1, 0}, // the last history row
  };
  for (const PinCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << pointTagName(c.point.tag) << " x " << c.point.x << " y " << c.point.y);
    const std::optional<Pin> p = list.pin(c.point);
    if (c.node < 0) {
      EXPECT_FALSE(p.has_value());
      continue;
    }
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, at(static_cast<unsigned>(c.node), c.y, c.point.x));
    EXPECT_FALSE(p->garbage);
  }
}

// Every row of the list against every tag: the point is the row number less
// the region's first row, none above the region, and converts back.
TEST_F(PinPoints, PointFromPinRoundTripsEveryRowInEveryTag) {
  for (const Viewport v : {Viewport::active, Viewport::top, Viewport::pin}) {
    list.viewport = v;
    *list.viewport_pin = at(0, 5);
    const std::uint32_t tops[] = {11, v == Viewport::active ? 11u : v == Viewport::top ? 0u : 5u, 0, 0};
    for (std::size_t t = 0; t < 4; ++t) {
      const PointTag tag = kTags[t];
      SCOPED_TRACE(::testing::Message() << pointTagName(tag) << " viewport " << static_cast<int>(v));
      for (std::uint32_t row = 0; row < 35; ++row) {
        const Pin p = fixture::screenRow(list, row, 7);
        const std::optional<Point> point = list.pointFromPin(tag, p);
        if (row < tops[t]) {
          EXPECT_FALSE(point.has_value()) << row;
          continue;
        }
        ASSERT_TRUE(point.has_value()) << row;
        EXPECT_EQ(*point, (Point{tag, 7, row - tops[t]}));
        EXPECT_EQ(list.pin(*point), p);
      }
    }
  }
  list.viewport = Viewport::active;
}

TEST_F(PinPoints, PointFromPinOfANodeOutsideTheListIsNone) {
  PageListNode stray;
  stray.page.size = {80, 5};
  EXPECT_FALSE(list.pointFromPin(PointTag::screen, Pin{&stray, 0, 0, false}).has_value());
  // The last history row is above the active area.
  EXPECT_FALSE(list.pointFromPin(PointTag::active, at(1, 0)).has_value());
}

TEST_F(PinPoints, DownAndUpCrossPagesAndReportTheShortfall) {
  const Pin start = at(0, 8, 3);
  EXPECT_EQ(start.down(0).pin, start);
  EXPECT_TRUE(start.down(0).isOffset());
  EXPECT_EQ(start.down(1).pin, at(0, 9, 3));
  EXPECT_EQ(start.down(2).pin, at(1, 0, 3));
  EXPECT_EQ(start.down(22).pin, at(2, 0, 3));
  EXPECT_EQ(start.down(26).pin, at(2, 4, 3));
  EXPECT_TRUE(start.down(26).isOffset());
  const DownResult past = start.down(30);
  ASSERT_TRUE(past.isOverflow());
  EXPECT_EQ(past.pin, at(2, 4, 3));
  EXPECT_EQ(past.remaining, 4u);

  const Pin bottom = at(2, 4, 3);
  EXPECT_EQ(bottom.up(0), bottom);
  EXPECT_EQ(bottom.up(5), at(1, 19, 3));
  EXPECT_EQ(bottom.up(25), at(0, 9, 3));
  EXPECT_EQ(bottom.up(34), at(0, 0, 3));
  EXPECT_FALSE(bottom.up(35).has_value());
}

TEST_F(PinPoints, TrackedPinsAreListedUntilUntracked) {
  auto tracked = list.trackPin(at(1, 3, 4));
  ASSERT_TRUE(tracked.has_value());
  Pin* p = *tracked;
  EXPECT_EQ(*p, at(1, 3, 4));
  EXPECT_TRUE(list.tracked_pins.contains(p));
  EXPECT_EQ(list.tracked_pins.count(), 2u);
  EXPECT_TRUE(list.verifyIntegrity().has_value());

  list.untrackPin(p);
  EXPECT_FALSE(list.tracked_pins.contains(p));
  EXPECT_EQ(list.tracked_pins.count(), 1u);
  // An unknown pin is ignored.
  Pin outside{};
  list.untrackPin(&outside);
  EXPECT_EQ(list.tracked_pins.count(), 1u);
}

// Holders keep a pointer to their pin: the record never moves while other
// pins come and go and the set grows.
TEST_F(PinPoints, TrackedPinRecordsStayPutWhileTheSetGrows) {
  std::vector<Pin*> pins;
  for (std::uint16_t i = 0; i < 200; ++i) {
    auto p = list.trackPin(at(i % 3, static_cast<std::uint16_t>(i % 5), i % 80));
    ASSERT_TRUE(p.has_value());
    pins.push_back(*p);
  }
  for (std::uint16_t i = 0; i < 200; i += 2) list.untrackPin(pins[i]);
  for (std::uint16_t i = 1; i < 200; i += 2) {
    EXPECT_TRUE(list.tracked_pins.contains(pins[i]));
    EXPECT_EQ(*pins[i], at(i % 3, static_cast<std::uint16_t>(i % 5), i % 80));
  }
  EXPECT_EQ(list.tracked_pins.count(), 101u);
  // A mutation walks the set and moves every pin on a node; holders see it.
  for (Pin* p : list.tracked_pins) {
    if (p->node == nodeAt(list, 2)) p->y = 0;
  }
  for (std::uint16_t i = 1; i < 200; i += 2) {
    if (i % 3 == 2) {
      EXPECT_EQ(pins[i]->y, 0);
    }
  }
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  for (std::uint16_t i = 1; i < 200; i += 2) list.untrackPin(pins[i]);
  EXPECT_EQ(list.tracked_pins.count(), 1u);
}

TEST(PinTracking, OutOfMemoryChangesNothing) {
  // Records: node slab, pin slab and the set's first table succeed.
  FailingAllocator alloc(heapAllocator(), 3);
  auto made = PageList::init(alloc, 80, 24, 0);
  ASSERT_TRUE(made.has_value());
  PageList list = std::move(*made);
  // The pre-filled pins and the set's 16 slots (12 entries) need nothing new.
  std::vector<Pin*> pins;
  for (int i = 0; i < 7; ++i) {
    auto p = list.trackPin(Pin{list.first, 1, 1, false});
    ASSERT_TRUE(p.has_value()) << i;
    pins.push_back(*p);
  }
  // The pin pool must grow for the next one.
  auto failed = list.trackPin(Pin{list.first, 1, 1, false});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), Error::OutOfMemory);
  EXPECT_EQ(list.tracked_pins.count(), 8u);
  for (Pin* p : pins) list.untrackPin(p);
  list.deinit();
  EXPECT_EQ(alloc.liveBytes(), 0u);
}

TEST(PinTracking, SetGrowthFailureGivesThePinBack) {
  FailingAllocator alloc(heapAllocator(), 4); // node slab, pin slab, table, one more pin slab
  auto made = PageList::init(alloc, 80, 24, 0);
  ASSERT_TRUE(made.has_value());
  PageList list = std::move(*made);
  std::vector<Pin*> pins;
  for (int i = 0; i < 11; ++i) { // 12 entries fill three quarters of 16 slots
    auto p = list.trackPin(Pin{list.first, 0, 0, false});
    ASSERT_TRUE(p.has_value()) << i;
    pins.push_back(*p);
  }
  const std::size_t free_pins = list.pin_pool.raw.freeCount();
  auto failed = list.trackPin(Pin{list.first, 0, 0, false});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(list.tracked_pins.count(), 12u);
  EXPECT_EQ(list.pin_pool.raw.freeCount(), free_pins);
  for (Pin* p : pins) list.untrackPin(p);
  list.deinit();
  EXPECT_EQ(alloc.liveBytes(), 0u);
}

TEST(PinTrackingDeath, ViewportPinAndPinsOutsideTheListAreProgrammingErrors) {
  if (!kChecksEnabled) GTEST_SKIP() << "assertions are compiled out";
  PageList list = makeList(80, 24, {24});
  EXPECT_DEATH(list.untrackPin(list.viewport_pin), "assertion failed");
  EXPECT_DEATH((void)list.trackPin(Pin{list.first, 24, 0, false}), "assertion failed");
  EXPECT_DEATH((void)list.trackPin(Pin{list.first, 0, 80, false}), "assertion failed");
  PageListNode stray;
  stray.page.size = {80, 5};
  EXPECT_DEATH((void)list.trackPin(Pin{&stray, 0, 0, false}), "assertion failed");
  list.deinit();
}

// The set against a reference under random inserts and removals (removal
// shifts entries back, which is where open addressing goes wrong).
TEST(PinSet, MatchesAReferenceSetUnderRandomChurn) {
  std::vector<Pin> storage(500);
  PinSet set = PinSet::init(heapAllocator());
  std::set<Pin*> reference;
  std::mt19937 rng(12345);
  for (int step = 0; step < 20000; ++step) {
    Pin* p = &storage[rng() % storage.size()];
    if (rng() % 3 != 0) {
      ASSERT_TRUE(set.insert(p).has_value());
      reference.insert(p);
    } else {
      EXPECT_EQ(set.remove(p), reference.erase(p) == 1);
    }
    ASSERT_EQ(set.count(), reference.size());
  }
  for (Pin& p : storage) EXPECT_EQ(set.contains(&p), reference.count(&p) == 1);
  std::set<Pin*> walked;
  for (Pin* p : set) EXPECT_TRUE(walked.insert(p).second);
  EXPECT_EQ(walked, reference);
  set.deinit();
}

} // namespace
} // namespace tolvik::screen
