#pragma once
// Image panes' block mosaics: a picture imitated by a grid of glyphs, each
// cell one glyph in two colours of a 16-colour palette. The glyph tables,
// the two palettes and `buildMosaic`; the pane side is image_pane.cpp.

#include "core/allocator.h"
#include "core/expected.h"
#include "screen/style.h"
#include "workspace/pane/mosaic_cell.h"

#include <array>
#include <cstdint>
#include <span>

namespace tolvik::workspace {

// Pictures are reduced to fit this many pixels on their larger side.
inline constexpr std::uint64_t kImageMaxSide = 1280;

// An 8 × 8 coverage bitmap: byte i is pixel row i from the top, bit j pixel
// column j from the left, a set bit foreground. Read as one little-endian
// 64-bit number, bit 8·i + j is pixel (i, j).
struct MosaicGlyph {
  std::array<std::uint8_t, 8> rows{};
  char32_t codepoint = 0;

  constexpr std::uint64_t bits() const noexcept {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{rows[i]} << (8 * i);
    return v;
  }
};

inline constexpr std::size_t kBlockGlyphCount = 82;
inline constexpr std::size_t kTextGlyphCount = 176; // the block set, then "!" to "~"

// The block set (space, sextants with the two half blocks in the sextant
// gaps, full and half blocks, quadrants, box drawings) and the text set.
std::span<const MosaicGlyph> blockGlyphs() noexcept;
std::span<const MosaicGlyph> textGlyphs() noexcept;

using MosaicPalette = std::array<screen::RGB, 16>;
extern const MosaicPalette kC64Palette;
// Entries 0 to 15 of the palette terminal panes use.
extern const MosaicPalette kTermPalette;

struct Mosaic {
  std::span<MosaicCell> cells{}; // row by row, from the allocator
  std::uint64_t cols = 0;
  std::uint64_t rows = 0;
};

// The mosaic's size in cells for a grid and a picture: cells count as twice
// as tall as wide, the grid's width is used unless the picture is then too
// tall for its height. {0, 0} for an empty grid or picture.
struct MosaicSize {
  std::uint64_t cols = 0;
  std::uint64_t rows = 0;
  friend constexpr bool operator==(MosaicSize, MosaicSize) noexcept = default;
};
MosaicSize mosaicSize(std::uint64_t width, std::uint64_t height, std::uint16_t grid_cols,
                      std::uint16_t grid_rows) noexcept;

// `pixels` holds width × height RGBA pixels, rows top to bottom. Allocates
// the cell array once and nothing per cell. An empty mosaic for an empty
// grid or picture or a pixel list of another length; OutOfMemory.
Result<Mosaic> buildMosaic(Allocator& alloc, std::span<const std::uint8_t> pixels, std::uint64_t width,
                           std::uint64_t height, std::uint16_t grid_cols, std::uint16_t grid_rows,
                           const MosaicPalette& palette, std::span<const MosaicGlyph> glyphs) noexcept;

} // namespace tolvik::workspace
