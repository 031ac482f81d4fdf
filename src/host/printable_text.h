#pragma once

// Whether a frame cell's short text may go out to the host terminal as it
// is, judged on the bytes of its key where the text has one of the common
// shapes. A mask that passed a text the full check rejects would let a
// control or a broken sequence through, so every mask only ever answers
// "printable" for texts `isPrintableCluster` passes too; what the masks do
// not decide goes to that check.

#include "host/utf8.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvik::host {

// Whether the key of a text of `kLength` bytes holds two-byte sequences
// with the leads C3..DF, after one byte of printable ASCII when the length
// is odd (a letter and its combining marks or accents):
//
//   length 5:  [ascii][lead][cont][lead][cont]   leads: 0x0000000001000100
//
// A lead passes when its low five bits are at least 3, which sets bit 7 of
// the sum below without a carry into the next byte.
template <std::size_t kLength> inline bool printablePairs(std::uint64_t key) noexcept {
  constexpr std::uint64_t kLeads = [] {
    std::uint64_t leads = 0;
    for (std::size_t at = kLength % 2; at + 1 < kLength; at += 2) leads |= std::uint64_t{1} << (8 * at);
    return leads;
  }();
  constexpr std::uint64_t kContinuations = kLeads << 8;
  if ((key & (kLeads * 0xE0 | kContinuations * 0xC0)) != (kLeads * 0xC0 | kContinuations * 0x80))
    return false;
  if ((((key & kLeads * 0x1F) + kLeads * 0x7D) & kLeads * 0x80) != kLeads * 0x80) return false;
  return kLength % 2 == 0 || static_cast<unsigned char>((key & 0xFF) - 0x20) < 0x5f;
}

// A well-formed three-byte sequence in the key's bytes from `kAt`: a lead
// E0..EF and two continuation bytes, of which the first is A0..BF after E0
// (not overlong) and 80..9F after ED (no surrogate). Bit 5 of that byte
// tells the two halves apart, so the lead's low four bits and it leave two
// values to refuse, tested without moving any bit into place:
//
//   bytes & 0x200F   0x0000 for E0 80..9F, 0x200D for ED A0..BF
template <unsigned kAt> inline bool wellFormedThree(std::uint64_t key) noexcept {
  const std::uint64_t bytes = key >> (8 * kAt);
  const std::uint64_t pick = bytes & 0x200F;
  return (bytes & 0xC0C0F0) == 0x8080E0 && pick != 0 && pick != 0x200D;
}

// A well-formed four-byte sequence in the key's bytes from `kAt`: a lead
// F0..F4 and three continuation bytes, of which the first is 90..BF after
// F0 (not overlong) and 80..8F after F4 (nothing past U+10FFFF). Its bits
// 4 and 5 and the lead's low three pick one bit of a mask:
//
//   bit 4 * (lead & 7) + (second >> 4 & 3)   set for F0 90..BF, F1..F3, F4 80..8F
template <unsigned kAt> inline bool wellFormedFour(std::uint64_t key) noexcept {
  const std::uint64_t bytes = key >> (8 * kAt);
  const auto pick = static_cast<std::uint32_t>((bytes & 7) << 2 | (bytes >> 12 & 3));
  return (bytes & 0xC0C0C0F8) == 0x808080F0 && (0x1FFFEu >> pick & 1) != 0;
}

// `printableShortText` for a text of three bytes: most often one letter,
// else a letter of ASCII and a two-byte sequence.
inline bool printableThree(std::string_view text, std::uint64_t key) noexcept {
  return wellFormedThree<0>(key) || printablePairs<3>(key) || isPrintableCluster(text);
}

// Whether a short text may go out as it is: the common shapes (a letter of
// three or four bytes, or of four and three, two of three, letters of
// two-byte sequences after at most one of ASCII) decided on the bytes in its
// key (`textKey`) by masks, the rest by the full check.
inline bool printableShortText(std::string_view text, std::uint64_t key) noexcept {
  // A letter of three bytes (most scripts of East and South Asia) is the
  // most common shape by far: decided before the table of lengths.
  if (text.size() == 3) return printableThree(text, key);
  switch (text.size()) {
  case 2:
    if (printablePairs<2>(key)) return true;
    break;
  case 4:
    if (wellFormedFour<0>(key) || printablePairs<4>(key)) return true;
    break;
  case 5:
    if (printablePairs<5>(key)) return true;
    break;
  case 6:
    if ((wellFormedThree<0>(key) && wellFormedThree<3>(key)) || printablePairs<6>(key)) return true;
    break;
  case 7:
    if ((wellFormedFour<0>(key) && wellFormedThree<4>(key)) || printablePairs<7>(key)) return true;
    break;
  default: break;
  }
  return isPrintableCluster(text);
}

} // namespace tolvik::host
