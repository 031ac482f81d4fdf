// Plain-text export, the form the workspace reads every terminal pane
// through: tables of screens and ranges against exact text (blank cells and
// rows, soft wraps with and without unwrapping, wide characters and their
// spacers at range edges, clusters, background-only cells, code point maps,
// ranges inside a page and across pages, block selections), then the pin
// map and the failure paths.
#include "screen/formatter.h"

#include "screen/screen.h"
#include "screen/support/screen_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tolvik::screen {
namespace {

using testing::ScreenBuilder;

// Both ends are inclusive and zero-based, with rows counted from the top of the whole page list:
// {4, 2, 4, 2} is one cell. The ends may come in either order.
struct Range {
  std::uint32_t start_row;
  std::uint16_t start_col;
  std::uint32_t end_row;
  std::uint16_t end_col;
  // False takes the text from one end to the other, with the rows between them whole. True takes
  // the same columns from each row, so {1, 1, 8, 2, true} gives two characters from each of eight
  // rows.
  bool rectangle = false;
};

// Formats twice from the same formatter, first without and then with a pin map, and expects equal
// bytes. A test that goes through this helper therefore checks both paths, and its expected text
// must hold for both.
std::string format(const ScreenBuilder& b, std::optional<Range> range, ScreenFormatter::Options opts = {}) {
  ScreenFormatter f;
  f.screen = &b.screen;
  f.opts = opts;
  // Without a range the content stays at its default, which the tables below expect to be the
  // whole list.
  if (range) {
    f.content = ScreenFormatter::Content::of(Selection::byValue(
        b.pin(range->start_row, range->start_col), b.pin(range->end_row, range->end_col), range->rectangle));
  }
  BufferWriter out(heapAllocator());
  const Result<void> r = f.format(out);
  EXPECT_TRUE(r.has_value());
  // This copy has to be taken before the writer is cleared for the second run and released at the
  // end.
  std::string text(out.bytes());
  // With a pin map the cells take the general path: the same text, one pin
  // per byte.
  PinMap map(heapAllocator());
  f.pin_map = &map;
  // Without the clear, the second run would append to the first and the comparison would see the
  // text twice.
  out.clear();
  EXPECT_TRUE(f.format(out).has_value());
  EXPECT_EQ(out.bytes(), text) << "with a pin map";
  EXPECT_EQ(map.size(), text.size());
  map.deinit();
  out.deinit();
  return text;
}

// Joins soft-wrapped rows into one line; blanks inside the joined line become spaces so that
// columns still add up.
ScreenFormatter::Options unwrapped() {
  ScreenFormatter::Options o;
  o.unwrap = true;
  return o;
}
// Drops printed spaces at the end of a line. Cells that were never written vanish there even
// without this option.
ScreenFormatter::Options trimmed() {
  ScreenFormatter::Options o;
  o.trim = true;
  return o;
}

// One table row: fill draws on a fresh screen of cols by rows, and the export of range under opts
// must equal expected byte for byte. An empty range means no selection.
struct PlainCase {
  const char* name;
  std::uint16_t cols;
  std::uint16_t rows;
  std::function<void(ScreenBuilder&)> fill;
  std::optional<Range> range;
  ScreenFormatter::Options opts;
  std::string expected;
};

TEST(FormatterPlain, BlankCellsAndRows) {
  const PlainCase cases[] = {
      {"empty rows in the middle stay, at the end vanish",
       4,
       5,
       [](ScreenBuilder& b) { b.text(0, 0, U"ab").text(2, 0, U"c"); },
       std::nullopt,
       {},
       "ab\n\nc"},
      {"leading empty rows stay",
       4,
       2,
       [](ScreenBuilder& b) { b.text(1, 0, U"x"); },
       std::nullopt,
       {},
       "\nx"},
      {"empty cells between text are spaces",
       6,
       1,
       [](ScreenBuilder& b) { b.text(0, 0, U"a").text(0, 3, U"b"); },
       std::nullopt,
       {},
       "a  b"},
      {"empty cells after text vanish",
       6,
       1,
       [](ScreenBuilder& b) { b.text(0, 0, U"a"); },
       std::nullopt,
       {},
       "a"},
      {"leading empty cells are spaces",
       6,
       1,
       [](ScreenBuilder& b) { b.text(0, 2, U"a"); },
       std::nullopt,
       {},
       "  a"},
      {"an empty screen is empty", 6, 3, [](ScreenBuilder&) {}, std::nullopt, {}, ""},
      {"printed spaces stay",
       6,
       2,
       [](ScreenBuilder& b) { b.text(0, 0, U"a  ").text(1, 0, U"b"); },
       std::nullopt,
       {},
       "a  \nb"},
      {"trim drops printed spaces at the end", 6, 2,
       [](ScreenBuilder& b) { b.text(0, 0, U"a  ").text(1, 0, U"b"); }, std::nullopt, trimmed(), "a\nb"},
      {"trim keeps printed spaces before text", 6, 1, [](ScreenBuilder& b) { b.text(0, 0, U"a  b"); },
       std::nullopt, trimmed(), "a  b"},
      {"trim: a row of spaces at the end leaves no row end", 6, 2,
       [](ScreenBuilder& b) { b.text(0, 0, U"a").text(1, 0, U"   "); }, std::nullopt, trimmed(), "a"},
      {"background-only cells are blank",
       6,
       2,
       [](ScreenBuilder& b) {
         // Column 1 has a background but no text, so between a and b it reads as one space, like
         // an empty cell.
         b.text(0, 0, U"a").background(0, 1, Style::Color::palette(4)).text(0, 2, U"b");
         b.background(0, 3, Style::Color::rgb({1, 2, 3}));
         // Row 1 is coloured from edge to edge yet has no text, so it must vanish like any blank
         // row at the end, without leaving a row end.
         for (std::uint16_t x = 0; x < 6; ++x) b.background(1, x, Style::Color::palette(1));
       },
       std::nullopt,
       {},
       "a b"},
      {"styled and linked cells are plain text",
       6,
       1,
       [](ScreenBuilder& b) {
         // Neither the style nor the link may add bytes, and the angle brackets must come out
         // unescaped, because this is the plain format.
         Style bold;
         bold.set(Style::bold, true);
         b.text(0, 0, U"<a>").style(0, 0, 2, bold).link(0, 1, 2, "https://x/");
       },
       std::nullopt,
       {},
       "<a>"},
  };
  for (const PlainCase& c : cases) {
    // The cases share one expectation line, so the name in the trace is what tells a reader which
    // of them failed.
    SCOPED_TRACE(c.name);
    ScreenBuilder b(c.cols, c.rows);
    c.fill(b);
    b.verify();
    EXPECT_EQ(format(b, c.range, c.opts), c.expected);
  }
}

TEST(FormatterPlain, SoftWrapsWideCharactersAndClusters) {
  // Row 0 fills all five columns, so joining leaves no gap. The next screen stops after two, and
  // its three unused cells become three spaces: "ab   c".
  const auto wrapped = [](ScreenBuilder& b) { b.text(0, 0, U"abcde").softWrap(0).text(1, 0, U"fg"); };
  const auto gap = [](ScreenBuilder& b) { b.text(0, 0, U"ab").softWrap(0).text(1, 0, U"c"); };
  // "abcd" and a spacer head; the wide character wrapped to the next row.
  const auto head = [](ScreenBuilder& b) {
    // The spacer head marks column 4, the last one, where a two-column character has no room. On
    // row 1 the character covers columns 0 and 1, which puts x in column 2.
    b.text(0, 0, U"abcd").spacerHead(0).wide(1, 0, U'中').text(1, 2, U"x");
  };
  // The 19 spaces in the blank-row cases are nine cells left after x on a ten-column row plus the
  // ten of row 1. A blank row at the end of the output has no text after it, so its cells are
  // dropped instead.
  const PlainCase cases[] = {
      {"a soft wrap is a row end", 5, 2, wrapped, std::nullopt, {}, "abcde\nfg"},
      {"unwrap joins the rows", 5, 2, wrapped, std::nullopt, unwrapped(), "abcdefg"},
      {"unwrap: empty cells at the end of a wrapped row become spaces", 5, 2, gap, std::nullopt, unwrapped(),
       "ab   c"},
      {"without unwrap they vanish", 5, 2, gap, std::nullopt, {}, "ab\nc"},
      {"unwrap: a hard row end stays", 5, 3,
       [](ScreenBuilder& b) { b.text(0, 0, U"ab").softWrap(0).text(1, 0, U"c").text(2, 0, U"d"); },
       std::nullopt, unwrapped(), "ab   c\nd"},
      {"unwrap: a blank wrapped row inside a line is spaces, not a row end", 10, 3,
       [](ScreenBuilder& b) { b.text(0, 0, U"x").softWrap(0).softWrap(1).text(2, 0, U"y"); }, std::nullopt,
       unwrapped(), "x" + std::string(19, ' ') + "y"},
      {"and so is one of printed spaces with trim", 10, 3,
       [](ScreenBuilder& b) {
         // The same 19 blanks, this time printed. Trim must not drop them, because y follows on
         // the same joined line and they are not at its end.
         b.text(0, 0, U"x         ").softWrap(0).text(1, 0, U"          ").softWrap(1).text(2, 0, U"y");
       },
       std::nullopt,
       [] {
         ScreenFormatter::Options o = unwrapped();
         o.trim = true;
         return o;
       }(),
       "x" + std::string(19, ' ') + "y"},
      {"unwrap: a line starting with a blank wrapped row keeps its blanks", 4, 3,
       [](ScreenBuilder& b) { b.text(0, 0, U"ab").softWrap(1).text(2, 0, U"c"); }, std::nullopt, unwrapped(),
       "ab\n    c"},
      {"unwrap: blank wrapped rows at the end write nothing", 4, 3,
       [](ScreenBuilder& b) { b.text(0, 0, U"ab").softWrap(0).softWrap(1); }, std::nullopt, unwrapped(),
       "ab"},
      {"a wide character is written once",
       6,
       1,
       [](ScreenBuilder& b) { b.text(0, 0, U"a").wide(0, 1, U'中').text(0, 3, U"b"); },
       std::nullopt,
       {},
       "a中b"},
      {"a range starting on a spacer tail includes its character",
       6,
       1,
       [](ScreenBuilder& b) { b.text(0, 0, U"a").wide(0, 1, U'中').text(0, 3, U"b"); },
       Range{0, 2, 0, 5},
       {},
       "中b"},
      {"a range ending on a wide character includes it",
       6,
       1,
       [](ScreenBuilder& b) { b.text(0, 0, U"a").wide(0, 1, U'中').text(0, 3, U"b"); },
       Range{0, 0, 0, 1},
       {},
       "a中"},
      {"a spacer head is skipped", 5, 2, head, std::nullopt, {}, "abcd\n中x"},
      {"unwrap joins across a spacer head", 5, 2, head, std::nullopt, unwrapped(), "abcd中x"},
      {"unwrap: a range ending on the spacer head takes the wrapped character", 5, 2, head, Range{0, 0, 0, 4},
       unwrapped(), "abcd中"},
      {"without unwrap the range ends at the head", 5, 2, head, Range{0, 0, 0, 4}, {}, "abcd"},
      {"a range starting on a spacer head skips that row", 5, 2, head, Range{0, 4, 1, 4}, {}, "中x"},
      {"a cluster is written whole",
       4,
       1,
       [](ScreenBuilder& b) { b.text(0, 0, U"e").grapheme(0, 0, {0x301}).text(0, 1, U"!"); },
       std::nullopt,
       {},
       "e\u0301!"},
      {"a wide cluster with a joiner",
       4,
       1,
       [](ScreenBuilder& b) {
         // The base character covers columns 0 and 1, so the full stop goes in column 2. The
         // joiner and second character belong to the cluster and take no cells of their own.
         b.wide(0, 0, 0x1F469).grapheme(0, 0, {0x200D, 0x1F467}).text(0, 2, U".");
       },
       std::nullopt,
       {},
       "\U0001F469\u200D\U0001F467."},
      {"a code point without UTF-8 is written as U+FFFD",
       4,
       1,
       [](ScreenBuilder& b) {
         // 0xD800 is a surrogate, which a U"" literal cannot name, so the string is built from
         // single values. U+10FFFF is the highest code point and must still pass unchanged.
         b.text(0, 0, std::u32string{U'a', char32_t{0xD800}, U'b'}).text(0, 3, U"\U0010FFFF");
       },
       std::nullopt,
       {},
       "a\uFFFDb\U0010FFFF"},
  };
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenBuilder b(c.cols, c.rows);
    c.fill(b);
    EXPECT_EQ(format(b, c.range, c.opts), c.expected);
  }
}

TEST(FormatterPlain, CodepointMapTakesTheLastMatchingEntry) {
  // Ranges include both ends: P is 0x50, the last value of the second range, and becomes #. Z
  // (0x5A) matches no entry and passes through as it is.
  const CodepointMap::Entry entries[] = {
      {U'A', U'A', CodepointMap::Replacement::of(std::string_view("x"))},
      {0x40, 0x50, CodepointMap::Replacement::of(U'#')},
      {U'b', U'b', CodepointMap::Replacement::of(std::string_view("\u00e9!"))},
      {U'c', U'c', CodepointMap::Replacement::of(std::string_view(""))},
  };
  const CodepointMap map{entries};
  ScreenBuilder b(8, 1);
  b.text(0, 0, U"AZbcP");
  ScreenFormatter::Options opts;
  // The options hold only a pointer, so the map has to outlive the format calls that use them.
  opts.codepoint_map = &map;
  // A (0x41) lies in both the first and the second range: the second wins.
  EXPECT_EQ(format(b, std::nullopt, opts), "#Z\u00e9!#");

  // Replacements are the caller's and must be UTF-8.
  if constexpr (kChecksEnabled) {
    // 0xC3 opens a two-byte sequence, but "(" is not a continuation byte, so this replacement is
    // malformed. It is tried only in builds with checks enabled, since the expected result is a
    // failed assertion.
    const CodepointMap::Entry broken[] = {
        {U'Z', U'Z', CodepointMap::Replacement::of(std::string_view("\xc3("))}};
    const CodepointMap bad{broken};
    opts.codepoint_map = &bad;
    EXPECT_DEATH((void)format(b, std::nullopt, opts), "assertion failed");
  }
}

TEST(FormatterPlain, RangesInsideAndAcrossPages) {
  // Ten rows "r0".."r9" on pages of 3, 4 and 3 rows.
  const auto fill = [](ScreenBuilder& b) {
    // Columns 0 to 3 hold r, the digit, a and b. The digit shows which row a piece came from: a
    // range starting at row 3, column 1 begins with "3ab".
    for (std::uint32_t r = 0; r < 10; ++r)
      b.text(r, 0, std::u32string{U'r', static_cast<char32_t>(U'0' + r), U'a', U'b'});
  };
  struct Case {
    const char* name;
    std::optional<Range> range;
    std::string expected;
  };
  // Pages hold rows 0-2, 3-6 and 7-9. {2, 3, 7, 1} thus takes the end of the first page's last
  // row, the whole middle page and the start of the third page's first row. Reversed cases must
  // give the same text as their ordered form, and a block the same columns from any pair of
  // opposite corners.
  const Case cases[] = {
      {"whole list", std::nullopt, "r0ab\nr1ab\nr2ab\nr3ab\nr4ab\nr5ab\nr6ab\nr7ab\nr8ab\nr9ab"},
      {"inside one page", Range{3, 1, 5, 2}, "3ab\nr4ab\nr5a"},
      {"one row", Range{4, 1, 4, 2}, "4a"},
      {"one cell", Range{4, 2, 4, 2}, "a"},
      {"across a boundary", Range{1, 2, 4, 0}, "ab\nr2ab\nr3ab\nr"},
      {"across three pages", Range{2, 3, 7, 1}, "b\nr3ab\nr4ab\nr5ab\nr6ab\nr7"},
      {"reversed ends", Range{7, 1, 2, 3}, "b\nr3ab\nr4ab\nr5ab\nr6ab\nr7"},
      {"reversed on one row", Range{4, 3, 4, 1}, "4ab"},
      {"block", Range{1, 1, 8, 2, true}, "1a\n2a\n3a\n4a\n5a\n6a\n7a\n8a"},
      {"block from the bottom right", Range{8, 2, 1, 1, true}, "1a\n2a\n3a\n4a\n5a\n6a\n7a\n8a"},
      {"block from the top right", Range{1, 2, 3, 1, true}, "1a\n2a\n3a"},
      {"block from the bottom left", Range{3, 1, 1, 2, true}, "1a\n2a\n3a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The page sizes add up to ten rows although the screen is given four, so "whole list" also
    // shows that the default content is not limited to the screen's height.
    ScreenBuilder b(6, 4, {3, 4, 3});
    fill(b);
    EXPECT_EQ(format(b, c.range, {}), c.expected);
  }
}

TEST(FormatterPlain, BlankRowsAndWrapsCarryAcrossPages) {
  // Pages of 2 and 3 rows: text, blank | blank, text, blank.
  {
    ScreenBuilder b(4, 5, {2, 3});
    // Rows 1 and 2 are blank on either side of the boundary. Their row ends must be counted
    // together: one after a and two for the blank rows make three newlines before b. Row 4 is
    // blank at the end and adds none.
    b.text(0, 0, U"a").text(3, 0, U"b");
    EXPECT_EQ(format(b, std::nullopt), "a\n\n\nb");
  }
  // A soft-wrapped line across the boundary, joined with its trailing gap.
  {
    ScreenBuilder b(4, 4, {2, 2});
    // Columns 2 and 3 of row 1 are unused, which gives the two spaces in "ab  cd". The first
    // newline in both results is blank row 0.
    b.text(1, 0, U"ab").softWrap(1).text(2, 0, U"cd");
    EXPECT_EQ(format(b, std::nullopt, unwrapped()), "\nab  cd");
    EXPECT_EQ(format(b, std::nullopt), "\nab\ncd");
  }
  // A wide character that wrapped onto the next page.
  {
    ScreenBuilder b(4, 4, {2, 2});
    // The spacer head is the last cell of the first page and its character the first cell of the
    // next, so the join has to work with the two halves on different pages.
    b.text(1, 0, U"abc").spacerHead(1).wide(2, 0, U'中');
    EXPECT_EQ(format(b, std::nullopt, unwrapped()), "\nabc中");
    // Starting at row 1 leaves out blank row 0, and with it the leading newline.
    EXPECT_EQ(format(b, Range{1, 0, 2, 3}, unwrapped()), "abc中");
  }
}

TEST(FormatterPlain, ContentNoneWritesNothing) {
  ScreenBuilder b(4, 2);
  b.text(0, 0, U"abc");
  ScreenFormatter f;
  f.screen = &b.screen;
  f.content = ScreenFormatter::Content::nothing();
  f.extra.bits = 0xFF; // extras are vt's only
  BufferWriter out(heapAllocator());
  EXPECT_TRUE(f.format(out).has_value());
  EXPECT_EQ(out.bytes(), "");
  out.deinit();
}

TEST(FormatterPlain, TrackedSelectionFollowsItsPins) {
  ScreenBuilder b(6, 3);
  b.text(0, 0, U"abc").text(1, 0, U"def").text(2, 0, U"ghi");
  auto start = b.screen.pages.trackPin(b.pin(0, 1));
  auto end = b.screen.pages.trackPin(b.pin(1, 1));
  ASSERT_TRUE(start.has_value() && end.has_value());
  ScreenFormatter f;
  f.screen = &b.screen;
  // The selection refers to the tracked pins themselves. Moving the end pin from (1, 1) to (2, 2)
  // therefore widens the next export from "bc\nde" to all three rows, with nothing set again on
  // the formatter.
  f.content = ScreenFormatter::Content::of(Selection::tracking(*start, *end));
  BufferWriter out(heapAllocator());
  ASSERT_TRUE(f.format(out).has_value());
  EXPECT_EQ(out.bytes(), "bc\nde");
  **end = b.pin(2, 2); // the list moved the pin
  out.clear();
  ASSERT_TRUE(f.format(out).has_value());
  EXPECT_EQ(out.bytes(), "bc\ndef\nghi");
  out.deinit();
}

// ---- pin map ----

struct Mapped {
  std::string text;
  // Runs parallel to text: pins[i] is the cell that byte text[i] stands for, so a character of
  // three bytes has its pin three times.
  std::vector<Pin> pins;
};

// Like format, but returns the pins as well, for tests that check where bytes map to and not just
// how many pins there are.
Mapped formatMapped(const ScreenBuilder& b, std::optional<Range> range, ScreenFormatter::Options opts = {}) {
  PinMap map(heapAllocator());
  ScreenFormatter f;
  f.screen = &b.screen;
  f.opts = opts;
  f.pin_map = &map;
  if (range)
    f.content = ScreenFormatter::Content::of(
        Selection::byValue(b.pin(range->start_row, range->start_col), b.pin(range->end_row, range->end_col)));
  BufferWriter out(heapAllocator());
  EXPECT_TRUE(f.format(out).has_value());
  // Text and pins are copied out here because the writer and the map are released before the
  // return.
  Mapped m{std::string(out.bytes()), std::vector<Pin>(map.pins().begin(), map.pins().end())};
  out.deinit();
  map.deinit();
  return m;
}

TEST(FormatterPinMap, EveryByteMapsToTheCellItStandsFor) {
  // The boundary lies after blank row 1, so the pins expected below cover both pages. Row 3 is
  // blank at the end and has neither bytes nor pins.
  ScreenBuilder b(6, 4, {2, 2});
  // Row 0: "a", two blanks, a wide character; row 1 blank; row 2 "b".
  b.text(0, 0, U"a").wide(0, 3, U'中').text(2, 1, U"b");
  const Mapped m = formatMapped(b, std::nullopt);
  ASSERT_EQ(m.text, "a  \xe4\xb8\xad\n\n b");
  ASSERT_EQ(m.pins.size(), m.text.size());
  const std::vector<Pin> expected = {
      b.pin(0, 0),                           // a
      b.pin(0, 1), b.pin(0, 2),              // the spaces, in order
      b.pin(0, 3), b.pin(0, 3), b.pin(0, 3), // the wide character's three bytes
      b.pin(0, 3),                           // its row's end: the last cell written
      b.pin(1, 0),                           // the blank row's end
      b.pin(2, 0),                           // the leading space of row 2
      b.pin(2, 1),                           // b
  };
  EXPECT_EQ(m.pins, expected);
}

TEST(FormatterPinMap, CarriedSpacesMapToTheWrappedRow) {
  ScreenBuilder b(4, 2);
  // The spaces for columns 2 and 3 appear only because c follows on the joined line. They must
  // still map to their own cells in row 0, not to the row that caused them to be written.
  b.text(0, 0, U"ab").softWrap(0).text(1, 0, U"c");
  const Mapped m = formatMapped(b, std::nullopt, unwrapped());
  ASSERT_EQ(m.text, "ab  c");
  const std::vector<Pin> expected = {b.pin(0, 0), b.pin(0, 1), b.pin(0, 2), b.pin(0, 3), b.pin(1, 0)};
  EXPECT_EQ(m.pins, expected);
}

// ---- failures ----

class FailingWriter final : public Writer {
public:
  // The budget is the total number of bytes the writer will accept over its lifetime.
  explicit FailingWriter(std::size_t budget) : budget_(budget) {}
  Result<void> write(std::string_view bytes) noexcept override {
    // A write larger than what is left is refused whole: nothing is appended and the budget stays
    // as it was, so text holds complete writes only. The error differs from WriteFailed on
    // purpose, which lets the test see the formatter translate it.
    if (bytes.size() > budget_) return fail(Error::NoSpaceLeft);
    budget_ -= bytes.size();
    text.append(bytes);
    return {};
  }
  std::string text;

private:
  std::size_t budget_;
};

TEST(FormatterFailure, WriterAndPinMapFailuresAreWriteFailed) {
  ScreenBuilder b(200, 60);
  // Sixty rows of 150 characters with 59 row ends come to 9,059 bytes, well past the 5,000 byte
  // budget below. The rows stay short of the 200 columns and are not wrapped.
  for (std::uint32_t r = 0; r < 60; ++r) b.text(r, 0, std::u32string(150, U'x'));
  ScreenFormatter f;
  f.screen = &b.screen;
  {
    FailingWriter w(5000); // the output is over 9,000 bytes
    const Result<void> r = f.format(w);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error::WriteFailed);
    EXPECT_LE(w.text.size(), 5000u);
    // Output accepted before the failure must be a correct beginning of the text, here the whole
    // first row with its row end.
    EXPECT_EQ(w.text.substr(0, 151), std::string(150, 'x') + "\n");
  }
  {
    // This time the writer's own memory fails, not a byte budget; the caller must get the same
    // error for both.
    FailingAllocator alloc(heapAllocator(), 0);
    BufferWriter w(alloc);
    const Result<void> r = f.format(w);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error::WriteFailed);
    w.deinit();
  }
  {
    // Now the writer has a working heap and the pin map is the one that runs out of memory, so the
    // failure comes from recording pins.
    FailingAllocator alloc(heapAllocator(), 2);
    PinMap map(alloc);
    f.pin_map = &map;
    BufferWriter w(heapAllocator());
    const Result<void> r = f.format(w);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error::WriteFailed);
    EXPECT_LE(map.size(), w.bytes().size() + 4096); // staged bytes are mapped before they are written
    w.deinit();
    map.deinit();
    // The formatter outlives this block but the map does not, so the pointer is cleared before it
    // would dangle.
    f.pin_map = nullptr;
    // Checked after deinit, when whatever the map had allocated before the failure must have been
    // given back.
    EXPECT_EQ(alloc.liveBytes(), 0u);
  }
}

} // namespace
} // namespace tolvik::screen
