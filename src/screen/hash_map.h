#pragma once
// Open-addressing hash maps keyed by a cell's offset in its page block, laid
// out inside the block. The record keeps only the offset of the metadata
// array; a 16-byte header sits right before it.
//
//   region: [ header | N metadata bytes | pad to 4 | N u32 keys | (pad) N values | pad to 4 ]
//   header: values offset u32, keys offset u32 (both from the metadata), N u32, size u32
//
// Metadata bytes: 0 empty (never used), 1 tombstone, 0x80 | (hash >> 57) used.
// Probing is linear from hash & (N - 1) and visits at most N slots; the map
// has no load limit (full at size == N) and tombstones do not count in size.
//
// A page lives as long as its terminal shows it, and a full-screen program
// writes and erases clusters and links in it all the time; tombstones that
// were never reclaimed would fill every empty slot, and then every search for
// an absent key visits the whole map. So removal reclaims them inside the
// block: a tombstone directly before an empty slot becomes empty (with the
// tombstones before it), and past a quarter of tombstones the map is rehashed
// in place. Both move or drop only tombstones and entries, never change what
// the map holds, and invalidate the slots callers found before the removal.

#include "core/assert.h"
#include "core/expected.h"
#include "screen/bitmap_alloc.h"
#include "screen/offset.h"
#include "screen/wyhash.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvik::screen {

// Where a map's parts lie: metadata from the region start, keys and values
// from the metadata (as the header stores them).
struct MapLayout {
  std::uint32_t capacity = 0; // N, a power of two or 0
  std::uint64_t metadata_start = 16;
  std::uint64_t keys_start = 0;
  std::uint64_t values_start = 0;
  std::uint64_t total_size = 16;
};

struct MapHeader {
  std::uint32_t values = 0;
  std::uint32_t keys = 0;
  std::uint32_t capacity = 0;
  std::uint32_t size = 0;
};
static_assert(sizeof(MapHeader) == 16);

template <class V> class OffsetHashMap {
public:
  using Key = std::uint32_t;
  using Value = V;

  static constexpr std::uint8_t kEmpty = 0;
  static constexpr std::uint8_t kTombstone = 1;
  static constexpr std::uint8_t kUsed = 0x80;

  static constexpr MapLayout layout(std::uint32_t capacity) noexcept {
    MapLayout l;
    l.capacity = capacity;
    const std::uint64_t keys = alignForward(16 + std::uint64_t{capacity}, 4);
    const std::uint64_t values = alignForward(keys + 4 * std::uint64_t{capacity}, alignof(V));
    l.keys_start = keys - 16;
    l.values_start = values - 16;
    l.total_size = alignForward(values + sizeof(V) * std::uint64_t{capacity}, 4);
    return l;
  }

  // Lays the map out in the region at `region`: header written, every slot
  // empty. Keys and values of unused slots are never read, so the rest of the
  // region may hold anything.
  static OffsetHashMap init(std::byte* base, std::uint32_t region, const MapLayout& l) noexcept {
    OffsetHashMap m;
    m.metadata = Offset<std::uint8_t>{static_cast<std::uint32_t>(region + l.metadata_start)};
    MapHeader* h = m.header(base);
    h->values = static_cast<std::uint32_t>(l.values_start);
    h->keys = static_cast<std::uint32_t>(l.keys_start);
    h->capacity = l.capacity;
    h->size = 0;
    std::memset(m.metadata.ptr(base), kEmpty, l.capacity);
    return m;
  }

  std::uint32_t count(const std::byte* base) const noexcept { return header(base)->size; }
  std::uint32_t capacity(const std::byte* base) const noexcept { return header(base)->capacity; }

  // The slot holding `key`, if any.
  std::optional<std::uint32_t> find(const std::byte* base, Key key) const noexcept {
    return findHashed(base, key, wyhashU32(key));
  }
  // find with the key's hash (wyhashU32(key)) already taken: a page copy
  // looks a cell up in one page and adds it to another under the same
  // offset, which is one hash for both.
  std::optional<std::uint32_t> findHashed(const std::byte* base, Key key, std::uint64_t hash) const noexcept {
    const MapHeader* h = header(base);
    if (h->size == 0) return std::nullopt;
    const std::uint8_t* meta = metadata.ptr(base);
    const Key* keys = keyArray(base);
    const std::uint8_t used = fingerprint(hash);
    const std::uint32_t n = h->capacity;
    const std::uint32_t mask = n - 1;
    std::uint32_t slot = static_cast<std::uint32_t>(hash) & mask;
    std::uint32_t probed = 0;
    // A full map reaches long probe runs: their metadata is read a group of
    // slots at a time while the group lies inside the array and the walk,
    // four groups at once once the first group has not ended it.
    std::uint32_t hit = 0;
    // One group of `width` slots at `slot`: 1 when it holds the key (at
    // `hit`), -1 when it ends the probe, 0 when the walk goes on past it.
    const auto step = [&](const auto& g, std::uint32_t width) {
      for (auto c = g.candidates; c != 0; c &= c - 1) {
        const auto i = static_cast<std::uint32_t>(std::countr_zero(c));
        if (keys[slot + i] == key) {
          hit = slot + i;
          return 1;
        }
      }
      if (g.stop) return -1;
      slot = (slot + width) & mask;
      probed += width;
      return 0;
    };
    const auto ended = [&hit](int r) { return r > 0 ? std::optional<std::uint32_t>{hit} : std::nullopt; };
#if defined(__SSE2__)
    if (probed + kGroup <= n && slot + kGroup <= n)
      if (const int r = step(matchGroup(meta + slot, used), kGroup)) return ended(r);
    while (probed + kWideGroup <= n && slot + kWideGroup <= n)
      if (const int r = step(matchWide(meta + slot, used), kWideGroup)) return ended(r);
#endif
    while (probed + kGroup <= n && slot + kGroup <= n)
      if (const int r = step(matchGroup(meta + slot, used), kGroup)) return ended(r);
    for (; probed < n; ++probed) {
      const std::uint8_t m = meta[slot];
      if (m == kEmpty) return std::nullopt;
      if (m == used && keys[slot] == key) return slot;
      slot = (slot + 1) & mask;
    }
    return std::nullopt;
  }

  std::optional<V> get(const std::byte* base, Key key) const noexcept {
    const auto slot = find(base, key);
    if (!slot) return std::nullopt;
    return valueArray(base)[*slot];
  }

  Key& keyAt(std::byte* base, std::uint32_t slot) const noexcept { return keyArray(base)[slot]; }
  V& valueAt(std::byte* base, std::uint32_t slot) const noexcept { return valueArray(base)[slot]; }
  const V& valueAt(const std::byte* base, std::uint32_t slot) const noexcept {
    return valueArray(base)[slot];
  }

  // Adds an absent key; OutOfMemory (nothing changed) when the map is full.
  // Returns the key's slot, which stays its slot until the next removal.
  Result<std::uint32_t> insertNew(std::byte* base, Key key, const V& value) noexcept {
    return insertNewHashed(base, key, value, wyhashU32(key));
  }
  // insertNew with the key's hash (wyhashU32(key)) already taken.
  Result<std::uint32_t> insertNewHashed(std::byte* base, Key key, const V& value,
                                        std::uint64_t hash) noexcept {
    TOLVIK_ASSERT(hash == wyhashU32(key));
    MapHeader* h = header(base);
    if (h->size == h->capacity) return fail(Error::OutOfMemory);
    // A second entry for one cell would pass every later check: searches
    // find only the first.
    TOLVIK_ASSERT(!find(base, key).has_value());
    std::uint8_t* meta = metadata.ptr(base);
    const std::uint32_t slot = firstFree(meta, h->capacity, hash);
    if (meta[slot] == kTombstone) tombstones -= 1;
    meta[slot] = fingerprint(hash);
    keyArray(base)[slot] = key;
    valueArray(base)[slot] = value;
    h->size += 1;
    return slot;
  }

  // insertNew of `count` absent keys `key`, `key` + `step`, ... in that
  // order, all with `value`, into a map with room for them all: the same
  // slots as one insertNew each, with the map's fields read once.
  void insertNewRun(std::byte* base, Key key, std::uint32_t count, Key step, const V& value) noexcept {
    MapHeader* h = header(base);
    TOLVIK_ASSERT(count <= h->capacity - h->size);
    std::uint8_t* meta = metadata.ptr(base);
    Key* keys = keyArray(base);
    V* values = valueArray(base);
    const std::uint32_t capacity = h->capacity;
    std::uint32_t taken_tombstones = 0;
    for (std::uint32_t i = 0; i < count; ++i, key += step) {
      TOLVIK_ASSERT(!find(base, key).has_value());
      const std::uint64_t hash = wyhashU32(key);
      const std::uint32_t slot = firstFree(meta, capacity, hash);
      taken_tombstones += meta[slot] == kTombstone ? 1u : 0u;
      meta[slot] = fingerprint(hash);
      keys[slot] = key;
      values[slot] = value;
    }
    tombstones -= taken_tombstones;
    h->size += count;
  }

  struct Entry {
    std::uint32_t slot = 0;
    bool found_existing = false;
  };

  // The key's slot, found or newly taken (its key written, its value for the
  // caller to write); OutOfMemory when the key is absent from a full map.
  Result<Entry> findOrInsert(std::byte* base, Key key) noexcept {
    const MapHeader* h = header(base);
    if (h->size == h->capacity) {
      const auto slot = find(base, key);
      if (!slot) return fail(Error::OutOfMemory);
      return Entry{*slot, true};
    }
    return findOrInsertUnchecked(base, key);
  }

  // As findOrInsert; the caller guarantees that the map is not full.
  Entry findOrInsertUnchecked(std::byte* base, Key key) noexcept {
    MapHeader* h = header(base);
    TOLVIK_ASSERT(h->size < h->capacity);
    std::uint8_t* meta = metadata.ptr(base);
    Key* keys = keyArray(base);
    const std::uint64_t hash = wyhashU32(key);
    const std::uint8_t used = fingerprint(hash);
    const std::uint32_t mask = h->capacity - 1;
    std::uint32_t slot = static_cast<std::uint32_t>(hash) & mask;
    std::optional<std::uint32_t> tombstone;
    std::optional<std::uint32_t> empty;
    for (std::uint32_t probed = 0; probed < h->capacity; ++probed) {
      const std::uint8_t m = meta[slot];
      if (m == kEmpty) {
        empty = slot;
        break;
      }
      if (m == used && keys[slot] == key) return Entry{slot, true};
      if (m == kTombstone && !tombstone) tombstone = slot;
      slot = (slot + 1) & mask;
    }
    const std::uint32_t chosen = tombstone ? *tombstone : *empty;
    if (tombstone) tombstones -= 1;
    meta[chosen] = used;
    keys[chosen] = key;
    h->size += 1;
    return Entry{chosen, false};
  }

  // Stores `value` under `key`, replacing an existing value; no fullness test
  // (for moves inside one map that remove an entry for each one they add).
  void findOrInsert(std::byte* base, Key key, const V& value) noexcept {
    const Entry e = findOrInsertUnchecked(base, key);
    valueArray(base)[e.slot] = value;
  }

  // Removes the entry in `slot` (as returned by find). Other slots found
  // before the call are stale afterwards: entries may have moved.
  void removeAt(std::byte* base, std::uint32_t slot) noexcept {
    MapHeader* h = header(base);
    std::uint8_t* meta = metadata.ptr(base);
    TOLVIK_ASSERT((meta[slot] & kUsed) != 0);
    meta[slot] = kTombstone;
    h->size -= 1;
    tombstones += 1;
    const std::uint32_t mask = h->capacity - 1;
    if (meta[(slot + 1) & mask] == kEmpty) {
      // No probe needs to pass a tombstone that only leads to an empty slot.
      // The walk stops at the latest at that empty slot.
      for (std::uint32_t s = slot; meta[s] == kTombstone; s = (s - 1) & mask) {
        meta[s] = kEmpty;
        tombstones -= 1;
      }
    } else if (std::uint64_t{tombstones} * 4 > h->capacity) {
      rehashInPlace(base);
    }
  }

  // Tombstones in the metadata (kept in step by every change).
  std::uint32_t tombstoneCount() const noexcept { return tombstones; }

  // Calls f(key, value) for every entry.
  template <class F> void forEach(const std::byte* base, F&& f) const noexcept {
    const std::uint32_t n = header(base)->capacity;
    const std::uint8_t* meta = metadata.ptr(base);
    const Key* keys = keyArray(base);
    const V* values = valueArray(base);
    // A page copy walks the whole map for its few entries: eight empty
    // slots are passed with one test.
    std::uint32_t slot = 0;
    for (; slot + 8 <= n; slot += 8) {
      std::uint64_t word;
      std::memcpy(&word, meta + slot, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) continue;
      for (std::uint32_t i = slot; i < slot + 8; ++i) {
        if ((meta[i] & kUsed) != 0) f(keys[i], values[i]);
      }
    }
    for (; slot < n; ++slot) {
      if ((meta[slot] & kUsed) != 0) f(keys[slot], values[slot]);
    }
  }
  // Calls f(key) for every entry.
  template <class F> void forEachKey(const std::byte* base, F&& f) const noexcept {
    const std::uint32_t n = header(base)->capacity;
    const std::uint8_t* meta = metadata.ptr(base);
    const Key* keys = keyArray(base);
    for (std::uint32_t slot = 0; slot < n; ++slot) {
      if ((meta[slot] & kUsed) != 0) f(keys[slot]);
    }
  }

  Offset<std::uint8_t> metadata{}; // the N metadata bytes; the header is the 16 bytes before
  // Tombstones among the metadata bytes: part of the record, so a byte copy
  // of the block with a copy of the record is still the same map.
  std::uint32_t tombstones = 0;

private:
  static constexpr std::uint8_t kPending = 2; // used while rehashing: an entry not yet placed
  static constexpr std::uint32_t kGroup = 16;

  struct GroupMatch {
    // Slots of the group holding the fingerprint, up to the first empty one.
    std::uint32_t candidates = 0;
    // An empty slot ends the probe run inside the group.
    bool stop = false;
  };
  static GroupMatch matchGroup(const std::uint8_t* group, std::uint8_t used) noexcept {
    std::uint32_t same = 0;
    std::uint32_t empty = 0;
#if defined(__SSE2__)
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group));
    same = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(g, _mm_set1_epi8(static_cast<char>(used)))));
    empty = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(g, _mm_setzero_si128())));
#else
    for (std::uint32_t i = 0; i < kGroup; ++i) {
      same |= static_cast<std::uint32_t>(group[i] == used) << i;
      empty |= static_cast<std::uint32_t>(group[i] == kEmpty) << i;
    }
#endif
    if (empty == 0) return {same, false};
    return {same & ((empty & (0u - empty)) - 1), true};
  }
#if defined(__SSE2__)
  static constexpr std::uint32_t kWideGroup = 4 * kGroup;
  struct WideMatch {
    std::uint64_t candidates = 0; // as GroupMatch, over four groups
    bool stop = false;
  };
  static WideMatch matchWide(const std::uint8_t* group, std::uint8_t used) noexcept {
    const __m128i want = _mm_set1_epi8(static_cast<char>(used));
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t same = 0;
    std::uint64_t empty = 0;
    for (unsigned q = 0; q < 4; ++q) {
      const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group + q * kGroup));
      same |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(g, want)))}
              << (16 * q);
      empty |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(g, zero)))}
               << (16 * q);
    }
    if (empty == 0) return {same, false};
    return {same & ((empty & (0 - empty)) - 1), true};
  }
  // Whether all 64 slots from `group` on are in use.
  static bool allUsedWide(const std::uint8_t* group) noexcept {
    const auto at = [group](unsigned q) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(group + q * kGroup));
    };
    const __m128i all = _mm_and_si128(_mm_and_si128(at(0), at(1)), _mm_and_si128(at(2), at(3)));
    return _mm_movemask_epi8(all) == 0xFFFF;
  }
#endif
  // The first slot from the hash's home that holds no key (empty or a
  // tombstone), in a map of `capacity` slots with at least one such slot.
  static std::uint32_t firstFree(const std::uint8_t* meta, std::uint32_t capacity,
                                 std::uint64_t hash) noexcept {
    const std::uint32_t mask = capacity - 1;
    std::uint32_t slot = static_cast<std::uint32_t>(hash) & mask;
#if defined(__SSE2__)
    // Past the used slots of a nearly full map four groups at a time, once
    // the first group has no free slot.
    if (slot + kGroup <= capacity && freeInGroup(meta + slot) == 0) {
      slot = (slot + kGroup) & mask;
      while (slot + kWideGroup <= capacity && allUsedWide(meta + slot)) slot = (slot + kWideGroup) & mask;
    }
#endif
    while (slot + kGroup <= capacity) {
      const std::uint32_t free = freeInGroup(meta + slot);
      if (free != 0) return slot + static_cast<std::uint32_t>(std::countr_zero(free));
      slot = (slot + kGroup) & mask;
    }
    while ((meta[slot] & kUsed) != 0) slot = (slot + 1) & mask;
    return slot;
  }
  // Slots of the group not in use (empty or tombstone).
  static std::uint32_t freeInGroup(const std::uint8_t* group) noexcept {
#if defined(__SSE2__)
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(g)) ^ 0xFFFFu;
#else
    std::uint32_t free = 0;
    for (std::uint32_t i = 0; i < kGroup; ++i)
      free |= static_cast<std::uint32_t>((group[i] & kUsed) == 0) << i;
    return free;
#endif
  }

  // Every tombstone becomes empty and every entry moves to the first free
  // slot of its probe path, in place: an entry is swapped with a pending one
  // in its way, so each step places one entry for good.
  void rehashInPlace(std::byte* base) noexcept {
    const MapHeader* h = header(base);
    std::uint8_t* meta = metadata.ptr(base);
    Key* keys = keyArray(base);
    V* values = valueArray(base);
    const std::uint32_t n = h->capacity;
    const std::uint32_t mask = n - 1;
    for (std::uint32_t s = 0; s < n; ++s) {
      if (meta[s] == kTombstone) meta[s] = kEmpty;
      else if ((meta[s] & kUsed) != 0) meta[s] = kPending;
    }
    tombstones = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      while (meta[i] == kPending) {
        const std::uint64_t hash = wyhashU32(keys[i]);
        std::uint32_t target = static_cast<std::uint32_t>(hash) & mask;
        while (target != i && meta[target] != kEmpty && meta[target] != kPending)
          target = (target + 1) & mask;
        if (target == i) {
          meta[i] = fingerprint(hash);
        } else if (meta[target] == kEmpty) {
          keys[target] = keys[i];
          values[target] = values[i];
          meta[target] = fingerprint(hash);
          meta[i] = kEmpty;
        } else {
          // The pending entry in the way comes to i and is placed next.
          const Key k = keys[target];
          const V v = values[target];
          keys[target] = keys[i];
          values[target] = values[i];
          meta[target] = fingerprint(hash);
          keys[i] = k;
          values[i] = v;
        }
      }
    }
  }

  static constexpr std::uint8_t fingerprint(std::uint64_t hash) noexcept {
    return static_cast<std::uint8_t>(kUsed | hash >> 57);
  }
  MapHeader* header(std::byte* base) const noexcept {
    return reinterpret_cast<MapHeader*>(base + metadata.offset - sizeof(MapHeader));
  }
  const MapHeader* header(const std::byte* base) const noexcept {
    return reinterpret_cast<const MapHeader*>(base + metadata.offset - sizeof(MapHeader));
  }
  Key* keyArray(std::byte* base) const noexcept {
    return reinterpret_cast<Key*>(base + metadata.offset + header(base)->keys);
  }
  const Key* keyArray(const std::byte* base) const noexcept {
    return reinterpret_cast<const Key*>(base + metadata.offset + header(base)->keys);
  }
  V* valueArray(std::byte* base) const noexcept {
    return reinterpret_cast<V*>(base + metadata.offset + header(base)->values);
  }
  const V* valueArray(const std::byte* base) const noexcept {
    return reinterpret_cast<const V*>(base + metadata.offset + header(base)->values);
  }
};

// Cell offset -> the extra code points of the cell's grapheme cluster.
using GraphemeMap = OffsetHashMap<CodepointSlice>;
// Cell offset -> the cell's hyperlink id in the page's hyperlink set.
using HyperlinkMap = OffsetHashMap<std::uint16_t>;

} // namespace tolvik::screen
