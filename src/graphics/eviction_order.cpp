/*
 * Keeps images in a binary heap whose front is the next one to evict. A map beside it records each
 * id's placement count and heap slot, so an image can be moved or erased without a search through
 * the heap. Heap writes that move a node go through one method that updates both sides. An entry
 * stays in the map while its id is queued or has placements, so placements may be added before the
 * image is inserted and outlast its removal from the queue.
 */
#include "graphics/eviction_order.h"

#include "core/assert.h"

#include <algorithm>
#include <utility>

namespace tolvik::graphics {

// The source is left with an empty heap and size 0, so the heap buffer has a single owner.
EvictionOrder::EvictionOrder(EvictionOrder&& other) noexcept
    : entries_(std::move(other.entries_)), heap_(std::exchange(other.heap_, {})),
      size_(std::exchange(other.size_, 0)) {}

EvictionOrder& EvictionOrder::operator=(EvictionOrder&& other) noexcept {
  if (this == &other) return *this;
  // The target must have been released with deinit, because assignment has no allocator to free
  // its buffers with.
  TOLVIK_ASSERT(heap_.empty() && entries_.empty());
  entries_ = std::move(other.entries_);
  heap_ = std::exchange(other.heap_, {});
  size_ = std::exchange(other.size_, 0);
  return *this;
}

void EvictionOrder::deinit(Allocator& alloc) noexcept {
  entries_.deinit(alloc);
  alloc.free(heap_);
  heap_ = {};
  size_ = 0;
}

// Forgets the placement counts too, but keeps the heap buffer for later inserts.
void EvictionOrder::clear() noexcept {
  entries_.removeIf([](const auto&) { return true; }, [](const auto&) {});
  size_ = 0;
}

// Images without placements come first, then older times, then lower ids: an unplaced image of
// time 9 goes before a placed one of time 3. The id breaks ties, so the order does not depend on
// when images were inserted.
bool EvictionOrder::before(const Node& a, const Node& b) noexcept {
  if (a.placed != b.placed) return !a.placed;
  if (a.time != b.time) return a.time < b.time;
  return a.id < b.id;
}

// Writes the node and its recorded slot together; the id must already have an entry. The node that
// was in the slot is overwritten, so callers keep a copy or have moved it.
void EvictionOrder::place(std::size_t slot, const Node& node) noexcept {
  heap_[slot] = node;
  Entry* e = entries_.find(node.id);
  TOLVIK_ASSERT(e != nullptr);
  e->slot = static_cast<std::uint32_t>(slot);
}

// Parents that come after the node move down one by one, and the node is written once at the end.
// The parent of slot 4 is slot 1.
void EvictionOrder::siftUp(std::size_t slot) noexcept {
  const Node node = heap_[slot];
  while (slot > 0) {
    const std::size_t parent = (slot - 1) / 2;
    if (!before(node, heap_[parent])) break;
    place(slot, heap_[parent]);
    slot = parent;
  }
  place(slot, node);
}

void EvictionOrder::siftDown(std::size_t slot) noexcept {
  const Node node = heap_[slot];
  for (;;) {
    std::size_t child = 2 * slot + 1;
    if (child >= size_) break;
    // The earlier of the two children must rise; otherwise it would end up below a sibling that
    // comes after it.
    if (child + 1 < size_ && before(heap_[child + 1], heap_[child])) ++child;
    if (!before(heap_[child], node)) break;
    place(slot, heap_[child]);
    slot = child;
  }
  place(slot, node);
}

// Restores the order after one node has changed; it can be out of place in one direction only, so
// one sift is enough.
void EvictionOrder::fix(std::size_t slot) noexcept {
  if (slot > 0 && before(heap_[slot], heap_[(slot - 1) / 2])) siftUp(slot);
  else siftDown(slot);
}

// The last node fills the gap. With five nodes, removing slot 1 moves slot 4 there and sifts it.
// size_ drops first so that the sift does not look at the vacated last slot.
void EvictionOrder::removeSlot(std::size_t slot) noexcept {
  const std::uint32_t id = heap_[slot].id;
  size_ -= 1;
  if (slot != size_) {
    place(slot, heap_[size_]);
    fix(slot);
  }
  Entry* e = entries_.find(id);
  TOLVIK_ASSERT(e != nullptr);
  // Must precede dropIfUnused, which keeps entries that are still queued.
  e->slot = kNotQueued;
  dropIfUnused(id);
}

void EvictionOrder::dropIfUnused(std::uint32_t id) noexcept {
  const Entry* e = entries_.find(id);
  if (e != nullptr && e->placements == 0 && e->slot == kNotQueued) entries_.remove(id);
}

Result<void> EvictionOrder::growHeap(Allocator& alloc, std::size_t need) noexcept {
  if (need <= heap_.size()) return {};
  // At least doubles: a full heap of 16 that needs 17 grows to 32. If the allocation fails, the
  // old heap stays in use.
  const std::size_t size = std::max({need, heap_.size() * 2, std::size_t{16}});
  auto fresh = alloc.alloc<Node>(size);
  if (!fresh) return fail(Error::OutOfMemory);
  std::copy_n(heap_.data(), size_, fresh->data());
  alloc.free(heap_);
  heap_ = *fresh;
  return {};
}

// The two counts differ because ids with placements need a map entry even when they are not
// queued.
Result<void> EvictionOrder::reserve(Allocator& alloc, std::size_t images, std::size_t ids) noexcept {
  TOLVIK_TRY(growHeap(alloc, images));
  return entries_.reserve(alloc, ids);
}

// The id must not be queued already. Both allocations come before the queue changes, so a failure
// leaves its order and size as they were.
Result<void> EvictionOrder::insert(Allocator& alloc, std::uint32_t id, TransmitTime time) noexcept {
  TOLVIK_TRY(growHeap(alloc, size_ + 1));
  Entry* e = entries_.find(id);
  if (e == nullptr) {
    auto put = entries_.put(alloc, id, Entry{});
    if (!put) return fail(put.error());
    e = put->value;
  }
  TOLVIK_ASSERT(e->slot == kNotQueued);
  const Node node{time, id, e->placements != 0};
  const std::size_t slot = size_++;
  place(slot, node);
  siftUp(slot);
  return {};
}

// An id that is not queued is left alone. Placements survive the removal, and their entry with
// them.
void EvictionOrder::erase(std::uint32_t id) noexcept {
  const Entry* e = entries_.find(id);
  if (e == nullptr || e->slot == kNotQueued) return;
  removeSlot(e->slot);
}

std::optional<std::uint32_t> EvictionOrder::popFront() noexcept {
  if (size_ == 0) return std::nullopt;
  const std::uint32_t id = heap_[0].id;
  removeSlot(0);
  return id;
}

Result<void> EvictionOrder::addPlacement(Allocator& alloc, std::uint32_t id) noexcept {
  Entry* e = entries_.find(id);
  if (e == nullptr) {
    auto put = entries_.put(alloc, id, Entry{});
    if (!put) return fail(put.error());
    e = put->value;
  }
  e->placements += 1;
  // Only the step from 0 to 1 changes the sort order; further placements just raise the count.
  if (e->placements == 1 && e->slot != kNotQueued) {
    heap_[e->slot].placed = true;
    fix(e->slot);
  }
  return {};
}

void EvictionOrder::removePlacement(std::uint32_t id) noexcept {
  Entry* e = entries_.find(id);
  TOLVIK_ASSERT(e != nullptr && e->placements > 0);
  if (e == nullptr || e->placements == 0) return;
  e->placements -= 1;
  // Likewise, only the last placement to go matters: a queued image moves towards the front, and
  // an unqueued id loses its entry.
  if (e->placements != 0) return;
  if (e->slot != kNotQueued) {
    heap_[e->slot].placed = false;
    fix(e->slot);
  } else {
    entries_.remove(id);
  }
}

std::uint32_t EvictionOrder::placementCount(std::uint32_t id) const noexcept {
  const Entry* e = entries_.find(id);
  return e != nullptr ? e->placements : 0;
}

} // namespace tolvik::graphics
