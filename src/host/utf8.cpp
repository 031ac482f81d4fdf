#include "host/utf8.h"

namespace tolvik::host {

std::optional<char32_t> detail::utf8DecodeSequence(Utf8Decoder& decoder) noexcept {
  const std::string_view bytes = decoder.bytes;
  if (decoder.offset >= bytes.size()) return std::nullopt;
  std::uint32_t state = utf8_dfa::kAccept;
  char32_t value = 0;
  while (decoder.offset < bytes.size()) {
    state = utf8_dfa::step(state, static_cast<std::uint8_t>(bytes[decoder.offset++]), value);
    if (state == utf8_dfa::kAccept) return value;
    if (state == utf8_dfa::kReject) return kReplacementCharacter;
  }
  return kReplacementCharacter; // the bytes end inside a sequence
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
