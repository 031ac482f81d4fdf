#pragma once
// UTF-8 of a code point sequence, for building test texts.

#include "host/utf8.h"

#include <array>
#include <string>
#include <string_view>

namespace tolvik::host::testing {

inline std::string utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) {
    std::array<char, 4> buf{};
    out.append(buf.data(), utf8Encode(cp, buf));
  }
  return out;
}

} // namespace tolvik::host::testing
