#pragma once
// The slice loop's scalar UTF-8 decoder: Björn Höhrmann's table-driven DFA
// with states premultiplied by 12. It only ever sees the few bytes of a
// character cut at the edge of a read, so it keeps that character between
// two calls of Stream::nextSlice; everything else goes through the vector
// decoder. Both substitute one U+FFFD per maximal ill-formed subpart, so
// where the reads were cut never changes the text.

#include <array>
#include <cstdint>

namespace tolvik::emulation {

struct Utf8Decoder {
  static constexpr std::uint8_t kAccept = 0;
  static constexpr std::uint8_t kReject = 12;
  static constexpr char32_t kReplacement = 0xFFFD;

  // The published tables: the class of every byte, and the next state for
  // (state + class).
  static const std::array<std::uint8_t, 256> kClasses;
  static const std::array<std::uint8_t, 108> kTransitions;

  std::uint32_t codepoint = 0; // 21 bits gathered so far
  std::uint8_t state = 0;      // 0: no partial character; otherwise inside one

  bool pending() const noexcept { return state != kAccept; }

  // One byte. Calls `emit` with each code point it completes: none while a
  // character is still open, the character once complete, U+FFFD for an
  // ill-formed subpart. A byte that breaks an open character is decoded
  // again from the start after the U+FFFD (so E2 41 gives U+FFFD then "A"),
  // which makes two code points at most.
  template <class Emit> void feed(std::uint8_t b, Emit&& emit) noexcept {
    const std::uint8_t before = state;
    if (step(b)) {
      emit(static_cast<char32_t>(codepoint));
      codepoint = 0;
      return;
    }
    if (state != kReject) return;
    codepoint = 0;
    state = kAccept;
    emit(kReplacement);
    if (before == kAccept) return; // a byte no character starts with: consumed
    if (step(b)) {
      emit(static_cast<char32_t>(codepoint));
      codepoint = 0;
    } else if (state == kReject) {
      codepoint = 0;
      state = kAccept;
      emit(kReplacement);
    }
  }

private:
  // The DFA step; true when a character is complete.
  bool step(std::uint8_t b) noexcept {
    const std::uint8_t cls = kClasses[b];
    codepoint = state != kAccept ? ((codepoint << 6) | (b & 0x3Fu)) & 0x1FFFFFu : (0xFFu >> cls) & b;
    state = kTransitions[static_cast<std::size_t>(state) + cls];
    return state == kAccept;
  }
};

} // namespace tolvik::emulation
