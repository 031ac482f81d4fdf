// Offset hash maps, the bitmap chunk allocators and the hash they share.
#include "screen/bitmap_alloc.h"
#include "screen/hash_map.h"
#include "screen/wyhash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace tolvik::screen {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Wyhash, KnownVectors) {
  struct Case {
    std::uint64_t seed;
    std::uint64_t expected;
    std::string_view input;
  };
  const Case cases[] = {
      {0, 0x0409638ee2bde459ULL, ""},
      {1, 0xa8412d091b5fe0a9ULL, "a"},
      {2, 0x32dd92e4b2915153ULL, "abc"},
      {3, 0x8619124089a3a16bULL, "message digest"},
      {4, 0x7a43afb61d7f5f40ULL, "abcdefghijklmnopqrstuvwxyz"},
      {5, 0xff42329b90e50d58ULL, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
      {6, 0xc39cab13b115aad3ULL,
       "12345678901234567890123456789012345678901234567890123456789012345678901234567890"},
  };
  for (const Case& c : cases) EXPECT_EQ(wyhash(bytes(c.input), c.seed), c.expected) << c.input;
}

TEST(Wyhash, PiecewiseMatchesOneShotForEveryLengthAndSplit) {
  std::vector<std::uint8_t> data(200);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (std::size_t len = 0; len <= data.size(); ++len) {
    const auto whole = std::span<const std::uint8_t>(data).first(len);
    const std::uint64_t expected = wyhash(whole, 0);
    for (const std::size_t step : {1u, 3u, 16u, 47u, 48u, 49u, 100u}) {
      Wyhash h;
      for (std::size_t at = 0; at < len; at += step) h.update(whole.subspan(at, std::min(step, len - at)));
      ASSERT_EQ(h.final(), expected) << "len " << len << " step " << step;
    }
  }
}

TEST(Wyhash, U32KeyHashIsTheHashOfItsLittleEndianBytes) {
  for (const std::uint32_t key : {0u, 1u, 1720u, 0x12345678u, 0xFFFFFFFFu}) {
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                                static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 24)};
    EXPECT_EQ(wyhashU32(key), wyhash(le, 0));
  }
}

// A map region in its own aligned buffer.
template <class Map> struct MapFixture {
  explicit MapFixture(std::uint32_t capacity)
      : layout(Map::layout(capacity)), memory(layout.total_size + 64) {
    map = Map::init(base(), 0, layout);
  }
  std::byte* base() { return reinterpret_cast<std::byte*>(memory.data()); }

  MapLayout layout;
  std::vector<std::uint64_t> memory; // 8-byte aligned, zero-filled
  Map map;
};

// Keys (cell offsets) whose home slot in a map of `capacity` is `slot`.
std::vector<std::uint32_t> keysWithHome(std::uint32_t capacity, std::uint32_t slot, std::size_t count) {
  std::vector<std::uint32_t> keys;
  for (std::uint32_t k = 8; keys.size() < count; k += 8) {
    if ((wyhashU32(k) & (capacity - 1)) == slot) keys.push_back(k);
  }
  return keys;
}

TEST(OffsetHashMap, RegionSizes) {
  const MapLayout g = GraphemeMap::layout(512);
  EXPECT_EQ(g.keys_start + 16, 528u);
  EXPECT_EQ(g.values_start + 16, 2576u);
  EXPECT_EQ(g.total_size, 10768u);
  EXPECT_EQ(HyperlinkMap::layout(64).total_size, 464u);
  EXPECT_EQ(GraphemeMap::layout(0).total_size, 16u);
  EXPECT_EQ(HyperlinkMap::layout(0).total_size, 16u);
  // A map of 2 two-byte values still ends on a multiple of 4.
  EXPECT_EQ(HyperlinkMap::layout(2).total_size, 16u + 4 + 8 + 4);
}

TEST(OffsetHashMap, CapacityZeroFindsNothingAndRefusesInsertion) {
  MapFixture<HyperlinkMap> f(0);
  EXPECT_EQ(f.map.count(f.base()), 0u);
  EXPECT_FALSE(f.map.get(f.base(), 8));
  EXPECT_EQ(f.map.insertNew(f.base(), 8, 1).error(), Error::OutOfMemory);
  EXPECT_EQ(f.map.findOrInsert(f.base(), 8).error(), Error::OutOfMemory);
}

TEST(OffsetHashMap, InsertGetAndRemoveWithCollisions) {
  MapFixture<GraphemeMap> f(16);
  const auto keys = keysWithHome(16, 5, 3);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(f.map.insertNew(f.base(), keys[i], CodepointSlice{i + 1, Offset<std::uint32_t>{0}}));
  }
  EXPECT_EQ(f.map.count(f.base()), 3u);
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(f.map.get(f.base(), keys[i])->len, i + 1);
  EXPECT_FALSE(f.map.get(f.base(), keys[2] + 8));

  // Removing the first leaves a tombstone: the keys probed past it stay found.
  const auto slot = f.map.find(f.base(), keys[0]);
  ASSERT_TRUE(slot);
  EXPECT_EQ(*slot, 5u);
  f.map.removeAt(f.base(), *slot);
  EXPECT_EQ(f.map.count(f.base()), 2u);
  EXPECT_FALSE(f.map.get(f.base(), keys[0]));
  EXPECT_EQ(f.map.get(f.base(), keys[1])->len, 2u);
  EXPECT_EQ(f.map.get(f.base(), keys[2])->len, 3u);

  // The next key with the same home takes the tombstone's slot.
  const auto more = keysWithHome(16, 5, 4);
  ASSERT_TRUE(f.map.insertNew(f.base(), more[3], CodepointSlice{9, Offset<std::uint32_t>{0}}));
  EXPECT_EQ(f.map.find(f.base(), more[3]), 5u);

  // findOrInsert with a value replaces an existing entry's value.
  f.map.findOrInsert(f.base(), keys[1], CodepointSlice{42, Offset<std::uint32_t>{4}});
  EXPECT_EQ(f.map.count(f.base()), 3u);
  EXPECT_EQ(f.map.get(f.base(), keys[1])->len, 42u);
}

TEST(OffsetHashMap, FindOrInsertReusesTheFirstTombstonePassed) {
  MapFixture<HyperlinkMap> f(8);
  const auto keys = keysWithHome(8, 2, 4);
  for (std::uint32_t i = 0; i < 3; ++i)
    ASSERT_TRUE(f.map.insertNew(f.base(), keys[i], static_cast<std::uint16_t>(i)));
  f.map.removeAt(f.base(), *f.map.find(f.base(), keys[1])); // slot 3
  auto existing = f.map.findOrInsert(f.base(), keys[2]);
  ASSERT_TRUE(existing);
  EXPECT_TRUE(existing->found_existing);
  EXPECT_EQ(f.map.valueAt(f.base(), existing->slot), 2);
  auto fresh = f.map.findOrInsert(f.base(), keys[3]);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->found_existing);
  EXPECT_EQ(fresh->slot, 3u);
  EXPECT_EQ(f.map.keyAt(f.base(), fresh->slot), keys[3]);
  f.map.valueAt(f.base(), fresh->slot) = 7;
  EXPECT_EQ(f.map.get(f.base(), keys[3]), 7);
  EXPECT_EQ(f.map.count(f.base()), 3u);
}

TEST(OffsetHashMap, FullMapAnswersSearchesAndRefusesNewKeys) {
  MapFixture<HyperlinkMap> f(8);
  for (std::uint16_t i = 0; i < 8; ++i) ASSERT_TRUE(f.map.insertNew(f.base(), 8u * i, i));
  EXPECT_EQ(f.map.count(f.base()), 8u);
  for (std::uint16_t i = 0; i < 8; ++i) EXPECT_EQ(f.map.get(f.base(), 8u * i), i);
  EXPECT_FALSE(f.map.get(f.base(), 4096)); // probes all 8 slots and stops
  EXPECT_EQ(f.map.insertNew(f.base(), 4096, 1).error(), Error::OutOfMemory);
  EXPECT_EQ(f.map.findOrInsert(f.base(), 4096).error(), Error::OutOfMemory);
  auto present = f.map.findOrInsert(f.base(), 24);
  ASSERT_TRUE(present);
  EXPECT_TRUE(present->found_existing);
  EXPECT_EQ(f.map.count(f.base()), 8u);

  // After a removal the map is usable again, and a full map of tombstones
  // and entries still ends every probe.
  f.map.removeAt(f.base(), *f.map.find(f.base(), 24));
  EXPECT_FALSE(f.map.get(f.base(), 24));
  ASSERT_TRUE(f.map.insertNew(f.base(), 4096, 99));
  EXPECT_EQ(f.map.get(f.base(), 4096), 99);
}

// Long probe runs are read sixteen slots at a time: a run that passes
// groups, a tombstone and the end of the array must be walked slot by slot
// as ever.
TEST(OffsetHashMap, LongProbeRunsKeepLinearProbingOrder) {
  MapFixture<HyperlinkMap> f(64);
  const auto keys = keysWithHome(64, 40, 40); // slots 40..63, then 0..15
  for (std::size_t i = 0; i < keys.size(); ++i)
    ASSERT_TRUE(f.map.insertNew(f.base(), keys[i], static_cast<std::uint16_t>(i)));
  for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(f.map.find(f.base(), keys[i]), (40 + i) % 64) << i;
  const auto more = keysWithHome(64, 40, 42);
  EXPECT_FALSE(f.map.find(f.base(), more[40])); // ends at the empty slot 16
  // A tombstone in the middle of the run is passed by searches and taken by
  // the next insertion with that home.
  f.map.removeAt(f.base(), *f.map.find(f.base(), keys[5]));
  EXPECT_EQ(f.map.find(f.base(), keys[39]), 15u);
  EXPECT_FALSE(f.map.find(f.base(), keys[5]));
  ASSERT_TRUE(f.map.insertNew(f.base(), more[40], 99));
  EXPECT_EQ(f.map.find(f.base(), more[40]), 45u);
  // A key whose home is inside the run lands at its end.
  const auto inside = keysWithHome(64, 50, 1);
  ASSERT_TRUE(f.map.insertNew(f.base(), inside[0], 7));
  EXPECT_EQ(f.map.find(f.base(), inside[0]), 16u);
}

// Runs longer than four groups are read 64 slots at a time: from a home
// at the start, inside and near the end of the array (the run wrapping
// round), every key is still where linear probing puts it, searches end at
// the run's first empty slot, and an insertion takes the run's first
// tombstone or else the slot after the run.
TEST(OffsetHashMap, VeryLongProbeRunsKeepLinearProbingOrder) {
  constexpr std::uint32_t kCapacity = 512;
  for (const std::uint32_t home : {0u, 100u, 470u}) {
    SCOPED_TRACE(home);
    MapFixture<GraphemeMap> f(kCapacity);
    const auto keys = keysWithHome(kCapacity, home, 301);
    for (std::size_t i = 0; i < 300; ++i) {
      const auto slot = f.map.insertNew(f.base(), keys[i], CodepointSlice{i, {}});
      ASSERT_TRUE(slot);
      ASSERT_EQ(*slot, (home + i) % kCapacity) << i;
    }
    for (std::size_t i = 0; i < 300; ++i)
      ASSERT_EQ(f.map.find(f.base(), keys[i]), (home + i) % kCapacity) << i;
    EXPECT_FALSE(f.map.find(f.base(), keys[300]));
    f.map.removeAt(f.base(), *f.map.find(f.base(), keys[230]));
    EXPECT_FALSE(f.map.find(f.base(), keys[230]));
    EXPECT_EQ(f.map.find(f.base(), keys[299]), (home + 299) % kCapacity);
    const auto reused = f.map.insertNew(f.base(), keys[300], CodepointSlice{});
    ASSERT_TRUE(reused);
    EXPECT_EQ(*reused, (home + 230) % kCapacity);
    const auto inside = keysWithHome(kCapacity, (home + 7) % kCapacity, 1);
    const auto after = f.map.insertNew(f.base(), inside[0], CodepointSlice{});
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, (home + 300) % kCapacity);
  }
}

// A run of consecutive cells inserted at once lands exactly where one
// insertion per cell puts each, in a map with tombstones to take over and a
// long used stretch to pass, up to the last free slot.
TEST(OffsetHashMap, RunInsertionTakesTheSlotsOfOneInsertionPerKey) {
  constexpr std::uint32_t kCapacity = 256;
  struct Case {
    const char* name;
    std::uint32_t first_key;
    std::uint32_t count;
  };
  const Case cases[] = {{"a few", 8000, 5}, {"across the stretch", 8, 120}, {"to the last slot", 4000, 159}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapFixture<HyperlinkMap> one(kCapacity);
    MapFixture<HyperlinkMap> run(kCapacity);
    // The same history in both: a used stretch from slot 200 round the end,
    // and a few of its keys removed again.
    const auto stretch = keysWithHome(kCapacity, 200, 100);
    for (auto* f : {&one, &run}) {
      for (std::size_t i = 0; i < stretch.size(); ++i)
        ASSERT_TRUE(f->map.insertNew(f->base(), stretch[i] + 100000, static_cast<std::uint16_t>(i)));
      for (const std::size_t i : {3u, 40u, 77u})
        f->map.removeAt(f->base(), *f->map.find(f->base(), stretch[i] + 100000));
    }
    for (std::uint32_t i = 0; i < c.count; ++i)
      ASSERT_TRUE(one.map.insertNew(one.base(), c.first_key + 8 * i, 7));
    run.map.insertNewRun(run.base(), c.first_key, c.count, 8, 7);
    EXPECT_EQ(run.map.count(run.base()), one.map.count(one.base()));
    EXPECT_EQ(run.map.tombstones, one.map.tombstones);
    EXPECT_EQ(std::memcmp(run.base(), one.base(), run.layout.total_size), 0);
  }
}

TEST(OffsetHashMap, SurvivesAByteCopyOfItsRegion) {
  MapFixture<GraphemeMap> f(32);
  for (std::uint32_t i = 1; i <= 20; ++i) {
    ASSERT_TRUE(f.map.insertNew(f.base(), i * 8, CodepointSlice{i, Offset<std::uint32_t>{i * 16}}));
  }
  std::vector<std::uint64_t> copy(f.memory);
  const GraphemeMap moved = f.map; // the record holds offsets only
  std::memset(f.memory.data(), 0xAA, f.memory.size() * 8);
  auto* base = reinterpret_cast<std::byte*>(copy.data());
  EXPECT_EQ(moved.count(base), 20u);
  for (std::uint32_t i = 1; i <= 20; ++i) EXPECT_EQ(moved.get(base, i * 8)->offset.offset, i * 16);
}

// Metadata bytes of each kind, read from the map's memory.
struct SlotCounts {
  std::uint32_t empty = 0, tombstones = 0, used = 0;
};
template <class Map> SlotCounts slotCounts(const Map& map, const std::byte* base) {
  SlotCounts c;
  const std::uint8_t* meta = map.metadata.ptr(base);
  for (std::uint32_t s = 0; s < map.capacity(base); ++s) {
    if (meta[s] == Map::kEmpty) c.empty += 1;
    else if (meta[s] == Map::kTombstone) c.tombstones += 1;
    else c.used += 1;
  }
  return c;
}

TEST(OffsetHashMap, TombstoneBeforeAnEmptySlotIsReclaimedWithTheRunBehindIt) {
  MapFixture<HyperlinkMap> f(16);
  const auto keys = keysWithHome(16, 4, 3); // slots 4, 5, 6; slot 7 empty
  for (std::uint32_t i = 0; i < 3; ++i)
    ASSERT_TRUE(f.map.insertNew(f.base(), keys[i], static_cast<std::uint16_t>(i)));
  f.map.removeAt(f.base(), *f.map.find(f.base(), keys[1])); // inside the run: stays
  EXPECT_EQ(slotCounts(f.map, f.base()).tombstones, 1u);
  f.map.removeAt(f.base(), *f.map.find(f.base(), keys[2])); // before an empty slot: both go
  EXPECT_EQ(slotCounts(f.map, f.base()).tombstones, 0u);
  EXPECT_EQ(f.map.tombstoneCount(), 0u);
  EXPECT_EQ(f.map.get(f.base(), keys[0]), 0);
}

// A long-lived page writes and erases clusters and links without end: the
// map must never run out of empty slots, or every search for an absent key
// walks all of it. Random churn against a model, on a map kept nearly full.
TEST(OffsetHashMap, ChurnKeepsTombstonesBoundedAndEveryEntryFindable) {
  for (const std::uint32_t capacity : {1u, 8u, 64u, 512u}) {
    SCOPED_TRACE(capacity);
    MapFixture<HyperlinkMap> f(capacity);
    std::vector<std::pair<std::uint32_t, std::uint16_t>> live;
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return seed >> 8;
    };
    for (int step = 0; step < 20000; ++step) {
      const bool insert = live.size() < capacity && (live.empty() || next() % 8 < 5);
      if (insert) {
        const std::uint32_t key = 8 * (next() % 100000 + 1);
        if (f.map.find(f.base(), key)) continue;
        const auto value = static_cast<std::uint16_t>(next());
        if (next() % 2 == 0) {
          ASSERT_TRUE(f.map.insertNew(f.base(), key, value));
        } else {
          auto e = f.map.findOrInsert(f.base(), key);
          ASSERT_TRUE(e);
          ASSERT_FALSE(e->found_existing);
          f.map.valueAt(f.base(), e->slot) = value;
        }
        live.emplace_back(key, value);
      } else {
        const std::size_t i = next() % live.size();
        f.map.removeAt(f.base(), *f.map.find(f.base(), live[i].first));
        live[i] = live.back();
        live.pop_back();
      }
      const SlotCounts c = slotCounts(f.map, f.base());
      ASSERT_EQ(c.tombstones, f.map.tombstoneCount());
      ASSERT_LE(c.tombstones * 4, capacity);
      ASSERT_EQ(c.used, live.size());
      ASSERT_EQ(f.map.count(f.base()), live.size());
      if (step % 97 == 0) {
        for (const auto& [key, value] : live) ASSERT_EQ(f.map.get(f.base(), key), value);
      }
    }
  }
}

// A bitmap allocator over its own aligned buffer.
template <class Alloc> struct AllocFixture {
  explicit AllocFixture(std::uint64_t bytes)
      : layout(Alloc::layout(bytes)), memory(layout.total_size / 8 + 1) {
    alloc = Alloc::init(base(), 0, layout);
  }
  std::byte* base() { return reinterpret_cast<std::byte*>(memory.data()); }

  BitmapAllocLayout layout;
  std::vector<std::uint64_t> memory;
  Alloc alloc;
};

TEST(BitmapAllocator, RegionSizes) {
  // Chunk areas are reserved at chunk size times the requested bytes taken
  // up to whole chunks.
  EXPECT_EQ(GraphemeAlloc::layout(8192).total_size, 8u * 8 + 131072);
  EXPECT_EQ(StringAlloc::layout(2048).total_size, 8u + 65536);
  EXPECT_EQ(GraphemeAlloc::layout(0).total_size, 0u);
  EXPECT_EQ(GraphemeAlloc::layout(0).bitmap_count, 0u);
}

TEST(BitmapAllocator, GraphemeSlicesTakeWholeSixteenByteChunks) {
  AllocFixture<GraphemeAlloc> f(8192);
  const std::uint32_t first = f.alloc.chunks;
  std::uint32_t expected = first;
  for (const std::uint64_t n : {1u, 4u, 5u, 2u}) {
    auto s = f.alloc.alloc(f.base(), n);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->offset.offset, expected) << n;
    EXPECT_EQ(s->len, n);
    expected += static_cast<std::uint32_t>((n * 4 + 15) / 16 * 16);
  }
  EXPECT_EQ(f.alloc.freeChunkCount(f.base()), 512u - 5);
}

TEST(BitmapAllocator, StringOfThirtyThreeBytesTakesAndFreesTwoChunks) {
  AllocFixture<StringAlloc> f(2048);
  auto s = f.alloc.alloc(f.base(), 33);
  ASSERT_TRUE(s);
  EXPECT_EQ(f.alloc.freeChunkCount(f.base()), 62u);
  auto next = f.alloc.alloc(f.base(), 1);
  EXPECT_EQ(next->offset.offset, s->offset.offset + 64);
  f.alloc.free(f.base(), *s);
  EXPECT_EQ(f.alloc.freeChunkCount(f.base()), 63u);
  // The freed pair is reused first.
  EXPECT_EQ(f.alloc.alloc(f.base(), 64)->offset.offset, s->offset.offset);
}

TEST(BitmapAllocator, StandardStringWordRefusesMoreThanSixtyFourChunks) {
  AllocFixture<StringAlloc> f(2048);
  EXPECT_EQ(f.alloc.alloc(f.base(), 2049).error(), Error::OutOfMemory);
  auto all = f.alloc.alloc(f.base(), 2048);
  ASSERT_TRUE(all);
  EXPECT_EQ(f.alloc.alloc(f.base(), 1).error(), Error::OutOfMemory);
  f.alloc.free(f.base(), *all);
  EXPECT_EQ(f.alloc.freeChunkCount(f.base()), 64u);
}

TEST(BitmapAllocator, OneWordSearchTakesTheFirstFittingRun) {
  std::uint64_t word = 0x7u | 0xFF00u; // free: bits 0-2 and 8-15
  EXPECT_EQ(bitmap::findFreeChunks(&word, 1, 4), 8u);
  EXPECT_EQ(word, 0x7u | 0xF000u);
  EXPECT_EQ(bitmap::findFreeChunks(&word, 1, 3), 0u);
  EXPECT_EQ(word, 0xF000u);
  EXPECT_FALSE(bitmap::findFreeChunks(&word, 1, 5));
  EXPECT_EQ(word, 0xF000u);
  std::uint64_t full = ~0ull;
  EXPECT_EQ(bitmap::findFreeChunks(&full, 1, 64), 0u);
  EXPECT_EQ(full, 0u);
}

TEST(BitmapAllocator, LongRunsStartAtTheTopOfAWord) {
  // A free run in the middle of word 0 does not start a 65-chunk run.
  std::uint64_t words[2] = {0x00FFFFFFFFFFFF00ULL, ~0ull};
  EXPECT_FALSE(bitmap::findFreeChunks(words, 2, 65));
  EXPECT_EQ(words[0], 0x00FFFFFFFFFFFF00ULL);
  // 8 free at the top of word 0 and 57 at the bottom of word 1.
  std::uint64_t split[2] = {0xFF00000000000000ULL, (1ull << 57) - 1};
  EXPECT_EQ(bitmap::findFreeChunks(split, 2, 65), 56u);
  EXPECT_EQ(split[0], 0u);
  EXPECT_EQ(split[1], 0u);
  // The word that breaks a run is tried as the start of the next one.
  std::uint64_t retry[3] = {1ull << 63, 0xFFull << 56 | 1, ~0ull};
  EXPECT_EQ(bitmap::findFreeChunks(retry, 3, 70), 64u + 56);
  EXPECT_EQ(retry[1], 1u);
  EXPECT_EQ(retry[2], ~0ull << 62);
}

// The allocator starts its search past the words it knows are full; it must
// hand out the same chunks, and fail at the same requests, as a first-fit
// search from word 0: after frees below the skipped words, with runs that
// reach the last word, and when the memory is full.
TEST(BitmapAllocator, SkippingFullWordsKeepsFirstFit) {
  AllocFixture<GraphemeAlloc> f(4 * 64 * 16); // four words
  std::vector<std::uint64_t> reference(f.alloc.bitmap_count);
  std::memcpy(reference.data(), f.alloc.bitmap.ptr(f.base()), reference.size() * 8);
  std::vector<CodepointSlice> live;
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::uint64_t failures = 0;
  for (int step = 0; step < 4000; ++step) {
    // Mostly small clusters, now and then one longer than a word; frees in
    // bursts, so the memory both fills up and opens holes near the front.
    const bool free_now = !live.empty() && (step / 200 % 3 == 2 ? next() % 4 != 0 : next() % 3 == 0);
    if (free_now) {
      const std::size_t at = next() % live.size();
      const CodepointSlice s = live[at];
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
      f.alloc.free(f.base(), s);
      bitmap::freeChunks(reference.data(), (s.offset.offset - f.alloc.chunks) / 16, (s.len * 4 + 15) / 16);
    } else {
      const std::uint64_t n = next() % 16 == 0 ? 260 + next() % 40 : 1 + next() % 9;
      const auto expected = bitmap::findFreeChunks(reference.data(), reference.size(), (n * 4 + 15) / 16);
      auto got = f.alloc.alloc(f.base(), n);
      ASSERT_EQ(got.has_value(), expected.has_value()) << "step " << step;
      if (got) {
        ASSERT_EQ(got->offset.offset, f.alloc.chunks + *expected * 16) << "step " << step;
        live.push_back(*got);
      } else {
        EXPECT_EQ(got.error(), Error::OutOfMemory);
        failures += 1;
      }
    }
    ASSERT_EQ(0, std::memcmp(reference.data(), f.alloc.bitmap.ptr(f.base()), reference.size() * 8));
  }
  EXPECT_GT(failures, 0u); // the run did fill the memory
}

TEST(BitmapAllocator, RunsAcrossSeveralWordsFreeBack) {
  std::uint64_t words[4] = {~0ull, ~0ull, ~0ull, ~0ull};
  // 130 chunks from chunk 0: word 0 (64), word 1 whole, 2 bits of word 2.
  EXPECT_EQ(bitmap::findFreeChunks(words, 4, 130), 0u);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(words[2], ~0ull << 2);
  // The next long run must start at the top of word 2 and cannot pass the
  // last word.
  EXPECT_FALSE(bitmap::findFreeChunks(words, 4, 127));
  EXPECT_EQ(bitmap::findFreeChunks(words, 4, 126), 130u);
  EXPECT_EQ(words[2], 0u);
  EXPECT_EQ(words[3], 0u);
  bitmap::freeChunks(words, 1, 129);
  EXPECT_EQ(words[0], ~0ull << 1);
  EXPECT_EQ(words[1], ~0ull);
  EXPECT_EQ(words[2], 0x3u);
  EXPECT_FALSE(bitmap::findFreeChunks(words, 4, 200));
}

TEST(BitmapAllocator, SmallRegionHandsOutOnlyTheChunksItReserved) {
  // 16 grapheme bytes reserve a 256-byte area: 16 chunks, though the single
  // bitmap word describes 64.
  AllocFixture<GraphemeAlloc> f(16);
  EXPECT_EQ(f.layout.total_size, 8u + 256);
  EXPECT_EQ(f.alloc.freeChunkCount(f.base()), 16u);
  for (int i = 0; i < 16; ++i) {
    auto s = f.alloc.alloc(f.base(), 1);
    ASSERT_TRUE(s);
    EXPECT_LT(s->offset.offset + 16, f.layout.total_size + 1);
  }
  EXPECT_EQ(f.alloc.alloc(f.base(), 1).error(), Error::OutOfMemory);
  // One string chunk reserves 32 chunks of the word's 64.
  AllocFixture<StringAlloc> s(1);
  EXPECT_EQ(s.layout.total_size, 8u + 1024);
  EXPECT_EQ(s.alloc.alloc(s.base(), 33 * 32).error(), Error::OutOfMemory);
  EXPECT_TRUE(s.alloc.alloc(s.base(), 32 * 32));
  EXPECT_EQ(s.alloc.alloc(s.base(), 1).error(), Error::OutOfMemory);
}

TEST(BitmapAllocator, EmptyStringsTakeNoChunk) {
  AllocFixture<StringAlloc> f(64);
  auto empty = f.alloc.alloc(f.base(), 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->len, 0u);
  EXPECT_EQ(f.alloc.freeChunkCount(f.base()), 64u);
  f.alloc.free(f.base(), *empty);
  EXPECT_EQ(f.alloc.freeChunkCount(f.base()), 64u);
}

} // namespace
} // namespace tolvik::screen
