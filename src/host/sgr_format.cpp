#include "host/sgr_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tolvik::host {

namespace {

// The decimal digits of 0..255 and their count, four bytes stored at once:
// a colour's numbers are the most of what an SGR change writes.
struct Decimal {
  char digits[3];
  std::uint8_t count;
};
static_assert(sizeof(Decimal) == 4);

constexpr auto kDecimal = [] {
  std::array<Decimal, 256> table{};
  for (unsigned n = 0; n < table.size(); ++n) {
    Decimal& d = table[n];
    unsigned count = 0;
    if (n >= 100) d.digits[count++] = static_cast<char>('0' + n / 100);
    if (n >= 10) d.digits[count++] = static_cast<char>('0' + n / 10 % 10);
    d.digits[count++] = static_cast<char>('0' + n % 10);
    d.count = static_cast<std::uint8_t>(count);
  }
  return table;
}();

struct Sgr {
  char* at;

  void put(char c) noexcept { *at++ = c; }
  void put(std::string_view text) noexcept {
    for (const char c : text) *at++ = c;
  }
  // Stores four bytes, keeps the digits.
  void number(std::uint8_t n) noexcept {
    const Decimal& d = kDecimal[n];
    std::memcpy(at, &d, sizeof d);
    at += d.count;
  }
};

// Equal bytes are equal colours; otherwise the tag decides which payload
// bytes count.
inline bool sameColor(const HostColor& a, const HostColor& b) noexcept {
  std::uint32_t x;
  std::uint32_t y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y || a == b;
}

// `kind` is '3' for the foreground, '4' for the background and '5' for the
// underline colour (which has no short forms).
void color(Sgr& out, const HostColor& c, char kind, SgrForm form) noexcept {
  char* p = out.at;
  p[0] = '\x1b';
  p[1] = '[';
  switch (c.tag) {
  case HostColor::Tag::default_:
    p[2] = kind;
    p[3] = '9';
    p[4] = 'm';
    out.at = p + 5;
    return;
  case HostColor::Tag::index: {
    const std::uint8_t n = c.index();
    if (kind != '5' && n < 8) {
      p[2] = kind;
      p[3] = static_cast<char>('0' + n);
      p[4] = 'm';
      out.at = p + 5;
    } else if (kind == '3' && n < 16) {
      p[2] = '9';
      p[3] = static_cast<char>('0' + n - 8);
      p[4] = 'm';
      out.at = p + 5;
    } else if (kind == '4' && n < 16) {
      p[2] = '1';
      p[3] = '0';
      p[4] = static_cast<char>('0' + n - 8);
      p[5] = 'm';
      out.at = p + 6;
    } else {
      p[2] = kind;
      p[3] = '8';
      p[4] = form.separator;
      p[5] = '5';
      p[6] = form.separator;
      out.at = p + 7;
      out.number(n);
      out.put('m');
    }
    return;
  }
  case HostColor::Tag::rgb: {
    p[2] = kind;
    p[3] = '8';
    char separator = form.separator;
    if (kind == '5' && form.ul_rgb_colorspace_form) {
      p[4] = ':';
      p[5] = '2';
      p[6] = ':';
      p[7] = ':';
      out.at = p + 8;
      separator = ':';
    } else {
      p[4] = separator;
      p[5] = '2';
      p[6] = separator;
      out.at = p + 7;
    }
    out.number(c.red());
    out.put(separator);
    out.number(c.green());
    out.put(separator);
    out.number(c.blue());
    out.put('m');
    return;
  }
  }
  // No tag of the three: the sequence has no parameters.
  p[2] = 'm';
  out.at = p + 3;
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
  Sgr out{at};
  if (!sameColor(style.fg, before.fg)) color(out, style.fg, '3', form);
  if (!sameColor(style.bg, before.bg)) color(out, style.bg, '4', form);
  if (!sameColor(style.ul, before.ul)) color(out, style.ul, '5', form);
  // Most changes are of colours alone.
  if (attributeBytes(style) != attributeBytes(before)) attributes(out, style, before);
  return out.at;
}

} // namespace tolvik::host
