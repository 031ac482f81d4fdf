#pragma once
// Extended grapheme clusters. A boundary is decided from one pair of adjacent
// code points plus a small carried state, so no look-back is ever needed: the
// rules that span several code points (regional-indicator pairs, emoji
// zero-width-joiner sequences, Indic conjuncts) live in `BreakState`.

#include "host/unicode_properties.h"
#include "host/unicode_tables.h"
#include "host/utf8.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvik::host {

enum class BreakState : std::uint8_t {
  none = 0,
  regional_pair = 1,      // a regional-indicator pair just completed: the next one breaks
  emoji_sequence = 2,     // inside pictograph (extend)* [zwj]
  conjunct_consonant = 3, // Indic conjunct after a consonant, no linker yet
  conjunct_linker = 4,    // Indic conjunct after a linker
};
inline constexpr unsigned kBreakStateCount = 5;

// 5 states x 21 previous x 21 next properties; index = (state * 21 +
// previous) * 21 + next. Bit 0: a boundary lies between the two code points;
// bits 1..3: the next `BreakState`.
inline constexpr std::size_t kGraphemeBreakTableSize =
    kBreakStateCount * kGraphemeBreakPropertyCount * kGraphemeBreakPropertyCount;
extern const std::array<std::uint8_t, kGraphemeBreakTableSize> kGraphemeBreakTable;

inline GraphemeBreakProperty graphemeBreakProperty(char32_t cp) noexcept {
  return static_cast<GraphemeBreakProperty>((detail::propertyRecord(cp) >> detail::kGbpShift) & 0x1f);
}

// The boundary test for one pair of adjacent code points: bit 0 of the entry
// is a boundary, bits 1..3 the state after the pair.
inline std::uint8_t graphemeBreakEntry(BreakState state, GraphemeBreakProperty prev,
                                       GraphemeBreakProperty next) noexcept {
  return kGraphemeBreakTable[static_cast<std::size_t>(state) * kGraphemeBreakPropertyCount *
                                 kGraphemeBreakPropertyCount +
                             static_cast<std::size_t>(prev) * kGraphemeBreakPropertyCount +
                             static_cast<std::size_t>(next)];
}

// Walks the code points of a text pairwise.
struct GraphemeBreakState {
  Utf8Decoder decoder;
  std::size_t current_end = 0; // offset just after the current code point
  std::optional<char32_t> current;
  BreakState state = BreakState::none;
  GraphemeBreakProperty current_property = GraphemeBreakProperty::other;

  // Decodes the first code point of `text` and starts in `BreakState::none`.
  static GraphemeBreakState init(std::string_view text) noexcept;
};

struct GraphemeStep {
  char32_t codepoint;
  bool break_after; // a cluster boundary follows this code point
};

// The current code point and whether a boundary follows it; the next code
// point becomes current. None once every code point has been returned. The end
// of the text is a boundary.
std::optional<GraphemeStep> graphemeBreak(GraphemeBreakState& state) noexcept;

// Clusters of a text as slices of it, in order; every byte belongs to exactly
// one cluster, invalid sequences included.
class GraphemeIterator {
public:
  explicit GraphemeIterator(std::string_view text) noexcept;

  std::optional<std::string_view> next() noexcept;

private:
  std::string_view text_;
  std::size_t cluster_start_ = 0;
  bool finished_ = false;
  GraphemeBreakState break_;
};

} // namespace tolvik::host
