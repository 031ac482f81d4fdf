#include "host/utf8.h"

#include <array>

namespace tolvik::host {

namespace {

constexpr std::uint8_t kAccept = 0;
constexpr std::uint8_t kReject = 12;

// Hoehrmann's published tables: the class of every byte (0..11), then the
// transitions of 9 states (multiples of 12) by class.
// clang-format off
constexpr std::array<std::uint8_t, 256> kByteClass = {
    0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9,  9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
    7,  7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8,  8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3, 11, 6, 6, 6, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

constexpr std::array<std::uint8_t, 108> kTransition = {
    0,  12, 24, 36, 60, 96, 84, 12, 12, 12, 48, 72, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    12, 0,  12, 12, 12, 12, 12, 0,  12, 0,  12, 12, 12, 24, 12, 12, 12, 12, 12, 24, 12, 24, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12, 12, 12, 12, 24, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12, 12, 36, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,
    12, 36, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
};
// clang-format on

} // namespace

std::optional<char32_t> detail::utf8DecodeSequence(Utf8Decoder& decoder) noexcept {
  const std::string_view bytes = decoder.bytes;
  if (decoder.offset >= bytes.size()) return std::nullopt;
  std::uint32_t state = kAccept;
  char32_t value = 0;
  while (decoder.offset < bytes.size()) {
    const auto byte = static_cast<std::uint8_t>(bytes[decoder.offset++]);
    const std::uint8_t cls = kByteClass[byte];
    value = state == kAccept ? static_cast<char32_t>(byte & (0xffu >> cls))
                             : static_cast<char32_t>((value << 6) | (byte & 0x3fu));
    state = kTransition[state + cls];
    if (state == kAccept) return value;
    if (state == kReject) return kReplacementCharacter;
  }
  return kReplacementCharacter; // the bytes end inside a sequence
}

Utf8Step utf8DecodeStrict(std::string_view bytes, std::size_t pos) noexcept {
  std::uint32_t state = kAccept;
  char32_t value = 0;
  for (std::size_t i = pos; i < bytes.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    const std::uint8_t cls = kByteClass[byte];
    value = state == kAccept ? static_cast<char32_t>(byte & (0xffu >> cls))
                             : static_cast<char32_t>((value << 6) | (byte & 0x3fu));
    state = kTransition[state + cls];
    const auto length = static_cast<std::uint8_t>(i + 1 - pos);
    if (state == kAccept) return {value, length, Utf8Status::ok};
    if (state == kReject) {
      // The breaking byte belongs to what follows, unless it was the first.
      return {kReplacementCharacter, static_cast<std::uint8_t>(i == pos ? 1 : i - pos), Utf8Status::ill_formed};
    }
  }
  return {kReplacementCharacter, static_cast<std::uint8_t>(bytes.size() - pos), Utf8Status::truncated};
}

bool isPrintableText(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f) {
      ++i;
      continue;
    }
    if (byte < 0x80) return false; // C0 or DEL
    const Utf8Step step = utf8DecodeStrict(text, i);
    if (step.status != Utf8Status::ok || step.codepoint <= 0x9f) return false; // C1
    i += step.length;
  }
  return true;
}

std::size_t utf8Encode(char32_t cp, std::span<char, 4> out) noexcept {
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
  if (cp >= 0xd800 && cp <= 0xdfff) return 0;
  if (cp < 0x10000) {
    out[0] = byte(0xe0 | (cp >> 12));
    out[1] = byte(0x80 | ((cp >> 6) & 0x3f));
    out[2] = byte(0x80 | (cp & 0x3f));
    return 3;
  }
  if (cp > 0x10ffff) return 0;
  out[0] = byte(0xf0 | (cp >> 18));
  out[1] = byte(0x80 | ((cp >> 12) & 0x3f));
  out[2] = byte(0x80 | ((cp >> 6) & 0x3f));
  out[3] = byte(0x80 | (cp & 0x3f));
  return 4;
}

} // namespace tolvik::host
