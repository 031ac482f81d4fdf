// Page list resize: a table of resizes with and without reflow, growing and
// shrinking rows and columns, with the screen cursor, tracked pins, the
// viewport, the page layout and the budget floor checked after every step
// and every result verified; a spacer head at the old edge when widening;
// and running out of memory while widening and while adding rows.
#include "screen/page_list.h"

#include "support/page_list_fixture.h"
#include "support/row_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvik::screen {
namespace {

using fixture::makeList;
using fixture::rowNumber;
using fixture::screenRow;
using row_text::render;
using row_text::writeRows;

void expectValid(const PageList& list) {
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  EXPECT_GE(list.total_rows, list.rows);
  for (const PageListNode* n = list.first; n != nullptr; n = n->next) {
    EXPECT_EQ(n->page.size.cols, list.cols);
    EXPECT_TRUE(n->page.verifyIntegrity(heapAllocator()).has_value());
  }
}

std::vector<std::uint16_t> pageRows(const PageList& list) {
  std::vector<std::uint16_t> out;
  for (const PageListNode* n = list.first; n != nullptr; n = n->next) out.push_back(n->page.size.rows);
  return out;
}

struct At {
  std::uint32_t row; // from the first row of the list
  std::uint16_t x;
  friend bool operator==(const At&, const At&) = default;
  friend std::ostream& operator<<(std::ostream& os, const At& a) {
    return os << "(" << a.row << "," << a.x << ")";
  }
};

struct Step {
  std::optional<std::uint16_t> cols = std::nullopt;
  std::optional<std::uint16_t> rows = std::nullopt;
  bool reflow = false;
  std::vector<std::string> after = {}; // every row of the list; empty: not checked
  std::vector<At> pins_after = {};     // the screen cursor's first, when there is one
  Viewport viewport = Viewport::active;
  std::uint32_t viewport_row = 0;        // for a pin viewport
  std::vector<std::uint16_t> pages = {}; // rows per page; empty: not checked
  std::uint64_t min_budget = 0;          // 0: not checked
};

struct ResizeCase {
  const char* name;
  std::vector<std::uint16_t> page_rows; // the list's pages
  std::uint16_t cols;
  std::uint16_t rows;
  std::vector<std::string> text;               // from the first row; the rest blank
  std::optional<ResizeOptions::Cursor> cursor; // a point of the active area, tracked like the screen's
  std::vector<At> pins;
  std::optional<std::uint64_t> scroll_row; // a pinned viewport at this row
  std::vector<Step> steps;
};

TEST(PageListResize, Table) {
  const std::uint64_t two_pages = 1'171'456;
  const std::vector<ResizeCase> cases = {
      // ---- columns without reflow ----
      {"narrowing cuts the rows; widening back brings blank cells, not the text",
       {2},
       8,
       2,
       {"abcdefgh", "12345678"},
       std::nullopt,
       {{0, 7}, {1, 2}},
       std::nullopt,
       {{.cols = 6, .after = {"abcdef", "123456"}, .pins_after = {{0, 5}, {1, 2}}},
        {.cols = 8, .after = {"abcdef", "123456"}, .pins_after = {{0, 5}, {1, 2}}}}},
      {"narrowing keeps the soft wraps; a wide character in the new last column loses its tail",
       {2},
       6,
       2,
       {"ab中cd|w", "ef|c"},
       std::nullopt,
       {},
       std::nullopt,
       {{.cols = 3, .after = {"ab中|w", "ef|c"}}}},
      {"widening rebuilds pages built narrower, topping up the page above first",
       {3, 2},
       10,
       2,
       {"abcdefghij|w", "kl|c", "m", "n", "op"},
       std::nullopt,
       {{3, 0}, {4, 1}},
       std::nullopt,
       {{.cols = 12,
         .after = {"abcdefghij|w", "kl|c", "m", "n", "op"},
         .pins_after = {{3, 0}, {4, 1}},
         .pages = {5}}}},
      {"narrowing and widening back keeps the pages in place",
       {3, 2},
       12,
       2,
       {"a", "b", "c", "d", "e"},
       std::nullopt,
       {{4, 11}},
       std::nullopt,
       {{.cols = 10, .after = {"a", "b", "c", "d", "e"}, .pins_after = {{4, 9}}, .pages = {3, 2}},
        {.cols = 12, .after = {"a", "b", "c", "d", "e"}, .pins_after = {{4, 9}}, .pages = {3, 2}}}},
      {"a column change without reflow leaves a pinned viewport where it is",
       {8},
       6,
       2,
       {"h0", "h1", "h2", "h3", "h4", "h5", "a", "$"},
       std::nullopt,
       {},
       2,
       {{.cols = 4,
         .after = {"h0", "h1", "h2", "h3", "h4", "h5", "a", "$"},
         .viewport = Viewport::pin,
         .viewport_row = 2},
        {.cols = 9,
         .after = {"h0", "h1", "h2", "h3", "h4", "h5", "a", "$"},
         .viewport = Viewport::pin,
         .viewport_row = 2}}},
      {"the budget floor follows the grid: 40,000 columns hold one row a page",
       {24},
       80,
       24,
       {"a"},
       std::nullopt,
       {},
       std::nullopt,
       {{.cols = 40000, .after = {}, .min_budget = 23 * kStandardPageSize + two_pages},
        {.cols = 80, .rows = 576, .after = {}, .min_budget = two_pages}}},

      // ---- rows ----
      {"more rows with the cursor above the bottom: blank rows appear below",
       {6},
       4,
       4,
       {"h1", "h2", "a", "b", "$"},
       ResizeOptions::Cursor{1, 2},
       {},
       std::nullopt,
       {{.rows = 6, .after = {"h1", "h2", "a", "b", "$", "", "", ""}, .pins_after = {{4, 1}}}}},
      {"more rows with the cursor on the last row: the history comes into view",
       {6},
       4,
       4,
       {"h1", "h2", "a", "b", "c", "$"},
       ResizeOptions::Cursor{1, 3},
       {},
       std::nullopt,
       {{.rows = 6, .after = {"h1", "h2", "a", "b", "c", "$"}, .pins_after = {{5, 1}}}}},
      {"and blank rows only for what the history cannot give",
       {5},
       4,
       4,
       {"h1", "a", "b", "c", "$"},
       ResizeOptions::Cursor{1, 3},
       {},
       std::nullopt,
       {{.rows = 7, .after = {"h1", "a", "b", "c", "$", "", ""}, .pins_after = {{4, 1}}}}},
      {"a pinned viewport that the taller active area reaches becomes active",
       {6},
       4,
       4,
       {"h1", "h2", "a", "b", "c", "$"},
       ResizeOptions::Cursor{1, 3},
       {},
       1,
       {{.rows = 6, .after = {"h1", "h2", "a", "b", "c", "$"}, .pins_after = {{5, 1}}}}},
      {"fewer rows drop blank rows at the bottom first",
       {4},
       4,
       4,
       {"a", "$", "", ""},
       ResizeOptions::Cursor{1, 1},
       {},
       std::nullopt,
       {{.rows = 2, .after = {"a", "$"}, .pins_after = {{1, 1}}}}},
      {"with the cursor on the last row the top rows go into the history",
       {4},
       4,
       4,
       {"a", "b", "c", "$"},
       ResizeOptions::Cursor{1, 3},
       {},
       std::nullopt,
       {{.rows = 2, .after = {"a", "b", "c", "$"}, .pins_after = {{3, 1}}}}},
      {"dropping stops at a blank row that holds a pin",
       {4},
       4,
       4,
       {"a", "$", "", ""},
       ResizeOptions::Cursor{1, 1},
       {{2, 0}},
       std::nullopt,
       {{.rows = 2, .after = {"a", "$", ""}, .pins_after = {{1, 1}, {2, 0}}}}},
      {"a row with only background colour counts as blank",
       {4},
       4,
       4,
       {"a", "$", "#", "_#"},
       ResizeOptions::Cursor{1, 1},
       {},
       std::nullopt,
       {{.rows = 2, .after = {"a", "$"}, .pins_after = {{1, 1}}}}},
      {"dropped rows come back blank when the screen grows again",
       {4},
       4,
       4,
       {"a", "$", "##", ""},
       ResizeOptions::Cursor{1, 1},
       {},
       std::nullopt,
       {{.rows = 2, .after = {"a", "$"}, .pins_after = {{1, 1}}},
        {.rows = 4, .after = {"a", "$", "", ""}, .pins_after = {{1, 1}}}}},

      // ---- with reflow ----
      {"fewer columns: the rows change at the wider width, then the text rewraps",
       {4},
       20,
       4,
       {"0123456789abcde", "$", "", ""},
       ResizeOptions::Cursor{1, 1},
       {},
       std::nullopt,
       {{.cols = 10,
         .rows = 3,
         .reflow = true,
         .after = {"0123456789|w", "abcde|c", "$"},
         .pins_after = {{2, 1}}}}},
      {"more columns: the text rewraps, then the rows are added",
       {4},
       10,
       4,
       {"0123456789|w", "abcde|c", "$", ""},
       ResizeOptions::Cursor{1, 2},
       {},
       std::nullopt,
       {{.cols = 20,
         .rows = 6,
         .reflow = true,
         .after = {"0123456789abcde", "$", "", "", "", ""},
         .pins_after = {{1, 1}}}}},
      {"a viewport scrolled back into the history stays after a reflow",
       {8},
       6,
       2,
       {"h0", "h1", "h2", "h3", "h4", "h5", "a", "$"},
       std::nullopt,
       {},
       2,
       {{.cols = 9,
         .reflow = true,
         .after = {"h0", "h1", "h2", "h3", "h4", "h5", "a", "$"},
         .viewport = Viewport::pin,
         .viewport_row = 2}}},
      {"a viewport pin that the reflow carries into the active area follows it",
       {5},
       5,
       2,
       {"abcde|w", "fghij|wc", "klmno|wc", "p|c", "$"},
       std::nullopt,
       {},
       2,
       {{.cols = 20, .reflow = true, .after = {"abcdefghijklmnop", "$"}}}},
      {"neither columns nor rows: only the budget floor and the viewport's cached row",
       {8},
       6,
       2,
       {"h0", "h1", "h2", "h3", "h4", "h5", "a", "$"},
       std::nullopt,
       {},
       3,
       {{.reflow = true,
         .after = {"h0", "h1", "h2", "h3", "h4", "h5", "a", "$"},
         .viewport = Viewport::pin,
         .viewport_row = 3,
         .min_budget = two_pages},
        {.after = {"h0", "h1", "h2", "h3", "h4", "h5", "a", "$"},
         .viewport = Viewport::pin,
         .viewport_row = 3,
         .min_budget = two_pages}}},
  };

  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    PageList list = makeList(c.cols, c.rows, {c.page_rows[0]});
    for (std::size_t i = 1; i < c.page_rows.size(); ++i) fixture::appendNode(list, c.page_rows[i]);
    writeRows(list, c.text);
    std::vector<Pin*> pins;
    if (c.cursor) pins.push_back(*list.trackPin(*list.pin({PointTag::active, c.cursor->x, c.cursor->y})));
    for (const At& at : c.pins) pins.push_back(*list.trackPin(screenRow(list, at.row, at.x)));
    if (c.scroll_row) {
      list.scroll(Scroll::toRow(*c.scroll_row));
      ASSERT_EQ(list.viewport, Viewport::pin);
      (void)list.scrollPosition(); // caches the row, which the resize must drop
      ASSERT_TRUE(list.viewport_pin_row_offset.has_value());
    }

    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE(::testing::Message() << "step " << i);
      ResizeOptions opts{.cols = s.cols, .rows = s.rows, .reflow = s.reflow, .cursor = std::nullopt};
      if (c.cursor) {
        // The screen hands its cursor over as a point of the active area.
        const auto point = list.pointFromPin(PointTag::active, *pins[0]);
        ASSERT_TRUE(point.has_value());
        opts.cursor = ResizeOptions::Cursor{point->x, static_cast<std::uint16_t>(point->y)};
      }
      list.min_budget = 0;
      ASSERT_TRUE(list.resize(opts));

      EXPECT_EQ(list.cols, s.cols.value_or(list.cols));
      EXPECT_EQ(list.rows, s.rows.value_or(list.rows));
      std::vector<At> got;
      for (Pin* p : pins) got.push_back({rowNumber(list, *p), p->x});
      if (!s.after.empty()) {
        EXPECT_EQ(render(list), s.after);
        EXPECT_EQ(list.total_rows, s.after.size());
        EXPECT_EQ(got, s.pins_after);
      }
      EXPECT_EQ(list.viewport, s.viewport);
      if (s.viewport == Viewport::pin) {
        EXPECT_EQ(rowNumber(list, *list.viewport_pin), s.viewport_row);
        EXPECT_FALSE(list.viewport_pin_row_offset.has_value());
        EXPECT_EQ(list.scrollPosition().offset, s.viewport_row);
      }
      if (!s.pages.empty()) {
        EXPECT_EQ(pageRows(list), s.pages);
      }
      if (s.min_budget != 0) {
        EXPECT_EQ(list.min_budget, s.min_budget);
      }
      EXPECT_NE(list.min_budget, 0u);
      expectValid(list);
    }
    list.deinit();
  }
}

TEST(PageListResize, TallerScreenOverHistoryScrollbackAndCursorRows) {
  // Every combination of history, scroll distance, cursor row and growth,
  // the list split into pages of six rows: the list is whole after the
  // resize (checked builds verify it only then), the text and the cursor
  // stay on their rows, and a pinned viewport stays on its row unless the
  // active area now reaches it.
  constexpr std::uint16_t kCols = 10;
  constexpr std::uint16_t kRows = 8;
  constexpr std::uint16_t kPageRows = 6;
  for (const std::uint32_t history : {0u, 7u, 40u}) {
    for (const std::uint32_t scrolled : {0u, 1u, 5u, 100u}) {
      for (const std::uint16_t cursor_y : {std::uint16_t{0}, std::uint16_t{kRows - 1}}) {
        for (const std::uint16_t growth : {std::uint16_t{1}, std::uint16_t{40}}) {
          SCOPED_TRACE(::testing::Message() << "history " << history << ", scrolled " << scrolled
                                            << ", cursor row " << cursor_y << ", growth " << growth);
          const std::uint32_t total = history + kRows;
          PageList list =
              makeList(kCols, kRows, {static_cast<std::uint16_t>(std::min<std::uint32_t>(total, kPageRows))});
          for (std::uint32_t held = std::min<std::uint32_t>(total, kPageRows); held < total;
               held += kPageRows)
            fixture::appendNode(list,
                                static_cast<std::uint16_t>(std::min<std::uint32_t>(total - held, kPageRows)));
          std::vector<std::string> text;
          for (std::uint32_t y = 0; y < total; ++y) text.push_back(std::to_string(y));
          writeRows(list, text);
          Pin* const cursor = *list.trackPin(*list.pin({PointTag::active, 2, cursor_y}));
          const std::uint32_t cursor_row = history + cursor_y;
          if (scrolled > 0) list.scroll(Scroll::deltaRow(-static_cast<std::int64_t>(scrolled)));
          const Viewport before = list.viewport;
          const std::uint32_t view_row =
              before == Viewport::active ? history : rowNumber(list, *list.viewport_pin);

          const std::uint16_t rows = kRows + growth;
          ASSERT_TRUE(list.resize({.cols = std::nullopt,
                                   .rows = rows,
                                   .reflow = false,
                                   .cursor = ResizeOptions::Cursor{2, cursor_y}}));

          // Blank rows under the text when the cursor is above the last
          // row; otherwise the history comes into view, blank rows only for
          // what it cannot give.
          const std::uint64_t want_total =
              cursor_y + 1u < kRows ? total + growth : std::max<std::uint64_t>(total, rows);
          EXPECT_EQ(list.rows, rows);
          EXPECT_EQ(list.total_rows, want_total);
          std::vector<std::string> want = text;
          want.resize(want_total, "");
          EXPECT_EQ(render(list), want);
          EXPECT_EQ((At{rowNumber(list, *cursor), cursor->x}), (At{cursor_row, 2}));
          if (before == Viewport::pin) {
            if (view_row >= want_total - rows) {
              EXPECT_EQ(list.viewport, Viewport::active);
            } else {
              EXPECT_EQ(list.viewport, Viewport::pin);
              EXPECT_EQ(rowNumber(list, *list.viewport_pin), view_row);
            }
          } else {
            EXPECT_EQ(list.viewport, before);
          }
          expectValid(list);
          list.deinit();
        }
      }
    }
  }
}

TEST(PageListResize, SpacerHeadAtTheOldEdgeBecomesAnEmptyCellWhenWidening) {
  // Pages laid out for 12 columns narrowed to 10; then a wide character
  // wraps at 10 columns, leaving a spacer head in column 9.
  PageList list = makeList(12, 2, {2});
  ASSERT_TRUE(list.resize({.cols = 10, .rows = std::nullopt, .reflow = false, .cursor = std::nullopt}));
  writeRows(list, {"abcdefghi»|w", "中|c"});
  PageListNode* const before = list.first;

  ASSERT_TRUE(list.resize({.cols = 12, .rows = std::nullopt, .reflow = false, .cursor = std::nullopt}));
  EXPECT_NE(list.first, before) << "rebuilt although wide enough";
  // The row keeps its soft wrap; the spacer head no longer ends it.
  EXPECT_EQ(render(list), (std::vector<std::string>{"abcdefghi|w", "中|c"}));
  EXPECT_EQ(list.first->page.getRowAndCell(9, 0).cell->wide(), Wide::narrow);
  expectValid(list);
  list.deinit();
}

TEST(PageListResize, OutOfMemoryWhileWideningLeavesOneWidth) {
  // A first page that widens in place (it was laid out for 120 columns)
  // and pages below it that must be rebuilt; each run lets one more
  // allocation succeed. A failure leaves every page at the old width with
  // its text, the pins where they were, and nothing leaked.
  const auto build = [](Allocator& alloc) {
    auto made = PageList::init(alloc, 120, 4, 100'000'000, alloc);
    EXPECT_TRUE(made);
    PageList list = std::move(*made);
    EXPECT_TRUE(list.resize({.cols = 100, .rows = std::nullopt, .reflow = false, .cursor = std::nullopt}));
    // Pages of 100 columns hold 721 rows.
    while (list.total_rows < 2200) EXPECT_TRUE(list.grow());
    std::uint32_t i = 0;
    for (PageListNode* n = list.first; n != nullptr; n = n->next) {
      for (std::uint16_t y = 0; y < n->page.size.rows; ++y, ++i)
        row_text::writeRow(n->page, y, std::to_string(i) + (i % 3 == 0 ? "|w" : ""));
    }
    return list;
  };
  FailingAllocator probe(heapAllocator(), SIZE_MAX);
  std::size_t setup = 0;
  std::vector<std::string> text;
  {
    PageList list = build(probe);
    setup = probe.allocations();
    text = render(list);
    list.deinit();
  }
  bool succeeded = false;
  for (std::size_t extra = 0; !succeeded && extra < 32; ++extra) {
    SCOPED_TRACE(extra);
    FailingAllocator alloc(heapAllocator(), setup + extra);
    {
      PageList list = build(alloc);
      Pin* pin = *list.trackPin(screenRow(list, 1500, 7));
      const std::uint64_t budget = list.min_budget;
      const auto result =
          list.resize({.cols = 120, .rows = std::nullopt, .reflow = false, .cursor = std::nullopt});
      succeeded = result.has_value();
      EXPECT_EQ(list.cols, succeeded ? 120 : 100);
      EXPECT_EQ(render(list), text);
      EXPECT_EQ((At{rowNumber(list, *pin), pin->x}), (At{1500, 7}));
      if (!succeeded) {
        EXPECT_EQ(result.error(), Error::OutOfMemory);
        EXPECT_EQ(list.min_budget, budget);
      }
      expectValid(list);
      list.deinit();
    }
    EXPECT_EQ(alloc.liveBytes(), 0u);
  }
  EXPECT_TRUE(succeeded);
}

TEST(PageListResize, OutOfMemoryWhileAddingRowsKeepsTheActiveAreaFull) {
  // One full page and no page to be had for the rows a taller screen needs:
  // the active area stays as tall as the rows the list holds.
  const auto build = [](Allocator& alloc, std::vector<PageListNode*>& held) {
    auto made = PageList::init(alloc, 80, 24, 100'000'000, alloc);
    EXPECT_TRUE(made);
    PageList list = std::move(*made);
    while (list.total_rows < list.first->page.capacity.rows) EXPECT_TRUE(list.grow());
    // The pools' spare nodes and blocks, taken and held.
    for (std::size_t i = 1; i < PageList::kPreheatPages; ++i)
      held.push_back(*list.createNode(PageList::standardCapacityFor(80)));
    return list;
  };
  std::size_t setup = 0;
  {
    FailingAllocator probe(heapAllocator(), SIZE_MAX);
    std::vector<PageListNode*> held;
    PageList list = build(probe, held);
    setup = probe.allocations();
    for (PageListNode* n : held) list.destroyNodeMemory(n);
    list.deinit();
  }
  FailingAllocator alloc(heapAllocator(), setup);
  std::vector<PageListNode*> held;
  PageList list = build(alloc, held);
  const std::uint64_t budget = list.min_budget;
  for (const std::optional<ResizeOptions::Cursor> cursor :
       {std::optional<ResizeOptions::Cursor>{}, std::optional{ResizeOptions::Cursor{0, 3}}}) {
    const auto result = list.resize({.cols = std::nullopt, .rows = 600, .reflow = false, .cursor = cursor});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::OutOfMemory);
    EXPECT_EQ(list.rows, 24);
    EXPECT_EQ(list.min_budget, budget);
    expectValid(list);
  }
  for (PageListNode* n : held) list.destroyNodeMemory(n);
  list.deinit();
  EXPECT_EQ(alloc.liveBytes(), 0u);
}

} // namespace
} // namespace tolvik::screen
