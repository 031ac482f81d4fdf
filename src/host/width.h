#pragma once
// How many columns text occupies on the host terminal. Pure computation over
// read-only tables: no allocation, no locale, no system width function.

#include "host/grapheme.h"
#include "host/unicode_properties.h"
#include "host/unicode_tables.h"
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

namespace detail {

constexpr char32_t kTextPresentationSelector = 0xfe0e;
constexpr char32_t kEmojiPresentationSelector = 0xfe0f;
constexpr char32_t kZeroWidthJoiner = 0x200d;

constexpr bool isPrintableAscii(unsigned char c) { return c >= 0x20 && c < 0x7f; }
constexpr bool isRegionalIndicator(char32_t cp) { return cp >= 0x1f1e6 && cp <= 0x1f1ff; }
constexpr bool isEmojiModifier(char32_t cp) { return cp >= 0x1f3fb && cp <= 0x1f3ff; }

inline std::int16_t recordWidth(std::uint16_t record) {
  return static_cast<std::int16_t>(static_cast<int>(record >> kWidthShift) - 1);
}
inline bool recordEmojiPresentation(std::uint16_t record) {
  return ((record >> kEmojiPresentationShift) & 1u) != 0;
}

// What decides the width of one grapheme cluster under `unicode`.
struct ClusterWidth {
  bool text_presentation = false;
  bool emoji_presentation = false;
  unsigned regional_indicators = 0;
  std::int16_t widest = 0;
  bool empty = true;

  void add(char32_t cp, std::uint16_t record) {
    empty = false;
    if (cp == kTextPresentationSelector) {
      text_presentation = true;
      return;
    }
    if (cp == kEmojiPresentationSelector) {
      emoji_presentation = true;
      return;
    }
    if (recordEmojiPresentation(record)) emoji_presentation = true;
    if (isRegionalIndicator(cp)) ++regional_indicators;
    const std::int16_t w = recordWidth(record);
    if (w > widest) widest = w;
  }

  std::uint16_t finish() {
    std::int16_t w = widest;
    if (empty) w = 0;
    // A text presentation selector never narrows a wide cluster; it only
    // makes an invisible one take a column.
    else if (text_presentation) w = widest >= 2 ? widest : 1;
    else if (emoji_presentation || regional_indicators == 2) w = 2;
    *this = ClusterWidth{};
    return static_cast<std::uint16_t>(w);
  }
};

} // namespace detail

// The columns of one grapheme cluster (as `graphemeBreakEntry` cuts text)
// whose code points come one at a time with their property records: what
// `stringWidth` gives for the cluster's text, without decoding it again.
// Under `split_zwj` a cluster holding a zero-width joiner is measured in
// pieces: `exact()` is false for it, and its text must be measured.
class ClusterColumns {
public:
  explicit ClusterColumns(WidthMethod method) noexcept : method_(method) {}

  void add(char32_t cp, std::uint16_t record) noexcept {
    if (method_ == WidthMethod::wcwidth) {
      const std::int16_t w = cp < 0x80 ? (detail::isPrintableAscii(static_cast<unsigned char>(cp)) ? 1 : 0)
                             : detail::isEmojiModifier(cp) ? std::int16_t{2}
                                                           : detail::recordWidth(record);
      if (w > 0) sum_ = static_cast<std::uint16_t>(sum_ + w);
      return;
    }
    if (cp == detail::kZeroWidthJoiner && method_ == WidthMethod::split_zwj) exact_ = false;
    cluster_.add(cp, record);
  }
  bool exact() const noexcept { return exact_; }
  // The cluster's columns; the next cluster starts empty.
  std::uint16_t take() noexcept {
    const std::uint16_t columns = method_ == WidthMethod::wcwidth ? sum_ : cluster_.finish();
    sum_ = 0;
    exact_ = true;
    return columns;
  }

private:
  detail::ClusterWidth cluster_;
  std::uint16_t sum_ = 0;
  bool exact_ = true;
  WidthMethod method_;
};

} // namespace tolvik::host
