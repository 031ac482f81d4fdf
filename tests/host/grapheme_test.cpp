/*
 * Checks how bytes become code points and how code points become grapheme clusters. The decoding
 * tests use decodeAll or step a Utf8Decoder directly, and some encode the result again to compare
 * it with the input. Cluster tests send UTF-8 text through GraphemeIterator by way of clusters,
 * while boundaries walks the break table with bare properties, feeding the state from one entry
 * into the next lookup. The conformance test takes its cases from a Unicode data file on disk and
 * fails if that cannot be read.
 */
#include "host/grapheme.h"
#include "host/unicode_tables.h"
#include "host/utf8.h"
#include "host/width.h"

#include "host/support/utf8_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tolvik::host {
namespace {

using testing::utf8;

// Ill-formed bytes do not end the loop, they come out as U+FFFD; only the end of the text gives an
// empty optional. The length of the result therefore shows how the errors were grouped.
std::vector<char32_t> decodeAll(std::string_view bytes) {
  Utf8Decoder decoder(bytes);
  std::vector<char32_t> out;
  while (std::optional<char32_t> cp = utf8DecodeNext(decoder)) out.push_back(*cp);
  return out;
}

std::vector<std::string> clusters(std::string_view text) {
  std::vector<std::string> out;
  GraphemeIterator it(text);
  while (std::optional<std::string_view> c = it.next()) out.emplace_back(*c);
  return out;
}

// Each replacement stands for one failed step. In f4 90 80 80 the 90 is not allowed after f4 and
// goes with it, then each 80 fails alone: three in all. c0 cannot start any sequence, so c0 af
// gives one for each byte.
TEST(Utf8Decode, IllFormedInput) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<char32_t> expected;
  } cases[] = {
      {"ascii", "Az", {U'A', U'z'}},
      {"two to four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {0xe9, 0x20ac, 0x1f600}},
      {"valid byte after incomplete sequence is lost", "\xc3\x41", {0xfffd}},
      {"lone FF", "\xff", {0xfffd}},
      {"text ending inside a sequence", "\xe2\x82", {0xfffd}},
      {"lone continuation bytes", "\x80\xbf", {0xfffd, 0xfffd}},
      {"overlong slash", "\xc0\xaf", {0xfffd, 0xfffd}},
      // The rejecting byte goes with the failed sequence.
      {"overlong three bytes", "\xe0\x80\xaf", {0xfffd, 0xfffd}},
      {"surrogate", "\xed\xa0\x80", {0xfffd, 0xfffd}},
      {"past U+10FFFF", "\xf4\x90\x80\x80", {0xfffd, 0xfffd, 0xfffd}},
      {"largest code point", "\xf4\x8f\xbf\xbf", {0x10ffff}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeAll(c.bytes), c.expected) << c.what;
}

TEST(Utf8Decode, EveryScalarValueRoundTrips) {
  for (char32_t cp = 0; cp <= 0x10ffff; ++cp) {
    // Surrogates have no well-formed UTF-8 encoding, so they cannot make the round trip.
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    std::array<char, 4> buf{};
    const std::size_t n = utf8Encode(cp, buf);
    Utf8Decoder decoder(std::string_view(buf.data(), n));
    ASSERT_EQ(utf8DecodeNext(decoder), std::optional<char32_t>(cp)) << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(decoder.offset, n);
  }
}

// Whatever the decoder accepts is the one well-formed encoding of the value it
// returns: checked over every sequence of up to three bytes and a spread of
// four-byte ones.
TEST(Utf8Decode, AcceptsOnlyWellFormedSequences) {
  auto check = [](const std::array<char, 4>& bytes, std::size_t n) {
    Utf8Decoder decoder(std::string_view(bytes.data(), n));
    const char32_t cp = *utf8DecodeNext(decoder);
    // U+FFFD is ambiguous: it reports an error, or it is the real character encoded as ef bf bd.
    // Only the real one goes on to the comparison.
    if (cp == kReplacementCharacter &&
        !(n >= 3 && bytes[0] == '\xef' && bytes[1] == '\xbf' && bytes[2] == '\xbd'))
      return;
    std::array<char, 4> again{};
    // An overlong form would show up here: if c0 af were accepted as a slash, encoding the slash
    // again would give one byte where the decoder consumed two.
    const std::size_t m = utf8Encode(cp, again);
    ASSERT_EQ(m, decoder.offset);
    ASSERT_EQ(std::string_view(again.data(), m), std::string_view(bytes.data(), m));
  };
  std::array<char, 4> bytes{};
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned c = 0; c < 256; ++c) {
        // Shorter sequences are covered as prefixes of these three bytes. The fourth byte is
        // filler outside the view.
        bytes = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), 0};
        check(bytes, 3);
      }
  // Values on both sides of the edges for trailing bytes, such as 7f and 80 or bf and c0, in place
  // of all 256 in both positions.
  const unsigned tails[] = {0x00, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xff};
  for (unsigned a = 0xf0; a < 0x100; ++a)
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned c : tails)
        for (unsigned d : tails) {
          bytes = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
          check(bytes, 4);
        }
}

// GraphemeBreakTest.txt: "÷ 0020 × 0308 ÷ 0020 ÷  # comment", where ÷ marks a
// boundary and × none.
struct ConformanceLine {
  // Counted from 1 over all lines of the file, comments included, because deliberateDifferences is
  // looked up by this number.
  int number;
  std::string text;
  std::vector<std::string> clusters;
  std::string source;
};

// A cluster is stored when the next ÷ is met. For ÷ 0020 × 0308 ÷ 0020 ÷ the first mark finds
// nothing gathered, the second stores space plus U+0308, the last stores the single space. Without
// a closing ÷ the final cluster would be lost.
std::vector<ConformanceLine> readConformance(const std::string& path) {
  std::ifstream in(path);
  std::vector<ConformanceLine> lines;
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    const std::string body = raw.substr(0, raw.find('#'));
    std::istringstream tokens(body);
    std::string token;
    ConformanceLine line{number, {}, {}, raw};
    std::string cluster;
    // Stays false on blank and comment lines, which advance the number but give no entry.
    bool any = false;
    while (tokens >> token) {
      if (token == "\xc3\xb7") { // ÷
        if (!cluster.empty()) line.clusters.push_back(cluster);
        cluster.clear();
      } else if (token == "\xc3\x97") { // ×
      } else {
        const auto cp = static_cast<char32_t>(std::stoul(token, nullptr, 16));
        const std::string bytes = utf8(std::u32string(1, cp));
        cluster += bytes;
        line.text += bytes;
        any = true;
      }
    }
    if (any) lines.push_back(line);
  }
  return lines;
}

std::string ucdDirectory() {
  const char* dir = std::getenv("TOLVIK_UCD_DIR");
  return dir != nullptr ? dir : "/usr/share/unicode";
}

// Lines of the conformance file where this program's rules deliberately part
// from the standard ones, with the reason.
const std::map<int, const char*>& deliberateDifferences() {
  // The keys are positions in the file, so lines added or removed above an entry make it point at
  // another case.
  static const std::map<int, const char*> lines = {
      {625, "U+2701 is Extended_Pictographic but no emoji: it is drawn as text and does not "
            "join an emoji zero-width-joiner sequence"},
  };
  return lines;
}

TEST(GraphemeConformance, EveryLineOfTheUnicodeTestFile) {
  const std::string path = ucdDirectory() + "/auxiliary/GraphemeBreakTest.txt";
  const std::vector<ConformanceLine> lines = readConformance(path);
  // A missing file gives no lines; stopping here names the path instead of leaving only a low
  // count at the end.
  ASSERT_GT(lines.size(), 600u) << "cannot read " << path;
  int checked = 0;
  for (const ConformanceLine& line : lines) {
    auto known = deliberateDifferences().find(line.number);
    const bool same = clusters(line.text) == line.clusters;
    if (known != deliberateDifferences().end()) {
      EXPECT_FALSE(same) << "line " << line.number << " no longer differs: " << known->second;
      continue;
    }
    EXPECT_TRUE(same) << "line " << line.number << ": " << line.source;
    ++checked;
  }
  EXPECT_GT(checked, 600);
}

// U+AC00 ends in a vowel, so the vowel U+1161 still joins it; U+AC01 already has a final
// consonant, so the same vowel starts a new cluster.
TEST(GraphemeIterator, EdgeCases) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"empty", "", {}},
      {"crlf is one cluster", "\r\n", {"\r\n"}},
      {"invalid start joins a combining mark", "\xff\xcc\x81", {"\xff\xcc\x81"}},
      {"truncated sequence at the end", "a\xe2\x82", {"a", "\xe2\x82"}},
      {"four regional indicators are two flags",
       utf8(U"\U0001F1E6\U0001F1E7\U0001F1E8\U0001F1E9"),
       {utf8(U"\U0001F1E6\U0001F1E7"), utf8(U"\U0001F1E8\U0001F1E9")}},
      {"emoji zwj sequence",
       utf8(U"\U0001F468\u200d\U0001F469x"),
       {utf8(U"\U0001F468\u200d\U0001F469"), "x"}},
      {"zwj after a letter does not join an emoji",
       utf8(U"a\u200d\U0001F469"),
       {utf8(U"a\u200d"), utf8(U"\U0001F469")}},
      {"a non-emoji pictograph does not join",
       utf8(U"\u2605\u200d\u2605"),
       {utf8(U"\u2605\u200d"), utf8(U"\u2605")}},
      {"modifier on a base", utf8(U"\U0001F44D\U0001F3FD"), {utf8(U"\U0001F44D\U0001F3FD")}},
      {"hangul lv + v", utf8(U"\uac00\u1161"), {utf8(U"\uac00\u1161")}},
      {"hangul lvt + v breaks", utf8(U"\uac01\u1161"), {utf8(U"\uac01"), utf8(U"\u1161")}},
      {"two ideographs", utf8(U"\u4e00\u4e01"), {utf8(U"\u4e00"), utf8(U"\u4e01")}},
  };
  for (const auto& c : cases) EXPECT_EQ(clusters(c.text), c.expected) << c.what;
}

// The conjunct rules on the state table directly, with every combination of
// properties; the clusters of real text follow below.
std::vector<bool> boundaries(std::initializer_list<GraphemeBreakProperty> props) {
  std::vector<GraphemeBreakProperty> p(props);
  std::vector<bool> out;
  unsigned state = 0;
  // n properties have n - 1 gaps. Adding on the left avoids the unsigned wrap that size() - 1
  // would give for an empty list.
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    // Bit 0 of an entry says whether to break between the two properties, and the bits above it
    // hold the state for the next pair. An entry of 5 means a break, then state 2.
    const std::uint8_t entry = graphemeBreakEntry(static_cast<BreakState>(state), p[i], p[i + 1]);
    out.push_back((entry & 1) != 0);
    state = entry >> 1;
  }
  return out;
}

TEST(GraphemeBreakTable, IndicConjuncts) {
  using G = GraphemeBreakProperty;
  constexpr G C = G::indic_conjunct_consonant, L = G::indic_conjunct_linker, E = G::indic_conjunct_extend,
              Z = G::zwj;
  // consonant linker consonant: one conjunct
  EXPECT_EQ(boundaries({C, L, C}), (std::vector<bool>{false, false}));
  // extend and zwj around the linker keep it going
  EXPECT_EQ(boundaries({C, E, Z, L, E, C}), (std::vector<bool>{false, false, false, false, false}));
  // without a linker the next consonant starts a new cluster
  EXPECT_EQ(boundaries({C, E, C}), (std::vector<bool>{false, true}));
  // chains of conjuncts
  EXPECT_EQ(boundaries({C, L, C, L, C}), (std::vector<bool>{false, false, false, false}));
  // a linker without a leading consonant joins nothing after it
  EXPECT_EQ(boundaries({G::other, L, C}), (std::vector<bool>{false, true}));
  // something else in between ends the conjunct, an extend without a
  // combining class (a vowel sign) among them
  EXPECT_EQ(boundaries({C, L, G::spacing_mark, C}), (std::vector<bool>{false, false, true}));
  // The plain extend ends the conjunct without causing a break itself, and the linker still
  // attaches to what precedes it. Only the last consonant starts a new cluster.
  EXPECT_EQ(boundaries({C, G::extend, L, C}), (std::vector<bool>{false, false, true}));
}

// Conjuncts of real text: the properties come from the Unicode data, where
// Indic_Conjunct_Break is derived when the database does not define it.
TEST(GraphemeClusters, IndicConjuncts) {
  const struct {
    const char* what;
    std::u32string text;
    std::vector<std::u32string> clusters;
  } cases[] = {
      {"Devanagari ka virama ssa", U"\u0915\u094d\u0937", {U"\u0915\u094d\u0937"}},
      {"with a joiner after the virama", U"\u0915\u094d\u200d\u0937", {U"\u0915\u094d\u200d\u0937"}},
      {"Bengali ka virama ssa", U"\u0995\u09cd\u09b7", {U"\u0995\u09cd\u09b7"}},
      {"nukta before the virama", U"\u0915\u093c\u094d\u0937", {U"\u0915\u093c\u094d\u0937"}},
      {"two conjuncts in a row",
       U"\u0915\u094d\u0937\u0924\u094d\u0930",
       {U"\u0915\u094d\u0937", U"\u0924\u094d\u0930"}},
      {"no virama: two clusters", U"\u0915\u0937", {U"\u0915", U"\u0937"}},
      {"a vowel sign ends the conjunct", U"\u0915\u0941\u094d\u0937", {U"\u0915\u0941\u094d", U"\u0937"}},
      {"Gurmukhi has no conjunct linker", U"\u0a15\u0a4d\u0a38", {U"\u0a15\u0a4d", U"\u0a38"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    for (const auto& cluster : c.clusters) expected.push_back(utf8(cluster));
    EXPECT_EQ(clusters(utf8(c.text)), expected) << c.what;
  }
  // Pins the lookups behind the cases above. U+0941 is a plain extend, not an
  // indic_conjunct_extend like U+0301, which is why the vowel sign ends a conjunct.
  EXPECT_EQ(codepointProperties(0x094d).grapheme_break, GraphemeBreakProperty::indic_conjunct_linker);
  EXPECT_EQ(codepointProperties(0x0995).grapheme_break, GraphemeBreakProperty::indic_conjunct_consonant);
  EXPECT_EQ(codepointProperties(0x0301).grapheme_break, GraphemeBreakProperty::indic_conjunct_extend);
  EXPECT_EQ(codepointProperties(0x0941).grapheme_break, GraphemeBreakProperty::extend);
  EXPECT_EQ(stringWidth(utf8(U"\u0915\u094d\u0937"), WidthMethod::unicode), 1);
}

TEST(GraphemeBreakTable, StatesStayInRange) {
  // The shifted entry becomes the state of the next lookup, so a larger value would lead outside
  // the table's states.
  for (std::uint8_t entry : kGraphemeBreakTable) EXPECT_LT(entry >> 1, kBreakStateCount);
}

TEST(GraphemeBreak, StepsAndOffsets) {
  // The e takes one byte, U+0301 two and x one, so the steps end at offsets 1, 3 and 4.
  const std::string text = utf8(U"e\u0301x");
  GraphemeBreakState st = GraphemeBreakState::init(text);
  std::optional<GraphemeStep> step = graphemeBreak(st);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->codepoint, U'e');
  EXPECT_FALSE(step->break_after);
  EXPECT_EQ(st.current_end, 1u);
  step = graphemeBreak(st);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->codepoint, 0x301u);
  EXPECT_TRUE(step->break_after);
  EXPECT_EQ(st.current_end, 3u);
  step = graphemeBreak(st);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->codepoint, U'x');
  EXPECT_TRUE(step->break_after); // the end of the text
  EXPECT_EQ(st.current_end, 4u);
  EXPECT_FALSE(graphemeBreak(st));
}

// Any version text but that one word passes; the test ties the tables to no particular Unicode
// version.
TEST(UnicodeTables, Version) { EXPECT_STRNE(detail::kUnicodeVersion, "unknown"); }

} // namespace
} // namespace tolvik::host
