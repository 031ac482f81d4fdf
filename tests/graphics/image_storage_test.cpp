// The image store's record: its map against a reference model (growth,
// replacement, removal while walking, out-of-memory), release of everything
// it owns with the placements' pins returned to the page list, the `all`
// delete selector with and without delete_data, adding images with eviction
// under the byte budget and the entry bound, and the grid size and
// rectangle of placements.
#include "graphics/image_storage.h"

#include "graphics/support/graphics_fixture.h"
#include "graphics/support/log_capture.h"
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

// Passed as the number of allocations a FailingAllocator lets through, so tests using it have the
// allocator only to count live bytes.
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

struct IdHash {
  static std::uint64_t hash(std::uint32_t k) noexcept { return k; }
};
using Map = HeapMap<std::uint32_t, std::uint64_t, IdHash>;

// Runs 20,000 random steps on HeapMap and a std::map side by side, compares each step's result and
// the count, and at the end compares the contents in both directions. A fault in probing or
// removal shows up as a lost, stale or doubled entry.
TEST(HeapMap, MatchesAModelThroughPutsRemovesAndRemoveIf) {
  FailingAllocator alloc(heapAllocator(), kUnlimited);
  Map map;
  std::map<std::uint32_t, std::uint64_t> model;
  // A fixed seed makes a failing step come back in the same place on the next run.
  std::mt19937 rng(7);
  // Keys from a small range collide and replace; sequential-looking ids
  // (the store counts them up) land in one probe run.
  for (int step = 0; step < 20'000; ++step) {
    // About a third of the draws give a key from 0 to 63, the rest one from 2,147,483,647 to
    // 2,147,484,158. With only 576 possible keys the steps keep meeting keys already present.
    const std::uint32_t key = rng() % 3 == 0 ? static_cast<std::uint32_t>(rng() % 64)
                                             : 2'147'483'647u + static_cast<std::uint32_t>(rng() % 512);
    // Half of the draws put and a quarter remove, so the map stays well filled. The last quarter
    // mostly does nothing but repeat the count check.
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
        // The first function chooses the entries, the second is told of each one dropped.
        // insert().second is false for a key seen before, so an entry reported twice fails.
        map.removeIf([](const Map::Entry& e) { return e.value % 2 == 1; },
                     [&dropped](const Map::Entry& e) { EXPECT_TRUE(dropped.insert(e.key).second); });
        for (auto it = model.begin(); it != model.end();) {
          if (it->second % 2 == 1) {
            // This finds odd entries the map failed to report. An even entry dropped by mistake
            // would escape here but leaves the counts below unequal.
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
  // Lookups alone would not notice extra entries. model.at throws for a key the model lacks, and
  // the number walked shows an entry visited twice.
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
  // The first table takes twelve entries without growing. The thirteenth put asks for a second
  // allocation, which the allocator refuses.
  for (; k < 12; ++k) ASSERT_TRUE(map.put(alloc, k, k * 10).has_value());
  auto full = map.put(alloc, 100, 1); // needs a larger table
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), Error::OutOfMemory);
  EXPECT_EQ(map.count(), 12u);
  EXPECT_EQ(map.find(100), nullptr);
  // Looks each key up again, because a move to the new table begun before its allocation succeeded
  // could lose entries.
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
  // The page list uses heapAllocator directly, so the live bytes of alloc are those of the store
  // alone.
  StoreFixture() : alloc(heapAllocator(), kUnlimited), pages(*PageList::init(heapAllocator(), 10, 5, 0)) {}
  // Only the pages are released here. A test must call store.deinit itself first, while the list
  // that holds the pins still exists.
  ~StoreFixture() { pages.deinit(); }

  // Writes the record straight into the map and skips the store's own addImage, so no budget or
  // eviction applies. The id must be new: replacing one here would drop the old data without
  // freeing it and count both sizes.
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
  // Only a grid placement takes a tracked pin, so the pin count tells the two kinds apart in the
  // tests.
  void place(std::uint32_t image_id, std::uint32_t placement_id, bool on_grid, std::uint16_t row = 0) {
    Placement p;
    if (on_grid) {
      auto pin = pages.trackPin(Pin{pages.first, row, 2, false});
      ASSERT_TRUE(pin.has_value());
      p.location = Placement::Location::onGrid(*pin);
    } else {
      p.location = Placement::Location::virtualPlacement();
    }
    ASSERT_TRUE(
        store.placements.put(alloc, {image_id, {PlacementId::Tag::external, placement_id}}, p).has_value());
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
  // Compared as a difference, since the list may track pins of its own.
  const std::size_t pins_before = f.pages.tracked_pins.count();
  f.addImage(1, 100);
  f.addImage(2, 300);
  f.place(1, 1, true, 0);
  f.place(1, 2, true, 4);
  f.place(2, 1, false);
  // Both the object and its buffer come from alloc, so deinit has to free both.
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

// The sizes double, so total_bytes tells which images are left: 100 + 200 + 400 + 800 = 1500 with
// all four, 200 + 800 = 1000 once images 1 and 3 are gone. Virtual placements survive, and with
// delete_data an image goes only if no placement of it is left.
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

// Image id holds id bytes, 820 in total, and the thirteen ids divisible by 3 get a pin in rows 0
// to 4 of the five. Forty entries are more than the first table holds, so removal runs over a
// grown map.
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

namespace tolvik::graphics {
namespace {

using testing::GraphicsFixture;
using testing::LogCapture;

// An image of `bytes` bytes stored at `time`.
Image made(Allocator& alloc, std::uint32_t id, std::size_t bytes, TransmitTime time) {
  Image image;
  auto data = alloc.alloc<std::uint8_t>(bytes);
  EXPECT_TRUE(data.has_value());
  image.data = *data;
  image.id = id;
  image.width = 1;
  // With one column of gray pixels the height equals the byte count, so the dimensions fit the
  // data.
  image.height = static_cast<std::uint32_t>(bytes);
  image.format = Transmission::Format::gray;
  image.transmit_time = time;
  return image;
}

// Unlike StoreFixture this goes through the store's own calls, so budget, eviction and replacement
// take part.
struct Store {
  GraphicsFixture f; // total_limit 10,000,000
  LogCapture log;

  Result<void> add(std::uint32_t id, std::size_t bytes, TransmitTime time) {
    // Ownership turns on the result: after success the store has the bytes, and the local image
    // must not be released.
    Image image = made(f.alloc, id, bytes, time);
    auto added = f.store().addImage(f.alloc, f.screen.pages, image);
    if (!added) image.deinit(f.alloc); // the caller frees it
    return added;
  }
  void place(std::uint32_t id, std::uint32_t placement_id) {
    auto pin = f.screen.pages.trackPin(*f.screen.cursor.page_pin);
    ASSERT_TRUE(pin.has_value());
    Placement p;
    p.location = Placement::Location::onGrid(*pin);
    ASSERT_TRUE(
        f.store()
            .putPlacement(f.alloc, f.screen.pages, {id, {PlacementId::Tag::external, placement_id}}, p)
            .has_value());
  }
  void placeVirtually(std::uint32_t id) {
    // A default Placement is virtual and needs no pin. The fixture lists its internal id 0 as
    // "i0".
    Placement p;
    ASSERT_TRUE(f.store()
                    .putPlacement(f.alloc, f.screen.pages, {id, {PlacementId::Tag::internal, 0}}, p)
                    .has_value());
  }
};

constexpr std::size_t M = 1'000'000;

TEST(ImageStorageAdd, TheBudgetHoldsAnImageOfExactlyItsSize) {
  Store s;
  ASSERT_TRUE(s.add(1, 3 * M, 10).has_value());
  // One byte over the whole budget: no eviction could make room, so the image is refused and image
  // 1 stays.
  const auto over = s.add(2, 10 * M + 1, 20);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), Error::OutOfMemory);
  EXPECT_EQ(s.f.images(), std::set<std::uint32_t>{1}); // nothing evicted
  EXPECT_TRUE(s.log.lines().empty());

  Store empty;
  ASSERT_TRUE(empty.add(1, 10 * M, 10).has_value());
  EXPECT_EQ(empty.f.store().total_bytes, 10 * M);
  EXPECT_TRUE(empty.log.lines().empty());
}

TEST(ImageStorageAdd, EvictsUnplacedImagesOldestFirstUntilTheExcessIsFreed) {
  Store s;
  ASSERT_TRUE(s.add(100, 3 * M, 10).has_value()); // A, older
  ASSERT_TRUE(s.add(200, 3 * M, 20).has_value()); // B, newer
  // 6,000,000 stored plus 6,000,000 new is 2,000,000 over. Dropping image 100 frees 3,000,000,
  // which is enough, so image 200 stays.
  ASSERT_TRUE(s.add(300, 6 * M, 30).has_value());
  EXPECT_EQ(s.f.images(), (std::set<std::uint32_t>{200, 300}));
  EXPECT_EQ(s.f.store().total_bytes, 9 * M);
  EXPECT_EQ(s.log.lines(),
            (std::vector<std::string>{"[info] kitty_gfx: evicting images to make space for 2000000 bytes",
                                      "[info] kitty_gfx: evicting image id=100 bytes=3000000"}));
}

TEST(ImageStorageAdd, PlacedImagesGoLastAndTakeTheirPlacements) {
  Store s;
  ASSERT_TRUE(s.add(1, 3 * M, 10).has_value()); // oldest, placed
  ASSERT_TRUE(s.add(2, 2 * M, 30).has_value());
  ASSERT_TRUE(s.add(3, 2 * M, 30).has_value()); // same time as 2: id order
  ASSERT_TRUE(s.add(4, 2 * M, 40).has_value()); // placed virtually
  s.place(1, 1);
  s.place(1, 2);
  s.placeVirtually(4);
  ASSERT_EQ(s.f.placementPins(), 2u);

  // 9,000,000 stored plus 7,000,000 new is 6,000,000 over. Images 2 and 3 free only 4,000,000, so
  // placed image 1 must go too and brings it to 7,000,000. Image 4 is spared because a virtual
  // placement counts as placed and it is newer than image 1.
  ASSERT_TRUE(s.add(5, 7 * M, 50).has_value()); // excess 6,000,000
  EXPECT_EQ(s.log.lines(),
            (std::vector<std::string>{"[info] kitty_gfx: evicting images to make space for 6000000 bytes",
                                      "[info] kitty_gfx: evicting image id=2 bytes=2000000",
                                      "[info] kitty_gfx: evicting image id=3 bytes=2000000",
                                      "[info] kitty_gfx: evicting image id=1 bytes=3000000"}));
  EXPECT_EQ(s.f.images(), (std::set<std::uint32_t>{4, 5}));
  EXPECT_EQ(s.f.placements(), std::set<std::string>{"4/i0"});
  EXPECT_EQ(s.f.placementPins(), 0u);
  EXPECT_EQ(s.f.store().total_bytes, 9 * M);
}

TEST(ImageStorageAdd, ReplacingAnIdKeepsItsPlacementsAndCountsOnlyTheNewData) {
  Store s;
  ASSERT_TRUE(s.add(1, 6 * M, 10).has_value());
  ASSERT_TRUE(s.add(2, 3 * M, 20).has_value());
  s.place(1, 1);
  // 9,000,000 stored; the new data replaces image 1's 6,000,000 bytes, so
  // nothing needs to go, neither image 2 nor image 1's placement.
  ASSERT_TRUE(s.add(1, 7 * M, 30).has_value());
  EXPECT_EQ(s.f.images(), (std::set<std::uint32_t>{1, 2}));
  EXPECT_EQ(s.f.placements(), std::set<std::string>{"1/1"});
  EXPECT_EQ(s.f.store().total_bytes, 10 * M);
  EXPECT_EQ(s.f.store().images.find(1)->data.size(), 7 * M);
  EXPECT_TRUE(s.log.lines().empty());
  // Larger still: image 2 goes, image 1 keeps its placement.
  ASSERT_TRUE(s.add(1, 8 * M, 40).has_value());
  // Without image 1's own 7,000,000 the store holds 3,000,000, and 8,000,000 more is 1,000,000
  // over.
  EXPECT_EQ(s.f.images(), std::set<std::uint32_t>{1});
  EXPECT_EQ(s.f.placements(), std::set<std::string>{"1/1"});
  EXPECT_EQ(s.f.store().total_bytes, 8 * M);
}

TEST(ImageStorageAdd, TheNumberOfImagesIsBoundedByEvictingTheOldest) {
  Store s;
  // The time equals the id, so image 1 is the oldest. kMaxImages must stay below 50,000, or the
  // next add would replace an image instead of adding one.
  for (std::uint32_t id = 1; id <= ImageStorage::kMaxImages; ++id) ASSERT_TRUE(s.add(id, 1, id).has_value());
  s.log.take();
  ASSERT_TRUE(s.add(50'000, 1, 1'000'000).has_value());
  EXPECT_EQ(s.f.store().images.count(), ImageStorage::kMaxImages);
  EXPECT_EQ(s.f.store().images.find(1), nullptr);
  EXPECT_NE(s.f.store().images.find(2), nullptr);
  EXPECT_EQ(s.log.lines(), std::vector<std::string>{"[info] kitty_gfx: evicting image id=1 bytes=1"});
  // Replacing never counts as one more.
  ASSERT_TRUE(s.add(2, 1, 1'000'001).has_value());
  EXPECT_EQ(s.f.store().images.count(), ImageStorage::kMaxImages);
  EXPECT_NE(s.f.store().images.find(3), nullptr);
}

TEST(ImageStorageAdd, FailedGrowthLeavesTheStoreConsistent) {
  Store s;
  ASSERT_TRUE(s.add(1, 4 * M, 10).has_value());
  ASSERT_TRUE(s.add(2, 4 * M, 20).has_value());
  // Twenty-four images fill the maps, so one more needs them to grow.
  for (std::uint32_t id = 3; id < 25; ++id) ASSERT_TRUE(s.add(id, 1, 30).has_value());
  s.f.alloc.failAfter(1); // the new image's data only; the store cannot grow its maps
  Image image = made(s.f.alloc, 99, 5 * M, 40);
  const auto added = s.f.store().addImage(s.f.alloc, s.f.screen.pages, image);
  s.f.alloc.neverFail();
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error(), Error::OutOfMemory);
  image.deinit(s.f.alloc);
  // Whether images were evicted before the failure is left open. What must hold is that
  // total_bytes equals the sizes still in the map.
  std::uint64_t sum = 0;
  s.f.store().images.forEach([&](const ImageMap::Entry& e) { sum += e.value.data.size(); });
  EXPECT_EQ(s.f.store().total_bytes, sum);
  EXPECT_EQ(s.f.store().images.find(99), nullptr);
}

TEST(PlacementGeometry, GridSizeFromTheCellSize) {
  // 80 x 24 cells of 10 x 20 pixels.
  GraphicsFixture f({.cols = 80, .rows = 24, .width_px = 800, .height_px = 480});
  Image image;
  // At 10 x 20 pixels a cell, 25 x 45 pixels need 2.5 columns and 2.25 rows, rounded up to 3 x 3.
  image.width = 25;
  image.height = 45;
  struct Case {
    const char* name;
    Placement p;
    Placement::GridSize size;
  };
  auto with = [](auto set) {
    Placement p;
    set(p);
    return p;
  };
  // Two columns are 20 pixels, so the height is 45 * 20 / 25 = 36, two rows. One row is 20 pixels,
  // so the width is 25 * 20 / 45, about 11, two columns. The offsets make 31 x 61 pixels, 4 x 4
  // cells. The hostile pixel sizes stop at 4,294,967,295, which divided by 10 and by 20 and
  // rounded up gives the last pair.
  const Case cases[] = {
      {"given", with([](Placement& p) { p.columns = 7, p.rows = 2; }), {7, 2}},
      {"the image's own size", Placement{}, {3, 3}},
      {"the shown part", with([](Placement& p) { p.source_width = 10, p.source_height = 20; }), {1, 1}},
      {"columns only: rows keep the aspect", with([](Placement& p) { p.columns = 2; }), {2, 2}},
      {"rows only: columns keep the aspect", with([](Placement& p) { p.rows = 1; }), {2, 1}},
      {"offsets add pixels", with([](Placement& p) { p.x_offset = 6, p.y_offset = 16; }), {4, 4}},
      {"hostile sizes saturate",
       with([](Placement& p) { p.columns = 4'294'967'295u, p.x_offset = 4'294'967'295u; }),
       {429'496'730, 214'748'365}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.p.gridSize(image, f.view), c.size);
  }

  // Without a pixel size (this program's terminals) only given sizes count.
  GraphicsFixture unsized;
  EXPECT_EQ(Placement{}.gridSize(image, unsized.view), (Placement::GridSize{0, 0}));
  // Without a cell size the missing rows cannot be derived, and the given columns are not returned
  // alone.
  EXPECT_EQ(with([](Placement& p) { p.columns = 4; }).gridSize(image, unsized.view),
            (Placement::GridSize{0, 0}));
}

TEST(PlacementGeometry, RectIsCutAtTheLastColumnAndTheEndOfTheList) {
  GraphicsFixture f; // 10 x 6
  Image image;
  image.width = image.height = 1;
  testing::moveCursor(f.screen, 7, 4);
  auto pin = f.screen.pages.trackPin(*f.screen.cursor.page_pin);
  ASSERT_TRUE(pin.has_value());
  Placement p;
  p.location = Placement::Location::onGrid(*pin);
  // From column 7, row 4 a 2 x 2 placement ends at 7 + 2 - 1 = 8 and 4 + 2 - 1 = 5. Five columns
  // would end at 11 and are cut to 9. A size of 0 x 0 still covers the pin's own cell, and the
  // largest sizes must not wrap round when added.
  const struct {
    std::uint32_t columns, rows;
    std::uint16_t br_x, br_y;
  } cases[] = {{2, 2, 8, 5}, {5, 9, 9, 5}, {0, 0, 7, 4}, {4'294'967'295u, 4'294'967'295u, 9, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.columns << "x" << c.rows);
    p.columns = c.columns;
    p.rows = c.rows;
    const auto rect = p.rect(image, f.view);
    ASSERT_TRUE(rect.has_value());
    EXPECT_EQ(rect->top_left, **pin);
    EXPECT_EQ(rect->bottom_right.x, c.br_x);
    EXPECT_EQ(rect->bottom_right.y, c.br_y);
  }
  // The placement never entered a store, so the test gives its pin back itself.
  f.screen.pages.untrackPin(*pin);
  EXPECT_FALSE(Placement{}.rect(image, f.view).has_value()); // virtual
}

} // namespace
} // namespace tolvik::graphics
