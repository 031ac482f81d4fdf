// Tab stops: the default stops for grids narrower and wider than the inline
// part, the heap part of wide grids, edits across the inline/heap boundary,
// and out-of-memory without a leak.
#include "emulation/tabstops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tolvik::emulation {
namespace {

std::vector<std::size_t> stopsOf(const Tabstops& t) {
  std::vector<std::size_t> out;
  for (std::size_t c = 0; c < t.cols; ++c) {
    if (t.get(c)) out.push_back(c);
  }
  return out;
}

std::vector<std::size_t> every8(std::size_t from, std::size_t to) {
  std::vector<std::size_t> out;
  for (std::size_t c = from; c <= to; c += 8) out.push_back(c);
  return out;
}

struct Case {
  std::size_t cols;
  std::vector<std::size_t> stops;
  std::size_t heap_bytes;
};

TEST(Tabstops, DefaultStops) {
  const Case cases[] = {
      {1, {}, 0},
      {8, {}, 0},
      {9, {}, 0},
      {10, {8}, 0},
      {17, {8}, 0},
      {80, every8(8, 72), 0},
      {81, every8(8, 72), 0},
      {512, every8(8, 504), 0},
      // The last column is 512: 504 is the last stop, in the inline part.
      {513, every8(8, 504), 1},
      // 512 and up live in the heap part; 599 is the last column.
      {600, every8(8, 592), 88},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cols << " columns");
    FailingAllocator alloc(heapAllocator(), 1);
    auto stops = Tabstops::init(alloc, c.cols);
    ASSERT_TRUE(stops);
    EXPECT_EQ(stopsOf(*stops), c.stops);
    EXPECT_EQ(stops->dynamic_stops.size(), c.heap_bytes);
    EXPECT_EQ(alloc.liveBytes(), c.heap_bytes);
    stops->deinit(alloc);
    EXPECT_EQ(alloc.liveBytes(), 0u);
  }
}

TEST(Tabstops, EditsOnBothSidesOfTheInlinePart) {
  auto made = Tabstops::init(heapAllocator(), 600);
  ASSERT_TRUE(made);
  Tabstops& t = *made;
  t.set(0);
  t.set(511);
  t.set(513);
  t.set(599);
  t.unset(8);
  t.unset(520);
  t.unset(3); // a column without a stop stays without one
  EXPECT_TRUE(t.get(0) && t.get(511) && t.get(512) && t.get(513) && t.get(599));
  EXPECT_FALSE(t.get(8) || t.get(520) || t.get(3) || t.get(514));

  t.clearAll();
  EXPECT_TRUE(stopsOf(t).empty());
  t.set(100);
  t.set(550);
  t.reset();
  EXPECT_EQ(stopsOf(t), every8(8, 592));
  t.deinit(heapAllocator());
}

TEST(Tabstops, OutOfMemoryLeavesNothing) {
  FailingAllocator alloc(heapAllocator(), 0);
  auto wide = Tabstops::init(alloc, 600);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), Error::OutOfMemory);
  EXPECT_EQ(alloc.liveBytes(), 0u);
  // Grids that fit inline never allocate.
  auto narrow = Tabstops::init(alloc, 512);
  ASSERT_TRUE(narrow);
  EXPECT_EQ(stopsOf(*narrow), every8(8, 504));
}

TEST(Tabstops, MoveHandsOverTheHeapPart) {
  auto made = Tabstops::init(heapAllocator(), 700);
  ASSERT_TRUE(made);
  Tabstops moved = std::move(*made);
  EXPECT_TRUE(made->dynamic_stops.empty());
  EXPECT_EQ(made->cols, 0u);
  EXPECT_EQ(moved.cols, 700u);
  EXPECT_TRUE(moved.get(688));
  moved.deinit(heapAllocator());
}

// next() against a column-by-column walk over get(), for sparse and dense
// stops on both sides of the inline part and for every start and limit
// around the byte edges; the sparse ones leave whole 64-column words of the
// inline part without a stop.
TEST(Tabstops, NextMatchesAWalkOverTheStops) {
  for (const std::size_t cols : {std::size_t{10}, std::size_t{80}, std::size_t{512}, std::size_t{600}}) {
    for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{61},
                                   std::size_t{64}, std::size_t{200}}) {
      auto stops = Tabstops::init(heapAllocator(), cols);
      ASSERT_TRUE(stops);
      stops->clearAll();
      for (std::size_t c = step; c < cols; c += step) stops->set(c);
      for (std::size_t limit = 0; limit <= cols; limit += limit < 20 || limit + 20 > cols ? 1 : 7) {
        for (std::size_t col = 0; col < cols; ++col) {
          std::size_t want = col + 1;
          while (want < limit && !stops->get(want)) ++want;
          want = std::min(want, limit);
          ASSERT_EQ(stops->next(col, limit), want)
              << cols << " cols, every " << step << ", col " << col << ", limit " << limit;
        }
      }
      stops->deinit(heapAllocator());
    }
  }
}

} // namespace
} // namespace tolvik::emulation
