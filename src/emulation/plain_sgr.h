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

inline PlainSgr plainSgr(const std::uint8_t* p, std::size_t n, std::uint16_t* params) noexcept {
  PlainSgr out;
  if (n < 3 || p[0] != 0x1B /* ESC */ || p[1] != '[') return out;
  unsigned acc = 0;
  std::uint8_t digits = 0;
  std::uint8_t count = 0;
  std::size_t j = 2;
  for (; j < n; ++j) {
    const std::uint8_t b = p[j];
    if (const unsigned d = b - unsigned{'0'}; d <= 9) {
      acc = std::min(acc * 10 + d, unsigned{kParamMax});
      digits = 1;
    } else if (b == ';') {
      if (count >= kMaxParams - 2) return out;
      params[count++] = static_cast<std::uint16_t>(acc);
      acc = 0;
      digits = 0;
    } else {
      break;
    }
  }
  if (j == n || p[j] != 'm') return out;
  if (digits != 0) params[count++] = static_cast<std::uint16_t>(acc);
  out = {j + 1, count, static_cast<std::uint16_t>(acc), digits};
  return out;
}

} // namespace tolvik::emulation
