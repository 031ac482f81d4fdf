// Page list structure: the first pages for a table of screen sizes, the byte
// accounting by the block rule, the budget floor, the pools (recycling, bulk
// release, out-of-memory at every allocation without a leak) and node reuse.
#include "screen/page_list.h"

#include "support/page_list_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvik::screen {
namespace {

using fixture::appendNode;
using fixture::nodeAt;

struct InitCase {
  std::uint16_t cols;
  std::uint16_t rows;
  std::vector<std::uint16_t> page_rows;
  std::uint64_t page_size;
  std::uint64_t min_budget;
};

TEST(PageListInit, PagesSerialsAndBudgets) {
  const std::uint64_t oversized = Page::layout(PageList::standardCapacityFor(46708)).total_size;
  ASSERT_GT(oversized, kStandardPageSize);
  const InitCase cases[] = {
      // 576 rows of 80 columns fit a standard block.
      {80, 24, {24}, kStandardPageSize, 1171456},
      {1, 1, {1}, kStandardPageSize, 1171456},
      // 46 rows of 1000 columns: a 581,632-byte layout, still pooled.
      {1000, 100, {46, 46, 8}, 3 * kStandardPageSize, 2342912},
      // Not one row fits a standard block: 215-row pages of their own size.
      {46708, 300, {215, 85}, 2 * oversized, 1 * kStandardPageSize + 1171456},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cols << "x" << c.rows);
    auto made = PageList::init(heapAllocator(), c.cols, c.rows, 0);
    ASSERT_TRUE(made.has_value());
    PageList list = std::move(*made);
    EXPECT_EQ(list.page_size, c.page_size);
    EXPECT_EQ(list.min_budget, c.min_budget);
    EXPECT_EQ(list.total_rows, c.rows);
    EXPECT_EQ(list.page_serial, c.page_rows.size());
    EXPECT_EQ(list.page_serial_min, 0u);
    EXPECT_EQ(list.first->prev, nullptr);
    EXPECT_EQ(list.last->next, nullptr);
    std::size_t i = 0;
    for (PageListNode* n = list.first; n != nullptr; n = n->next, ++i) {
      ASSERT_LT(i, c.page_rows.size());
      EXPECT_EQ(n->page.size.rows, c.page_rows[i]);
      EXPECT_EQ(n->page.size.cols, c.cols);
      EXPECT_EQ(n->serial, i);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(n->page.memory.data()) % 4096, 0u);
      if (n->next != nullptr) {
        EXPECT_EQ(n->next->prev, n);
      }
    }
    EXPECT_EQ(i, c.page_rows.size());
    EXPECT_EQ(list.viewport, Viewport::active);
    EXPECT_EQ(*list.viewport_pin, (Pin{list.first, 0, 0, false}));
    EXPECT_EQ(list.tracked_pins.count(), 1u);
    EXPECT_TRUE(list.tracked_pins.contains(list.viewport_pin));
    EXPECT_FALSE(list.viewport_pin_row_offset.has_value());
    EXPECT_TRUE(list.verifyIntegrity().has_value());
    list.deinit();
  }
}

TEST(PageListInit, StandardPageOf80ColumnsHolds576Rows) {
  auto made = PageList::init(heapAllocator(), 80, 24, 0);
  ASSERT_TRUE(made.has_value());
  PageList list = std::move(*made);
  EXPECT_EQ(list.first->page.capacity.rows, 576);
  EXPECT_EQ(list.first->page.capacity.cols, 80);
  EXPECT_TRUE(PageList::isPooled(list.first->page));
  list.deinit();
}

TEST(PageListInit, RowsAreBlank) {
  auto made = PageList::init(heapAllocator(), 80, 24, 0);
  ASSERT_TRUE(made.has_value());
  PageList list = std::move(*made);
  Page& page = list.first->page;
  for (std::uint16_t y = 0; y < page.size.rows; ++y) {
    EXPECT_EQ(page.getRow(y)->bits & Row::kFlagsMask, 0u);
    for (const Cell& c : page.getCells(page.getRow(y))) EXPECT_EQ(c.bits, 0u);
  }
  list.deinit();
}

// Every allocation the list makes (pools, set, oversized pages) fails in
// turn: each failure is OutOfMemory with nothing left allocated.
TEST(PageListInit, OutOfMemoryAtEveryStepLeaksNothing) {
  for (const std::uint16_t cols : {std::uint16_t{80}, std::uint16_t{46708}}) {
    for (std::size_t budget = 0;; ++budget) {
      SCOPED_TRACE(::testing::Message() << "cols " << cols << " successes " << budget);
      // The small records and the page blocks fail separately.
      FailingAllocator records(heapAllocator(), budget);
      FailingAllocator blocks(heapAllocator(), 1000);
      auto made = PageList::init(records, cols, 300, 0, blocks);
      if (made) {
        PageList list = std::move(*made);
        list.deinit();
        EXPECT_EQ(records.liveBytes(), 0u);
        EXPECT_EQ(blocks.liveBytes(), 0u);
        break;
      }
      EXPECT_EQ(made.error(), Error::OutOfMemory);
      EXPECT_EQ(records.liveBytes(), 0u);
      EXPECT_EQ(blocks.liveBytes(), 0u);
      ASSERT_LT(budget, 20u);
    }
    for (std::size_t budget = 0;; ++budget) {
      SCOPED_TRACE(::testing::Message() << "cols " << cols << " block successes " << budget);
      FailingAllocator blocks(heapAllocator(), budget);
      auto made = PageList::init(heapAllocator(), cols, 300, 0, blocks);
      if (made) {
        PageList list = std::move(*made);
        list.deinit();
        EXPECT_EQ(blocks.liveBytes(), 0u);
        break;
      }
      EXPECT_EQ(made.error(), Error::OutOfMemory);
      EXPECT_EQ(blocks.liveBytes(), 0u);
      ASSERT_LT(budget, 20u);
    }
  }
}

TEST(PageListInit, PooledPagesGoBackInBulkOversizedOnesOneByOne) {
  {
    FailingAllocator blocks(heapAllocator(), 1000);
    auto made = PageList::init(heapAllocator(), 80, 24, 0, blocks);
    ASSERT_TRUE(made.has_value());
    PageList list = std::move(*made);
    // The pre-filled pool already held the first page's block.
    EXPECT_EQ(blocks.allocations(), PageList::kPreheatPages);
    list.deinit();
    EXPECT_EQ(blocks.frees(), PageList::kPreheatPages);
    EXPECT_EQ(blocks.liveBytes(), 0u);
  }
  {
    FailingAllocator blocks(heapAllocator(), 1000);
    auto made = PageList::init(heapAllocator(), 46708, 300, 0, blocks);
    ASSERT_TRUE(made.has_value());
    PageList list = std::move(*made);
    EXPECT_EQ(blocks.allocations(), PageList::kPreheatPages + 2);
    list.deinit();
    EXPECT_EQ(blocks.frees(), PageList::kPreheatPages + 2);
    EXPECT_EQ(blocks.liveBytes(), 0u);
  }
}

TEST(PageListNodes, GivenBackAndTakenAgainGetsFreshSerialAndZeroedBlock) {
  PageList list = fixture::makeList(80, 24, {24});
  const Capacity cap = PageList::standardCapacityFor(80);
  auto node = list.createNode(cap);
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ((*node)->serial, 1u);
  EXPECT_EQ(list.page_size, 2 * kStandardPageSize);
  PageListNode* taken = *node;
  std::byte* block = taken->page.memory.data();
  std::memset(block, 0xAB, kStandardPageSize); // the whole pooled block, past the layout too

  list.destroyNodeMemory(taken);
  EXPECT_EQ(list.page_size, kStandardPageSize);

  auto again = list.createNode(cap);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, taken);                       // the free lists recycle
  EXPECT_EQ((*again)->page.memory.data(), block); // the same block
  EXPECT_EQ((*again)->serial, 2u);
  // Zero-filled before the layout: blank rows and cells, nothing left past it.
  Page& page = (*again)->page;
  for (std::uint16_t y = 0; y < page.capacity.rows; ++y) {
    ASSERT_EQ(page.getRow(y)->bits & Row::kFlagsMask, 0u) << y;
    for (const Cell& c : page.getCells(page.getRow(y))) ASSERT_EQ(c.bits, 0u) << y;
  }
  for (std::size_t i = page.memory.size(); i < kStandardPageSize; ++i) ASSERT_EQ(block[i], std::byte{0}) << i;
  EXPECT_EQ(page.getRow(575)->cells().offset, list.first->page.getRow(575)->cells().offset);
  list.destroyNodeMemory(*again);
  list.deinit();
}

TEST(PageListNodes, OversizedNodeIsCountedByItsLayoutAndFreed) {
  FailingAllocator blocks(heapAllocator(), 1000);
  auto made = PageList::init(heapAllocator(), 80, 24, 0, blocks);
  ASSERT_TRUE(made.has_value());
  PageList list = std::move(*made);
  Capacity big = PageList::standardCapacityFor(80);
  big.rows = 2000; // more rows than a standard block holds
  const std::uint64_t total = Page::layout(big).total_size;
  ASSERT_GT(total, kStandardPageSize);

  auto node = list.createNode(big);
  ASSERT_TRUE(node.has_value());
  EXPECT_FALSE(PageList::isPooled((*node)->page));
  EXPECT_EQ(list.page_size, kStandardPageSize + total);
  EXPECT_EQ(blocks.allocations(), PageList::kPreheatPages + 1);
  list.destroyNodeMemory(*node);
  EXPECT_EQ(list.page_size, kStandardPageSize);
  EXPECT_EQ(blocks.frees(), 1u);
  list.deinit();
  EXPECT_EQ(blocks.liveBytes(), 0u);
}

TEST(PageListNodes, FailedBlockPutsTheNodeBack) {
  FailingAllocator blocks(heapAllocator(), PageList::kPreheatPages);
  auto made = PageList::init(heapAllocator(), 80, 24, 0, blocks);
  ASSERT_TRUE(made.has_value());
  PageList list = std::move(*made);
  // Three pooled blocks remain; the fourth request must allocate and fails.
  std::vector<PageListNode*> nodes;
  for (int i = 0; i < 3; ++i) {
    auto n = list.createNode(PageList::standardCapacityFor(80));
    ASSERT_TRUE(n.has_value());
    nodes.push_back(*n);
  }
  const std::uint64_t serial = list.page_serial;
  auto failed = list.createNode(PageList::standardCapacityFor(80));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), Error::OutOfMemory);
  // Four nodes are in use; the one taken for the failed page went back.
  EXPECT_EQ(list.node_pool.raw.freeCount(), list.node_pool.raw.obtained() - 4);
  EXPECT_EQ(list.page_serial, serial);
  EXPECT_EQ(list.page_size, 4 * kStandardPageSize);
  for (PageListNode* n : nodes) list.destroyNodeMemory(n);
  list.deinit();
  EXPECT_EQ(blocks.liveBytes(), 0u);
}

TEST(MemoryPool, RecyclesItemsAndGrowsBySlabs) {
  FailingAllocator backing(heapAllocator(), 1000);
  MemoryPool pool = MemoryPool::init(backing, 16, 8, 4);
  ASSERT_TRUE(pool.preheat(3).has_value());
  EXPECT_EQ(backing.allocations(), 1u);
  std::vector<void*> items;
  for (int i = 0; i < 3; ++i) items.push_back(*pool.take());
  EXPECT_EQ(backing.allocations(), 1u); // the pre-filled items
  items.push_back(*pool.take());        // a new slab
  EXPECT_EQ(backing.allocations(), 2u);
  EXPECT_EQ(pool.obtained(), 6u);
  for (void* item : items) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(item) % 8, 0u);
  pool.give(items[1]);
  EXPECT_EQ(*pool.take(), items[1]);
  pool.deinit();
  EXPECT_EQ(backing.frees(), 2u);
  EXPECT_EQ(backing.liveBytes(), 0u);
}

TEST(MemoryPool, PageBlocksStayAligned) {
  PageBlockPool pool = PageBlockPool::init(heapAllocator(), kStandardPageSize);
  std::vector<std::byte*> blocks;
  for (int i = 0; i < 3; ++i) {
    auto b = pool.take();
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->bytes.size(), kStandardPageSize);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b->bytes.data()) % 4096, 0u);
    blocks.push_back(b->bytes.data());
  }
  EXPECT_EQ(pool.raw.obtained(), 3u); // one block per slab
  pool.deinit();
}

// Only a block never handed out is reported zero: one given back, or kept by
// a reset, may hold a page's cells and must be filled again. Slabs that
// cannot be had fail the take, and everything goes back with the pool.
TEST(MemoryPool, OnlyFreshPageBlocksAreReportedZero) {
  FailingAllocator backing(heapAllocator(), 3);
  PageBlockPool pool = PageBlockPool::init(backing, kStandardPageSize);
  ASSERT_TRUE(pool.preheat(2).has_value());
  const auto allZero = [](std::span<std::byte> bytes) {
    for (std::byte b : bytes)
      if (b != std::byte{0}) return false;
    return true;
  };

  auto a = pool.take();
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->zero);
  EXPECT_TRUE(allZero(a->bytes)); // the free-list link is cleared too
  std::memset(a->bytes.data(), 0xAB, a->bytes.size());
  pool.give(a->bytes.data());

  auto again = pool.take(); // given back blocks come first
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->bytes.data(), a->bytes.data());
  EXPECT_FALSE(again->zero);
  auto fresh = pool.take();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(fresh->zero);
  EXPECT_TRUE(allZero(fresh->bytes));
  auto grown = pool.take(); // a new slab, zeroed as well
  ASSERT_TRUE(grown.has_value());
  EXPECT_TRUE(grown->zero);
  EXPECT_TRUE(allZero(grown->bytes));
  std::memset(grown->bytes.data(), 0xCD, grown->bytes.size());
  auto refused = pool.take(); // the backing allows no fourth block
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::OutOfMemory);

  pool.reset(2);
  EXPECT_EQ(backing.frees(), 1u);
  for (int i = 0; i < 2; ++i) {
    auto kept = pool.take();
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->zero);
  }
  pool.deinit();
  EXPECT_EQ(backing.frees(), 3u);
  EXPECT_EQ(backing.liveBytes(), 0u);
}

// Counts the mapped blocks a pool asks for and resizes, and can refuse the
// resizes; everything else goes to the heap.
class MappedCountingAllocator final : public Allocator {
public:
  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    return heapAllocator().allocate(size, alignment);
  }
  void deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept override {
    heapAllocator().deallocate(ptr, size, alignment);
  }
  void* allocateMapped(std::size_t size, std::size_t alignment) noexcept override {
    maps += 1;
    live += size;
    return heapAllocator().allocateMapped(size, alignment);
  }
  void deallocateMapped(void* ptr, std::size_t size, std::size_t alignment) noexcept override {
    unmaps += 1;
    live -= size;
    heapAllocator().deallocateMapped(ptr, size, alignment);
  }
  void* resizeMapped(void* ptr, std::size_t old_size, std::size_t new_size,
                     std::size_t alignment) noexcept override {
    if (refuse_resize) return nullptr;
    resizes += 1;
    void* resized = heapAllocator().resizeMapped(ptr, old_size, new_size, alignment);
    if (resized != nullptr) live = live - old_size + new_size;
    return resized;
  }

  std::size_t maps = 0;
  std::size_t unmaps = 0;
  std::size_t resizes = 0;
  std::size_t live = 0;
  bool refuse_resize = false;
};

// With the kept blocks at their bound, an oversized page of a class none is
// kept of takes the nearest kept block resized to its class, its contents
// undefined; one of a kept class takes that block as it is; a refused resize
// frees the kept block and maps a fresh, zero one. Below the bound a fresh
// block is mapped and the kept one stays. Every block handed out is as long
// as asked and writable.
TEST(MemoryPool, OversizedBlocksOfAnotherClassAreResizedAtTheBound) {
  MappedCountingAllocator backing;
  PageBlockPool pool = PageBlockPool::init(backing, kStandardPageSize);
  pool.oversized.setLimit(1'000'000, 1'000'000);
  const auto take = [&pool](std::size_t size) {
    auto b = pool.takeOversized(size, 0);
    EXPECT_TRUE(b.has_value());
    EXPECT_EQ(b->bytes.size(), size);
    std::memset(b->bytes.data(), 0xAB, size);
    return *b;
  };

  const PageBlockPool::Block first = take(700'000);
  EXPECT_TRUE(first.zero);
  pool.giveOversized(first.bytes, 0);
  const PageBlockPool::Block grown = take(900'000);
  EXPECT_FALSE(grown.zero);
  EXPECT_EQ(backing.maps, 1u);
  EXPECT_EQ(backing.resizes, 1u);
  EXPECT_EQ(pool.oversized.count(), 0u);
  pool.giveOversized(grown.bytes, 0);
  const PageBlockPool::Block same_class = take(890'000);
  EXPECT_FALSE(same_class.zero);
  EXPECT_EQ(same_class.bytes.data(), grown.bytes.data());
  EXPECT_EQ(backing.resizes, 1u);

  pool.giveOversized(same_class.bytes, 0);
  backing.refuse_resize = true;
  const PageBlockPool::Block fresh = take(600'000);
  EXPECT_TRUE(fresh.zero);
  EXPECT_EQ(backing.maps, 2u);
  EXPECT_EQ(backing.unmaps, 1u);

  pool.giveOversized(fresh.bytes, 0);
  pool.oversized.setLimit(std::uint64_t{64} << 20, std::uint64_t{64} << 20);
  const PageBlockPool::Block beside = take(900'000);
  EXPECT_TRUE(beside.zero);
  EXPECT_EQ(backing.maps, 3u);
  EXPECT_EQ(pool.oversized.count(), 1u);
  pool.freeOversized(beside.bytes);
  pool.deinit();
  EXPECT_EQ(backing.live, 0u);
}

// Records that own memory cannot be copied (a copy released as well would
// free it twice); a move leaves the source empty and safe to release.
static_assert(!std::is_copy_constructible_v<PageList> && !std::is_copy_assignable_v<PageList>);
static_assert(!std::is_copy_constructible_v<PinSet> && !std::is_copy_assignable_v<PinSet>);
static_assert(!std::is_copy_constructible_v<MemoryPool> && !std::is_copy_assignable_v<MemoryPool>);
static_assert(std::is_nothrow_move_constructible_v<PageList> && std::is_nothrow_move_assignable_v<PageList>);

TEST(PageListNodes, MovedListIsReleasedOnceByItsNewOwner) {
  FailingAllocator alloc(heapAllocator(), 1000);
  FailingAllocator blocks(heapAllocator(), 1000);
  auto made = PageList::init(alloc, 80, 24, 0, blocks);
  ASSERT_TRUE(made.has_value());
  PageList a = std::move(*made);
  made->deinit(); // moved from: nothing to release
  PageList b;
  b = std::move(a);
  a.deinit();
  EXPECT_GT(blocks.liveBytes(), 0u);
  EXPECT_TRUE(b.verifyIntegrity().has_value());
  b.deinit();
  EXPECT_EQ(alloc.liveBytes(), 0u);
  EXPECT_EQ(blocks.liveBytes(), 0u);
}

TEST(PageListNodes, AppendedNodesKeepTheListConsistent) {
  PageList list = fixture::makeList(80, 24, {10, 20, 5});
  EXPECT_EQ(list.total_rows, 35u);
  EXPECT_EQ(nodeAt(list, 1)->serial, 1u);
  EXPECT_EQ(nodeAt(list, 2)->serial, 2u);
  EXPECT_EQ(list.page_size, 3 * kStandardPageSize);
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  list.deinit();
}

} // namespace
} // namespace tolvik::screen
