// Text printed in runs (the slice loop hands decoded text to the terminal's
// run shortcut) against the same code points printed one at a time: every
// class of code point (narrow, wide, zero-width, joiners, selectors,
// clusters past their bound), over old cells of every kind, under the modes
// and margins that change printing, must leave the same screen, cursor, log
// and page memory (grapheme chunks and style counts included: when a page
// grows depends on how its chunks were taken).
#include "emulation/support/stream_fixture.h"
#include "simd/support/utf8_reference.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolvik::emulation {
namespace {

using testing::Pos;
using testing::StreamFixture;

// A piece of pane output: text (code points) or control bytes.
struct Text {
  std::u32string cps;
};
struct Bytes {
  std::string_view bytes;
};
using Piece = std::variant<Text, Bytes>;

struct PageMemory {
  std::uint32_t grapheme_bytes = 0;
  std::uint16_t rows = 0;
  std::uint32_t graphemes = 0;
  std::vector<std::uint64_t> chunk_bitmap;
  // Links: when the page grew for them, the map's entries in slot order
  // (cell offset, id) and every id's count.
  std::uint16_t hyperlink_bytes = 0;
  std::uint32_t string_bytes = 0;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> link_slots;
  std::vector<std::uint16_t> link_refs;
  // Every style id's count: a cell written over another style lets one go.
  std::vector<std::uint16_t> style_refs;
  // Every row's flags: a row whose last link or cluster was written over
  // says it holds none.
  std::vector<std::uint64_t> row_flags;
  // How far a recycled page must be cleared.
  std::uint16_t written_cols = 0;
  friend bool operator==(const PageMemory&, const PageMemory&) = default;
};

struct Outcome {
  std::string screen;
  Pos cursor;
  bool pending_wrap = false;
  std::optional<char32_t> previous_char;
  std::vector<std::string> log;
  std::vector<PageMemory> pages;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome outcomeOf(StreamFixture& f) {
  Outcome o;
  const screen::Screen& s = f.terminal.activeScreen();
  o.screen = f.vtExport();
  o.cursor = f.cursor();
  o.pending_wrap = s.cursor.pending_wrap;
  o.previous_char = f.terminal.previous_char;
  o.log = f.takeLog();
  for (const screen::PageListNode* node = s.pages.first; node != nullptr; node = node->next) {
    const screen::Page& page = node->page;
    PageMemory m;
    m.grapheme_bytes = page.capacity.grapheme_bytes;
    m.rows = page.size.rows;
    m.graphemes = page.grapheme_map.count(page.base());
    const std::uint64_t* words = page.grapheme_alloc.bitmap.ptr(page.base());
    m.chunk_bitmap.assign(words, words + page.grapheme_alloc.bitmap_count);
    m.hyperlink_bytes = page.capacity.hyperlink_bytes;
    m.string_bytes = page.capacity.string_bytes;
    page.hyperlink_map.forEach(
        page.base(), [&m](std::uint32_t key, std::uint16_t id) { m.link_slots.emplace_back(key, id); });
    for (std::uint32_t id = 0; id < page.hyperlink_set.capacity(); ++id)
      m.link_refs.push_back(page.hyperlink_set.refCount(page.base(), static_cast<std::uint16_t>(id)));
    for (std::uint32_t id = 0; id < page.styles.capacity(); ++id)
      m.style_refs.push_back(page.styles.refCount(page.base(), static_cast<std::uint16_t>(id)));
    for (std::uint16_t y = 0; y < page.size.rows; ++y)
      m.row_flags.push_back(page.getRow(y)->bits & screen::Row::kFlagsMask);
    m.written_cols = page.written_cols;
    o.pages.push_back(std::move(m));
  }
  return o;
}

std::string utf8(const std::u32string& cps) {
  std::string out;
  for (char32_t c : cps) out += simd::testing::utf8Encode(static_cast<std::uint32_t>(c));
  return out;
}

// Each code point through print on its own; controls in text executed.
Outcome oneAtATime(const StreamFixture::Options& shape, const std::vector<Piece>& pieces) {
  StreamFixture f(shape);
  for (const Piece& piece : pieces) {
    if (const auto* bytes = std::get_if<Bytes>(&piece)) {
      f.feed(bytes->bytes);
      continue;
    }
    for (char32_t c : std::get<Text>(piece).cps) {
      if (c < 0x20) f.stream->execute(static_cast<std::uint8_t>(c));
      else f.stream->handler.print(c);
    }
  }
  return outcomeOf(f);
}

// The same pieces as one stream of bytes through the slice loop.
Outcome inRuns(const StreamFixture::Options& shape, const std::vector<Piece>& pieces) {
  std::string bytes;
  for (const Piece& piece : pieces) {
    if (const auto* b = std::get_if<Bytes>(&piece)) bytes += b->bytes;
    else bytes += utf8(std::get<Text>(piece).cps);
  }
  StreamFixture f(shape);
  f.feed(bytes);
  return outcomeOf(f);
}

// Text of every kind printing tells apart.
const std::u32string kTexts[] = {
    U"plain words ",
    U"x",
    U"caf\u00e9 ",
    U"\u043f\u0440\u0438\u0432\u0435\u0442 ",
    U"\u03b1\u03b2\u03b3",
    U"\u4e2d\u6587",
    U"\uff21\uff22",
    U"\ud55c\uae00",
    U"\u1100\u1161\u11a8",
    U"\U0001f600",
    U"\U0001f469\u200d\U0001f4bb",
    U"\U0001f44d\U0001f3fd",
    U"\U0001f1fa\U0001f1f8\U0001f1e9",
    U"1\ufe0f\u20e3",
    U"\u2764\ufe0f",
    U"\u2764\ufe0e",
    U"\U0001f44d\ufe0f",
    U"\U0001f1fa\ufe0e",
    U"\U0001f600\ufe0e",
    U"a\ufe0f",
    U"e\u0301\u0302 ",
    U"\u0301",
    U"\u200b",
    U"\u00ad",
    U"\u0e01\u0e34\u0e49",
    U"\u0915\u094d\u0937",
    U"\u0600\u0661",
    U"\u0085\u007f",
    U"\U0010eeee",
    U"\ufffd",
    U"\u302e",
    U"\U0001f3fb",
    U"\u200d",
    U"\u115f\u1160",
    U"\t",
    U"\r",
    U"\n",
    U"\r\n",
    U"\b",
    U"o\u0337\u0321\u0300\u0301\u0302\u0303\u0304\u0305\u0306\u0307\u0308\u0309\u030a",
};

// The modes, margins, styles, links and moves printing depends on.
const std::string_view kControls[] = {
    "\x1b[31m",
    "\x1b[0m",
    "\x1b[48;2;1;2;3m",
    "\x1b[7;1m",
    "\x1b]8;;http://x\x1b\\",
    "\x1b]8;;\x1b\\",
    "\x1b[?7l",
    "\x1b[?7h",
    "\x1b[?2027h",
    "\x1b[?2027l",
    "\x1b[4h",
    "\x1b[4l",
    "\x1b[?69h\x1b[2;5s",
    "\x1b[?69l",
    "\x1b[?69h\x1b[7;8s",
    "\x1b(0",
    "\x1b(B",
    "\x1bN",
    "\x1b[H",
    "\x1b[2;3H",
    "\x1b[1;7H",
    "\x1b[K",
    "\x1b[2J",
    "\x1b[3D",
    "\x1b[2C",
    "\x1b[1\"q",
    "\x1b[0\"q",
    "\x1b[4;10r",
    "\x1b[r",
    "\x1b[1P",
    "\x1b[2@",
};

std::vector<Piece> corpus(std::size_t count, unsigned seed, bool with_controls) {
  std::mt19937 rng(seed);
  std::vector<Piece> out;
  for (std::size_t i = 0; i < count; ++i) {
    if (with_controls && rng() % 4 == 0) out.emplace_back(Bytes{kControls[rng() % std::size(kControls)]});
    else out.emplace_back(Text{kTexts[rng() % std::size(kTexts)]});
  }
  return out;
}

constexpr StreamFixture::Options kNarrow{8, 6, nullptr};
constexpr StreamFixture::Options kWider{23, 4, nullptr};

TEST(PrintRun, EveryKindOfTextAsPrintedOneAtATime) {
  for (const auto& shape : {kNarrow, kWider}) {
    for (unsigned seed = 0; seed < 6; ++seed) {
      const std::vector<Piece> pieces = corpus(600, seed, seed % 3 != 0);
      EXPECT_TRUE(inRuns(shape, pieces) == oneAtATime(shape, pieces))
          << "seed " << seed << ", " << shape.cols << " columns";
    }
  }
}

// The places where a run's shortcuts meet what print would do otherwise, on
// eight columns: each case's bytes in runs against its text printed one
// code point at a time (the text is the bytes, decoded, unless given).
TEST(PrintRun, EdgesOfTheRunAsPrintedOneAtATime) {
  struct Case {
    const char* what;
    std::vector<Piece> run;
    std::vector<Piece> single = {};
  };
  const Case cases[] = {
      {"a wide character at the last column wraps", {Text{U"abcdefg\u4e2d"}}},
      {"a wide character fills the last two columns", {Text{U"abcdef\u4e2dx"}}},
      {"wide over wide one column off",
       {Text{U"\u4e2d\u6587\u4e2d\u6587"}, Bytes{"\r"}, Text{U"a\u4e2d\u6587\u00e9"}}},
      {"wide and narrow over cells of another style",
       {Bytes{"\x1b[31m"}, Text{U"abcdefgh"}, Bytes{"\x1b[0m\r"}, Text{U"\u4e2d\u00e9b\u03b1\u6587"}}},
      {"wide over clusters", {Text{U"e\u0301e\u0301e\u0301"}, Bytes{"\r"}, Text{U"\u4e2d\u6587x"}}},
      {"wide in a style over cells of two others and a wide character of a third",
       {Bytes{"\x1b[31m"}, Text{U"abc"}, Bytes{"\x1b[32m"}, Text{U"de"}, Bytes{"\x1b[33m"}, Text{U"\u4e2d"},
        Bytes{"\x1b[34m\r"}, Text{U"\u4e2d\u6587\u5b57x"}}},
      {"wide in a style over styled wide characters one column off, a link and a cluster",
       {Bytes{"\x1b[31m"}, Text{U"\u4e2d\u6587\u4e2d"}, Bytes{"\x1b]8;;http://x\x1b\\"}, Text{U"ab"},
        Bytes{"\x1b]8;;\x1b\\\x1b[35m\r"}, Text{U"a\u4e2d\u6587\u5b57"}, Bytes{"\x1b[2;1H"}, Text{U"e\u0301"},
        Bytes{"\x1b[36m\x1b[2;1H"}, Text{U"\u4e2dz"}}},
      {"narrow over wide characters in a row whose style flag outlived its styles",
       {Bytes{"\x1b[31m"}, Text{U"ab"}, Bytes{"\x1b[0m"}, Text{U"\u4e2d\u6587"}, Bytes{"\r"}, Text{U"xy"},
        Bytes{"\x1b[1;3H"}, Text{U"zz\u00e9\u00e9"}}},
      {"narrow text that stops at a wide character, then at one before a mark",
       {Text{U"\u4e2d\u6587\u5b57"}, Bytes{"\r"}, Text{U"ab"}, Bytes{"\x1b[m\x1b[31m\r"}, Text{U"ab\u6587"},
        Bytes{"\x1b[m\r"}, Text{U"\u00e9\u00e9\u0301"}}},
      {"narrow under a link over wide characters",
       {Text{U"\u4e2d\u6587\u5b57"}, Bytes{"\r\x1b]8;;http://x\x1b\\"}, Text{U"abc\u00e9\u00e9"}}},
      {"narrow in a background colour over wide characters",
       {Text{U"\u4e2d\u6587"}, Bytes{"\r\x1b[44m"}, Text{U"ab\u00e9\u00e9"}}},
      {"narrow over wide characters cut by the run's end, holding a mark or a link",
       {Text{U"abcdef\u4e2d\r\n\u4e2d\u0301\u6587"}, Bytes{"\x1b]8;;http://x\x1b\\"}, Text{U"\u5b57"},
        Bytes{"\x1b]8;;\x1b\\\x1b[1;7H"}, Text{U"x"}, Bytes{"\x1b[2;1H"}, Text{U"abcdef"}}},
      {"a run ending in a joiner", {Text{U"\U0001f469\u200d"}, Bytes{"\r\n"}, Text{U"e\u0301"}}},
      {"a mark after a wide character", {Text{U"\u4e2d\u0301\u030ax\u0301"}}},
      {"code points past the placeholder leave the run", {Text{U"a\U0010fffd\U0010eeef\u4e2d\U0010eeee"}}},
      {"an invalid byte inside a run",
       {Bytes{"\xe4\xb8\xad\xff\xe6\x96\x87\xce"}, Bytes{"\xb1"}},
       {Text{U"\u4e2d\ufffd\u6587\u03b1"}}},
      // The decoder's 16-byte chunk ends inside the first wide character.
      {"a sequence across the decoder's chunk", {Text{U"\u00e9abcdefghijkl\u4e2d\U0001f600\u6587"}}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(inRuns(kNarrow, c.run) == oneAtATime(kNarrow, c.single.empty() ? c.run : c.single)) << c.what;
  }
}

// Marks by the thousand on a page: clusters reach their bound, the page's
// grapheme memory fills, grows and fills again, and rows scroll off into
// the history; the chunks are taken and given back as one print each does.
TEST(PrintRun, ClustersFillingAndGrowingGraphemeMemory) {
  std::mt19937 rng(3);
  std::vector<Piece> pieces;
  for (int i = 0; i < 1500; ++i) {
    std::u32string word;
    word.push_back(U'a' + static_cast<char32_t>(rng() % 26));
    for (auto m = rng() % 40; m > 0; --m) word.push_back(0x300 + static_cast<char32_t>(rng() % 0x70));
    if (rng() % 5 == 0) word += U"\U0001f469\u200d\U0001f4bb\ufe0f \u4e00";
    pieces.emplace_back(Text{std::move(word)});
    if (rng() % 7 == 0) pieces.emplace_back(Text{U"\r\n"});
  }
  const Outcome expected = oneAtATime(kWider, pieces);
  ASSERT_GT(expected.pages.front().grapheme_bytes, 8192u) << "the grapheme memory never grew";
  EXPECT_TRUE(inRuns(kWider, pieces) == expected);
}

// Linked words by the hundred: runs under a link cross wraps and row ends,
// meet old linked and styled cells, and fill the page's link map and set
// so that it grows in the middle of a run; the same map slots, counts and
// growths as printing each cell on its own.
TEST(PrintRun, LinkedRunsFillingAndGrowingLinkMemory) {
  std::mt19937 rng(5);
  std::vector<std::string> owned; // the pieces' bytes live here
  owned.reserve(4000);
  std::vector<Piece> pieces;
  const auto bytes = [&](std::string b) {
    owned.push_back(std::move(b));
    pieces.emplace_back(Bytes{owned.back()});
  };
  for (int i = 0; i < 900; ++i) {
    const auto pick = rng() % 10;
    if (pick < 6) bytes("\x1b]8;;http://h/" + std::to_string(i) + "\x1b\\");
    if (pick == 6) bytes("\x1b]8;id=" + std::to_string(rng() % 4) + ";http://same\x07");
    if (rng() % 5 == 0) bytes(rng() % 2 == 0 ? "\x1b[3" + std::to_string(rng() % 8) + "m" : "\x1b[0m");
    std::u32string word;
    for (auto n = 1 + rng() % 30; n > 0; --n) word.push_back(U'a' + static_cast<char32_t>(rng() % 26));
    pieces.emplace_back(Text{std::move(word)});
    if (rng() % 3 == 0) bytes("\x1b]8;;\x1b\\");
    if (rng() % 6 == 0) pieces.emplace_back(Text{U"\r\n"});
    if (rng() % 40 == 0) bytes("\x1b[H"); // over linked cells again
  }
  for (const auto& shape : {kNarrow, kWider}) {
    const Outcome expected = oneAtATime(shape, pieces);
    bool grew = false;
    for (const PageMemory& m : expected.pages)
      grew |= m.hyperlink_bytes > screen::kStandardCapacity.hyperlink_bytes;
    ASSERT_TRUE(grew) << "the link memory never grew";
    EXPECT_TRUE(inRuns(shape, pieces) == expected) << shape.cols << " columns";
  }
}

} // namespace
} // namespace tolvik::emulation
