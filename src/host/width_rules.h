#pragma once
// The per-code-point width rules, shared by the table generator (which bakes
// the result into the property records) and the tests that check the tables.

#include "host/unicode_properties.h"

#include <cstdint>

namespace tolvik::host {

constexpr std::int16_t codepointWidthRule(char32_t cp, EastAsianWidth eaw, GeneralCategory gc) noexcept {
  if (cp == 0) return 0;
  if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return -1;
  if (gc == GeneralCategory::Mn || gc == GeneralCategory::Me) return 0;
  // Invisible format characters and variation selectors that terminals draw as nothing.
  if (cp == 0x00ad || cp == 0x034f || (cp >= 0x200b && cp <= 0x200d) || cp == 0x2060 || cp == 0xfeff ||
      (cp >= 0xe0100 && cp <= 0xe01ef) || (cp >= 0x180b && cp <= 0x180d) || (cp >= 0xfe00 && cp <= 0xfe0f))
    return 0;
  if (eaw == EastAsianWidth::wide || eaw == EastAsianWidth::fullwidth) return 2;
  return 1;
}

namespace detail {

// One 16-bit property record:
//   bits 0..2   east Asian width
//   bits 3..7   general category
//   bits 8..12  grapheme break property
//   bit  13     Emoji_Presentation
//   bits 14..15 codepointWidth + 1 (0..3 for -1..2)
inline constexpr unsigned kEawShift = 0;
inline constexpr unsigned kGcShift = 3;
inline constexpr unsigned kGbpShift = 8;
inline constexpr unsigned kEmojiPresentationShift = 13;
inline constexpr unsigned kWidthShift = 14;

constexpr std::uint16_t packProperties(EastAsianWidth eaw, GeneralCategory gc, GraphemeBreakProperty gbp,
                                       bool emoji_presentation, std::int16_t width) noexcept {
  return static_cast<std::uint16_t>((static_cast<unsigned>(eaw) << kEawShift) |
                                    (static_cast<unsigned>(gc) << kGcShift) |
                                    (static_cast<unsigned>(gbp) << kGbpShift) |
                                    ((emoji_presentation ? 1u : 0u) << kEmojiPresentationShift) |
                                    (static_cast<unsigned>(width + 1) << kWidthShift));
}

// 256 code points per block; stage 1 holds a block number per cp >> 8.
inline constexpr std::size_t kPropertyStage1Size = 0x110000 >> 8;

} // namespace detail
} // namespace tolvik::host
