// REP against the plain repetition it stands for: the repeated character
// printed with Terminal::print once per copy. Over narrow, wide and
// translated characters, with the modes, margins, styles and links that
// change printing, and counts around the row width up to the largest, the
// page list (every row of the scrollback and the screen, its flags and
// cells), the cursor and the remembered character must come out the same.
#include "emulation/support/page_dump.h"
#include "emulation/support/stream_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvik::emulation {
namespace {

using testing::pageDump;
using testing::StreamFixture;

TEST(PrintRepeat, FillsRowsExactlyAsPrintingEachCopy) {
  struct Case {
    const char* name;
    std::string setup; // ends with the character to repeat
  };
  const Case cases[] = {
      {"ascii", "ab"},
      {"latin-1", "\xc3\xa9"},
      {"wide", "\xe7\x95\x8c"},
      {"narrow past 255", "\xce\xbb"},
      {"styled over old text", "0123456789abcdefghij\x1b[1;1H\x1b[41;1mq"},
      {"wide over narrow", "0123456789abcdefghij\x1b[1;2H\xe7\x95\x8c"},
      {"no autowrap", "\x1b[?7lz"},
      {"insert mode", "0123456789\x1b[1;3H\x1b[4hk"},
      {"margins", "\x1b[?69h\x1b[3;7s\x1b[2;5r\x1b[2;3Hm"},
      {"line drawing set", "\x1b(0q"},
      {"under a link", "\x1b]8;;https://example.com/a\x1b\\L"},
      {"clustering, wide", "\x1b[?2027h\xe7\x95\x8c"},
      {"pending wrap", "\x1b[1;10Hw"},
  };
  const std::uint16_t counts[] = {0, 1, 7, 9, 10, 11, 97, 1500};
  for (const Case& c : cases) {
    for (const std::uint16_t n : counts) {
      SCOPED_TRACE(std::string(c.name) + " x" + std::to_string(n));
      StreamFixture bulk(10, 4);
      StreamFixture plain(10, 4);
      bulk.feed(c.setup);
      plain.feed(c.setup);
      ASSERT_TRUE(plain.terminal.previous_char.has_value());
      bulk.feed("\x1b[" + std::to_string(n) + "b");
      const char32_t ch = *plain.terminal.previous_char;
      for (unsigned i = 0; i < std::max<unsigned>(n, 1); ++i)
        ASSERT_TRUE(plain.terminal.print(ch).has_value());
      EXPECT_EQ(pageDump(bulk.terminal), pageDump(plain.terminal));
      EXPECT_EQ(bulk.rows(), plain.rows());
    }
  }
}

} // namespace
} // namespace tolvik::emulation
