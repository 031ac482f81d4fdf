#pragma once
// Chunk allocators inside a page block: the grapheme code points
// (`GraphemeAlloc`, 16-byte chunks) and the hyperlink strings (`StringAlloc`,
// 32-byte chunks). A bitmap of 64-bit words marks free chunks with 1 bits;
// the chunk area follows the bitmap.
//
//   region: [ W bitmap words | chunk 0 | chunk 1 | ... ]
//
// Allocations are runs of consecutive chunks. Runs of up to 64 chunks lie
// inside one bitmap word; longer runs start at the top of a word and run on
// into the following words.

#include "core/assert.h"
#include "core/expected.h"
#include "screen/offset.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

namespace tolvik::screen {

// Where an allocator's parts lie, relative to the start of its region.
struct BitmapAllocLayout {
  std::uint64_t bitmap_count = 0; // W
  std::uint64_t bitmap_start = 0;
  std::uint64_t chunk_start = 0; // W * 8
  std::uint64_t total_size = 0;
};

// Word-level chunk search and release, shared by both allocators.
namespace bitmap {
// The first run of `n` free chunks (n >= 1), marked used; none when no run fits.
std::optional<std::uint64_t> findFreeChunks(std::uint64_t* words, std::uint64_t count,
                                            std::uint64_t n) noexcept;
// The same search given `full_below`: every word before it is 0 (no free
// chunk), so the search starts there. The first fit is the same as from
// word 0; `full_below` is moved past the words found full on the way.
std::optional<std::uint64_t> findFreeChunks(std::uint64_t* words, std::uint64_t count, std::uint64_t n,
                                            std::uint64_t& full_below) noexcept;
// Marks chunks [first, first + n) free.
void freeChunks(std::uint64_t* words, std::uint64_t first, std::uint64_t n) noexcept;
// Number of free (1) bits in the bitmap.
std::uint64_t countFree(const std::uint64_t* words, std::uint64_t count) noexcept;
} // namespace bitmap

template <std::uint32_t ChunkSize> class BitmapAllocator {
public:
  static constexpr std::uint32_t kChunkSize = ChunkSize;

  // The region for `bytes` requested bytes: C = ceil(bytes / chunk) chunks and
  // W = ceil(C / 64) words. The chunk area is reserved at C * chunk * chunk
  // bytes: the fixed page sizes, and the row counts derived from them, depend
  // on this reservation.
  static constexpr BitmapAllocLayout layout(std::uint64_t bytes) noexcept {
    const std::uint64_t chunks = (bytes + ChunkSize - 1) / ChunkSize;
    const std::uint64_t words = (chunks + 63) / 64;
    return {words, 0, words * 8, words * 8 + chunks * ChunkSize * ChunkSize};
  }

  // Lays the allocator out in the region at `region` (8-byte aligned) of a
  // zero-filled block: every chunk free. Chunks that a bitmap word describes
  // but that lie beyond the region's chunk area start out used, so a small
  // region (one word describing more chunks than were reserved) never hands
  // out memory past its end.
  static BitmapAllocator init(std::byte* base, std::uint32_t region, const BitmapAllocLayout& l) noexcept {
    BitmapAllocator a;
    a.bitmap_count = l.bitmap_count;
    a.bitmap = Offset<std::uint64_t>{static_cast<std::uint32_t>(region + l.bitmap_start)};
    a.chunks = static_cast<std::uint32_t>(region + l.chunk_start);
    const std::uint64_t area_chunks = (l.total_size - l.chunk_start) / ChunkSize;
    std::uint64_t* words = a.bitmap.ptr(base);
    for (std::uint64_t w = 0; w < a.bitmap_count; ++w) {
      const std::uint64_t first = w * 64;
      if (first + 64 <= area_chunks) words[w] = ~std::uint64_t{0};
      else if (first < area_chunks) words[w] = (std::uint64_t{1} << (area_chunks - first)) - 1;
      else words[w] = 0;
    }
    return a;
  }

  // The chunk offset (from the block base) of a new run of ceil(bytes / chunk)
  // chunks; `bytes` >= 1.
  Result<std::uint32_t> allocBytes(std::byte* base, std::uint64_t bytes) noexcept {
    const std::uint64_t n = (bytes + ChunkSize - 1) / ChunkSize;
    std::uint64_t* words = bitmap.ptr(base);
    // Most clusters take one chunk: the first free one is the lowest free
    // bit of the first word that is not full.
    if (n == 1 && full_below < bitmap_count && words[full_below] != 0) [[likely]] {
      std::uint64_t& word = words[full_below];
      const auto bit = static_cast<std::uint64_t>(std::countr_zero(word));
      const std::uint64_t chunk = full_below * 64 + bit;
      word &= word - 1;
      if (word == 0) full_below += 1;
      return static_cast<std::uint32_t>(chunks + chunk * ChunkSize);
    }
    const auto first = bitmap::findFreeChunks(words, bitmap_count, n, full_below);
    if (!first) return fail(Error::OutOfMemory);
    return static_cast<std::uint32_t>(chunks + *first * ChunkSize);
  }
  // Returns the run of `bytes` starting at `offset` (a chunk boundary).
  void freeBytes(std::byte* base, std::uint32_t offset, std::uint64_t bytes) noexcept {
    const std::uint64_t n = (bytes + ChunkSize - 1) / ChunkSize;
    const std::uint64_t first = (offset - chunks) / ChunkSize;
    bitmap::freeChunks(bitmap.ptr(base), first, n);
    if (first / 64 < full_below) full_below = first / 64;
  }
  // Chunks that can still be handed out.
  std::uint64_t freeChunkCount(const std::byte* base) const noexcept {
    return bitmap::countFree(bitmap.ptr(base), bitmap_count);
  }

  std::uint64_t bitmap_count = 0; // W
  Offset<std::uint64_t> bitmap{}; // the W bitmap words
  std::uint32_t chunks = 0;       // offset of chunk 0
  // Every bitmap word before this one is 0: a page fills its grapheme memory
  // from the front, and the search for a chunk would otherwise read the
  // same full words again for every cluster. A lower bound only, so a copy
  // of the record over a copy of the block stays right.
  std::uint64_t full_below = 0;
};

// A run of code points in a page's grapheme allocator: the extra code points
// of a cell's grapheme cluster, 4 bytes each.
struct CodepointSlice {
  std::uint64_t len = 0;          // in code points
  Offset<std::uint32_t> offset{}; // first code point, from the block base
  // The padding, named and zero: slices are stored in pages, which are
  // copied and compared byte for byte, so none of their bytes is undefined.
  std::uint32_t unused = 0;

  std::span<std::uint32_t> in(std::byte* base) const noexcept { return {offset.ptr(base), len}; }
  std::span<const std::uint32_t> in(const std::byte* base) const noexcept { return {offset.ptr(base), len}; }
  friend constexpr bool operator==(const CodepointSlice&, const CodepointSlice&) noexcept = default;
};
static_assert(sizeof(CodepointSlice) == 16 && std::has_unique_object_representations_v<CodepointSlice>);

// A run of bytes in a page's string allocator (a hyperlink's uri or id).
struct StringSlice {
  Offset<std::uint8_t> offset{};
  std::uint32_t unused = 0; // the padding, zero as CodepointSlice's
  std::uint64_t len = 0;

  std::span<std::uint8_t> in(std::byte* base) const noexcept { return {offset.ptr(base), len}; }
  std::span<const std::uint8_t> in(const std::byte* base) const noexcept { return {offset.ptr(base), len}; }
  friend constexpr bool operator==(const StringSlice&, const StringSlice&) noexcept = default;
};
static_assert(sizeof(StringSlice) == 16 && std::has_unique_object_representations_v<StringSlice>);

class GraphemeAlloc : public BitmapAllocator<16> {
public:
  static GraphemeAlloc init(std::byte* base, std::uint32_t region, const BitmapAllocLayout& l) noexcept {
    GraphemeAlloc a;
    static_cast<BitmapAllocator<16>&>(a) = BitmapAllocator<16>::init(base, region, l);
    return a;
  }
  // A slice of `n` >= 1 code points; its contents are undefined.
  Result<CodepointSlice> alloc(std::byte* base, std::uint64_t n) noexcept {
    TOLVIK_ASSERT(n >= 1);
    auto offset = allocBytes(base, n * 4);
    if (!offset) return fail(offset.error());
    return CodepointSlice{n, Offset<std::uint32_t>{*offset}};
  }
  void free(std::byte* base, CodepointSlice slice) noexcept {
    freeBytes(base, slice.offset.offset, slice.len * 4);
  }
};

class StringAlloc : public BitmapAllocator<32> {
public:
  static StringAlloc init(std::byte* base, std::uint32_t region, const BitmapAllocLayout& l) noexcept {
    StringAlloc a;
    static_cast<BitmapAllocator<32>&>(a) = BitmapAllocator<32>::init(base, region, l);
    return a;
  }
  // A slice of `n` bytes; its contents are undefined. An empty string (an
  // explicit link id may be one) takes no chunk.
  Result<StringSlice> alloc(std::byte* base, std::uint64_t n) noexcept {
    if (n == 0) return StringSlice{};
    auto offset = allocBytes(base, n);
    if (!offset) return fail(offset.error());
    return StringSlice{.offset = Offset<std::uint8_t>{*offset}, .len = n};
  }
  void free(std::byte* base, StringSlice slice) noexcept {
    if (slice.len > 0) freeBytes(base, slice.offset.offset, slice.len);
  }
};

} // namespace tolvik::screen
