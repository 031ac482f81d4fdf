#pragma once
// A CSI sequence built in a test, as the parser would hand it over:
//   Csi{"?", {5}, 'W'}.cmd()

#include "emulation/parser.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvik::emulation::testing {

struct Csi {
  std::string intermediates;
  std::vector<std::uint16_t> params;
  char final = 0;

  // Views into this record: valid while it lives.
  CsiCommand cmd() const {
    return CsiCommand{
        {reinterpret_cast<const std::uint8_t*>(intermediates.data()), intermediates.size()},
        {params.data(), params.size()},
        0,
        static_cast<std::uint8_t>(final),
    };
  }
};

} // namespace tolvik::emulation::testing
