#pragma once
// The visual attributes a cell refers to by a 16-bit style id. Styles live in
// a page's `StyleSet`; id 0 is the default style, which is never stored.

#include <array>
#include <cstdint>
#include <type_traits>

namespace tolvik::screen {

struct RGB {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  friend constexpr bool operator==(RGB, RGB) noexcept = default;
};

enum class Underline : std::uint8_t {
  none = 0,
  single = 1,
  double_ = 2,
  curly = 3,
  dotted = 4,
  dashed = 5,
};

struct Style {
  // In page memory a colour is its 32-bit value word followed by the tag byte
  // (8 bytes with padding). Value bits the tag does not use carry no meaning:
  // equality and hashing ignore them.
  struct Color {
    enum class Tag : std::uint8_t { none = 0, palette = 1, rgb = 2 };

    std::uint32_t value = 0; // palette index in the low byte, or r | g << 8 | b << 16
    Tag tag = Tag::none;

    static constexpr Color none() noexcept { return {}; }
    static constexpr Color palette(std::uint8_t index) noexcept { return {index, Tag::palette}; }
    static constexpr Color rgb(RGB c) noexcept {
      return {static_cast<std::uint32_t>(c.r) | static_cast<std::uint32_t>(c.g) << 8 |
                  static_cast<std::uint32_t>(c.b) << 16,
              Tag::rgb};
    }

    constexpr std::uint8_t paletteIndex() const noexcept { return static_cast<std::uint8_t>(value & 0xFFu); }
    constexpr RGB rgbValue() const noexcept {
      return {static_cast<std::uint8_t>(value & 0xFFu), static_cast<std::uint8_t>(value >> 8 & 0xFFu),
              static_cast<std::uint8_t>(value >> 16 & 0xFFu)};
    }
    // The bits the tag uses: 0 for none, 8 for palette, 24 for rgb.
    constexpr std::uint32_t data() const noexcept { return value & dataMask(tag); }
    // The value bits `tag` uses (none for a tag outside the three).
    // A table rather than tests: styles that mix palette and rgb colours
    // would make the hash and equality branch on every colour.
    static constexpr std::uint32_t dataMask(Tag t) noexcept {
      return kDataMasks[static_cast<std::uint8_t>(t)];
    }

  private:
    static constexpr std::array<std::uint32_t, 256> kDataMasks = [] {
      std::array<std::uint32_t, 256> m{};
      m[static_cast<std::uint8_t>(Tag::palette)] = 0xFFu;
      m[static_cast<std::uint8_t>(Tag::rgb)] = 0xFFFFFFu;
      return m;
    }();

  public:
    // One mask for both: with the tags equal they use the same bits.
    friend constexpr bool operator==(const Color& a, const Color& b) noexcept {
      return a.tag == b.tag && ((a.value ^ b.value) & dataMask(a.tag)) == 0;
    }
  };

  // Bits of `flags`.
  static constexpr std::uint16_t bold = 1u << 0;
  static constexpr std::uint16_t italic = 1u << 1;
  static constexpr std::uint16_t faint = 1u << 2;
  static constexpr std::uint16_t blink = 1u << 3;
  static constexpr std::uint16_t inverse = 1u << 4;
  static constexpr std::uint16_t invisible = 1u << 5;
  static constexpr std::uint16_t strikethrough = 1u << 6;
  static constexpr std::uint16_t overline = 1u << 7;
  static constexpr unsigned kUnderlineShift = 8;
  static constexpr std::uint16_t kUnderlineMask = 0x7u << kUnderlineShift;

  Color fg_color;
  Color bg_color;
  Color underline_color;
  std::uint16_t flags = 0;

  constexpr bool has(std::uint16_t flag) const noexcept { return (flags & flag) != 0; }
  constexpr void set(std::uint16_t flag, bool on) noexcept {
    flags = static_cast<std::uint16_t>(on ? (flags | flag) : (flags & ~flag));
  }
  constexpr Underline underline() const noexcept {
    return static_cast<Underline>((flags & kUnderlineMask) >> kUnderlineShift);
  }
  // Kinds outside the six defined ones are stored as none, so bits 8-10 never
  // hold 6 or 7.
  constexpr void setUnderline(Underline kind) noexcept {
    auto bits = static_cast<std::uint16_t>(kind);
    if (bits > static_cast<std::uint16_t>(Underline::dashed)) bits = 0;
    flags = static_cast<std::uint16_t>((flags & ~kUnderlineMask) | bits << kUnderlineShift);
  }

  // The style of id 0: every colour none and no flags.
  constexpr bool isDefault() const noexcept { return eql(*this, Style{}); }

  static constexpr bool eql(const Style& a, const Style& b) noexcept {
    return a.flags == b.flags && a.fg_color == b.fg_color && a.bg_color == b.bg_color &&
           a.underline_color == b.underline_color;
  }
  static constexpr std::uint64_t hash(const Style& style) noexcept;
  // A quick mix of the same bits, for tables of hints that need no more.
  static constexpr std::uint64_t quickHash(const Style& style) noexcept;
  // The two words whose exclusive or both hashes start from.
  struct Packed {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
  };
  static constexpr Packed packed(const Style& style) noexcept;

  friend constexpr bool operator==(const Style& a, const Style& b) noexcept { return eql(a, b); }
};

constexpr Style::Packed Style::packed(const Style& style) noexcept {
  // Only the significant bits of each colour enter the packed 112-bit value,
  // so styles equal by eql() hash equally. Bits 0-63 and 64-111 of it:
  //   lo: fg tag | bg tag << 8 | ul tag << 16 | fg data << 24 | bg data << 48 (low 16 bits)
  //   hi: bg data >> 16 | ul data << 8 | flags << 32
  const auto tag = [](const Color& c) { return static_cast<std::uint64_t>(c.tag); };
  const std::uint64_t fg = style.fg_color.data();
  const std::uint64_t bg = style.bg_color.data();
  const std::uint64_t ul = style.underline_color.data();
  return {tag(style.fg_color) | tag(style.bg_color) << 8 | tag(style.underline_color) << 16 | fg << 24 |
              (bg & 0xFFFFu) << 48,
          bg >> 16 | ul << 8 | static_cast<std::uint64_t>(style.flags) << 32};
}

constexpr std::uint64_t Style::quickHash(const Style& style) noexcept {
  const Packed p = packed(style);
  // One multiply: the high bits mix every bit of the packed value.
  return (p.lo ^ p.hi * 0x9E3779B97F4A7C15ULL) * 0xBF58476D1CE4E5B9ULL;
}

constexpr std::uint64_t Style::hash(const Style& style) noexcept {
  // Inline: the style set hashes on every addition and every row copy.
  const Packed p = packed(style);
  constexpr std::uint64_t k = 0xbea225f9eb34556dULL;
  std::uint64_t x = p.lo ^ p.hi;
  x ^= x >> 32;
  x *= k;
  x ^= x >> 29;
  x *= k;
  x ^= x >> 32;
  x *= k;
  x ^= x >> 29;
  return x;
}

static_assert(sizeof(Style::Color) == 8);
static_assert(sizeof(Style) == 28, "a style item of the style set is 36 bytes");
static_assert(std::is_trivially_copyable_v<Style>);

} // namespace tolvik::screen
