#include "host/sgr_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tolvik::host {

namespace {

struct Sgr {
  char* at;

  void put(char c) noexcept { *at++ = c; }
  void put(std::string_view text) noexcept {
    for (const char c : text) *at++ = c;
  }
};

// Eight bytes stored at once, of which the caller counts the first few.
inline void store8(char* at, std::uint64_t word) noexcept { std::memcpy(at, &word, sizeof word); }

// The bytes of a literal of up to eight as a word in memory order, with a
// zero byte for each '_' (the bytes filled in).
template <std::size_t N> constexpr std::uint64_t word(const char (&text)[N]) noexcept {
  static_assert(N - 1 <= 8);
  std::uint64_t w = 0;
  for (std::size_t i = 0; i + 1 < N; ++i)
    if (text[i] != '_') w |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  return w;
}

// Equal bytes are equal colours; otherwise the tag decides which payload
// bytes count.
inline bool sameColor(const HostColor& a, const HostColor& b) noexcept {
  std::uint32_t x;
  std::uint32_t y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y || a == b;
}

// The decimal digits of a colour byte and then `kEnd`, in the low four
// bytes, and their count in the top byte: a colour's numbers go out with
// one load and one store each.
template <char kEnd>
inline constexpr auto kByteDecimal = [] {
  std::array<std::uint64_t, 256> table{};
  for (std::uint32_t n = 0; n < table.size(); ++n) {
    const std::uint32_t entry = kDecimal[n];
    const std::uint32_t count = entry >> 24;
    table[n] = (entry & 0xffffffu) | std::uint64_t{static_cast<unsigned char>(kEnd)} << (8 * count) |
               std::uint64_t{count + 1} << 56;
  }
  return table;
}();

using ByteDecimals = std::array<std::uint64_t, 256>;

inline char* putByteDecimal(char* at, const ByteDecimals& table, std::uint8_t n) noexcept {
  const std::uint64_t entry = table[n];
  const auto bytes = static_cast<std::uint32_t>(entry);
  std::memcpy(at, &bytes, sizeof bytes);
  return at + (entry >> 56);
}

// The table for `separator`, or null for a separator without one.
inline const ByteDecimals* byteDecimalsEndingIn(char separator) noexcept {
  if (separator == ':') return &kByteDecimal<':'>;
  if (separator == ';') return &kByteDecimal<';'>;
  return nullptr;
}

// `kKind` is '3' for the foreground, '4' for the background and '5' for the
// underline colour (which has no short forms). The fixed parts go out as
// whole words.
template <char kKind> char* color(char* p, const HostColor& c, SgrForm form) noexcept {
  constexpr std::uint64_t kIntro = word("\x1b[") | std::uint64_t{static_cast<unsigned char>(kKind)} << 16;
  const auto separator = std::uint64_t{static_cast<unsigned char>(form.separator)};
  switch (c.tag) {
  case HostColor::Tag::default_: store8(p, kIntro | word("___9m")); return p + 5;
  case HostColor::Tag::index: {
    const std::uint8_t n = c.index();
    if (kKind != '5' && n < 8) {
      store8(p, kIntro | static_cast<std::uint64_t>('0' + n) << 24 | word("____m"));
      return p + 5;
    }
    if (kKind == '3' && n < 16) {
      store8(p, word("\x1b[9") | static_cast<std::uint64_t>('0' + n - 8) << 24 | word("____m"));
      return p + 5;
    }
    if (kKind == '4' && n < 16) {
      store8(p, word("\x1b[10") | static_cast<std::uint64_t>('0' + n - 8) << 32 | word("_____m"));
      return p + 6;
    }
    store8(p, kIntro | word("___8_5") | separator << 32 | separator << 48);
    return putByteDecimal(p + 7, kByteDecimal<'m'>, n);
  }
  case HostColor::Tag::rgb: {
    char sep = form.separator;
    if (kKind == '5' && form.ul_rgb_colorspace_form) {
      store8(p, kIntro | word("___8:2::"));
      p += 8;
      sep = ':';
    } else {
      store8(p, kIntro | word("___8_2") | separator << 32 | separator << 48);
      p += 7;
    }
    if (const ByteDecimals* table = byteDecimalsEndingIn(sep)) {
      p = putByteDecimal(p, *table, c.red());
      p = putByteDecimal(p, *table, c.green());
    } else {
      p = putDecimal(p, c.red(), sep);
      p = putDecimal(p, c.green(), sep);
    }
    return putByteDecimal(p, kByteDecimal<'m'>, c.blue());
  }
  }
  // No tag of the three: the sequence has no parameters.
  store8(p, word("\x1b[m"));
  return p + 3;
}

// The underline style and the attribute bits, in two bytes at the end.
inline std::uint16_t attributeBytes(const HostStyle& style) noexcept {
  static_assert(offsetof(HostStyle, ul_style) + 2 == sizeof(HostStyle));
  std::uint16_t bytes;
  std::memcpy(&bytes, reinterpret_cast<const char*>(&style) + offsetof(HostStyle, ul_style), sizeof bytes);
  return bytes;
}

void attributes(Sgr& out, const HostStyle& style, const HostStyle& before) noexcept {
  if (style.ul_style != before.ul_style) {
    switch (style.ul_style) {
    case HostUnderline::off: out.put("\x1b[24m"); break;
    case HostUnderline::single: out.put("\x1b[4m"); break;
    case HostUnderline::double_: out.put("\x1b[4:2m"); break;
    case HostUnderline::curly: out.put("\x1b[4:3m"); break;
    case HostUnderline::dotted: out.put("\x1b[4:4m"); break;
    case HostUnderline::dashed: out.put("\x1b[4:5m"); break;
    }
  }
  // Bold and dim share their reset, so each step re-sets the other
  // attribute when the cell has it; both compare with the state before.
  if (style.bold != before.bold) {
    out.put(style.bold ? "\x1b[1m" : "\x1b[22m");
    if (style.dim) out.put("\x1b[2m");
  }
  if (style.dim != before.dim) {
    out.put(style.dim ? "\x1b[2m" : "\x1b[22m");
    if (style.bold) out.put("\x1b[1m");
  }
  auto flag = [&](bool now, bool was, std::string_view set, std::string_view reset) {
    if (now != was) out.put(now ? set : reset);
  };
  flag(style.italic, before.italic, "\x1b[3m", "\x1b[23m");
  flag(style.blink, before.blink, "\x1b[5m", "\x1b[25m");
  flag(style.reverse, before.reverse, "\x1b[7m", "\x1b[27m");
  flag(style.invisible, before.invisible, "\x1b[8m", "\x1b[28m");
  flag(style.strikethrough, before.strikethrough, "\x1b[9m", "\x1b[29m");
}

} // namespace

char* formatSgr(char* at, const HostStyle& style, const HostStyle& before, SgrForm form) noexcept {
  if (!sameColor(style.fg, before.fg)) at = color<'3'>(at, style.fg, form);
  if (!sameColor(style.bg, before.bg)) at = color<'4'>(at, style.bg, form);
  if (!sameColor(style.ul, before.ul)) at = color<'5'>(at, style.ul, form);
  // Most changes are of colours alone.
  if (attributeBytes(style) == attributeBytes(before)) return at;
  Sgr out{at};
  attributes(out, style, before);
  return out.at;
}

} // namespace tolvik::host
