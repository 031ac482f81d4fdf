// Resetting a page list in place: the rows are blank again on fresh pages,
// pins that followed old text become garbage while the viewport pin stays
// valid, oversized blocks are kept within their bound, the pools keep only
// what the new pages need, and repeated resets hold their memory steady.
#include "screen/page_list.h"

#include "support/page_list_fixture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace tolvik::screen {
namespace {

using fixture::appendNode;

// A node with a page of its own block (larger than a standard one).
PageListNode* appendOversized(PageList& list) {
  Capacity cap = PageList::standardCapacityFor(list.cols);
  cap.rows = 4000;
  EXPECT_GT(Page::layout(cap).total_size, kStandardPageSize);
  auto node = list.createNode(cap);
  EXPECT_TRUE(node.has_value());
  PageListNode* n = *node;
  n->page.size.rows = 10;
  n->prev = list.last;
  list.last->next = n;
  list.last = n;
  list.total_rows += 10;
  return n;
}

TEST(PageListReset, BlankRowsFreshSerialsAndGarbagePins) {
  FailingAllocator alloc(heapAllocator(), std::numeric_limits<std::size_t>::max());
  auto made = PageList::init(alloc, 80, 24, 10'000'000, alloc);
  ASSERT_TRUE(made);
  PageList& list = *made;
  list.first->page.size.rows = 300;
  list.total_rows = 300;
  appendNode(list, 200);
  appendOversized(list);
  appendNode(list, 50);
  ASSERT_TRUE(list.verifyIntegrity());
  const std::uint64_t old_serial = list.last->serial;

  // Text in the old rows, a pin on it and a viewport scrolled up.
  list.first->page.getRowAndCell(3, 5).cell->setCodepoint('x');
  list.last->page.getRowAndCell(7, 49).cell->setCodepoint('y');
  auto pin = list.trackPin(Pin{list.last, 40, 7, false});
  ASSERT_TRUE(pin);
  list.scroll(Scroll::top());
  ASSERT_EQ(list.viewport, Viewport::top);

  list.reset();

  EXPECT_EQ(list.total_rows, 24u);
  ASSERT_EQ(list.first, list.last);
  EXPECT_EQ(list.first->page.size.rows, 24);
  EXPECT_EQ(list.page_size, kStandardPageSize);
  EXPECT_GT(list.first->serial, old_serial);
  EXPECT_EQ(list.page_serial_min, list.first->serial);
  EXPECT_EQ(list.viewport, Viewport::active);
  for (std::uint16_t y = 0; y < 24; ++y) {
    for (const Cell& c : list.first->page.getCells(list.first->page.getRow(y)))
      ASSERT_EQ(c.codepoint(), 0u) << "row " << y;
  }
  EXPECT_EQ(**pin, (Pin{list.first, 0, 0, true}));
  EXPECT_TRUE((*pin)->garbage);
  EXPECT_EQ(*list.viewport_pin, (Pin{list.first, 0, 0, false}));
  EXPECT_FALSE(list.viewport_pin->garbage);
  EXPECT_TRUE(list.verifyIntegrity());

  // One standard block kept and the surplus given back; the oversized block
  // is kept for the next page of its size, within the kept bound.
  EXPECT_EQ(list.page_pool.oversized.count(), 1u);
  EXPECT_LE(list.page_pool.oversized.bytes(), 10'000'000 / PageList::kKeptOversizedFloorShare);
  const std::size_t live = alloc.liveBytes();
  EXPECT_LT(live, 2 * kStandardPageSize + list.page_pool.oversized.bytes());
  list.untrackPin(*pin);
  list.deinit();
  EXPECT_EQ(alloc.liveBytes(), 0u);
}

TEST(PageListReset, RepeatedResetsKeepWhatTheNewPagesNeed) {
  FailingAllocator alloc(heapAllocator(), std::numeric_limits<std::size_t>::max());
  // 1000 columns: 46 rows a page, so 100 rows need three pages.
  auto made = PageList::init(alloc, 1000, 100, 10'000'000, alloc);
  ASSERT_TRUE(made);
  PageList& list = *made;
  // Nodes are small; the page blocks are what the pools must not hoard.
  const std::size_t bound = 3 * kStandardPageSize + 4096;
  for (int i = 0; i < 100; ++i) {
    appendNode(list, 46);
    appendNode(list, 46);
    const std::size_t before = alloc.allocations();
    list.reset();
    // The kept pages are reused: the rebuild itself allocates at most nodes.
    EXPECT_LE(alloc.allocations() - before, 2u);
    ASSERT_LE(alloc.liveBytes(), bound) << "cycle " << i;
    ASSERT_GE(alloc.liveBytes(), 3 * kStandardPageSize);
  }
  std::uint64_t rows = 0;
  for (const PageListNode* n = list.first; n != nullptr; n = n->next) rows += n->page.size.rows;
  EXPECT_EQ(rows, 100u);
  list.deinit();
  EXPECT_EQ(alloc.liveBytes(), 0u);
}

// Kept oversized blocks: the total bound beside few live pages, the floor
// beside a full list, and a size kept twice goes before a size kept once.
TEST(KeptBlocks, SpareSizesGoFirstWithinTheBound) {
  alignas(16) static std::byte arena[64 * 1024];
  static std::vector<std::size_t> freed;
  freed.clear();
  auto free_block = [](Allocator&, std::span<std::byte> b) { freed.push_back(b.size()); };
  Allocator& alloc = heapAllocator();
  std::byte* next = arena;
  auto block = [&next](std::size_t n) {
    const std::span<std::byte> b{next, n};
    next += n;
    return b;
  };
  KeptBlocks kept;
  kept.setLimit(10'000, 30'000);
  for (int i = 0; i < 3; ++i) kept.give(alloc, block(4000), 10'000, free_block);
  kept.give(alloc, block(3000), 10'000, free_block);
  EXPECT_EQ(kept.bytes(), 15'000u);
  EXPECT_TRUE(freed.empty());

  kept.trim(alloc, 30'000, free_block); // a full list: down to the floor
  EXPECT_EQ(kept.bytes(), 7000u);
  EXPECT_EQ(freed, (std::vector<std::size_t>{4000, 4000}));

  kept.give(alloc, block(2000), 30'000, free_block);
  kept.give(alloc, block(4000), 30'000, free_block);   // its size is kept already
  kept.give(alloc, block(5000), 30'000, free_block);   // the largest of sizes kept once
  kept.give(alloc, block(20'000), 15'000, free_block); // past the bound
  EXPECT_EQ(freed, (std::vector<std::size_t>{4000, 4000, 4000, 5000, 20'000}));
  EXPECT_EQ(kept.bytes(), 9000u);
  EXPECT_FALSE(kept.take(3000).empty());
  EXPECT_TRUE(kept.take(3000).empty());
  kept.release(alloc, free_block);

  // The nearest kept size, the larger of two as near; none when none is kept.
  for (const std::size_t n : {std::size_t{3000}, std::size_t{5000}, std::size_t{8000}})
    kept.give(alloc, block(n), 0, free_block);
  const std::pair<std::size_t, std::size_t> nearest[] = {{4000, 5000}, {7000, 8000}, {1, 3000}};
  for (const auto& [asked, got] : nearest) EXPECT_EQ(kept.takeNearest(asked).size(), got) << asked;
  EXPECT_TRUE(kept.takeNearest(4000).empty());
  EXPECT_EQ(kept.count(), 0u);
}

} // namespace
} // namespace tolvik::screen
