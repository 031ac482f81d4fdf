/*
 * Builds a LoadingImage from a graphics command by copying its metadata and then acquiring its
 * bytes. Direct payloads go straight to addData; for the other media the payload is a name, which
 * init checks before handing it to the matching reader. The data limit has to be in place before
 * acquisition starts, because the appending code measures against it.
 */
#include "graphics/loading_image.h"

#include "core/assert.h"
#include "core/log.h"
#include "graphics/loading_image_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace tolvik::graphics {

namespace {

// Direct maps to 0, which would fail the allowed_media test, so init handles that medium before it
// asks for a bit.
std::uint8_t mediumBit(Transmission::Medium medium) noexcept {
  switch (medium) {
  case Transmission::Medium::file: return kMediumFileBit;
  case Transmission::Medium::temporary_file: return kMediumTemporaryFileBit;
  case Transmission::Medium::shared_memory: return kMediumSharedMemoryBit;
  case Transmission::Medium::direct: return 0;
  }
  return 0;
}

void logBadPathName() noexcept { TOLVIK_LOG_WARN("kitty_gfx", "failed to get absolute path: BadPathName"); }

} // namespace

Result<LoadingImage> LoadingImage::init(Allocator& alloc, const GraphicsCommand& command,
                                        std::uint8_t allowed_media, std::uint64_t storage_limit) noexcept {
  const Transmission* t = command.control.transmission();
  TOLVIK_ASSERT(t != nullptr); // only transmissions and queries load images
  if (t == nullptr) return fail(Error::InvalidData);

  LoadingImage loading;
  loading.image.id = t->image_id;
  loading.image.number = t->image_number;
  loading.image.width = t->width;
  loading.image.height = t->height;
  loading.image.format = t->format;
  loading.image.compression = t->compression;
  if (command.control.tag() == GraphicsControl::Tag::transmit_and_display)
    loading.display = *command.control.display();
  loading.quiet = command.quiet;
  // The smaller limit wins: a storage_limit of 1000 gives 1000, while 500,000,000 gives
  // 419,430,400.
  loading.data_limit = imageDataLimit(storage_limit);

  // The lambda gathers every early return into one result, so a single check below can release a
  // partly loaded image.
  auto acquired = [&]() -> Result<void> {
    if (t->medium == Transmission::Medium::direct) return loading.addData(alloc, command.bytes());

    // PNG is accepted only as direct data, so this refuses it even when allowed_media permits the
    // medium.
    if (t->format == Transmission::Format::png) return fail(Error::UnsupportedMedium);
    if ((allowed_media & mediumBit(t->medium)) == 0) return fail(Error::UnsupportedMedium);

    const std::span<const std::uint8_t> payload = command.bytes();
    const std::string_view name(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (name.find('\0') != std::string_view::npos) {
      logBadPathName();
      return fail(Error::InvalidData);
    }
    // Bounds the memcpy below: 4095 name bytes plus the terminator exactly fill path.
    if (name.size() > kMaxMediumNameBytes) return fail(Error::InvalidData);
    if (t->medium == Transmission::Medium::shared_memory) return loading.readSharedMemory(alloc, name, *t);

    // A relative path would be taken from this process's working directory,
    // which has nothing to do with the program that sent it.
    if (name.empty() || name.front() != '/') {
      logBadPathName();
      return fail(Error::InvalidData);
    }
    char path[kMaxMediumNameBytes + 1];
    std::memcpy(path, name.data(), name.size());
    path[name.size()] = '\0';
    char resolved[PATH_MAX];
    // Resolves links and ".." first, because the readers judge a file by its path prefix. A path
    // that does not exist fails here.
    if (::realpath(path, resolved) == nullptr) {
      const detail::ErrorText e = detail::errorText(detail::errnoError(errno));
      TOLVIK_LOG_WARN("kitty_gfx", "failed to get absolute path: error.%.*s", e.length, e.text);
      return fail(Error::InvalidData);
    }
    if (t->medium == Transmission::Medium::file) return loading.readFile(alloc, resolved, t->offset, t->size);
    return loading.readTemporaryFile(alloc, resolved, t->offset, t->size);
  }();
  if (!acquired) {
    loading.deinit(alloc);
    return fail(acquired.error());
  }
  return loading;
}

Result<void> LoadingImage::addData(Allocator& alloc, std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.empty()) return {};
  // Subtracting avoids overflow in a sum, and the first test keeps the subtraction from wrapping.
  // With a limit of 100 and 70 bytes held, a chunk of 40 fails because 70 > 60.
  if (bytes.size() > data_limit || data.size() > data_limit - bytes.size()) {
    TOLVIK_LOG_WARN("kitty_gfx", "image data too large max_size=%llu",
                    static_cast<unsigned long long>(data_limit));
    return fail(Error::InvalidData);
  }
  return data.append(alloc, bytes);
}

void LoadingImage::deinit(Allocator& alloc) noexcept {
  data.deinit(alloc);
  image.deinit(alloc);
}

} // namespace tolvik::graphics
