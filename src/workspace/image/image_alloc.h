#pragma once
// Where the image libraries (stb_image, stb_image_resize) get their memory.
// They allocate and free like malloc, never saying the size of a block they
// free, while the program's allocator wants it back; so the hooks keep a
// table from each live block to its size, under a mutex (the libraries are
// only called on the main thread today, but nothing in them says so).
//
// Crafted pictures ask the decoders for large buffers; the hooks refuse
// everything beyond `kImageAllocCap` live bytes, which the decoders report
// as a failed decode.

#include "core/allocator.h"

#include <cstddef>

namespace tolvik::workspace {

// The decoded RGBA size a picture may have before it is decoded at all
// (its header read by stbi_info first): 32 megapixels, a large camera photo.
inline constexpr std::size_t kImageRgbaBudget = std::size_t{128} << 20;
// The most the hooks hand out at once: a 16-bit PNG at the budget needs its
// inflated rows, the 16-bit picture and the 8-bit copy (about five times
// the budget), a high-dynamic-range one its float picture and the copy.
inline constexpr std::size_t kImageAllocCap = 6 * kImageRgbaBudget;

// Points the hooks at `allocator` (start-up, once per process). Until then
// the hooks use the process heap.
void installImageAllocator(Allocator& allocator) noexcept;
// Frees the block table, and every block still live in it, at shutdown.
void releaseImageAllocator() noexcept;

// The hooks themselves, for the libraries' configuration macros. They behave
// as malloc, realloc and free (null on failure; realloc of null allocates,
// free of null does nothing; a failed realloc leaves the block as it was).
void* imageAlloc(std::size_t size) noexcept;
void* imageRealloc(void* block, std::size_t size) noexcept;
void imageFree(void* block) noexcept;

struct ImageAllocStats {
  std::size_t live_blocks = 0;
  std::size_t live_bytes = 0;
  std::size_t peak_bytes = 0; // since the last resetImageAllocPeak
  std::size_t refused = 0;    // requests over the cap or failed by the allocator
};
ImageAllocStats imageAllocStats() noexcept;
void resetImageAllocPeak() noexcept;

} // namespace tolvik::workspace
