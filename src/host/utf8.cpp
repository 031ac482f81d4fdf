/*
 * Runs the byte-by-byte decoding that utf8DecodeNext falls back to for bytes outside ASCII, and
 * puts a range check in front of encodeScalar.
 */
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
  // encodeScalar does not check its input: a surrogate such as 0xd800 would come out as three
  // bytes.
  if ((cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return 0;
  return encodeScalar(cp, out.data());
}

} // namespace tolvik::host
