#pragma once
// Per-code-point Unicode properties, read from tables generated at build time
// from the Unicode Character Database (see unicode_tables_gen/).

#include <cstdint>

namespace tolvik::host {

enum class EastAsianWidth : std::uint8_t {
  neutral = 0,
  fullwidth = 1,
  halfwidth = 2,
  wide = 3,
  narrow = 4,
  ambiguous = 5,
};

// In the order the database documents them.
// clang-format off
enum class GeneralCategory : std::uint8_t {
  Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps, Pe, Pi, Pf, Po,
  Sm, Sc, Sk, So, Zs, Zl, Zp, Cc, Cf, Cs, Co, Cn,
};
// clang-format on

// Grapheme_Cluster_Break refined with the emoji and Indic conjunct properties
// the cluster rules need, so one lookup per code point decides a boundary.
enum class GraphemeBreakProperty : std::uint8_t {
  other = 0,
  control = 1,
  prepend = 2,
  cr = 3,
  lf = 4,
  regional_indicator = 5,
  spacing_mark = 6,
  l = 7,
  v = 8,
  t = 9,
  lv = 10,
  lvt = 11,
  zwj = 12,
  zwnj = 13,
  extended_pictographic = 14,
  emoji_modifier_base = 15,
  emoji_modifier = 16,
  extend = 17,
  indic_conjunct_linker = 18,
  indic_conjunct_consonant = 19,
  // Grapheme_Cluster_Break Extend that is also Indic_Conjunct_Break Extend
  // (a combining mark with a non-zero combining class): it may stand inside
  // an Indic conjunct, where a plain `extend` ends it.
  indic_conjunct_extend = 20,
};
inline constexpr unsigned kGraphemeBreakPropertyCount = 21;

struct CodepointProperties {
  EastAsianWidth east_asian_width = EastAsianWidth::neutral;
  GeneralCategory general_category = GeneralCategory::Cn;
  GraphemeBreakProperty grapheme_break = GraphemeBreakProperty::other;
  bool emoji_presentation = false;
};

// Code points above U+10FFFF read as unassigned.
CodepointProperties codepointProperties(char32_t cp) noexcept;

} // namespace tolvik::host
