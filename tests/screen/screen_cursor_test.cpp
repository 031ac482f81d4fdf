// Cursor movement on a screen whose active area spans three pages: every
// move keeps the pin, the row and cell references and (x, y) on one cell and
// dirties exactly the rows it leaves and enters; crossing a page re-makes the
// cursor's style and link in the new page and releases them in the old one;
// a reload after the text moved; the cell before column 0.
#include "screen/screen.h"

#include "support/cursor_checks.h"
#include "support/screen_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tolvik::screen {
namespace {

using testing::expectSound;
using testing::ScreenBuilder;

// 10 x 10 active rows over pages of 6, 4 and 5 rows: active row 0 is the
// last row of the first page, rows 1-4 the second page, rows 5-9 the third.
ScreenBuilder threePages() { return ScreenBuilder(10, 10, {6, 4, 5}); }

void clearDirty(Screen& s) {
  for (PageListNode* n = s.pages.first; n != nullptr; n = n->next)
    for (std::uint16_t y = 0; y < n->page.size.rows; ++y) n->page.getRow(y)->setDirty(false);
}

std::vector<std::uint32_t> dirtyActiveRows(const Screen& s) {
  std::vector<std::uint32_t> rows;
  for (std::uint32_t y = 0; y < s.pages.rows; ++y) {
    const Pin p = *s.pages.pin({PointTag::active, 0, y});
    if (p.node->page.getRow(p.y)->dirty()) rows.push_back(y);
  }
  return rows;
}

TEST(ScreenCursor, MovesKeepPinRowAndCellTogether) {
  struct Step {
    const char* name;
    std::function<void(Screen&)> move;
    std::uint16_t x, y;
    std::vector<std::uint32_t> dirty; // active rows marked by the move
  };
  const std::vector<Step> steps = {
      {"absolute into the third page", [](Screen& s) { s.cursorAbsolute(7, 8); }, 7, 8, {0, 8}},
      {"absolute to where it is", [](Screen& s) { s.cursorAbsolute(7, 8); }, 7, 8, {}},
      {"left within the row", [](Screen& s) { s.cursorLeft(7); }, 0, 8, {}},
      {"right to the last column", [](Screen& s) { s.cursorRight(9); }, 9, 8, {}},
      {"horizontal absolute", [](Screen& s) { s.cursorHorizontalAbsolute(4); }, 4, 8, {}},
      {"absolute up two pages", [](Screen& s) { s.cursorAbsolute(2, 0); }, 2, 0, {0, 8}},
      {"down across one boundary", [](Screen& s) { s.cursorDown(4); }, 2, 4, {0, 4}},
      {"down by one across the next", [](Screen& s) { s.cursorDown(1); }, 2, 5, {4, 5}},
      {"down to the last row", [](Screen& s) { s.cursorDown(4); }, 2, 9, {5, 9}},
      {"absolute up within the page", [](Screen& s) { s.cursorAbsolute(0, 6); }, 0, 6, {6, 9}},
      {"absolute along the row", [](Screen& s) { s.cursorAbsolute(5, 6); }, 5, 6, {6}},
      {"absolute down within the page", [](Screen& s) { s.cursorAbsolute(1, 8); }, 1, 8, {6, 8}},
      {"absolute to the first row of the page", [](Screen& s) { s.cursorAbsolute(3, 5); }, 3, 5, {5, 8}},
      {"absolute up out of the first row", [](Screen& s) { s.cursorAbsolute(3, 4); }, 3, 4, {4, 5}},
      {"absolute down into the next page", [](Screen& s) { s.cursorAbsolute(6, 5); }, 6, 5, {4, 5}},
  };
  ScreenBuilder b = threePages();
  Screen& s = b.screen;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clearDirty(s);
    step.move(s);
    EXPECT_EQ(s.cursor.x, step.x);
    EXPECT_EQ(s.cursor.y, step.y);
    const Pin expected = *s.pages.pin({PointTag::active, step.x, step.y});
    EXPECT_EQ(*s.cursor.page_pin, expected);
    EXPECT_EQ(s.cursor.page_cell, expected.rowAndCell().cell);
    EXPECT_EQ(dirtyActiveRows(s), step.dirty);
    expectSound(s);
  }
}

TEST(ScreenCursor, CrossingAPageRemakesStyleAndLinkThere) {
  struct Case {
    const char* name;
    std::optional<std::string_view> id;
  };
  const Case cases[] = {{"implicit id", std::nullopt}, {"explicit id", "doc-1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenBuilder b = threePages();
    Screen& s = b.screen;
    s.cursorAbsolute(3, 2);
    Style style;
    style.fg_color = Style::Color::palette(3);
    style.set(Style::bold, true);
    s.cursor.style = style;
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    ASSERT_TRUE(s.startHyperlink("https://example.com/x", c.id).has_value());
    PageListNode* old_node = s.cursor.page_pin->node;
    const std::uint16_t old_style = s.cursor.style_id;
    const std::uint16_t old_link = s.cursor.hyperlink_id;
    const std::uint32_t counter = s.cursor.hyperlink_implicit_id;
    ASSERT_EQ(old_node->page.styles.refCount(old_node->page.base(), old_style), 1);

    s.cursorDown(4); // into the third page
    ASSERT_NE(s.cursor.page_pin->node, old_node);
    Page& page = s.cursor.page_pin->node->page;
    EXPECT_EQ(s.cursor.style, style);
    ASSERT_NE(s.cursor.style_id, 0);
    EXPECT_EQ(page.styles.refCount(page.base(), s.cursor.style_id), 1);
    EXPECT_EQ(old_node->page.styles.refCount(old_node->page.base(), old_style), 0);
    EXPECT_EQ(old_node->page.hyperlink_set.refCount(old_node->page.base(), old_link), 0);
    ASSERT_NE(s.cursor.hyperlink, nullptr);
    const HyperlinkEntry& entry = page.hyperlinkEntry(s.cursor.hyperlink_id);
    if (c.id) {
      EXPECT_EQ(s.cursor.hyperlink->tag, Hyperlink::IdTag::explicit_);
      EXPECT_EQ(testing::bytesView(s.cursor.hyperlink->explicit_id), *c.id);
      EXPECT_EQ(testing::bytesView(page.string(entry.explicit_id)), *c.id);
      EXPECT_EQ(s.cursor.hyperlink_implicit_id, counter);
    } else {
      // The link takes the next implicit id in its new page.
      EXPECT_EQ(s.cursor.hyperlink->implicit_id, counter);
      EXPECT_EQ(entry.implicit_id, counter);
      EXPECT_EQ(s.cursor.hyperlink_implicit_id, counter + 1);
    }
    expectSound(s);

    s.cursorAbsolute(0, 0); // back up two pages
    expectSound(s);
    EXPECT_EQ(page.styles.refCount(page.base(), page.styles.lookup(page.base(), style).value_or(0)), 0);
    s.endHyperlink();
    expectSound(s);
  }
}

TEST(ScreenCursor, ReloadTakesThePositionFromThePin) {
  ScreenBuilder b = threePages();
  Screen& s = b.screen;
  Style style;
  style.bg_color = Style::Color::rgb({1, 2, 3});
  s.cursor.style = style;
  ASSERT_TRUE(s.manualStyleUpdate().has_value());

  // The text under the cursor moved to active (6, 3), in the second page:
  // the style leaves the page it was made in.
  Page& first = s.cursor.page_pin->node->page;
  const std::uint16_t old_id = s.cursor.style_id;
  *s.cursor.page_pin = *s.pages.pin({PointTag::active, 6, 3});
  s.cursorReload();
  EXPECT_EQ(s.cursor.x, 6);
  EXPECT_EQ(s.cursor.y, 3);
  EXPECT_EQ(s.cursor.style, style);
  EXPECT_EQ(first.styles.refCount(first.base(), old_id), 0);
  expectSound(s);

  // It went into the history: the cursor goes to the top-left cell.
  *s.cursor.page_pin = b.pin(2, 5);
  s.cursorReload();
  EXPECT_EQ(s.cursor.x, 0);
  EXPECT_EQ(s.cursor.y, 0);
  EXPECT_EQ(*s.cursor.page_pin, s.pages.topLeftPin(PointTag::active));
  expectSound(s);
}

TEST(ScreenCursor, ReloadAfterTheCursorsPageWasRecycled) {
  // Rows pushed into a two-page budget recycle the page that held the
  // cursor, its style and its link: nothing is released in the page that
  // now holds the pin, and both are made again there.
  auto made = Screen::init(heapAllocator(), {0, 0, 80, 24, {}});
  ASSERT_TRUE(made.has_value());
  Screen s = std::move(*made);
  Style style;
  style.fg_color = Style::Color::palette(2);
  s.cursor.style = style;
  ASSERT_TRUE(s.manualStyleUpdate().has_value());
  ASSERT_TRUE(s.startHyperlink("https://a.example/", "a").has_value());
  for (int i = 0; i < 5000 && !s.cursor.page_pin->garbage; ++i) ASSERT_TRUE(s.pages.grow().has_value());
  ASSERT_TRUE(s.cursor.page_pin->garbage);

  s.cursorReload();
  EXPECT_EQ(s.cursor.x, 0);
  EXPECT_EQ(s.cursor.y, 0);
  EXPECT_EQ(s.cursor.style, style);
  EXPECT_NE(s.cursor.style_id, 0);
  ASSERT_NE(s.cursor.hyperlink, nullptr);
  expectSound(s);
  s.deinit();
}

TEST(ScreenCursor, PreviousCellIsTheLastColumnOfTheRowAbove) {
  ScreenBuilder b = threePages();
  Screen& s = b.screen;
  s.cursorAbsolute(0, 5);                    // the first row of the third page
  EXPECT_EQ(s.previousCell(), b.cell(9, 9)); // the second page's last row
  s.cursorAbsolute(4, 7);
  EXPECT_EQ(s.previousCell(), b.cell(11, 9));
}

} // namespace
} // namespace tolvik::screen
