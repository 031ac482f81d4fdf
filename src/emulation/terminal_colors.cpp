/*
 * Fills the palette in index order through one running counter, then gives a fresh record that
 * table as both its current and its initial colours, so the two start out equal.
 */
#include "emulation/terminal_colors.h"

#include <cstdint>

namespace tolvik::emulation {

std::array<RGB, Palette::kSize> builtinPaletteColors() noexcept {
  static constexpr RGB kBase[16] = {
      {0x1d, 0x1f, 0x21}, {0xcc, 0x66, 0x66}, {0xb5, 0xbd, 0x68}, {0xf0, 0xc6, 0x74},
      {0x81, 0xa2, 0xbe}, {0xb2, 0x94, 0xbb}, {0x8a, 0xbe, 0xb7}, {0xc5, 0xc8, 0xc6},
      {0x66, 0x66, 0x66}, {0xd5, 0x4e, 0x53}, {0xb9, 0xca, 0x4a}, {0xe7, 0xc5, 0x47},
      {0x7a, 0xa6, 0xda}, {0xc3, 0x97, 0xd8}, {0x70, 0xc0, 0xb1}, {0xea, 0xea, 0xea},
  };
  static constexpr std::uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

  std::array<RGB, Palette::kSize> colors{};
  std::size_t i = 0;
  for (const RGB& c : kBase) colors[i++] = c;
  // Blue must vary fastest to match the index formula: level positions 1, 2, 3 land at 16 + 36 +
  // 12 + 3 = 67, holding {95, 135, 175}.
  for (std::uint8_t r : kCubeLevels) {
    for (std::uint8_t g : kCubeLevels) {
      for (std::uint8_t b : kCubeLevels) colors[i++] = {r, g, b};
    }
  }
  // The last grey is 8 + 230 = 238, within a byte, and 16 + 216 + 24 fills exactly kSize entries.
  for (unsigned k = 0; k < 24; ++k) {
    const auto grey = static_cast<std::uint8_t>(8 + 10 * k);
    colors[i++] = {grey, grey, grey};
  }
  return colors;
}

TerminalColors TerminalColors::builtin() noexcept {
  TerminalColors colors;
  colors.palette.current = builtinPaletteColors();
  colors.palette.initial = colors.palette.current;
  return colors;
}

} // namespace tolvik::emulation
