#pragma once
// What a page can hold (`Capacity`) and where each region of its block lies
// (`PageLayout`). One block holds everything, in this order:
//
//   0                 row headers     rows x 8
//   rows x 8          cells           rows x cols x 8
//   (multiple of 8)   StyleSet        u16 table padded to 4, 36-byte items
//   align 8           GraphemeAlloc   bitmap words, 16-byte chunks
//                     GraphemeMap     cell offset -> code-point slice
//                     StringAlloc     bitmap words, 32-byte chunks
//                     HyperlinkSet    u16 table padded to 8, 48-byte items
//   align 4           HyperlinkMap    cell offset -> hyperlink id
//                     total raised to a multiple of 4096
//
// The block is the memory of every terminal pane's scrollback, so nothing is
// padded beyond what alignment needs.

#include "core/expected.h"
#include "screen/bitmap_alloc.h"
#include "screen/hash_map.h"
#include "screen/hyperlink.h"
#include "screen/ref_counted_set.h"
#include "screen/style_set.h"

#include <cstdint>
#include <optional>

namespace tolvik::screen {

struct Capacity {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::uint16_t styles = 0;          // requested distinct styles
  std::uint16_t hyperlink_bytes = 0; // 48 bytes per hyperlink entry
  std::uint32_t grapheme_bytes = 0;
  std::uint32_t string_bytes = 0;

  struct Adjustment {
    std::optional<std::uint16_t> cols;
  };

  // The capacity for the adjusted column count with as many rows as fit the
  // same block size (at most 65,535); OutOfMemory when not one row fits.
  Result<Capacity> adjust(Adjustment adjustment) const noexcept;

  friend constexpr bool operator==(const Capacity&, const Capacity&) noexcept = default;
};

inline constexpr Capacity kStandardCapacity{215, 215, 128, 192, 8192, 2048};
inline constexpr std::uint64_t kPageAlign = 4096;
// The block of the standard capacity: the size of pooled page blocks.
inline constexpr std::uint64_t kStandardPageSize = 585728;
// Offsets are 32-bit: a layout total must stay below this.
inline constexpr std::uint64_t kMaxPageSize = (std::uint64_t{1} << 32) - kPageAlign;
inline constexpr std::uint32_t kHyperlinkEntryBytes = 48;

struct PageLayout {
  std::uint64_t total_size = 0;
  std::uint64_t rows_start = 0;
  std::uint64_t rows_size = 0;
  std::uint64_t cells_start = 0;
  std::uint64_t cells_size = 0;
  std::uint64_t styles_start = 0;
  SetLayout styles_layout{};
  std::uint64_t grapheme_alloc_start = 0;
  BitmapAllocLayout grapheme_alloc_layout{};
  std::uint64_t grapheme_map_start = 0;
  MapLayout grapheme_map_layout{};
  std::uint64_t string_alloc_start = 0;
  BitmapAllocLayout string_alloc_layout{};
  std::uint64_t hyperlink_set_start = 0;
  SetLayout hyperlink_set_layout{};
  std::uint64_t hyperlink_map_start = 0;
  MapLayout hyperlink_map_layout{};

  // Whether a page can be built from it (every offset fits 32 bits).
  constexpr bool representable() const noexcept { return total_size < kMaxPageSize; }
};

// Pure computation in 64-bit arithmetic; no field combination overflows it.
PageLayout pageLayout(const Capacity& cap) noexcept;

} // namespace tolvik::screen
