// The block table: open addressing with linear probing over the block
// addresses, deletion by shifting the following entries back (no
// tombstones, so a long run of decodes never degrades the probes). The
// table grows by doubling at half load; its own memory comes from the same
// allocator and does not count against the cap.

#include "workspace/image/image_alloc.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>

namespace tolvik::workspace {

namespace {

struct Entry {
  void* block = nullptr; // null: free slot
  std::size_t size = 0;
};

constexpr std::size_t kInitialSlots = 64;
constexpr std::size_t kBlockAlign = alignof(std::max_align_t); // what malloc promises

struct BlockTable {
  std::mutex mutex;
  Allocator* allocator = nullptr; // null: the process heap
  std::span<Entry> slots;
  std::size_t count = 0;
  std::size_t live_bytes = 0;
  std::size_t peak_bytes = 0;
  std::size_t refused = 0;

  Allocator& alloc() noexcept { return allocator != nullptr ? *allocator : heapAllocator(); }

  static std::size_t home(const void* block, std::size_t mask) noexcept {
    // Blocks are 16-aligned: drop the zero bits, then mix.
    auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block)) >> 4;
    key *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(key >> 32) & mask;
  }

  Entry* find(const void* block) noexcept {
    if (slots.empty()) return nullptr;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = home(block, mask);; i = (i + 1) & mask) {
      if (slots[i].block == block) return &slots[i];
      if (slots[i].block == nullptr) return nullptr;
    }
  }

  void place(Entry entry) noexcept {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = home(entry.block, mask);
    while (slots[i].block != nullptr) i = (i + 1) & mask;
    slots[i] = entry;
  }

  bool reserveOneMore() noexcept {
    if ((count + 1) * 2 <= slots.size()) return true;
    const std::size_t grown = slots.empty() ? kInitialSlots : slots.size() * 2;
    auto fresh = alloc().alloc<Entry>(grown);
    if (!fresh) return false;
    const std::span<Entry> old = slots;
    slots = *fresh;
    for (const Entry& e : old)
      if (e.block != nullptr) place(e);
    alloc().free(old);
    return true;
  }

  void erase(Entry* entry) noexcept {
    const std::size_t mask = slots.size() - 1;
    std::size_t hole = static_cast<std::size_t>(entry - slots.data());
    slots[hole] = Entry{};
    // Shift back every following entry whose probe run passes the hole.
    for (std::size_t i = (hole + 1) & mask; slots[i].block != nullptr; i = (i + 1) & mask) {
      const std::size_t want = home(slots[i].block, mask);
      const bool passes = hole <= i ? (want <= hole || want > i) : (want <= hole && want > i);
      if (passes) {
        slots[hole] = slots[i];
        slots[i] = Entry{};
        hole = i;
      }
    }
    --count;
  }

  // A new block of `size` bytes entered in the table, or null.
  void* take(std::size_t size) noexcept {
    if (size > kImageAllocCap - live_bytes || !reserveOneMore()) {
      ++refused;
      return nullptr;
    }
    void* block = alloc().allocate(size == 0 ? 1 : size, kBlockAlign);
    if (block == nullptr) {
      ++refused;
      return nullptr;
    }
    place(Entry{block, size});
    ++count;
    live_bytes += size;
    if (live_bytes > peak_bytes) peak_bytes = live_bytes;
    return block;
  }

  void give(Entry* entry) noexcept {
    void* block = entry->block;
    const std::size_t size = entry->size;
    erase(entry);
    live_bytes -= size;
    alloc().deallocate(block, size == 0 ? 1 : size, kBlockAlign);
  }
};

BlockTable& table() noexcept {
  static BlockTable instance;
  return instance;
}

} // namespace

void installImageAllocator(Allocator& allocator) noexcept {
  BlockTable& t = table();
  const std::lock_guard lock(t.mutex);
  // Live blocks must go back where they came from.
  if (t.count != 0 || !t.slots.empty()) return;
  t.allocator = &allocator;
}

void releaseImageAllocator() noexcept {
  BlockTable& t = table();
  const std::lock_guard lock(t.mutex);
  for (Entry& e : t.slots)
    if (e.block != nullptr) t.alloc().deallocate(e.block, e.size == 0 ? 1 : e.size, kBlockAlign);
  t.alloc().free(t.slots);
  t.slots = {};
  t.count = 0;
  t.live_bytes = 0;
  t.allocator = nullptr;
}

void* imageAlloc(std::size_t size) noexcept {
  BlockTable& t = table();
  const std::lock_guard lock(t.mutex);
  return t.take(size);
}

void* imageRealloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return imageAlloc(size);
  BlockTable& t = table();
  const std::lock_guard lock(t.mutex);
  Entry* entry = t.find(block);
  if (entry == nullptr) return nullptr; // not ours: refuse rather than corrupt
  const std::size_t old_size = entry->size;
  if (size == old_size) return block;
  // Counted while both blocks live, as the copy needs them both.
  void* fresh = t.take(size);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, block, old_size < size ? old_size : size);
  t.give(t.find(block)); // the insertion may have moved the entry
  return fresh;
}

void imageFree(void* block) noexcept {
  if (block == nullptr) return;
  BlockTable& t = table();
  const std::lock_guard lock(t.mutex);
  if (Entry* entry = t.find(block)) t.give(entry);
}

ImageAllocStats imageAllocStats() noexcept {
  BlockTable& t = table();
  const std::lock_guard lock(t.mutex);
  return {t.count, t.live_bytes, t.peak_bytes, t.refused};
}

void resetImageAllocPeak() noexcept {
  BlockTable& t = table();
  const std::lock_guard lock(t.mutex);
  t.peak_bytes = t.live_bytes;
}

} // namespace tolvik::workspace
