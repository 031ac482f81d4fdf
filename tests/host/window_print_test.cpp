/*
 * Prints text segments into windows over a small in-memory screen and checks the cells, the end
 * position and the overflow flag. Most cases are table rows: runCases builds a new Frame for each,
 * measureThenPrint prints once without and once with commit, and the frame's rows are compared as
 * strings. The tables cover the three wrap modes, with the width method varied where it changes
 * the layout. Separate tests look at single cells for cluster text, style, link, wrap flag and
 * clipping. Cells refer to the printed text, so that text has to live as long as the cells are
 * read.
 */
#include "host/grapheme.h"
#include "host/utf8.h"
#include "host/width.h"
#include "host/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvik::host {
namespace {

// Owns one screen for the length of a test and frees it with the allocator that made it. Copying
// is deleted because two copies would release the same cells twice.
class Frame {
public:
  Frame(std::uint16_t w, std::uint16_t h, WidthMethod method = WidthMethod::unicode) {
    auto made = HostScreen::init(heapAllocator(), w, h, 0, 0, method);
    EXPECT_TRUE(made);
    screen = *made;
  }
  ~Frame() { screen.deinit(heapAllocator()); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Joins the cell texts of each row. A wide cluster sits in its first cell and the columns it
  // covers read as blanks, so U+5B57 followed by "f" appears as the character, a space and "f".
  // The family at 6 columns is followed by five spaces.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (std::uint16_t y = 0; y < screen.height; ++y) {
      std::string text;
      for (std::uint16_t x = 0; x < screen.width; ++x) text += screen.cellAt(x, y).grapheme;
      out.push_back(text);
    }
    return out;
  }
  std::vector<HostCell> snapshot() const { return {screen.cells.begin(), screen.cells.end()}; }

  HostScreen screen;
};

// Measures first (which must leave every cell alone), then writes; both
// must end at the same position.
PrintResult measureThenPrint(Frame& frame, const Window& window, const Segment& segment,
                             PrintOptions options) {
  // Measuring has to come before writing. After the write, a measuring pass that stored the same
  // cells again would leave the snapshot equal and go unnoticed.
  const std::vector<HostCell> before = frame.snapshot();
  options.commit = false;
  const PrintResult measured = window.print(segment, options);
  EXPECT_EQ(frame.snapshot(), before) << "measuring changed a cell";
  options.commit = true;
  const PrintResult written = window.print(segment, options);
  EXPECT_EQ(measured, written) << "measured and written positions differ";
  return written;
}

// `rows` needs `h` strings that together cover `w` columns each, blanks included. `result` is
// where the next cluster would go, plus whether text was left over. The offsets and the method
// come last with defaults, so most table rows can omit them.
struct PrintCase {
  const char* name;
  std::uint16_t w, h;
  std::string text;
  WrapMode wrap;
  std::vector<std::string> rows;
  PrintResult result;
  std::uint16_t col_offset = 0, row_offset = 0;
  WidthMethod method = WidthMethod::unicode;
};

void runCases(const std::vector<PrintCase>& cases) {
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new frame for each case, so cells left by one case cannot satisfy the next.
    Frame frame(c.w, c.h, c.method);
    PrintOptions options;
    options.wrap = c.wrap;
    options.col_offset = c.col_offset;
    options.row_offset = c.row_offset;
    const PrintResult r =
        measureThenPrint(frame, Window::root(frame.screen), Segment{c.text, {}, {}}, options);
    EXPECT_EQ(frame.rows(), c.rows);
    EXPECT_EQ(r.col, c.result.col);
    EXPECT_EQ(r.row, c.result.row);
    EXPECT_EQ(r.overflow, c.result.overflow);
  }
}

// Takes 2 columns under `unicode` but 6 under `wcwidth` and `split_zwj`, so the same text fits or
// wraps depending on the method.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // one cluster
// Takes 2 columns under `unicode` and 4 under `wcwidth`, which adds the tone's own 2.
const std::string kThumbTone = "\U0001F44D\U0001F3FD";                    // one cluster
// Takes 2 columns under `unicode`, where the selector widens it, and 1 under `wcwidth`.
const std::string kHeart = "\u2764\uFE0F";                                // one cluster

// The position moves on as soon as a row is full: "abcde" in 5 columns ends at column 0 of row 1,
// not at column 5 of row 0. Reaching the row below the window is no overflow in itself; it becomes
// one when more text has to go there, as with the "d" of "abcd" in a 3 by 1 window.
TEST(WindowPrint, GraphemeModeWrapsBetweenClusters) {
  // A column offset applies to the first row only: "xyz" from column 3 of 5 puts "x" and "y" at
  // columns 3 and 4, and "z" at column 0 of the next row. A lone line feed starts a row, but CR LF
  // forms one cluster of zero width and is passed over.
  runCases({
      {"wraps at the right edge", 5, 2, "abcdefg", WrapMode::grapheme, {"abcde", "fg   "}, {2, 1, false}},
      {"a full row moves to the next", 5, 2, "abcde", WrapMode::grapheme, {"abcde", "     "}, {0, 1, false}},
      {"overflow past the last row", 3, 1, "abcd", WrapMode::grapheme, {"abc"}, {0, 1, true}},
      {"newline starts a row", 3, 2, "a\nb", WrapMode::grapheme, {"a  ", "b  "}, {1, 1, false}},
      {"CRLF is a zero-width cluster", 3, 2, "a\r\nb", WrapMode::grapheme, {"ab ", "   "}, {2, 0, false}},
      {"controls and a lone mark take no column",
       4,
       1,
       "a\x01\u0301b",
       WrapMode::grapheme,
       {"ab  "},
       {2, 0, false}},
      {"combining mark stays with its base",
       3,
       1,
       "e\u0301x",
       WrapMode::grapheme,
       {"e\u0301x "},
       {2, 0, false}},
      {"wide cluster at the last column",
       5,
       2,
       "abcde\u5B57f",
       WrapMode::grapheme,
       {"abcde", "\u5B57 f  "},
       {3, 1, false}},
      // Sent into one column, the host terminal would wrap it or cover the
      // neighbour (a border, another window).
      {"wide cluster wider than the room left wraps before it",
       5,
       2,
       "abcd\u5B57e",
       WrapMode::grapheme,
       {"abcd ", "\u5B57 e  "},
       {3, 1, false}},
      {"wide cluster wider than the window overflows",
       1,
       2,
       "a\u5B57b",
       WrapMode::grapheme,
       {"a", " "},
       {0, 1, true}},
      {"offsets", 5, 3, "xyz", WrapMode::grapheme, {"     ", "   xy", "z    "}, {1, 2, false}, 3, 1},
      {"newline past the last row ends without overflow",
       3,
       1,
       "ab\n",
       WrapMode::grapheme,
       {"ab "},
       {0, 1, false}},
      {"text after it overflows", 3, 1, "ab\nc", WrapMode::grapheme, {"ab "}, {0, 1, true}},
      // Grapheme clusters measured under each width method.
      {"family, unicode",
       5,
       2,
       kFamily + "x",
       WrapMode::grapheme,
       {kFamily + " x  ", "     "},
       {3, 0, false}},
      {"family, split_zwj",
       7,
       2,
       kFamily + "x",
       WrapMode::grapheme,
       {kFamily + "     x", "       "},
       {0, 1, false},
       0,
       0,
       WidthMethod::split_zwj},
      {"family, wcwidth",
       5,
       2,
       kFamily + "x",
       WrapMode::grapheme,
       {"     ", "     "},
       {0, 0, true},
       0,
       0,
       WidthMethod::wcwidth},
      {"skin tone, unicode", 4, 1, kThumbTone + "x", WrapMode::grapheme, {kThumbTone + " x "}, {3, 0, false}},
      {"skin tone, wcwidth",
       4,
       1,
       kThumbTone + "x",
       WrapMode::grapheme,
       {kThumbTone + "   "},
       {0, 1, true},
       0,
       0,
       WidthMethod::wcwidth},
      {"emoji presentation, unicode",
       4,
       1,
       kHeart + "x",
       WrapMode::grapheme,
       {kHeart + " x "},
       {3, 0, false}},
      {"emoji presentation, wcwidth",
       4,
       1,
       kHeart + "x",
       WrapMode::grapheme,
       {kHeart + "x  "},
       {2, 0, false},
       0,
       0,
       WidthMethod::wcwidth},
  });
}

TEST(WindowPrint, NoneModeStopsAtTheRightEdge) {
  runCases({
      {"one cluster too many", 3, 1, "abcd", WrapMode::none, {"abc"}, {3, 0, true}},
      {"ends exactly at the edge", 3, 1, "abc", WrapMode::none, {"abc"}, {3, 0, false}},
      {"newline stops", 5, 2, "ab\ncd", WrapMode::none, {"ab   ", "     "}, {2, 0, true}},
      {"row never changes", 3, 3, "abcd", WrapMode::none, {"   ", "   ", "abc"}, {3, 2, true}, 0, 2},
      {"zero-width clusters are skipped", 3, 1, "a\x01\r\nb", WrapMode::none, {"ab "}, {2, 0, false}},
      {"wide cluster at the last column", 4, 1, "ab\u5B57c", WrapMode::none, {"ab\u5B57 "}, {4, 0, true}},
      {"wide cluster wider than the room left", 3, 1, "ab\u5B57c", WrapMode::none, {"ab "}, {2, 0, true}},
      {"family, unicode", 4, 1, kFamily + "xy", WrapMode::none, {kFamily + " xy"}, {4, 0, false}},
      {"family, split_zwj",
       4,
       1,
       kFamily + "xy",
       WrapMode::none,
       {"    "},
       {0, 0, true},
       0,
       0,
       WidthMethod::split_zwj},
  });
}

// A word that fits a row moves there whole; a wider one is broken at the edge. In "abcdefgh
// abcdefghijkl" the 8 letters and 2 blanks fill all 10 columns, so the 12-letter word starts on
// row 1, puts 10 letters there and 2 on row 2, ending at column 2.
TEST(WindowPrint, WordModeBreaksBetweenWords) {
  // A tab adds a flat eight columns and does not align to a stop: "a\tbc" reaches 1 + 8 = 9, and
  // "bc" would need 11 of 10, so it wraps. With a line break in the text, the last line advances
  // too, so "ab\ncd" ends at column 0 of row 2, while "ab" alone ends at column 2 of row 0. Unlike
  // grapheme mode, CR LF breaks the line here.
  runCases({
      {"words move to the next row",
       10,
       3,
       "hello world again",
       WrapMode::word,
       {"hello     ", "world     ", "again     "},
       {5, 2, false}},
      {"a word wider than the window breaks at the edge",
       10,
       2,
       "abcdefghijkl",
       WrapMode::word,
       {"abcdefghij", "kl        "},
       {2, 1, false}},
      {"blanks after a broken word are dropped",
       10,
       2,
       "abcdefghij  xy",
       WrapMode::word,
       {"abcdefghij", "xy        "},
       {2, 1, false}},
      {"a tab counts eight columns",
       10,
       2,
       "a\tbc",
       WrapMode::word,
       {"a         ", "bc        "},
       {2, 1, false}},
      {"blanks past the row end are dropped",
       10,
       2,
       "abcdefgh    xy",
       WrapMode::word,
       {"abcdefgh  ", "xy        "},
       {2, 1, false}},
      {"every line of a text with breaks advances",
       5,
       3,
       "ab\ncd",
       WrapMode::word,
       {"ab   ", "cd   ", "     "},
       {0, 2, false}},
      {"CRLF is one break, CR alone is one",
       5,
       4,
       "ab\r\ncd\ref",
       WrapMode::word,
       {"ab   ", "cd   ", "ef   ", "     "},
       {0, 3, false}},
      {"text without breaks ends after its last cell", 5, 1, "ab", WrapMode::word, {"ab   "}, {2, 0, false}},
      {"overflow", 10, 2, "hello world again", WrapMode::word, {"hello     ", "world     "}, {0, 2, true}},
      {"overflow in a line of several advances", 5, 1, "ab\ncd", WrapMode::word, {"ab   "}, {0, 2, true}},
      // The long word would lose its first cluster at column 10 of a full row.
      {"a long word after blanks that filled the row",
       10,
       3,
       "abcdefgh  abcdefghijkl",
       WrapMode::word,
       {"abcdefgh  ", "abcdefghij", "kl        "},
       {2, 2, false}},
      // A trailing control would stay in the frame and reach the host terminal.
      {"zero-width clusters leave no cell", 5, 1, "ab\x01", WrapMode::word, {"ab   "}, {2, 0, false}},
      {"family, split_zwj",
       8,
       2,
       "ab " + kFamily,
       WrapMode::word,
       {"ab      ", kFamily + "       "},
       {6, 1, false},
       0,
       0,
       WidthMethod::split_zwj},
      {"family, unicode",
       8,
       2,
       "ab " + kFamily,
       WrapMode::word,
       {"ab " + kFamily + "    ", "        "},
       {5, 0, false}},
      {"a wide cluster of a long word wraps before the edge",
       5,
       2,
       "abcd\u5B57\u5B57",
       WrapMode::word,
       {"abcd ", "\u5B57 \u5B57  "},
       {4, 1, false}},
  });
}

TEST(WindowPrint, CellsAreExactlyTheTextsClustersUnderEveryMethod) {
  // The texts mix combining marks, an odd number of regional indicators, joined emoji, broken
  // UTF-8 and controls. The broken one is written as separate literals because "A" and "b" are hex
  // digits and would otherwise be read as part of the escape before them.
  const std::string texts[] = {
      "plain ascii, no marks",
      "cafe\u0301 au lait\u0301",
      "ab\U0001F1E9\U0001F1EA\U0001F1E9cd",
      "x" + kFamily + "y" + kThumbTone + "z" + kHeart,
      "\xC3"
      "A\xFF"
      "b\xE2\x82",
      "\u0915\u094D\u0937a\u1100\u1161\u11A8b",
      "tab\there\r\nand\x7F del",
  };
  for (const WidthMethod method : {WidthMethod::unicode, WidthMethod::wcwidth, WidthMethod::split_zwj}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      // The expected cells come straight from the iterator: clusters that measure 0 under the
      // method get no cell, and the others keep their order.
      std::vector<std::string> expected;
      GraphemeIterator clusters(text);
      // Clusters the host terminal could not take as text are kept as U+FFFD.
      while (const auto g = clusters.next())
        if (stringWidth(*g, method) > 0) expected.emplace_back(isPrintableText(*g) ? *g : kReplacementText);

      // At 200 columns none of the texts wraps, so a single row holds everything.
      Frame frame(200, 1, method);
      HostCell unwritten;
      // Marks cells the print has not touched. The reading loop stops at the first cell still
      // marked, which a printed space could not be told from otherwise.
      unwritten.is_default = true;
      Window::root(frame.screen).fill(unwritten);
      Window::root(frame.screen).print(Segment{text, {}, {}}, {});
      std::vector<std::string> written;
      for (std::uint16_t x = 0; x < 200;) {
        const HostCell& cell = frame.screen.cellAt(x, 0);
        if (cell.is_default) break;
        written.emplace_back(cell.grapheme);
        // Measured on the text the cell holds, not on the source cluster, because an unprintable
        // cluster was replaced by U+FFFD.
        EXPECT_EQ(cell.width, stringWidth(cell.grapheme, method));
        // Steps over the columns a wide cluster covers, so only cells that start a cluster are
        // collected.
        x = static_cast<std::uint16_t>(x + cell.width);
      }
      EXPECT_EQ(written, expected);
    }
  }
}

TEST(WindowPrint, CellsCarryTheSegmentStyleLinkAndWrapFlag) {
  Frame frame(4, 2);
  // Held in a variable because the expected cells and the pointer comparison below refer to its
  // text, style and link.
  Segment segment{"ab\u5B57c", {}, {"https://example.org", "id=7"}};
  segment.style.fg = HostColor::rgb(10, 20, 30);
  segment.style.italic = true;
  Window::root(frame.screen).print(segment, {});

  HostCell expected;
  expected.grapheme = "a";
  expected.link = segment.link;
  expected.style = segment.style;
  EXPECT_EQ(frame.screen.cellAt(0, 0), expected);
  expected.grapheme = "\u5B57";
  expected.width = 2;
  // "a", "b" and the wide cluster use 1 + 1 + 2 = 4 columns and fill the row with "c" still to
  // come. The flag sits on the cluster's first cell at column 2, not on the covered column 3.
  expected.wrapped = true;
  EXPECT_EQ(frame.screen.cellAt(2, 0), expected);
  EXPECT_EQ(frame.screen.cellAt(0, 1).grapheme, "c");
  EXPECT_FALSE(frame.screen.cellAt(0, 1).wrapped);
  // Cells point into the segment's text rather than copying it.
  EXPECT_EQ(frame.screen.cellAt(1, 0).grapheme.data(), segment.text.data() + 1);

  // A cluster that moves to the next row marks the row's last cell instead.
  Frame narrow(3, 2);
  // In 3 columns the wide cluster finds only one left after "ab" and moves down. The flag goes to
  // "b" at column 1, the last cell written, and column 2 stays without it.
  Window::root(narrow.screen).print(segment, {});
  EXPECT_TRUE(narrow.screen.cellAt(1, 0).wrapped);
  EXPECT_EQ(narrow.screen.cellAt(0, 1).grapheme, "\u5B57");

  Frame words(3, 2);
  PrintOptions options;
  options.wrap = WrapMode::word;
  Window::root(words.screen).print(Segment{"abcd", {}, {}}, options);
  // Word mode leaves the flag unset, even though "abcd" is broken at the edge of 3 columns here.
  for (const HostCell& cell : words.screen.cells) EXPECT_FALSE(cell.wrapped);
}

TEST(WindowPrint, WritesAreClippedLikeWriteCell) {
  Frame frame(6, 2);
  // Window hanging two columns off the left of the frame, one row off the top.
  const Window window = Window::root(frame.screen).initChild(-2, -1, 5, 3);
  // The window's rows are "abcde", "fghij" and "klmno". The first lies above the frame, and the
  // other two lose the two columns left of it, which leaves "hij" and "mno". Clipped cells still
  // count towards the position, so "p" meets the end of the window at row 3 and sets overflow.
  const PrintResult r = window.print(Segment{"abcdefghijklmnop", {}, {}}, {});
  EXPECT_EQ(r.row, 3);
  EXPECT_TRUE(r.overflow);
  EXPECT_EQ(frame.rows(), (std::vector<std::string>{"hij   ", "mno   "}));
}

} // namespace
} // namespace tolvik::host
