#pragma once
// The X11 colour names, as a constant table generated at build time from the
// list kept in x11_colors_gen/rgb.txt: names in lower case, sorted by
// length, with the index of the first name of each length, so a lookup
// compares only the names as long as the text.

#include "screen/style.h"

#include <cstddef>
#include <cstdint>

namespace tolvik::emulation {

inline constexpr std::size_t kX11NameMinLength = 3;
inline constexpr std::size_t kX11NameMaxLength = 22;

struct X11Color {
  char name[kX11NameMaxLength + 1]; // lower case, NUL-padded
  std::uint8_t length;
  screen::RGB rgb;
};

extern const std::size_t kX11ColorCount;
extern const X11Color kX11Colors[];
// Entry i: index of the first name of length kX11NameMinLength + i; the last
// entry is kX11ColorCount.
extern const std::uint16_t kX11FirstOfLength[kX11NameMaxLength - kX11NameMinLength + 2];

} // namespace tolvik::emulation
