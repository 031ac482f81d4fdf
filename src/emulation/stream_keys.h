#pragma once
// Packed keys of ESC and CSI sequences, so that each family's dispatch is
// one switch over readable constants:
//
//   bits 0-7   final byte
//   bits 8-15  first intermediate        bits 16-23  second intermediate
//   bits 24-26 number of intermediates
//
// A sequence with more than two intermediates gets a count the constants
// never use, so it always falls to the switch's default, where the
// malformed forms are logged.

#include "emulation/parser.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace tolvik::emulation::stream_key {

constexpr std::uint32_t pack(std::uint8_t final, std::span<const std::uint8_t> intermediates) noexcept {
  const std::size_t n = intermediates.size();
  if (n > 2) return final | (7u << 24);
  std::uint32_t key = final | static_cast<std::uint32_t>(n) << 24;
  if (n > 0) key |= static_cast<std::uint32_t>(intermediates[0]) << 8;
  if (n > 1) key |= static_cast<std::uint32_t>(intermediates[1]) << 16;
  return key;
}

// The key of a sequence written as its intermediates and final, e.g.
// key('p', "?$") for DECRQM.
constexpr std::uint32_t key(char final, std::string_view intermediates = {}) noexcept {
  std::uint32_t k = static_cast<std::uint8_t>(final) | static_cast<std::uint32_t>(intermediates.size()) << 24;
  if (intermediates.size() > 0)
    k |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(intermediates[0])) << 8;
  if (intermediates.size() > 1)
    k |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(intermediates[1])) << 16;
  return k;
}

constexpr std::uint32_t of(const CsiCommand& csi) noexcept { return pack(csi.final, csi.intermediates); }
constexpr std::uint32_t of(const EscCommand& esc) noexcept { return pack(esc.final, esc.intermediates); }

static_assert(key('p', "?$") == 0x0224'3F70);
static_assert(key('A') != key('A', "?"));

} // namespace tolvik::emulation::stream_key
