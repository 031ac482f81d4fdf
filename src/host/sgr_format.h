#pragma once
// The SGR bytes that take the host terminal from the style in force to
// another: only the colours and attributes that differ, each in its own
// sequence. A styled flood changes style every few cells, so this runs
// about as often as cells are written, straight into the output buffer.

#include "host/host_screen.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tolvik::host {

// Room the caller gives `formatSgr`. It writes at most 107 bytes (three
// RGB colours, an underline style, bold and dim each set again after the
// other's reset, five flags), and may store up to 8 bytes past the last
// one it counts, since digits go out as whole words.
inline constexpr std::size_t kSgrRoom = 160;

// How colours are written: `separator` between the parameters of 38/48/58
// (':' or, for hosts that know only the old form, ';'), and whether an RGB
// underline colour takes the colour-space form `58:2::r:g:b`.
struct SgrForm {
  char separator = ':';
  bool ul_rgb_colorspace_form = true;
};

// The decimal digits of 0..999 and their count in the top byte, four bytes
// stored at once: the numbers of colours and of cursor moves.
inline constexpr std::uint32_t kDecimalMax = 999;
inline constexpr auto kDecimal = [] {
  std::array<std::uint32_t, kDecimalMax + 1> table{};
  for (std::uint32_t n = 0; n < table.size(); ++n) {
    std::uint32_t count = 0;
    std::uint32_t bytes = 0;
    for (const std::uint32_t scale : {100u, 10u, 1u}) {
      if (n >= scale || scale == 1) bytes |= ('0' + n / scale % 10) << (8 * count++);
    }
    table[n] = bytes | count << 24;
  }
  return table;
}();

// Writes `n` (at most `kDecimalMax`) in decimal and then `end`, in one
// four-byte store, and returns the end.
inline char* putDecimal(char* at, std::uint32_t n, char end) noexcept {
  const std::uint32_t entry = kDecimal[n];
  const std::uint32_t count = entry >> 24;
  const std::uint32_t bytes =
      (entry & 0xffffffu) | static_cast<std::uint32_t>(static_cast<unsigned char>(end)) << (8 * count);
  std::memcpy(at, &bytes, sizeof bytes);
  return at + count + 1;
}

// Writes the change from `before` to `style` at `at` (which has `kSgrRoom`
// bytes) and returns the end of what it wrote. Styles that compare equal
// write nothing.
char* formatSgr(char* at, const HostStyle& style, const HostStyle& before, SgrForm form) noexcept;

} // namespace tolvik::host
