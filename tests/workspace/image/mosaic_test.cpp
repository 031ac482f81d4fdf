#include "workspace/image/mosaic.h"

#include "workspace/image/support/picture_files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tolvik::workspace {
namespace {

using testing::bitmapPicture;
using testing::Picture;
using testing::solidPicture;

std::array<std::uint8_t, 8> rowsOf(std::span<const MosaicGlyph> table, char32_t cp) {
  for (const MosaicGlyph& g : table)
    if (g.codepoint == cp) return g.rows;
  ADD_FAILURE() << "no glyph U+" << std::hex << static_cast<unsigned>(cp);
  return {};
}

TEST(MosaicGlyphs, TablesHoldTheSetsInOrder) {
  const auto block = blockGlyphs();
  const auto text = textGlyphs();
  ASSERT_EQ(block.size(), 82u);
  ASSERT_EQ(text.size(), 176u);
  for (std::size_t i = 0; i < block.size(); ++i) {
    EXPECT_EQ(text[i].codepoint, block[i].codepoint);
    EXPECT_EQ(text[i].rows, block[i].rows);
  }
  // Space, the sextants with the half blocks in their gaps, then the rest.
  const std::vector<std::pair<std::size_t, char32_t>> places = {
      {0, U' '},    {1, 0x1FB00},  {20, 0x1FB13}, {21, 0x258C}, {22, 0x1FB14}, {41, 0x1FB27},
      {42, 0x2590}, {43, 0x1FB28}, {62, 0x1FB3B}, {63, 0x2588}, {64, 0x2580},  {65, 0x2584},
      {66, 0x2598}, {67, 0x259D},  {68, 0x2596},  {69, 0x2597}, {70, 0x259A},  {71, 0x259E},
      {72, 0x259B}, {73, 0x259C},  {74, 0x2599},  {75, 0x259F}, {76, 0x2500},  {77, 0x2502},
      {78, 0x253C}, {79, 0x2572},  {80, 0x2571},  {81, 0x2573}, {82, U'!'},    {175, U'~'}};
  for (const auto& [index, cp] : places) EXPECT_EQ(text[index].codepoint, cp) << index;
  for (std::size_t c = 0x21; c <= 0x7E; ++c) EXPECT_EQ(text[82 + c - 0x21].codepoint, c);
}

TEST(MosaicGlyphs, Bitmaps) {
  using R = std::array<std::uint8_t, 8>;
  const auto t = textGlyphs();
  const std::vector<std::pair<char32_t, R>> cases = {
      {U' ', R{}},
      {0x1FB00, R{0x0F, 0x0F, 0x0F, 0, 0, 0, 0, 0}},                // part 1
      {0x1FB01, R{0xF0, 0xF0, 0xF0, 0, 0, 0, 0, 0}},                // part 2
      {0x1FB02, R{0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}},                // parts 1 2
      {0x1FB3B, R{0xF0, 0xF0, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, // parts 2 to 6
      {0x1FB28, R{0xFF, 0xFF, 0xFF, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}}, // parts 1 2 4 6 (pattern 43)
      {0x258C, R{0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F}},
      {0x2590, R{0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}},
      {0x2588, R{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x2580, R{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {0x2584, R{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x259A, R{0x0F, 0x0F, 0x0F, 0x0F, 0xF0, 0xF0, 0xF0, 0xF0}},
      {0x259F, R{0xF0, 0xF0, 0xF0, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x2599, R{0x0F, 0x0F, 0x0F, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x2500, R{0, 0, 0, 0xFF, 0xFF, 0, 0, 0}},
      {0x2502, R{0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18}},
      {0x253C, R{0x18, 0x18, 0x18, 0xFF, 0xFF, 0x18, 0x18, 0x18}},
      {0x2572, R{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}},
      {0x2571, R{0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}},
      {0x2573, R{0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}},
      {U'A', R{0x1C, 0x36, 0x63, 0x7F, 0x63, 0x63, 0x63, 0x00}},
      {U'0', R{0x1C, 0x36, 0x63, 0x6B, 0x63, 0x36, 0x1C, 0x00}},
  };
  for (const auto& [cp, rows] : cases)
    EXPECT_EQ(rowsOf(t, cp), rows) << std::hex << static_cast<unsigned>(cp);
  EXPECT_EQ(t[1].bits(), 0x0F0F0Full) << "bit 8i + j is pixel (i, j)";
  // Every one of the 62 sextant places holds a different pattern of the bands.
  std::set<std::array<std::uint8_t, 8>> patterns;
  for (std::size_t i = 1; i <= 62; ++i) {
    const auto& r = t[i].rows;
    EXPECT_TRUE(r[0] == r[1] && r[1] == r[2] && r[3] == r[4] && r[4] == r[5] && r[6] == r[7]) << i;
    patterns.insert(r);
  }
  EXPECT_EQ(patterns.size(), 62u);
}

TEST(MosaicGlyphs, FontKeepsItsColumnsAndEveryCharacterIsDistinct) {
  std::set<std::array<std::uint8_t, 8>> seen;
  for (const MosaicGlyph& g : textGlyphs().subspan(82)) {
    const char c = static_cast<char>(g.codepoint);
    std::uint8_t columns = 0;
    for (const auto row : g.rows) columns = static_cast<std::uint8_t>(columns | row);
    EXPECT_NE(columns, 0) << c;
    if (c != '*' && c != '_') {
      EXPECT_EQ(columns & 0x80, 0) << c << " reaches column 7";
    }
    EXPECT_TRUE(seen.insert(g.rows).second) << c << " looks like another character";
  }
  EXPECT_NE(rowsOf(textGlyphs(), U'*')[3] & 0x80, 0);
  EXPECT_NE(rowsOf(textGlyphs(), U'_')[7] & 0x80, 0);
}

TEST(MosaicPalettes, Entries) {
  EXPECT_EQ(kC64Palette[0], (screen::RGB{0, 0, 0}));
  EXPECT_EQ(kC64Palette[2], (screen::RGB{0x68, 0x37, 0x2b}));
  EXPECT_EQ(kC64Palette[15], (screen::RGB{0x95, 0x95, 0x95}));
  EXPECT_EQ(kTermPalette[0], (screen::RGB{0x1d, 0x1f, 0x21}));
  EXPECT_EQ(kTermPalette[9], (screen::RGB{0xd5, 0x4e, 0x53}));
  EXPECT_EQ(kTermPalette[15], (screen::RGB{0xea, 0xea, 0xea}));
}

TEST(MosaicSize, CellsAreTwiceAsTallAsWide) {
  struct Case {
    std::uint64_t w, h;
    std::uint16_t gc, gr;
    MosaicSize want;
  };
  const Case cases[] = {
      {4, 4, 78, 23, {46, 23}},    // q = 39 > 23
      {2000, 10, 78, 23, {78, 1}}, // q = 0
      {100, 50, 78, 23, {78, 19}}, // q = 19 fits
      {100, 59, 78, 23, {78, 23}}, // q = 23 exactly
      {1, 1000, 78, 23, {1, 23}},  // too tall even for one column: at least 1
      {1280, 1280, 58, 39, {58, 29}}, {0, 10, 78, 23, {0, 0}}, {10, 10, 0, 23, {0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mosaicSize(c.w, c.h, c.gc, c.gr), c.want) << c.w << "x" << c.h << " in " << c.gc << "x" << c.gr;
}

struct Built {
  Mosaic mosaic;
  ~Built() { heapAllocator().free(mosaic.cells); }
};

Mosaic build(const Picture& p, std::uint16_t gc, std::uint16_t gr, const MosaicPalette& palette,
             std::span<const MosaicGlyph> glyphs) {
  auto m = buildMosaic(heapAllocator(), p.rgba, p.width, p.height, gc, gr, palette, glyphs);
  EXPECT_TRUE(m.has_value());
  return m ? *m : Mosaic{};
}

std::string text(const MosaicCell& c) { return std::string(c.text()); }

// One 8 × 8 picture in a one-cell grid: each pixel is one sub-block.
TEST(BuildMosaic, CellsInEachMode) {
  const std::uint8_t letter_a[8] = {0x1C, 0x36, 0x63, 0x7F, 0x63, 0x63, 0x63, 0x00};
  const std::uint8_t left_half[8] = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};
  const std::uint8_t upper_left[8] = {0x0F, 0x0F, 0x0F, 0x0F, 0, 0, 0, 0};
  struct Case {
    const char* name;
    const std::uint8_t (&rows)[8];
    bool text_set;
    bool term;
    std::string glyph;
    std::uint8_t fg, bg;
  };
  const Case cases[] = {
      // Equal counts: black (0) is the first candidate, so (black, white)
      // comes first and its glyph of error 0 is the right half block; the
      // left half in (white, black) is as good but comes later.
      {"white left half", left_half, false, false, "\u2590", 0, 1},
      {"white left half, text set", left_half, true, false, "\u2590", 0, 1},
      // Black is the majority and goes first; its three quarters are a glyph.
      {"one quarter", upper_left, false, false, "\u259F", 0, 1},
      {"one quarter, terminal palette", upper_left, false, true, "\u259F", 0, 15},
      // Only the text set can draw the letter, with white on black.
      {"letter, text set", letter_a, true, false, "A", 1, 0},
      {"letter, text set, terminal", letter_a, true, true, "A", 15, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b{build(bitmapPicture(c.rows), 1, 1, c.term ? kTermPalette : kC64Palette,
                  c.text_set ? textGlyphs() : blockGlyphs())};
    ASSERT_EQ(b.mosaic.cols, 1u);
    ASSERT_EQ(b.mosaic.rows, 1u);
    const MosaicCell& cell = b.mosaic.cells[0];
    EXPECT_EQ(text(cell), c.glyph);
    EXPECT_EQ(cell.fg, c.fg);
    EXPECT_EQ(cell.bg, c.bg);
  }
  Built block{build(bitmapPicture(letter_a), 1, 1, kC64Palette, blockGlyphs())};
  EXPECT_NE(text(block.mosaic.cells[0]), "A");
  EXPECT_EQ(block.mosaic.cells[0].glyph_len, 4) << "a block glyph beyond the BMP";
}

TEST(BuildMosaic, OneColourGivesSpacesInTheNearestPaletteColour) {
  // 666666 is terminal entry 8; in the C64 palette 6c6c6c (12) is nearest.
  const Picture grey = solidPicture(4, 4, 0x66, 0x66, 0x66);
  Built c64{build(grey, 78, 23, kC64Palette, textGlyphs())};
  Built term{build(grey, 78, 23, kTermPalette, blockGlyphs())};
  ASSERT_EQ(c64.mosaic.cols, 46u);
  ASSERT_EQ(c64.mosaic.rows, 23u);
  ASSERT_EQ(c64.mosaic.cells.size(), 46u * 23u);
  for (const MosaicCell& cell : c64.mosaic.cells) {
    ASSERT_EQ(text(cell), " ");
    ASSERT_EQ(cell.fg, 12);
    ASSERT_EQ(cell.bg, 12);
  }
  for (const MosaicCell& cell : term.mosaic.cells) {
    ASSERT_EQ(text(cell), " ");
    ASSERT_EQ(cell.fg, 8);
  }
}

TEST(BuildMosaic, SubBlocksAverageTheirPixels) {
  // Columns alternate black and white; every sub-block of a 16-wide block
  // holds one of each, so the average grey is matched, not black or white.
  Picture stripes = solidPicture(16, 8, 0, 0, 0);
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t x = 1; x < 16; x += 2)
      for (std::size_t k = 0; k < 3; ++k) stripes.rgba[(y * 16 + x) * 4 + k] = 255;
  Built b{build(stripes, 1, 1, kC64Palette, textGlyphs())};
  ASSERT_EQ(b.mosaic.cells.size(), 1u);
  EXPECT_EQ(text(b.mosaic.cells[0]), " ");
  EXPECT_EQ(b.mosaic.cells[0].fg, 12); // 7f7f7f is nearest 6c6c6c
  // Two columns side by side in a 2-cell grid: each cell sees only its half.
  Picture halves = solidPicture(4, 1, 255, 255, 255);
  for (std::size_t k = 0; k < 3; ++k) halves.rgba[k] = halves.rgba[4 + k] = 0;
  Built h{build(halves, 2, 1, kC64Palette, blockGlyphs())};
  ASSERT_EQ(h.mosaic.cols, 2u);
  EXPECT_EQ(h.mosaic.cells[0].fg, 0);
  EXPECT_EQ(h.mosaic.cells[1].fg, 1);
}

TEST(BuildMosaic, RefusesWhatItCannotBuild) {
  FailingAllocator none(heapAllocator(), 0);
  const Picture p = solidPicture(4, 4, 1, 2, 3);
  const auto failed = buildMosaic(none, p.rgba, 4, 4, 10, 10, kC64Palette, blockGlyphs());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), Error::OutOfMemory);
  // A pixel list of another length, or an empty grid: no cells at all.
  const auto short_list =
      buildMosaic(none, std::span(p.rgba).first(60), 4, 4, 10, 10, kC64Palette, blockGlyphs());
  ASSERT_TRUE(short_list.has_value());
  EXPECT_TRUE(short_list->cells.empty());
  const auto no_grid = buildMosaic(none, p.rgba, 4, 4, 0, 10, kC64Palette, blockGlyphs());
  ASSERT_TRUE(no_grid.has_value());
  EXPECT_TRUE(no_grid->cells.empty());
}

} // namespace
} // namespace tolvik::workspace
