// Appending to a cell's grapheme cluster: in place while the page has
// room; when its grapheme memory is full the page that holds the cell grows
// (the cursor's page, or the previous page for the last cell of the row
// above) and the code point lands on the same cell, with every other
// cluster kept.
#include "screen/screen.h"

#include "support/cursor_checks.h"
#include "support/screen_builder.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvik::screen {
namespace {

using testing::expectSound;
using testing::ScreenBuilder;

std::vector<std::uint32_t> cluster(const Page& page, const Cell* cell) {
  const auto cps = page.lookupGrapheme(cell);
  if (!cps) return {};
  return {cps->begin(), cps->end()};
}

// Gives cells of the page a one-mark cluster until its grapheme memory is
// full, leaving `keep` alone.
void fillGraphemes(Page& page, const Cell* keep) {
  for (std::uint16_t y = 0; y < page.size.rows; ++y) {
    Row* row = page.getRow(y);
    for (Cell& c : page.getCells(row)) {
      if (&c == keep) continue;
      c = Cell::init(U'o');
      if (!page.appendGrapheme(row, &c, 0x308)) return;
    }
  }
  FAIL() << "the page never filled";
}

TEST(ScreenGrapheme, AFullPageGrowsAndTheMarkLandsOnTheSameCell) {
  struct Case {
    const char* name;
    bool previous_cell; // the last cell of the row above, in the page before
  };
  const Case cases[] = {{"cursor cell", false}, {"last cell of the row above", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenBuilder b(40, 30, {15, 15});
    Screen& s = b.screen;
    s.cursorAbsolute(c.previous_cell ? 0 : 7, 15); // the first row of the second page
    Cell* cell = c.previous_cell ? s.previousCell() : s.cursor.page_cell;
    *cell = Cell::init(U'e');
    ASSERT_TRUE(s.appendGrapheme(cell, 0x301).has_value()); // room: no growth
    ASSERT_TRUE(s.appendGrapheme(cell, 0x302).has_value());
    ASSERT_TRUE(s.appendGrapheme(cell, 0x303).has_value());
    ASSERT_TRUE(s.appendGrapheme(cell, 0x304).has_value()); // its chunk is full
    PageListNode* node = c.previous_cell ? s.pages.first : s.pages.last;
    const std::uint32_t grapheme_bytes = node->page.capacity.grapheme_bytes;
    fillGraphemes(node->page, cell);
    const std::uint16_t x = c.previous_cell ? 39 : 7;
    const std::uint16_t y = c.previous_cell ? 14 : 0;

    ASSERT_TRUE(s.appendGrapheme(cell, 0x305).has_value());
    PageListNode* grown = c.previous_cell ? s.pages.first : s.pages.last;
    EXPECT_NE(grown, node);
    EXPECT_EQ(grown->page.capacity.grapheme_bytes, 2 * grapheme_bytes);
    const Page::RowAndCell rac = grown->page.getRowAndCell(x, y);
    EXPECT_EQ(rac.cell->codepoint(), U'e');
    EXPECT_EQ(cluster(grown->page, rac.cell),
              (std::vector<std::uint32_t>{0x301, 0x302, 0x303, 0x304, 0x305}));
    const Page::RowAndCell other = grown->page.getRowAndCell(0, 1);
    EXPECT_EQ(cluster(grown->page, other.cell), (std::vector<std::uint32_t>{0x308}));
    expectSound(s);
  }
}

} // namespace
} // namespace tolvik::screen
