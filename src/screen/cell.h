#pragma once
// The 64-bit row header and the 64-bit cell stored in page memory. Both are
// plain words packed with explicit shifts and masks, so copying cells is a
// memory copy and the all-zero word is the blank cell.
//
//   Row   63        41 40  39 38-37 36  35  34  33  32 31            0
//        [  zero     |dty|kvp| sp |hl |sty|gr |wc |wr |  cells offset  ]
//
//   Cell  63     48 47-46 45  44 43-42 41        26 25          2 1-0
//        [  zero  | sc  |hl |pr | wd |  style id   |  content    |tag]

#include "screen/offset.h"
#include "screen/style.h"

#include <cstdint>
#include <optional>
#include <type_traits>

namespace tolvik::screen {

namespace detail {
constexpr std::uint64_t field(std::uint64_t word, unsigned shift, unsigned width) noexcept {
  return word >> shift & ((std::uint64_t{1} << width) - 1);
}
constexpr std::uint64_t withField(std::uint64_t word, unsigned shift, unsigned width,
                                  std::uint64_t value) noexcept {
  const std::uint64_t mask = ((std::uint64_t{1} << width) - 1) << shift;
  return (word & ~mask) | (value << shift & mask);
}
} // namespace detail

enum class SemanticPrompt : std::uint8_t { none = 0, prompt = 1, prompt_continuation = 2 };

struct Cell;

struct Row {
  std::uint64_t bits = 0;

  static constexpr unsigned kWrap = 32;
  static constexpr unsigned kWrapContinuation = 33;
  static constexpr unsigned kGrapheme = 34;
  static constexpr unsigned kStyled = 35;
  static constexpr unsigned kHyperlink = 36;
  static constexpr unsigned kSemanticPrompt = 37; // two bits
  static constexpr unsigned kKittyVirtualPlaceholder = 39;
  static constexpr unsigned kDirty = 40;
  // Bits 32-63: everything but the cells offset.
  static constexpr std::uint64_t kFlagsMask = 0xFFFFFFFF00000000ULL;

  constexpr Offset<Cell> cells() const noexcept { return {static_cast<std::uint32_t>(bits & 0xFFFFFFFFu)}; }
  constexpr void setCells(Offset<Cell> cells) noexcept { bits = (bits & kFlagsMask) | cells.offset; }

  constexpr bool wrap() const noexcept { return flag(kWrap); }
  constexpr bool wrapContinuation() const noexcept { return flag(kWrapContinuation); }
  constexpr bool grapheme() const noexcept { return flag(kGrapheme); }
  constexpr bool styled() const noexcept { return flag(kStyled); }
  constexpr bool hyperlink() const noexcept { return flag(kHyperlink); }
  constexpr bool kittyVirtualPlaceholder() const noexcept { return flag(kKittyVirtualPlaceholder); }
  constexpr bool dirty() const noexcept { return flag(kDirty); }
  constexpr SemanticPrompt semanticPrompt() const noexcept {
    return static_cast<SemanticPrompt>(detail::field(bits, kSemanticPrompt, 2));
  }

  constexpr void setWrap(bool on) noexcept { setFlag(kWrap, on); }
  constexpr void setWrapContinuation(bool on) noexcept { setFlag(kWrapContinuation, on); }
  constexpr void setGrapheme(bool on) noexcept { setFlag(kGrapheme, on); }
  constexpr void setStyled(bool on) noexcept { setFlag(kStyled, on); }
  constexpr void setHyperlink(bool on) noexcept { setFlag(kHyperlink, on); }
  constexpr void setKittyVirtualPlaceholder(bool on) noexcept { setFlag(kKittyVirtualPlaceholder, on); }
  constexpr void setDirty(bool on) noexcept { setFlag(kDirty, on); }
  constexpr void setSemanticPrompt(SemanticPrompt p) noexcept {
    bits = detail::withField(bits, kSemanticPrompt, 2, static_cast<std::uint64_t>(p));
  }

  // Any of the summaries that make the page operations look at the cells.
  constexpr bool managedMemory() const noexcept { return grapheme() || styled() || hyperlink(); }

  friend constexpr bool operator==(Row, Row) noexcept = default;

private:
  constexpr bool flag(unsigned bit) const noexcept { return (bits >> bit & 1u) != 0; }
  constexpr void setFlag(unsigned bit, bool on) noexcept {
    bits = on ? bits | std::uint64_t{1} << bit : bits & ~(std::uint64_t{1} << bit);
  }
};

enum class ContentTag : std::uint8_t {
  codepoint = 0,
  codepoint_grapheme = 1,
  bg_color_palette = 2,
  bg_color_rgb = 3,
};

enum class Wide : std::uint8_t {
  narrow = 0,
  wide = 1,        // first cell of a double-width character
  spacer_tail = 2, // second cell of a double-width character
  spacer_head = 3, // last-column filler before a wide character that wrapped
};

enum class SemanticContent : std::uint8_t { output = 0, input = 1, prompt = 2 };

// The graphics protocol's placeholder character.
inline constexpr std::uint32_t kKittyPlaceholder = 0x10EEEE;

struct Cell {
  std::uint64_t bits = 0;

  static constexpr unsigned kContent = 2;
  static constexpr unsigned kStyleId = 26;
  static constexpr unsigned kWide = 42;
  static constexpr unsigned kProtected = 44;
  static constexpr unsigned kHyperlink = 45;
  static constexpr unsigned kSemanticContent = 46;
  // The link flag in `bits`, for tests on the raw bits of many cells.
  static constexpr std::uint64_t kHyperlinkBit = std::uint64_t{1} << kHyperlink;

  // A narrow cell holding `cp` in the default style.
  static constexpr Cell init(std::uint32_t cp) noexcept {
    Cell c;
    c.setCodepoint(cp);
    return c;
  }
  // The blank that carries only a background colour: none for `none`.
  static constexpr std::optional<Cell> fromBgColor(Style::Color color) noexcept {
    Cell c;
    switch (color.tag) {
    case Style::Color::Tag::none: return std::nullopt;
    case Style::Color::Tag::palette:
      c.setContentTag(ContentTag::bg_color_palette);
      c.bits = detail::withField(c.bits, kContent, 8, color.paletteIndex());
      return c;
    case Style::Color::Tag::rgb:
      c.setContentTag(ContentTag::bg_color_rgb);
      c.bits = detail::withField(c.bits, kContent, 24, color.data());
      return c;
    }
    return std::nullopt;
  }

  constexpr ContentTag contentTag() const noexcept { return static_cast<ContentTag>(bits & 0x3u); }
  constexpr void setContentTag(ContentTag tag) noexcept {
    bits = detail::withField(bits, 0, 2, static_cast<std::uint64_t>(tag));
  }

  // The code point (tags codepoint and codepoint_grapheme only).
  constexpr std::uint32_t codepoint() const noexcept {
    return static_cast<std::uint32_t>(detail::field(bits, kContent, 21));
  }
  // Also clears content bits 23-25, which a code point never uses.
  constexpr void setCodepoint(std::uint32_t cp) noexcept {
    bits = detail::withField(bits, kContent, 24, cp & 0x1FFFFFu);
  }
  // The background of a bg_color_palette cell.
  constexpr std::uint8_t colorPalette() const noexcept {
    return static_cast<std::uint8_t>(detail::field(bits, kContent, 8));
  }
  // The background of a bg_color_rgb cell.
  constexpr RGB colorRgb() const noexcept {
    return {static_cast<std::uint8_t>(detail::field(bits, kContent, 8)),
            static_cast<std::uint8_t>(detail::field(bits, kContent + 8, 8)),
            static_cast<std::uint8_t>(detail::field(bits, kContent + 16, 8))};
  }

  constexpr std::uint16_t styleId() const noexcept {
    return static_cast<std::uint16_t>(detail::field(bits, kStyleId, 16));
  }
  constexpr void setStyleId(std::uint16_t id) noexcept { bits = detail::withField(bits, kStyleId, 16, id); }

  constexpr Wide wide() const noexcept { return static_cast<Wide>(detail::field(bits, kWide, 2)); }
  constexpr void setWide(Wide w) noexcept {
    bits = detail::withField(bits, kWide, 2, static_cast<std::uint64_t>(w));
  }

  constexpr bool isProtected() const noexcept { return detail::field(bits, kProtected, 1) != 0; }
  constexpr void setProtected(bool on) noexcept {
    bits = detail::withField(bits, kProtected, 1, on ? 1u : 0u);
  }

  constexpr bool hyperlink() const noexcept { return detail::field(bits, kHyperlink, 1) != 0; }
  constexpr void setHyperlink(bool on) noexcept {
    bits = detail::withField(bits, kHyperlink, 1, on ? 1u : 0u);
  }

  constexpr SemanticContent semanticContent() const noexcept {
    return static_cast<SemanticContent>(detail::field(bits, kSemanticContent, 2));
  }
  constexpr void setSemanticContent(SemanticContent s) noexcept {
    bits = detail::withField(bits, kSemanticContent, 2, static_cast<std::uint64_t>(s));
  }

  constexpr bool hasGrapheme() const noexcept { return contentTag() == ContentTag::codepoint_grapheme; }
  // A character to show (a background-only blank or code point 0 shows none).
  constexpr bool hasText() const noexcept {
    const ContentTag t = contentTag();
    return (t == ContentTag::codepoint || t == ContentTag::codepoint_grapheme) && codepoint() != 0;
  }
  // A code point tag (the tag's high bit clear) holding the placeholder, in
  // one compare: row copies test it on every cell.
  constexpr bool isKittyPlaceholder() const noexcept {
    static_assert(static_cast<int>(ContentTag::codepoint) == 0 &&
                  static_cast<int>(ContentTag::codepoint_grapheme) == 1);
    return (bits & kPlaceholderMask) == kPlaceholderBits;
  }
  // The bits isKittyPlaceholder compares, and what they hold then.
  static constexpr std::uint64_t kPlaceholderMask = std::uint64_t{0x1FFFFF} << kContent | 2u;
  static constexpr std::uint64_t kPlaceholderBits = std::uint64_t{kKittyPlaceholder} << kContent;

  friend constexpr bool operator==(Cell, Cell) noexcept = default;
};

static_assert(sizeof(Row) == 8 && alignof(Row) == 8);
static_assert(sizeof(Cell) == 8 && alignof(Cell) == 8);
static_assert(std::is_trivially_copyable_v<Row> && std::is_standard_layout_v<Row>);
static_assert(std::is_trivially_copyable_v<Cell> && std::is_standard_layout_v<Cell>);

} // namespace tolvik::screen
