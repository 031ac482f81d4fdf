// Packed row headers, cells and styles: bit positions, round trips and the
// style hash/equality rules.
#include "screen/cell.h"
#include "screen/style.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tolvik::screen {
namespace {

// The shift is done in 64 bits because the positions used go up to 45, beyond the width of an int.
std::uint64_t bit(unsigned n) { return std::uint64_t{1} << n; }

TEST(Row, FlagsSitAtTheirBits) {
  struct Case {
    void (Row::*set)(bool);
    bool (Row::*get)() const;
    unsigned position;
  };
  // Bits 37 and 38 are absent because they hold the two-bit semantic prompt, which has its own
  // test.
  const Case cases[] = {
      {&Row::setWrap, &Row::wrap, 32},
      {&Row::setWrapContinuation, &Row::wrapContinuation, 33},
      {&Row::setGrapheme, &Row::grapheme, 34},
      {&Row::setStyled, &Row::styled, 35},
      {&Row::setHyperlink, &Row::hyperlink, 36},
      {&Row::setKittyVirtualPlaceholder, &Row::kittyVirtualPlaceholder, 39},
      {&Row::setDirty, &Row::dirty, 40},
  };
  for (const Case& c : cases) {
    Row row;
    // The offset fills the low 32 bits with a mixed pattern, so a setter that touches any of them
    // changes the expected word.
    row.setCells(Offset<Cell>{0xDEADBEEF});
    (row.*c.set)(true);
    EXPECT_EQ(row.bits, 0xDEADBEEFull | bit(c.position)) << c.position;
    EXPECT_TRUE((row.*c.get)());
    (row.*c.set)(false);
    EXPECT_EQ(row.bits, 0xDEADBEEFull);
  }
}

TEST(Row, SemanticPromptAndCellsOffsetRoundTrip) {
  Row row;
  row.setSemanticPrompt(SemanticPrompt::prompt_continuation);
  EXPECT_EQ(row.bits, 2ull << 37);
  // The setter must clear the old value first: merging 1 into the earlier 2 would leave 3 in the
  // field.
  row.setSemanticPrompt(SemanticPrompt::prompt);
  EXPECT_EQ(row.bits, 1ull << 37);
  EXPECT_EQ(row.semanticPrompt(), SemanticPrompt::prompt);
  row.setWrap(true);
  row.setCells(Offset<Cell>{1720});
  // The largest offset fills bits 0 to 31 exactly and must leave the wrap flag at bit 32 and the
  // prompt at 37 as they were.
  row.setCells(Offset<Cell>{0xFFFFFFFF});
  EXPECT_EQ(row.cells().offset, 0xFFFFFFFFu);
  EXPECT_TRUE(row.wrap());
  EXPECT_EQ(row.semanticPrompt(), SemanticPrompt::prompt);
}

// Each field is set alone on a zeroed cell, so the whole word must equal that value shifted to its
// place. From the low end come the tag at 0, code point at 2, style id at 26, width kind at 42,
// two flags at 44 and 45, and semantic content at 46.
TEST(Cell, FieldsSitAtTheirBits) {
  Cell c;
  c.setContentTag(ContentTag::bg_color_rgb);
  EXPECT_EQ(c.bits, 3u);
  c = {};
  c.setCodepoint(0x10FFFF);
  EXPECT_EQ(c.bits, 0x10FFFFull << 2);
  c = {};
  c.setStyleId(0xFFFF);
  EXPECT_EQ(c.bits, 0xFFFFull << 26);
  c = {};
  c.setWide(Wide::spacer_head);
  EXPECT_EQ(c.bits, 3ull << 42);
  c = {};
  c.setProtected(true);
  EXPECT_EQ(c.bits, bit(44));
  c = {};
  c.setHyperlink(true);
  EXPECT_EQ(c.bits, bit(45));
  c = {};
  c.setSemanticContent(SemanticContent::prompt);
  EXPECT_EQ(c.bits, 2ull << 46);
}

TEST(Cell, AllFieldsRoundTripTogether) {
  Cell c = Cell::init(0x1F600);
  c.setContentTag(ContentTag::codepoint_grapheme);
  c.setStyleId(4242);
  c.setWide(Wide::wide);
  c.setProtected(true);
  c.setHyperlink(true);
  c.setSemanticContent(SemanticContent::input);
  EXPECT_EQ(c.codepoint(), 0x1F600u);
  EXPECT_EQ(c.contentTag(), ContentTag::codepoint_grapheme);
  EXPECT_EQ(c.styleId(), 4242);
  EXPECT_EQ(c.wide(), Wide::wide);
  EXPECT_TRUE(c.isProtected());
  EXPECT_TRUE(c.hyperlink());
  EXPECT_EQ(c.semanticContent(), SemanticContent::input);
  // The fields end at bit 47, and the 16 bits above stay zero.
  EXPECT_EQ(c.bits >> 48, 0u);
  // Changing one field leaves the others alone.
  c.setStyleId(1);
  EXPECT_EQ(c.codepoint(), 0x1F600u);
  EXPECT_EQ(c.wide(), Wide::wide);
  EXPECT_TRUE(c.isProtected());
  // A code point never spills into bits 23-25.
  c.setCodepoint(0xFFFFFFFF);
  EXPECT_EQ((c.bits >> 23) & 0x7u, 0u);
  EXPECT_EQ(c.styleId(), 1);
}

// Zeroed memory can therefore stand for blank cells, as long as the code point tag, style 0 and
// the narrow kind all keep the value 0.
TEST(Cell, BlankIsAllZero) {
  const Cell blank;
  EXPECT_EQ(blank.bits, 0u);
  EXPECT_EQ(blank.contentTag(), ContentTag::codepoint);
  EXPECT_EQ(blank.styleId(), 0);
  EXPECT_EQ(blank.wide(), Wide::narrow);
  EXPECT_FALSE(blank.hasText());
}

TEST(Cell, FromBgColor) {
  // No colour means there is nothing to store, so the result is empty rather than a blank cell.
  EXPECT_FALSE(Cell::fromBgColor(Style::Color::none()).has_value());

  const auto palette = Cell::fromBgColor(Style::Color::palette(7));
  ASSERT_TRUE(palette);
  EXPECT_EQ(palette->bits, 30u); // 7 << 2 | 2
  EXPECT_EQ(palette->colorPalette(), 7);

  const auto rgb = Cell::fromBgColor(Style::Color::rgb({0x12, 0x34, 0x56}));
  ASSERT_TRUE(rgb);
  // The tag 3 sits in the low two bits, then red, green and blue follow at 2, 10 and 18.
  EXPECT_EQ(rgb->bits, 3ull | 0x12ull << 2 | 0x34ull << 10 | 0x56ull << 18);
  EXPECT_EQ(rgb->colorRgb(), (RGB{0x12, 0x34, 0x56}));

  // Value bits a palette colour does not use stay out of the cell.
  Style::Color dirty = Style::Color::palette(9);
  // Only the low byte is the index. Unmasked, these extra bits would land at bits 10 to 17 of the
  // cell.
  dirty.value |= 0xAB00;
  EXPECT_EQ(Cell::fromBgColor(dirty)->bits, 9ull << 2 | 2);
}

TEST(Style, LayoutInMemory) {
  // Checked at compile time, so a change of layout stops the build rather than failing a run.
  static_assert(offsetof(Style::Color, value) == 0 && offsetof(Style::Color, tag) == 4);
  static_assert(offsetof(Style, bg_color) == 8 && offsetof(Style, underline_color) == 16);
  static_assert(offsetof(Style, flags) == 24);
  Style s;
  s.set(Style::bold, true);
  s.set(Style::overline, true);
  s.setUnderline(Underline::dashed);
  // Bold is bit 0, overline is bit 7, and the underline kind starts at bit 8, where dashed is 5.
  EXPECT_EQ(s.flags, 1u | 1u << 7 | 5u << 8);
  EXPECT_EQ(s.underline(), Underline::dashed);
  EXPECT_TRUE(s.has(Style::bold));
  EXPECT_FALSE(s.has(Style::italic));
}

TEST(Style, UnderlineKindsBeyondDashedAreNotStored) {
  for (const int kind : {6, 7, 200}) {
    Style s;
    s.set(Style::italic, true);
    s.setUnderline(static_cast<Underline>(kind));
    EXPECT_EQ(s.underline(), Underline::none);
    // Comparing the whole word shows that the rejected kind neither left bits behind nor disturbed
    // the italic flag.
    EXPECT_EQ(s.flags, Style::italic);
  }
}

TEST(Style, EqualityAndHashIgnoreUnusedValueBits) {
  Style a;
  a.fg_color = Style::Color::palette(3);
  a.bg_color = Style::Color::rgb({1, 2, 3});
  // The changes below make b differ from a in memory but not in meaning, so comparing or hashing
  // raw bytes would fail here.
  Style b = a;
  b.fg_color.value |= 0xFFFF00;   // upper bytes of a palette colour
  b.bg_color.value |= 0xFF000000; // the byte above an rgb colour
  b.underline_color.value = 77;   // a none colour's value
  EXPECT_TRUE(Style::eql(a, b));
  EXPECT_EQ(Style::hash(a), Style::hash(b));

  Style c = a;
  c.fg_color = Style::Color::palette(4);
  EXPECT_FALSE(Style::eql(a, c));
  Style d = a;
  // Red is the low byte of the value, so red 3 and palette index 3 both store 3 and only the tag
  // tells them apart.
  d.fg_color = Style::Color::rgb({3, 0, 0}); // same value word, other tag
  EXPECT_FALSE(Style::eql(a, d));
  EXPECT_NE(Style::hash(a), Style::hash(d));
  Style e = a;
  e.set(Style::faint, true);
  EXPECT_NE(Style::hash(a), Style::hash(e));
}

TEST(Style, HashMatchesThePackedValue) {
  // fg palette 0xAB, bg rgb 0x112233, underline rgb 0x445566, flags 0x0101:
  // P = tags 1 | 2 << 8 | 2 << 16, data at 24 / 48 / 72, flags at 96.
  Style s;
  s.fg_color = Style::Color::palette(0xAB);
  s.bg_color = Style::Color::rgb({0x33, 0x22, 0x11});
  s.underline_color = Style::Color::rgb({0x66, 0x55, 0x44});
  s.flags = 0x0101;
  // The background data starts at bit 48 and is 24 bits long, so it crosses the word boundary:
  // 0x2233 ends the low word and 0x11 begins the high one. In the high word the underline data
  // then sits at 72 - 64 = 8 and the flags at 96 - 64 = 32.
  const std::uint64_t lo = 1 | 2ull << 8 | 2ull << 16 | 0xABull << 24 | 0x2233ull << 48;
  const std::uint64_t hi = 0x11ull | 0x445566ull << 8 | 0x0101ull << 32;
  // The mixing is written out here instead of calling shared code, so a changed constant, shift or
  // step order in Style::hash makes the results differ.
  std::uint64_t x = lo ^ hi;
  const std::uint64_t k = 0xbea225f9eb34556dULL;
  x ^= x >> 32;
  x *= k;
  x ^= x >> 29;
  x *= k;
  x ^= x >> 32;
  x *= k;
  x ^= x >> 29;
  EXPECT_EQ(Style::hash(s), x);
}

TEST(Style, DefaultStyle) {
  EXPECT_TRUE(Style{}.isDefault());
  Style s;
  // A colour with the none tag ignores its value, so the style still counts as default.
  s.underline_color.value = 5; // still none
  EXPECT_TRUE(s.isDefault());
  s.set(Style::blink, true);
  EXPECT_FALSE(s.isDefault());
}

} // namespace
} // namespace tolvik::screen
