// The built-in colours: base colours, the colour cube, the grey ramp, and
// nothing marked or overridden.
#include "emulation/terminal_colors.h"

#include <gtest/gtest.h>

namespace tolvik::emulation {
namespace {

TEST(TerminalColors, BuiltInPalette) {
  const TerminalColors colors = TerminalColors::builtin();
  const auto& p = colors.palette.current;
  // From 16 to 231 the index is 16 + 36r + 6g + b, with levels 0, 95, 135, 175, 215 and 255: r 2,
  // g 3, b 4 gives index 110 and {135, 175, 215}. From 232 on the greys are 8 + 10n, so 244 has n
  // = 12 and the value 128.
  const std::pair<std::size_t, RGB> cases[] = {
      {0, {0x1d, 0x1f, 0x21}}, {1, {0xcc, 0x66, 0x66}},  {7, {0xc5, 0xc8, 0xc6}},
      {8, {0x66, 0x66, 0x66}}, {15, {0xea, 0xea, 0xea}}, {16, {0, 0, 0}},
      {17, {0, 0, 95}},        {21, {0, 0, 255}},        {22, {0, 95, 0}},
      {52, {95, 0, 0}},        {196, {255, 0, 0}},       {16 + 36 * 2 + 6 * 3 + 4, {135, 175, 215}},
      {231, {255, 255, 255}},  {232, {8, 8, 8}},         {244, {128, 128, 128}},
      {255, {238, 238, 238}},
  };
  for (const auto& [index, rgb] : cases) EXPECT_EQ(p[index], rgb) << index;
  EXPECT_EQ(colors.palette.initial, colors.palette.current);
  EXPECT_TRUE(colors.palette.mask.none());
  // A dynamic colour starts with neither an override nor a default.
  for (const DynamicRGB* d : {&colors.background, &colors.foreground, &colors.cursor}) {
    EXPECT_FALSE(d->override);
    EXPECT_FALSE(d->default_);
  }
}

} // namespace
} // namespace tolvik::emulation
