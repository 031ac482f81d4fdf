#pragma once
// One colon-free SGR sequence read straight from the bytes, for the slice
// loop's runs of them and the record of such a run.

#include "emulation/parser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tolvik::emulation {

// A colon-free SGR sequence, ESC [ digits and ';' m, read from the slice as
// csiFastPath reads one; `len` 0 when the bytes are anything else (the slice
// ending included).
struct PlainSgr {
  std::size_t len = 0;
  std::uint8_t count = 0;
  std::uint16_t accumulator = 0;
  std::uint8_t digits = 0;
};

namespace detail {
// The one reading of such a sequence; without `kValues` only where it ends
// (its list is not stored, `count` alone is kept for the limit).
template <bool kValues>
inline PlainSgr readPlainSgr(const std::uint8_t* p, std::size_t n, std::uint16_t* params) noexcept {
  PlainSgr out;
  if (n < 3 || p[0] != 0x1B /* ESC */ || p[1] != '[') return out;
  unsigned acc = 0;
  std::uint8_t digits = 0;
  std::uint8_t count = 0;
  std::size_t j = 2;
  for (; j < n; ++j) {
    const std::uint8_t b = p[j];
    if (const unsigned d = b - unsigned{'0'}; d <= 9) {
      if constexpr (kValues) acc = std::min(acc * 10 + d, unsigned{kParamMax});
      digits = 1;
    } else if (b == ';') {
      if (count >= kMaxParams - 2) return out;
      if constexpr (kValues) params[count] = static_cast<std::uint16_t>(acc);
      count += 1;
      acc = 0;
      digits = 0;
    } else {
      break;
    }
  }
  if (j == n || p[j] != 'm') return out;
  if (digits != 0) {
    if constexpr (kValues) params[count] = static_cast<std::uint16_t>(acc);
    count += 1;
  }
  out = {j + 1, count, static_cast<std::uint16_t>(acc), digits};
  return out;
}
} // namespace detail

inline PlainSgr plainSgr(const std::uint8_t* p, std::size_t n, std::uint16_t* params) noexcept {
  return detail::readPlainSgr<true>(p, n, params);
}

// The length plainSgr would read, its list not read: 0 when the bytes are
// no such sequence.
inline std::size_t plainSgrLength(const std::uint8_t* p, std::size_t n) noexcept {
  return detail::readPlainSgr<false>(p, n, nullptr).len;
}

} // namespace tolvik::emulation
