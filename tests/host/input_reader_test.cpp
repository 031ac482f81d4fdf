// The tty reader's byte handling between reads, driven without a terminal:
// splits at every byte, carried sequences searched once, long sequences
// dropped and skipped.

#include "host/input_reader.h"

#include "core/log.h"

#include "host/support/loop_support.h"
#include "host/support/reader_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvik::host {
namespace {

using testing::CountingAllocator;
using testing::readerItems;

const std::string kMouse = "mouse 9,4 button 0 action 0";

// Input that once lost bytes: a stray byte before an escape sequence took
// its ESC with it, and a character cut by a read became two U+FFFD keys.
// Split into two reads at every byte, each must give what it gives whole.
TEST(InputReader, StrayBytesAndCutCharactersSplitAtEveryByte) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"stray lead byte before a mouse report", "\xc3\x1b[<0;10;5M", {"key 65533 \xc3", kMouse}},
      {"stray lead byte before a title request",
       "\xe2\x1b]2;x\x07"
       "a",
       {"key 65533 \xe2", "key 97 a"}},
      {"cut sequence before a key", "\xe2\x82\x1b[A", {"key 65533 \xe2\x82", "key 57352"}},
      {"a stray byte before a character", "\xc3\xc3\xa9", {"key 65533 \xc3", "key 233 \xc3\xa9"}},
      {"a three-byte character",
       "a\xe4\xb8\xad"
       "b",
       {"key 97 a", "key 20013 \xe4\xb8\xad", "key 98 b"}},
      {"a four-byte character", "\xf0\x9f\x98\x80!", {"key 128512 \xf0\x9f\x98\x80", "key 33 !"}},
  };
  for (const Case& c : cases) {
    CountingAllocator counting;
    EXPECT_EQ(readerItems(c.bytes, c.bytes.size(), counting), c.items) << c.name << ", whole";
    for (std::size_t k = 1; k < c.bytes.size(); ++k) {
      // A read ending right after ESC is the Escape key, whatever follows.
      if (c.bytes[k - 1] == '\x1b') continue;
      InputReader reader(&counting, 1u << 20);
      testing::ReaderFeed feed{&counting, {}};
      for (const std::string_view part :
           {std::string_view(c.bytes).substr(0, k), std::string_view(c.bytes).substr(k)}) {
        std::memcpy(reader.space().data(), part.data(), part.size());
        ASSERT_TRUE(reader.feed(part.size(), testing::ReaderFeed::sink, &feed));
      }
      EXPECT_EQ(feed.items, c.items) << c.name << ", split at " << k;
    }
  }
}

// The bytes offered to the parser over a long carried sequence: each read
// adds a little, and the parser must not see the whole carry again every
// time (a 16 MB reply took seconds that way, and no key was read meanwhile).
TEST(InputReader, ACarriedSequenceIsParsedOnceItsEndHasArrived) {
  static std::size_t offered = 0;
  offered = 0;
  const InputParser counting_parser = [](std::span<const std::uint8_t> bytes, Allocator* allocator,
                                         KeyTextBuffer& text) noexcept {
    offered += bytes.size();
    return parseInput(bytes, allocator, text);
  };
  const std::string payload(200'000, 'A');
  for (const std::string& sequence :
       {"\x1b]52;c;" + payload + "\x1b\\", "\x1b]52;c;" + payload + "\x07", "\x1b_Ga=T;" + payload + "\x1b\\",
        "\x1b[200~" + payload + "\x1b[201~", "\x1b[" + std::string(200'000, '1') + "~"}) {
    CountingAllocator counting;
    InputReader reader(&counting, 1u << 20, counting_parser);
    testing::ReaderFeed feed{&counting, {}};
    offered = 0;
    const std::string bytes = sequence + "z";
    ASSERT_TRUE(reader.feedAll({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 1000,
                               testing::ReaderFeed::sink, &feed));
    EXPECT_EQ(feed.items.back(), "key 122 z");
    EXPECT_LT(offered, 3 * bytes.size()) << sequence.substr(0, 3);
    EXPECT_EQ(counting.liveBytes(), 0u);
  }
}

// A read that fills the buffer stops wherever the terminal's bytes did: an
// ESC at its end is the start of a sequence. A short read ending in ESC is
// the Escape key, as always.
TEST(InputReader, AnEscThatEndsAFullReadWaitsForItsSequence) {
  CountingAllocator counting;
  for (const std::string_view tail : {std::string_view("\x1b"), std::string_view("\x1b\x1b")}) {
    InputReader reader(&counting, 1u << 20);
    testing::ReaderFeed feed{&counting, {}};
    const std::span<std::uint8_t> room = reader.space();
    std::memset(room.data(), 'a', room.size());
    std::memcpy(room.data() + room.size() - tail.size(), tail.data(), tail.size());
    ASSERT_TRUE(reader.feed(room.size(), testing::ReaderFeed::sink, &feed));
    EXPECT_EQ(feed.items.size(), room.size() - 1);
    std::memcpy(reader.space().data(), "[A", 2);
    ASSERT_TRUE(reader.feed(2, testing::ReaderFeed::sink, &feed));
    // Before the held ESC, another one is the Escape key.
    const std::vector<std::string> expected = tail.size() == 1
                                                  ? std::vector<std::string>{"key 57352"}
                                                  : std::vector<std::string>{"key 27", "key 57352"};
    const std::vector<std::string> last(feed.items.end() - static_cast<std::ptrdiff_t>(tail.size()),
                                        feed.items.end());
    EXPECT_EQ(last, expected);
  }
  EXPECT_EQ(readerItems("a\x1b", 2, counting), (std::vector<std::string>{"key 97 a", "key 27"}));
}

TEST(InputReader, BracketedPasteArrivesWholeOrIsSkippedWhole) {
  CountingAllocator counting;
  const std::string text = "line one\nline two\x1b[A\x7f tail";
  const std::string paste = "\x1b[200~" + text + "\x1b[201~";
  for (const std::size_t chunk : {std::size_t{2}, std::size_t{5}, std::size_t{1024}})
    EXPECT_EQ(readerItems(paste + "z", chunk, counting),
              (std::vector<std::string>{"paste " + text, "key 122 z"}));

  // Past the bound the paste is dropped, and none of its text arrives as
  // typed keys, also when its end marker is split across reads.
  const std::string big = "\x1b[200~" + std::string(5000, 'x') + "\x1b[201~";
  for (const std::size_t chunk : {std::size_t{3}, std::size_t{700}, std::size_t{1024}})
    EXPECT_EQ(readerItems(big + "\x1b[200~ok\x1b[201~z", chunk, counting, 2048),
              (std::vector<std::string>{"paste ok", "key 122 z"}))
        << "reads of " << chunk;

  // Without an allocator (or when it fails) the paste yields nothing.
  InputReader reader(nullptr, 1u << 20);
  testing::ReaderFeed feed{&counting, {}};
  ASSERT_TRUE(reader.feedAll({reinterpret_cast<const std::uint8_t*>(paste.data()), paste.size()}, 1024,
                             testing::ReaderFeed::sink, &feed));
  EXPECT_EQ(feed.items, std::vector<std::string>{});
  EXPECT_EQ(counting.liveBytes(), 0u);
}

// The terminal went quiet before a paste's end marker came: what arrived is
// the paste (a cut marker left out), and what follows is typed again; past
// the bound the paste is refused with one log line and its rest skipped only
// until the quiet.
TEST(InputReader, APasteWithoutItsEndEndsWhenTheTerminalGoesQuiet) {
  CountingAllocator counting;
  std::vector<std::string> logged;
  setLogSinkForTesting(
      [](void* c, std::string_view line) { static_cast<std::vector<std::string>*>(c)->emplace_back(line); },
      &logged);
  struct Case {
    const char* name;
    std::string before_quiet;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"a short paste", "\x1b[200~a\tb\r", {"paste a\tb\r", "key 122 z"}},
      {"a cut end marker", "\x1b[200~abc\x1b[20", {"paste abc", "key 122 z"}},
      {"nothing pasted", "\x1b[200~", {"paste ", "key 122 z"}},
      {"past the bound", "\x1b[200~" + std::string(5000, 'x'), {"key 122 z"}},
  };
  for (const Case& c : cases) {
    logged.clear();
    InputReader reader(&counting, 2048);
    testing::ReaderFeed feed{&counting, {}};
    ASSERT_TRUE(
        reader.feedAll({reinterpret_cast<const std::uint8_t*>(c.before_quiet.data()), c.before_quiet.size()},
                       700, testing::ReaderFeed::sink, &feed));
    EXPECT_TRUE(reader.pasteOpen()) << c.name;
    EXPECT_TRUE(reader.endOpenPaste(testing::ReaderFeed::sink, &feed)) << c.name;
    EXPECT_FALSE(reader.pasteOpen()) << c.name;
    EXPECT_FALSE(reader.endOpenPaste(testing::ReaderFeed::sink, &feed)) << c.name;
    ASSERT_TRUE(
        reader.feedAll({reinterpret_cast<const std::uint8_t*>("z"), 1}, 1, testing::ReaderFeed::sink, &feed));
    EXPECT_EQ(feed.items, c.items) << c.name;
    const std::size_t lines = c.before_quiet.size() > 2048 ? 1 : 0;
    ASSERT_EQ(logged.size(), lines) << c.name;
    if (lines == 1) {
      EXPECT_EQ(logged[0], "[warn] default: paste longer than 2048 bytes refused");
    }
  }
  setLogSinkForTesting(nullptr, nullptr);
  EXPECT_EQ(counting.liveBytes(), 0u);
}

} // namespace
} // namespace tolvik::host
