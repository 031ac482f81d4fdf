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
// The screen model includes this header for the record, so it names the
// screen's types only by forward declaration.

#include "core/allocator.h"
#include "graphics/heap_map.h"

#include <cstdint>
#include <span>

namespace tolvik::screen {
struct Pin;
struct PageList;
} // namespace tolvik::screen

namespace tolvik::graphics {

// Media the store may load images from besides direct data, which is always
// allowed (the terminal option `kitty_image_loading`).
struct AllowedMedia {
  static constexpr std::uint8_t file = 1u << 0;
  static constexpr std::uint8_t temporary_file = 1u << 1;
  static constexpr std::uint8_t shared_memory = 1u << 2;
  static constexpr std::uint8_t kMask = file | temporary_file | shared_memory;

  std::uint8_t bits = 0;

  static constexpr AllowedMedia fromBits(std::uint8_t b) noexcept {
    return {static_cast<std::uint8_t>(b & kMask)};
  }
  constexpr bool has(std::uint8_t medium) const noexcept { return (bits & medium) != 0; }
  friend constexpr bool operator==(AllowedMedia, AllowedMedia) noexcept = default;
};

// Nanoseconds since the Unix epoch on the wall clock; 0 when it could not be
// read. 64 bits would end in 2262.
__extension__ typedef __int128 TransmitTime;

// One stored image.
struct Image {
  TransmitTime transmit_time = 0;
  std::span<std::uint8_t> data{}; // decompressed pixels, owned (storage allocator)
  std::uint32_t id = 0;
  std::uint32_t number = 0; // the transmission's image number, 0 when none
  std::uint32_t width = 0;  // pixels
  std::uint32_t height = 0;
  bool implicit_id = false; // the id was taken from next_image_id

  // Frees the pixel data.
  void deinit(Allocator& alloc) noexcept {
    alloc.free(data);
    data = {};
  }
};

// A chunked transmission in progress: the image as its first command
// described it and the bytes received so far.
struct LoadingImage {
  Image image{};
  std::span<std::uint8_t> data{}; // capacity; the first `len` bytes are received data
  std::size_t len = 0;
  std::uint8_t quiet = 0;

  // Frees the received bytes and the image's data.
  void deinit(Allocator& alloc) noexcept {
    alloc.free(data);
    data = {};
    len = 0;
    image.deinit(alloc);
  }
};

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

  ImageMap images{};
  PlacementMap placements{};
  LoadingImage* loading = nullptr; // owned; at most one transmission in progress
  std::uint64_t total_bytes = 0;   // sum of the data lengths of the stored images
  std::uint64_t total_limit = kDefaultTotalLimit; // 0: the graphics protocol is off on this screen
  std::uint32_t next_image_id = kFirstImageId;   // wraps from 4,294,967,295 to 0
  std::uint32_t next_internal_placement_id = 0;  // wraps
  AllowedMedia allowed_media{};
  bool dirty = false; // placements may need redrawing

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

  // Removes the image when no placement of either kind refers to it.
  void freeImageIfUnplaced(Allocator& alloc, std::uint32_t image_id) noexcept;

  bool imageIsPlaced(std::uint32_t image_id) const noexcept {
    return placements.any([image_id](const PlacementMap::Entry& e) { return e.key.image_id == image_id; });
  }

private:
  // Frees an image's data and takes its bytes off the total.
  void releaseImage(Allocator& alloc, Image& image) noexcept;
  void releaseLoading(Allocator& alloc) noexcept;
};

} // namespace tolvik::graphics
