#include "graphics/image_storage.h"

#include "core/assert.h"
#include "core/log.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tolvik::graphics {

ImageStorage::ImageStorage(ImageStorage&& other) noexcept
    : images(std::move(other.images)), placements(std::move(other.placements)),
      loading(std::exchange(other.loading, nullptr)), total_bytes(std::exchange(other.total_bytes, 0)),
      total_limit(other.total_limit), next_image_id(other.next_image_id),
      next_internal_placement_id(other.next_internal_placement_id), allowed_media(other.allowed_media),
      dirty(other.dirty) {}

ImageStorage& ImageStorage::operator=(ImageStorage&& other) noexcept {
  if (this == &other) return *this;
  TOLVIK_ASSERT(loading == nullptr && images.empty() && placements.empty());
  images = std::move(other.images);
  placements = std::move(other.placements);
  loading = std::exchange(other.loading, nullptr);
  total_bytes = std::exchange(other.total_bytes, 0);
  total_limit = other.total_limit;
  next_image_id = other.next_image_id;
  next_internal_placement_id = other.next_internal_placement_id;
  allowed_media = other.allowed_media;
  dirty = other.dirty;
  return *this;
}

void ImageStorage::releaseImage(Allocator& alloc, Image& image) noexcept {
  TOLVIK_ASSERT(total_bytes >= image.data.size());
  total_bytes -= image.data.size();
  image.deinit(alloc);
}

void ImageStorage::destroyLoading(Allocator& alloc, LoadingImage* l) noexcept {
  if (l == nullptr) return;
  l->deinit(alloc);
  alloc.destroy(l);
}

void ImageStorage::releaseLoading(Allocator& alloc) noexcept { destroyLoading(alloc, takeLoading()); }

void ImageStorage::deinit(Allocator& alloc, screen::PageList& pages) noexcept {
  releaseLoading(alloc);
  images.forEach([&alloc](const ImageMap::Entry& e) {
    Image image = e.value;
    image.deinit(alloc);
  });
  images.deinit(alloc);
  total_bytes = 0;
  placements.forEach([&pages](const PlacementMap::Entry& e) {
    if (e.value.location.isPin()) pages.untrackPin(e.value.location.pin);
  });
  placements.deinit(alloc);
}

void ImageStorage::freeImageIfUnplaced(Allocator& alloc, std::uint32_t image_id) noexcept {
  if (imageIsPlaced(image_id)) return;
  Image image;
  if (images.remove(image_id, &image)) releaseImage(alloc, image);
}

void ImageStorage::deleteAll(Allocator& alloc, screen::PageList& pages, bool delete_data) noexcept {
  placements.removeIf([](const PlacementMap::Entry& e) { return e.value.location.isPin(); },
                      [&pages](const PlacementMap::Entry& e) { pages.untrackPin(e.value.location.pin); });
  if (delete_data) {
    // Only virtual placements remain, so an image survives exactly when one
    // of them refers to it; with none left every image goes.
    const bool none_left = placements.empty();
    images.removeIf(
        [this, none_left](const ImageMap::Entry& e) { return none_left || !imageIsPlaced(e.key); },
        [this, &alloc](const ImageMap::Entry& e) {
          Image image = e.value;
          releaseImage(alloc, image);
        });
  }
  dirty = true;
}

const Image* ImageStorage::newestWithNumber(std::uint32_t number) const noexcept {
  const Image* newest = nullptr;
  images.forEach([&](const ImageMap::Entry& e) {
    if (e.value.number != number) return;
    if (newest == nullptr || e.value.transmit_time > newest->transmit_time) newest = &e.value;
  });
  return newest;
}

bool ImageStorage::removePlacement(screen::PageList& pages, const PlacementKey& key) noexcept {
  Placement removed;
  if (!placements.remove(key, &removed)) return false;
  if (removed.location.isPin()) pages.untrackPin(removed.location.pin);
  dirty = true;
  return true;
}

Result<void> ImageStorage::putPlacement(Allocator& alloc, screen::PageList& pages, const PlacementKey& key,
                                        const Placement& placement) noexcept {
  if (placements.find(key) == nullptr && placements.count() >= kMaxPlacements)
    return fail(Error::OutOfMemory);
  auto put = placements.put(alloc, key, placement);
  if (!put) return fail(put.error());
  if (put->replaced && put->previous.location.isPin()) pages.untrackPin(put->previous.location.pin);
  dirty = true;
  return {};
}

namespace {

struct EvictionCandidate {
  TransmitTime transmit_time;
  std::uint32_t id;
  bool used;
};

// Unplaced before placed, then oldest, then lowest id: ids are unique, so
// the order is total.
bool evictsBefore(const EvictionCandidate& a, const EvictionCandidate& b) noexcept {
  if (a.used != b.used) return !a.used;
  if (a.transmit_time != b.transmit_time) return a.transmit_time < b.transmit_time;
  return a.id < b.id;
}

} // namespace

Result<void> ImageStorage::evict(Allocator& alloc, screen::PageList& pages, std::uint64_t excess,
                                 std::size_t max_count, std::uint32_t keep_id) noexcept {
  auto candidates = alloc.alloc<EvictionCandidate>(images.count());
  if (!candidates) return fail(candidates.error());
  std::size_t n = 0;
  images.forEach([&](const ImageMap::Entry& e) {
    // The image being replaced goes anyway and keeps its placements.
    if (e.key == keep_id) return;
    (*candidates)[n++] = {e.value.transmit_time, e.key, imageIsPlaced(e.key)};
  });
  std::sort(candidates->begin(), candidates->begin() + static_cast<std::ptrdiff_t>(n), evictsBefore);

  std::uint64_t freed = 0;
  auto done = [&] { return freed >= excess && images.count() < max_count; };
  for (std::size_t i = 0; i < n && !done(); ++i) {
    const std::uint32_t id = (*candidates)[i].id;
    placements.removeIf([id](const PlacementMap::Entry& e) { return e.key.image_id == id; },
                        [&pages](const PlacementMap::Entry& e) {
                          if (e.value.location.isPin()) pages.untrackPin(e.value.location.pin);
                        });
    Image image;
    if (!images.remove(id, &image)) continue;
    TOLVIK_LOG_INFO("kitty_gfx", "evicting image id=%u bytes=%zu", id, image.data.size());
    freed += image.data.size();
    releaseImage(alloc, image);
    dirty = true;
  }
  alloc.free(*candidates);
  if (!done()) {
    TOLVIK_LOG_WARN("kitty_gfx", "failed to evict enough images for required bytes");
    return fail(Error::OutOfMemory);
  }
  return {};
}

Result<void> ImageStorage::addImage(Allocator& alloc, screen::PageList& pages, const Image& image) noexcept {
  const std::uint64_t n = image.data.size();
  if (n > total_limit) return fail(Error::OutOfMemory);

  // Bytes of an image stored under the same id are replaced, not added to.
  const Image* existing = images.find(image.id);
  const std::uint64_t replaced = existing != nullptr ? existing->data.size() : 0;
  const std::uint64_t others = total_bytes - replaced;
  const std::uint64_t excess = others + n > total_limit ? others + n - total_limit : 0;
  const bool new_entry = existing == nullptr;
  const bool too_many = new_entry && images.count() >= kMaxImages;
  if (excess != 0 || too_many) {
    if (excess != 0)
      TOLVIK_LOG_INFO("kitty_gfx", "evicting images to make space for %llu bytes",
                      static_cast<unsigned long long>(excess));
    TOLVIK_TRY(evict(alloc, pages, excess, new_entry ? kMaxImages : std::numeric_limits<std::size_t>::max(),
                     image.id));
  }

  auto put = images.put(alloc, image.id, image);
  if (!put) return fail(put.error());
  if (put->replaced) {
    Image previous = put->previous;
    releaseImage(alloc, previous);
  }
  total_bytes += n;
  dirty = true;
  return {};
}

} // namespace tolvik::graphics
