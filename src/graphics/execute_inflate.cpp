// zlib decompression of transmitted image data. The inflater's own memory
// comes from the same allocator as everything else, so its use is counted
// and bounded like the image data.
#include "core/log.h"
#include "graphics/execute.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <zlib.h>

namespace tolvik::graphics {

namespace {

// zlib frees without a size; the size sits in front of each block.
constexpr std::size_t kHeader = alignof(std::max_align_t);

voidpf zlibAlloc(voidpf opaque, uInt items, uInt size) {
  auto* alloc = static_cast<Allocator*>(opaque);
  const std::size_t bytes = std::size_t{items} * size;
  auto block = alloc->allocBytes(bytes + kHeader);
  if (!block) return Z_NULL;
  *static_cast<std::size_t*>(*block) = bytes + kHeader;
  return static_cast<std::byte*>(*block) + kHeader;
}

void zlibFree(voidpf opaque, voidpf ptr) {
  if (ptr == Z_NULL) return;
  auto* block = static_cast<std::byte*>(ptr) - kHeader;
  static_cast<Allocator*>(opaque)->freeBytes(block, *reinterpret_cast<std::size_t*>(block));
}

// The inflater's failures as the program's errors, for the log line.
Error inflaterError(int status) noexcept {
  switch (status) {
  case Z_DATA_ERROR:
  case Z_NEED_DICT: return Error::CorruptInput;
  case Z_MEM_ERROR: return Error::OutOfMemory;
  case Z_BUF_ERROR: return Error::EndOfStream; // no progress: the input ended inside the stream
  default: return Error::Unexpected;
  }
}

} // namespace

Result<void> inflateImageData(Allocator& alloc, std::span<const std::uint8_t> in, std::uint64_t max_bytes,
                              ByteList& out) noexcept {
  TOLVIK_ASSERT(out.empty());
  std::optional<Error> failure;
  bool failed = false;
  auto failWith = [&](std::optional<Error> e) {
    failure = e;
    failed = true;
  };

  // The output has one buffer of exactly the size the image must have, had
  // before inflating: it never grows, so it is never copied, and a stream
  // that would pass it is stopped at its end.
  z_stream zs{};
  zs.zalloc = zlibAlloc;
  zs.zfree = zlibFree;
  zs.opaque = &alloc;
  if (in.size() > UINT_MAX || max_bytes > UINT_MAX) {
    failWith(std::nullopt);
  } else if (max_bytes != 0 && !out.ensureCapacity(alloc, static_cast<std::size_t>(max_bytes))) {
    failWith(Error::OutOfMemory);
  } else if (const int init = inflateInit(&zs); init != Z_OK) {
    failWith(inflaterError(init));
  } else {
    zs.next_in = const_cast<Bytef*>(in.data()); // zlib does not write its input
    zs.avail_in = static_cast<uInt>(in.size());
    for (;;) {
      // Once the buffer is full, one byte more tells a stream that ends
      // exactly there from one that is too large.
      std::uint8_t probe = 0;
      const bool full = out.size() == max_bytes;
      zs.next_out = full ? &probe : out.data() + out.size();
      zs.avail_out = full ? 1u : static_cast<uInt>(max_bytes - out.size());
      const uInt before = zs.avail_out;
      const int status = inflate(&zs, Z_NO_FLUSH);
      if (full) {
        if (zs.avail_out != before) {
          failWith(std::nullopt); // too large: the inflater itself had no error
          break;
        }
      } else {
        out.setSize(out.size() + (before - zs.avail_out));
      }
      if (status == Z_STREAM_END) break;
      if (status != Z_OK) {
        failWith(inflaterError(status));
        break;
      }
    }
    inflateEnd(&zs);
  }

  if (!failed) return {};
  out.deinit(alloc);
  if (failure) {
    const std::string_view name = errorName(*failure);
    TOLVIK_LOG_WARN("kitty_gfx", "failed to read decompressed data: error.%.*s",
                    static_cast<int>(name.size()), name.data());
  } else {
    TOLVIK_LOG_WARN("kitty_gfx", "failed to read decompressed data: null");
  }
  return fail(Error::DecompressionFailed);
}

} // namespace tolvik::graphics
