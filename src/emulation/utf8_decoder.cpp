#include "emulation/utf8_decoder.h"

namespace tolvik::emulation {

namespace {

constexpr std::array<std::uint8_t, 256> makeClasses() noexcept {
  std::array<std::uint8_t, 256> c{};
  const auto fill = [&](unsigned from, unsigned to, std::uint8_t cls) {
    for (unsigned b = from; b <= to; ++b) c[b] = cls;
  };
  fill(0x00, 0x7F, 0);
  fill(0x80, 0x8F, 1);
  fill(0x90, 0x9F, 9);
  fill(0xA0, 0xBF, 7);
  fill(0xC0, 0xC1, 8);
  fill(0xC2, 0xDF, 2);
  fill(0xE0, 0xE0, 10);
  fill(0xE1, 0xEC, 3);
  fill(0xED, 0xED, 4);
  fill(0xEE, 0xEF, 3);
  fill(0xF0, 0xF0, 11);
  fill(0xF1, 0xF3, 6);
  fill(0xF4, 0xF4, 5);
  fill(0xF5, 0xFF, 8);
  return c;
}

} // namespace

const std::array<std::uint8_t, 256> Utf8Decoder::kClasses = makeClasses();

// Rows are states 0, 12, ..., 96; columns the twelve classes.
const std::array<std::uint8_t, 108> Utf8Decoder::kTransitions = {
    0,  12, 24, 36, 60, 96, 84, 12, 12, 12, 48, 72, // 0: accept
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // 12: reject
    12, 0,  12, 12, 12, 12, 12, 0,  12, 0,  12, 12, // 24: one continuation left
    12, 24, 12, 12, 12, 12, 12, 24, 12, 24, 12, 12, // 36: two left
    12, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12, // 48: after E0 (A0..BF)
    12, 24, 12, 12, 12, 12, 12, 12, 12, 24, 12, 12, // 60: after ED (80..9F)
    12, 12, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12, // 72: after F0 (90..BF)
    12, 36, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12, // 84: after F1..F3
    12, 36, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // 96: after F4 (80..8F)
};

} // namespace tolvik::emulation
