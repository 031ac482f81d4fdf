/*
 * Runs bytes through the header's DFA, either to decode one code point or to judge a whole text.
 * The printable check handles ASCII itself and reaches the decoder through printableSequence.
 */
#include "core/utf8.h"

namespace tolvik {

Utf8Step utf8DecodeStrict(std::string_view bytes, std::size_t pos) noexcept {
  std::uint32_t state = utf8_dfa::kAccept;
  char32_t value = 0;
  for (std::size_t i = pos; i < bytes.size(); ++i) {
    state = utf8_dfa::step(state, static_cast<std::uint8_t>(bytes[i]), value);
    const auto length = static_cast<std::uint8_t>(i + 1 - pos);
    if (state == utf8_dfa::kAccept) return {value, length, Utf8Status::ok};
    // For E2 28 the reject comes at i = 1 and gives length 1, so a caller that advances by it
    // meets 28 next.
    if (state == utf8_dfa::kReject) {
      // The breaking byte belongs to what follows, unless it was the first.
      return {kReplacementCharacter, static_cast<std::uint8_t>(i == pos ? 1 : i - pos),
              Utf8Status::ill_formed};
    }
  }
  return {kReplacementCharacter, static_cast<std::uint8_t>(bytes.size() - pos), Utf8Status::truncated};
}

bool isWellFormedUtf8(std::string_view text) noexcept {
  std::uint32_t state = utf8_dfa::kAccept;
  char32_t value = 0;
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    // ASCII may skip the DFA only between sequences; inside one it must be fed in so that it
    // rejects.
    if (state == utf8_dfa::kAccept && byte < 0x80) continue;
    state = utf8_dfa::step(state, byte, value);
    if (state == utf8_dfa::kReject) return false;
  }
  // A text ending inside a sequence was not rejected above but fails here; an empty text passes.
  return state == utf8_dfa::kAccept;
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
    const std::size_t length = printableSequence(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

} // namespace tolvik
