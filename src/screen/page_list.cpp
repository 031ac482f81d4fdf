#include "screen/page_list.h"

#include "core/assert.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace tolvik::screen {

namespace {

// A node from the pool with a zero-filled page for `cap` in a block taken by
// the block rule, beside `live` bytes of pages. The page's size is its whole
// capacity; serial unset.
Result<PageListNode*> takeNode(PageList::NodePool& node_pool, PageList::PagePool& page_pool,
                               const Capacity& cap, std::uint64_t live, std::uint16_t copy_rows = 0,
                               std::uint16_t copy_cols = 0) noexcept {
  const PageLayout layout = pageLayout(cap);
  if (!layout.representable()) return fail(Error::OutOfMemory);
  auto node = node_pool.create();
  if (!node) return fail(node.error());

  std::span<std::byte> block;
  bool zero = false;
  if (layout.total_size <= kStandardPageSize) {
    auto pooled = page_pool.take();
    if (!pooled) {
      node_pool.destroy(*node);
      return fail(pooled.error());
    }
    block = pooled->bytes;
    zero = pooled->zero;
  } else {
    auto own = page_pool.takeOversized(layout.total_size, live);
    if (!own) {
      node_pool.destroy(*node);
      return fail(own.error());
    }
    block = own->bytes;
    zero = own->zero;
  }
  // Page::init fills the cell area (most of a pooled block's 585,728 bytes)
  // with zeros before laying the page out; a pooled block never handed out
  // before is zero already, and so is a fresh oversized block: it is mapped
  // on its own and unmapped when freed, beyond the few the pool keeps. From
  // the general heap, the freed blocks of capacity growth (each larger than
  // the last) would stay with the heap, resident, well past the page budget.
  if (zero) (*node)->page = Page::initZeroed(block, cap);
  else if (copy_rows > 0 || copy_cols > 0)
    (*node)->page = Page::initForCopy(block, cap, copy_rows, copy_cols);
  else (*node)->page = Page::init(block, cap);
  return *node;
}

void freeOversizedPages(PageListNode* first, PageList::PagePool& page_pool) noexcept {
  for (PageListNode* node = first; node != nullptr; node = node->next) {
    if (!PageList::isPooled(node->page)) page_pool.freeOversized(node->page.memory);
  }
}

} // namespace

Result<PageBlockPool::Block> PageBlockPool::takeOversized(std::size_t size, std::uint64_t live) noexcept {
  const std::size_t mapped = oversizedClass(size);
  if (const std::span<std::byte> kept = oversized.take(mapped); !kept.empty())
    return Block{kept.first(size), false};
  // A growth chain needs blocks of several classes, more than the bound
  // keeps of each on colourful output. Where the kept blocks are at the
  // bound, so a fresh block could not be kept beside them, a kept block of
  // another class is resized instead: it keeps the pages it had backed, and
  // only those it gains are faulted in, where a fresh mapping faults in
  // every page the copy writes. Below the bound a fresh block adds the
  // class, as a block taken from another would leave that class short.
  if (const std::span<std::byte> near = oversized.takeNearestAtBound(mapped, live); !near.empty()) {
    if (auto resized = Page::resizeBlock(raw.backing(), near, mapped))
      return Block{resized->first(size), false};
    freeOwnBlock(raw.backing(), near);
  }
  auto own = Page::allocBlock(raw.backing(), mapped);
  if (!own) return fail(own.error());
  return Block{own->first(size), true};
}

void PageBlockPool::freeOwnBlock(Allocator& alloc, std::span<std::byte> block) noexcept {
  Page::freeBlock(alloc, block);
}

Capacity PageList::standardCapacityFor(std::uint16_t cols) noexcept {
  if (auto cap = kStandardCapacity.adjust({cols})) return *cap;
  Capacity cap = kStandardCapacity;
  cap.cols = cols;
  cap.rows = kFallbackPageRows;
  return cap;
}

Result<PageList::Pages> PageList::initPages(NodePool& node_pool, PagePool& page_pool, std::uint64_t& serial,
                                            std::uint16_t cols, std::uint16_t rows) noexcept {
  const Capacity cap = standardCapacityFor(cols);
  const PageLayout layout = pageLayout(cap);
  TOLVIK_ASSERT(layout.total_size < (std::uint64_t{1} << 32));
  TOLVIK_ASSERT(rows >= 1);

  Pages pages;
  std::uint16_t remaining = rows;
  while (remaining > 0) {
    auto node = takeNode(node_pool, page_pool, cap, pages.page_size);
    if (!node) {
      // Pooled blocks and nodes stay in their pools for the caller to release.
      freeOversizedPages(pages.first, page_pool);
      return fail(Error::OutOfMemory);
    }
    Node* n = *node;
    const std::uint16_t placed = remaining < cap.rows ? remaining : cap.rows;
    n->page.size = {cap.cols, placed};
    remaining = static_cast<std::uint16_t>(remaining - placed);
    n->serial = serial++;
    n->prev = pages.last;
    n->next = nullptr;
    if (pages.last != nullptr) pages.last->next = n;
    else pages.first = n;
    pages.last = n;
    pages.page_size += blockSizeFor(layout.total_size);
  }
  return pages;
}

Result<PageList> PageList::init(Allocator& alloc, std::uint16_t cols, std::uint16_t rows,
                                std::uint64_t max_scrollback, Allocator& page_alloc) noexcept {
  TOLVIK_ASSERT(cols >= 1 && rows >= 1);
  PageList list;
  list.alloc = &alloc;
  list.cols = cols;
  list.rows = rows;
  list.node_pool = NodePool::init(alloc);
  list.page_pool = PagePool::init(page_alloc, kStandardPageSize);
  list.pin_pool = PinPool::init(alloc);

  if (!list.node_pool.preheat(kPreheatNodes) || !list.page_pool.preheat(kPreheatPages) ||
      !list.pin_pool.preheat(kPreheatPins)) {
    list.deinitPools();
    return fail(Error::OutOfMemory);
  }

  std::uint64_t serial = 0;
  auto pages = initPages(list.node_pool, list.page_pool, serial, cols, rows);
  if (!pages) {
    list.deinitPools();
    return fail(pages.error());
  }
  list.first = pages->first;
  list.last = pages->last;
  list.page_size = pages->page_size;
  list.page_serial = serial;
  static std::atomic<std::uint64_t> lists_made{0};
  list.identity = lists_made.fetch_add(1, std::memory_order_relaxed) + 1;

  const auto per_page = kStandardCapacity.adjust({cols});
  const std::uint64_t rows_per_page = per_page ? per_page->rows : kFallbackPageRows;
  list.min_budget = rows_per_page >= rows ? kMinPageBudget
                                          : (rows - 1u) / rows_per_page * kStandardPageSize + kMinPageBudget;
  // Freed oversized blocks kept for reuse: with the pages, at most a quarter
  // more than the budget, and beside a full list up to half the budget (a
  // page of styled or linked text passes through several sizes as it fills),
  // but never more than a quarter and 4 MiB, so pages and kept blocks
  // together stay within 1.25 times the budget and 4 MiB at any budget.
  const std::uint64_t budget = std::max(max_scrollback, list.min_budget);
  const std::uint64_t share = budget / kKeptOversizedShare;
  const std::uint64_t floor = std::min(budget / kKeptOversizedFloorShare, share + (std::uint64_t{4} << 20));
  list.page_pool.oversized.setLimit(floor, budget + share);

  // Oversized page blocks are not in any pool: free them as well, so a
  // failed init leaves nothing behind.
  auto release = [&list]() noexcept {
    list.tracked_pins.deinit();
    freeOversizedPages(list.first, list.page_pool);
    list.deinitPools();
  };
  list.tracked_pins = PinSet::init(alloc);
  auto viewport_pin = list.pin_pool.create();
  if (!viewport_pin) {
    release();
    return fail(Error::OutOfMemory);
  }
  **viewport_pin = Pin{list.first, 0, 0, false};
  if (!list.tracked_pins.insert(*viewport_pin)) {
    release();
    return fail(Error::OutOfMemory);
  }
  list.viewport_pin = *viewport_pin;

  list.page_serial_min = 0;
  list.total_rows = rows;
  list.scrollback_budget = max_scrollback;
  list.viewport = Viewport::active;
  list.viewport_pin_row_offset.reset();
  list.pause_integrity_checks = 0;

  list.assertIntegrity();
  return list;
}

void PageList::takeFrom(PageList& other) noexcept {
  // Keep this in step with the fields of PageList.
  alloc = std::exchange(other.alloc, nullptr);
  node_pool = std::move(other.node_pool);
  page_pool = std::move(other.page_pool);
  pin_pool = std::move(other.pin_pool);
  first = std::exchange(other.first, nullptr);
  last = std::exchange(other.last, nullptr);
  page_serial = std::exchange(other.page_serial, 0);
  identity = std::exchange(other.identity, 0);
  page_serial_min = std::exchange(other.page_serial_min, 0);
  page_size = std::exchange(other.page_size, 0);
  scrollback_budget = std::exchange(other.scrollback_budget, 0);
  min_budget = std::exchange(other.min_budget, 0);
  total_rows = std::exchange(other.total_rows, 0);
  tracked_pins = std::move(other.tracked_pins);
  viewport = std::exchange(other.viewport, Viewport::active);
  viewport_pin = std::exchange(other.viewport_pin, nullptr);
  viewport_pin_row_offset = std::exchange(other.viewport_pin_row_offset, std::nullopt);
  pause_integrity_checks = std::exchange(other.pause_integrity_checks, 0);
  cols = std::exchange(other.cols, 0);
  rows = std::exchange(other.rows, 0);
}

PageList& PageList::operator=(PageList&& other) noexcept {
  if (this != &other) {
    deinit();
    takeFrom(other);
  }
  return *this;
}

void PageList::deinit() noexcept {
  if (first == nullptr) return; // moved from, or released already
  assertIntegrity();
  tracked_pins.deinit();
  freeOversizedPages(first, page_pool);
  deinitPools();
  first = nullptr;
  last = nullptr;
  viewport_pin = nullptr;
  page_size = 0;
  total_rows = 0;
}

void PageList::deinitPools() noexcept {
  node_pool.deinit();
  page_pool.deinit();
  pin_pool.deinit();
}

Result<PageListNode*> PageList::createNode(const Capacity& cap) noexcept {
  return createNodeForCopy(cap, 0, 0);
}

Result<PageListNode*> PageList::createNodeForCopy(const Capacity& cap, std::uint16_t copy_rows,
                                                  std::uint16_t copy_cols) noexcept {
  auto node = takeNode(node_pool, page_pool, cap, page_size, copy_rows, copy_cols);
  if (!node) return fail(node.error());
  (*node)->prev = nullptr;
  (*node)->next = nullptr;
  (*node)->serial = page_serial++;
  page_size += blockSize((*node)->page);
  page_pool.trimOversized(page_size);
  return *node;
}

void PageList::destroyNodeMemory(Node* node) noexcept {
  TOLVIK_ASSERT(node != nullptr);
  page_size -= blockSize(node->page);
  if (isPooled(node->page)) page_pool.give(node->page.memory.data());
  else page_pool.giveOversized(node->page.memory, page_size);
  node->page.memory = {};
  node_pool.destroy(node);
}

} // namespace tolvik::screen
