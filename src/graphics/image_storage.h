#pragma once
// The graphics store every screen holds (`Screen.kitty_images`): the images
// programs transmitted, their placements on the screen, the transmission
// still arriving in chunks, and the byte budget of stored image data.
//
// The store owns every image's data, the loading image, and the tracked pin
// of every placement that sits on the grid; a pin belongs to the page list of
// the screen that holds the store, so whoever removes a placement returns its
// pin to that list. Nothing here is drawn on the host terminal.
//
// The screen model includes this header for the record; the terminal's view
// (terminal_view.h) includes the screen, so it is only declared here.
//
// Module split: image_storage.cpp (the record, release, adding with
// eviction), image_delete.cpp (the delete selectors), placement.cpp (grid
// size and rectangle of a placement).

#include "core/allocator.h"
#include "core/expected.h"
#include "graphics/command.h"
#include "graphics/eviction_order.h"
#include "graphics/heap_map.h"
#include "graphics/image.h"
#include "graphics/loading_image.h"
#include "screen/page_list.h"
#include "screen/pin.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tolvik::graphics {

struct TerminalView;

// An external id comes with the display command; an internal one is taken
// from next_internal_placement_id. The same number of the two kinds names two
// placements.
struct PlacementId {
  enum class Tag : std::uint8_t { external = 0, internal = 1 };
  Tag tag = Tag::external;
  std::uint32_t value = 0;

  friend constexpr bool operator==(PlacementId, PlacementId) noexcept = default;
};

struct PlacementKey {
  std::uint32_t image_id = 0;
  PlacementId placement_id{};

  friend constexpr bool operator==(PlacementKey, PlacementKey) noexcept = default;
};

struct Placement {
  struct Location {
    enum class Tag : std::uint8_t { pin = 0, virtual_ = 1 };
    Tag tag = Tag::virtual_;
    // `pin`: the tracked pin of the top-left cell, moved by the page list as
    // text scrolls. `virtual_`: no position on the screen; null.
    screen::Pin* pin = nullptr;

    static constexpr Location onGrid(screen::Pin* tracked) noexcept { return {Tag::pin, tracked}; }
    static constexpr Location virtualPlacement() noexcept { return {Tag::virtual_, nullptr}; }
    constexpr bool isPin() const noexcept { return tag == Tag::pin; }
  };

  Location location{};
  std::uint32_t x_offset = 0; // pixel offset inside the top-left cell
  std::uint32_t y_offset = 0;
  std::uint32_t source_x = 0; // shown part of the image, pixels
  std::uint32_t source_y = 0;
  std::uint32_t source_width = 0; // 0: the whole width
  std::uint32_t source_height = 0;
  std::uint32_t columns = 0; // cells to fill, 0: derived
  std::uint32_t rows = 0;
  std::int32_t z = 0;

  struct GridSize {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    friend constexpr bool operator==(GridSize, GridSize) noexcept = default;
  };
  // Cells the placement covers. With both `columns` and `rows` given, those;
  // otherwise derived from the shown part of the image and the cell size in
  // pixels, which is 0 when the terminal's pixel size is unknown (and then so
  // is the result). Saturates instead of leaving the 32-bit range.
  GridSize gridSize(const Image& image, const TerminalView& terminal) const noexcept;

  // Cells of a placement, inclusive, in page-list order.
  struct Rect {
    screen::Pin top_left{};
    screen::Pin bottom_right{};
  };
  // None for a virtual placement. The rectangle starts at the pin and spans
  // the grid size, cut at the last row of the list and the last column. A
  // placement with a grid size of 0 (no pixel size to derive it from) still
  // covers its top-left cell, so a delete at that cell finds it.
  std::optional<Rect> rect(const Image& image, const TerminalView& terminal) const noexcept;
};

struct ImageIdHash {
  static std::uint64_t hash(std::uint32_t id) noexcept { return id; }
};
struct PlacementKeyHash {
  static std::uint64_t hash(const PlacementKey& key) noexcept {
    return std::uint64_t{key.image_id} << 33 | std::uint64_t{key.placement_id.value} << 1 |
           static_cast<std::uint64_t>(key.placement_id.tag);
  }
};

using ImageMap = HeapMap<std::uint32_t, Image, ImageIdHash>;
using PlacementMap = HeapMap<PlacementKey, Placement, PlacementKeyHash>;

struct ImageStorage {
  static constexpr std::uint64_t kDefaultTotalLimit = 320'000'000;
  static constexpr std::uint32_t kFirstImageId = 2'147'483'647;
  // The byte budget alone would let a program store millions of tiny images,
  // whose map entries cost far more than their pixels; placements cost no
  // pixels at all. So the entries are bounded too: past kMaxImages the
  // oldest images are evicted as for the byte budget, and a placement past
  // kMaxPlacements is refused for want of memory.
  static constexpr std::size_t kMaxImages = 4096;
  static constexpr std::size_t kMaxPlacements = 4096;

  ImageMap images{};
  PlacementMap placements{};
  LoadingImage* loading = nullptr;                // owned; at most one transmission in progress
  std::uint64_t total_bytes = 0;                  // sum of the data lengths of the stored images
  std::uint64_t total_limit = kDefaultTotalLimit; // 0: the graphics protocol is off on this screen
  std::uint32_t next_image_id = kFirstImageId;    // wraps from 4,294,967,295 to 0
  std::uint32_t next_internal_placement_id = 0;   // wraps
  AllowedMedia allowed_media{};
  bool dirty = false; // placements may need redrawing
  // Which image eviction takes next, and how many placements each image
  // has, kept up to date by the store's operations. The maps are public
  // and may be filled directly (tests do); their versions tell whether the
  // order still describes them, and it is rebuilt when it does not.
  EvictionOrder eviction_order{};
  std::uint64_t indexed_images_version = 0;
  std::uint64_t indexed_placements_version = 0;

  // The initial state: empty, nothing allocated, the built-in budget.
  ImageStorage() noexcept = default;
  ImageStorage(const ImageStorage&) = delete;
  ImageStorage& operator=(const ImageStorage&) = delete;
  ImageStorage(ImageStorage&& other) noexcept;
  // The target must hold nothing (released, or never filled).
  ImageStorage& operator=(ImageStorage&& other) noexcept;
  ~ImageStorage() = default;

  // Frees the loading image, every image's data and the images map, returns
  // the pin of every on-grid placement to `pages` (the page list of the
  // screen that holds the store) and frees the placements map. Cannot fail.
  // The store is empty afterwards but keeps its limit, counters and media;
  // assign a fresh store for the initial state.
  void deinit(Allocator& alloc, screen::PageList& pages) noexcept;

  // The `all` delete selector: removes every on-grid placement (its pin
  // returned to `pages`); virtual placements stay. With `delete_data`, every
  // image that no remaining placement refers to is freed as well. Marks the
  // store dirty. Cannot fail.
  void deleteAll(Allocator& alloc, screen::PageList& pages, bool delete_data) noexcept;

  // The general delete (image_delete.cpp): removes placements by selector
  // and, with delete_data, the images left without one. `terminal` is the
  // view of the terminal whose active screen holds this store. Invalid
  // selector values only log. Marks the store dirty. Cannot fail.
  void delete_(Allocator& alloc, const TerminalView& terminal, const DeleteSelector& selector) noexcept;

  // Stores a finished image under its id, evicting images (unplaced ones
  // first, oldest first) until the budget holds it. An image already stored
  // under the id is replaced and keeps its placements. OutOfMemory when the
  // image is larger than the budget, eviction cannot make room, or a map
  // cannot grow; the image is then not stored and its data stays the
  // caller's, while what was evicted stays evicted.
  Result<void> addImage(Allocator& alloc, screen::PageList& pages, const Image& image) noexcept;

  // Stores a placement under its key, replacing (and untracking the pin of)
  // one already there. OutOfMemory leaves the map as it was; the new pin
  // is then still the caller's.
  Result<void> putPlacement(Allocator& alloc, screen::PageList& pages, const PlacementKey& key,
                            const Placement& placement) noexcept;

  // Removes one placement, returning its pin to `pages`; false when absent.
  bool removePlacement(screen::PageList& pages, const PlacementKey& key) noexcept;
  // Removes every placement `pred(entry)` selects (each pin returned to
  // `pages`); with `delete_data`, each removed placement's image is then
  // freed if unplaced.
  template <class Pred>
  void removePlacementsIf(Allocator& alloc, screen::PageList& pages, bool delete_data, Pred&& pred) noexcept;

  // Removes the image when no placement of either kind refers to it.
  void freeImageIfUnplaced(Allocator& alloc, std::uint32_t image_id) noexcept;

  // The stored image with this number and the latest transmit_time; null
  // when none has it.
  const Image* newestWithNumber(std::uint32_t number) const noexcept;

  // The loading slot: the transmission in progress, owned by the store.
  // takeLoading empties the slot and hands the record over (a heap record
  // from the store's allocator: release it with destroyLoading).
  LoadingImage* takeLoading() noexcept {
    LoadingImage* l = loading;
    loading = nullptr;
    return l;
  }
  static void destroyLoading(Allocator& alloc, LoadingImage* l) noexcept;

  bool imageIsPlaced(std::uint32_t image_id) const noexcept { return placedIn(indexed(), image_id); }

  // The eviction order describes the maps as they are.
  bool indexed() const noexcept {
    return indexed_images_version == images.version() && indexed_placements_version == placements.version();
  }

private:
  // `synced`: indexed() as it was before the maps began to change.
  bool placedIn(bool synced, std::uint32_t image_id) const noexcept {
    if (synced) return eviction_order.placementCount(image_id) != 0;
    return placements.any([image_id](const PlacementMap::Entry& e) { return e.key.image_id == image_id; });
  }
  void noteIndexed() noexcept {
    indexed_images_version = images.version();
    indexed_placements_version = placements.version();
  }
  // Rebuilds the eviction order when the maps changed behind the store.
  Result<void> syncIndex(Allocator& alloc) noexcept;
  // Frees an image's data and takes its bytes off the total.
  void releaseImage(Allocator& alloc, Image& image) noexcept;
  void releaseLoading(Allocator& alloc) noexcept;
  // Evicts until `excess` bytes are freed and fewer than `max_count` images
  // remain, never evicting `keep_id`.
  Result<void> evict(Allocator& alloc, screen::PageList& pages, std::uint64_t excess, std::size_t max_count,
                     std::uint32_t keep_id) noexcept;
};

template <class Pred>
void ImageStorage::removePlacementsIf(Allocator& alloc, screen::PageList& pages, bool delete_data,
                                      Pred&& pred) noexcept {
  // The images of removed placements are freed only after the walk: the
  // map must not change while it is walked, and an image may have several
  // placements that all go.
  constexpr std::size_t kBatch = 64;
  const bool synced = indexed();
  for (;;) {
    std::uint32_t freed_ids[kBatch];
    std::size_t n = 0;
    bool more = false;
    placements.removeIf(
        [&](const PlacementMap::Entry& e) {
          if (n == kBatch) {
            more = more || pred(e);
            return false;
          }
          return pred(e);
        },
        [&](const PlacementMap::Entry& e) {
          if (e.value.location.isPin()) pages.untrackPin(e.value.location.pin);
          if (synced) eviction_order.removePlacement(e.key.image_id);
          freed_ids[n++] = e.key.image_id;
        });
    if (synced) noteIndexed();
    if (delete_data) {
      for (std::size_t i = 0; i < n; ++i) freeImageIfUnplaced(alloc, freed_ids[i]);
    }
    if (!more) break;
  }
  dirty = true;
}

} // namespace tolvik::graphics
