#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tolvik {
namespace {

// One table for the three checks every library shares: well-formed per
// Unicode's Table 3-7, printable (no C0, DEL or C1), and the length of the
// printable sequence at the start.
TEST(Utf8Check, WellFormedPrintableAndSequenceLength) {
  struct Case {
    std::string_view bytes;
    bool well_formed;
    bool printable;
    std::size_t first_sequence; // printableSequence at 0 (non-ASCII lead only)
  };
  const Case cases[] = {
      {"", true, true, 0},
      {"plain text", true, true, 0},
      {"\xc3\xa9t\xc3\xa9", true, true, 2},
      {"\xe6\x97\xa5\xe6\x9c\xac", true, true, 3},
      {"\xf0\x9f\x98\x80", true, true, 4},
      {"\xf4\x8f\xbf\xbf", true, true, 4},   // U+10FFFF
      {"\xc2\x9b", true, false, 0},          // C1 CSI
      {"\xc2\xa0", true, true, 2},           // the first code point past C1
      {"a\x1b[m", true, false, 0},           // C0
      {"a\x7f", true, false, 0},             // DEL
      {"\xc0\xaf", false, false, 0},         // overlong
      {"\xe0\x80\xaf", false, false, 0},     // overlong, three bytes
      {"\xed\xa0\x80", false, false, 0},     // a surrogate
      {"\xf4\x90\x80\x80", false, false, 0}, // past U+10FFFF
      {"\xe6\x97", false, false, 0},         // cut short
      {"\x80", false, false, 0},             // a lone continuation byte
      {"\xc3\xa9\xff", false, false, 2},     // a byte no sequence has, after a good one
      {"\xe0\xa0\x80", true, true, 3},       // U+0800, the first of three bytes
      {"\xed\x9f\xbf", true, true, 3},       // U+D7FF, just below the surrogates
      {"\xf0\x90\x80\x80", true, true, 4},   // U+10000, the first of four bytes
      {"\xf0\x8f\xbf\xbf", false, false, 0}, // overlong, four bytes
      {"ab", true, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isWellFormedUtf8(c.bytes), c.well_formed) << testing::PrintToString(c.bytes);
    EXPECT_EQ(isPrintableText(c.bytes), c.printable) << testing::PrintToString(c.bytes);
    EXPECT_EQ(isPrintableCluster(c.bytes), c.printable) << testing::PrintToString(c.bytes);
    if (!c.bytes.empty() && static_cast<unsigned char>(c.bytes[0]) >= 0x80) {
      EXPECT_EQ(printableSequence(c.bytes, 0), c.first_sequence) << testing::PrintToString(c.bytes);
    }
  }
}

// The inline check agrees with the general one on every text of one or two
// bytes, on every lead and second byte of three and four with the other
// bytes at and past their edges, and on those joined after a printable one.
TEST(Utf8Check, ClusterCheckAgreesWithTheGeneralOne) {
  std::size_t differ = 0;
  auto check = [&](std::string_view bytes) {
    for (const std::string& text :
         {std::string(bytes), "e" + std::string(bytes), "\xe4\xb8\xad" + std::string(bytes)})
      if (isPrintableCluster(text) != isPrintableText(text) && ++differ <= 5)
        ADD_FAILURE() << testing::PrintToString(text);
  };
  const unsigned char edges[] = {0x00, 0x41, 0x7f, 0x80, 0x9f, 0xa0, 0xbf, 0xc0, 0xff};
  for (unsigned a = 0; a < 256; ++a) {
    const char one[] = {static_cast<char>(a)};
    check(std::string_view(one, 1));
    for (unsigned b = 0; b < 256; ++b) {
      const char two[] = {static_cast<char>(a), static_cast<char>(b)};
      check(std::string_view(two, 2));
      if (a < 0xe0) continue;
      for (const unsigned char c : edges) {
        const char three[] = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        check(std::string_view(three, 3));
        for (const unsigned char d : edges) {
          const char four[] = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                               static_cast<char>(d)};
          check(std::string_view(four, 4));
        }
      }
    }
  }
  EXPECT_EQ(differ, 0u);
}

} // namespace
} // namespace tolvik
