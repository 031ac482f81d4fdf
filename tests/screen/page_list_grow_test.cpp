// Page list growth across page boundaries, pruning at the byte budget (the
// recycled page, its pins, the serial floor, the viewport), growth that
// allocates nothing once the pools are warm, erasure of the history with the
// viewport and pins in it, and removal of single nodes.
#include "screen/page_list.h"
#include "screen/screen.h"

#include "support/page_list_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

namespace tolvik::screen {
namespace {

using fixture::makeList;
using fixture::nodeAt;

constexpr std::uint16_t kRowsPerPage = 576; // 80 columns in a standard block

Style fg(std::uint8_t index) {
  Style s;
  s.fg_color = Style::Color::palette(index);
  return s;
}

// Writes text, a style, a cluster and a row flag into every row of a page
// in use, so a page that is recycled or cleared holds something to lose.
void scribble(Page& page) {
  for (std::uint16_t y = 0; y < page.size.rows; ++y) {
    Row* row = page.getRow(y);
    Cell* c = page.getRowAndCell(0, y).cell;
    *c = Cell::init('a' + y % 26);
    c->setStyleId(*page.styles.add(page.base(), fg(static_cast<std::uint8_t>(y % 8))));
    row->setStyled(true);
    if (y % 3 == 0) {
      ASSERT_TRUE(page.appendGrapheme(row, c, 0x301));
    }
    row->setSemanticPrompt(SemanticPrompt::prompt);
    row->setWrap(true);
  }
}

void expectBlankRow(const Page& page, std::uint16_t y) {
  const Row* row = page.getRow(y);
  EXPECT_EQ(row->bits & Row::kFlagsMask, 0u) << y;
  for (const Cell& c : page.getCells(row)) EXPECT_EQ(c, Cell{}) << y;
}

std::uint64_t grow(PageList& list, std::uint64_t n) {
  std::uint64_t nodes = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto grown = list.grow();
    EXPECT_TRUE(grown.has_value());
    if (grown && *grown != nullptr) ++nodes;
  }
  return nodes;
}

TEST(PageListGrow, RowsFillTheLastPageThenANewPageStarts) {
  PageList list = makeList(80, 24, {24}, 10'000'000);
  scribble(list.first->page);
  EXPECT_EQ(grow(list, kRowsPerPage - 24), 0u);
  EXPECT_EQ(list.first->page.size.rows, kRowsPerPage);
  expectBlankRow(list.first->page, kRowsPerPage - 1);

  auto grown = list.grow();
  ASSERT_TRUE(grown.has_value());
  ASSERT_NE(*grown, nullptr);
  EXPECT_EQ(*grown, list.last);
  EXPECT_EQ(list.last->serial, 1u);
  EXPECT_EQ(list.last->page.size.rows, 1u);
  EXPECT_EQ(list.total_rows, kRowsPerPage + 1u);
  EXPECT_EQ(list.page_size, 2 * kStandardPageSize);
  expectBlankRow(list.last->page, 0);
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  list.deinit();
}

// With no scrollback the budget is two standard blocks: the third page
// needed recycles the first one in place.
TEST(PageListGrow, AtTheBudgetTheOldestPageIsRecycledWithItsPinsMarked) {
  PageList list = makeList(80, 24, {24}, 0);
  grow(list, 2 * kRowsPerPage - 24);
  ASSERT_EQ(list.page_size, kMinPageBudget);
  PageListNode* oldest = list.first;
  PageListNode* second = list.last;
  scribble(oldest->page);
  Pin* in_oldest = *list.trackPin({oldest, 100, 7, false});
  Pin* in_second = *list.trackPin({second, 3, 2, false});
  list.viewport_pin->node = oldest; // the viewport pin is never left garbage
  list.viewport_pin->y = 5;
  const std::uint64_t old_serial = oldest->serial;
  const std::uint64_t next_serial = list.page_serial;

  auto grown = list.grow();
  ASSERT_TRUE(grown.has_value());
  EXPECT_EQ(*grown, oldest);
  EXPECT_EQ(list.last, oldest);
  EXPECT_EQ(list.first, second);
  EXPECT_EQ(oldest->page.size.rows, 1u);
  EXPECT_EQ(oldest->serial, next_serial);
  EXPECT_EQ(list.page_serial_min, old_serial + 1);
  EXPECT_EQ(list.page_size, kMinPageBudget);
  EXPECT_EQ(list.total_rows, kRowsPerPage + 1u);
  EXPECT_EQ(oldest->page.styles.living, 0u);
  EXPECT_EQ(oldest->page.grapheme_map.count(oldest->page.base()), 0u);
  expectBlankRow(oldest->page, 0);
  EXPECT_EQ(*in_oldest, (Pin{second, 0, 0, true}));
  EXPECT_TRUE(in_oldest->garbage);
  EXPECT_EQ(*in_second, (Pin{second, 3, 2, false}));
  EXPECT_FALSE(in_second->garbage);
  EXPECT_EQ(list.viewport_pin->node, second);
  EXPECT_FALSE(list.viewport_pin->garbage);
  EXPECT_TRUE(list.verifyIntegrity().has_value());

  // Steady scrolling at the budget keeps recycling: memory stays put.
  grow(list, 5 * kRowsPerPage);
  EXPECT_EQ(list.page_size, kMinPageBudget);
  EXPECT_EQ(list.page_pool.raw.obtained(), PageList::kPreheatPages);
  list.deinit();
}

// A recycled page is not zero-filled at once: each row is cleared as growth
// takes it, as far as the page was written (the whole width, a part, or
// nothing), so no old cell ever shows in a row in use, and the page stays
// sound with rows still holding old cells out of use.
TEST(PageListGrow, ARecycledPageClearsEachRowAsItIsTaken) {
  for (const std::uint16_t written : {std::uint16_t{80}, std::uint16_t{7}, std::uint16_t{0}}) {
    SCOPED_TRACE(written);
    PageList list = makeList(80, 24, {24}, 0);
    grow(list, 2 * kRowsPerPage - 24);
    Page& oldest = list.first->page;
    for (std::uint16_t y = 0; y < oldest.size.rows; ++y) {
      const std::span<Cell> cells = oldest.getCells(oldest.getRow(y));
      for (std::uint16_t x = 0; x < written; ++x)
        cells[x] = Cell::init(static_cast<std::uint32_t>('A' + (x + y) % 26));
    }
    if (written != 80) oldest.written_cols = written; // as printing marks it
    PageListNode* const recycled = list.first;

    for (std::uint16_t y = 0; y < kRowsPerPage; ++y) {
      ASSERT_TRUE(list.grow().has_value());
      ASSERT_EQ(list.last, recycled);
      ASSERT_EQ(recycled->page.size.rows, y + 1u);
      expectBlankRow(recycled->page, y);
      if (y % 97 == 0) {
        ASSERT_TRUE(list.verifyIntegrity().has_value());
      }
    }
    EXPECT_TRUE(list.verifyIntegrity().has_value());
    list.deinit();
  }
}

TEST(PageListGrow, OnceThePoolsAreWarmGrowthAllocatesNothing) {
  FailingAllocator alloc(heapAllocator(), 1'000'000);
  FailingAllocator blocks(heapAllocator(), 1'000'000);
  auto made = PageList::init(alloc, 200, 50, 16u << 20, blocks);
  ASSERT_TRUE(made.has_value());
  PageList list = std::move(*made);
  grow(list, 40'000); // past the budget: recycling
  const std::size_t allocations = alloc.allocations() + blocks.allocations();
  grow(list, 20'000);
  EXPECT_EQ(alloc.allocations() + blocks.allocations(), allocations);
  EXPECT_LE(list.page_size, 16u << 20);
  list.deinit();
}

// The first page holds part of the active area: it cannot go, so a new page
// is added past the budget.
TEST(PageListGrow, FirstPageHoldingTheActiveAreaIsNotRecycled) {
  PageList list = makeList(80, 24, {100, 10, kRowsPerPage}, 0);
  list.rows = 600; // rows outside the first page plus the new row: 587
  list.min_budget = 3 * kStandardPageSize;
  PageListNode* first = list.first;
  auto grown = list.grow();
  ASSERT_TRUE(grown.has_value());
  EXPECT_NE(*grown, first);
  EXPECT_EQ(list.first, first);
  EXPECT_EQ(list.page_size, 4 * kStandardPageSize);
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  list.deinit();
}

// One list of two full pages at the budget and a pin viewport: in the
// recycled page it becomes `top`, below it keeps its row with the offset
// lowered by the page's rows.
TEST(PageListGrow, PinViewportFollowsTheRecycle) {
  for (const std::uint64_t offset : {100u, 700u}) {
    SCOPED_TRACE(offset);
    // A budget of its own (with none the viewport stays active) of two pages.
    PageList list = makeList(80, 24, {kRowsPerPage, kRowsPerPage}, kMinPageBudget);
    list.scroll(Scroll::toRow(offset));
    ASSERT_EQ(list.viewport, Viewport::pin);
    ASSERT_EQ(list.scrollPosition().offset, offset);
    ASSERT_TRUE(list.grow().has_value());
    if (offset < kRowsPerPage) {
      EXPECT_EQ(list.viewport, Viewport::top);
    } else {
      EXPECT_EQ(list.viewport, Viewport::pin);
      EXPECT_EQ(list.scrollPosition().offset, offset - kRowsPerPage);
    }
    EXPECT_TRUE(list.verifyIntegrity().has_value());
    list.deinit();
  }
}

TEST(PageListGrow, FailedAllocationLeavesTheListUnchanged) {
  // The four pre-filled blocks and nothing more.
  FailingAllocator blocks(heapAllocator(), PageList::kPreheatPages);
  auto made = PageList::init(heapAllocator(), 80, 24, 100'000'000, blocks);
  ASSERT_TRUE(made.has_value());
  PageList list = std::move(*made);
  grow(list, 4 * kRowsPerPage - 24);
  const std::uint64_t rows = list.total_rows;
  const std::uint64_t size = list.page_size;
  PageListNode* last = list.last;
  auto grown = list.grow();
  ASSERT_FALSE(grown.has_value());
  EXPECT_EQ(grown.error(), Error::OutOfMemory);
  EXPECT_EQ(list.total_rows, rows);
  EXPECT_EQ(list.page_size, size);
  EXPECT_EQ(list.last, last);
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  list.deinit();
}

// Serials do not always increase down the list: a page re-created for more
// capacity takes the newest. Pruning it, or destroying it as the first node,
// must not raise the serial floor above a node still in the list.
TEST(PageListGrow, SerialFloorStaysAtOrBelowEveryNode) {
  PageList list = makeList(80, 24, {kRowsPerPage, kRowsPerPage}, 0);
  ASSERT_TRUE(list.increaseCapacity(list.first, std::nullopt).has_value());
  ASSERT_GT(list.first->serial, list.last->serial);
  ASSERT_TRUE(list.grow().has_value()); // recycles the re-created first page
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  list.deinit();

  PageList three = makeList(80, 24, {10, 10, 24}, 0);
  ASSERT_TRUE(three.increaseCapacity(nodeAt(three, 1), std::nullopt).has_value());
  const std::uint64_t third = nodeAt(three, 2)->serial;
  three.total_rows -= three.first->page.size.rows;
  three.destroyNode(three.first);
  EXPECT_LE(three.page_serial_min, third);
  EXPECT_TRUE(three.verifyIntegrity().has_value());
  three.deinit();
}

// A history of 30 rows in front of an active area that starts at row 30 of a
// 50-row page.
// Rows that each carry a link of ~1,900 bytes make every page oversized
// (the string area reserves 32 bytes for each byte of link), and one page of
// 576 such rows is several times the budget. The list must still keep to its
// budget: as many older pages go as a new page needs, and a page that took
// the list past the budget takes no more rows once it is larger than an
// eighth of the budget. Only the pages that hold the
// active area may pass it, for the lines it takes to prune the page above
// (without the rule one page grows to about 36 MiB, and each page after it).
TEST(PageListGrow, LongLinkAddressesStayWithinTheBudget) {
  constexpr std::uint64_t kBudget = std::uint64_t{16} << 20;
  constexpr std::uint16_t kCols = 80;
  constexpr std::uint16_t kRows = 24;
  auto made = Screen::init(heapAllocator(), {.max_scrollback = kBudget, .cols = kCols, .rows = kRows});
  ASSERT_TRUE(made.has_value());
  Screen s = std::move(*made);
  const PageList& list = s.pages;
  constexpr std::uint32_t kLines = 1500;
  std::uint64_t most = 0;
  for (std::uint32_t line = 0; line < kLines; ++line) {
    s.cursorAbsolute(0, kRows - 1);
    const std::string uri = "https://example.com/" + std::to_string(line) + "/" + std::string(1900, 'u');
    ASSERT_TRUE(s.startHyperlink(uri, std::nullopt).has_value());
    for (std::uint16_t x = 0; x < kCols; ++x) {
      s.cursorHorizontalAbsolute(x);
      ASSERT_TRUE(s.applyCursorHyperlink().has_value());
    }
    s.endHyperlink();
    ASSERT_TRUE(s.scrollUpToCursor().has_value());
    most = std::max(most, list.page_size);
  }
  // The pages of the active area (a few MiB of such rows) come on top of
  // the history until the page above them can go.
  EXPECT_LE(most, kBudget + kBudget / 4);
  // History is still kept: more than the active area's rows.
  EXPECT_GT(list.total_rows, std::uint64_t{2} * kRows);
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  s.deinit();
}

// Colourful output grows nearly every page a little (a style doubling makes
// it oversized) while the list sits at its budget. Such pages still fill up:
// closing each one at its first growth made pages of a few rows, each laid
// out and grown again, and a history of a few hundred rows.
TEST(PageListGrow, PagesGrownALittleFillUpAtTheBudget) {
  constexpr std::uint64_t kBudget = std::uint64_t{4} << 20;
  auto made = PageList::init(heapAllocator(), 80, 24, kBudget);
  ASSERT_TRUE(made.has_value());
  PageList list = std::move(*made);
  const std::uint16_t per_page = list.first->page.capacity.rows;
  for (std::uint32_t line = 0; line < 12u * per_page; ++line) {
    ASSERT_TRUE(list.grow().has_value());
    if (PageList::isPooled(list.last->page) && list.last->page.size.rows == 10) {
      ASSERT_TRUE(list.increaseCapacity(list.last, CapacityField::styles).has_value());
    }
  }
  for (const PageListNode* n = list.first; n != list.last; n = n->next) {
    EXPECT_FALSE(PageList::isPooled(n->page));
    EXPECT_EQ(n->page.size.rows, per_page);
  }
  EXPECT_GT(list.total_rows, std::uint64_t{4} * per_page);
  EXPECT_LE(list.page_size, kBudget);
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  list.deinit();
}

TEST(PageListErase, PartOfAPage) {
  PageList list = makeList(80, 20, {50});
  Page& page = list.first->page;
  scribble(page);
  Pin* early = *list.trackPin({list.first, 10, 5, false});
  Pin* late = *list.trackPin({list.first, 35, 3, false});
  list.eraseRows();
  EXPECT_EQ(page.size.rows, 20u);
  EXPECT_EQ(list.total_rows, 20u);
  for (std::uint16_t y = 0; y < 20; ++y) {
    EXPECT_EQ(page.getRowAndCell(0, y).cell->codepoint(), 'a' + (y + 30u) % 26) << y;
    EXPECT_TRUE(page.getRow(y)->dirty()) << y;
  }
  // The erased rows were given up blank, their styles and clusters released.
  for (std::uint16_t y = 20; y < 50; ++y) expectBlankRow(page, y);
  std::uint64_t styled = 0;
  for (std::uint16_t y = 0; y < 20; ++y) styled += page.getRowAndCell(0, y).cell->styleId() != 0 ? 1u : 0u;
  std::uint64_t refs = 0;
  for (std::uint16_t id = 1; id < page.styles.capacity(); ++id) refs += page.styles.refCount(page.base(), id);
  EXPECT_EQ(refs, styled);
  EXPECT_EQ(*early, (Pin{list.first, 0, 0, false}));
  EXPECT_EQ(*late, (Pin{list.first, 5, 3, false}));
  EXPECT_TRUE(page.verifyIntegrity(heapAllocator()).has_value());
  list.deinit();
}

TEST(PageListErase, WholePagesWithTheViewportAndPinsInThem) {
  PageList list = makeList(80, 24, {100, 50, 30});
  list.scroll(Scroll::toRow(120));
  ASSERT_EQ(list.viewport, Viewport::pin);
  Pin* in_first = *list.trackPin({nodeAt(list, 0), 60, 9, false});
  Pin* in_second = *list.trackPin({nodeAt(list, 1), 40, 9, false});
  Pin* active = *list.trackPin({nodeAt(list, 2), 20, 9, false});
  PageListNode* last = list.last;
  const std::uint64_t last_serial = last->serial;
  list.eraseRows();
  EXPECT_EQ(list.first, last);
  EXPECT_EQ(list.total_rows, 24u);
  EXPECT_EQ(last->page.size.rows, 24u);
  EXPECT_EQ(list.page_serial_min, last_serial);
  EXPECT_EQ(list.page_size, kStandardPageSize);
  EXPECT_EQ(list.viewport, Viewport::active);
  EXPECT_EQ(*in_first, (Pin{last, 0, 0, false}));
  EXPECT_EQ(*in_second, (Pin{last, 0, 0, false}));
  EXPECT_EQ(*active, (Pin{last, 14, 9, false}));
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  list.deinit();
}

TEST(PageListErase, WithoutHistoryNothingGoesAndATopViewportBecomesActive) {
  PageList list = makeList(80, 24, {24});
  list.viewport = Viewport::top;
  list.eraseRows();
  EXPECT_EQ(list.total_rows, 24u);
  EXPECT_EQ(list.viewport, Viewport::active);
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  list.deinit();
}

TEST(PageListDestroyNode, PinsMoveToTheNodeAboveOrBelowAndTheFloorRises) {
  PageList list = makeList(80, 24, {10, 20, 30});
  PageListNode* a = nodeAt(list, 0);
  PageListNode* b = nodeAt(list, 1);
  PageListNode* c = nodeAt(list, 2);
  Pin* on_b = *list.trackPin({b, 7, 3, false});
  list.destroyNode(b);
  list.total_rows -= 20;
  EXPECT_EQ(*on_b, (Pin{a, 0, 0, false}));
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(c->prev, a);
  EXPECT_EQ(list.page_size, 2 * kStandardPageSize);
  Pin* on_a = *list.trackPin({a, 4, 1, false});
  list.destroyNode(a);
  list.total_rows -= 10;
  EXPECT_EQ(list.first, c);
  EXPECT_EQ(list.page_serial_min, c->serial);
  EXPECT_EQ(*on_a, (Pin{c, 0, 0, false}));
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  list.deinit();
}

} // namespace
} // namespace tolvik::screen
