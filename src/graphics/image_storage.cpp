/*
 * Keeps the stored images, their placements, the byte total and the eviction order in step while
 * entries are added, replaced, evicted and freed. The order is an index derived from the two maps:
 * an operation reads indexed() before it changes a map, mirrors the change into the order only if
 * that was true, and then records the new map versions with noteIndexed(). An order that was
 * already stale stays stale until addImage rebuilds it through syncIndex. addImage runs in a fixed
 * sequence: reserve memory, evict, then store. Whatever drops an on-grid placement also hands its
 * pin back to the page list.
 */
#include "graphics/image_storage.h"

#include "core/assert.h"
#include "core/log.h"

#include <limits>
#include <utility>

namespace tolvik::graphics {

// The loading pointer and byte total are taken out of the source, so the record has one owner and
// the bytes are counted once. The limit, counters and allowed media are copied and stay valid in
// the source.
ImageStorage::ImageStorage(ImageStorage&& other) noexcept
    : images(std::move(other.images)), placements(std::move(other.placements)),
      loading(std::exchange(other.loading, nullptr)), total_bytes(std::exchange(other.total_bytes, 0)),
      total_limit(other.total_limit), next_image_id(other.next_image_id),
      next_internal_placement_id(other.next_internal_placement_id), allowed_media(other.allowed_media),
      dirty(other.dirty), eviction_order(std::move(other.eviction_order)),
      indexed_images_version(std::exchange(other.indexed_images_version, 0)),
      indexed_placements_version(std::exchange(other.indexed_placements_version, 0)) {}

ImageStorage& ImageStorage::operator=(ImageStorage&& other) noexcept {
  if (this == &other) return *this;
  // Neither an allocator nor a page list is at hand here, so anything still held by the target
  // could not be released and its pins would stay tracked.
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
  eviction_order = std::move(other.eviction_order);
  indexed_images_version = std::exchange(other.indexed_images_version, 0);
  indexed_placements_version = std::exchange(other.indexed_placements_version, 0);
  return *this;
}

void ImageStorage::releaseImage(Allocator& alloc, Image& image) noexcept {
  // The total is unsigned, so subtracting bytes that were never added would wrap to a huge value
  // and make later budget checks fail.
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
    // The entry is const, so a copy of the record is used to free the pixels. The map's own entry
    // dangles from here until the map is freed below.
    Image image = e.value;
    image.deinit(alloc);
  });
  images.deinit(alloc);
  total_bytes = 0;
  placements.forEach([&pages](const PlacementMap::Entry& e) {
    if (e.value.location.isPin()) pages.untrackPin(e.value.location.pin);
  });
  placements.deinit(alloc);
  eviction_order.deinit(alloc);
  noteIndexed();
}

Result<void> ImageStorage::syncIndex(Allocator& alloc) noexcept {
  if (indexed()) return {};
  eviction_order.clear();
  // Placements may name ids without a stored image, so the second figure is the most distinct ids
  // both maps can name: 3 images and 5 placements give at most 8.
  TOLVIK_TRY(eviction_order.reserve(alloc, images.count(), images.count() + placements.count()));
  bool ok = true;
  images.forEach([&](const ImageMap::Entry& e) {
    ok = ok && eviction_order.insert(alloc, e.key, e.value.transmit_time).has_value();
  });
  placements.forEach([&](const PlacementMap::Entry& e) {
    ok = ok && eviction_order.addPlacement(alloc, e.key.image_id).has_value();
  });
  // The versions are not recorded on failure, so the half-built order still counts as stale and
  // the next call starts over.
  if (!ok) return fail(Error::OutOfMemory);
  noteIndexed();
  return {};
}

void ImageStorage::freeImageIfUnplaced(Allocator& alloc, std::uint32_t image_id) noexcept {
  // Read before the removal, because a changed map no longer matches the recorded version and
  // indexed() would then say false.
  const bool synced = indexed();
  if (placedIn(synced, image_id)) return;
  Image image;
  // Also ends repeated calls for the same id, which removePlacementsIf makes when an image lost
  // several placements in one batch.
  if (!images.remove(image_id, &image)) return;
  if (synced) {
    eviction_order.erase(image_id);
    noteIndexed();
  }
  releaseImage(alloc, image);
}

void ImageStorage::deleteAll(Allocator& alloc, screen::PageList& pages, bool delete_data) noexcept {
  const bool synced = indexed();
  placements.removeIf([](const PlacementMap::Entry& e) { return e.value.location.isPin(); },
                      [&](const PlacementMap::Entry& e) {
                        pages.untrackPin(e.value.location.pin);
                        // The counts have to drop during this walk, since placedIn reads them
                        // below to decide which images go.
                        if (synced) eviction_order.removePlacement(e.key.image_id);
                      });
  if (delete_data) {
    // Only virtual placements remain, so an image survives exactly when one
    // of them refers to it; with none left every image goes.
    const bool none_left = placements.empty();
    images.removeIf(
        [this, none_left, synced](const ImageMap::Entry& e) { return none_left || !placedIn(synced, e.key); },
        [this, &alloc, synced](const ImageMap::Entry& e) {
          if (synced) eviction_order.erase(e.key);
          Image image = e.value;
          releaseImage(alloc, image);
        });
  }
  if (synced) noteIndexed();
  dirty = true;
}

const Image* ImageStorage::newestWithNumber(std::uint32_t number) const noexcept {
  const Image* newest = nullptr;
  images.forEach([&](const ImageMap::Entry& e) {
    if (e.value.number != number) return;
    // Of two images with equal times the one visited first wins. The result points into the map,
    // so it must be used before the map changes.
    if (newest == nullptr || e.value.transmit_time > newest->transmit_time) newest = &e.value;
  });
  return newest;
}

bool ImageStorage::removePlacement(screen::PageList& pages, const PlacementKey& key) noexcept {
  const bool synced = indexed();
  Placement removed;
  if (!placements.remove(key, &removed)) return false;
  if (synced) {
    eviction_order.removePlacement(key.image_id);
    noteIndexed();
  }
  if (removed.location.isPin()) pages.untrackPin(removed.location.pin);
  dirty = true;
  return true;
}

Result<void> ImageStorage::putPlacement(Allocator& alloc, screen::PageList& pages, const PlacementKey& key,
                                        const Placement& placement) noexcept {
  // Replacing a placement adds no entry, so it is still allowed at the limit and must not be
  // counted a second time in the order.
  const bool fresh = placements.find(key) == nullptr;
  if (fresh && placements.count() >= kMaxPlacements) return fail(Error::OutOfMemory);
  const bool synced = indexed();
  // The count goes up first, while a failure still leaves the map untouched; if the map then
  // cannot take the entry, the count is taken back.
  if (synced && fresh) TOLVIK_TRY(eviction_order.addPlacement(alloc, key.image_id));
  auto put = placements.put(alloc, key, placement);
  if (!put) {
    if (synced && fresh) eviction_order.removePlacement(key.image_id);
    return fail(put.error());
  }
  if (synced) noteIndexed();
  if (put->replaced && put->previous.location.isPin()) pages.untrackPin(put->previous.location.pin);
  dirty = true;
  return {};
}

// Expects an order in step with the maps, from which the caller has already taken keep_id. Whole
// images go, so more than asked may be freed: with an excess of 500 and images of 300 and 400
// bytes next in line, both go.
Result<void> ImageStorage::evict(Allocator& alloc, screen::PageList& pages, std::uint64_t excess,
                                 std::size_t max_count, std::uint32_t keep_id) noexcept {
  // The order does not change while images go: an image's placements
  // refer to it alone, and they are removed together after the loop, in
  // one walk over the placements.
  std::uint64_t freed = 0;
  bool placed_went = false;
  // The count must end below max_count to leave room for the new entry: at 4096 images one has to
  // go even when excess is 0.
  auto done = [&] { return freed >= excess && images.count() < max_count; };
  while (!done()) {
    const std::optional<std::uint32_t> id = eviction_order.popFront();
    if (!id) break;
    Image image;
    if (!images.remove(*id, &image)) continue;
    placed_went = placed_went || eviction_order.placementCount(*id) != 0;
    TOLVIK_LOG_INFO("kitty_gfx", "evicting image id=%u bytes=%zu", *id, image.data.size());
    freed += image.data.size();
    releaseImage(alloc, image);
    dirty = true;
  }
  if (placed_went) {
    placements.removeIf(
        [&](const PlacementMap::Entry& e) {
          // A new image is not in the map yet, so without the keep_id test placements already made
          // under its id would be lost. Placements of other ids that have no image go in the same
          // walk.
          return e.key.image_id != keep_id && images.find(e.key.image_id) == nullptr;
        },
        [&](const PlacementMap::Entry& e) {
          if (e.value.location.isPin()) pages.untrackPin(e.value.location.pin);
          eviction_order.removePlacement(e.key.image_id);
        });
  }
  noteIndexed();
  if (!done()) {
    TOLVIK_LOG_WARN("kitty_gfx", "failed to evict enough images for required bytes");
    return fail(Error::OutOfMemory);
  }
  return {};
}

Result<void> ImageStorage::addImage(Allocator& alloc, screen::PageList& pages, const Image& image) noexcept {
  const std::uint64_t n = image.data.size();
  if (n > total_limit) return fail(Error::OutOfMemory);

  // Everything that may allocate is had first, so that once images go the
  // new one is sure to be stored.
  TOLVIK_TRY(syncIndex(alloc));
  TOLVIK_TRY(eviction_order.reserve(alloc, images.count() + 1, images.count() + placements.count() + 1));
  TOLVIK_TRY(images.reserve(alloc, images.count() + 1));
  // Recorded again in case reserving changed a map's version; evict and the steps below rely on
  // the order being current.
  noteIndexed();

  // Bytes of an image stored under the same id are replaced, not added to.
  const Image* existing = images.find(image.id);
  const std::uint64_t replaced = existing != nullptr ? existing->data.size() : 0;
  // Size and time are copied now because the pointer may not outlast the changes to the map; the
  // time is needed to queue the old image again if eviction fails.
  const TransmitTime existing_time = existing != nullptr ? existing->transmit_time : 0;
  const std::uint64_t others = total_bytes - replaced;
  // With a limit of 1000, a total of 900, a replaced image of 300 and a new one of 500, others is
  // 600 and the excess is 100.
  const std::uint64_t excess = others + n > total_limit ? others + n - total_limit : 0;
  const bool new_entry = existing == nullptr;
  const bool too_many = new_entry && images.count() >= kMaxImages;
  // The image being replaced goes anyway and keeps its placements: it is
  // never a candidate.
  if (!new_entry) eviction_order.erase(image.id);
  if (excess != 0 || too_many) {
    if (excess != 0)
      TOLVIK_LOG_INFO("kitty_gfx", "evicting images to make space for %llu bytes",
                      static_cast<unsigned long long>(excess));
    if (auto evicted = evict(alloc, pages, excess,
                             new_entry ? kMaxImages : std::numeric_limits<std::size_t>::max(), image.id);
        !evicted) {
      if (!new_entry) {
        // The old image is still stored after a failed eviction, so it returns to the order with
        // its old time and can be evicted later.
        [[maybe_unused]] const auto back = eviction_order.insert(alloc, image.id, existing_time);
        TOLVIK_ASSERT(back.has_value()); // reserved above
      }
      noteIndexed();
      return evicted;
    }
  }

  auto put = images.put(alloc, image.id, image);
  TOLVIK_ASSERT(put.has_value()); // reserved above
  if (!put) return fail(put.error());
  if (put->replaced) {
    Image previous = put->previous;
    // Takes the old bytes off the total while they are still counted in it; the new ones are added
    // only below. From the put onwards the store owns the new image's data.
    releaseImage(alloc, previous);
  }
  [[maybe_unused]] const auto queued = eviction_order.insert(alloc, image.id, image.transmit_time);
  TOLVIK_ASSERT(queued.has_value()); // reserved above
  noteIndexed();
  total_bytes += n;
  dirty = true;
  return {};
}

} // namespace tolvik::graphics
