// SGR end to end: CSI m sequences through the escape parser and the stream's
// dispatch, read back from the cells printed afterwards. The grammar cases
// (semicolon and colon forms, extended colours, underline kinds, resets,
// out-of-range values, malformed groups) each end in the style the next
// printed cell carries.
#include "emulation/support/stream_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolvik::emulation {
namespace {

using screen::RGB;
using screen::Style;
using screen::Underline;
using testing::shown;
using testing::StreamFixture;
using Color = Style::Color;

Style flags(std::uint16_t f) {
  Style s;
  s.flags = f;
  return s;
}
Style underlined(Underline kind, std::uint16_t f = 0) {
  Style s = flags(f);
  s.setUnderline(kind);
  return s;
}
Style colors(Color fg, Color bg = Color::none(), Color ul = Color::none(), std::uint16_t f = 0) {
  Style s = flags(f);
  s.fg_color = fg;
  s.bg_color = bg;
  s.underline_color = ul;
  return s;
}

struct Case {
  std::string_view bytes; // fed before the "x" whose cell is checked
  Style style;
};

TEST(StreamSgr, PrintedCellsCarryTheStyleOfTheGrammarCases) {
  const Case cases[] = {
      // Resets; an empty parameter is 0.
      {"\x1b[1m\x1b[m", Style{}},
      {"\x1b[1m\x1b[0m", Style{}},
      {"\x1b[;1m", flags(Style::bold)},
      {"\x1b[1;22m", Style{}},
      {"\x1b[2;22m", Style{}},
      {"\x1b[1;21m", underlined(Underline::double_, Style::bold)},
      {"\x1b[5m", flags(Style::blink)},
      {"\x1b[6m", flags(Style::blink)},
      {"\x1b[5;25m", Style{}},
      {"\x1b[3;7;8;9;53m",
       flags(Style::italic | Style::inverse | Style::invisible | Style::strikethrough | Style::overline)},
      {"\x1b[3;7;8;9;53;23;27;28;29;55m", Style{}},
      // Underline kinds.
      {"\x1b[4m", underlined(Underline::single)},
      {"\x1b[4:0m", Style{}},
      {"\x1b[4:3m", underlined(Underline::curly)},
      {"\x1b[4:5m", underlined(Underline::dashed)},
      {"\x1b[4:7m", underlined(Underline::single)},
      {"\x1b[4m\x1b[24m", Style{}},
      {"\x1b[1m\x1b[4:m", flags(Style::bold)},
      {"\x1b[1m\x1b[4:3:1m", flags(Style::bold)},
      // Palette colours.
      {"\x1b[31m", colors(Color::palette(1))},
      {"\x1b[91m", colors(Color::palette(9))},
      {"\x1b[101m", colors(Color::none(), Color::palette(9))},
      {"\x1b[38;5;300m", colors(Color::palette(44))},
      {"\x1b[48:5:17m", colors(Color::none(), Color::palette(17))},
      {"\x1b[31;42m\x1b[39m", colors(Color::none(), Color::palette(2))},
      {"\x1b[31;42m\x1b[49m", colors(Color::palette(1))},
      // Direct colours in every accepted form.
      {"\x1b[38;2;1;2;3m", colors(Color::rgb({1, 2, 3}))},
      {"\x1b[38:2:1:2:3m", colors(Color::rgb({1, 2, 3}))},
      {"\x1b[38:2::1:2:3m", colors(Color::rgb({1, 2, 3}))},
      {"\x1b[38:2:0:1:2:3m", colors(Color::rgb({1, 2, 3}))},
      {"\x1b[38:2:1:2:3:m", colors(Color::rgb({1, 2, 3}))},
      {"\x1b[38;2;256;0;0m", colors(Color::rgb({0, 0, 0}))},
      {"\x1b[48;2;10;20;30m", colors(Color::none(), Color::rgb({10, 20, 30}))},
      {"\x1b[58:2::4:5:6m", colors(Color::none(), Color::none(), Color::rgb({4, 5, 6}))},
      // Malformed extended colours: only what the grammar reads is applied.
      {"\x1b[38:2:1:2m", Style{}},
      {"\x1b[38;2;10;20m", flags(Style::faint)},
      {"\x1b[48;5m", flags(Style::blink)},
      {"\x1b[38m", Style{}},
      {"\x1b[38;7m", flags(Style::inverse)},
      // Underline colour.
      {"\x1b[58:5:9m", colors(Color::none(), Color::none(), Color::palette(9))},
      {"\x1b[58:5:9m\x1b[59m", Style{}},
      // Colon groups on attributes without sub-parameters, unknown values.
      {"\x1b[1:2;3m", flags(Style::italic)},
      {"\x1b[10m\x1b[26m\x1b[60m\x1b[65535m", Style{}},
      // 24 parameters, all applied.
      {"\x1b[1;2;3;4;5;7;8;9;53;31;41;58;5;9;21;22;23;24;25;27;28;29;55;3m",
       colors(Color::palette(1), Color::palette(1), Color::palette(9), Style::italic)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    StreamFixture f;
    f.feed(c.bytes).feed("x");
    EXPECT_EQ(f.styleAt(0, 0), c.style);
    EXPECT_EQ(f.terminal.activeScreen().cursor.style, c.style);
    EXPECT_EQ(f.takeLog(), std::vector<std::string>{});
    EXPECT_TRUE(StreamFixture::sameBytewise({}, std::string(c.bytes) + "x"));
  }
}

TEST(StreamSgr, EachCellKeepsTheStyleItWasPrintedWith) {
  StreamFixture f;
  f.feed("\x1b[1;31mA\x1b[22;3mB\x1b[mC\x1b[38:2::9:8:7;4:3mD");
  EXPECT_EQ(f.rows(), std::vector<std::string>{"ABCD"});
  EXPECT_EQ(f.styleAt(0, 0), colors(Color::palette(1), Color::none(), Color::none(), Style::bold));
  EXPECT_EQ(f.styleAt(1, 0), colors(Color::palette(1), Color::none(), Color::none(), Style::italic));
  EXPECT_EQ(f.styleAt(2, 0), Style{});
  Style d = underlined(Underline::curly);
  d.fg_color = Color::rgb({9, 8, 7});
  EXPECT_EQ(f.styleAt(3, 0), d);
  // The default style is never stored: a reset leaves the cursor no entry.
  f.feed("\x1b[0m");
  EXPECT_EQ(f.terminal.activeScreen().cursor.style_id, 0);
}

} // namespace
} // namespace tolvik::emulation
