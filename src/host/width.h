#pragma once
// How many columns text occupies on the host terminal. Pure computation over
// read-only tables: no allocation, no locale, no system width function.

#include "host/grapheme.h"
#include "host/unicode_properties.h"
#include "host/utf8.h"

#include <cstdint>
#include <string_view>

namespace tolvik::host {

enum class WidthMethod : std::uint8_t {
  unicode = 0,   // width per grapheme cluster
  wcwidth = 1,   // sum of per-code-point widths
  split_zwj = 2, // cut at every zero-width joiner, each piece measured as `unicode`
};

// Columns of one code point: 0 for U+0000, combining and invisible marks,
// -1 for other controls (C0, DEL, C1), 2 for east Asian wide and fullwidth,
// else 1.
std::int16_t codepointWidth(char32_t cp) noexcept;
// The same rules from properties already looked up.
std::int16_t codepointWidth(char32_t cp, EastAsianWidth east_asian_width,
                            GeneralCategory general_category) noexcept;

// Columns of UTF-8 text under `method`; controls count 0. Accumulated in 16
// bits: callers measure cells, words or lines.
std::uint16_t stringWidth(std::string_view text, WidthMethod method) noexcept;

} // namespace tolvik::host
