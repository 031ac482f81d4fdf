// The slice loop: text decoded and printed, C0 controls executed, escape
// sequences handed to the parser, and characters or sequences cut between
// calls completed by the next call. The differential tests feed one corpus
// of valid and ill-formed UTF-8, controls and sequences whole, in 4096-byte
// calls, in calls of random sizes and split in two at every offset, and
// compare the whole screen (scrollback included) and the cursor with a plain
// byte-at-a-time model built on the reference decoder.
#include "emulation/support/stream_fixture.h"
#include "emulation/support/switch_allocator.h"
#include "simd/support/utf8_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::emulation {
namespace {

using testing::Pos;
using testing::shown;
using testing::StreamFixture;
using testing::streamLine;

using Lines = std::vector<std::string>;
using namespace std::string_view_literals;

constexpr char32_t R = 0xFFFD;

// Feeds each piece with one call.
void feedCalls(StreamFixture& f, const std::vector<std::string_view>& calls) {
  for (std::string_view call : calls) f.feed(call);
}

// The cells of row y as code points, up to the last non-empty cell.
std::u32string rowCells(const StreamFixture& f, std::uint16_t y) {
  std::u32string out;
  for (std::uint16_t x = 0; x < f.terminal.cols; ++x) out.push_back(f.cell(x, y));
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

TEST(StreamSlice, CharactersAndSequencesCutBetweenCalls) {
  struct Case {
    std::vector<std::string_view> calls;
    std::u32string row0;
    Pos cursor;
  };
  const Case cases[] = {
      {{"\xc3", "\xa9"}, U"\u00e9", {1, 0}},
      {{"\xc3", "A"}, {R, 'A'}, {2, 0}},
      {{"\xe2\x82", "\xac"}, U"\u20ac", {1, 0}},
      {{"\xf0", "\x9f", "\x98", "\x80"}, U"\U0001F600", {2, 0}}, // one byte per call
      {{"\xe2\x82", "A"}, {R, 'A'}, {2, 0}},
      {{"\xe2", "\x82\x41"}, {R, 'A'}, {2, 0}},
      {{"\xed\xa0\x80"}, {R, R, R}, {3, 0}}, // an encoded surrogate
      {{"\xed", "\xa0", "\x80"}, {R, R, R}, {3, 0}},
      {{"\xe0", "\x80"}, {R, R}, {2, 0}},            // E0 80 can never be valid
      {{"\xf0\x9f", "\xc3\xa9"}, {R, 0xe9}, {2, 0}}, // a new lead breaks the open one
      {{"\x80"}, {R}, {1, 0}},
      {{"\xf5"}, {R}, {1, 0}},
      {{"a\xc3", "\x0d"
                 "b"},
       {'b', R},
       {1, 0}}, // a control breaks it and still acts
      {{"\xc3", "\x1b[2C"
                "b"},
       {R, 0, 0, 'b'},
       {4, 0}}, // so does ESC: a whole sequence after the U+FFFD
      {{"ab\x1b", "[2D"
                  "c"},
       U"cb",
       {1, 0}}, // ESC at the end of a call
      {{"ab\x1b[", "1", ";",
        "2H"
        "c"},
       U"ac",
       {2, 0}},
      {{"A\x08"
        "B"},
       U"B",
       {1, 0}},
      {{"\x7f"}, U"\x7f", {1, 0}},       // DEL is printed
      {{"\xc2\x85"}, U"\u0085", {1, 0}}, // so is C1, not taken as NEL
      {{"\xc2", "\x9b"
                "A"},
       U"\u009bA",
       {2, 0}}, // an 8-bit CSI in text is text
  };
  for (const Case& c : cases) {
    std::string all;
    for (std::string_view call : c.calls) all += call;
    SCOPED_TRACE(shown(all));
    StreamFixture f(10, 3);
    feedCalls(f, c.calls);
    EXPECT_EQ(rowCells(f, 0), c.row0);
    EXPECT_EQ(f.cursor(), c.cursor);
    EXPECT_EQ(f.stream->utf8.state, 0);
    EXPECT_EQ(f.stream->utf8.codepoint, 0u);
    EXPECT_EQ(f.stream->parser.state, Parser::State::ground);
    EXPECT_TRUE(f.takeLog().empty());
  }
}

TEST(StreamSlice, WhatStaysOpenAtTheEndOfACall) {
  StreamFixture f(10, 3);
  f.feed("x\xc3");
  EXPECT_EQ(rowCells(f, 0), U"x"); // nothing printed for the open character yet
  EXPECT_NE(f.stream->utf8.state, 0);
  f.feed("\xa9");
  EXPECT_EQ(rowCells(f, 0), U"x\u00e9");

  f.feed("\x1b");
  EXPECT_EQ(f.stream->parser.state, Parser::State::escape);
  f.feed("[");
  EXPECT_EQ(f.stream->parser.state, Parser::State::csi_entry);
  f.feed("2J");
  EXPECT_EQ(f.rows(), Lines{});
  EXPECT_EQ(f.cursor(), (Pos{2, 0}));

  // A cut character followed by an erase: U+FFFD, then the whole sequence.
  f.feed("\x1b[H\xc3");
  f.feed("\x1b[2J");
  EXPECT_EQ(f.rows(), Lines{});
  EXPECT_EQ(f.cursor(), (Pos{1, 0}));
}

// 4096 bytes of text ending in the first two bytes of a four-byte character:
// all but those two are printed; the next call finishes the character.
TEST(StreamSlice, AFullSliceEndingInsideACharacter) {
  StreamFixture f(100, 50);
  std::string text;
  for (int row = 0; row < 40; ++row) text += std::string(98, static_cast<char>('a' + row % 26)) + "\r\n";
  text.resize(4094, 'z');
  text += "\xf0\x9f";
  ASSERT_EQ(text.size(), 4096u);
  f.feed(text);
  const Pos before = f.cursor();
  EXPECT_EQ(before, (Pos{94, 40}));
  EXPECT_NE(f.stream->utf8.state, 0);
  f.feed("\x98\x80");
  EXPECT_EQ(f.cell(before.x, before.y), U'\U0001F600');
  EXPECT_EQ(f.cursor(), (Pos{static_cast<std::uint16_t>(before.x + 2), before.y}));
}

TEST(StreamSlice, C0ControlsInText) {
  struct Case {
    std::uint8_t byte;
    const char* line; // nullptr: no log line
  };
  // The controls that change nothing visible here; BS, HT, LF..CR, SO, SI
  // and ESC are checked elsewhere.
  const Case cases[] = {
      {0x00, nullptr}, {0x01, nullptr}, {0x02, nullptr}, {0x03, "0x3"},  {0x04, "0x4"},  {0x06, "0x6"},
      {0x10, "0x10"},  {0x11, "0x11"},  {0x17, "0x17"},  {0x18, "0x18"}, {0x19, "0x19"}, {0x1a, "0x1a"},
      {0x1c, "0x1c"},  {0x1d, "0x1d"},  {0x1e, "0x1e"},  {0x1f, "0x1f"},
  };
  for (const Case& c : cases) {
    StreamFixture f(10, 3);
    const char bytes[] = {'a', static_cast<char>(c.byte), 'b'};
    f.feed(std::string_view(bytes, 3));
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(f.rows(), Lines{"ab"});
    EXPECT_EQ(f.cursor(), (Pos{2, 0}));
    EXPECT_EQ(f.takeLog(), c.line == nullptr
                               ? Lines{}
                               : Lines{streamLine(std::string("invalid C0 character, ignoring: ") + c.line)});
  }

  StreamFixture f(20, 5);
  f.answerback = "ok";
  f.feed("a\x07"
         "b\x05"
         "c\x0e"
         "q\x0f"
         "q\x1b(0\x0e"
         "q\x0f"
         "q");
  EXPECT_EQ(f.bells, 1);
  EXPECT_EQ(f.takeReplies(), Lines{"ok"});
  // SO invokes G1 (still utf8), SI G0; after G0 := DEC special, q is a line.
  EXPECT_EQ(rowCells(f, 0), U"abcqqq\u2500");
  f.feed("\x1b(B\x09"
         "x\x0b"
         "y\x0c"
         "z\x0a"
         "w\x0d"
         "v");
  EXPECT_EQ(f.rows(), (Lines{"abcqqq\u2500 x", "         y", "          z", "v          w"}));
  EXPECT_EQ(f.cursor(), (Pos{1, 3}));
}

// ---- differential ----

// What a run leaves: the whole page list with styles and links (the vt
// export), the cursor, and what the terminal said.
struct Outcome {
  std::string screen;
  Pos cursor;
  bool pending_wrap = false;
  Lines log;
  Lines replies;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome outcomeOf(StreamFixture& f) {
  Outcome o;
  const screen::Screen& s = f.terminal.activeScreen();
  o.screen = f.vtExport();
  o.cursor = f.cursor();
  o.pending_wrap = s.cursor.pending_wrap;
  o.log = f.takeLog();
  o.replies = f.takeReplies();
  // Nothing may stay open in the decoder once the input ends complete.
  return o;
}

constexpr StreamFixture::Options kShape{24, 8, nullptr};

// The definition, one byte at a time: in ground, bytes collect until the
// reference decoder (maximal subparts, from the definitions of UTF-8) calls
// them complete, and its code points are executed or printed; from an ESC
// on, bytes go to the parser.
void feedModel(StreamFixture& f, std::string_view bytes) {
  const auto& reference = simd::testing::Utf8Reference::get();
  Stream& s = *f.stream;
  std::string pending;
  for (char ch : bytes) {
    if (s.parser.state != Parser::State::ground) {
      s.next(static_cast<std::uint8_t>(ch));
      continue;
    }
    pending.push_back(ch);
    const std::size_t complete = reference.completePrefix(pending);
    for (std::uint32_t cp : reference.codePoints(std::string_view(pending).substr(0, complete))) {
      if (cp == 0x1B) s.enterEscape();
      else if (cp < 0x20) s.execute(static_cast<std::uint8_t>(cp));
      else s.handler.print(static_cast<char32_t>(cp));
    }
    pending.erase(0, complete);
  }
}

Outcome model(std::string_view bytes, const StreamFixture::Options& shape = kShape) {
  StreamFixture f(shape);
  f.answerback = "enq";
  feedModel(f, bytes);
  return outcomeOf(f);
}

// The bytes through nextSlice, cut into calls at `cuts` (ascending offsets).
Outcome sliced(std::string_view bytes, const std::vector<std::size_t>& cuts,
               const StreamFixture::Options& shape = kShape) {
  StreamFixture f(shape);
  f.answerback = "enq";
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    f.feed(bytes.substr(at, cut - at));
    at = cut;
  }
  f.feed(bytes.substr(at));
  return outcomeOf(f);
}

// Pieces of pane output: valid text of every length of sequence, ill-formed
// UTF-8 (surrogates, overlongs, values past U+10FFFF, bytes no character
// starts with, stray continuations, characters cut short by text, by a
// control, by ESC or by another character), controls and sequences.
const std::string_view kPieces[] = {
    "plain words ",
    "x",
    "\xc3\xa9",
    "\xe2\x82\xac",
    "\xf0\x9f\x98\x80",
    "\xe4\xb8\xad\xe6\x96\x87",
    "e\xcc\x81",
    "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",
    "\xe2\x9d\xa4\xef\xb8\x8f",
    "\xed\xa0\x80",
    "\xed\xbf\xbf",
    "\xed\xa0\xbd\xed\xb8\x80",
    "\xc0\x80",
    "\xc1\xbf",
    "\xe0\x80\x80",
    "\xe0\x9f\xbf",
    "\xf0\x80\x80\x80",
    "\xf0\x8f\xbf\xbf",
    "\xf4\x90\x80\x80",
    "\xf5\x80",
    "\xf8\x88\x80\x80\x80",
    "\xfe\xff",
    "\x80",
    "\xbf\x80\xbf",
    "\xc3",
    "\xe2\x82",
    "\xf0\x9f\x98",
    "\xc3"
    "A",
    "\xe2\x82"
    "\r",
    "\xe2\x1b[1m\x82\xac",
    "\xf0\x9f\x1b"
    "7\x98\x80",
    "\xe2\x82\xc3\xa9",
    "\xf0\x9f\xe2\x82\xac",
    "\x7f",
    "\xc2\x85",
    "\xc2\x9b",
    "\r\n",
    "\n",
    "\t",
    "\b",
    "\x0e",
    "\x0f",
    "\x00"sv,
    "\x1c",
    "\x03",
    "\x05",
    "\x07",
    "\x1b[31;1m",
    "\x1b[38:2::10:20:30m",
    "\x1b[0m",
    "\x1b[3;5H",
    "\x1b[K",
    "\x1b[2J",
    "\x1b[4h",
    "\x1b[4l",
    "\x1b[?7l",
    "\x1b[?7h",
    "\x1b(0",
    "\x1b(B",
    // Short ESC sequences, read straight from the slice, and the forms that
    // leave them to the parser.
    "\x1b)0\x0elqk\x0f",
    "\x1b*A\x1bn#\x1b+0\x1bo`\x1b(B",
    "\x1b"
    "7",
    "\x1b"
    "8",
    "\x1b#8",
    "\x1b=",
    "\x1b>",
    "\x1b"
    "E",
    "\x1bH",
    "\x1b(Z",
    "\x1b$B",
    "\x1b"
    "0",
    "\x1b((B",
    "\x1b(\x07"
    "0",
    "\x1b\x7f"
    "7",
    "\x1b#\x7f"
    "3",
    "\x1b%G",
    "\x1b\\",
    "\x1b]0;title\x07",
    "\x1b]8;;http://x\x1b\\",
    "\x1b]8;;\x1b\\",
    "\x1bP1$r\x1b\\",
    "\x1b_Gq=2\x1b\\",
    "\x1b[5n",
    "\x1bM",
    "\x1b"
    "D",
    "\x1b[\x18",
    "\x1b[1\x1b[2C",
    "\x1b\x9b",
    "\x1b[?1049h",
    "\x1b[?1049l",
    "\x1b[2;6r",
    "\x1b[r",
    "\x1b[?69h\x1b[3;12s",
    "\x1b[?69l",
    "\x1bV",
    "\x1bW",
    "\x1b]133;A\x07",
    "\x1b]133;B\x07",
    "\x1bN",
    "\x1b[20C",
    "\x1b[G",
    "\x1b[?25l",
    "\x1b[?25h",
    "\x1b[>4;2m",
    "\x1b[1:2H",
    "\x1b[:3m",
    "\x1b[99999;3H",
    "\x1b[1;4;m",
    "\x1b[?2004;h",
    "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25m",
    "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24m",
    "\x1b[2 q",
    "\x1b[1 !\"#$p",
    "\x1b[<1;2;3M",
    "\x1b[3;4?H",
    "\x1b[1 2H",
    "\x1b[;5H",
    "\x1b[5;H",
    "\x1b[4;\x7f"
    "5H",
    "\x1b[38;5;200m",
    "\x1b[48:5:17m",
    "\x1b[58:2:1:2:3m",
    "\x1b[4:3m",
    "\x1b[7;27;1;22m",
    "\x1b[2@",
    "\x1b[3P",
    "\x1b]2;a\x9c\xc3\xa9"
    "b\x07",
    "\x1b]0;x\x01y\x7f\x07",
    "\x1b]0;cut\x18",
    "\x1b]2;sub\x1a",
    "\x1b]x;y\x07",
    "\x1b]2;st\x1b\\",
    "\x1b]133;D;0\x1b\\",
    "\x1b]8;id=1;http://y\x07",
    "\x1b]8;;\x07",
    "\x1b]52;c;aGk=\x07",
    "\x1bP1;2|ab\xa0\x7f\x01\x9c",
    "\x1bPq#0;2;0\x1a",
    "\x1bP$q\x90m\x1b\\",
    "\x1bPx\x9b"
    "2J",
    "\x1b[38;2;1;2;3;48;5;9;1;4m",
    "\x1b[38;5m",
    "\x1b[48;2;1;2m",
    "\x1b[97;107;59;55m",
    "\x1b[4294967297;123456789012m",
    "\x1b[2;000000000004H",
    "\x1b[999999999;65536H",
    "\x1b[65535;65534r",
    // Positioning and erasing of redraws, in the forms the dispatch takes
    // and in those it logs, with origin mode and margins to clamp against.
    "\x1b[7G",
    "\x1b[0G",
    "\x1b[99`",
    "\x1b[4d",
    "\x1b[0d",
    "\x1b[3A",
    "\x1b[0B",
    "\x1b[B",
    "\x1b[2C",
    "\x1b[9D",
    "\x1b[0D",
    "\x1b[5X",
    "\x1b[0X",
    "\x1b[200X",
    "\x1b[1K",
    "\x1b[2K",
    "\x1b[0K",
    "\x1b[3K",
    "\x1b[H",
    "\x1b[7f",
    "\x1b[0;0H",
    "\x1b[1;2;3H",
    "\x1b[1;2G",
    "\x1b[2;3A",
    "\x1b[1;1K",
    "\x1b[?6h",
    "\x1b[?6l",
    "\x1b[?2K",
    "\x1b[>3d",
    "\x1b[2 G",
    "\x1b[?45h",
    "\x1b[?45l",
    "\x1b[3;6r\x1b[?6h\x1b[9;9H",
};

std::string corpus(std::size_t min_bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < min_bytes) {
    // Text is common in pane output: half the pieces are runs of letters.
    if (rng() % 2 == 0) {
      out.append(1 + rng() % 40, static_cast<char>('a' + rng() % 26));
    } else {
      out += kPieces[rng() % std::size(kPieces)];
    }
  }
  return out;
}

TEST(StreamSliceDifferential, EveryWayOfCuttingGivesTheSameScreen) {
  const std::string bytes = corpus(10000, 29);
  const Outcome expected = model(bytes);
  ASSERT_FALSE(expected.log.empty()); // the corpus does reach the warnings

  EXPECT_TRUE(sliced(bytes, {}) == expected) << "whole";
  std::vector<std::size_t> cuts;
  for (std::size_t at = 4096; at < bytes.size(); at += 4096) cuts.push_back(at);
  EXPECT_TRUE(sliced(bytes, cuts) == expected) << "4096-byte calls";
  for (unsigned seed = 0; seed < 4; ++seed) {
    std::mt19937 rng(seed);
    cuts.clear();
    for (std::size_t at = 1 + rng() % 7; at < bytes.size(); at += 1 + rng() % (seed == 0 ? 4 : 600))
      cuts.push_back(at);
    EXPECT_TRUE(sliced(bytes, cuts) == expected) << "random calls, seed " << seed;
  }
}

TEST(StreamSliceDifferential, SplitInTwoAtEveryOffset) {
  const std::string bytes = corpus(600, 7);
  const Outcome expected = model(bytes);
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut)
    ASSERT_TRUE(sliced(bytes, {cut}) == expected) << "cut at " << cut << " of " << shown(bytes);
}

// A shell's lines at the bottom of a screen whose history is at its budget,
// so that the pages the list recycles come back holding the rows of their
// last use: long lines over short rows and short over long, line feeds
// without a carriage return (text from the column the cursor was in),
// empty lines, lines in colour, in line drawing, starting with a tab or a
// multi-byte character, ending at the right edge, and without autowrap; and
// resets and pages grown for their styles, after which new pages take
// blocks that held rows before.
// Each new row must read as a blank row printed a character at a time.
TEST(StreamSliceDifferential, LinesIntoRecycledRows) {
  const StreamFixture::Options shape{40, 4, nullptr, true, true, 1};
  const std::string_view kStarts[] = {"",       "",       "",   "",         "\x1b[32m", "\x1b[0m",
                                      "\x1b(0", "\x1b(B", "\t", "\xc3\xa9", "\x1b[?7l", "\x1b[?7h"};
  const std::string_view kEnds[] = {"\r\n", "\r\n", "\r\n", "\n", "\n\n", "\r\n\n"};
  std::mt19937 rng(3);
  std::string bytes;
  std::size_t feeds = 0;
  std::size_t reset_at = 0;
  while (feeds < 14000) {
    // A reset gives the pages back to the pool, holding their rows: the
    // pages made after it are laid out over those.
    if (reset_at == 0 && feeds >= 5000) {
      bytes += "\x1b"
               "c";
      reset_at = feeds;
    }
    bytes += kStarts[rng() % std::size(kStarts)];
    // Many colours: pages grow for their styles, and the blocks they leave
    // (holding rows) are laid out again for the pages after them.
    if (rng() % 6 == 0) {
      bytes += "\x1b[38;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + ";" +
               std::to_string(rng() % 256) + "m";
    }
    bytes.append(rng() % 3 == 0 ? rng() % 90 : rng() % 12, static_cast<char>('a' + rng() % 26));
    const std::string_view end = kEnds[rng() % std::size(kEnds)];
    bytes += end;
    feeds += static_cast<std::size_t>(std::count(end.begin(), end.end(), '\n'));
  }
  const Outcome expected = model(bytes, shape);
  {
    StreamFixture f(shape);
    f.feed(bytes);
    // The history did reach its budget after the reset: pages were recycled.
    EXPECT_LT(f.terminal.activeScreen().pages.total_rows, feeds - reset_at);
  }
  EXPECT_TRUE(sliced(bytes, {}, shape) == expected) << "whole";
  std::vector<std::size_t> cuts;
  for (std::size_t at = 4096; at < bytes.size(); at += 4096) cuts.push_back(at);
  EXPECT_TRUE(sliced(bytes, cuts, shape) == expected) << "4096-byte calls";
  cuts.clear();
  for (std::size_t at = 1 + rng() % 7; at < bytes.size(); at += 1 + rng() % 300) cuts.push_back(at);
  EXPECT_TRUE(sliced(bytes, cuts, shape) == expected) << "random calls";
}

// Plain lines in one call whose line feeds stop finding memory where the
// last page fills (the pages the list keeps at hand all in use): each
// failed line feed is logged and the text after it printed over the same
// row, as byte by byte, for every line of the call from the first to fail
// on.
TEST(StreamSliceDifferential, PlainLinesWhoseRowCannotBeHad) {
  const std::string_view kBatches[] = {
      "a\r\nbb\r\nccc\r\ndddd\r\ne",
      "a\nbb\r\n\r\nccc\n\ndddd",
      "xxxxxxxxxx\r\nyyyyyyyyyyyy\r\nz\r\nw\r\nv",
  };
  for (const std::string_view batch : kBatches) {
    for (std::size_t room = 1; room <= 3; ++room) {
      const auto run = [&](bool bytewise) {
        testing::SwitchAllocator alloc;
        StreamFixture f({200, 3, &alloc});
        const screen::PageList& pages = f.terminal.activeScreen().pages;
        const auto nodes = [&pages] {
          std::size_t count = 0;
          for (const screen::PageListNode* n = pages.first; n != nullptr; n = n->next) ++count;
          return count;
        };
        const auto left = [&pages] {
          return static_cast<std::size_t>(pages.last->page.capacity.rows - pages.last->page.size.rows);
        };
        // Lines until the next page would be a new allocation and the last
        // has `room` rows left.
        while (nodes() < 8 || left() > room) f.feed("line\r\n");
        alloc.failing = true;
        if (bytewise) feedModel(f, batch);
        else f.feed(batch);
        alloc.failing = false;
        return outcomeOf(f);
      };
      const Outcome expected = run(true);
      EXPECT_FALSE(expected.log.empty()) << shown(batch) << " room " << room;
      EXPECT_TRUE(run(false) == expected) << shown(batch) << " room " << room;
    }
  }
}

// String bodies are taken in runs: each way a string ends (BEL, ESC, CAN,
// SUB, the C1 controls that end a DCS or APC string but are data in an OSC one),
// followed by text that must be printed, at every cut.
TEST(StreamSliceDifferential, StringBodiesEndWhereTheParserEndsThem) {
  const std::string_view kStrings[] = {
      "\x1b]2;ti\x9ctle\xc3\xa9\x07",
      "\x1b]2;a\x05b\x1b\\",
      "\x1b]0;ab\x18",
      "\x1b]0;ab\x1a",
      "\x1b]133;A\x1b[1m",
      "\x1b]8;;http://x\x9d\x90\x07",
      "\x1b]9x;q\x07",
      "\x1bP1;2|ab\xa0\x7f\x01\x9c",
      "\x1bPq#0\x1a",
      "\x1bP$q\x1b\\",
      "\x1bPx\x9b"
      "2J",
      "\x1bPx\x90"
      "1|\x98"
      "ab\x9c",
      "\x1bP1:2x\xff\x9c",
      "\x1bP1;2|\x18",
      "\x1bP|\x80",
      // APC (graphics queries answer, so what the handler read shows),
      // SOS and PM: high bytes dropped, C0 kept, every ending.
      "\x1b_Ga=q,i=1,s=1,v=1,f=24;AAAA\x1b\\",
      "\x1b_Ga=q,i=2\xa0,s=1,v=1,f=24;AAAA\x9c",
      "\x1b_Ga=q,i=3,s=1,v=1,f=24;AA\xff"
      "AA\x1b\\",
      "\x1b_Ga=q,i=7,s=1\x01;\x07\x9c",
      "\x1b_Ga=q,i=4;AA\x18",
      "\x1b_Ga=q,i=5;\x1a",
      "\x1b_Gi=6,a=q,zz=1;\x9d",
      "\x1b_bench;plain \x05text\x07",
      "\x1bXsos\xff\x9c",
      "\x1b^pm\x1b\\",
  };
  for (std::string_view str : kStrings) {
    const std::string bytes = std::string(str) + "XYZ\x1b[31mq";
    const Outcome expected = model(bytes);
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut)
      ASSERT_TRUE(sliced(bytes, {cut}) == expected) << "cut at " << cut << " of " << shown(bytes);
  }
}

// The reference counts of every page's styles, in page order.
std::vector<std::uint16_t> styleCounts(StreamFixture& f) {
  std::vector<std::uint16_t> counts;
  for (const screen::PageListNode* node = f.terminal.activeScreen().pages.first; node != nullptr;
       node = node->next) {
    const screen::Page& page = node->page;
    for (std::uint32_t id = 1; id < page.styles.capacity(); ++id)
      counts.push_back(page.styles.refCount(page.base(), static_cast<std::uint16_t>(id)));
  }
  return counts;
}

// Full-screen redraws over what the last frame left: words and line drawing
// in other colours over coloured cells, and over wide characters, links and
// clusters, runs
// reaching the right edge (with and without autowrap), insert mode, and the
// erases in between. Printed as runs straight from the slice, they leave the
// screen, the cursor and every style's reference count as one print a
// character does.
TEST(StreamSliceDifferential, RedrawsOverStyledCells) {
  const std::string_view kColours[] = {"\x1b[31m", "\x1b[32m",   "\x1b[0m",
                                       "\x1b[7m",  "\x1b[1;34m", "\x1b[39m"};
  const std::string_view kOddCells[] = {"\xe4\xb8\xad",
                                        "\x1b]8;;http://x\x1b\\ln\x1b]8;;\x1b\\",
                                        "e\xcc\x81",
                                        "\xf0\x9f\x98\x80",
                                        "\x1b[4h",
                                        "\x1b[4l",
                                        "\x1b[?7l",
                                        "\x1b[?7h",
                                        "\x1b[K",
                                        "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x82",
                                        "\xe2\x95\x90\xe2\x95\x91x\xe2\x94\x80"};
  std::mt19937 rng(11);
  std::string bytes;
  for (int frame = 0; frame < 60; ++frame) {
    for (int row = 1; row <= 8; ++row) {
      bytes += "\x1b[" + std::to_string(row) + ";" + std::to_string(1 + rng() % 3) + "H";
      for (int word = 0; word < 6; ++word) {
        bytes += kColours[rng() % std::size(kColours)];
        if (rng() % 5 == 0) bytes += kOddCells[rng() % std::size(kOddCells)];
        bytes.append(1 + rng() % (row == 8 ? 30 : 7), static_cast<char>('a' + rng() % 26));
        bytes += ' ';
      }
      if (rng() % 2 == 0) bytes += "\x1b[K";
    }
  }
  const Outcome expected = model(bytes);

  std::vector<std::uint16_t> counts;
  {
    StreamFixture f(kShape);
    f.answerback = "enq";
    f.feed(bytes);
    EXPECT_TRUE(outcomeOf(f) == expected);
    counts = styleCounts(f);
  }
  // The model's counts, from a fixture of its own fed the same way (one
  // fixture at a time captures the log).
  StreamFixture m(kShape);
  m.answerback = "enq";
  feedModel(m, bytes);
  EXPECT_EQ(counts, styleCounts(m));
  EXPECT_FALSE(counts.empty());
}

// Charset designations, shifts, cursor saves and keypad modes between line
// drawing, as full-screen programs send them, read straight from the slice;
// with the malformed forms the dispatch logs and those (two intermediates, a
// control or DEL inside) it leaves to the parser. Screen, cursor and log must
// be the parser's, whole and in calls of every small size.
TEST(StreamSliceDifferential, ShortEscSequences) {
  const std::string_view kEsc[] = {
      "\x1b(0",
      "\x1b(B",
      "\x1b)0",
      "\x1b)B",
      "\x1b*0",
      "\x1b+A",
      "\x1b(A",
      "\x0e",
      "\x0f",
      "\x1bn",
      "\x1bo",
      "\x1b~",
      "\x1b}",
      "\x1b|",
      "\x1bN",
      "\x1bO",
      "\x1b"
      "7",
      "\x1b"
      "8",
      "\x1b=",
      "\x1b>",
      "\x1b"
      "D",
      "\x1bM",
      "\x1b"
      "E",
      "\x1bH",
      "\x1b(Z",
      "\x1b$B",
      "\x1b"
      "0",
      "\x1b((0",
      "\x1b(\x08"
      "0",
      "\x1b\x7f=",
      "\x1b(\x7f"
      "0",
      "\x1b#3",
      "\x1b%G",
      "\x1b 7",
      "\x1b\\",
  };
  std::mt19937 rng(11);
  std::string bytes;
  for (int step = 0; step < 1200; ++step) {
    if (rng() % 4 == 0)
      bytes += "\x1b[" + std::to_string(1 + rng() % 8) + ";" + std::to_string(1 + rng() % 20) + "H";
    bytes += kEsc[rng() % std::size(kEsc)];
    bytes.append(rng() % 6, "lqkxjmtuvwn`a"[rng() % 13]);
  }
  const Outcome expected = model(bytes);
  ASSERT_FALSE(expected.log.empty()); // the malformed forms are there
  EXPECT_TRUE(sliced(bytes, {}) == expected) << "whole";
  std::vector<std::size_t> cuts;
  for (std::size_t at = 1 + rng() % 3; at < bytes.size(); at += 1 + rng() % 4) cuts.push_back(at);
  EXPECT_TRUE(sliced(bytes, cuts) == expected) << "small calls";
}

// The positioning and erasing a redraw sends, read straight from the slice:
// every parameter form (defaults, zeros, values past the edges, counts the
// dispatch refuses), over rows of text, under origin mode, margins, reverse
// wrap, no autowrap and a background colour. A mark printed after each
// shows where the cursor went; the whole screen, cursor and log must be the
// parser's.
TEST(StreamSliceDifferential, RedrawPositioningAndErasing) {
  const std::string_view kMoves[] = {
      "\x1b[3;5H",   "\x1b[H",      "\x1b[;7H", "\x1b[4;H",    "\x1b[0;0f",         "\x1b[6;2f",
      "\x1b[99;99H", "\x1b[1;2;3H", "\x1b[7G",  "\x1b[G",      "\x1b[0G",           "\x1b[99G",
      "\x1b[2;3G",   "\x1b[5d",     "\x1b[0d",  "\x1b[99d",    "\x1b[2A",           "\x1b[0A",
      "\x1b[99A",    "\x1b[B",      "\x1b[3B",  "\x1b[0B",     "\x1b[4C",           "\x1b[0C",
      "\x1b[99C",    "\x1b[D",      "\x1b[5D",  "\x1b[0D",     "\x1b[99D",          "\x1b[1;2D",
      "\x1b[X",      "\x1b[0X",     "\x1b[3X",  "\x1b[99X",    "\x1b[1;3X",         "\x1b[K",
      "\x1b[0K",     "\x1b[1K",     "\x1b[2K",  "\x1b[3K",     "\x1b[1;2K",         "\x1b[?K",
      "\x1b[?1K",    "\x1b[>2K",    "\x1b[2 C", "\x1b[65535G", "\x1b[65535;65535H",
  };
  const std::string_view kModes[] = {"\x1b[?6h",  "\x1b[?6l",  "\x1b[2;6r", "\x1b[r",   "\x1b[?69h\x1b[3;12s",
                                     "\x1b[?69l", "\x1b[?45h", "\x1b[?45l", "\x1b[?7l", "\x1b[?7h",
                                     "\x1b[41m",  "\x1b[0m"};
  std::mt19937 rng(5);
  std::string bytes;
  for (int step = 0; step < 1500; ++step) {
    if (rng() % 8 == 0) bytes += kModes[rng() % std::size(kModes)];
    if (rng() % 3 == 0) {
      bytes += "\x1b[" + std::to_string(1 + rng() % 8) + ";1H\x1b[3" + std::to_string(rng() % 8) + "m";
      bytes.append(10 + rng() % 20, static_cast<char>('a' + rng() % 26));
    }
    bytes += kMoves[rng() % std::size(kMoves)];
    bytes += static_cast<char>('A' + rng() % 26);
  }
  const Outcome expected = model(bytes);
  ASSERT_FALSE(expected.log.empty()); // the refused forms are there
  EXPECT_TRUE(sliced(bytes, {}) == expected);
}

// The parameter lists the slice loop reads straight from the slice (CSI
// sequences and runs of SGR ones), in the forms that must end as the
// parser ends them: numbers past 65535 and long runs of leading zeros,
// empty parameters, colons inside and outside SGR, a private marker, an
// intermediate, a control inside, the last separator the shortcut takes
// and the ones past it, the parameter limit. Whole and cut at every offset
// (so that each list meets the end of a call at each of its bytes), the
// screen, cursor and log must be the parser's.
TEST(StreamSliceDifferential, ParameterListsOfEveryForm) {
  std::string many;
  for (int i = 0; i < 22; ++i) many += "3;";
  const std::string kLists[] = {
      "\x1b[m",
      "\x1b[0;1m",
      "\x1b[37m\x1b[44m",
      "\x1b[0;1m\x1b[36m\x1b[44m",
      "\x1b[38;5;123m",
      "\x1b[48;2;10;20;30m",
      "\x1b[38:2::1:2:3m",
      "\x1b[4:3m\x1b[1m",
      "\x1b[1;4:3;5m",
      // Past 65535 a number stays there: were it to wrap, 65566 would be 30.
      "\x1b[65535;65536;99999999;00000001;000000001m",
      "\x1b[32mx\x1b[65566;65576;131102mx",
      "\x1b[1m\x1b[65566;65576;131102mx",
      "\x1b[123456789;7m",
      "\x1b[1;2;3;4;5;6;7;8m",
      "\x1b[1;2;3;4;5;6;7;8;m",
      "\x1b[" + many + "4m",
      "\x1b[" + many + "3;4m",
      "\x1b[" + many + many + "m",
      "\x1b[5;34H",
      "\x1b[;7H",
      "\x1b[2:3H",
      "\x1b[1:2;3r",
      "\x1b[?25l",
      "\x1b[?1006;1000h",
      "\x1b[?:1h",
      "\x1b[1?2m",
      "\x1b[2 q",
      "\x1b[3\x1b[m",
      "\x1b[21X",
      "\x1b[00000000000000000005C",
      "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25H",
  };
  std::mt19937 rng(11);
  std::string bytes;
  for (int step = 0; step < 120; ++step) {
    bytes += kLists[rng() % std::size(kLists)];
    bytes.append(rng() % 3, static_cast<char>('a' + rng() % 26));
  }
  const Outcome expected = model(bytes);
  ASSERT_FALSE(expected.log.empty()); // the refused forms are there
  EXPECT_TRUE(sliced(bytes, {}) == expected) << "whole";
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut)
    ASSERT_TRUE(sliced(bytes, {cut}) == expected) << "cut at " << cut << " of " << shown(bytes);
}

} // namespace
} // namespace tolvik::emulation
