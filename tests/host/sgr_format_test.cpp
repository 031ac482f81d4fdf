#include "host/sgr_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace tolvik::host {
namespace {

// The SGR change as the rules spell it, one part at a time: what the
// formatter must write byte for byte.
std::string colorPart(const HostColor& color, char kind, SgrForm form) {
  std::string out = "\x1b[";
  switch (color.tag) {
  case HostColor::Tag::default_: out += std::string{kind} + "9"; break;
  case HostColor::Tag::index:
    if (kind != '5' && color.index() < 8) out += kind + std::to_string(color.index());
    else if (kind != '5' && color.index() < 16)
      out += (kind == '3' ? "9" : "10") + std::to_string(color.index() - 8);
    else
      out += std::string{kind} + "8" + form.separator + "5" + form.separator + std::to_string(color.index());
    break;
  case HostColor::Tag::rgb: {
    const bool space = kind == '5' && form.ul_rgb_colorspace_form;
    const char sep = space ? ':' : form.separator;
    out += std::string{kind} + "8" + (space ? std::string(":2::") : std::string{sep, '2', sep});
    out += std::to_string(color.red()) + sep + std::to_string(color.green()) + sep +
           std::to_string(color.blue());
    break;
  }
  }
  return out + "m";
}

std::string reference(const HostStyle& style, const HostStyle& before, SgrForm form) {
  std::string out;
  if (!(style.fg == before.fg)) out += colorPart(style.fg, '3', form);
  if (!(style.bg == before.bg)) out += colorPart(style.bg, '4', form);
  if (!(style.ul == before.ul)) out += colorPart(style.ul, '5', form);
  if (style.ul_style != before.ul_style) {
    static const char* const forms[] = {"\x1b[24m",  "\x1b[4m",   "\x1b[4:2m",
                                        "\x1b[4:3m", "\x1b[4:4m", "\x1b[4:5m"};
    out += forms[static_cast<int>(style.ul_style)];
  }
  if (style.bold != before.bold)
    out += std::string(style.bold ? "\x1b[1m" : "\x1b[22m") + (style.dim ? "\x1b[2m" : "");
  if (style.dim != before.dim)
    out += std::string(style.dim ? "\x1b[2m" : "\x1b[22m") + (style.bold ? "\x1b[1m" : "");
  auto flag = [&](bool now, bool was, char n) {
    if (now != was) out += now ? std::string("\x1b[") + n + "m" : std::string("\x1b[2") + n + "m";
  };
  flag(style.italic, before.italic, '3');
  flag(style.blink, before.blink, '5');
  flag(style.reverse, before.reverse, '7');
  flag(style.invisible, before.invisible, '8');
  flag(style.strikethrough, before.strikethrough, '9');
  return out;
}

// Colours of every tag, with numbers of one, two and three digits and
// payload bytes that the tag does not use.
HostColor randomColor(std::mt19937& rng) {
  HostColor color;
  color.tag = static_cast<HostColor::Tag>(rng() % 3);
  for (std::uint8_t& byte : color.payload)
    byte = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 16 : rng());
  return color;
}

HostStyle randomStyle(std::mt19937& rng) {
  HostStyle style;
  style.fg = randomColor(rng);
  style.bg = randomColor(rng);
  style.ul = randomColor(rng);
  style.ul_style = static_cast<HostUnderline>(rng() % 6);
  const unsigned bits = rng() % 2 == 0 ? 0 : static_cast<unsigned>(rng());
  style.bold = (bits & 1) != 0;
  style.dim = (bits & 2) != 0;
  style.italic = (bits & 4) != 0;
  style.blink = (bits & 8) != 0;
  style.reverse = (bits & 16) != 0;
  style.invisible = (bits & 32) != 0;
  style.strikethrough = (bits & 64) != 0;
  return style;
}

// Random changes between random styles, and from the plain style through
// every number a colour can hold, under both separators (and one that has
// no table of its own) and both underline colour forms, each within the
// room the formatter asks for.
TEST(SgrFormatTest, WritesWhatTheRulesSpell) {
  std::mt19937 rng(23);
  for (const SgrForm form : {SgrForm{':', true}, SgrForm{';', true}, SgrForm{';', false}, SgrForm{':', false},
                             SgrForm{'/', false}}) {
    for (int k = 0; k < 20000 + 3 * 256; ++k) {
      HostStyle style = randomStyle(rng);
      HostStyle before = rng() % 3 == 0 ? HostStyle{} : randomStyle(rng);
      if (k >= 20000) {
        // Each number through each colour.
        const auto n = static_cast<std::uint8_t>(k - 20000);
        style = before = {};
        HostColor& color = k % 3 == 0 ? style.fg : k % 3 == 1 ? style.bg : style.ul;
        color =
            rng() % 2 == 0 ? HostColor::indexed(n) : HostColor::rgb(n, static_cast<std::uint8_t>(255 - n), n);
      } else if (rng() % 4 == 0) {
        before.fg = style.fg; // only some parts change
        before.bold = style.bold;
      }
      char room[kSgrRoom];
      std::memset(room, 0, sizeof room);
      char* end = formatSgr(room, style, before, form);
      ASSERT_LE(end - room + 8, static_cast<std::ptrdiff_t>(kSgrRoom));
      ASSERT_EQ(std::string(room, static_cast<std::size_t>(end - room)), reference(style, before, form))
          << "step " << k << " separator " << form.separator;
    }
  }
}

} // namespace
} // namespace tolvik::host
