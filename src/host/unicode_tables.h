#pragma once
// The generated two-stage property table (its source is written at build time
// by unicode_tables_gen/ from the Unicode Character Database).
//   record(cp) = kPropertyStage2[kPropertyStage1[cp >> 8] * 256 + (cp & 0xff)]
// Identical 256-record blocks are stored once.

#include "host/width_rules.h"

#include <cstddef>
#include <cstdint>

namespace tolvik::host::detail {

extern const std::uint16_t kPropertyStage1[kPropertyStage1Size];
extern const std::uint16_t kPropertyStage2[];
extern const std::size_t kPropertyStage2Size;
// The Unicode version the tables were generated from, e.g. "15.0.0".
extern const char kUnicodeVersion[];

inline std::uint16_t propertyRecord(char32_t cp) noexcept {
  if (cp > 0x10ffff) cp = 0x10ffff; // a noncharacter: unassigned, like any value past the range
  return kPropertyStage2[(static_cast<std::size_t>(kPropertyStage1[cp >> 8]) << 8) | (cp & 0xff)];
}

} // namespace tolvik::host::detail
