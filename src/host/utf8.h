#pragma once
// UTF-8 decoding with the published DFA of Bjoern Hoehrmann: one table step
// per byte, no branches on the byte's shape. Ill-formed input never stops the
// decoder; it yields U+FFFD and goes on after the byte that failed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolvik::host {

inline constexpr char32_t kReplacementCharacter = 0xfffd;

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

// Text the host terminal can take as printable: well-formed UTF-8 without a
// C0 byte, DEL or a C1 code point. Anything else could end or start an
// escape sequence on the host terminal.
bool isPrintableText(std::string_view text) noexcept;

// UTF-8 of U+FFFD, what unprintable text is shown as.
inline constexpr std::string_view kReplacementText = "\xef\xbf\xbd";

// UTF-8 of a code point into `out`; 0 bytes when it cannot be encoded
// (surrogates, above U+10FFFF).
std::size_t utf8Encode(char32_t cp, std::span<char, 4> out) noexcept;

} // namespace tolvik::host
