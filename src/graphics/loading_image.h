#pragma once
// The image a transmission is loading: its data arrives as the payload
// itself (direct, possibly over several chunks), or is read from a regular
// file, a temporary file (deleted after reading) or a POSIX shared-memory
// object (removed after reading). The media other than direct are read only
// when the terminal's options allow them.
//
// Module split: loading_image.cpp (init, direct data, release),
// loading_image_file.cpp (both file media, path checks),
// loading_image_shm.cpp (shared memory).

#include "core/allocator.h"
#include "core/assert.h"
#include "core/byte_list.h"
#include "core/expected.h"
#include "graphics/command.h"
#include "graphics/image.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolvik::graphics {

// The data of one image never grows past this (400 MiB) ...
inline constexpr std::uint64_t kMaxImageDataBytes = 419'430'400;
// ... nor past what the image store could ever hold (its total_limit).
constexpr std::uint64_t imageDataLimit(std::uint64_t storage_limit) noexcept {
  return storage_limit < kMaxImageDataBytes ? storage_limit : kMaxImageDataBytes;
}
// Longest file path or shared-memory name a payload may carry.
inline constexpr std::size_t kMaxMediumNameBytes = 4095;
// Temporary files must carry this in their path.
inline constexpr std::string_view kTemporaryFileMarker = "tty-graphics-protocol";

// The set of media beyond direct data, which is always allowed, that a
// terminal allows (its option `kitty_image_loading`, the store's
// `allowed_media`).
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
inline constexpr std::uint8_t kMediumFileBit = AllowedMedia::file;
inline constexpr std::uint8_t kMediumTemporaryFileBit = AllowedMedia::temporary_file;
inline constexpr std::uint8_t kMediumSharedMemoryBit = AllowedMedia::shared_memory;

struct LoadingImage {
  Image image;                    // id, number, size, format, compression of the first command
  ByteList data;                  // what arrived or was read so far
  std::optional<Display> display; // the first command's, for transmit_and_display
  std::uint8_t quiet = 0;
  std::uint64_t data_limit = kMaxImageDataBytes; // imageDataLimit of the store

  LoadingImage() noexcept = default;
  LoadingImage(const LoadingImage&) = delete;
  LoadingImage& operator=(const LoadingImage&) = delete;
  LoadingImage(LoadingImage&&) noexcept = default;
  LoadingImage& operator=(LoadingImage&&) noexcept = default;

  // From a query, transmit or transmit_and_display command, acquiring the
  // data from its medium. `storage_limit` is the store's total_limit.
  // Errors: InvalidData, UnsupportedMedium, TemporaryFileNotInTempDir,
  // TemporaryFileNotNamedCorrectly, OutOfMemory. Nothing is left allocated
  // on failure.
  static Result<LoadingImage> init(Allocator& alloc, const GraphicsCommand& command,
                                   std::uint8_t allowed_media, std::uint64_t storage_limit) noexcept;

  // Appends one chunk; InvalidData (nothing appended) past data_limit.
  Result<void> addData(Allocator& alloc, std::span<const std::uint8_t> bytes) noexcept;
  // The file media, with an absolute canonical path: `offset` and `size`
  // are the transmission's O and S (S 0: the rest of the file).
  Result<void> readFile(Allocator& alloc, const char* resolved_path, std::uint32_t offset,
                        std::uint32_t size) noexcept;
  Result<void> readTemporaryFile(Allocator& alloc, const char* resolved_path, std::uint32_t offset,
                                 std::uint32_t size) noexcept;
  // The shared-memory medium: `name` is NUL-free, at most kMaxMediumNameBytes.
  Result<void> readSharedMemory(Allocator& alloc, std::string_view name, const Transmission& t) noexcept;

  void deinit(Allocator& alloc) noexcept;

  // Appends bytes [start, end) of a descriptor to data with positioned
  // reads, so an object that shrinks while it is read is a short read, not a
  // fault: ReadFailed then (data unchanged). InvalidData past data_limit.
  Result<void> appendRange(Allocator& alloc, int fd, std::uint64_t start, std::uint64_t end) noexcept;
};

// Paths the file media never read: /proc/, /sys/ and /dev/ (but /dev/shm/).
bool isForbiddenPath(std::string_view path) noexcept;
// `path` is `dir` or lies below it, comparing whole components; a trailing
// "/" of dir does not count, and an empty dir (or "/") contains nothing.
bool pathIsUnder(std::string_view path, std::string_view dir) noexcept;
// The temporary-directory test of a resolved path: /tmp, /dev/shm, then
// $TMPDIR (else $TMP, else /tmp) as given and resolved. A relative value
// contains nothing.
bool isInTemporaryDirectory(std::string_view path) noexcept;

} // namespace tolvik::graphics
