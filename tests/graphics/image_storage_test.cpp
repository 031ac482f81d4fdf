// The image store's record: its map against a reference model (growth,
// replacement, removal while walking, out-of-memory), release of everything
// it owns with the placements' pins returned to the page list, and the `all`
// delete selector with and without delete_data.
#include "graphics/image_storage.h"

#include "screen/page_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>

namespace tolvik::graphics {
namespace {

using screen::PageList;
using screen::Pin;

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

struct IdHash {
  static std::uint64_t hash(std::uint32_t k) noexcept { return k; }
};
using Map = HeapMap<std::uint32_t, std::uint64_t, IdHash>;

TEST(HeapMap, MatchesAModelThroughPutsRemovesAndRemoveIf) {
  FailingAllocator alloc(heapAllocator(), kUnlimited);
  Map map;
  std::map<std::uint32_t, std::uint64_t> model;
  std::mt19937 rng(7);
  // Keys from a small range collide and replace; sequential-looking ids
  // (the store counts them up) land in one probe run.
  for (int step = 0; step < 20'000; ++step) {
    const std::uint32_t key = rng() % 3 == 0 ? static_cast<std::uint32_t>(rng() % 64)
                                             : 2'147'483'647u + static_cast<std::uint32_t>(rng() % 512);
    switch (rng() % 4) {
    case 0:
    case 1: {
      const std::uint64_t value = rng();
      auto put = map.put(alloc, key, value);
      ASSERT_TRUE(put.has_value());
      const auto it = model.find(key);
      EXPECT_EQ(put->replaced, it != model.end());
      if (it != model.end()) {
        EXPECT_EQ(put->previous, it->second);
      }
      model[key] = value;
      break;
    }
    case 2: {
      std::uint64_t out = 0;
      const bool removed = map.remove(key, &out);
      EXPECT_EQ(removed, model.count(key) == 1);
      if (removed) {
        EXPECT_EQ(out, model[key]);
      }
      model.erase(key);
      break;
    }
    case 3:
      if (step % 50 == 0) {
        // Remove every odd value; each dropped entry is reported once.
        std::set<std::uint32_t> dropped;
        map.removeIf([](const Map::Entry& e) { return e.value % 2 == 1; },
                     [&dropped](const Map::Entry& e) { EXPECT_TRUE(dropped.insert(e.key).second); });
        for (auto it = model.begin(); it != model.end();) {
          if (it->second % 2 == 1) {
            EXPECT_EQ(dropped.count(it->first), 1u);
            it = model.erase(it);
          } else {
            ++it;
          }
        }
      }
      break;
    }
    ASSERT_EQ(map.count(), model.size());
  }
  for (const auto& [k, v] : model) {
    const std::uint64_t* found = map.find(k);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, v);
  }
  std::size_t walked = 0;
  map.forEach([&](const Map::Entry& e) {
    ++walked;
    EXPECT_EQ(model.at(e.key), e.value);
  });
  EXPECT_EQ(walked, model.size());
  map.deinit(alloc);
  EXPECT_EQ(alloc.liveBytes(), 0u);
}

TEST(HeapMap, FailedGrowthLeavesTheMapAsItWas) {
  FailingAllocator alloc(heapAllocator(), 1); // the first table only
  Map map;
  std::uint32_t k = 0;
  for (; k < 12; ++k)
    ASSERT_TRUE(map.put(alloc, k, k * 10).has_value());
  auto full = map.put(alloc, 100, 1); // needs a larger table
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), Error::OutOfMemory);
  EXPECT_EQ(map.count(), 12u);
  EXPECT_EQ(map.find(100), nullptr);
  for (std::uint32_t i = 0; i < 12; ++i) {
    ASSERT_NE(map.find(i), nullptr);
    EXPECT_EQ(*map.find(i), i * 10);
  }
  // Replacing needs no room.
  EXPECT_TRUE(map.put(alloc, 3, 33).has_value());
  map.deinit(alloc);
  EXPECT_EQ(alloc.liveBytes(), 0u);
}

// A store filled the way the graphics commands will fill it.
struct StoreFixture {
  StoreFixture() : alloc(heapAllocator(), kUnlimited), pages(*PageList::init(heapAllocator(), 10, 5, 0)) {}
  ~StoreFixture() { pages.deinit(); }

  void addImage(std::uint32_t id, std::size_t bytes) {
    auto data = alloc.alloc<std::uint8_t>(bytes);
    ASSERT_TRUE(data.has_value());
    Image image;
    image.data = *data;
    image.id = id;
    image.width = 1;
    image.height = 1;
    ASSERT_TRUE(store.images.put(alloc, id, image).has_value());
    store.total_bytes += bytes;
  }
  void place(std::uint32_t image_id, std::uint32_t placement_id, bool on_grid, std::uint16_t row = 0) {
    Placement p;
    if (on_grid) {
      auto pin = pages.trackPin(Pin{pages.first, row, 2, false});
      ASSERT_TRUE(pin.has_value());
      p.location = Placement::Location::onGrid(*pin);
    } else {
      p.location = Placement::Location::virtualPlacement();
    }
    ASSERT_TRUE(store.placements.put(alloc, {image_id, {PlacementId::Tag::external, placement_id}}, p).has_value());
  }
  bool hasPlacement(std::uint32_t image_id, std::uint32_t placement_id) const {
    return store.placements.find({image_id, {PlacementId::Tag::external, placement_id}}) != nullptr;
  }

  FailingAllocator alloc;
  PageList pages;
  ImageStorage store;
};

TEST(ImageStorageDeinit, FreesImagesLoadingAndMapsAndReturnsEveryPin) {
  StoreFixture f;
  const std::size_t pins_before = f.pages.tracked_pins.count();
  f.addImage(1, 100);
  f.addImage(2, 300);
  f.place(1, 1, true, 0);
  f.place(1, 2, true, 4);
  f.place(2, 1, false);
  auto loading = f.alloc.create<LoadingImage>();
  ASSERT_TRUE(loading.has_value());
  const std::uint8_t received[10] = {};
  ASSERT_TRUE((*loading)->addData(f.alloc, received).has_value());
  f.store.loading = *loading;
  ASSERT_EQ(f.pages.tracked_pins.count(), pins_before + 2);

  f.store.deinit(f.alloc, f.pages);
  EXPECT_EQ(f.alloc.liveBytes(), 0u);
  EXPECT_EQ(f.pages.tracked_pins.count(), pins_before);
  EXPECT_TRUE(f.store.images.empty());
  EXPECT_TRUE(f.store.placements.empty());
  EXPECT_EQ(f.store.loading, nullptr);
  EXPECT_EQ(f.store.total_bytes, 0u);
  EXPECT_TRUE(f.pages.verifyIntegrity().has_value());

  // Put back into the initial state, it is used again.
  f.store = ImageStorage{};
  f.addImage(9, 10);
  f.store.deinit(f.alloc, f.pages);
  EXPECT_EQ(f.alloc.liveBytes(), 0u);
}

TEST(ImageStorageDeleteAll, RemovesGridPlacementsAndWithDataTheUnplacedImages) {
  for (const bool delete_data : {false, true}) {
    SCOPED_TRACE(delete_data ? "with data" : "placements only");
    StoreFixture f;
    const std::size_t pins_before = f.pages.tracked_pins.count();
    f.addImage(1, 100); // placed on the grid only
    f.addImage(2, 200); // on the grid and virtually
    f.addImage(3, 400); // never placed
    f.addImage(4, 800); // virtually only
    f.place(1, 1, true);
    f.place(1, 2, true, 3);
    f.place(2, 1, true);
    f.place(2, 2, false);
    f.place(4, 1, false);

    f.store.deleteAll(f.alloc, f.pages, delete_data);

    EXPECT_TRUE(f.store.dirty);
    EXPECT_EQ(f.pages.tracked_pins.count(), pins_before);
    EXPECT_EQ(f.store.placements.count(), 2u);
    EXPECT_TRUE(f.hasPlacement(2, 2));
    EXPECT_TRUE(f.hasPlacement(4, 1));
    if (delete_data) {
      EXPECT_EQ(f.store.images.count(), 2u);
      EXPECT_EQ(f.store.images.find(1), nullptr);
      EXPECT_NE(f.store.images.find(2), nullptr);
      EXPECT_EQ(f.store.images.find(3), nullptr);
      EXPECT_NE(f.store.images.find(4), nullptr);
      EXPECT_EQ(f.store.total_bytes, 1000u);
    } else {
      EXPECT_EQ(f.store.images.count(), 4u);
      EXPECT_EQ(f.store.total_bytes, 1500u);
    }
    f.store.deinit(f.alloc, f.pages);
    EXPECT_EQ(f.alloc.liveBytes(), 0u);
  }
}

TEST(ImageStorageDeleteAll, WithoutVirtualPlacementsEveryImageGoes) {
  StoreFixture f;
  for (std::uint32_t id = 1; id <= 40; ++id) {
    f.addImage(id, id);
    if (id % 3 == 0) f.place(id, 1, true, static_cast<std::uint16_t>(id % 5));
  }
  f.store.deleteAll(f.alloc, f.pages, true);
  EXPECT_TRUE(f.store.images.empty());
  EXPECT_TRUE(f.store.placements.empty());
  EXPECT_EQ(f.store.total_bytes, 0u);
  f.store.deinit(f.alloc, f.pages);
  EXPECT_EQ(f.alloc.liveBytes(), 0u);
}

} // namespace
} // namespace tolvik::graphics
