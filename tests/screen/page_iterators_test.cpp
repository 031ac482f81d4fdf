// Page, row and prompt iterators in both directions, with and without
// limits, across page boundaries.
#include "screen/page_iterators.h"

#include "screen/page_list.h"
#include "support/page_list_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvik::screen {
namespace {

using fixture::makeList;
using fixture::markPrompt;
using fixture::nodeAt;
using fixture::rowNumber;

// Pages of 10, 20 and 5 rows; 24 rows shown, so the active area starts at
// row 11 (row 1 of the second page).
class Iterators : public ::testing::Test {
protected:
  void SetUp() override { list = makeList(80, 24, {10, 20, 5}); }
  void TearDown() override { list.deinit(); }
  Pin at(unsigned node, std::uint16_t y) { return Pin{nodeAt(list, node), y, 0, false}; }
  Chunk chunk(unsigned node, std::uint16_t start, std::uint16_t end) {
    return Chunk{nodeAt(list, node), start, end};
  }
  std::vector<Chunk> drain(PageIterator it) {
    std::vector<Chunk> out;
    while (auto c = it.next()) out.push_back(*c);
    EXPECT_FALSE(it.next().has_value()) << "stays finished";
    return out;
  }
  std::vector<std::uint32_t> rowsOf(RowIterator it) {
    std::vector<std::uint32_t> out;
    while (auto p = it.next()) {
      EXPECT_EQ(p->x, 0);
      out.push_back(rowNumber(list, *p));
    }
    return out;
  }
  PageList list;
};

TEST_F(Iterators, PageIteratorDown) {
  // Whole screen: one chunk per page.
  EXPECT_EQ(drain(list.pageIterator({PointTag::screen, 0, 0})),
            (std::vector<Chunk>{chunk(0, 0, 10), chunk(1, 0, 20), chunk(2, 0, 5)}));
  // The active area starts inside a page.
  EXPECT_EQ(drain(list.pageIterator({PointTag::active, 0, 0})),
            (std::vector<Chunk>{chunk(1, 1, 20), chunk(2, 0, 5)}));
  // History ends just above the active area.
  EXPECT_EQ(drain(list.pageIterator({PointTag::history, 0, 3})),
            (std::vector<Chunk>{chunk(0, 3, 10), chunk(1, 0, 1)}));
  // An explicit end inside a later page.
  EXPECT_EQ(drain(list.pageIterator({PointTag::screen, 0, 5}, Point{PointTag::screen, 0, 31})),
            (std::vector<Chunk>{chunk(0, 5, 10), chunk(1, 0, 20), chunk(2, 0, 2)}));
  // Start and end on the same row: one chunk of one row.
  EXPECT_EQ(drain(list.pageIterator({PointTag::screen, 2, 12}, Point{PointTag::screen, 9, 12})),
            (std::vector<Chunk>{chunk(1, 2, 3)}));
}

TEST_F(Iterators, PageIteratorUp) {
  // Without a limit: to the first row of the list.
  EXPECT_EQ(drain(PageIterator{at(1, 4), std::nullopt, Direction::up}),
            (std::vector<Chunk>{chunk(1, 0, 5), chunk(0, 0, 10)}));
  // With a limit on an earlier page, and on the same page.
  EXPECT_EQ(drain(PageIterator{at(2, 3), at(0, 7), Direction::up}),
            (std::vector<Chunk>{chunk(2, 0, 4), chunk(1, 0, 20), chunk(0, 7, 10)}));
  EXPECT_EQ(drain(PageIterator{at(1, 9), at(1, 2), Direction::up}), (std::vector<Chunk>{chunk(1, 2, 10)}));
  // A limit below the start on the same page yields nothing.
  EXPECT_TRUE(drain(PageIterator{at(1, 2), at(1, 9), Direction::up}).empty());
}

TEST_F(Iterators, PageIteratorDownWithoutLimitRunsToTheEnd) {
  EXPECT_EQ(drain(PageIterator{at(1, 18), std::nullopt, Direction::down}),
            (std::vector<Chunk>{chunk(1, 18, 20), chunk(2, 0, 5)}));
  // A limit above the start on the same page yields nothing.
  EXPECT_TRUE(drain(PageIterator{at(1, 9), at(1, 2), Direction::down}).empty());
}

TEST_F(Iterators, EmptyHistoryIteratesNothing) {
  PageList exact = makeList(80, 24, {24});
  PageIterator pages = exact.pageIterator({PointTag::history, 0, 0});
  EXPECT_FALSE(pages.next().has_value());
  RowIterator rows = exact.rowIterator({PointTag::history, 0, 0});
  EXPECT_FALSE(rows.next().has_value());
  exact.deinit();
}

TEST_F(Iterators, RowIteratorPerRegion) {
  std::vector<std::uint32_t> all;
  for (std::uint32_t i = 0; i < 35; ++i) all.push_back(i);
  EXPECT_EQ(rowsOf(list.rowIterator({PointTag::screen, 0, 0})), all);
  EXPECT_EQ(rowsOf(list.rowIterator({PointTag::active, 0, 0})),
            std::vector<std::uint32_t>(all.begin() + 11, all.end()));
  EXPECT_EQ(rowsOf(list.rowIterator({PointTag::history, 0, 8})), (std::vector<std::uint32_t>{8, 9, 10}));
  // The viewport's region ends with the viewport's last row.
  list.viewport = Viewport::top;
  EXPECT_EQ(rowsOf(list.rowIterator({PointTag::viewport, 0, 20})),
            (std::vector<std::uint32_t>{20, 21, 22, 23}));
  list.viewport = Viewport::active;
}

TEST_F(Iterators, RowIteratorUp) {
  EXPECT_EQ(rowsOf(RowIterator::over(PageIterator{at(1, 2), std::nullopt, Direction::up})),
            (std::vector<std::uint32_t>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(rowsOf(RowIterator::over(PageIterator{at(2, 1), at(1, 17), Direction::up})),
            (std::vector<std::uint32_t>{31, 30, 29, 28, 27}));
  // A limit at row 0 of a page ends there.
  EXPECT_EQ(rowsOf(RowIterator::over(PageIterator{at(2, 2), at(2, 0), Direction::up})),
            (std::vector<std::uint32_t>{32, 31, 30}));
}

// A list of 12 rows with prompt marks, all on one page or spread over pages.
class Prompts : public ::testing::TestWithParam<std::vector<std::uint16_t>> {
protected:
  void SetUp() override {
    const std::vector<std::uint16_t>& pages = GetParam();
    auto made = PageList::init(heapAllocator(), 80, 4, 10'000'000);
    ASSERT_TRUE(made.has_value());
    list = std::move(*made);
    list.first->page.size.rows = pages[0];
    list.total_rows = pages[0];
    for (std::size_t i = 1; i < pages.size(); ++i) fixture::appendNode(list, pages[i]);
    ASSERT_EQ(list.total_rows, 12u);
  }
  void TearDown() override { list.deinit(); }
  void mark(std::initializer_list<int> kinds) {
    std::uint32_t y = 0;
    for (int k : kinds) markPrompt(list, y++, static_cast<SemanticPrompt>(k));
  }
  Pin row(std::uint32_t y, std::uint16_t x = 0) { return fixture::screenRow(list, y, x); }
  std::vector<std::uint32_t> run(Pin start, std::optional<Pin> limit, Direction d) {
    PromptIterator it = list.promptIterator(start, limit, d);
    std::vector<std::uint32_t> out;
    while (auto p = it.next()) {
      EXPECT_EQ(p->x, 0);
      out.push_back(rowNumber(list, *p));
    }
    return out;
  }
  PageList list;
};

constexpr int N = 0; // none
constexpr int P = 1; // prompt
constexpr int C = 2; // prompt_continuation

TEST_P(Prompts, DownwardYieldsEachBlockOnce) {
  mark({P, C, C, N, P, N, N, C, C, P, P, C});
  EXPECT_EQ(run(row(0), std::nullopt, Direction::down), (std::vector<std::uint32_t>{0, 4, 7, 9, 10}));
  // Starting inside a block yields the row where it starts.
  EXPECT_EQ(run(row(1), std::nullopt, Direction::down), (std::vector<std::uint32_t>{1, 4, 7, 9, 10}));
  // The limit is the last row looked at, and a block on it counts.
  EXPECT_EQ(run(row(0), row(4), Direction::down), (std::vector<std::uint32_t>{0, 4}));
  EXPECT_EQ(run(row(0), row(3), Direction::down), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(run(row(0), row(8), Direction::down), (std::vector<std::uint32_t>{0, 4, 7}));
}

TEST_P(Prompts, UpwardYieldsTheFirstRowOfEachBlock) {
  mark({P, C, C, N, P, N, N, C, C, P, P, C});
  EXPECT_EQ(run(row(11), std::nullopt, Direction::up), (std::vector<std::uint32_t>{10, 9, 7, 4, 0}));
  // Continuations below a none row form a block of their own.
  EXPECT_EQ(run(row(8), std::nullopt, Direction::up), (std::vector<std::uint32_t>{7, 4, 0}));
  EXPECT_EQ(run(row(6), row(4), Direction::up), (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(run(row(6), row(5), Direction::up), (std::vector<std::uint32_t>{}));
  // A continuation row that is the limit is the result itself.
  EXPECT_EQ(run(row(8), row(8), Direction::up), (std::vector<std::uint32_t>{8}));
  // Reaching the limit inside a block ends with the row the walk began at.
  EXPECT_EQ(run(row(2), row(1), Direction::up), (std::vector<std::uint32_t>{2}));
}

TEST_P(Prompts, ExampleBlock) {
  mark({P, C, C, N, P});
  EXPECT_EQ(run(row(0), std::nullopt, Direction::down), (std::vector<std::uint32_t>{0, 4}));
  EXPECT_EQ(run(row(2), std::nullopt, Direction::up), (std::vector<std::uint32_t>{0}));
}

TEST_P(Prompts, ContinuationsUpToTheFirstRowEndWithTheStartingRow) {
  mark({C, C, C, N});
  EXPECT_EQ(run(row(2), std::nullopt, Direction::up), (std::vector<std::uint32_t>{2}));
}

TEST_P(Prompts, NoMarksYieldNothing) {
  EXPECT_TRUE(run(row(0), std::nullopt, Direction::down).empty());
  EXPECT_TRUE(run(row(11), std::nullopt, Direction::up).empty());
}

INSTANTIATE_TEST_SUITE_P(PageShapes, Prompts,
                         ::testing::Values(std::vector<std::uint16_t>{12},
                                           std::vector<std::uint16_t>{1, 3, 4, 4},
                                           std::vector<std::uint16_t>{5, 2, 1, 1, 3}));

} // namespace
} // namespace tolvik::screen
