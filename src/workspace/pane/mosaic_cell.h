#pragma once
// The record a block mosaic is made of: held by the pane, built by the
// mosaic code, which needs nothing else of the pane.

#include <array>
#include <cstdint>
#include <string_view>

namespace tolvik::workspace {

// One cell of an image pane's mosaic: a glyph and two palette indexes.
struct MosaicCell {
  std::array<char, 4> glyph{};
  std::uint8_t glyph_len = 0;
  std::uint8_t fg = 0; // 0..15, for the glyph's set pixels
  std::uint8_t bg = 0; // 0..15, for the rest
  std::string_view text() const noexcept { return {glyph.data(), glyph_len}; }
};

} // namespace tolvik::workspace
