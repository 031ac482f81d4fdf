// The store's incremental eviction order against a plain reference that
// sorts every image afresh on each add, as the order is defined: unplaced
// before placed, then oldest, then lowest id. Random sequences of adds,
// placements and deletes must evict exactly the same ids in the same order
// and leave the same images and placements, under the byte budget and
// under the bound on the number of images.
#include "graphics/image_storage.h"

#include "graphics/support/graphics_fixture.h"
#include "graphics/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tolvik::graphics {
namespace {

using testing::GraphicsFixture;
using testing::LogCapture;

struct RefImage {
  TransmitTime time = 0;
  std::uint64_t bytes = 0;
};

// The reference: maps and a full sort per eviction.
struct Reference {
  std::uint64_t limit = 0;
  std::map<std::uint32_t, RefImage> images;
  std::set<std::pair<std::uint32_t, std::uint32_t>> placements; // image id, placement id
  std::uint64_t total = 0;
  std::vector<std::uint32_t> evicted;

  bool placed(std::uint32_t id) const {
    const auto it = placements.lower_bound({id, 0});
    return it != placements.end() && it->first == id;
  }
  void dropPlacementsOf(std::uint32_t id) {
    placements.erase(placements.lower_bound({id, 0}), placements.lower_bound({id + 1, 0}));
  }

  bool add(std::uint32_t id, std::uint64_t n, TransmitTime time) {
    if (n > limit) return false;
    const auto existing = images.find(id);
    const std::uint64_t replaced = existing != images.end() ? existing->second.bytes : 0;
    const std::uint64_t others = total - replaced;
    const std::uint64_t excess = others + n > limit ? others + n - limit : 0;
    const bool new_entry = existing == images.end();
    const std::size_t max_count = new_entry ? ImageStorage::kMaxImages : SIZE_MAX;
    if (excess != 0 || (new_entry && images.size() >= ImageStorage::kMaxImages)) {
      std::vector<std::tuple<bool, TransmitTime, std::uint32_t>> candidates;
      for (const auto& [key, image] : images) {
        if (key != id) candidates.emplace_back(placed(key), image.time, key);
      }
      std::sort(candidates.begin(), candidates.end());
      std::uint64_t freed = 0;
      auto done = [&] { return freed >= excess && images.size() < max_count; };
      for (const auto& c : candidates) {
        if (done()) break;
        const std::uint32_t victim = std::get<2>(c);
        dropPlacementsOf(victim);
        freed += images[victim].bytes;
        total -= images[victim].bytes;
        images.erase(victim);
        evicted.push_back(victim);
      }
      if (!done()) return false;
    }
    total = total - replaced + n;
    images[id] = {time, n};
    return true;
  }
  void freeIfUnplaced(std::uint32_t id) {
    if (placed(id)) return;
    const auto it = images.find(id);
    if (it == images.end()) return;
    total -= it->second.bytes;
    images.erase(it);
  }
};

std::vector<std::uint32_t> evictedIds(const std::vector<std::string>& lines) {
  std::vector<std::uint32_t> ids;
  const std::string prefix = "[info] kitty_gfx: evicting image id=";
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0)
      ids.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(prefix.size()))));
  }
  return ids;
}

struct Config {
  const char* name;
  std::uint64_t limit;
  std::uint32_t id_range;
  std::uint64_t max_bytes;
  int steps;
  unsigned adds;   // in 20 steps
  bool delete_all; // now and then; it empties the store of unplaced images
};

TEST(EvictionOrder, EvictsExactlyAsAFullSortWould) {
  const Config configs[] = {
      {"byte budget", 5'000, 40, 900, 6'000, 10, true},
      {"image count", 1'000'000'000, 1'000'000, 1, 12'000, 15, false},
  };
  for (const Config& cfg : configs) {
    SCOPED_TRACE(cfg.name);
    GraphicsFixture f({.storage_limit = cfg.limit});
    ImageStorage& store = f.store();
    screen::PageList& pages = f.screen.pages;
    Reference ref;
    ref.limit = cfg.limit;
    LogCapture log;
    std::mt19937 rng(49); // 32-bit results
    std::uint32_t next_placement = 1;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> placed; // may hold removed ones

    for (int step = 0; step < cfg.steps; ++step) {
      const auto op = static_cast<unsigned>(rng() % 20);
      if (op < cfg.adds) {
        const std::uint32_t id = 1 + static_cast<std::uint32_t>(rng() % cfg.id_range);
        const std::uint64_t n = 1 + rng() % cfg.max_bytes;
        // Few distinct times, so equal times fall back to the id.
        const auto time = static_cast<TransmitTime>(step / 3 - static_cast<int>(rng() % 4));
        Image image;
        auto data = f.alloc.alloc<std::uint8_t>(static_cast<std::size_t>(n));
        ASSERT_TRUE(data.has_value());
        image.data = *data;
        image.id = id;
        image.width = 1;
        image.height = static_cast<std::uint32_t>(n);
        image.format = Transmission::Format::gray;
        image.transmit_time = time;
        const bool ok = store.addImage(f.alloc, pages, image).has_value();
        if (!ok) image.deinit(f.alloc);
        ASSERT_EQ(ok, ref.add(id, n, time)) << "step " << step;
      } else if (op < 18 && !ref.images.empty()) {
        // Place a stored image, on the grid or virtually.
        auto it = ref.images.begin();
        std::advance(it, static_cast<long>(rng() % ref.images.size()));
        const std::uint32_t id = it->first;
        if (ref.placements.size() >= ImageStorage::kMaxPlacements) continue;
        Placement p;
        if (rng() % 2 == 0) {
          auto pin = pages.trackPin(*f.screen.cursor.page_pin);
          ASSERT_TRUE(pin.has_value());
          p.location = Placement::Location::onGrid(*pin);
        }
        const std::uint32_t pid = next_placement++;
        ASSERT_TRUE(
            store.putPlacement(f.alloc, pages, {id, {PlacementId::Tag::external, pid}}, p).has_value());
        ref.placements.insert({id, pid});
        placed.emplace_back(id, pid);
      } else if (op == 18 && !placed.empty()) {
        // Remove one placement, and with delete_data its image if now unplaced.
        const auto [id, pid] = placed[rng() % placed.size()];
        const bool with_data = rng() % 2 == 0;
        DeleteSelector d;
        d.tag = DeleteSelector::Tag::id;
        d.image_id = id;
        d.placement_id = pid;
        d.delete_data = with_data;
        store.delete_(f.alloc, f.view, d);
        ref.placements.erase({id, pid});
        if (with_data) ref.freeIfUnplaced(id);
      } else if (op == 19 && cfg.delete_all && rng() % 40 == 0) {
        // Rarely: every on-grid placement and the unplaced images.
        store.deleteAll(f.alloc, pages, true);
        // The reference does not know which placements were on the grid:
        // rebuild it from the store's placements, then free as `all` does.
        ref.placements.clear();
        store.placements.forEach([&](const PlacementMap::Entry& e) {
          ref.placements.insert({e.key.image_id, e.key.placement_id.value});
        });
        for (auto it = ref.images.begin(); it != ref.images.end();) {
          if (!ref.placed(it->first)) {
            ref.total -= it->second.bytes;
            it = ref.images.erase(it);
          } else {
            ++it;
          }
        }
      }
    }

    EXPECT_EQ(evictedIds(log.lines()), ref.evicted);
    EXPECT_FALSE(ref.evicted.empty()) << ref.images.size() << " images";
    std::set<std::uint32_t> ids;
    store.images.forEach([&](const ImageMap::Entry& e) { ids.insert(e.key); });
    std::set<std::uint32_t> ref_ids;
    for (const auto& [id, image] : ref.images) ref_ids.insert(id);
    EXPECT_EQ(ids, ref_ids);
    std::set<std::pair<std::uint32_t, std::uint32_t>> keys;
    store.placements.forEach([&](const PlacementMap::Entry& e) {
      keys.insert({e.key.image_id, e.key.placement_id.value});
    });
    EXPECT_EQ(keys, ref.placements);
    EXPECT_EQ(store.total_bytes, ref.total);
    EXPECT_TRUE(store.indexed()); // every step went through the store's own operations
    EXPECT_EQ(f.placementPins(), [&] {
      std::size_t pins = 0;
      store.placements.forEach(
          [&](const PlacementMap::Entry& e) { pins += e.value.location.isPin() ? 1u : 0u; });
      return pins;
    }());
  }
}

// Maps filled behind the store's back (as some tests do) are noticed, and
// the order is rebuilt from them before it is used.
TEST(EvictionOrder, MapsChangedDirectlyAreReindexed) {
  GraphicsFixture f({.storage_limit = 100});
  ImageStorage& store = f.store();
  for (std::uint32_t id = 1; id <= 3; ++id) {
    auto data = f.alloc.alloc<std::uint8_t>(30);
    ASSERT_TRUE(data.has_value());
    ASSERT_TRUE(
        store.images.put(f.alloc, id, Image{.transmit_time = 10 - id, .data = *data, .id = id}).has_value());
    store.total_bytes += 30;
  }
  Placement virtual_placement;
  ASSERT_TRUE(
      store.placements.put(f.alloc, {3, {PlacementId::Tag::external, 1}}, virtual_placement).has_value());
  EXPECT_FALSE(store.indexed());
  EXPECT_TRUE(store.imageIsPlaced(3));

  LogCapture log;
  auto data = f.alloc.alloc<std::uint8_t>(50);
  ASSERT_TRUE(data.has_value());
  ASSERT_TRUE(store.addImage(f.alloc, f.screen.pages, Image{.transmit_time = 20, .data = *data, .id = 9})
                  .has_value());
  // Image 3 is the oldest but placed; 2 then 1 go (excess 40).
  EXPECT_EQ(evictedIds(log.lines()), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_TRUE(store.indexed());
}

} // namespace
} // namespace tolvik::graphics
