#pragma once
// Pools of fixed-size items that recycle instead of returning memory: the page
// list's nodes, standard page blocks and tracked pins come from these, so a
// terminal that scrolls steadily allocates nothing once its pools are warm.
//
// Items come from slabs obtained from a backing allocator. A slab holds one
// or more items followed by a small footer that chains the slabs together:
//
//   base                                 base + count * item_size
//   | item 0 | item 1 | ... | item n-1 | footer {next slab, base, count} |
//
// Free items form singly linked lists threaded through their first word: one
// of items given back and one of items never handed out. A pool made with
// zeroed slabs obtains them zero from the backing allocator (pages fresh from
// the kernel, for the heap), so an item of the second list is known to be zero
// (its link word is cleared as it is taken) and its taker can skip filling it.
// Nothing goes back to the backing allocator until `deinit`, which frees the
// slabs in bulk wherever their items are.

#include "core/allocator.h"
#include "core/assert.h"
#include "core/expected.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace tolvik::screen {

class MemoryPool {
public:
  MemoryPool() noexcept = default;
  // It owns its slabs: a copy freed as well would free them twice.
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;
  MemoryPool(MemoryPool&& other) noexcept { takeFrom(other); }
  MemoryPool& operator=(MemoryPool&& other) noexcept {
    if (this != &other) {
      if (slabs_ != nullptr) deinit();
      takeFrom(other);
    }
    return *this;
  }
  ~MemoryPool() = default; // released by deinit, like every owning record

  // `item_size` is a multiple of `item_align`, which is at least 8 so a free
  // item can hold the free-list link. A new slab holds as many items as the
  // pool already obtained (doubling), at most `max_slab_items`. With
  // `zeroed_slabs` the slabs come from the backing allocator's zeroed pair.
  static MemoryPool init(Allocator& backing, std::size_t item_size, std::size_t item_align,
                         std::size_t max_slab_items, bool zeroed_slabs = false) noexcept {
    TOLVIK_ASSERT(item_align >= alignof(void*) && item_size % item_align == 0);
    TOLVIK_ASSERT(max_slab_items >= 1);
    MemoryPool pool;
    pool.backing_ = &backing;
    pool.item_size_ = item_size;
    pool.item_align_ = item_align;
    pool.max_slab_items_ = max_slab_items;
    pool.zeroed_slabs_ = zeroed_slabs;
    return pool;
  }

  // Obtains `count` more items onto the free list, in slabs of at most
  // `max_slab_items`. On failure the items of this call are kept (they are
  // released with the pool) and OutOfMemory is returned.
  Result<void> preheat(std::size_t count) noexcept {
    while (count > 0) {
      const std::size_t n = count < max_slab_items_ ? count : max_slab_items_;
      TOLVIK_TRY(addSlab(n));
      count -= n;
    }
    return {};
  }

  struct Taken {
    void* item;
    bool zero; // every byte of the item is zero
  };

  // An item, given back ones first (their memory is warm and already backed).
  // `zero` holds only for one never handed out from a zeroed slab; otherwise
  // the contents are undefined.
  Result<Taken> takeNoting() noexcept {
    if (free_ != nullptr) {
      FreeItem* item = free_;
      free_ = item->next;
      free_count_ -= 1;
      return Taken{item, false};
    }
    if (fresh_ == nullptr) {
      std::size_t n = obtained_ == 0 ? 1 : obtained_;
      if (n > max_slab_items_) n = max_slab_items_;
      TOLVIK_TRY(addSlab(n));
    }
    FreeItem* item = fresh_;
    fresh_ = item->next;
    free_count_ -= 1;
    if (zeroed_slabs_) std::memset(static_cast<void*>(item), 0, sizeof(FreeItem));
    return Taken{item, zeroed_slabs_};
  }

  // An item with undefined contents.
  Result<void*> take() noexcept {
    auto taken = takeNoting();
    if (!taken) return fail(taken.error());
    return taken->item;
  }

  // Puts an item obtained from this pool back on the free list.
  void give(void* item) noexcept {
    TOLVIK_ASSERT(item != nullptr);
    auto* f = static_cast<FreeItem*>(item);
    f->next = free_;
    free_ = f;
    free_count_ += 1;
  }

  // Frees every slab; the pool is empty (and reusable) afterwards.
  void deinit() noexcept {
    SlabFooter* slab = slabs_;
    while (slab != nullptr) {
      SlabFooter* next = slab->next;
      freeSlab(slab);
      slab = next;
    }
    slabs_ = nullptr;
    free_ = nullptr;
    fresh_ = nullptr;
    obtained_ = 0;
    free_count_ = 0;
  }

  // Takes every item back at once, wherever it is, and keeps whole slabs
  // until they hold `keep_items` items (one slab may take it past that); the
  // rest go back to the backing allocator. Every kept item is free afterwards.
  // With one item per slab (page blocks) exactly `keep_items` are kept.
  // Kept items count as given back: any of them may have been written.
  void reset(std::size_t keep_items) noexcept {
    SlabFooter* slab = slabs_;
    slabs_ = nullptr;
    free_ = nullptr;
    fresh_ = nullptr;
    obtained_ = 0;
    free_count_ = 0;
    while (slab != nullptr) {
      SlabFooter* next = slab->next;
      if (obtained_ < keep_items) {
        slab->next = slabs_;
        slabs_ = slab;
        for (std::size_t i = slab->count; i > 0; --i) give(slab->base + (i - 1) * item_size_);
        obtained_ += slab->count;
      } else {
        freeSlab(slab);
      }
      slab = next;
    }
  }

  Allocator& backing() const noexcept { return *backing_; }
  std::size_t itemSize() const noexcept { return item_size_; }
  // Items ever obtained from the backing allocator, and those on the free list.
  std::size_t obtained() const noexcept { return obtained_; }
  std::size_t freeCount() const noexcept { return free_count_; }

private:
  struct FreeItem {
    FreeItem* next;
  };
  struct SlabFooter {
    SlabFooter* next;
    std::byte* base;
    std::size_t count;
  };

  std::size_t footerOffset(std::size_t count) const noexcept {
    const std::size_t a = alignof(SlabFooter);
    return (count * item_size_ + a - 1) / a * a;
  }
  std::size_t slabBytes(std::size_t count) const noexcept { return footerOffset(count) + sizeof(SlabFooter); }
  std::size_t slabAlign() const noexcept {
    return item_align_ > alignof(SlabFooter) ? item_align_ : alignof(SlabFooter);
  }

  void takeFrom(MemoryPool& other) noexcept {
    backing_ = std::exchange(other.backing_, nullptr);
    item_size_ = std::exchange(other.item_size_, 0);
    item_align_ = std::exchange(other.item_align_, 0);
    max_slab_items_ = std::exchange(other.max_slab_items_, 1);
    zeroed_slabs_ = std::exchange(other.zeroed_slabs_, false);
    slabs_ = std::exchange(other.slabs_, nullptr);
    free_ = std::exchange(other.free_, nullptr);
    fresh_ = std::exchange(other.fresh_, nullptr);
    obtained_ = std::exchange(other.obtained_, 0);
    free_count_ = std::exchange(other.free_count_, 0);
  }

  Result<void> addSlab(std::size_t count) noexcept {
    if (count > (static_cast<std::size_t>(-1) - 2 * sizeof(SlabFooter)) / item_size_)
      return fail(Error::OutOfMemory);
    auto bytes = zeroed_slabs_ ? backing_->allocZeroedBytes(slabBytes(count), slabAlign())
                               : backing_->allocBytes(slabBytes(count), slabAlign());
    if (!bytes) return fail(bytes.error());
    auto* base = static_cast<std::byte*>(*bytes);
    auto* footer = new (base + footerOffset(count)) SlabFooter{slabs_, base, count};
    slabs_ = footer;
    // Pushed in reverse so the lowest address is taken first.
    for (std::size_t i = count; i > 0; --i) {
      auto* f = reinterpret_cast<FreeItem*>(base + (i - 1) * item_size_);
      f->next = fresh_;
      fresh_ = f;
    }
    free_count_ += count;
    obtained_ += count;
    return {};
  }

  void freeSlab(SlabFooter* slab) noexcept {
    if (zeroed_slabs_) backing_->freeZeroedBytes(slab->base, slabBytes(slab->count), slabAlign());
    else backing_->freeBytes(slab->base, slabBytes(slab->count), slabAlign());
  }

  Allocator* backing_ = nullptr;
  std::size_t item_size_ = 0;
  std::size_t item_align_ = 0;
  std::size_t max_slab_items_ = 1;
  bool zeroed_slabs_ = false;
  SlabFooter* slabs_ = nullptr;
  FreeItem* free_ = nullptr;  // given back
  FreeItem* fresh_ = nullptr; // never handed out
  std::size_t obtained_ = 0;
  std::size_t free_count_ = 0;
};

// A pool of records of one type. `create` value-initialises the record taken
// (the pool's memory itself is undefined); `destroy` gives it back.
template <class T> class ObjectPool {
  static_assert(std::is_trivially_destructible_v<T>, "pooled records are plain data");
  static constexpr std::size_t kAlign = alignof(T) < alignof(void*) ? alignof(void*) : alignof(T);
  static constexpr std::size_t kItemSize = (sizeof(T) + kAlign - 1) / kAlign * kAlign;

public:
  static constexpr std::size_t kMaxSlabItems = 64;

  static ObjectPool init(Allocator& backing) noexcept {
    ObjectPool pool;
    pool.raw = MemoryPool::init(backing, kItemSize, kAlign, kMaxSlabItems);
    return pool;
  }
  Result<void> preheat(std::size_t count) noexcept { return raw.preheat(count); }
  Result<T*> create() noexcept {
    auto item = raw.take();
    if (!item) return fail(item.error());
    return new (*item) T();
  }
  void destroy(T* object) noexcept { raw.give(object); }
  void reset(std::size_t keep_items) noexcept { raw.reset(keep_items); }
  void deinit() noexcept { raw.deinit(); }

  MemoryPool raw;
};

// Page blocks larger than the pooled ones, given back and kept for the next
// page of their size class: capacity growth makes pages of the same few
// sizes again and again (each style or link doubling, page after page), and
// a kept block is already backed, where a fresh mapping would fault in every
// page the copy writes. Blocks are mapped at their class size (oversizedClass)
// so that nearby sizes share them. The kept bytes are bounded (`setLimit`):
// together with the live pages they stay within a total, and they may always
// hold a floor share, so pages freed in bulk (a cleared scrollback, a reset)
// stay mapped for the pages that fill it again, and a full list keeps no more
// than the floor. Past the bound the blocks of the size kept most often go
// back to the system first, the largest of those, so one block of each size
// a growth chain passes through stays for the next chain. Blocks come from and go
// back to their allocator's mapped pair (Page::allocBlock, Page::freeBlock).
class KeptBlocks {
public:
  static constexpr std::size_t kMaxBlocks = 64;

  KeptBlocks() noexcept = default;
  KeptBlocks(const KeptBlocks&) = delete;
  KeptBlocks& operator=(const KeptBlocks&) = delete;
  KeptBlocks(KeptBlocks&& other) noexcept { takeFrom(other); }
  KeptBlocks& operator=(KeptBlocks&& other) noexcept {
    if (this != &other) {
      TOLVIK_ASSERT(count_ == 0); // released first, like every owning record
      takeFrom(other);
    }
    return *this;
  }
  ~KeptBlocks() = default; // released by release()

  // Kept bytes at most max(floor, total - live bytes).
  void setLimit(std::uint64_t floor, std::uint64_t total) noexcept {
    floor_ = floor;
    total_ = total;
  }
  std::uint64_t bytes() const noexcept { return bytes_; }
  std::size_t count() const noexcept { return count_; }

  // A kept block of exactly `size` bytes (contents undefined), or an empty span.
  std::span<std::byte> take(std::size_t size) noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
      if (blocks_[i].size() != size) continue;
      const std::span<std::byte> block = blocks_[i];
      remove(i);
      return block;
    }
    return {};
  }
  // takeNearest where a block of `size` bytes would not fit under the bound
  // beside the kept ones and `live` bytes of pages; else an empty span.
  std::span<std::byte> takeNearestAtBound(std::size_t size, std::uint64_t live) noexcept {
    if (bytes_ + size <= limitFor(live)) return {};
    return takeNearest(size);
  }
  // The kept block nearest to `size` bytes (any size; contents undefined),
  // the larger one of two as near, or an empty span when none is kept.
  std::span<std::byte> takeNearest(std::size_t size) noexcept {
    std::size_t best = count_;
    std::size_t best_gap = SIZE_MAX;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t n = blocks_[i].size();
      const std::size_t gap = n >= size ? n - size : size - n;
      if (gap < best_gap || (gap == best_gap && n > blocks_[best].size())) {
        best = i;
        best_gap = gap;
      }
    }
    if (best == count_) return {};
    const std::span<std::byte> block = blocks_[best];
    remove(best);
    return block;
  }
  // Keeps the block, or frees it through `alloc` when it does not fit the
  // bound. What goes first is a block of the size kept most often, the
  // largest of those: one block of each size a growth chain passes through
  // serves the next chain better than several of one size.
  // `live` is the size of the pages in use without the block.
  void give(Allocator& alloc, std::span<std::byte> block, std::uint64_t live,
            void (*free_block)(Allocator&, std::span<std::byte>)) noexcept {
    const std::uint64_t limit = limitFor(live);
    if (block.size() > limit) {
      free_block(alloc, block);
      return;
    }
    while (count_ == kMaxBlocks || bytes_ + block.size() > limit) {
      const std::size_t spare = spareIndex(block.size());
      if (spare == count_) {
        free_block(alloc, block);
        return;
      }
      free_block(alloc, blocks_[spare]);
      remove(spare);
    }
    blocks_[count_++] = block;
    bytes_ += block.size();
  }
  // Frees kept blocks, as give() chooses them, until the rest fit beside
  // `live` bytes of pages.
  void trim(Allocator& alloc, std::uint64_t live,
            void (*free_block)(Allocator&, std::span<std::byte>)) noexcept {
    if (bytes_ <= floor_) return;
    const std::uint64_t limit = limitFor(live);
    while (bytes_ > limit) {
      const std::size_t spare = spareIndex(0);
      free_block(alloc, blocks_[spare]);
      remove(spare);
    }
  }
  void release(Allocator& alloc, void (*free_block)(Allocator&, std::span<std::byte>)) noexcept {
    for (std::size_t i = 0; i < count_; ++i) free_block(alloc, blocks_[i]);
    count_ = 0;
    bytes_ = 0;
  }

private:
  std::uint64_t limitFor(std::uint64_t live) const noexcept {
    const std::uint64_t room = total_ > live ? total_ - live : 0;
    return room > floor_ ? room : floor_;
  }
  // The kept block to free first with a block of `incoming` bytes (0: none)
  // about to be kept, or count_ for the incoming one: the size with the most
  // copies, the largest of those, the incoming one on a tie.
  std::size_t spareIndex(std::size_t incoming) const noexcept {
    std::size_t best = count_;
    std::size_t best_copies = 0;
    std::size_t best_size = 0;
    if (incoming != 0) {
      best_copies = 1;
      best_size = incoming;
      for (std::size_t i = 0; i < count_; ++i)
        if (blocks_[i].size() == incoming) best_copies += 1;
    }
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t size = blocks_[i].size();
      if (size == best_size) continue;
      std::size_t copies = size == incoming ? std::size_t{1} : std::size_t{0};
      for (std::size_t j = 0; j < count_; ++j)
        if (blocks_[j].size() == size) copies += 1;
      if (copies > best_copies || (copies == best_copies && size > best_size)) {
        best = i;
        best_copies = copies;
        best_size = size;
      }
    }
    return best;
  }
  void remove(std::size_t i) noexcept {
    bytes_ -= blocks_[i].size();
    blocks_[i] = blocks_[count_ - 1];
    blocks_[count_ - 1] = {};
    count_ -= 1;
  }
  void takeFrom(KeptBlocks& other) noexcept {
    for (std::size_t i = 0; i < kMaxBlocks; ++i) blocks_[i] = std::exchange(other.blocks_[i], {});
    count_ = std::exchange(other.count_, 0);
    bytes_ = std::exchange(other.bytes_, 0);
    floor_ = std::exchange(other.floor_, 0);
    total_ = std::exchange(other.total_, 0);
  }

  std::span<std::byte> blocks_[kMaxBlocks]{};
  std::size_t count_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t floor_ = 0;
  std::uint64_t total_ = 0;
};

// The size of the mapping that holds an oversized page of `size` bytes:
// `size` rounded up to an eighth of the power of two below it (at least the
// 4096-byte page alignment), so blocks of nearby sizes are interchangeable.
// The rounding adds at most an eighth; the tail a page does not use is never
// written by it.
constexpr std::size_t oversizedClass(std::size_t size) noexcept {
  std::size_t octave = 4096;
  while (octave <= size / 2) octave *= 2;
  const std::size_t step = octave / 8 < 4096 ? 4096 : octave / 8;
  return (size + step - 1) / step * step;
}

// Standard page blocks: kept 4096-byte aligned for the page layout, one
// block per slab so the pool never obtains more page memory than it hands out.
// The blocks are obtained zeroed and live until the pool releases them, so a
// page laid out in one never handed out before needs no zero-fill, and a
// scrollback filling up neither writes nor backs every byte of its budget up
// front.
class PageBlockPool {
public:
  static constexpr std::size_t kBlockAlign = 4096;

  static PageBlockPool init(Allocator& backing, std::size_t block_size) noexcept {
    PageBlockPool pool;
    pool.raw = MemoryPool::init(backing, block_size, kBlockAlign, 1, true);
    return pool;
  }
  Result<void> preheat(std::size_t count) noexcept { return raw.preheat(count); }
  struct Block {
    std::span<std::byte> bytes;
    bool zero; // never handed out before: every byte is zero
  };
  // A whole block, given back ones first; their contents are undefined.
  Result<Block> take() noexcept {
    auto taken = raw.takeNoting();
    if (!taken) return fail(taken.error());
    return Block{{static_cast<std::byte*>(taken->item), raw.itemSize()}, taken->zero};
  }
  void give(std::byte* block) noexcept { raw.give(block); }
  void reset(std::size_t keep_blocks) noexcept { raw.reset(keep_blocks); }
  void deinit() noexcept {
    if (oversized.bytes() != 0) oversized.release(raw.backing(), freeOwnBlock);
    raw.deinit();
  }
  Allocator& backing() const noexcept { return raw.backing(); }
  std::size_t blockSize() const noexcept { return raw.itemSize(); }

  // Blocks larger than the pooled ones, each of its own (Page::allocBlock)
  // and mapped at its size class: a kept one of the class first, else,
  // with the kept blocks at their bound beside `live` bytes of pages, the
  // nearest kept one resized to the class, their contents undefined (`zero`
  // false), else a fresh one, zero. The block handed out is `size` bytes
  // long.
  Result<Block> takeOversized(std::size_t size, std::uint64_t live) noexcept;
  // A block from takeOversized, given back: kept for reuse within the bound
  // beside `live` bytes of pages, or freed.
  void giveOversized(std::span<std::byte> block, std::uint64_t live) noexcept {
    oversized.give(raw.backing(), {block.data(), oversizedClass(block.size())}, live, freeOwnBlock);
  }
  // Kept blocks beyond the bound beside `live` bytes of pages, freed.
  void trimOversized(std::uint64_t live) noexcept { oversized.trim(raw.backing(), live, freeOwnBlock); }
  // A block from takeOversized, freed at once.
  void freeOversized(std::span<std::byte> block) noexcept {
    freeOwnBlock(raw.backing(), {block.data(), oversizedClass(block.size())});
  }

  MemoryPool raw;
  KeptBlocks oversized;

private:
  static void freeOwnBlock(Allocator& alloc, std::span<std::byte> block) noexcept;
};

} // namespace tolvik::screen
