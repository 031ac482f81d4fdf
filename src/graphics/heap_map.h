#pragma once
// A hash map of plain records on the heap, for the image store's images and
// placements. Open addressing with linear probing; removal shifts the rest of
// the probe run back, so no tombstones build up and a lookup of an absent key
// stops at the first empty slot. The allocator is passed to every call that
// allocates or frees, as the store itself receives it.

#include "core/allocator.h"
#include "core/assert.h"
#include "core/expected.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

namespace tolvik::graphics {

// `Hash` has `static std::uint64_t hash(const K&)`; keys compare with ==.
template <class K, class V, class Hash> class HeapMap {
  static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>,
                "entries move by copying their bytes");

public:
  struct Entry {
    K key;
    V value;
  };

  HeapMap() noexcept = default;
  HeapMap(const HeapMap&) = delete;
  HeapMap& operator=(const HeapMap&) = delete;
  HeapMap(HeapMap&& other) noexcept
      : slots_(std::exchange(other.slots_, {})), count_(std::exchange(other.count_, 0)),
        version_(std::exchange(other.version_, 0)) {}
  HeapMap& operator=(HeapMap&& other) noexcept {
    TOLVIK_ASSERT(slots_.empty()); // an owning map is released before it is replaced
    slots_ = std::exchange(other.slots_, {});
    count_ = std::exchange(other.count_, 0);
    version_ = std::exchange(other.version_, 0);
    return *this;
  }
  ~HeapMap() = default; // deinit releases; a destructor cannot know the allocator

  // Frees the table; the map is empty and usable afterwards.
  void deinit(Allocator& alloc) noexcept {
    alloc.free(slots_);
    slots_ = {};
    count_ = 0;
    version_ += 1;
  }

  std::size_t count() const noexcept { return count_; }
  // Changes with every insertion and removal (not with a value replaced in
  // place), so a side index built over the keys can tell whether the map
  // still holds what it indexed.
  std::uint64_t version() const noexcept { return version_; }

  // Room for `n` entries, so that inserting up to that many cannot fail.
  Result<void> reserve(Allocator& alloc, std::size_t n) noexcept {
    while (n * 4 > slots_.size() * 3) TOLVIK_TRY(grow(alloc));
    return {};
  }
  bool empty() const noexcept { return count_ == 0; }

  V* find(const K& key) noexcept {
    const std::size_t i = slotOf(key);
    return i == kAbsent ? nullptr : &slots_[i].entry.value;
  }
  const V* find(const K& key) const noexcept {
    const std::size_t i = slotOf(key);
    return i == kAbsent ? nullptr : &slots_[i].entry.value;
  }

  // Inserts or replaces. The previous value, if any, is handed back so the
  // caller can release what it owned. OutOfMemory leaves the map unchanged.
  struct PutResult {
    V* value;
    bool replaced;
    V previous;
  };
  Result<PutResult> put(Allocator& alloc, const K& key, const V& value) noexcept {
    if (const std::size_t i = slotOf(key); i != kAbsent) {
      const V previous = slots_[i].entry.value;
      slots_[i].entry.value = value;
      return PutResult{&slots_[i].entry.value, true, previous};
    }
    // At most three quarters full, so probe runs stay short.
    if ((count_ + 1) * 4 > slots_.size() * 3) TOLVIK_TRY(grow(alloc));
    const std::size_t i = insertSlot(key);
    slots_[i].used = true;
    slots_[i].entry = Entry{key, value};
    count_ += 1;
    version_ += 1;
    return PutResult{&slots_[i].entry.value, false, V{}};
  }

  // Removes the key; true when it was present (its value is copied to `out`).
  bool remove(const K& key, V* out = nullptr) noexcept {
    const std::size_t i = slotOf(key);
    if (i == kAbsent) return false;
    if (out != nullptr) *out = slots_[i].entry.value;
    removeSlot(i);
    return true;
  }

  // Calls `drop(entry)` for every entry `pred(entry)` selects and removes it.
  // Each entry is offered at least once; one that stays may be offered twice
  // (an entry can shift back over the wrap of the table), so `pred` must
  // answer the same for the same entry.
  template <class Pred, class Drop> void removeIf(Pred&& pred, Drop&& drop) noexcept {
    std::size_t i = 0;
    while (i < slots_.size()) {
      if (slots_[i].used && pred(std::as_const(slots_[i].entry))) {
        const Entry removed = slots_[i].entry;
        removeSlot(i);
        drop(removed);
        continue; // a shifted entry may now sit in slot i
      }
      ++i;
    }
  }

  // Every entry, in table order. The map must not change meanwhile.
  template <class F> void forEach(F&& f) const noexcept {
    for (const Slot& s : slots_) {
      if (s.used) f(s.entry);
    }
  }
  template <class F> bool any(F&& f) const noexcept {
    for (const Slot& s : slots_) {
      if (s.used && f(s.entry)) return true;
    }
    return false;
  }

private:
  struct Slot {
    bool used = false;
    Entry entry{};
  };
  static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

  std::size_t home(const K& key) const noexcept {
    // Fibonacci hashing spreads keys that differ only in their low bits.
    const std::uint64_t h = Hash::hash(key) * 0x9E3779B97F4A7C15ULL;
    const auto bits = static_cast<unsigned>(std::countr_zero(slots_.size()));
    return static_cast<std::size_t>(h >> (64 - bits));
  }

  std::size_t slotOf(const K& key) const noexcept {
    if (slots_.empty()) return kAbsent;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(key); slots_[i].used; i = (i + 1) & mask) {
      if (slots_[i].entry.key == key) return i;
    }
    return kAbsent;
  }

  std::size_t insertSlot(const K& key) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home(key);
    while (slots_[i].used) i = (i + 1) & mask;
    return i;
  }

  void removeSlot(std::size_t i) noexcept {
    const std::size_t mask = slots_.size() - 1;
    slots_[i].used = false;
    count_ -= 1;
    version_ += 1;
    // Shift back every following entry whose probe path passes the hole.
    for (std::size_t j = (i + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
      const std::size_t k = home(slots_[j].entry.key);
      if (((j - k) & mask) >= ((j - i) & mask)) {
        slots_[i] = slots_[j];
        slots_[j].used = false;
        i = j;
      }
    }
  }

  Result<void> grow(Allocator& alloc) noexcept {
    const std::size_t size = slots_.empty() ? 16 : slots_.size() * 2;
    auto fresh = alloc.alloc<Slot>(size); // value-initialised: all unused
    if (!fresh) return fail(Error::OutOfMemory);
    const std::span<Slot> old = std::exchange(slots_, *fresh);
    for (const Slot& s : old) {
      if (!s.used) continue;
      const std::size_t i = insertSlot(s.entry.key);
      slots_[i] = s;
    }
    alloc.free(old);
    return {};
  }

  std::span<Slot> slots_{}; // power-of-two length
  std::size_t count_ = 0;
  std::uint64_t version_ = 0;
};

} // namespace tolvik::graphics
