#pragma once
// UTF-8 decoding with the published DFA of Bjoern Hoehrmann: one table step
// per byte, no branches on the byte's shape. Ill-formed input never stops the
// decoder; it yields U+FFFD and goes on after the byte that failed.

#include "core/utf8.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolvik::host {

using tolvik::kReplacementCharacter;

// Holds the bytes (not owned) and the offset of the next byte to read.
struct Utf8Decoder {
  std::string_view bytes;
  std::size_t offset = 0;

  constexpr Utf8Decoder() = default;
  constexpr explicit Utf8Decoder(std::string_view text, std::size_t start = 0) noexcept
      : bytes(text), offset(start) {}
  explicit Utf8Decoder(std::span<const std::uint8_t> data, std::size_t start = 0) noexcept
      : bytes(reinterpret_cast<const char*>(data.data()), data.size()), offset(start) {}
};

// The next code point, or none at the end of the bytes. Every byte read is
// consumed: a rejected sequence gives U+FFFD with the rejecting byte used up
// (a valid byte after an incomplete sequence goes with it), and bytes that end
// inside a sequence give U+FFFD.
std::optional<char32_t> utf8DecodeNext(Utf8Decoder& decoder) noexcept;

namespace detail {
// The DFA from the decoder's offset; utf8DecodeNext inlines the ASCII case.
std::optional<char32_t> utf8DecodeSequence(Utf8Decoder& decoder) noexcept;
} // namespace detail

inline std::optional<char32_t> utf8DecodeNext(Utf8Decoder& decoder) noexcept {
  if (decoder.offset >= decoder.bytes.size()) return std::nullopt;
  const auto byte = static_cast<unsigned char>(decoder.bytes[decoder.offset]);
  if (byte < 0x80) {
    ++decoder.offset;
    return static_cast<char32_t>(byte);
  }
  return detail::utf8DecodeSequence(decoder);
}

// Strict decoding and the printable check are core's, shared with every
// library that checks text from outside.
using tolvik::isPrintableCluster;
using tolvik::isPrintableText;
using tolvik::utf8DecodeStrict;
using tolvik::Utf8Status;
using tolvik::Utf8Step;

// UTF-8 of U+FFFD, what unprintable text is shown as.
inline constexpr std::string_view kReplacementText = "\xef\xbf\xbd";

// The UTF-8 bytes of a code point already known to be a scalar value (no
// surrogate, at most U+10FFFF), written in place; their count.
inline std::size_t encodeScalar(char32_t cp, char* out) noexcept {
  auto byte = [](char32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
  if (cp < 0x80) {
    out[0] = byte(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = byte(0xc0 | (cp >> 6));
    out[1] = byte(0x80 | (cp & 0x3f));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = byte(0xe0 | (cp >> 12));
    out[1] = byte(0x80 | ((cp >> 6) & 0x3f));
    out[2] = byte(0x80 | (cp & 0x3f));
    return 3;
  }
  out[0] = byte(0xf0 | (cp >> 18));
  out[1] = byte(0x80 | ((cp >> 12) & 0x3f));
  out[2] = byte(0x80 | ((cp >> 6) & 0x3f));
  out[3] = byte(0x80 | (cp & 0x3f));
  return 4;
}

// UTF-8 of a code point into `out`; 0 bytes when it cannot be encoded
// (surrogates, above U+10FFFF).
std::size_t utf8Encode(char32_t cp, std::span<char, 4> out) noexcept;

} // namespace tolvik::host
