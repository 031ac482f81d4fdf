// Scrolling at the cursor. Rows are filled with one letter each ('a' on
// active row 0) so every moved row can be followed: above the last row the
// rows down to the cursor move up and the top row becomes history; at the
// last row the top row becomes history, or is dropped without scrollback;
// the new cursor row is blank or carries the cursor's background; tracked
// pins move with their rows; a row copied into a full page grows that page.
#include "screen/screen.h"

#include "support/cursor_checks.h"
#include "support/screen_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvik::screen {
namespace {

using testing::activeRowText;
using testing::expectSound;
using testing::letterRows;
using testing::ScreenBuilder;
using testing::screenRowText;

std::u32string row(char32_t c, std::size_t n = 10) { return std::u32string(n, c); }

std::vector<std::u32string> activeRows(const Screen& s) {
  std::vector<std::u32string> rows;
  for (std::uint32_t y = 0; y < s.pages.rows; ++y) rows.push_back(activeRowText(s, y));
  return rows;
}

std::vector<std::u32string> expectedRows(std::u32string_view letters) {
  std::vector<std::u32string> rows;
  for (char32_t c : letters) rows.push_back(row(c));
  return rows;
}

std::uint32_t historyRows(const Screen& s) {
  return static_cast<std::uint32_t>(s.pages.total_rows - s.pages.rows);
}

// Page shapes for a 10-row active area: the whole list, or pages that put
// the cursor's row and the rows below it in different pages.
struct Shape {
  const char* name;
  std::initializer_list<std::uint16_t> pages;
};

TEST(ScreenScroll, AboveTheLastRowTheRowsDownToTheCursorMoveUp) {
  const std::uint16_t full = PageList::standardCapacityFor(10).rows;
  const Shape shapes[] = {
      {"one page", {}},
      {"cursor row ends its page", {4, 6}},
      {"three pages below the cursor", {4, 2, 2, 2}},
      {"last page full: the row comes in a new page", {full}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    ScreenBuilder b(10, 10, shape.pages);
    Screen& s = b.screen;
    letterRows(s);
    s.cursorAbsolute(2, 3);
    // A style and a link that must follow the cursor into another page.
    Style style;
    style.set(Style::bold, true);
    s.cursor.style = style;
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    ASSERT_TRUE(s.startHyperlink("https://a.example/", "a").has_value());
    const std::uint32_t history = historyRows(s);
    // Pins on a row above the cursor and on one below it.
    Pin* above = *s.pages.trackPin(*s.pages.pin({PointTag::active, 1, 1}));
    Pin* below = *s.pages.trackPin(*s.pages.pin({PointTag::active, 4, 6}));

    ASSERT_TRUE(s.scrollUpToCursor().has_value());
    EXPECT_EQ(historyRows(s), history + 1);
    EXPECT_EQ(screenRowText(s, history), row(U'a')); // the newest history row
    EXPECT_EQ(activeRows(s), expectedRows(U"bcd.efghij"));
    EXPECT_EQ(s.cursor.x, 2);
    EXPECT_EQ(s.cursor.y, 3);
    EXPECT_EQ(s.pages.pointFromPin(PointTag::active, *above)->y, 0u); // still on 'b'
    EXPECT_EQ(s.pages.pointFromPin(PointTag::active, *below)->y, 6u); // still on 'g'
    EXPECT_EQ(below->x, 4);
    EXPECT_EQ(s.cursor.style, style);
    ASSERT_NE(s.cursor.hyperlink, nullptr);
    EXPECT_FALSE(s.kitty_images.dirty);
    expectSound(s);
    s.pages.untrackPin(above);
    s.pages.untrackPin(below);
  }
}

TEST(ScreenScroll, AtTheLastRowTheTopRowLeaves) {
  struct Case {
    const char* name;
    bool no_scrollback;
    std::initializer_list<std::uint16_t> pages;
  };
  const Case cases[] = {
      {"into the history", false, {}},
      {"into the history, last page split", false, {3, 7}},
      {"dropped, one page", true, {}},
      {"dropped, rows moved across three pages", true, {3, 4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenBuilder b(10, 10, c.pages);
    Screen& s = b.screen;
    s.no_scrollback = c.no_scrollback;
    letterRows(s);
    s.cursorAbsolute(5, 9);
    const std::uint32_t history = historyRows(s);
    Pin* pin = *s.pages.trackPin(*s.pages.pin({PointTag::active, 7, 4})); // on 'e'

    ASSERT_TRUE(s.scrollUpToCursor().has_value());
    EXPECT_EQ(activeRows(s), expectedRows(U"bcdefghij."));
    if (c.no_scrollback) {
      EXPECT_EQ(historyRows(s), history);
    } else {
      EXPECT_EQ(historyRows(s), history + 1);
      EXPECT_EQ(screenRowText(s, history), row(U'a'));
    }
    EXPECT_EQ(s.pages.pointFromPin(PointTag::active, *pin)->y, 3u); // 'e' moved up
    EXPECT_EQ(s.cursor.x, 5);
    EXPECT_EQ(s.cursor.y, 9);
    EXPECT_TRUE(s.kitty_images.dirty);
    // The new last row is blank: no flags left from a reused row header.
    EXPECT_EQ(s.cursor.page_row->bits & Row::kFlagsMask & ~(std::uint64_t{1} << Row::kDirty), 0u);
    expectSound(s);
    s.pages.untrackPin(pin);
  }
}

TEST(ScreenScroll, ASingleRowWithoutScrollbackIsCleared) {
  auto made = Screen::init(heapAllocator(), {0, 0, 6, 1, {}});
  ASSERT_TRUE(made.has_value());
  Screen s = std::move(*made);
  letterRows(s);
  s.cursorAbsolute(3, 0);
  ASSERT_TRUE(s.scrollUpToCursor().has_value());
  EXPECT_EQ(activeRowText(s, 0), row(U'.', 6));
  EXPECT_EQ(s.pages.total_rows, 1u);
  EXPECT_TRUE(s.cursor.page_row->dirty());
  expectSound(s);
  s.deinit();
}

TEST(ScreenScroll, TheNewRowCarriesTheCursorBackground) {
  struct Case {
    const char* name;
    bool no_scrollback;
    std::uint16_t y;
    Style::Color bg;
  };
  const Case cases[] = {
      {"above the last row, palette", false, 4, Style::Color::palette(4)},
      {"last row, rgb", false, 9, Style::Color::rgb({10, 20, 30})},
      {"last row without scrollback", true, 9, Style::Color::palette(200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenBuilder b(10, 10);
    Screen& s = b.screen;
    s.no_scrollback = c.no_scrollback;
    letterRows(s);
    s.cursorAbsolute(0, c.y);
    Style style;
    style.bg_color = c.bg;
    s.cursor.style = style;
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    ASSERT_TRUE(s.scrollUpToCursor().has_value());
    const Cell blank = *Cell::fromBgColor(c.bg);
    for (const Cell& cell : s.cursor.page_pin->node->page.getCells(s.cursor.page_row)) EXPECT_EQ(cell, blank);
    expectSound(s);
  }
}

TEST(ScreenScroll, ARowCopiedIntoAFullPageGrowsIt) {
  // The cursor's row ends the first page; the row below it moves into the
  // second page, whose style set is full.
  ScreenBuilder b(10, 10, {4, 6});
  Screen& s = b.screen;
  letterRows(s);
  Style red;
  red.fg_color = Style::Color::palette(1);
  b.style(3, 0, 10, red); // active row 3, the last of the first page
  Page& full = b.page(4);
  for (std::uint32_t i = 1;; ++i) {
    Style filler;
    filler.fg_color = Style::Color::rgb({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7});
    if (!full.styles.add(full.base(), filler)) break;
  }
  const std::uint16_t styles_before = full.capacity.styles;
  s.cursorAbsolute(0, 2);

  ASSERT_TRUE(s.scrollUpToCursor().has_value());
  EXPECT_EQ(activeRows(s), expectedRows(U"bc.defghij"));
  const Pin moved = *s.pages.pin({PointTag::active, 0, 3});
  ASSERT_EQ(moved.y, 0);
  EXPECT_GT(moved.node->page.capacity.styles, styles_before);
  const Cell* cell = moved.rowAndCell().cell;
  EXPECT_EQ(moved.node->page.styleOf(cell->styleId()), red);
  expectSound(s);
}

} // namespace
} // namespace tolvik::screen
