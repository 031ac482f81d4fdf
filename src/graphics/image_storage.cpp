#include "graphics/image_storage.h"

#include "core/assert.h"
#include "screen/page_list.h"

#include <utility>

namespace tolvik::graphics {

ImageStorage::ImageStorage(ImageStorage&& other) noexcept
    : images(std::move(other.images)),
      placements(std::move(other.placements)),
      loading(std::exchange(other.loading, nullptr)),
      total_bytes(std::exchange(other.total_bytes, 0)),
      total_limit(other.total_limit),
      next_image_id(other.next_image_id),
      next_internal_placement_id(other.next_internal_placement_id),
      allowed_media(other.allowed_media),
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

void ImageStorage::releaseLoading(Allocator& alloc) noexcept {
  if (loading == nullptr) return;
  loading->deinit(alloc);
  alloc.destroy(loading);
  loading = nullptr;
}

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

} // namespace tolvik::graphics
