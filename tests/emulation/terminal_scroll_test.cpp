// Index, line feed, SU and RI on a 24x80 terminal, and the margins that
// bound them: what moves, what enters the scrollback (only a full-width
// region at the top of the screen feeds it), where the cursor ends, and the
// accepted and refused forms of DECSTBM and DECSLRM; and many index calls
// at once against the same number made one by one.
#include "support/log_capture.h"
#include "support/page_dump.h"
#include "support/stream_fixture.h"
#include "support/terminal_fixture.h"

#include <gtest/gtest.h>

namespace tolvik::emulation {
namespace {

using testing::TerminalFixture;

std::string label(std::uint32_t y) { return "r" + std::to_string(y); }

TEST(TerminalMargins, TopAndBottomAcceptedAndRefused) {
  struct Case {
    const char* name;
    std::uint16_t top, bottom;
    ScrollingRegion want;
    bool homed;
  };
  const Case cases[] = {
      {"one row is refused", 10, 10, {0, 23, 0, 79}, false},
      {"inverted is refused", 20, 5, {0, 23, 0, 79}, false},
      {"5;20", 5, 20, {4, 19, 0, 79}, true},
      {"bottom past the screen", 1, 100, {0, 23, 0, 79}, true},
      {"top only", 3, 0, {2, 23, 0, 79}, true},
      {"no parameters reset", 0, 0, {0, 23, 0, 79}, true},
  };
  for (const Case& c : cases) {
    TerminalFixture f;
    f.t.scrolling_region = {2, 12, 0, 79};
    if (c.top == 0 && c.bottom == 0) f.t.scrolling_region = {7, 12, 0, 79};
    f.at(30, 15);
    f.t.setTopAndBottomMargin(c.top, c.bottom);
    if (c.homed) {
      EXPECT_EQ(f.t.scrolling_region, c.want) << c.name;
      EXPECT_EQ(f.cursor().x, 0) << c.name;
      EXPECT_EQ(f.cursor().y, 0) << c.name;
    } else {
      EXPECT_EQ(f.t.scrolling_region, (ScrollingRegion{2, 12, 0, 79})) << c.name;
      EXPECT_EQ(f.cursor().x, 30) << c.name;
    }
  }
}

TEST(TerminalMargins, LeftAndRightNeedMode69) {
  TerminalFixture f;
  f.at(30, 15);
  f.t.setLeftAndRightMargin(5, 10);
  EXPECT_EQ(f.t.scrolling_region, (ScrollingRegion{0, 23, 0, 79}));
  EXPECT_EQ(f.cursor().x, 30);

  f.t.modes.set(Mode::left_right_margins, true);
  f.t.setLeftAndRightMargin(5, 10);
  EXPECT_EQ(f.t.scrolling_region, (ScrollingRegion{0, 23, 4, 9}));
  EXPECT_EQ(f.cursor().x, 0);
  EXPECT_EQ(f.cursor().y, 0);
  f.t.setLeftAndRightMargin(9, 9); // one column: refused
  EXPECT_EQ(f.t.scrolling_region, (ScrollingRegion{0, 23, 4, 9}));

  // In origin mode the cursor goes to the region's top-left.
  f.t.setTopAndBottomMargin(3, 20);
  f.t.modes.set(Mode::origin, true);
  f.t.setLeftAndRightMargin(5, 200);
  EXPECT_EQ(f.t.scrolling_region, (ScrollingRegion{2, 19, 4, 79}));
  EXPECT_EQ(f.cursor().x, 4);
  EXPECT_EQ(f.cursor().y, 2);

  // CSI s: with the mode the margins reset, without it the cursor is saved.
  f.t.saveCursorOrResetMargins();
  EXPECT_EQ(f.t.scrolling_region, (ScrollingRegion{2, 19, 0, 79}));
  EXPECT_FALSE(f.screen().saved_cursor.has_value());
  f.t.modes.set(Mode::left_right_margins, false);
  f.at(7, 8);
  f.cursor().pending_wrap = true;
  f.t.saveCursorOrResetMargins();
  ASSERT_TRUE(f.screen().saved_cursor.has_value());
  EXPECT_EQ(f.screen().saved_cursor->x, 7);
  EXPECT_EQ(f.screen().saved_cursor->y, 8);
  EXPECT_TRUE(f.screen().saved_cursor->pending_wrap);
  EXPECT_TRUE(f.screen().saved_cursor->origin);
}

TEST(TerminalIndex, AtTheBottomOfTheScreenPushesTheTopRowIntoTheScrollback) {
  TerminalFixture f;
  f.labelRows();
  f.at(5, 23);
  f.cursor().pending_wrap = true;
  ASSERT_TRUE(f.t.index());
  EXPECT_EQ(f.historyRows(), 1u);
  EXPECT_EQ(f.historyRow(0), "r0");
  EXPECT_EQ(f.row(0), "r1");
  EXPECT_EQ(f.row(22), "r23");
  EXPECT_EQ(f.row(23), "");
  EXPECT_EQ(f.cursor().x, 5);
  EXPECT_EQ(f.cursor().y, 23);
  EXPECT_FALSE(f.cursor().pending_wrap);
  f.expectSound();

  // Not at the bottom: only the cursor moves.
  f.at(5, 10);
  ASSERT_TRUE(f.t.index());
  EXPECT_EQ(f.cursor().y, 11);
  EXPECT_EQ(f.historyRows(), 1u);
}

TEST(TerminalIndex, ARegionBelowTheTopScrollsAloneWithoutScrollback) {
  TerminalFixture f;
  f.labelRows();
  f.t.setTopAndBottomMargin(5, 20);
  f.at(3, 19);
  ASSERT_TRUE(f.t.index());
  EXPECT_EQ(f.historyRows(), 0u);
  for (std::uint32_t y = 0; y < 24; ++y) {
    std::string want = label(y);
    if (y >= 4 && y < 19) want = label(y + 1);
    if (y == 19) want = "";
    EXPECT_EQ(f.row(y), want) << "row " << y;
  }
  EXPECT_EQ(f.cursor().y, 19);
  EXPECT_EQ(f.cursor().x, 3);
  f.expectSound();

  // Below the region index moves on to the last row and stays there.
  f.at(3, 22);
  ASSERT_TRUE(f.t.index());
  ASSERT_TRUE(f.t.index());
  EXPECT_EQ(f.cursor().y, 23);
  EXPECT_EQ(f.row(23), "r23");
}

TEST(TerminalIndex, ATopAnchoredShortRegionFeedsTheScrollbackAndKeepsTheRowsBelow) {
  TerminalFixture f;
  f.labelRows();
  f.t.setTopAndBottomMargin(1, 10);
  f.at(0, 9);
  ASSERT_TRUE(f.t.index());
  EXPECT_EQ(f.historyRows(), 1u);
  EXPECT_EQ(f.historyRow(0), "r0");
  EXPECT_EQ(f.row(8), "r9");
  EXPECT_EQ(f.row(9), "");
  EXPECT_EQ(f.row(10), "r10");
  EXPECT_EQ(f.row(23), "r23");
  f.expectSound();
}

TEST(TerminalIndex, NarrowRegionMovesOnlyItsColumns) {
  TerminalFixture f;
  for (std::uint32_t y = 0; y < 24; ++y) f.write(y, 0, std::string(20, static_cast<char>('a' + y)));
  f.t.modes.set(Mode::left_right_margins, true);
  f.t.setLeftAndRightMargin(6, 10); // columns 5..9
  f.at(7, 23);
  ASSERT_TRUE(f.t.index());
  EXPECT_EQ(f.historyRows(), 0u);
  EXPECT_EQ(f.row(0), "aaaaabbbbbaaaaaaaaaa");
  EXPECT_EQ(f.row(22), "wwwwwxxxxxwwwwwwwwww");
  EXPECT_EQ(f.row(23), "xxxxx     xxxxxxxxxx");
  EXPECT_EQ(f.cursor().x, 7);
  EXPECT_EQ(f.cursor().y, 23);

  // Outside the left and right margins the cursor only moves down.
  f.at(2, 23);
  ASSERT_TRUE(f.t.index());
  EXPECT_EQ(f.row(0), "aaaaabbbbbaaaaaaaaaa");
  f.expectSound();
}

TEST(TerminalIndex, ABackgroundColourFillsTheNewRowOfARegion) {
  TerminalFixture f;
  f.labelRows();
  f.t.setTopAndBottomMargin(5, 20);
  screen::Screen& s = f.screen();
  s.cursor.style.bg_color = screen::Style::Color::palette(4);
  ASSERT_TRUE(s.manualStyleUpdate());
  f.at(0, 19);
  ASSERT_TRUE(f.t.index());
  EXPECT_EQ(f.row(18), "r19");
  for (std::uint16_t x = 0; x < 80; ++x) {
    const screen::Cell& c = f.cell(x, 19);
    ASSERT_EQ(c.contentTag(), screen::ContentTag::bg_color_palette) << x;
    EXPECT_EQ(c.colorPalette(), 4);
    EXPECT_EQ(c.styleId(), 0);
  }
  EXPECT_EQ(f.row(20), "r20");
  f.expectSound();
}

TEST(TerminalIndex, InputRowsContinueThePrompt) {
  TerminalFixture f;
  f.cursor().semantic_content = screen::SemanticContent::input;
  f.at(0, 3);
  ASSERT_TRUE(f.t.index());
  EXPECT_EQ(f.rowHeader(4).semanticPrompt(), screen::SemanticPrompt::prompt_continuation);
  f.cursor().semantic_content_clear_eol = true;
  ASSERT_TRUE(f.t.index());
  EXPECT_EQ(f.rowHeader(5).semanticPrompt(), screen::SemanticPrompt::none);
  EXPECT_EQ(f.cursor().semantic_content, screen::SemanticContent::output);
  EXPECT_FALSE(f.cursor().semantic_content_clear_eol);
}

// A region that starts below the top of the screen and crosses a page
// boundary: rows are copied up from the next page, and the tracked pins on
// them follow.
TEST(TerminalIndex, ARegionAcrossAPageBoundary) {
  TerminalFixture f;
  screen::Screen& s = f.screen();
  f.straddlePages(10);
  f.labelRows();

  const auto pinned = s.pages.pin({screen::PointTag::active, 4, 12});
  ASSERT_TRUE(pinned);
  auto tracked = s.pages.trackPin(*pinned);
  ASSERT_TRUE(tracked);

  f.t.setTopAndBottomMargin(3, 20); // rows 2..19
  f.at(6, 19);
  ASSERT_TRUE(f.t.index());
  for (std::uint32_t y = 0; y < 24; ++y) {
    std::string want = label(y);
    if (y >= 2 && y < 19) want = label(y + 1);
    if (y == 19) want = "";
    EXPECT_EQ(f.row(y), want) << "row " << y;
  }
  const auto moved = s.pages.pointFromPin(screen::PointTag::active, **tracked);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->y, 11u); // row 12's text is now on row 11
  EXPECT_EQ(moved->x, 4);
  EXPECT_EQ(f.cursor().y, 19);
  EXPECT_EQ(f.cursor().x, 6);
  s.pages.untrackPin(*tracked);
  f.expectSound();
}

// The row copied up across the boundary brings links the upper page, at
// its 16-bit bound, cannot take: it arrives without them, text intact.
TEST(TerminalIndex, ARowCopiedIntoAPageFullOfLinksKeepsItsText) {
  TerminalFixture f;
  testing::LogCapture log;
  f.straddlePages(23);
  f.labelRows();
  for (std::uint16_t x = 0; x < 80; ++x)
    ASSERT_TRUE(f.link(x, 23, "https://source.example/" + std::to_string(x)));
  // Row 1, the one erased, holds none: erasing it frees nothing.
  ASSERT_TRUE(f.fillWithLinks(2, 23)) << "the page took every link";
  f.expectSound();
  log.clear();

  f.t.setTopAndBottomMargin(2, 24); // rows 1..23
  f.at(0, 23);
  ASSERT_TRUE(f.t.index());
  f.expectSound();
  EXPECT_EQ(f.row(1), "r2");
  EXPECT_EQ(f.row(22), "r23");
  EXPECT_EQ(f.row(23), "");
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back(),
            "[warn] page_list: eraseRowBounded copied a row without what did not fit err=error.OutOfSpace");
}

TEST(TerminalLinefeed, CarriageReturnOnlyWithLnm) {
  TerminalFixture f;
  f.at(10, 2);
  f.t.linefeed();
  EXPECT_EQ(f.cursor().x, 10);
  EXPECT_EQ(f.cursor().y, 3);
  f.t.modes.set(Mode::linefeed_newline, true);
  f.t.linefeed();
  EXPECT_EQ(f.cursor().x, 0);
  EXPECT_EQ(f.cursor().y, 4);
}

void printAll(Terminal& t, std::u32string_view text) {
  for (char32_t c : text) ASSERT_TRUE(t.print(c));
}

// Pages that were only scrolled through are recycled without being cleared,
// so every way of writing a cell must leave its page marked: whatever was
// written and then scrolled out of the budget never shows up in a new row.
TEST(TerminalLinefeed, NothingWrittenComesBackInARecycledRow) {
  using Write = void (*)(Terminal&);
  struct Case {
    const char* name;
    Write write;
  };
  const Case cases[] = {
      {"text", [](Terminal& t) { printAll(t, U"abc"); }},
      {"wide and combining", [](Terminal& t) { printAll(t, U"e\u0301 \u4e00"); }},
      {"erase in a background colour",
       [](Terminal& t) {
         screen::Screen& s = t.activeScreen();
         s.cursor.style.bg_color = screen::Style::Color::palette(4);
         ASSERT_TRUE(s.manualStyleUpdate());
         t.eraseLine(EraseLine::complete, false);
         s.cursor.style = screen::Style{};
         ASSERT_TRUE(s.manualStyleUpdate());
       }},
      {"screen alignment", [](Terminal& t) { ASSERT_TRUE(t.decaln()); }},
      {"narrow run",
       [](Terminal& t) {
         const std::uint32_t run[] = {'r', 'u', 'n'};
         ASSERT_EQ(t.printNarrowRun(run, 3), 3u);
       }},
      {"insert mode",
       [](Terminal& t) {
         t.modes.set(Mode::character_insert, true);
         printAll(t, U"xyz");
         t.modes.set(Mode::character_insert, false);
       }},
      {"hyperlink",
       [](Terminal& t) {
         ASSERT_TRUE(t.activeScreen().startHyperlink("https://a.example", std::nullopt));
         printAll(t, U"link");
         t.activeScreen().endHyperlink();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 1,000 columns: 46 rows a page, so a budget of four standard pages is
    // passed after about 180 rows.
    TerminalFixture f(5, 1000, 4 * screen::kStandardPageSize);
    c.write(f.t);
    f.t.setCursorPos(5, 1);
    for (int i = 0; i < 1000; ++i) f.t.linefeed();
    const screen::PageList& pages = f.screen().pages;
    std::uint64_t rows = 0;
    bool blank = true;
    for (const screen::PageListNode* n = pages.first; n != nullptr; n = n->next) {
      for (std::uint16_t y = 0; y < n->page.size.rows; ++y) {
        for (const screen::Cell& cell : n->page.getCells(n->page.getRow(y)))
          blank = blank && cell == screen::Cell{};
        ++rows;
      }
    }
    EXPECT_TRUE(blank);
    EXPECT_LT(rows, 1000u); // the budget was reached: pages were recycled
    f.expectSound();
  }
}

// Printed lines the way the stream prints them: runs of plain text, the
// character that wraps one at a time.
void printLine(Terminal& t, std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = t.printAsciiRun(bytes + i, text.size() - i);
    if (n == 0) {
      ASSERT_TRUE(t.print(static_cast<char32_t>(text[i])));
      i += 1;
    }
    i += n;
  }
  t.carriageReturn();
  t.linefeed();
}

// A recycled page clears each row only as far as printing reached in it:
// long, wrapped and full rows left behind by the budget never show through
// the short lines printed over them later, at several widths and after the
// width changed and came back.
TEST(TerminalLinefeed, LongRowsLeaveNothingInTheShortRowsThatReuseThem) {
  for (const std::uint16_t cols : {std::uint16_t{120}, std::uint16_t{200}, std::uint16_t{1000}}) {
    SCOPED_TRACE(cols);
    TerminalFixture f(5, cols, 2 * screen::kStandardPageSize);
    const std::uint32_t page_rows = f.screen().pages.first->page.capacity.rows;
    const std::size_t lengths[] = {cols, 1, cols - 1u, 2u * cols + 3u, cols / 2u, 3};
    const auto longLines = [&](std::uint32_t count) {
      for (std::uint32_t i = 0; i < count; ++i)
        printLine(f.t, std::string(lengths[i % std::size(lengths)], static_cast<char>('a' + i % 26)));
    };
    longLines(6 * page_rows);
    ASSERT_TRUE(f.t.resize(heapAllocator(), static_cast<std::uint16_t>(cols / 2 + 1), 5));
    longLines(2 * page_rows);
    ASSERT_TRUE(f.t.resize(heapAllocator(), cols, 5));
    longLines(6 * page_rows);

    // Enough short lines that every row of the list is one of them.
    std::uint32_t label = 0;
    for (; label < 8 * page_rows; ++label) printLine(f.t, std::to_string(label % 1000));
    const screen::PageList& pages = f.screen().pages;
    ASSERT_LE(pages.page_size, 3 * screen::kStandardPageSize); // pages were recycled
    std::uint64_t left = pages.total_rows;
    for (const screen::PageListNode* n = pages.first; n != nullptr; n = n->next) {
      for (std::uint16_t y = 0; y < n->page.size.rows; ++y, --left) {
        // The last rows are the active area's: the cursor's blank row last.
        const std::string want = left == 1 ? "" : std::to_string((label - (left - 1)) % 1000);
        std::string got;
        bool blank_after = true;
        for (const screen::Cell& cell : n->page.getCells(n->page.getRow(y))) {
          if (got.size() < want.size()) got += static_cast<char>(cell.codepoint());
          else blank_after = blank_after && cell == screen::Cell{};
        }
        ASSERT_EQ(got, want) << "row " << left << " from the bottom";
        ASSERT_TRUE(blank_after) << "row " << left << " from the bottom";
      }
    }
    f.expectSound();
  }
}

TEST(TerminalLinefeed, AFailedScrollIsLoggedAndTheCursorStaysSound) {
  testing::SwitchAllocator alloc;
  TerminalFixture f(24, 80, 64 * 1024 * 1024, alloc);
  testing::LogCapture log;
  f.at(3, 23);
  // The pools hold a few pages; the first line feed that needs a new one
  // meets the failure.
  alloc.failing = true;
  std::uint64_t history = 0;
  for (int i = 0; i < 100'000 && log.lines().empty(); ++i) {
    history = f.historyRows();
    f.t.linefeed();
  }
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "[warn] stream_terminal: error handling VT action action=linefeed err=error.OutOfMemory");
  EXPECT_EQ(f.historyRows(), history);
  EXPECT_EQ(f.cursor().x, 3);
  EXPECT_EQ(f.cursor().y, 23);
  f.expectSound();

  alloc.failing = false;
  f.t.linefeed();
  EXPECT_EQ(f.historyRows(), history + 1);
  f.expectSound();
}

TEST(TerminalScrollUp, FullWidthTopRegionFeedsTheScrollback) {
  TerminalFixture f;
  f.labelRows();
  f.at(7, 5);
  f.cursor().pending_wrap = true;
  ASSERT_TRUE(f.t.scrollUp(3));
  EXPECT_EQ(f.historyRows(), 3u);
  EXPECT_EQ(f.historyRow(2), "r2");
  EXPECT_EQ(f.row(0), "r3");
  EXPECT_EQ(f.row(20), "r23");
  EXPECT_EQ(f.row(21), "");
  EXPECT_EQ(f.cursor().x, 7);
  EXPECT_EQ(f.cursor().y, 5);
  EXPECT_TRUE(f.cursor().pending_wrap);
  f.expectSound();
}

TEST(TerminalScrollUp, RegionBelowTheTopScrollsWithoutScrollback) {
  TerminalFixture f;
  f.labelRows();
  f.t.setTopAndBottomMargin(3, 10); // rows 2..9
  f.at(7, 15);
  ASSERT_TRUE(f.t.scrollUp(3));
  EXPECT_EQ(f.historyRows(), 0u);
  EXPECT_EQ(f.row(1), "r1");
  EXPECT_EQ(f.row(2), "r5");
  EXPECT_EQ(f.row(6), "r9");
  EXPECT_EQ(f.row(7), "");
  EXPECT_EQ(f.row(9), "");
  EXPECT_EQ(f.row(10), "r10");
  EXPECT_EQ(f.cursor().x, 7);
  EXPECT_EQ(f.cursor().y, 15);
  f.expectSound();
}

TEST(TerminalReverseIndex, AtTheTopMarginInsertsALine) {
  TerminalFixture f;
  f.labelRows();
  f.t.setTopAndBottomMargin(3, 10); // rows 2..9
  f.at(5, 2);
  f.cursor().pending_wrap = true;
  f.t.reverseIndex();
  EXPECT_EQ(f.row(1), "r1");
  EXPECT_EQ(f.row(2), "");
  EXPECT_EQ(f.row(3), "r2");
  EXPECT_EQ(f.row(9), "r8");
  EXPECT_EQ(f.row(10), "r10");
  EXPECT_EQ(f.cursor().x, 5);
  EXPECT_EQ(f.cursor().y, 2);
  EXPECT_TRUE(f.cursor().pending_wrap);
  f.expectSound();

  // Elsewhere it only moves up, not past the top margin or row 0.
  f.at(5, 6);
  f.t.reverseIndex();
  EXPECT_EQ(f.cursor().y, 5);
  f.at(5, 1);
  f.t.reverseIndex();
  f.t.reverseIndex();
  EXPECT_EQ(f.cursor().y, 0);
  EXPECT_EQ(f.row(1), "r1");
}

TEST(TerminalReverseIndex, OutsideTheLeftAndRightMarginsStaysOnTheTopMargin) {
  TerminalFixture f;
  f.labelRows();
  f.t.setTopAndBottomMargin(3, 10);
  f.t.modes.set(Mode::left_right_margins, true);
  f.t.setLeftAndRightMargin(20, 40);
  f.at(5, 2);
  f.t.reverseIndex();
  EXPECT_EQ(f.cursor().y, 2);
  EXPECT_EQ(f.row(2), "r2");
  EXPECT_EQ(f.row(3), "r3");
}

// indexRows, which a graphics placement's cursor move uses, against the
// index calls it stands for: wherever the cursor stands relative to the
// margins, with a background colour, in a prompt, with text above, and for
// counts around the region's height and well past the scrollback.
TEST(TerminalIndexRows, SameAsIndexCalledThatOften) {
  struct Case {
    const char* name;
    std::string setup;
  };
  const Case cases[] = {
      {"top of an empty screen", ""},
      {"bottom with text", "a\r\nb\r\nc\r\nd\r\ne\r\nf\x1b[6;3H"},
      {"region below the top", "1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[2;4r\x1b[3;1H"},
      {"region with a background", "1\r\n2\r\n3\x1b[44m\x1b[2;5r\x1b[5;2H"},
      {"full region with a background", "1\r\n2\x1b[44m\x1b[6;1H"},
      {"below the region", "\x1b[1;3r\x1b[5;1H"},
      {"outside the side margins", "\x1b[?69h\x1b[2;4s\x1b[1;5r\x1b[5;6H"},
      {"inside the side margins", "\x1b[?69hxxxxxx\x1b[2;4s\x1b[1;5r\x1b[5;3H"},
      {"pending wrap", "\x1b[6;8Hzz"},
      {"prompt input", "\x1b]133;A\x07$ \x1b]133;B\x07ls\x1b[6;1H"},
      {"prompt cleared at the end of the line", "\x1b]133;A\x07$ \x1b]133;B;cl=line\x07\x1b[5;1H"},
  };
  const std::uint32_t counts[] = {0, 1, 2, 3, 4, 5, 6, 7, 40, 2500};
  for (const Case& c : cases) {
    for (const std::uint32_t n : counts) {
      SCOPED_TRACE(std::string(c.name) + " x" + std::to_string(n));
      testing::StreamFixture bulk(8, 6);
      testing::StreamFixture single(8, 6);
      bulk.feed(c.setup);
      single.feed(c.setup);
      ASSERT_TRUE(bulk.terminal.indexRows(n).has_value());
      for (std::uint32_t i = 0; i < n; ++i) ASSERT_TRUE(single.terminal.index().has_value());
      EXPECT_EQ(testing::pageDump(bulk.terminal), testing::pageDump(single.terminal));
    }
  }
}

} // namespace
} // namespace tolvik::emulation
