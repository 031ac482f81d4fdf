#pragma once
// What printing needs to know of a code point: the cells it takes, whether
// joining it to a cluster keeps the cluster narrow, its grapheme break class
// and whether a variation selector after it picks the width. The tables are
// generated at build time from the Unicode Character Database by the same
// generator as the host layer's width tables (host/unicode_tables_gen/).
//
//   properties(cp) = kCodepointStage2[kCodepointStage1[cp >> 8] + (cp & 0xff)]
//
// Stage 1 holds, per block of 256 code points, the start of the block's run
// in stage 2 (identical blocks share one run); stage 2 holds the properties:
// two dependent reads per code point.

#include "core/assert.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tolvik::emulation {

// Classes of the extended grapheme cluster rules, refined by the emoji and
// Indic conjunct properties so that one pair lookup decides a boundary.
// Controls are `other` here: printing never sees them as text.
enum class GraphemeBreakClass : std::uint8_t {
  other = 0,
  prepend = 1,
  regional_indicator = 2,
  spacing_mark = 3,
  l = 4,
  v = 5,
  t = 6,
  lv = 7,
  lvt = 8,
  zwj = 9,
  zwnj = 10,
  extended_pictographic = 11,
  emoji_modifier_base = 12,
  emoji_modifier = 13,
  extend = 14,
  linker = 15,    // Indic conjunct linker (virama)
  consonant = 16, // Indic conjunct consonant
};
inline constexpr unsigned kGraphemeBreakClassCount = 17;

// One 16-bit entry:
//   bits 0-1  width (0, 1 or 2 cells)
//   bit  2    joins_narrow: joining it to a cluster never makes the cluster wide
//   bits 3-7  grapheme break class
//   bit  8    emoji_vs_base: VS16 after it asks for wide, VS15 for narrow
struct CodepointProperties {
  std::uint16_t bits = 0;

  static constexpr unsigned kJoinsNarrow = 2;
  static constexpr unsigned kClass = 3;
  static constexpr unsigned kEmojiVsBase = 8;

  static constexpr CodepointProperties make(unsigned width, bool joins_narrow, GraphemeBreakClass cls,
                                            bool emoji_vs_base) noexcept {
    return {static_cast<std::uint16_t>((width & 3u) | (joins_narrow ? 1u << kJoinsNarrow : 0u) |
                                       (static_cast<unsigned>(cls) << kClass) |
                                       (emoji_vs_base ? 1u << kEmojiVsBase : 0u))};
  }

  constexpr unsigned width() const noexcept { return bits & 3u; }
  constexpr bool joinsNarrow() const noexcept { return (bits >> kJoinsNarrow & 1u) != 0; }
  constexpr GraphemeBreakClass graphemeBreak() const noexcept {
    return static_cast<GraphemeBreakClass>(bits >> kClass & 0x1Fu);
  }
  constexpr bool emojiVsBase() const noexcept { return (bits >> kEmojiVsBase & 1u) != 0; }

  friend constexpr bool operator==(CodepointProperties, CodepointProperties) noexcept = default;
};
static_assert(sizeof(CodepointProperties) == 2);

namespace detail {

inline constexpr std::size_t kCodepointStage1Size = 0x110000 >> 8;

// Generated (generated/codepoint_properties.cpp).
extern const std::uint16_t kCodepointStage1[kCodepointStage1Size];
extern const CodepointProperties kCodepointStage2[];
extern const std::size_t kCodepointStage2Size;

} // namespace detail

// Code points past U+10FFFF read as U+10FFFF (a noncharacter: one column).
inline CodepointProperties codepointProperties(char32_t cp) noexcept {
  if (cp > 0x10FFFF) cp = 0x10FFFF;
  const std::size_t at = static_cast<std::size_t>(detail::kCodepointStage1[cp >> 8]) + (cp & 0xFFu);
  TOLVIK_ASSERT(at < detail::kCodepointStage2Size);
  return detail::kCodepointStage2[at];
}

// The state carried from one pair to the next (3 bits):
//   bit 0       the pair before completed a regional-indicator pair (GB12/13)
//   bit 1 alone inside an emoji sequence: pictograph extend* [zwj] (GB11)
//   bit 2       inside an Indic conjunct after its consonant (GB9c); with
//               bit 1 a linker has followed since
// Start every cluster from 0.
using GraphemeBreakState = std::uint8_t;

namespace detail {
inline constexpr std::size_t kGraphemeBreakTableSize = 8192;
// Entry at (class of second << 8) | (class of first << 3) | state: bit 0
// a boundary between the two, bits 1-3 the next state.
extern const std::array<std::uint8_t, kGraphemeBreakTableSize> kGraphemeBreakTable;
} // namespace detail

// Whether a cluster boundary lies between two adjacent code points of these
// classes; advances `state`.
inline bool graphemeBreakClasses(GraphemeBreakClass first, GraphemeBreakClass second,
                                 GraphemeBreakState& state) noexcept {
  const std::uint8_t entry = detail::kGraphemeBreakTable[static_cast<std::size_t>(second) << 8 |
                                                         static_cast<std::size_t>(first) << 3 | (state & 7u)];
  state = static_cast<GraphemeBreakState>(entry >> 1 & 7u);
  return (entry & 1u) != 0;
}

inline bool terminalGraphemeBreak(char32_t first, char32_t second, GraphemeBreakState& state) noexcept {
  return graphemeBreakClasses(codepointProperties(first).graphemeBreak(),
                              codepointProperties(second).graphemeBreak(), state);
}

} // namespace tolvik::emulation
