// Erasing: EL and ECH on the cursor row with wide characters on both
// boundaries and soft wraps undone, ED below, above, complete (a shell
// prompt on the bottom row sends the screen into the scrollback first, on
// the primary screen only), scrollback and scroll-complete, protection under
// each form, and the images ED 2 deletes.
#include "support/terminal_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace tolvik::emulation {
namespace {

using screen::ProtectedMode;
using screen::Wide;
using testing::TerminalFixture;

// Takes two cells: the character sits in the first and a spacer tail in the second.
constexpr char32_t kWide = U'\u4f60';

// Gives one code point per column, so an expected string is as long as the row is wide. The tail
// is tested before the empty cell, so that a tail holding no code point still shows as '>' and
// half a wide character cannot pass for a blank.
std::u32string rowCodepoints(TerminalFixture& f, std::uint32_t y) {
  std::u32string out;
  for (std::uint16_t x = 0; x < f.t.cols; ++x) {
    const screen::Cell& c = f.cell(x, y);
    out.push_back(c.wide() == Wide::spacer_tail ? U'>' : c.codepoint() == 0 ? U'.' : char32_t{c.codepoint()});
  }
  return out;
}

// Fills the eight columns of row 0: 'a' and 'b' at 0 and 1, the wide character at 2 with its tail
// at 3, then "efgh" at 4 to 7. The cursor columns in the cases refer to this layout.
void wideScene(TerminalFixture& f) {
  f.write(0, 0, "ab");
  f.writeWide(0, 2, kWide);
  f.write(0, 4, "efgh");
}

TEST(TerminalEraseLine, RowCasesWithWideCharacters) {
  struct Case {
    const char* name;
    std::uint16_t x;
    std::function<void(Terminal&)> op;
    std::u32string want;
  };
  // An erase that touches one half of the wide character must blank the other half too. EL 0 from
  // column 3 starts on the tail yet clears column 2 as well, giving "ab......"; ECH 2 from column
  // 1 covers columns 1 and 2, and the tail at 3 goes with them, giving "a...efgh".
  const Case cases[] = {
      {"EL 0 from the first half", 2, [](Terminal& t) { t.eraseLine(EraseLine::right, false); }, U"ab......"},
      {"EL 0 from the second half", 3, [](Terminal& t) { t.eraseLine(EraseLine::right, false); },
       U"ab......"},
      {"EL 1 from the first half", 2, [](Terminal& t) { t.eraseLine(EraseLine::left, false); }, U"....efgh"},
      {"EL 1 from the second half", 3, [](Terminal& t) { t.eraseLine(EraseLine::left, false); }, U"....efgh"},
      {"EL 2", 5, [](Terminal& t) { t.eraseLine(EraseLine::complete, false); }, U"........"},
      {"ECH over the first half", 2, [](Terminal& t) { t.eraseChars(1); }, U"ab..efgh"},
      {"ECH over the second half", 3, [](Terminal& t) { t.eraseChars(1); }, U"ab..efgh"},
      {"ECH ending on the first half", 1, [](Terminal& t) { t.eraseChars(2); }, U"a...efgh"},
      {"ECH 0 as 1", 0, [](Terminal& t) { t.eraseChars(0); }, U".b\u4f60>efgh"},
      {"ECH 100 to the row's end only", 5, [](Terminal& t) { t.eraseChars(100); }, U"ab\u4f60>e..."},
  };
  for (const Case& c : cases) {
    TerminalFixture f(3, 8);
    wideScene(f);
    // A full second row shows an erase that runs on: ECH 100 from column 5 has three cells left in
    // its row and must not reach this one.
    f.write(1, 0, "ijklmnop");
    f.at(c.x, 0);
    // Set by hand, although the cursor is not in the last column, so that the check below proves
    // the operation itself clears it.
    f.cursor().pending_wrap = true;
    c.op(f.t);
    EXPECT_EQ(rowCodepoints(f, 0), c.want) << c.name;
    EXPECT_EQ(f.row(1), "ijklmnop") << c.name;
    EXPECT_EQ(f.cursor().x, c.x) << c.name;
    EXPECT_FALSE(f.cursor().pending_wrap) << c.name;
    f.expectSound();
  }
}

TEST(TerminalEraseLine, RightAndCharactersUndoASoftWrap) {
  for (bool chars : {false, true}) {
    TerminalFixture f(3, 8);
    // Seven letters leave column 7 free for the filler.
    f.write(0, 0, "abcdefg");
    // The wide character that did not fit went on, leaving its filler.
    f.cell(7, 0).setWide(Wide::spacer_head);
    f.writeWide(1, 0, kWide);
    f.softWrap(0);
    // ECH 1 here erases column 3 alone, far from the row's end, and must still undo the wrap and
    // turn the filler in column 7 into an ordinary cell.
    f.at(3, 0);
    if (chars) f.t.eraseChars(1);
    else f.t.eraseLine(EraseLine::right, false);
    EXPECT_FALSE(f.rowHeader(0).wrap()) << chars;
    EXPECT_FALSE(f.rowHeader(1).wrapContinuation()) << chars;
    EXPECT_EQ(f.cell(7, 0).wide(), Wide::narrow) << chars;
    // Only the link between the rows is cut; the wide character that went on to row 1 stays whole.
    EXPECT_EQ(f.cell(0, 1).wide(), Wide::wide) << chars;
    f.expectSound();
  }
  // Left and complete leave the wrap alone.
  TerminalFixture f(3, 8);
  f.write(0, 0, "abcdefgh");
  f.softWrap(0);
  f.at(3, 0);
  // Clears columns 0 to 3, so the end of the row and its wrap are not involved.
  f.t.eraseLine(EraseLine::left, false);
  EXPECT_TRUE(f.rowHeader(0).wrap());
}

// A wide character that wrapped onto the next row left its spacer head at
// the end of the row above: erasing the character there takes the head too.
TEST(TerminalEraseChars, AWrappedWideCharacterTakesItsSpacerHead) {
  // Either half of the character, the first at column 0 or the tail at column 1, must lead back to
  // the filler on the row above.
  for (std::uint16_t x : {std::uint16_t{0}, std::uint16_t{1}}) {
    TerminalFixture f(3, 8);
    f.write(0, 0, "abcdefg");
    f.cell(7, 0).setWide(Wide::spacer_head);
    f.writeWide(1, 0, kWide);
    // These neighbours show that erasing one cell widens to the two cells of the character and no
    // further.
    f.write(1, 2, "xy");
    f.softWrap(0);
    f.at(x, 1);
    f.t.eraseChars(1);
    EXPECT_EQ(f.cell(7, 0).wide(), Wide::narrow) << x;
    EXPECT_EQ(rowCodepoints(f, 1), U"..xy....") << x;
    f.expectSound();
  }
}

// A protected cell survives when the erase is selective or when the mode is iso. The dec mode
// alone does not stop a plain erase, and a selective one spares the cell even with the mode off.
TEST(TerminalErase, ProtectionUnderEachForm) {
  struct Case {
    const char* name;
    ProtectedMode mode;
    bool selective;
    std::function<void(Terminal&, bool)> op;
    bool kept;
  };
  const auto ed2 = [](Terminal& t, bool sel) { t.eraseDisplay(EraseDisplay::complete, sel); };
  const auto el2 = [](Terminal& t, bool sel) { t.eraseLine(EraseLine::complete, sel); };
  // ECH has no selective form, so the flag is dropped and the mode alone decides. Eight cells from
  // column 0 cover the whole row.
  const auto ech = [](Terminal& t, bool) { t.eraseChars(8); };
  const Case cases[] = {
      {"iso: ED 2 keeps", ProtectedMode::iso, false, ed2, true},
      {"dec: ED 2 erases", ProtectedMode::dec, false, ed2, false},
      {"dec: DECSED 2 keeps", ProtectedMode::dec, true, ed2, true},
      {"off: DECSED 2 keeps", ProtectedMode::off, true, ed2, true},
      {"iso: EL 2 keeps", ProtectedMode::iso, false, el2, true},
      {"dec: EL 2 erases", ProtectedMode::dec, false, el2, false},
      {"dec: DECSEL 2 keeps", ProtectedMode::dec, true, el2, true},
      {"iso: ECH keeps", ProtectedMode::iso, false, ech, true},
      {"dec: ECH erases", ProtectedMode::dec, false, ech, false},
  };
  for (const Case& c : cases) {
    TerminalFixture f(3, 8);
    f.write(0, 0, "abcdefgh");
    // A pair of neighbours and a lone cell: "cd" and 'g' must survive while the unprotected 'e'
    // and 'f' between them go.
    for (std::uint16_t x : {std::uint16_t{2}, std::uint16_t{3}, std::uint16_t{6}})
      f.cell(x, 0).setProtected(true);
    f.screen().protected_mode = c.mode;
    f.at(0, 0);
    c.op(f.t, c.selective);
    EXPECT_EQ(rowCodepoints(f, 0), c.kept ? U"..cd..g." : U"........") << c.name;
    f.expectSound();
  }
}

TEST(TerminalEraseDisplay, BelowAndAbove) {
  TerminalFixture f(5, 8);
  for (std::uint32_t y = 0; y < 5; ++y) f.write(y, 0, "abcdefgh");
  // The wrap joins rows 3 and 4, which both lie wholly below the cursor row.
  f.softWrap(3);
  f.at(3, 2);
  f.cursor().pending_wrap = true;
  f.t.eraseDisplay(EraseDisplay::below, false);
  // The cursor is at column 3 of row 2 and its own cell is erased too, so "abc" is left there.
  EXPECT_EQ(f.rows(), (std::vector<std::string>{"abcdefgh", "abcdefgh", "abc", "", ""}));
  EXPECT_FALSE(f.rowHeader(3).wrap()); // cleared rows keep no flags
  EXPECT_FALSE(f.rowHeader(4).wrapContinuation());
  EXPECT_FALSE(f.cursor().pending_wrap);
  f.expectSound();

  f.at(1, 1);
  f.cursor().pending_wrap = true;
  f.t.eraseDisplay(EraseDisplay::above, false);
  // The cursor cell is included here as well: columns 0 and 1 of row 1 go, and the blanks before
  // 'c' read as spaces.
  EXPECT_EQ(f.rows(), (std::vector<std::string>{"", "  cdefgh", "abc", "", ""}));
  EXPECT_FALSE(f.cursor().pending_wrap);
  EXPECT_EQ(f.cursor().x, 1);
  EXPECT_EQ(f.cursor().y, 1);
  f.expectSound();
}

// Every erase in a colour fills exactly its cells with that background and
// no style; the cells around keep their text.
TEST(TerminalErase, ErasedCellsTakeTheCursorBackground) {
  struct Form {
    const char* name;
    std::function<void(Terminal&)> op;
    // The rows are joined by '|', so each takes nine characters and cell (x, y) is at y * 9 + x:
    // column 3 of row 2 is at index 21.
    const char* erased; // per row, '#' where a cell is erased (cursor at 3, 2)
  };
  const Form forms[] = {
      {"ED 0", [](Terminal& t) { t.eraseDisplay(EraseDisplay::below, false); },
       "........|........|...#####|########"},
      {"ED 1", [](Terminal& t) { t.eraseDisplay(EraseDisplay::above, false); },
       "########|########|####....|........"},
      {"ED 2", [](Terminal& t) { t.eraseDisplay(EraseDisplay::complete, false); },
       "########|########|########|########"},
      {"EL 0", [](Terminal& t) { t.eraseLine(EraseLine::right, false); },
       "........|........|...#####|........"},
      {"EL 1", [](Terminal& t) { t.eraseLine(EraseLine::left, false); },
       "........|........|####....|........"},
      {"EL 2", [](Terminal& t) { t.eraseLine(EraseLine::complete, false); },
       "........|........|########|........"},
      {"ECH 2", [](Terminal& t) { t.eraseChars(2); }, "........|........|...##...|........"},
  };
  const screen::Style::Color colours[] = {screen::Style::Color::none(), screen::Style::Color::palette(3),
                                          screen::Style::Color::rgb({9, 8, 7})};
  for (const Form& form : forms) {
    for (const screen::Style::Color& bg : colours) {
      SCOPED_TRACE(form.name);
      TerminalFixture f(4, 8);
      for (std::uint32_t y = 0; y < 4; ++y) f.write(y, 0, "abcdefgh");
      f.at(3, 2);
      f.cursor().style.bg_color = bg;
      f.cursor().style.set(screen::Style::bold, true); // a stored style, whose id no erased cell takes
      ASSERT_TRUE(f.screen().manualStyleUpdate());
      // With no background colour there may be no colour cell to build, and the expected blank is
      // then a default cell.
      const screen::Cell blank = screen::Cell::fromBgColor(bg).value_or(screen::Cell{});
      form.op(f.t);
      for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint16_t x = 0; x < 8; ++x) {
          // Compares the whole cell, not just its text, so a style id left behind would fail as
          // well.
          if (form.erased[y * 9 + x] == '#') EXPECT_EQ(f.cell(x, y), blank) << x << "," << y;
          else EXPECT_EQ(f.cell(x, y).codepoint(), static_cast<std::uint32_t>('a' + x)) << x << "," << y;
        }
      }
      f.expectSound();
    }
  }
}

// A row erased whole keeps none of the flags that summarise its cells.
TEST(TerminalErase, AWholeRowKeepsNoSummaryFlags) {
  const std::function<void(Terminal&)> ops[] = {
      [](Terminal& t) { t.eraseLine(EraseLine::complete, false); },
      [](Terminal& t) {
        // ECH counts from the cursor, so it must start at column 0 for its eight cells to be the
        // whole row; EL 2 works from column 3, where the test puts the cursor.
        t.activeScreen().cursorHorizontalAbsolute(0);
        t.eraseChars(8);
      },
  };
  for (const auto& op : ops) {
    TerminalFixture f(3, 8);
    f.cursor().style.set(screen::Style::bold, true);
    ASSERT_TRUE(f.screen().manualStyleUpdate());
    f.at(0, 0);
    ASSERT_TRUE(f.t.print(U'a'));
    ASSERT_TRUE(f.link(2, 0, "https://x.test"));
    // Without this the later check could pass on a row that never had the flag.
    ASSERT_TRUE(f.rowHeader(0).styled());
    f.at(3, 0);
    op(f.t);
    EXPECT_FALSE(f.rowHeader(0).styled());
    EXPECT_FALSE(f.rowHeader(0).hyperlink());
    f.expectSound();
  }
}

TEST(TerminalEraseDisplay, CompleteAfterAPromptKeepsThePrimaryScreenInTheScrollback) {
  for (bool alternate : {false, true}) {
    TerminalFixture f(5, 8);
    if (alternate) f.useAlternateScreen();
    for (std::uint32_t y = 0; y < 5; ++y) f.write(y, 0, "line" + std::to_string(y));
    // The mark on the bottom row is what makes ED 2 save the screen; the scene at the end of this
    // test has no mark and saves nothing.
    f.rowHeader(4).setSemanticPrompt(screen::SemanticPrompt::prompt);
    f.at(2, 4);
    f.t.eraseDisplay(EraseDisplay::complete, false);
    EXPECT_EQ(f.rows(), std::vector<std::string>(5, "")) << alternate;
    if (alternate) {
      EXPECT_EQ(f.historyRows(), 0u);
    } else {
      ASSERT_EQ(f.historyRows(), 5u);
      EXPECT_EQ(f.historyRow(0), "line0");
      EXPECT_EQ(f.historyRow(4), "line4");
    }
    // The exact row is left open; the cursor only has to be within the five rows.
    EXPECT_LT(f.cursor().y, 5);
    f.expectSound();
  }
  // Without a prompt on the bottom row nothing goes into the scrollback.
  TerminalFixture f(5, 8);
  f.write(0, 0, "text");
  f.t.eraseDisplay(EraseDisplay::complete, false);
  EXPECT_EQ(f.historyRows(), 0u);
  EXPECT_EQ(f.row(0), "");
}

TEST(TerminalEraseDisplay, CompleteDeletesEveryPlacementAndItsImage) {
  TerminalFixture f(5, 8);
  screen::Screen& s = f.screen();
  graphics::ImageStorage& store = s.kitty_images;
  auto data = s.alloc->alloc<std::uint8_t>(16);
  ASSERT_TRUE(data.has_value());
  ASSERT_TRUE(store.images.put(*s.alloc, 7, graphics::Image{.data = *data, .id = 7, .width = 1, .height = 1})
                  .has_value());
  // The image was put straight into the map, so its 16 bytes are added by hand; the total can come
  // back to 0 only if it agrees with what the deletion subtracts.
  store.total_bytes += 16;
  auto pin = s.pages.trackPin(*s.pages.pin({screen::PointTag::active, 1, 1}));
  ASSERT_TRUE(pin.has_value());
  graphics::Placement placement;
  placement.location = graphics::Placement::Location::onGrid(*pin);
  ASSERT_TRUE(
      store.placements.put(*s.alloc, {7, {graphics::PlacementId::Tag::external, 1}}, placement).has_value());
  // Counted after the placement's pin was tracked, so exactly one fewer must remain once the
  // placement is gone.
  const std::size_t pins = s.pages.tracked_pins.count();

  f.t.eraseDisplay(EraseDisplay::complete, false);
  EXPECT_EQ(store.placements.count(), 0u);
  EXPECT_EQ(store.images.count(), 0u);
  EXPECT_EQ(store.total_bytes, 0u);
  EXPECT_EQ(s.pages.tracked_pins.count(), pins - 1);
  EXPECT_TRUE(store.dirty);
}

TEST(TerminalEraseDisplay, ScrollCompleteMovesTheTextIntoTheScrollback) {
  TerminalFixture f;
  for (std::uint32_t y = 0; y <= 10; ++y) f.write(y, 0, "row" + std::to_string(y));
  // Row 15 is below the text, which ends at row 10. Eleven rows scroll away, so the cursor ends on
  // row 15 - 11 = 4.
  f.at(4, 15);
  f.cursor().pending_wrap = true;
  f.t.eraseDisplay(EraseDisplay::scroll_complete, false);
  // Only the rows down to the last one with text go, not all 24.
  ASSERT_EQ(f.historyRows(), 11u);
  EXPECT_EQ(f.historyRow(0), "row0");
  EXPECT_EQ(f.historyRow(10), "row10");
  EXPECT_EQ(f.rows(), std::vector<std::string>(24, ""));
  // The cursor stays with the blank row it was on.
  EXPECT_EQ(f.cursor().y, 4);
  EXPECT_EQ(f.cursor().x, 4);
  EXPECT_FALSE(f.cursor().pending_wrap);
  f.expectSound();

  // On a blank screen nothing changes.
  f.t.eraseDisplay(EraseDisplay::scroll_complete, false);
  EXPECT_EQ(f.historyRows(), 11u);
  f.expectSound();
}

TEST(TerminalEraseDisplay, ScrollbackEmptiesTheHistoryAndLeavesTheScreen) {
  TerminalFixture f;
  f.labelRows();
  f.at(0, 23);
  // On the bottom row each index pushes one row out at the top: the 24 labelled rows first, then 6
  // of the blank ones that came in below.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(f.t.index());
  // The screen is blank after the scrolling; new labels make a lost or shifted row visible once
  // the history is dropped.
  f.labelRows();
  ASSERT_EQ(f.historyRows(), 30u);
  f.at(6, 9);
  f.t.eraseDisplay(EraseDisplay::scrollback, false);
  EXPECT_EQ(f.historyRows(), 0u);
  for (std::uint32_t y = 0; y < 24; ++y) EXPECT_EQ(f.row(y), "r" + std::to_string(y));
  EXPECT_EQ(f.cursor().x, 6);
  EXPECT_EQ(f.cursor().y, 9);
  f.expectSound();
}

} // namespace
} // namespace tolvik::emulation
