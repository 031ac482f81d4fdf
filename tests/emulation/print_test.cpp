// Printing: code points in, cells out. Rows are read back as text with one
// character per cell: the code point, '.' for an empty cell, '<' for a
// spacer tail and '>' for a spacer head. Every test ends with the cursor,
// every page and the page list passing their own checks.
#include "emulation/codepoint_properties.h"
#include "emulation/support/log_capture.h"
#include "emulation/terminal.h"
#include "screen/support/cursor_checks.h"
#include "screen/support/fail_once_allocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvik::emulation {
namespace {

using screen::Cell;
using screen::PointTag;
using screen::Row;
using screen::Screen;
using screen::Wide;
using testing::LogCapture;

// Owns one terminal for the length of a test. The helpers look up the active screen and take a new
// pin on each call, so what they return follows the terminal as it scrolls and as its pages grow.
class Term {
public:
  Term(std::uint16_t cols, std::uint16_t rows, std::uint64_t scrollback = 1024 * 1024) {
    Terminal::Options opts;
    opts.cols = cols;
    opts.rows = rows;
    opts.max_scrollback = scrollback;
    auto made = Terminal::init(heapAllocator(), opts);
    EXPECT_TRUE(made);
    t = std::move(*made);
  }
  // The soundness check has to run before deinit, while the pages it walks still exist. In the
  // table tests a Term is local to the loop body, so each case is checked on its own.
  ~Term() {
    screen::testing::expectSound(s());
    t.deinit(heapAllocator());
  }
  // The destructor calls deinit on the terminal, so a copy would lead to a second deinit for the
  // same pages.
  Term(const Term&) = delete;
  Term& operator=(const Term&) = delete;

  Screen& s() { return *t.screens.active_screen; }

  // ASSERT_TRUE returns from this method only. After a failed character the rest of the text is
  // skipped, but the calling test goes on with its next statement.
  void print(std::u32string_view text) {
    for (char32_t c : text) ASSERT_TRUE(t.print(c)) << "U+" << std::hex << static_cast<unsigned>(c);
  }
  void mode(Mode m, bool on) { t.modes.set(m, on); }
  // The flag is cleared after the move so that the next character lands at (x, y). With a wrap
  // still pending it would go to the start of the following row instead.
  void moveTo(std::uint16_t x, std::uint16_t y) {
    s().cursorAbsolute(x, y);
    s().cursor.pending_wrap = false;
  }

  // Coordinates count from the top of the active area, so row 0 names another row once the screen
  // has scrolled. The reference points into page memory; take a new one after printing, because a
  // page may be replaced when it grows.
  const Cell& cell(std::uint16_t x, std::uint32_t y) {
    const auto p = s().pages.pin({PointTag::active, x, y});
    EXPECT_TRUE(p.has_value());
    return *p->rowAndCell().cell;
  }
  const Row& row(std::uint32_t y) {
    const auto p = s().pages.pin({PointTag::active, 0, y});
    EXPECT_TRUE(p.has_value());
    return *p->rowAndCell().row;
  }
  // A wide head takes the default branch and shows its character, and the tail after it shows as
  // '<'. A printed space comes out as ' ' and not as '.', which lets tests tell a written blank
  // from a cell that holds nothing.
  std::u32string text(std::uint32_t y) {
    std::u32string out;
    for (std::uint16_t x = 0; x < t.cols; ++x) {
      const Cell& c = cell(x, y);
      switch (c.wide()) {
      case Wide::spacer_tail: out.push_back(U'<'); break;
      case Wide::spacer_head: out.push_back(U'>'); break;
      default: out.push_back(c.codepoint() == 0 ? U'.' : static_cast<char32_t>(c.codepoint()));
      }
    }
    return out;
  }
  // The cluster of a cell: its code point, then its grapheme's.
  std::u32string cluster(std::uint16_t x, std::uint32_t y) {
    // The extra code points are kept by the page and looked up by cell, so the pin's page is
    // needed as well as the cell. A spacer tail or an empty cell gives an empty string.
    const auto p = s().pages.pin({PointTag::active, x, y});
    const Cell& c = *p->rowAndCell().cell;
    std::u32string out;
    if (c.codepoint() != 0) out.push_back(static_cast<char32_t>(c.codepoint()));
    if (c.hasGrapheme()) {
      const auto cps = p->node->page.lookupGrapheme(&c);
      for (std::uint32_t cp : *cps) out.push_back(static_cast<char32_t>(cp));
    }
    return out;
  }
  std::uint16_t x() { return s().cursor.x; }
  std::uint16_t y() { return s().cursor.y; }
  bool pending() { return s().cursor.pending_wrap; }

  Terminal t;
};

// ---------------------------------------------------------------- charsets

TEST(Charset, Tables) {
  // The neighbours of the mapped ranges: british changes 0x23 alone, and dec_special begins at
  // 0x60, so 0x5F and '#' pass through it unchanged.
  EXPECT_EQ(charsetTranslate(Charset::british, 0x23), U'\u00A3');
  EXPECT_EQ(charsetTranslate(Charset::dec_special, 0x5F), U'_');
  EXPECT_EQ(charsetTranslate(Charset::dec_special, 0x23), U'#');
  // Holds 31 characters, one for each code from 0x60 to 0x7E, indexed by c - 0x60. For example 'q'
  // is 0x71, so it reads index 17, the horizontal line.
  const std::u32string dec = U"◆▒␉␌␍␊°±␤␋┘┐┌└┼⎺⎻─⎼⎽├┤┴┬│≤≥π≠£·";
  for (char32_t c = 0; c < 256; ++c) {
    EXPECT_EQ(charsetTranslate(Charset::utf8, c), c);
    EXPECT_EQ(charsetTranslate(Charset::ascii, c), c);
    if (c != 0x23) {
      EXPECT_EQ(charsetTranslate(Charset::british, c), c);
    }
    const char32_t want = c >= 0x60 && c <= 0x7E ? dec[c - 0x60] : c;
    EXPECT_EQ(charsetTranslate(Charset::dec_special, c), want) << static_cast<unsigned>(c);
  }
  // Past 0xFF the two translating sets have no entry and give a space, while utf8 and ascii hand
  // the code point back as it came.
  for (char32_t c : {U'\u0100', U'\u20AC', U'\u4E00', U'\U0001F600'}) {
    EXPECT_EQ(charsetTranslate(Charset::british, c), U' ');
    EXPECT_EQ(charsetTranslate(Charset::dec_special, c), U' ');
    EXPECT_EQ(charsetTranslate(Charset::utf8, c), c);
    EXPECT_EQ(charsetTranslate(Charset::ascii, c), c);
  }
}

TEST(Charset, DesignationInvocationAndSingleShifts) {
  using Inv = CharsetInvocation;
  // One action on the terminal. Only the fields that belong to its kind are read: slot and set for
  // designate, inv for invoke, text for print. The others keep their defaults.
  struct Step {
    enum Kind { designate, invoke, print } kind;
    CharsetSlot slot = CharsetSlot::g0;
    Charset set = Charset::utf8;
    Inv inv{};
    std::u32string_view text{};
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::u32string row;
  };
  const Step dec_g0{Step::designate, CharsetSlot::g0, Charset::dec_special};
  // Expected rows show both translation and width. In the U+00E9 case the first character keeps
  // its cell, U+20AC becomes a space of one cell and U+4E00 a space with a tail, so four of the
  // eight columns are used.
  const std::vector<Case> cases = {
      {"ESC ( 0 then q", {dec_g0, {Step::print, {}, {}, {}, U"qx_"}}, U"─│_....."},
      {"ESC ( A then #",
       {{Step::designate, CharsetSlot::g0, Charset::british}, {Step::print, {}, {}, {}, U"#a"}},
       U"£a......"},
      {"ESC ( B leaves text alone",
       {{Step::designate, CharsetSlot::g0, Charset::ascii}, {Step::print, {}, {}, {}, U"q#\u00E9"}},
       U"q#é....."},
      {"dec_special: U+00E9 stays, U+20AC and U+4E00 become spaces",
       {dec_g0, {Step::print, {}, {}, {}, U"\u00E9\u20AC\u4E00"}},
       U"é  <...."},
      {"ESC ) 0 waits for SO; SI returns to G0",
       {{Step::designate, CharsetSlot::g1, Charset::dec_special},
        {Step::print, {}, {}, {}, U"q"},
        {Step::invoke, {}, {}, Inv{Inv::Bank::gl, CharsetSlot::g1, false}},
        {Step::print, {}, {}, {}, U"q"},
        {Step::invoke, {}, {}, Inv{Inv::Bank::gl, CharsetSlot::g0, false}},
        {Step::print, {}, {}, {}, U"q"}},
       U"q─q....."},
      {"SS2 applies to one character",
       {{Step::designate, CharsetSlot::g2, Charset::dec_special},
        {Step::invoke, {}, {}, Inv{Inv::Bank::gl, CharsetSlot::g2, true}},
        {Step::print, {}, {}, {}, U"qq"}},
       U"─q......"},
      {"SS3 with G3 british",
       {{Step::designate, CharsetSlot::g3, Charset::british},
        {Step::invoke, {}, {}, Inv{Inv::Bank::gl, CharsetSlot::g3, true}},
        {Step::print, {}, {}, {}, U"##"}},
       U"£#......"},
      {"GR is never consulted",
       {{Step::designate, CharsetSlot::g1, Charset::dec_special},
        {Step::invoke, {}, {}, Inv{Inv::Bank::gr, CharsetSlot::g1, false}},
        {Step::print, {}, {}, {}, U"q\u00F1"}},
       U"qñ......"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new terminal for each case, since designations and invocations would otherwise carry over
    // into the next one.
    Term term(8, 2);
    for (const Step& step : c.steps) {
      switch (step.kind) {
      case Step::designate: term.t.configureCharset(step.slot, step.set); break;
      case Step::invoke: term.t.invokeCharset(step.inv); break;
      case Step::print: term.print(step.text); break;
      }
    }
    EXPECT_EQ(term.text(0), c.row);
    // A single shift must be used up by the character it applied to. If it stayed armed, the
    // second 'q' of the SS2 case would be translated too.
    EXPECT_FALSE(term.s().charset.single_shift);
  }
}

TEST(Charset, WidthComesFromTheCharacterWritten) {
  // U+4E00 under dec_special is a space, but it keeps the two cells the
  // program counted on; the previous character is the untranslated one.
  Term term(8, 2);
  term.t.configureCharset(CharsetSlot::g0, Charset::dec_special);
  term.print(U"\u4E00");
  EXPECT_EQ(term.text(0), U" <......");
  EXPECT_EQ(term.x(), 2);
  // The character is remembered before translation. Were the translated one kept, repeating 'q'
  // would feed U+2500 back through dec_special, which turns anything past 0xFF into a space.
  EXPECT_EQ(term.t.previous_char, U'\u4E00');
  term.print(U"q");
  // Repeats the remembered 'q' through the charset again, which gives the second line character in
  // column 3.
  ASSERT_TRUE(term.t.printRepeat(1));
  EXPECT_EQ(term.text(0), U" <──....");
}

TEST(Charset, AnArmedSingleShiftGoesToTheFirstCellWritten) {
  // A wide character at the right edge writes its spacer head first.
  Term term(4, 2);
  term.t.configureCharset(CharsetSlot::g2, Charset::dec_special);
  // Fills three of the four columns, so the cursor stands on the last one, where a wide character
  // does not fit.
  term.print(U"abc");
  term.t.invokeCharset({CharsetInvocation::Bank::gl, CharsetSlot::g2, true});
  // The spacer head in column 3 uses up the shift. U+4E00 is then written on the next row without
  // it and stays an ideograph, where dec_special would have made it a space, and 'q' stays a
  // letter.
  term.print(U"\u4E00q");
  EXPECT_EQ(term.text(0), U"abc>");
  EXPECT_EQ(term.text(1), U"一<q.");
}

// ------------------------------------------------------- code point tables

TEST(CodepointProperties, EntriesOfTheTable) {
  using C = GraphemeBreakClass;
  // One expected table entry. joins_narrow follows from width and class, which the exhaustive test
  // below checks; it is spelled out here so that a wrong entry shows up under its own code point.
  struct Want {
    char32_t cp;
    unsigned width;
    bool joins_narrow;
    C cls;
    bool vs_base;
  };
  // Width does not follow from the class alone, so the entries mix them on purpose: 0x0300, 0x09BE
  // and 0x302E are all extend, with widths 0, 1 and 2, and 0x1100 and 0x115F are both l, with
  // widths 2 and 0.
  const Want wants[] = {
      {0x0001, 0, true, C::other, false},
      {0x0085, 0, true, C::other, false},
      {0x007F, 0, true, C::other, false},
      {0x200B, 0, true, C::other, false},
      {0x2028, 0, true, C::other, false},
      {0xE0001, 0, true, C::other, false},
      {U'A', 1, false, C::other, false},
      {0x00A0, 1, false, C::other, false},
      {0x00AD, 1, false, C::other, false},
      {0x1F000, 1, false, C::other, false},
      {U'#', 1, false, C::other, true},
      {U'*', 1, false, C::other, true},
      {U'7', 1, false, C::other, true},
      {0x00A9, 1, false, C::extended_pictographic, true},
      {0x203C, 1, false, C::extended_pictographic, true},
      {0x2764, 1, false, C::extended_pictographic, true},
      {0x25B6, 1, false, C::extended_pictographic, true},
      {0x0300, 0, true, C::extend, false},
      {0x093C, 0, true, C::extend, false},
      {0x20E3, 0, true, C::extend, false},
      {0xFE0E, 0, true, C::extend, false},
      {0xFE0F, 0, true, C::extend, false},
      {0xE0020, 0, true, C::extend, false},
      {0xE007F, 0, true, C::extend, false},
      {0xE0100, 0, true, C::extend, false},
      {0x0600, 1, true, C::prepend, false},
      {0x06DD, 1, true, C::prepend, false},
      {0x0890, 1, true, C::prepend, false},
      {0x0903, 1, false, C::spacing_mark, false},
      {0x093E, 1, false, C::spacing_mark, false},
      {0x0915, 1, false, C::consonant, false},
      // Viramas of the conjunct scripts (the database here predates the
      // Myanmar, Khmer, Balinese and Javanese linkers).
      {0x094D, 0, true, C::linker, false},
      {0x09CD, 0, true, C::linker, false},
      {0x0ACD, 0, true, C::linker, false},
      {0x09BE, 1, false, C::extend, false},
      {0xFF9E, 1, false, C::extend, false},
      {0x1100, 2, false, C::l, false},
      {0xA960, 2, false, C::l, false},
      {0x115F, 0, true, C::l, false},
      {0x1160, 0, true, C::v, false},
      {0xD7B0, 0, true, C::v, false},
      {0x11A8, 0, true, C::t, false},
      {0xD7CB, 0, true, C::t, false},
      {0x200C, 0, true, C::zwnj, false},
      {0x200D, 0, true, C::zwj, false},
      {0x231A, 2, false, C::extended_pictographic, true},
      {0x23E9, 2, false, C::extended_pictographic, true},
      {0x3030, 2, false, C::extended_pictographic, true},
      {0x1F004, 2, false, C::extended_pictographic, true},
      {0x2E80, 2, false, C::other, false},
      {0x3000, 2, false, C::other, false},
      {0x4E00, 2, false, C::other, false},
      {0xFF01, 2, false, C::other, false},
      {0x261D, 1, false, C::emoji_modifier_base, true},
      {0x26F9, 1, false, C::emoji_modifier_base, true},
      {0x270A, 2, false, C::emoji_modifier_base, true},
      {0x1F44D, 2, false, C::emoji_modifier_base, true},
      {0x302E, 2, false, C::extend, false},
      {0xAC00, 2, false, C::lv, false},
      {0xAC01, 2, false, C::lvt, false},
      {0xD7A3, 2, false, C::lvt, false},
      {0x1F02C, 1, false, C::extended_pictographic, false},
      {0x1F600, 2, false, C::extended_pictographic, false},
      {0x1F9FF, 2, false, C::extended_pictographic, false},
      {0x1F0CF, 2, false, C::extended_pictographic, false},
      {0x1F1E6, 2, false, C::regional_indicator, false},
      {0x1F1FF, 2, false, C::regional_indicator, false},
      {0x1F468, 2, false, C::emoji_modifier_base, false},
      {0x1F385, 2, false, C::emoji_modifier_base, false},
      {0x1F3FB, 2, true, C::emoji_modifier, false},
      {0x1F3FF, 2, true, C::emoji_modifier, false},
      {0x1FFFFF, 1, false, C::other, false}, // past the range: read as U+10FFFF
  };
  for (const Want& w : wants) {
    const CodepointProperties p = codepointProperties(w.cp);
    SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<unsigned>(w.cp));
    EXPECT_EQ(p.width(), w.width);
    EXPECT_EQ(p.joinsNarrow(), w.joins_narrow);
    EXPECT_EQ(p.graphemeBreak(), w.cls);
    EXPECT_EQ(p.emojiVsBase(), w.vs_base);
  }
}

TEST(CodepointProperties, EveryCodePointIsWellFormed) {
  using C = GraphemeBreakClass;
  // Walks the whole range up to 0x10FFFF. The checks are ASSERTs so that a broken table stops at
  // its first bad code point instead of reporting up to a million of them.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const CodepointProperties p = codepointProperties(cp);
    ASSERT_LE(p.width(), 2u);
    ASSERT_LT(static_cast<unsigned>(p.graphemeBreak()), kGraphemeBreakClassCount);
    // Works the flag out again from the other two fields: zero width, prepend and emoji modifiers
    // join. A table entry whose stored flag disagrees with its own width and class fails here.
    const bool joins =
        p.width() == 0 || p.graphemeBreak() == C::prepend || p.graphemeBreak() == C::emoji_modifier;
    ASSERT_EQ(p.joinsNarrow(), joins) << std::hex << static_cast<unsigned>(cp);
  }
}

// Cluster boundaries of a sequence: the sizes of its clusters.
std::vector<std::size_t> clusterSizes(std::u32string_view text) {
  std::vector<std::size_t> sizes;
  // Carried from pair to pair, because some rules depend on more than two neighbours. Of four
  // regional indicators, the first two join and the third breaks only because a pair is already
  // complete.
  GraphemeBreakState state = 0;
  // The first code point is counted up front, as the loop starts with the pair at indexes 0 and 1.
  std::size_t run = 1;
  for (std::size_t i = 1; i < text.size(); ++i) {
    // On a break the finished run is stored and the count drops to 0; the increment below then
    // counts text[i] as the first member of the new cluster. The state restarts as well, so
    // nothing from the closed cluster affects the next.
    if (terminalGraphemeBreak(text[i - 1], text[i], state)) {
      sizes.push_back(run);
      run = 0;
      state = 0;
    }
    ++run;
  }
  // The last cluster has no break after it and must be added here. Empty text has no clusters, so
  // the initial count of 1 is not stored.
  if (!text.empty()) sizes.push_back(run);
  return sizes;
}

TEST(GraphemeBreak, ClusterRules) {
  struct Case {
    const char* name;
    std::u32string_view text;
    std::vector<std::size_t> sizes;
  };
  // The sizes of a case add up to its number of code points. In "a", ZWJ, woman the ZWJ joins the
  // letter, but the emoji breaks off because no pictograph stands before the ZWJ, which gives 2
  // and 1.
  const Case cases[] = {
      {"e + combining acute", U"e\u0301", {2}},
      {"man ZWJ woman", U"\U0001F468\u200D\U0001F469", {3}},
      {"family with skin tone", U"\U0001F468\U0001F3FD\u200D\U0001F469\u200D\U0001F467", {6}},
      {"four regional indicators", U"\U0001F1E6\U0001F1E8\U0001F1E6\U0001F1E8", {2, 2}},
      {"three regional indicators", U"\U0001F1E6\U0001F1E8\U0001F1E6", {2, 1}},
      {"ZWJ without a pictograph before it", U"a\u200D\U0001F469", {2, 1}},
      {"LVT + V breaks", U"\uAC01\u1161", {1, 1}},
      {"L V T joins", U"\u1100\u1161\u11A8", {3}},
      {"two ideographs", U"\u4E00\u4E01", {1, 1}},
      {"keycap", U"#\uFE0F\u20E3", {3}},
      {"prepend joins what follows", U"\u0600a", {2}},
      {"spacing mark joins", U"\u0915\u093E", {2}},
      {"conjunct: consonant virama consonant", U"\u0915\u094D\u0937", {3}},
      {"conjunct through nukta and ZWJ", U"\u0915\u093C\u094D\u200D\u0937", {5}},
      {"two consonants without a virama", U"\u0915\u0937", {1, 1}},
      {"tag sequence flag", U"\U0001F3F4\U000E0067\U000E0062\U000E007F", {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clusterSizes(c.text), c.sizes);
  }
}

// ---------------------------------------------------------------- wrapping

TEST(Print, PendingWrapAndAutowrap) {
  Term term(8, 3);
  // Eight characters fill the row exactly. The cursor stays in column 7 with a wrap pending, and
  // the row is marked as wrapped only once a ninth character arrives.
  term.print(U"abcdefgh");
  EXPECT_EQ(term.x(), 7);
  EXPECT_TRUE(term.pending());
  EXPECT_FALSE(term.row(0).wrap());
  term.print(U"i");
  EXPECT_EQ(term.text(0), U"abcdefgh");
  EXPECT_TRUE(term.row(0).wrap());
  EXPECT_TRUE(term.row(1).wrapContinuation());
  EXPECT_EQ(term.text(1), U"i.......");
  EXPECT_EQ(term.x(), 1);
  EXPECT_EQ(term.y(), 1);

  // Off: the last column is overwritten, the cursor stays.
  term.mode(Mode::autowrap, false);
  // The cursor starts in column 1 after 'i'. The digits 1 to 7 fill columns 1 to 7, then x, y and
  // z each replace column 7 in turn, so only the z is left there.
  term.print(U"1234567xyz");
  EXPECT_EQ(term.text(1), U"i123456z");
  EXPECT_EQ(term.x(), 7);
  EXPECT_EQ(term.y(), 1);
}

TEST(Print, WrapAtTheBottomScrollsIntoTheScrollback) {
  Term term(4, 2);
  // Ten characters in four columns make the rows abcd, efgh and ij. The screen has two rows, so
  // the first one moves into the scrollback.
  term.print(U"abcdefghij");
  EXPECT_EQ(term.text(0), U"efgh");
  EXPECT_EQ(term.text(1), U"ij..");
  // This helper counts rows from the top of the scrollback, unlike Term::row and Term::text, which
  // count from the top of the active area.
  EXPECT_EQ(screen::testing::screenRowText(term.s(), 0), U"abcd");
  // The middle row carries both marks: it continues "abcd" above it and runs on into "ij" below.
  EXPECT_TRUE(term.row(0).wrap() && term.row(0).wrapContinuation());
}

TEST(Print, WrapInsideTheMargins) {
  // Right margin before the last column: the row is not marked wrapped.
  Term term(8, 3);
  // Columns 2 to 5 leave room for four characters. The fifth wraps to column 2 of the next row,
  // the left margin, and not to column 0.
  term.t.scrolling_region.left = 2;
  term.t.scrolling_region.right = 5;
  term.moveTo(2, 0);
  term.print(U"abcdef");
  EXPECT_EQ(term.text(0), U"..abcd..");
  EXPECT_EQ(term.text(1), U"..ef....");
  EXPECT_FALSE(term.row(0).wrap());
  EXPECT_FALSE(term.row(1).wrapContinuation());
  // Right of the margin the whole row is usable.
  term.moveTo(6, 2);
  // Column 6 lies beyond the right margin at 5, so the limit is the last column. After 'y' in
  // column 7 a wrap is pending there, as on a row without margins.
  term.print(U"xy");
  EXPECT_EQ(term.text(2), U"......xy");
  EXPECT_TRUE(term.pending());
}

TEST(Print, WrapKeepsThePrompt) {
  Term term(4, 3);
  term.s().cursor.semantic_content = screen::SemanticContent::prompt;
  // Five characters in four columns, so the wrap happens inside the prompt. The new row is marked
  // as a continuation, while the cursor and the cells keep the plain prompt content.
  term.print(U"$ abc");
  EXPECT_EQ(term.row(1).semanticPrompt(), screen::SemanticPrompt::prompt_continuation);
  EXPECT_EQ(term.s().cursor.semantic_content, screen::SemanticContent::prompt);
  EXPECT_EQ(term.cell(0, 1).semanticContent(), screen::SemanticContent::prompt);
}

TEST(Print, StatusLineLeavesTheScreenAlone) {
  Term term(8, 2);
  term.t.status_display = StatusDisplay::status_line;
  // Printing still reports success, as the helper asserts. Nothing is written and nothing is
  // remembered, so a later repeat would have no character to work with.
  term.print(U"abc\u4E00\u0301");
  EXPECT_EQ(term.text(0), U"........");
  EXPECT_EQ(term.x(), 0);
  EXPECT_FALSE(term.t.previous_char);
}

TEST(Print, ControlCodePointsTakeACell) {
  // DEL and C1 code points reach printing as text; each is one cell.
  Term term(8, 2);
  // The property table gives U+007F and U+0085 a width of 0. Printing must not act on that here,
  // or they would be joined to the previous cell or dropped.
  term.print(U"\u007F\u0085\u009F");
  EXPECT_EQ(term.text(0), U"\u007F\u0085\u009F.....");
  EXPECT_EQ(term.x(), 3);
  EXPECT_EQ(term.cell(1, 0).wide(), Wide::narrow);
}

// -------------------------------------------------------- wide characters

TEST(Print, WideCharacters) {
  struct Case {
    const char* name;
    std::uint16_t left, right; // margins
    bool autowrap;
    std::uint16_t start_x;
    std::u32string_view text;
    std::u32string row0, row1;
    std::uint16_t x, y;
  };
  // A wide character ending in column 7 leaves the cursor on its tail. Starting in column 7, it
  // leaves a spacer head and moves to the next row. At a margin in column 5 it wraps too, but
  // leaves no spacer head. A region of one column has room on no row, so nothing is written even
  // with autowrap.
  const Case cases[] = {
      {"fits", 0, 7, true, 0, U"\u4E00a", U"一<a.....", U"........", 3, 0},
      {"ends at the edge: pending wrap on the tail", 0, 7, true, 6, U"\u4E00", U"......一<", U"........", 7,
       0},
      {"last column: spacer head and wrap", 0, 7, true, 7, U"\u4E00", U".......>", U"一<......", 2, 1},
      {"last column without autowrap: nothing", 0, 7, false, 7, U"\u4E00", U"........", U"........", 7, 0},
      {"at a right margin before the edge", 0, 5, true, 5, U"\u4E00", U"........", U"一<......", 2, 1},
      {"margins one column apart", 3, 3, true, 3, U"\u4E00", U"........", U"........", 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Term term(8, 3);
    term.t.scrolling_region.left = c.left;
    term.t.scrolling_region.right = c.right;
    term.mode(Mode::autowrap, c.autowrap);
    term.moveTo(c.start_x, 0);
    term.print(c.text);
    EXPECT_EQ(term.text(0), c.row0);
    EXPECT_EQ(term.text(1), c.row1);
    EXPECT_EQ(term.x(), c.x);
    EXPECT_EQ(term.y(), c.y);
    // The character is remembered even in the cases where no cell was written, so a repeat refers
    // to the last character received, not to the last one shown.
    EXPECT_EQ(term.t.previous_char, c.text.back());
  }
}

TEST(Print, WideCharacterAtTheEdgeMarksTheWrap) {
  Term term(8, 3);
  term.moveTo(7, 0);
  term.print(U"\u4E00");
  EXPECT_TRUE(term.row(0).wrap());
  EXPECT_TRUE(term.row(1).wrapContinuation());
  // The right margin case wraps without marking anything.
  term.t.scrolling_region.right = 4;
  // Row 1 already holds the character that wrapped before, in columns 0 and 1. The second one goes
  // to row 2 and leaves row 1 as it was, with an empty cell at the margin.
  term.moveTo(4, 1);
  term.print(U"\u4E00");
  EXPECT_EQ(term.text(1), U"一<..."
                          U"...");
  EXPECT_EQ(term.text(2), U"一<......");
  EXPECT_FALSE(term.row(1).wrap());
}

TEST(Print, OverwritingHalvesOfWideCharacters) {
  struct Case {
    const char* name;
    std::u32string_view setup;
    std::uint16_t x, y;
    std::u32string_view text;
    std::u32string row0, row1;
  };
  // Half of a wide character must not be left behind. Writing U+4E02 at column 1 hits two of them:
  // the tail of the first, whose head at 0 is cleared, and the head of the second, whose tail at 3
  // is cleared. In the last case the clearing reaches back to the end of the row above.
  const Case cases[] = {
      {"narrow over the head clears the tail", U"\u4E00\u4E01", 0, 0, U"a", U"a.丁<....", U"........"},
      {"narrow over the tail clears the head", U"\u4E00\u4E01", 1, 0, U"a", U".a丁<....", U"........"},
      {"wide over the tail of another", U"\u4E00\u4E01", 1, 0, U"\u4E02", U".丂<.....", U"........"},
      {"wide over a narrow before a wide", U"x\u4E00", 0, 0, U"\u4E01", U"丁<......", U"........"},
      {"tail of a wrapped wide character: the spacer head goes", U"abcdefg\u4E00", 1, 1, U"z", U"abcdefg.",
       U".z......"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Term term(8, 3);
    term.print(c.setup);
    term.moveTo(c.x, c.y);
    term.print(c.text);
    EXPECT_EQ(term.text(0), c.row0);
    EXPECT_EQ(term.text(1), c.row1);
  }
}

// --------------------------------------------------------------- graphemes

struct ClusterCase {
  const char* name;
  bool clustering;
  std::u32string_view text;
  std::u32string row;
  std::vector<std::u32string> clusters; // of the cells from column 0
  // The cursor column after printing. It shows how many cells the text took, even where the row
  // text looks the same, as with a dropped selector.
  std::uint16_t x;
};

void runClusterCases(std::span<const ClusterCase> cases) {
  for (const ClusterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must stay silent, so the log is captured per case. It is declared before the
    // terminal and so destroyed after it.
    LogCapture log;
    Term term(8, 2);
    term.mode(Mode::grapheme_clustering, c.clustering);
    term.print(c.text);
    EXPECT_EQ(term.text(0), c.row);
    // Only the listed cells are compared, so a case may stop early. An empty entry stands for a
    // spacer tail, which must hold no code point and no grapheme.
    for (std::size_t i = 0; i < c.clusters.size(); ++i)
      EXPECT_EQ(term.cluster(static_cast<std::uint16_t>(i), 0), c.clusters[i]) << "cell " << i;
    EXPECT_EQ(term.x(), c.x);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(Print, GraphemesWithClustering) {
  // Joining can change the width of a cell already written. VS16 takes the heart from one cell to
  // two, VS15 takes the watch from two to one, and a skin tone, two cells wide by itself, joins
  // the narrow hand without widening it. After U+AC01 the vowel breaks off, has no width and gets
  // no cell.
  const ClusterCase cases[] = {
      {"combining acute joins", true, U"e\u0301x", U"ex......", {U"e\u0301", U"x"}, 2},
      {"VS16 widens a text-default emoji", true, U"\u2764\uFE0F", U"❤<......", {U"\u2764\uFE0F"}, 2},
      {"VS16 after a letter is dropped", true, U"a\uFE0F", U"a.......", {U"a"}, 1},
      {"ZWJ sequence is one wide cell",
       true,
       U"\U0001F468\u200D\U0001F469",
       U"\U0001F468<......",
       {U"\U0001F468\u200D\U0001F469"},
       2},
      {"ZWJ after a letter does not join the next emoji",
       true,
       U"a\u200D\U0001F469",
       U"a\U0001F469<.....",
       {U"a\u200D", U"\U0001F469"},
       3},
      {"regional indicators pair up",
       true,
       U"\U0001F1E6\U0001F1E8\U0001F1E6\U0001F1E8",
       U"\U0001F1E6<\U0001F1E6<....",
       {U"\U0001F1E6\U0001F1E8", U"", U"\U0001F1E6\U0001F1E8"},
       4},
      {"VS15 narrows a wide emoji", true, U"\u231A\uFE0Ex", U"⌚x......", {U"\u231A\uFE0E", U"x"}, 2},
      {"skin tone keeps a narrow base narrow",
       true,
       U"\u261D\U0001F3FB",
       U"☝.......",
       {U"\u261D\U0001F3FB"},
       1},
      {"keycap", true, U"1\uFE0F\u20E3", U"1<......", {U"1\uFE0F\u20E3"}, 2},
      {"zero width at column 0 is dropped silently", true, U"\u0301a", U"a.......", {U"a"}, 1},
      {"Hangul syllable after a break", true, U"\uAC01\u1161", U"각<......", {U"\uAC01", U""}, 2},
      {"two ideographs stay apart", true, U"\u4E00\u4E01", U"一<丁<....", {U"\u4E00"}, 4},
  };
  runClusterCases(cases);
}

TEST(Print, GraphemesWithoutClustering) {
  // Without clustering, zero-width code points still join the cell before them, but break rules
  // and width changes do not apply. The woman after the ZWJ therefore gets two cells of her own,
  // while the ZWJ stays with the man, and the heart keeps VS16 in a single cell.
  const ClusterCase cases[] = {
      {"combining acute joins", false, U"e\u0301x", U"ex......", {U"e\u0301", U"x"}, 2},
      {"VS16 stays with a pictograph, width unchanged",
       false,
       U"\u2764\uFE0F",
       U"❤.......",
       {U"\u2764\uFE0F"},
       1},
      {"VS16 after a letter is dropped", false, U"a\uFE0F", U"a.......", {U"a"}, 1},
      {"ZWJ sequence: each emoji in cells of its own",
       false,
       U"\U0001F468\u200D\U0001F469",
       U"\U0001F468<\U0001F469<....",
       {U"\U0001F468\u200D", U"", U"\U0001F469"},
       4},
      {"zero width joins the wide cell before it",
       false,
       U"\u4E00\u0301",
       U"一<......",
       {U"\u4E00\u0301"},
       2},
  };
  runClusterCases(cases);
}

TEST(Print, ZeroWidthWithNothingBeforeIt) {
  LogCapture log;
  Term term(8, 2);
  term.print(U"\u0301");
  term.moveTo(3, 0);
  term.print(U"\u0301"); // an empty cell before the cursor
  EXPECT_EQ(term.text(0), U"........");
  const std::string line = "[warn] terminal: zero-width character with no prior character, ignoring";
  // One warning for each of the two marks, in order. With clustering on, the same mark at column 0
  // is dropped without a message, as the clustering table expects.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{line, line}));
}

TEST(Print, ClusterAtTheRightEdge) {
  // VS16 asks for a second cell the row does not have: with autowrap the
  // cluster moves to the next row, without it the selector is dropped.
  Term term(4, 3);
  term.mode(Mode::grapheme_clustering, true);
  // The heart first fits in column 3 as a narrow character and takes U+0308 there. VS16 then asks
  // for two cells, so the heart moves down with both marks and column 3 turns into a spacer head.
  term.print(U"abc\u2764\u0308\uFE0F");
  EXPECT_EQ(term.text(0), U"abc>");
  EXPECT_TRUE(term.row(0).wrap());
  EXPECT_EQ(term.text(1), U"❤<..");
  EXPECT_EQ(term.cluster(0, 1), U"\u2764\u0308\uFE0F");
  EXPECT_EQ(term.x(), 2);
  // The old cell must give up its grapheme in the move; otherwise the spacer head would still own
  // the marks that now belong to the cell below.
  EXPECT_FALSE(term.cell(3, 0).hasGrapheme());

  term.mode(Mode::autowrap, false);
  term.moveTo(0, 2);
  term.print(U"abc\u2764\uFE0F");
  EXPECT_EQ(term.text(2), U"abc❤");
  EXPECT_EQ(term.cluster(3, 2), U"\u2764");
  EXPECT_EQ(term.x(), 3);

  // Margins on the last column: no row has room, with autowrap either.
  term.mode(Mode::autowrap, true);
  // With both margins on column 3 the region is one column wide, so wrapping would not make room.
  // The heart stays narrow beside the cluster moved here earlier, and the selector is dropped.
  term.t.scrolling_region.left = 3;
  term.t.scrolling_region.right = 3;
  term.moveTo(3, 1);
  term.print(U"\u2764\uFE0F");
  EXPECT_EQ(term.text(1), U"❤<.❤");
  EXPECT_EQ(term.cluster(3, 1), U"\u2764");
}

TEST(Print, ClusterMovedToTheNextRowKeepsItsCharacters) {
  // The base was translated when it was printed; moving the cluster must
  // not translate it again under the set now in force.
  Term term(4, 2);
  term.mode(Mode::grapheme_clustering, true);
  term.print(U"abc\u2764");
  // The change comes between the heart and its selector. Translated again under this set, U+2764
  // would become a space, as it lies past 0xFF.
  term.t.configureCharset(CharsetSlot::g0, Charset::dec_special);
  term.print(U"\uFE0F");
  EXPECT_EQ(term.text(1), U"❤<..");
}

TEST(Print, SelectorsOnTheLastColumns) {
  // A wide emoji ending at the right edge waits on its tail; VS15 narrows
  // it and the cursor stands on the freed cell.
  Term term(4, 2);
  term.mode(Mode::grapheme_clustering, true);
  // The watch takes columns 2 and 3 and leaves a wrap pending. Narrowing it frees column 3, so the
  // pending wrap has to go too, or the 'z' below would land on the next row.
  term.print(U"ab\u231A\uFE0E");
  EXPECT_EQ(term.text(0), U"ab⌚.");
  EXPECT_EQ(term.x(), 3);
  EXPECT_FALSE(term.pending());
  term.print(U"z");
  EXPECT_EQ(term.text(0), U"ab⌚z");
  // A wide emoji ending one column short: the cursor steps back onto the
  // freed cell rather than leave a gap.
  term.moveTo(0, 1);
  // The watch takes columns 1 and 2 and the cursor moves on to 3. When VS15 frees column 2 the
  // cursor goes back there, so 'z' follows the watch directly.
  term.print(U"a\u231A\uFE0Ez");
  EXPECT_EQ(term.text(1), U"a⌚z.");
}

TEST(Print, BreakInsideAClusterStoredBeforeClustering) {
  // "a" U+200B was joined while the mode was off, without the rules; with
  // the mode on, a mark after it starts a cluster of its own (and, having
  // no width, goes nowhere).
  Term term(8, 2);
  term.print(U"a\u200B");
  term.mode(Mode::grapheme_clustering, true);
  // The 'b' lands in column 1, which shows that the dropped mark did not move the cursor.
  term.print(U"\u0301b");
  EXPECT_EQ(term.cluster(0, 0), U"a\u200B");
  EXPECT_EQ(term.text(0), U"ab......");
}

TEST(Print, MarkAfterTheLastColumnWithoutAutowrap) {
  // The cursor waits on the character it just printed in the last column;
  // the mark belongs to that character, not to the one left of it.
  for (bool clustering : {false, true}) {
    SCOPED_TRACE(clustering);
    Term term(4, 2);
    term.mode(Mode::autowrap, false);
    term.mode(Mode::grapheme_clustering, clustering);
    // Normally a mark joins the cell left of the cursor. After 'd' the cursor still stands on
    // column 3 itself, so going one cell to the left would put the mark on 'c'.
    term.print(U"abcd\u0301");
    EXPECT_EQ(term.cluster(3, 0), U"d\u0301");
    EXPECT_EQ(term.cluster(2, 0), U"c");
  }
}

TEST(Print, ClustersAreBounded) {
  Term term(8, 2);
  term.print(U"a");
  for (int i = 0; i < 100; ++i) term.print(U"\u0301");
  // The limit counts the base character too. Marks beyond it are dropped, while print still
  // reports success and the cursor stays where it was.
  EXPECT_EQ(term.cluster(0, 0).size(), kMaxClusterCodepoints);
  EXPECT_EQ(term.x(), 1);
}

// ----------------------------------------------------------- cell content

TEST(Print, CellsCarryTheCursorsAttributes) {
  Term term(8, 2);
  Screen& s = term.s();
  s.cursor.style.flags = screen::Style::bold;
  // A change to cursor.style has to be followed by this call, which brings style_id in line with
  // it; printed cells take the id.
  ASSERT_TRUE(s.manualStyleUpdate());
  s.cursor.protected_ = true;
  s.cursor.semantic_content = screen::SemanticContent::input;
  term.print(U"ab\u4E00");
  const std::uint16_t id = s.cursor.style_id;
  ASSERT_NE(id, 0);
  // Columns 2 and 3 are the head and tail of the wide character. The tail must carry the same
  // attributes as the head, and it holds a style reference of its own.
  for (std::uint16_t x = 0; x < 4; ++x) {
    EXPECT_EQ(term.cell(x, 0).styleId(), id);
    EXPECT_TRUE(term.cell(x, 0).isProtected());
    EXPECT_EQ(term.cell(x, 0).semanticContent(), screen::SemanticContent::input);
  }
  EXPECT_TRUE(term.row(0).styled());
  EXPECT_TRUE(term.row(0).dirty());
  const screen::Page& page = s.cursor.page_pin->node->page;
  EXPECT_EQ(page.styles.refCount(page.base(), id), 5); // four cells and the cursor

  // Printing over them in the default style gives the references back
  // (the tail goes with its wide character).
  s.cursor.style = {};
  ASSERT_TRUE(s.manualStyleUpdate());
  term.moveTo(0, 0);
  term.print(U"xyz");
  // Of the five references the cursor's went with the style update, three went as x, y and z
  // replaced a, b and the wide head, and the last went with the tail cleared by 'z'.
  EXPECT_EQ(page.styles.refCount(page.base(), id), 0);
  EXPECT_EQ(term.text(0), U"xyz.....");
}

TEST(Print, HyperlinksOnPrintedCells) {
  Term term(8, 2);
  Screen& s = term.s();
  ASSERT_TRUE(s.startHyperlink("https://a.example", std::nullopt));
  term.print(U"ab");
  s.endHyperlink();
  // Ending the link affects only later cells. The two already printed keep theirs.
  term.print(U"c");
  EXPECT_TRUE(term.cell(0, 0).hyperlink());
  EXPECT_TRUE(term.cell(1, 0).hyperlink());
  EXPECT_FALSE(term.cell(2, 0).hyperlink());
  // Over a linked cell without a link: the link goes, and with the last one
  // the row's mark.
  term.moveTo(0, 0);
  term.print(U"xy");
  EXPECT_FALSE(term.cell(0, 0).hyperlink());
  // The row's mark may go only when no linked cell is left. Here x and y replaced both of them,
  // and 'c' had no link.
  EXPECT_FALSE(term.row(0).hyperlink());
}

TEST(Print, MoreCellsThanAReferenceCountHolds) {
  // One row of 65,535 cells and the cursor hold more references than a
  // 16-bit count: the last cell goes without the style, and printing goes on.
  Term term(65'535, 1);
  Screen& s = term.s();
  s.cursor.style.flags = screen::Style::italic;
  ASSERT_TRUE(s.manualStyleUpdate());
  const std::uint16_t style = s.cursor.style_id;
  // The cursor holds one reference before the first cell. The cell at 65,533 brings the count to
  // 65,535, the most that 16 bits hold, so the one at 65,534 must be stored with style 0.
  for (int i = 0; i < 65'535; ++i) ASSERT_TRUE(term.t.print(U'x'));
  EXPECT_EQ(term.cell(65'533, 0).styleId(), style);
  EXPECT_EQ(term.cell(65'534, 0).codepoint(), U'x');
  EXPECT_EQ(term.cell(65'534, 0).styleId(), 0);
}

TEST(Print, ARunOverOtherStylesStopsTakingTheCursorStyleAtItsLimit) {
  // Two bold cells at the end of a 65,535-column row, italic cells and the
  // cursor one reference short of the count's limit, then a run of two over
  // the bold cells: the first takes the last reference, the second goes
  // without the style, and both bold references are let go.
  Term term(65'535, 1);
  Screen& s = term.s();
  const std::vector<std::uint8_t> xs(4096, 'x');
  s.cursor.style.flags = screen::Style::bold;
  ASSERT_TRUE(s.manualStyleUpdate());
  const std::uint16_t bold = s.cursor.style_id;
  term.moveTo(65'533, 0);
  // These two cells are written first, while bold is the cursor's style. Once the cursor turns
  // italic, they alone hold bold.
  ASSERT_EQ(term.t.printAsciiRun(xs.data(), 2), 2u);
  term.moveTo(0, 0);
  s.cursor.style.flags = screen::Style::italic;
  ASSERT_TRUE(s.manualStyleUpdate());
  const std::uint16_t italic = s.cursor.style_id;
  // The row is filled in runs no longer than the buffer: fifteen of 4,096 and one of 4,093 make
  // 65,533 cells, which ends just before the bold pair.
  for (std::size_t left = 65'533; left > 0;) {
    const std::size_t n = std::min(left, xs.size());
    ASSERT_EQ(term.t.printAsciiRun(xs.data(), n), n);
    left -= n;
  }
  const screen::Page& page = s.cursor.page_pin->node->page;
  // 65,533 italic cells and the cursor make 65,534 references, one below the limit. The run below
  // depends on exactly this start, hence an ASSERT.
  ASSERT_EQ(page.styles.refCount(page.base(), italic), 0xFFFF - 1);
  ASSERT_EQ(page.styles.refCount(page.base(), bold), 2);
  term.moveTo(65'533, 0);
  const std::uint8_t yz[] = {'y', 'z'};
  // The run must report both characters as printed although only the first gets the style; a lack
  // of references is not a reason to stop.
  ASSERT_EQ(term.t.printAsciiRun(yz, 2), 2u);
  EXPECT_EQ(term.cell(65'533, 0).styleId(), italic);
  EXPECT_EQ(term.cell(65'534, 0).styleId(), 0);
  EXPECT_EQ(term.cell(65'534, 0).codepoint(), U'z');
  EXPECT_EQ(page.styles.refCount(page.base(), italic), 0xFFFF);
  // The second cell ends up without a style but must still release its old one. If that were
  // skipped, bold would stay alive with one reference and no cell using it.
  EXPECT_FALSE(page.styles.isLive(page.base(), bold));
}

TEST(Print, LinkThatCannotBeStored) {
  // The page's link map fills and the larger page cannot be had: the cell
  // is printed without the link, the failure logged, and the next cells
  // carry the link again once the page can grow.
  LogCapture log;
  // Term builds its terminal with the heap allocator, so this test sets up its own with the
  // failing one. The soundness check and deinit that Term would do are therefore written out at
  // the end.
  screen::testing::FailOnceAllocator alloc(heapAllocator());
  Terminal::Options opts;
  opts.cols = 80;
  opts.rows = 24;
  auto made = Terminal::init(alloc, opts);
  ASSERT_TRUE(made);
  Terminal& t = *made;
  Screen& s = *t.screens.active_screen;
  ASSERT_TRUE(s.startHyperlink("https://a.example", std::nullopt));
  // Armed only after the terminal and the link exist, so that the failure hits the growth of the
  // page and not the setup.
  alloc.failIn(0);
  const std::string want = "[warn] terminal: error reallocating for more hyperlink space, ignoring hyperlink "
                           "err=error.OutOfMemory";
  // True once the newest log line is a warning; rfind with position 0 tests only the start of the
  // line. The loop below can then stop right after the cell that failed.
  auto failed = [&] { return !log.lines().empty() && log.lines().back().rfind("[warn]", 0) == 0; };
  // The bound keeps the loop finite if the link map does not fill. In that case the checks after
  // it fail, as no warning was logged.
  for (int printed = 0; printed < 50'000 && !failed(); ++printed) ASSERT_TRUE(t.print(U'x'));
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back(), want);
  // The cell just written is the one before the cursor.
  EXPECT_FALSE(s.cursor.page_cell[-1].hyperlink());
  // The cell before the failed one was stored earlier and must keep its link.
  EXPECT_TRUE(s.cursor.page_cell[-2].hyperlink());
  ASSERT_TRUE(t.print(U'y'));
  EXPECT_TRUE(s.cursor.page_cell[-1].hyperlink());
  screen::testing::expectSound(s);
  // The pages came from this allocator, so they have to go back to the same one.
  t.deinit(alloc);
}

TEST(Print, KittyPlaceholderMarksTheRow) {
  Term term(8, 2);
  term.print(U"\U0010EEEE");
  // The mark belongs to the row that holds the placeholder; the row below must not get it.
  EXPECT_TRUE(term.row(0).kittyVirtualPlaceholder());
  EXPECT_FALSE(term.row(1).kittyVirtualPlaceholder());
}

TEST(Print, ManyStylesAndGraphemesGrowTheirPages) {
  // Thousands of distinct styles and clusters on one screen: the pages grow
  // (and split) under the writes, and printing never fails.
  Term term(50, 20);
  Screen& s = term.s();
  // The two low bytes of i go into the colour, so all 6,000 styles differ. Each pass fills one
  // cell, which makes 120 rows of 50 on a screen of 20, so old rows keep scrolling off while new
  // styles arrive.
  for (std::uint32_t i = 0; i < 6000; ++i) {
    s.cursor.style.fg_color =
        screen::Style::Color::rgb({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 1});
    ASSERT_TRUE(s.manualStyleUpdate());
    term.print(U"e\u0301\u0302");
  }
  screen::testing::expectSound(s);
  std::size_t nodes = 0;
  for (const screen::PageListNode* n = s.pages.first; n != nullptr; n = n->next) ++nodes;
  EXPECT_GE(nodes, 1u);
  // Taken after the loop, because a page reference from before it could point to a page that has
  // since been replaced.
  const screen::Page& page = s.cursor.page_pin->node->page;
  EXPECT_GT(page.capacity.styles, screen::PageList::standardCapacityFor(50).styles);
  // 6,000 cells are exactly 120 full rows, so the cursor waits in column 49 and this reads column
  // 48. That is as good as the last cell, since each cell got the same cluster.
  EXPECT_EQ(term.cluster(term.x() - 1, term.y()), U"e\u0301\u0302");
}

// ------------------------------------------------------------- insert, REP

TEST(Print, InsertMode) {
  Term term(8, 2);
  term.print(U"abcdef");
  term.mode(Mode::character_insert, true);
  term.moveTo(3, 0);
  // The cells from column 3 on move right by one before the write, so "def" ends up in columns 4
  // to 6. The cursor moves past the new character only.
  term.print(U"X");
  EXPECT_EQ(term.text(0), U"abcXdef.");
  EXPECT_EQ(term.x(), 4);
  // In the last column nothing is pushed: the character overwrites.
  term.moveTo(7, 0);
  term.print(U"Y");
  EXPECT_EQ(term.text(0), U"abcXdefY");
}

TEST(Print, Repeat) {
  struct Case {
    const char* name;
    std::u32string_view text;
    std::uint16_t count;
    std::u32string row;
  };
  // The count is for extra copies: 'x' with 3 gives four in all, and the wide character with 2
  // gives three, or six cells. With nothing printed before, the call still succeeds and writes
  // nothing.
  const Case cases[] = {
      {"a letter", U"x", 3, U"xxxx...."},
      {"zero counts as one", U"x", 0, U"xx......"},
      {"a wide character", U"\u4E00", 2, U"一<一<一<.."},
      {"a cluster repeats its first code point", U"e\u0301", 2, U"eee....."},
      {"nothing printed yet", U"", 3, U"........"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Term term(8, 2);
    term.print(c.text);
    ASSERT_TRUE(term.t.printRepeat(c.count));
    EXPECT_EQ(term.text(0), c.row);
    if (!c.text.empty()) {
      // The original cell must keep its whole cluster. The copies get cells of their own with the
      // first code point only, so the accent is not repeated.
      EXPECT_EQ(term.cluster(0, 0), std::u32string(c.text));
    }
  }
}

TEST(Print, RepeatWrapsAndRemembersAcrossMoves) {
  Term term(4, 3);
  term.print(U"ab");
  term.moveTo(0, 2);
  // Four copies fill the bottom row and the fifth wraps, which scrolls the screen by one. "ab"
  // leaves at the top, the empty middle row becomes row 0, and the copies end up in rows 1 and 2.
  ASSERT_TRUE(term.t.printRepeat(5));
  EXPECT_EQ(term.text(0), U"....");
  EXPECT_EQ(term.text(1), U"bbbb");
  EXPECT_EQ(term.text(2), U"b...");
}

} // namespace
} // namespace tolvik::emulation
