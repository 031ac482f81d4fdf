/*
 * Compares the columns that stringWidth, ClusterColumns and codepointWidth report with fixed
 * tables and with widths worked out a second way. GraphemeIterator splits a text into clusters,
 * and the widths of those clusters, added up, have to match the result for the whole text. Random
 * rounds do this with mixed marks, joiners, selectors and, in one test, broken bytes. The
 * remaining tests hold the property lookup to sample values, to the width rule and to a size
 * limit. The tests share no mutable state, so their order does not matter.
 */
#include "host/unicode_tables.h"
#include "host/width.h"

#include "host/support/utf8_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace tolvik::host {
namespace {

using testing::utf8;

// One text and its expected columns under the three methods. The family shows where they part:
// `unicode` takes it as one cluster of 2, `wcwidth` adds up code points to 2 + 0 + 2 + 0 + 2 = 6,
// and `split_zwj` also reaches 6 because the joiners divide it. A skin tone brings no joiner, so
// there `split_zwj` stays at 2 while `wcwidth` gives 2 + 2 = 4.
struct WidthCase {
  const char* what;
  std::string text;
  std::uint16_t unicode;
  std::uint16_t wcwidth;
  std::uint16_t split_zwj;
};

TEST(StringWidth, Table) {
  const WidthCase cases[] = {
      {"empty", "", 0, 0, 0},
      {"ascii letter", "A", 1, 1, 1},
      {"ascii words", "hello, world", 12, 12, 12},
      {"CJK ideograph", utf8(U"\u4e00"), 2, 2, 2},
      {"CJK with ascii", utf8(U"a\u4e00b\u4e01"), 6, 6, 6},
      {"lone combining acute", utf8(U"\u0301"), 0, 0, 0},
      {"e with combining acute", utf8(U"e\u0301"), 1, 1, 1},
      {"controls", utf8(U"\u0001\u007f\u0085"), 0, 0, 0},
      {"thumbs up with skin tone", utf8(U"\U0001F44D\U0001F3FD"), 2, 4, 2},
      {"heart without presentation", utf8(U"\u2764"), 1, 1, 1},
      {"heart with emoji selector", utf8(U"\u2764\ufe0f"), 2, 1, 2},
      {"watch with text selector stays wide", utf8(U"\u231a\ufe0e"), 2, 2, 2},
      {"zero-width cluster with text selector", utf8(U"\u0301\ufe0e"), 1, 0, 1},
      {"flag", utf8(U"\U0001F1E9\U0001F1EA"), 2, 2, 2},
      {"three regional indicators", utf8(U"\U0001F1E9\U0001F1EA\U0001F1EB"), 4, 3, 4},
      {"family", utf8(U"\U0001F468\u200d\U0001F469\u200d\U0001F467"), 2, 6, 6},
      {"crlf", "\r\n", 0, 0, 0},
      {"lf", "\n", 0, 0, 0},
      {"ascii then combining mark", utf8(U"ab\u0301c"), 3, 3, 3},
      {"hangul syllable from jamo", utf8(U"\u1100\u1161\u11a8"), 2, 4, 2},
      {"invalid bytes count as replacement", "\xff\xfe", 2, 2, 2},
      {"lone invalid byte", "\xff", 1, 1, 1},
      {"lone control byte", "\x01", 0, 0, 0},
      {"lone NUL", std::string(1, '\0'), 0, 0, 0},
      {"ascii run then emoji", utf8(U"ok \U0001F600!"), 6, 6, 6},
      {"zwj alone", utf8(U"\u200d"), 0, 0, 0},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(stringWidth(c.text, WidthMethod::unicode), c.unicode);
    EXPECT_EQ(stringWidth(c.text, WidthMethod::wcwidth), c.wcwidth);
    EXPECT_EQ(stringWidth(c.text, WidthMethod::split_zwj), c.split_zwj);
  }
}

// The unicode method must equal the sum over the clusters the iterator gives,
// measured one by one (the fast paths skip the iterator).
TEST(StringWidth, UnicodeEqualsSumOverClusters) {
  // Regional indicators pair from the left, so the three in the first text add 2 for the flag and
  // 2 for the one left over. The second text has a prepended sign and a repeated text selector;
  // the third is ASCII throughout.
  const std::string texts[] = {
      utf8(U"abc \u4e00\u0301 x\U0001F1E9\U0001F1EA\U0001F1EB\r\n\u0915\u094d\u0937"),
      utf8(U"\u0600abc\u231a\ufe0e\u0301\ufe0e\U0001F468\u200d\U0001F469 ok"),
      "plain ascii only, with\ttab",
  };
  for (const std::string& text : texts) {
    std::uint16_t sum = 0;
    GraphemeIterator it(text);
    while (std::optional<std::string_view> cluster = it.next())
      sum = static_cast<std::uint16_t>(sum + stringWidth(*cluster, WidthMethod::unicode));
    EXPECT_EQ(stringWidth(text, WidthMethod::unicode), sum) << text;
  }
}

// The cluster width spelled out plainly, to check the one-pass measurement.
std::uint16_t referenceClusterWidth(std::string_view cluster) {
  bool text = false, emoji = false;
  int regional = 0;
  // Starting at 0 keeps the -1 of a control from becoming the maximum, so the casts below cannot
  // turn it into 65535.
  std::int16_t widest = 0;
  Utf8Decoder decoder(cluster);
  while (std::optional<char32_t> cp = utf8DecodeNext(decoder)) {
    if (*cp == 0xfe0e) text = true;
    else if (*cp == 0xfe0f) emoji = true;
    else {
      emoji = emoji || codepointProperties(*cp).emoji_presentation;
      regional += (*cp >= 0x1f1e6 && *cp <= 0x1f1ff) ? 1 : 0;
      widest = std::max(widest, codepointWidth(*cp));
    }
  }
  // The text selector outranks emoji presentation but never narrows a wide base: U+231A U+FE0E
  // stays at 2. It also lifts a zero-width cluster to one column, so U+0301 U+FE0E gives 1.
  if (text) return widest >= 2 ? static_cast<std::uint16_t>(widest) : 1;
  if (emoji || regional == 2) return 2;
  return static_cast<std::uint16_t>(widest);
}

TEST(StringWidth, RandomTextMatchesClusterByClusterReference) {
  const char32_t pool[] = {'a',     'Z',     ' ',     '\r',   '\n',   0x01,    0x7f,    0x0301,
                           0x0600,  0x0903,  0x1100,  0x1161, 0x11a8, 0xac00,  0x4e00,  0x200d,
                           0x200c,  0xfe0e,  0xfe0f,  0x2764, 0x231a, 0x1f1e6, 0x1f1e7, 0x1f44d,
                           0x1f3fd, 0x1f468, 0x1f469, 0x2605, 0x00e9, 0xff21};
  // The fixed seed gives the same texts on every run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::u32string cps;
    const std::size_t n = rng() % 12;
    for (std::size_t i = 0; i < n; ++i) cps += pool[rng() % std::size(pool)];
    std::string text = utf8(cps);
    // About one round in eight gets a byte that UTF-8 never contains, at any byte position, so it
    // can also cut a multi-byte sequence in two. The + 1 allows the end of the text and keeps the
    // modulus above zero when the text is empty.
    if (rng() % 8 == 0) text.insert(rng() % (text.size() + 1), 1, '\xff');
    std::uint16_t expected = 0;
    GraphemeIterator it(text);
    while (std::optional<std::string_view> cluster = it.next())
      expected = static_cast<std::uint16_t>(expected + referenceClusterWidth(*cluster));
    ASSERT_EQ(stringWidth(text, WidthMethod::unicode), expected) << ::testing::PrintToString(text);
  }
}

// Counted code point by code point, a cluster takes the columns its text
// measures, under every method (where a joiner makes `split_zwj` measure the
// text in pieces, the count says it is not exact).
TEST(ClusterColumns, CountEqualsTheClusterTextsWidth) {
  const char32_t pool[] = {'a',     ' ',     '\r',    '\n',   0x01,   0x7f,    0x0301,  0x0600,
                           0x0903,  0x0915,  0x094d,  0x1100, 0x1161, 0x11a8,  0x4e00,  0x200d,
                           0x200c,  0xfe0e,  0xfe0f,  0x2764, 0x231a, 0x1f1e6, 0x1f1e7, 0x1f44d,
                           0x1f3fd, 0x1f468, 0x1f469, 0x2605, 0x00e9, 0xff21,  0xfffd,  0x1f3f3};
  std::mt19937 rng(29);
  std::size_t joined = 0;
  for (int round = 0; round < 20000; ++round) {
    std::u32string cps;
    const std::size_t n = 1 + rng() % 10;
    for (std::size_t i = 0; i < n; ++i) cps += pool[rng() % std::size(pool)];
    const std::string text = utf8(cps);
    GraphemeIterator it(text);
    while (std::optional<std::string_view> cluster = it.next()) {
      for (const WidthMethod method : {WidthMethod::unicode, WidthMethod::wcwidth, WidthMethod::split_zwj}) {
        // A new counter for each pairing of cluster and method, so no columns or joiner state
        // carry over from the previous one.
        ClusterColumns columns(method);
        bool joiner = false;
        Utf8Decoder decoder(*cluster);
        while (std::optional<char32_t> cp = utf8DecodeNext(decoder)) {
          columns.add(*cp, detail::propertyRecord(*cp));
          joiner = joiner || *cp == 0x200d;
        }
        const bool exact = columns.exact();
        const std::uint16_t counted = columns.take();
        // Only a joiner under `split_zwj` makes the count inexact. Under `wcwidth` a joiner just
        // adds 0, and under `unicode` the cluster is measured whole, so both stay exact.
        ASSERT_EQ(exact, method != WidthMethod::split_zwj || !joiner) << ::testing::PrintToString(*cluster);
        if (!exact) {
          ++joined;
          continue;
        }
        ASSERT_EQ(counted, stringWidth(*cluster, method))
            << ::testing::PrintToString(*cluster) << " method " << static_cast<int>(method);
      }
    }
  }
  // Inexact counts skip the width comparison. This makes sure the pool really produced joiners
  // inside clusters, as otherwise the inexact case could go untested unnoticed.
  EXPECT_GT(joined, 0u);
}

// Controls give -1 here, while stringWidth counts them as 0 columns, as the "lone control byte"
// row above shows. NUL is the exception among the controls and gives 0. Callers that add up these
// values have to deal with the negative one.
TEST(CodepointWidth, Rules) {
  struct Case {
    char32_t cp;
    std::int16_t width;
  } cases[] = {
      {0x0000, 0},  {0x0001, -1}, {0x001f, -1}, {0x0020, 1}, {0x007f, -1},  {0x0085, -1},
      {0x009f, -1}, {0x00a0, 1},  {0x0301, 0},  {0x20dd, 0}, {0x00ad, 0},   {0x034f, 0},
      {0x200b, 0},  {0x200d, 0},  {0x2060, 0},  {0xfeff, 0}, {0xfe0f, 0},   {0x180b, 0},
      {0xe0100, 0}, {0x4e00, 2},  {0xff21, 2},  {0x3400, 2}, {0x4dbf, 2},   {0x2fffd, 2},
      {0x1f600, 2}, {0xff61, 1},  {0x00e9, 1},  {0x2764, 1}, {0x10ffff, 1}, {0x1f3fb, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(codepointWidth(c.cp), c.width) << std::hex << static_cast<unsigned>(c.cp);
}

// The baked width of every code point is the rule applied to its properties.
TEST(CodepointWidth, TableMatchesRulesEverywhere) {
  // The two overloads are compared: the first takes only the code point, the second works from the
  // width class and category passed to it. The range includes the surrogates and ends with
  // 0x10ffff itself.
  for (char32_t cp = 0; cp <= 0x10ffff; ++cp) {
    const CodepointProperties p = codepointProperties(cp);
    ASSERT_EQ(codepointWidth(cp), codepointWidth(cp, p.east_asian_width, p.general_category))
        << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(CodepointProperties, SampleValues) {
  using G = GraphemeBreakProperty;
  struct Case {
    char32_t cp;
    G gbp;
  } cases[] = {
      {'a', G::other},
      {0x000d, G::cr},
      {0x000a, G::lf},
      {0x0001, G::control},
      {0x0600, G::prepend},
      {0x1f1e6, G::regional_indicator},
      {0x0903, G::spacing_mark},
      {0x1100, G::l},
      {0x1161, G::v},
      {0x11a8, G::t},
      {0xac00, G::lv},
      {0xac01, G::lvt},
      {0x200d, G::zwj},
      {0x200c, G::zwnj},
      {0x1f600, G::extended_pictographic},
      {0x00a9, G::extended_pictographic},
      {0x1f44d, G::emoji_modifier_base},
      {0x1f3fd, G::emoji_modifier},
      {0x0301, G::indic_conjunct_extend},
      {0x0941, G::extend},
      // Pictographs that are no emoji stay ordinary text.
      {0x1f000, G::other},
      {0x2605, G::other},
      {0x1f900, G::other},
      // Reserved pictographic code points join emoji sequences.
      {0x1fc00, G::extended_pictographic},
  };
  for (const Case& c : cases)
    EXPECT_EQ(codepointProperties(c.cp).grapheme_break, c.gbp) << std::hex << static_cast<unsigned>(c.cp);

  const CodepointProperties cjk = codepointProperties(0x4e00);
  EXPECT_EQ(cjk.east_asian_width, EastAsianWidth::wide);
  EXPECT_EQ(cjk.general_category, GeneralCategory::Lo);
  EXPECT_EQ(codepointProperties(0x00e9).east_asian_width, EastAsianWidth::ambiguous);
  EXPECT_EQ(codepointProperties('A').east_asian_width, EastAsianWidth::narrow);
  EXPECT_EQ(codepointProperties(0xff61).east_asian_width, EastAsianWidth::halfwidth);
  EXPECT_EQ(codepointProperties(0xff21).east_asian_width, EastAsianWidth::fullwidth);
  // Three kinds of code point without an assigned character: unassigned, surrogate and private
  // use.
  EXPECT_EQ(codepointProperties(0x0378).general_category, GeneralCategory::Cn);
  EXPECT_EQ(codepointProperties(0xd800).general_category, GeneralCategory::Cs);
  EXPECT_EQ(codepointProperties(0xe000).general_category, GeneralCategory::Co);
  EXPECT_EQ(codepointProperties(0x20000).general_category, GeneralCategory::Lo); // inside a First/Last range
  EXPECT_TRUE(codepointProperties(0x231a).emoji_presentation);
  // This is why a single regional indicator measures 2 in the reference above even though its
  // `regional == 2` test fails. U+2764 lacks the property, so it stays at 1 until U+FE0F follows.
  EXPECT_TRUE(codepointProperties(0x1f1e6).emoji_presentation);
  EXPECT_FALSE(codepointProperties(0x2764).emoji_presentation);
  // One past the last code point: the lookup has to answer with the unassigned category here too.
  EXPECT_EQ(codepointProperties(0x110000).general_category, GeneralCategory::Cn);
}

// The range holds 0x110000 / 256 = 4352 blocks of 256 code points. A size below 65536 that is a
// multiple of 256 leaves at most 255 distinct blocks.
TEST(PropertyTable, IsCompact) {
  // Identical blocks are shared: far fewer than the 4352 blocks of the range.
  EXPECT_LT(detail::kPropertyStage2Size, 256u * 256u);
  EXPECT_EQ(detail::kPropertyStage2Size % 256, 0u);
}

} // namespace
} // namespace tolvik::host
