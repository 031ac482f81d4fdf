#pragma once
// Character-set translation (the tables of the sets that translate) and the
// invocation record of SO, SI, the locking shifts and the single shifts. The
// designations themselves live in each screen's CharsetState.

#include "screen/charset.h"

#include <array>
#include <cstdint>

namespace tolvik::emulation {

using screen::Charset;
using screen::CharsetSlot;

// One invocation: which bank receives which slot, or a single shift (GL
// only) that applies to the next printed character.
struct CharsetInvocation {
  enum class Bank : std::uint8_t { gl = 0, gr = 1 };

  Bank bank = Bank::gl;
  CharsetSlot slot = CharsetSlot::g0;
  bool single = false;

  friend constexpr bool operator==(CharsetInvocation, CharsetInvocation) noexcept = default;
};

// A 256-entry table of 16-bit code points, indexed by the code point.
using CharsetTable = std::array<std::uint16_t, 256>;

// British (UK national set): only 0x23 changes, to U+00A3.
extern const CharsetTable kCharsetBritish;
// DEC Special Graphics: 0x60..0x7E become line-drawing and symbol characters.
extern const CharsetTable kCharsetDecSpecial;

// True for the sets that translate (utf8 and ascii leave code points alone).
constexpr bool charsetTranslates(Charset set) noexcept {
  return set == Charset::british || set == Charset::dec_special;
}

// `cp` as it is printed under `set`: below 256 through the set's table,
// from 256 on a space under a translating set.
char32_t charsetTranslate(Charset set, char32_t cp) noexcept;

} // namespace tolvik::emulation
