#pragma once
// Strict UTF-8 validation and decoding with the published DFA of Bjoern
// Hoehrmann: one table step per byte. Every library that must check text
// from outside (the log, the host layer, escape-sequence payloads, the
// screen's formatter) checks it here, so they agree on what well-formed is.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvik {

inline constexpr char32_t kReplacementCharacter = 0xfffd;

namespace utf8_dfa {
inline constexpr std::uint8_t kAccept = 0;
inline constexpr std::uint8_t kReject = 12;

// Hoehrmann's published tables: the class of every byte (0..11), then the
// transitions of 9 states (multiples of 12) by class.
// clang-format off
inline constexpr std::array<std::uint8_t, 256> kByteClass = {
    0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9,  9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
    7,  7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8,  8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3, 11, 6, 6, 6, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

inline constexpr std::array<std::uint8_t, 108> kTransition = {
    0,  12, 24, 36, 60, 96, 84, 12, 12, 12, 48, 72, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    12, 0,  12, 12, 12, 12, 12, 0,  12, 0,  12, 12, 12, 24, 12, 12, 12, 12, 12, 24, 12, 24, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12, 12, 12, 12, 24, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12, 12, 36, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,
    12, 36, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
};
// clang-format on

// One byte into the DFA: the next state, and the code point so far in `value`.
inline std::uint32_t step(std::uint32_t state, std::uint8_t byte, char32_t& value) noexcept {
  const std::uint8_t cls = kByteClass[byte];
  value = state == kAccept ? static_cast<char32_t>(byte & (0xffu >> cls))
                           : static_cast<char32_t>((value << 6) | (byte & 0x3fu));
  return kTransition[state + cls];
}
} // namespace utf8_dfa

// One code point decoded strictly, for input that must not hide bytes in a
// failed sequence. An ill-formed sequence covers only its maximal subpart:
// the byte that breaks it is never part of it, so an ESC or any other byte
// after a stray lead byte starts afresh.
enum class Utf8Status : std::uint8_t {
  ok,         // `codepoint` is a well-formed code point of `length` bytes
  ill_formed, // `length` (at least 1) bytes that form no code point
  truncated,  // the bytes end inside a sequence that could still complete
};
struct Utf8Step {
  char32_t codepoint = kReplacementCharacter;
  std::uint8_t length = 0;
  Utf8Status status = Utf8Status::ok;
};
// `pos` lies inside `bytes`.
Utf8Step utf8DecodeStrict(std::string_view bytes, std::size_t pos) noexcept;

// Well-formed UTF-8 as Unicode's Table 3-7 defines it: no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool isWellFormedUtf8(std::string_view text) noexcept;

// Text a terminal can take as printable: well-formed UTF-8 without a C0
// byte, DEL or a C1 code point. Anything else could end or start an escape
// sequence on the terminal that shows it.
bool isPrintableText(std::string_view text) noexcept;

// `isPrintableText` inline, for the short texts of frame cells: the same
// sequences of Table 3-7, less C0, DEL and C1 (C2 80..C2 9F).
inline bool isPrintableCluster(std::string_view text) noexcept {
  const std::size_t n = text.size();
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = byte(i);
    if (lead >= 0x20 && lead < 0x7f) {
      ++i;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      if (n - i < 2 || !continuation(i + 1) || (lead == 0xC2 && byte(i + 1) < 0xA0)) return false;
      i += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      // Not overlong (E0 below A0), and no surrogate (ED above 9F).
      if (n - i < 3 || !continuation(i + 1) || !continuation(i + 2) || (lead == 0xE0 && byte(i + 1) < 0xA0) ||
          (lead == 0xED && byte(i + 1) > 0x9F))
        return false;
      i += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      // Not overlong (F0 below 90), and nothing past U+10FFFF (F4 above 8F).
      if (n - i < 4 || !continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3) ||
          (lead == 0xF0 && byte(i + 1) < 0x90) || (lead == 0xF4 && byte(i + 1) > 0x8F))
        return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// The length of the printable UTF-8 sequence (no C1 control) that starts at
// `pos`, whose first byte is not ASCII; 0 when there is none.
inline std::size_t printableSequence(std::string_view bytes, std::size_t pos) noexcept {
  const Utf8Step step = utf8DecodeStrict(bytes, pos);
  return step.status == Utf8Status::ok && step.codepoint > 0x9f ? step.length : 0;
}

} // namespace tolvik
