#include "screen/style.h"

namespace tolvik::screen {

std::uint64_t Style::hash(const Style& style) noexcept {
  // Only the significant bits of each colour enter the packed 112-bit value,
  // so styles equal by eql() hash equally. Bits 0-63 and 64-111 of it:
  //   lo: fg tag | bg tag << 8 | ul tag << 16 | fg data << 24 | bg data << 48 (low 16 bits)
  //   hi: bg data >> 16 | ul data << 8 | flags << 32
  const auto tag = [](const Color& c) { return static_cast<std::uint64_t>(c.tag); };
  const std::uint64_t fg = style.fg_color.data();
  const std::uint64_t bg = style.bg_color.data();
  const std::uint64_t ul = style.underline_color.data();
  const std::uint64_t lo = tag(style.fg_color) | tag(style.bg_color) << 8 | tag(style.underline_color) << 16 |
                           fg << 24 | (bg & 0xFFFFu) << 48;
  const std::uint64_t hi = bg >> 16 | ul << 8 | static_cast<std::uint64_t>(style.flags) << 32;

  constexpr std::uint64_t k = 0xbea225f9eb34556dULL;
  std::uint64_t x = lo ^ hi;
  x ^= x >> 32;
  x *= k;
  x ^= x >> 29;
  x *= k;
  x ^= x >> 32;
  x *= k;
  x ^= x >> 29;
  return x;
}

} // namespace tolvik::screen
