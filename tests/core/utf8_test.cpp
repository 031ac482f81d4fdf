#include "core/utf8.h"

#include <gtest/gtest.h>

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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isWellFormedUtf8(c.bytes), c.well_formed) << testing::PrintToString(c.bytes);
    EXPECT_EQ(isPrintableText(c.bytes), c.printable) << testing::PrintToString(c.bytes);
    if (!c.bytes.empty() && static_cast<unsigned char>(c.bytes[0]) >= 0x80) {
      EXPECT_EQ(printableSequence(c.bytes, 0), c.first_sequence) << testing::PrintToString(c.bytes);
    }
  }
}

} // namespace
} // namespace tolvik
