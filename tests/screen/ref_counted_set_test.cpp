// Reference-counted style and hyperlink sets: add, ref and release, dead
// items and their reuse, the capacity errors, and the hyperlink strings the
// set owns.
#include "screen/page.h"
#include "screen/style_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

namespace tolvik::screen {
namespace {

Style styleNumber(std::uint32_t n) {
  Style s;
  s.fg_color = Style::Color::rgb(
      {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16)});
  return s;
}

struct StyleSetFixture {
  explicit StyleSetFixture(std::uint64_t requested)
      : layout(StyleSet::layout(requested)), memory(layout.total_size / 8 + 1) {
    set = StyleSet::init(base(), 0, layout);
  }
  std::byte* base() { return reinterpret_cast<std::byte*>(memory.data()); }
  std::uint16_t add(const Style& s) {
    auto id = set.add(base(), s);
    EXPECT_TRUE(id) << errorName(id.error());
    return id ? *id : 0;
  }

  // Every item in the table is where its bucket says, the probe-length
  // statistics count exactly the table's items, and max_psl bounds them.
  void expectConsistent() {
    const auto* table = set.table.ptr(base());
    std::array<std::uint32_t, 32> stats{};
    std::uint64_t live = 0;
    for (std::uint32_t slot = 0; slot < layout.table_cap; ++slot) {
      const std::uint16_t id = table[slot];
      if (id == 0) continue;
      const auto& item = set.item(base(), id);
      ASSERT_EQ(item.bucket, slot);
      ASSERT_LE(item.psl, set.max_psl);
      stats[item.psl] += 1;
      if (item.ref_count > 0) live += 1;
    }
    for (std::size_t k = 0; k < 32; ++k) ASSERT_EQ(stats[k], set.psl_stats[k]) << k;
    ASSERT_EQ(live, set.living);
  }

  SetLayout layout;
  std::vector<std::uint64_t> memory;
  StyleSet set;
};

// Distinct styles whose home slot in a table of `table_cap` slots is the same.
std::vector<Style> stylesWithSameHome(std::uint32_t table_cap, std::size_t count) {
  std::vector<Style> out;
  const std::uint64_t home = Style::hash(styleNumber(1)) & (table_cap - 1);
  for (std::uint32_t n = 1; out.size() < count; ++n) {
    if ((Style::hash(styleNumber(n)) & (table_cap - 1)) == home) out.push_back(styleNumber(n));
  }
  return out;
}

TEST(StyleSet, AddAndAddAgain) {
  StyleSetFixture f(128);
  EXPECT_EQ(f.layout.cap, 104u);
  EXPECT_EQ(f.set.next_id, 1);
  EXPECT_EQ(f.add(styleNumber(5)), 1);
  EXPECT_EQ(f.set.refCount(f.base(), 1), 1);
  EXPECT_EQ(f.set.living, 1u);
  EXPECT_EQ(f.add(styleNumber(5)), 1);
  EXPECT_EQ(f.set.refCount(f.base(), 1), 2);
  EXPECT_EQ(f.set.living, 1u);
  EXPECT_EQ(f.add(styleNumber(6)), 2);
  EXPECT_EQ(f.set.lookup(f.base(), styleNumber(6)), 2);
  EXPECT_FALSE(f.set.lookup(f.base(), styleNumber(7)));
  EXPECT_EQ(f.set.get(f.base(), 2), styleNumber(6));
  ASSERT_TRUE(f.set.use(f.base(), 2));
  EXPECT_EQ(f.set.refCount(f.base(), 2), 2);
  f.expectConsistent();
}

TEST(StyleSet, FullSetReportsNeedsRehashOrOutOfMemoryByLiveCount) {
  // 128 requested styles: K = 104, ids 1..103; 90% of K is 93.
  struct Case {
    int released;
    Error expected;
  };
  for (const Case c : {Case{10, Error::OutOfMemory}, Case{11, Error::NeedsRehash}}) {
    StyleSetFixture f(128);
    for (std::uint32_t n = 1; n <= 103; ++n) ASSERT_EQ(f.add(styleNumber(n)), n);
    EXPECT_EQ(f.set.add(f.base(), styleNumber(1000)).error(), Error::OutOfMemory);
    for (int i = 0; i < c.released; ++i) f.set.release(f.base(), static_cast<std::uint16_t>(10 + i));
    const StyleSet before = f.set;
    EXPECT_EQ(f.set.add(f.base(), styleNumber(1000)).error(), c.expected) << c.released;
    EXPECT_EQ(f.set.next_id, before.next_id);
    EXPECT_EQ(f.set.living, before.living);
    // A value already stored is still found.
    EXPECT_EQ(f.add(styleNumber(50)), 50);
    f.expectConsistent();
  }
}

TEST(StyleSet, ReleasingTheHighestIdTrimsItForTheNextValue) {
  StyleSetFixture f(16);
  EXPECT_EQ(f.add(styleNumber(1)), 1);
  EXPECT_EQ(f.add(styleNumber(2)), 2);
  EXPECT_EQ(f.add(styleNumber(3)), 3);
  f.set.release(f.base(), 3);
  EXPECT_EQ(f.set.living, 2u);
  EXPECT_EQ(f.add(styleNumber(4)), 3);
  EXPECT_EQ(f.set.next_id, 4);
  EXPECT_FALSE(f.set.lookup(f.base(), styleNumber(3)));
  f.expectConsistent();
}

TEST(StyleSet, DeadItemIsSkippedByLookupAndItsSlotAndLowerIdReused) {
  StyleSetFixture f(16);
  const auto same = stylesWithSameHome(f.layout.table_cap, 2);
  EXPECT_EQ(f.add(same[0]), 1);
  EXPECT_EQ(f.add(styleNumber(0xABCDEF)), 2);
  const std::uint16_t home_slot = f.set.item(f.base(), 1).bucket;
  f.set.release(f.base(), 1);
  EXPECT_FALSE(f.set.lookup(f.base(), same[0]));
  EXPECT_EQ(f.set.living, 1u);
  // The next value probing through that slot takes it, and the lower id.
  EXPECT_EQ(f.add(same[1]), 1);
  EXPECT_EQ(f.set.item(f.base(), 1).bucket, home_slot);
  EXPECT_EQ(f.set.get(f.base(), 1), same[1]);
  EXPECT_EQ(f.set.next_id, 3);
  f.expectConsistent();
}

TEST(StyleSet, AddWithId) {
  StyleSetFixture f(16);
  for (std::uint32_t n = 1; n <= 5; ++n) f.add(styleNumber(n));
  f.set.release(f.base(), 3);

  // A dead id: the value is stored under it.
  auto r = f.set.addWithId(f.base(), styleNumber(30), 3);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(f.set.get(f.base(), 3), styleNumber(30));
  EXPECT_EQ(f.set.refCount(f.base(), 3), 1);
  EXPECT_EQ(f.set.living, 5u);

  // The id holds this very value: one more reference.
  r = f.set.addWithId(f.base(), styleNumber(2), 2);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(f.set.refCount(f.base(), 2), 2);

  // The id holds another value: the value gets the id add gives it.
  r = f.set.addWithId(f.base(), styleNumber(60), 4);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 6);
  EXPECT_EQ(f.set.get(f.base(), 4), styleNumber(4));

  // A dead id while an equal live value exists elsewhere: that one's id.
  f.set.release(f.base(), 5);
  f.add(styleNumber(70)); // id 7 keeps 5 from being trimmed
  r = f.set.addWithId(f.base(), styleNumber(1), 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 1);
  EXPECT_EQ(f.set.refCount(f.base(), 1), 2);
  f.expectConsistent();
}

TEST(StyleSet, SetsWithoutItemsRefuseEveryAdd) {
  for (const std::uint64_t requested : {0u, 1u, 2u}) {
    StyleSetFixture f(requested);
    EXPECT_EQ(f.set.add(f.base(), styleNumber(1)).error(), Error::OutOfMemory) << requested;
    EXPECT_FALSE(f.set.lookup(f.base(), styleNumber(1)));
  }
  EXPECT_EQ(StyleSet::layout(0).total_size, 0u);
  EXPECT_EQ(StyleSet::layout(1).table_cap, 1u);
  EXPECT_EQ(StyleSet::layout(1).total_size, 4u);
  EXPECT_EQ(StyleSet::layout(4).cap, 3u);
}

TEST(StyleSet, ReferenceCountsAreSixteenBit) {
  StyleSetFixture f(8);
  for (int i = 0; i < 0xFFFF; ++i) ASSERT_EQ(f.add(styleNumber(9)), 1);
  EXPECT_EQ(f.set.refCount(f.base(), 1), 0xFFFF);
  EXPECT_EQ(f.set.add(f.base(), styleNumber(9)).error(), Error::OutOfMemory);
  // `use` refuses too instead of wrapping to 0, which would kill the id
  // while cells still hold it.
  EXPECT_EQ(f.set.use(f.base(), 1).error(), Error::OutOfMemory);
  EXPECT_EQ(f.set.refCount(f.base(), 1), 0xFFFF);
  EXPECT_TRUE(f.set.isLive(f.base(), 1));
}

// A model of the set under a long random mix of adds and releases: every live
// value is found under the id it was given, adding a live value again returns
// that id (never a second copy), and the table stays consistent.
TEST(StyleSet, RandomAddsAndReleasesKeepEveryLiveValueFindable) {
  StyleSetFixture f(256);
  std::mt19937 rng(1234);
  std::map<std::uint16_t, std::pair<std::uint32_t, int>> live; // id -> (style number, count)
  for (int step = 0; step < 20000; ++step) {
    const bool adding = live.empty() || rng() % 100 < 55;
    if (adding) {
      const auto n = static_cast<std::uint32_t>(rng() % 400);
      auto id = f.set.add(f.base(), styleNumber(n));
      if (!id) {
        ASSERT_TRUE(id.error() == Error::NeedsRehash || id.error() == Error::OutOfMemory);
        continue;
      }
      for (const auto& [other_id, entry] : live) {
        if (entry.first == n) {
          ASSERT_EQ(*id, other_id) << "style " << n << " stored twice";
        }
      }
      auto [it, fresh] = live.try_emplace(*id, n, 0);
      ASSERT_EQ(it->second.first, n) << "id " << *id << " reused while live";
      it->second.second += 1;
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      f.set.release(f.base(), it->first);
      if (--it->second.second == 0) live.erase(it);
    }
    if (step % 500 == 0) f.expectConsistent();
  }
  f.expectConsistent();
  for (const auto& [id, entry] : live) {
    EXPECT_EQ(f.set.lookup(f.base(), styleNumber(entry.first)), id);
    EXPECT_EQ(f.set.refCount(f.base(), id), entry.second);
  }
}

// The set's steps written out plainly, one walk per step: lookup, then
// insertion from the home slot, on arrays of its own. The set must give the
// same ids and errors and leave the same table and items.
struct PlainStyleSet {
  struct Item {
    Style value;
    std::uint16_t bucket = 0xFFFF;
    std::uint16_t psl = 0;
    std::uint16_t ref_count = 0;
  };

  explicit PlainStyleSet(const SetLayout& l) : layout(l), table(l.table_cap), items(l.cap) {}

  std::uint32_t slotAt(const Style& v, std::uint32_t k) const {
    return static_cast<std::uint32_t>((Style::hash(v) + k) & layout.table_mask);
  }

  std::optional<std::uint16_t> lookup(const Style& v) const {
    if (layout.table_cap == 0) return std::nullopt;
    for (std::uint32_t k = 0; k <= max_psl; ++k) {
      const std::uint16_t id = table[slotAt(v, k)];
      if (id == 0 || items[id].psl < k) return std::nullopt;
      if (items[id].psl == k && items[id].ref_count > 0 && items[id].value == v) return id;
    }
    return std::nullopt;
  }

  void place(Item& held, std::uint16_t held_id, std::uint32_t slot) {
    table[slot] = held_id;
    held.bucket = static_cast<std::uint16_t>(slot);
    psl_stats[held.psl] += 1;
    max_psl = std::max(max_psl, held.psl);
  }

  std::uint16_t insert(const Style& v, std::uint16_t new_id) {
    Item fresh{v, 0xFFFF, 0, 0};
    std::uint16_t result = new_id;
    std::uint16_t held_id = new_id;
    bool holding_fresh = true;
    std::uint16_t p = 0;
    for (std::uint32_t k = 0; k < layout.table_cap; ++k) {
      Item& held = holding_fresh ? fresh : items[held_id];
      const std::uint32_t slot = slotAt(v, k);
      const std::uint16_t occupant = table[slot];
      if (occupant == 0) {
        place(held, held_id, slot);
        break;
      }
      Item& e = items[occupant];
      if (e.ref_count == 0 && e.psl <= p) {
        psl_stats[e.psl] -= 1;
        e = Item{};
        result = std::min(result, occupant);
        place(held, held_id, slot);
        break;
      }
      if (e.psl < p || (e.psl == p && e.ref_count < held.ref_count)) {
        place(held, held_id, slot);
        psl_stats[e.psl] -= 1;
        holding_fresh = false;
        held_id = occupant;
        p = e.psl;
      }
      p = static_cast<std::uint16_t>(p + 1);
      (holding_fresh ? fresh : items[held_id]).psl = p;
    }
    table[fresh.bucket] = result;
    items[result] = fresh;
    return result;
  }

  void deleteItem(std::uint16_t id) {
    if (items[id].bucket == 0xFFFF) return;
    std::uint32_t slot = items[id].bucket;
    psl_stats[items[id].psl] -= 1;
    items[id] = Item{};
    for (;;) {
      const std::uint32_t n = (slot + 1) & layout.table_mask;
      const std::uint16_t moved = table[n];
      if (moved == 0 || items[moved].psl == 0) break;
      table[slot] = moved;
      items[moved].bucket = static_cast<std::uint16_t>(slot);
      psl_stats[items[moved].psl] -= 1;
      items[moved].psl -= 1;
      psl_stats[items[moved].psl] += 1;
      slot = n;
    }
    table[slot] = 0;
    while (max_psl > 0 && psl_stats[max_psl] == 0) max_psl -= 1;
  }

  Result<std::uint16_t> add(const Style& v) {
    while (next_id > 1 && items[next_id - 1u].ref_count == 0) {
      next_id -= 1;
      deleteItem(next_id);
    }
    if (const auto found = lookup(v)) {
      if (items[*found].ref_count == 0xFFFF) return fail(Error::OutOfMemory);
      items[*found].ref_count += 1;
      return *found;
    }
    if (psl_stats[31] != 0) return fail(Error::OutOfMemory);
    if (next_id >= layout.cap) {
      const auto limit = static_cast<std::uint16_t>(static_cast<double>(layout.cap) * 0.9);
      return fail(living < limit ? Error::NeedsRehash : Error::OutOfMemory);
    }
    const std::uint16_t id = insert(v, next_id);
    items[id].ref_count = 1;
    living += 1;
    if (id == next_id) next_id += 1;
    return id;
  }

  void release(std::uint16_t id) {
    if (--items[id].ref_count == 0) living -= 1;
  }

  SetLayout layout;
  std::vector<std::uint16_t> table;
  std::vector<Item> items;
  std::uint64_t living = 0;
  std::uint16_t max_psl = 0;
  std::array<std::uint16_t, 32> psl_stats{};
  std::uint16_t next_id = 1;
};

void expectSameSets(StyleSetFixture& f, const PlainStyleSet& m) {
  ASSERT_EQ(f.set.next_id, m.next_id);
  ASSERT_EQ(f.set.living, m.living);
  ASSERT_EQ(f.set.max_psl, m.max_psl);
  for (std::size_t k = 0; k < 32; ++k) ASSERT_EQ(f.set.psl_stats[k], m.psl_stats[k]) << k;
  const auto* table = f.set.table.ptr(f.base());
  for (std::uint32_t slot = 0; slot < f.layout.table_cap; ++slot)
    ASSERT_EQ(table[slot], m.table[slot]) << "slot " << slot;
  for (std::uint16_t id = 1; id < f.layout.cap; ++id) {
    const auto& a = f.set.item(f.base(), id);
    const auto& b = m.items[id];
    ASSERT_TRUE(a.value == b.value && a.bucket == b.bucket && a.psl == b.psl && a.ref_count == b.ref_count)
        << "item " << id;
  }
}

// Random adds and releases, with values that collide in their home slot so
// that probes grow long and dead items lie in the way, against the plain
// steps: same results, same table and items after every step, through
// NeedsRehash and OutOfMemory.
TEST(StyleSet, AddMatchesThePlainStepsUnderRandomAddsAndReleases) {
  for (const std::uint64_t requested : {16u, 64u, 256u}) {
    StyleSetFixture f(requested);
    PlainStyleSet m(f.layout);
    const auto crowd = stylesWithSameHome(f.layout.table_cap, 40);
    std::mt19937 rng(static_cast<std::uint32_t>(requested));
    std::vector<std::uint16_t> held; // one entry per reference taken
    for (int step = 0; step < 30000; ++step) {
      const auto roll = static_cast<std::uint32_t>(rng() % 100);
      if (roll < 55 || held.empty()) {
        const Style v = roll % 3 == 0 ? crowd[rng() % crowd.size()]
                                      : styleNumber(static_cast<std::uint32_t>(rng() % (2 * requested + 8)));
        const auto got = f.set.add(f.base(), v);
        const auto want = m.add(v);
        ASSERT_EQ(got.has_value(), want.has_value()) << "step " << step;
        if (got) {
          ASSERT_EQ(*got, *want) << "step " << step;
          held.push_back(*got);
        } else {
          ASSERT_EQ(got.error(), want.error()) << "step " << step;
        }
      } else {
        // Releases now and then come in bursts, as a cleared frame makes.
        const std::size_t n = roll > 97 ? held.size() / 2 + 1 : 1;
        for (std::size_t i = 0; i < n && !held.empty(); ++i) {
          const std::size_t at = rng() % held.size();
          f.set.release(f.base(), held[at]);
          m.release(held[at]);
          held[at] = held.back();
          held.pop_back();
        }
      }
      if (step % 64 == 0) expectSameSets(f, m);
      if (testing::Test::HasFatalFailure()) return;
    }
    expectSameSets(f, m);
  }
}

TEST(StyleSet, ManyAtOnceCountLikeOneAtATime) {
  StyleSetFixture f(8);
  const std::uint16_t a = f.add(styleNumber(1));
  const std::uint16_t b = f.add(styleNumber(2));
  ASSERT_EQ(f.set.useMany(f.base(), a, 4), 4u);
  EXPECT_EQ(f.set.refCount(f.base(), a), 5);
  f.set.releaseMany(f.base(), a, 4);
  EXPECT_EQ(f.set.refCount(f.base(), a), 1);
  EXPECT_EQ(f.set.living, 2u);
  // A release that takes the count to zero leaves the item dead.
  f.set.releaseMany(f.base(), a, 1);
  EXPECT_FALSE(f.set.isLive(f.base(), a));
  EXPECT_EQ(f.set.living, 1u);
  // At the 16-bit limit only what fits is taken.
  ASSERT_EQ(f.set.useMany(f.base(), b, 0xFFFF - 3), 0xFFFFu - 3);
  EXPECT_EQ(f.set.useMany(f.base(), b, 5), 2u);
  EXPECT_EQ(f.set.refCount(f.base(), b), 0xFFFF);
  EXPECT_EQ(f.set.useMany(f.base(), b, 1), 0u);
  f.expectConsistent();
}

TEST(StyleSet, LargestTableNeverUsesTheSlotNumberedLikeTheNoneMarker) {
  // 65,535 requested styles give a 65,536-slot table whose last slot number
  // is the bucket value meaning "not in the table".
  StyleSetFixture f(0xFFFF);
  EXPECT_EQ(f.layout.table_cap, 0x10000u);
  EXPECT_EQ(f.layout.cap, 53248u);
  const std::uint16_t* table = f.set.table.ptr(f.base());
  for (std::uint32_t n = 1; n < 53248; ++n) ASSERT_EQ(f.add(styleNumber(n)), n);
  EXPECT_EQ(table[0xFFFF], 0);
  // Releasing and re-adding everything keeps every value findable.
  for (std::uint16_t id = 1; id < 53248; ++id) f.set.release(f.base(), id);
  for (std::uint32_t n = 1; n < 53248; n += 7) ASSERT_TRUE(f.set.add(f.base(), styleNumber(n + 100000)));
  for (std::uint32_t n = 1; n < 53248; n += 7) ASSERT_TRUE(f.set.lookup(f.base(), styleNumber(n + 100000)));
  EXPECT_EQ(table[0xFFFF], 0);
  f.expectConsistent();
}

// Hyperlinks need a page: their strings live in its string memory.
struct LinkPage {
  LinkPage() : page(*Page::create(heapAllocator(), kStandardCapacity)) {}
  ~LinkPage() { page.deinit(heapAllocator()); }

  StringSlice put(std::string_view s) {
    auto slice = page.string_alloc.alloc(page.base(), s.size());
    EXPECT_TRUE(slice);
    if (!s.empty()) std::memcpy(slice->in(page.base()).data(), s.data(), s.size());
    return *slice;
  }
  HyperlinkEntry explicitLink(std::string_view id, std::string_view uri) {
    const StringSlice u = put(uri);
    return HyperlinkEntry::makeExplicit(put(id), u);
  }
  HyperlinkEntry implicitLink(std::uint32_t id, std::string_view uri) {
    return HyperlinkEntry::makeImplicit(id, put(uri));
  }
  std::uint64_t freeStringChunks() const { return page.string_alloc.freeChunkCount(page.base()); }

  Page page;
};

TEST(HyperlinkSet, EntriesInTwoPagesHashAndCompareEqual) {
  LinkPage a;
  LinkPage b;
  b.put("padding so the offsets differ");
  const HyperlinkEntry ea = a.explicitLink("id-1", "https://example.test/x");
  const HyperlinkEntry eb = b.explicitLink("id-1", "https://example.test/x");
  ASSERT_NE(ea.uri.offset, eb.uri.offset);
  EXPECT_EQ(HyperlinkEntry::hash(a.page, ea), HyperlinkEntry::hash(b.page, eb));
  EXPECT_TRUE(HyperlinkEntry::eql(a.page, ea, b.page, eb));

  const HyperlinkEntry other_uri = b.explicitLink("id-1", "https://example.test/y");
  EXPECT_FALSE(HyperlinkEntry::eql(a.page, ea, b.page, other_uri));
  const HyperlinkEntry i7 = a.implicitLink(7, "https://example.test/x");
  const HyperlinkEntry i7b = b.implicitLink(7, "https://example.test/x");
  const HyperlinkEntry i8 = b.implicitLink(8, "https://example.test/x");
  EXPECT_TRUE(HyperlinkEntry::eql(a.page, i7, b.page, i7b));
  EXPECT_EQ(HyperlinkEntry::hash(a.page, i7), HyperlinkEntry::hash(b.page, i7b));
  EXPECT_FALSE(HyperlinkEntry::eql(a.page, i7, b.page, i8));
  EXPECT_FALSE(HyperlinkEntry::eql(a.page, ea, a.page, i7)); // id kinds differ
}

TEST(HyperlinkSet, HashIsWyhashOfKindIdAndUri) {
  LinkPage p;
  const HyperlinkEntry e = p.implicitLink(0x01020304, "ab");
  const std::uint8_t expected_bytes[] = {1, 4, 3, 2, 1, 'a', 'b'};
  EXPECT_EQ(HyperlinkEntry::hash(p.page, e), wyhash(expected_bytes, 0));
  const HyperlinkEntry x = p.explicitLink("q", "ab");
  const std::uint8_t explicit_bytes[] = {0, 'q', 'a', 'b'};
  EXPECT_EQ(HyperlinkEntry::hash(p.page, x), wyhash(explicit_bytes, 0));
}

TEST(HyperlinkSet, SetOwnsStringsOfStoredEntriesAndFreesDuplicates) {
  LinkPage p;
  const std::uint64_t all = p.freeStringChunks();
  auto ctx = p.page.hyperlinkContext();
  auto id = p.page.hyperlink_set.add(ctx, p.explicitLink("a", "https://a.test"));
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 1);
  EXPECT_EQ(p.freeStringChunks(), all - 2);
  // An equal value: the set keeps its own strings and frees the given ones.
  EXPECT_EQ(*p.page.hyperlink_set.add(ctx, p.explicitLink("a", "https://a.test")), 1);
  EXPECT_EQ(p.freeStringChunks(), all - 2);
  EXPECT_EQ(p.page.hyperlink_set.refCount(p.page.base(), 1), 2);
  // Released to zero, the entry is dead but keeps its strings until deleted.
  p.page.hyperlink_set.release(p.page.base(), 1);
  p.page.hyperlink_set.release(p.page.base(), 1);
  EXPECT_EQ(p.freeStringChunks(), all - 2);
  // The next add trims it and frees them.
  EXPECT_EQ(*p.page.hyperlink_set.add(ctx, p.implicitLink(3, "https://b.test")), 1);
  EXPECT_EQ(p.freeStringChunks(), all - 1);
}

TEST(HyperlinkSet, ErrorsLeaveTheGivenStringsToTheCaller) {
  LinkPage p; // 192 hyperlink bytes: K = 3, ids 1 and 2
  auto ctx = p.page.hyperlinkContext();
  ASSERT_TRUE(p.page.hyperlink_set.add(ctx, p.implicitLink(1, "u1")));
  ASSERT_TRUE(p.page.hyperlink_set.add(ctx, p.implicitLink(2, "u2")));
  const HyperlinkEntry third = p.implicitLink(3, "u3");
  const std::uint64_t before = p.freeStringChunks();
  EXPECT_EQ(p.page.hyperlink_set.add(ctx, third).error(), Error::OutOfMemory);
  EXPECT_EQ(p.freeStringChunks(), before);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(p.page.string(third.uri).data()), 2), "u3");
}

TEST(HyperlinkSet, DupeCopiesStringsAndLookupReadsFromTheSourcePage) {
  LinkPage src;
  LinkPage dst;
  const HyperlinkEntry e = src.explicitLink("", "https://dupe.test"); // an empty explicit id
  auto sctx = src.page.hyperlinkContext();
  ASSERT_TRUE(src.page.hyperlink_set.add(sctx, e));

  // Not in the destination yet: looked up with the source page's strings.
  auto dctx = dst.page.hyperlinkContext(&src.page);
  EXPECT_FALSE(dst.page.hyperlink_set.lookup(dctx, e));
  auto copy = e.dupe(src.page, dst.page);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->explicit_id.len, 0u);
  auto added = dst.page.hyperlink_set.addWithId(dctx, *copy, 1);
  ASSERT_TRUE(added);
  EXPECT_FALSE(*added);
  EXPECT_EQ(dst.page.hyperlink_set.lookup(dctx, e), 1);
  const HyperlinkEntry& stored = dst.page.hyperlinkEntry(1);
  EXPECT_EQ(
      std::string_view(reinterpret_cast<const char*>(dst.page.string(stored.uri).data()), stored.uri.len),
      "https://dupe.test");
  // Duplicating within one page returns the entry itself.
  EXPECT_EQ(e.dupe(src.page, src.page)->uri, e.uri);
}

TEST(HyperlinkSet, DupeFailureFreesThePartialCopy) {
  LinkPage src;
  Capacity tiny = kStandardCapacity;
  tiny.string_bytes = 32; // one chunk reserves 32 chunks of 32 bytes
  Page dst = *Page::create(heapAllocator(), tiny);
  const std::uint64_t all = dst.string_alloc.freeChunkCount(dst.base());
  const HyperlinkEntry e = src.explicitLink(std::string(32 * 32, 'i'), std::string(31 * 32, 'u'));
  EXPECT_EQ(e.dupe(src.page, dst).error(), Error::OutOfMemory);
  EXPECT_EQ(dst.string_alloc.freeChunkCount(dst.base()), all);
  dst.deinit(heapAllocator());
}

// addCached against add on twin sets under random adds and releases: the
// cache holds ids of earlier adds (live, dead, trimmed), ids of values in
// crowded home slots (found only past the first probe step), zero and ids
// past the end, in a table small enough that values share entries. After
// every step the ids, errors, tables, items and set fields are equal.
TEST(StyleSet, AddCachedMatchesAdd) {
  for (const std::uint64_t requested : {16u, 64u, 256u}) {
    StyleSetFixture plain(requested);
    StyleSetFixture cached(requested);
    const auto crowd = stylesWithSameHome(plain.layout.table_cap, 24);
    std::mt19937 rng(static_cast<std::uint32_t>(requested) + 7);
    std::vector<std::uint16_t> held;
    std::array<std::uint16_t, 8> cache{};
    for (int step = 0; step < 20000; ++step) {
      const auto roll = static_cast<std::uint32_t>(rng() % 100);
      if (roll < 55 || held.empty()) {
        const Style v = roll % 4 == 0 ? crowd[rng() % crowd.size()]
                                      : styleNumber(static_cast<std::uint32_t>(rng() % (requested + 8)));
        if (roll % 5 == 0) cache[rng() % cache.size()] = static_cast<std::uint16_t>(rng() % (requested + 40));
        const auto want = plain.set.add(plain.base(), v);
        const auto got = cached.set.addCached(cached.base(), v, cache);
        ASSERT_EQ(got.has_value(), want.has_value()) << "step " << step;
        if (got) {
          ASSERT_EQ(*got, *want) << "step " << step;
          held.push_back(*got);
        } else {
          ASSERT_EQ(got.error(), want.error()) << "step " << step;
        }
      } else {
        const std::size_t n = roll > 97 ? held.size() / 2 + 1 : 1;
        for (std::size_t i = 0; i < n && !held.empty(); ++i) {
          const std::size_t at = rng() % held.size();
          plain.set.release(plain.base(), held[at]);
          cached.set.release(cached.base(), held[at]);
          held[at] = held.back();
          held.pop_back();
        }
      }
      // Field by field: a stored value's padding bytes are not its own.
      for (std::uint32_t slot = 0; slot < plain.layout.table_cap; ++slot)
        ASSERT_EQ(plain.set.table.ptr(plain.base())[slot], cached.set.table.ptr(cached.base())[slot]) << step;
      for (std::uint16_t id = 1; id < plain.set.next_id; ++id) {
        const auto& a = plain.set.item(plain.base(), id);
        const auto& b = cached.set.item(cached.base(), id);
        ASSERT_TRUE(a.value == b.value && a.bucket == b.bucket && a.psl == b.psl &&
                    a.ref_count == b.ref_count)
            << "step " << step << " id " << id;
      }
      ASSERT_EQ(plain.set.next_id, cached.set.next_id);
      ASSERT_EQ(plain.set.living, cached.set.living);
      ASSERT_EQ(plain.set.max_psl, cached.set.max_psl);
      ASSERT_EQ(plain.set.psl_stats, cached.set.psl_stats);
    }
  }
}

// While the generation stands, what was found of any value still holds:
// whether it is live and under which id, and whether an addition and its
// release would leave the set as it is. Random adds and releases over
// values crowding one home slot (so that deaths and deletions sit on each
// other's probes); the findings of a few values are compared whenever the
// generation is the one they were taken at.
TEST(StyleSet, FindingsHoldWhileTheGenerationStands) {
  StyleSetFixture f(64);
  const auto crowd = stylesWithSameHome(f.layout.table_cap, 12);
  std::vector<Style> probes(crowd.begin(), crowd.begin() + 6);
  for (std::uint32_t n = 0; n < 6; ++n) probes.push_back(styleNumber(n));
  struct Finding {
    std::optional<std::uint16_t> id;
    bool leaves = false;
    bool operator==(const Finding&) const = default;
  };
  const auto find = [&] {
    std::vector<Finding> out;
    for (const Style& v : probes) {
      const bool trimmed = f.set.tailTrimmed(f.base());
      out.push_back({f.set.lookup(f.base(), v),
                     trimmed && f.set.addThenReleaseLeavesSetAt(f.base(), v, f.set.homeSlot(f.base(), v))});
    }
    return out;
  };
  std::mt19937 rng(11);
  std::vector<std::uint16_t> held;
  std::uint64_t taken_at = f.set.generation;
  std::vector<Finding> taken = find();
  int compared = 0;
  for (int step = 0; step < 20000; ++step) {
    if (rng() % 2 == 0 || held.empty()) {
      const Style v =
          rng() % 2 == 0 ? crowd[rng() % crowd.size()] : styleNumber(static_cast<std::uint32_t>(rng() % 12));
      if (auto id = f.set.add(f.base(), v)) held.push_back(*id);
    } else {
      const std::size_t at = rng() % held.size();
      f.set.release(f.base(), held[at]);
      held[at] = held.back();
      held.pop_back();
    }
    if (f.set.generation == taken_at) {
      ASSERT_TRUE(find() == taken) << "step " << step;
      ++compared;
    } else {
      taken_at = f.set.generation;
      taken = find();
    }
  }
  EXPECT_GT(compared, 1000); // counts moved often without a change
}

// Counts: only reaching 0 or the limit moves the generation.
TEST(StyleSet, CountsMoveTheGenerationOnlyAtZeroAndTheLimit) {
  StyleSetFixture f(8);
  const std::uint16_t id = f.add(styleNumber(3));
  std::uint64_t g = f.set.generation;
  ASSERT_TRUE(f.set.use(f.base(), id));
  f.set.release(f.base(), id);
  EXPECT_EQ(f.set.generation, g);
  EXPECT_EQ(f.set.useMany(f.base(), id, 0xFFFF), 0xFFFEu); // to the limit
  EXPECT_NE(f.set.generation, g);
  g = f.set.generation;
  f.set.releaseMany(f.base(), id, 0xFFFE);
  EXPECT_EQ(f.set.generation, g);
  f.set.release(f.base(), id); // dead
  EXPECT_NE(f.set.generation, g);
}

} // namespace
} // namespace tolvik::screen
