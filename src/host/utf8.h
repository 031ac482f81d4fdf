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

// UTF-8 of a code point into `out`; 0 bytes when it cannot be encoded
// (surrogates, above U+10FFFF).
std::size_t utf8Encode(char32_t cp, std::span<char, 4> out) noexcept;

} // namespace tolvik::host
