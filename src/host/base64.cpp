/*
 * Encodes bytes as base64 text into the caller's buffer, allocating nothing and writing no
 * terminating NUL.
 */
#include "host/base64.h"

#include "core/assert.h"

#include <cstdint>

namespace tolvik::host {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Going through uint8_t stops a negative char from sign-extending and spilling ones into the
// neighbouring bytes of the group.
std::uint32_t byteAt(std::string_view input, std::size_t i) noexcept {
  return static_cast<std::uint8_t>(input[i]);
}
} // namespace

std::size_t base64Encode(std::string_view input, std::span<char> out) noexcept {
  TOLVIK_ASSERT(base64EncodedLengthFits(input.size()));
  TOLVIK_ASSERT(out.size() >= base64EncodedLength(input.size()));
  std::size_t o = 0;
  std::size_t i = 0;
  // Whole groups: three bytes become four six-bit digits.
  for (; i + 3 <= input.size(); i += 3) {
    // "Man" gives 0x4d616e, whose digits 19, 22, 5 and 46 select "TWFu".
    const std::uint32_t group = byteAt(input, i) << 16 | byteAt(input, i + 1) << 8 | byteAt(input, i + 2);
    out[o++] = kAlphabet[group >> 18 & 0x3f];
    out[o++] = kAlphabet[group >> 12 & 0x3f];
    out[o++] = kAlphabet[group >> 6 & 0x3f];
    out[o++] = kAlphabet[group & 0x3f];
  }
  // One or two bytes left: the missing digits are "=".
  const std::size_t rest = input.size() - i;
  if (rest != 0) {
    // Absent bytes stay zero, which pads the last real digit: "M" becomes "TQ==" and "Ma" becomes
    // "TWE=".
    std::uint32_t group = byteAt(input, i) << 16;
    if (rest == 2) group |= byteAt(input, i + 1) << 8;
    out[o++] = kAlphabet[group >> 18 & 0x3f];
    out[o++] = kAlphabet[group >> 12 & 0x3f];
    out[o++] = rest == 2 ? kAlphabet[group >> 6 & 0x3f] : '=';
    out[o++] = '=';
  }
  return o;
}

} // namespace tolvik::host
