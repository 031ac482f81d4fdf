#pragma once
// The image store's eviction order, kept as images and placements come and
// go instead of being sorted afresh for every image over the budget: a
// program that sends thousands of tiny images past the store's bounds would
// otherwise pay a sort over every image and a scan over every placement for
// each one.
//
// Two parts:
//   entries  image id -> {placements that refer to it, its slot in the heap}
//   heap     a binary min-heap of the stored images by (placed, transmit
//            time, id): unplaced before placed, then oldest, then lowest id
//
// The front of the heap is the image eviction takes next. Adding or removing
// an image costs O(log n); a placement changes its image's key only when its
// image's count goes between 0 and 1, and then costs O(log n) too.
//
// An entry exists while its image is queued or placements refer to its id.

#include "core/allocator.h"
#include "core/expected.h"
#include "graphics/heap_map.h"
#include "graphics/image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tolvik::graphics {

class EvictionOrder {
public:
  EvictionOrder() noexcept = default;
  EvictionOrder(const EvictionOrder&) = delete;
  EvictionOrder& operator=(const EvictionOrder&) = delete;
  EvictionOrder(EvictionOrder&& other) noexcept;
  // The target must hold nothing (released, or never filled).
  EvictionOrder& operator=(EvictionOrder&& other) noexcept;
  ~EvictionOrder() = default; // deinit releases

  void deinit(Allocator& alloc) noexcept;
  // Forgets every image and placement, keeping the memory.
  void clear() noexcept;

  // Room for `images` queued images and `ids` entries, so that the
  // operations below that may allocate cannot fail for that many.
  Result<void> reserve(Allocator& alloc, std::size_t images, std::size_t ids) noexcept;

  // The image `id` is stored with this transmit time. It must not be queued.
  Result<void> insert(Allocator& alloc, std::uint32_t id, TransmitTime time) noexcept;
  // The image `id` leaves the store (its placements, if any, still count).
  void erase(std::uint32_t id) noexcept;
  // Takes the front image off the heap; none when no image is queued.
  std::optional<std::uint32_t> popFront() noexcept;

  // A placement of image `id` was stored or removed.
  Result<void> addPlacement(Allocator& alloc, std::uint32_t id) noexcept;
  void removePlacement(std::uint32_t id) noexcept;
  std::uint32_t placementCount(std::uint32_t id) const noexcept;

  std::size_t queued() const noexcept { return size_; }

private:
  struct Node {
    TransmitTime time;
    std::uint32_t id;
    bool placed;
  };
  struct Entry {
    std::uint32_t placements = 0;
    std::uint32_t slot = kNotQueued;
  };
  struct IdHash {
    static std::uint64_t hash(std::uint32_t id) noexcept { return id; }
  };
  static constexpr std::uint32_t kNotQueued = 0xFFFF'FFFF;

  static bool before(const Node& a, const Node& b) noexcept;
  void place(std::size_t slot, const Node& node) noexcept;
  void siftUp(std::size_t slot) noexcept;
  void siftDown(std::size_t slot) noexcept;
  // Restores the heap around a node whose key changed.
  void fix(std::size_t slot) noexcept;
  void removeSlot(std::size_t slot) noexcept;
  void dropIfUnused(std::uint32_t id) noexcept;
  Result<void> growHeap(Allocator& alloc, std::size_t need) noexcept;

  HeapMap<std::uint32_t, Entry, IdHash> entries_{};
  std::span<Node> heap_{};
  std::size_t size_ = 0;
};

} // namespace tolvik::graphics
