// The clusters of a pane's visible rows found in one pass over each page's
// map against the page's own lookup, cell by cell, after random output that
// moves rows between and inside pages: scrolling through a small scrollback
// (pages recycled), scroll regions, inserts and deletes, the alternate
// screen, erases and resizes.

#include "workspace/draw/grapheme_table.h"

#include "screen/page_list.h"
#include "screen/screen.h"
#include "workspace/pane/pane.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tolvik::workspace::draw {
namespace {

std::string randomOutput(std::mt19937& rng) {
  static const char* const pieces[] = {
      "abc ",
      "e\xcc\x81",
      "\xe4\xb8\xad",
      "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
      "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",
      "a\xcc\x81\xcc\x82\xcc\x83",
      "\xe2\x9d\xa4\xef\xb8\x8f",
      "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa",
      "\r\n",
      "\n",
      "\x1b[H",
      "\x1b[4;7H",
      "\x1b[2J",
      "\x1b[K",
      "\x1b[3L",
      "\x1b[2M",
      "\x1b[4P",
      "\x1b[3@",
      "\x1b[2;6r",
      "\x1b[r",
      "\x1bM",
      "\x1b[S",
      "\x1b[T",
      "\x1b[?1049h",
      "\x1b[?1049l",
      "\x1b[31mred\x1b[m",
  };
  std::string out;
  const int n = 1 + static_cast<int>(rng() % 16);
  for (int i = 0; i < n; ++i) out += pieces[rng() % std::size(pieces)];
  return out;
}

struct Table : GraphemeTable {
  ~Table() { deinit(heapAllocator()); }
};

struct PaneDeleter {
  void operator()(Pane* pane) const {
    pane->deinit(heapAllocator());
    Pane::destroy(heapAllocator(), pane);
  }
};

// Fills the table for the viewport rows, page by page as drawing does, and
// compares every cell with the page's lookup. Returns how many rows the
// table covered.
std::size_t compareViewport(GraphemeTable& table, Pane& pane, std::uint16_t rows, const std::string& step) {
  const screen::PageList& pages = pane.terminal.activeScreen().pages;
  std::vector<const screen::Row*> page_rows(rows, nullptr);
  std::vector<const screen::Page*> row_pages(rows, nullptr);
  for (std::uint16_t r = 0; r < rows; ++r) {
    const auto pin = pages.pin(screen::Point{screen::PointTag::viewport, 0, r});
    if (!pin) continue;
    row_pages[r] = &pin->node->page;
    page_rows[r] = row_pages[r]->getRow(pin->y);
  }
  std::vector<bool> tabled(rows, false);
  for (std::size_t r = 0; r < rows;) {
    std::size_t end = r + 1;
    while (end < rows && row_pages[end] == row_pages[r]) ++end;
    if (row_pages[r] != nullptr &&
        table.fill(heapAllocator(), *row_pages[r], std::span(page_rows).subspan(r, end - r), r))
      for (std::size_t k = r; k < end; ++k) tabled[k] = true;
    r = end;
  }
  std::size_t covered = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    if (!tabled[r]) continue;
    ++covered;
    const screen::Page& page = *row_pages[r];
    const std::span<const screen::Cell> cells = page.getCells(page_rows[r]);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const auto want = page.lookupGrapheme(&cells[c]);
      const auto got = table.at(page, r, c);
      EXPECT_EQ(want.has_value(), got.has_value()) << step << " row " << r << " col " << c;
      if (want && got) {
        EXPECT_TRUE(std::equal(want->begin(), want->end(), got->begin(), got->end()))
            << step << " row " << r << " col " << c;
      }
      if (want.has_value() != got.has_value()) return covered;
    }
  }
  table.clear();
  return covered;
}

TEST(GraphemeTableTest, FindsWhatEachCellsLookupFinds) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    emulation::Terminal::Options opts;
    opts.cols = 30;
    opts.rows = 12;
    // A small scrollback, so that pages are recycled.
    opts.max_scrollback = 64 * 1024;
    auto made = Pane::create(heapAllocator(), PaneKind::terminal, opts);
    ASSERT_TRUE(made);
    std::unique_ptr<Pane, PaneDeleter> pane(*made);
    Table table;
    std::uint16_t cols = opts.cols;
    std::uint16_t rows = opts.rows;
    ASSERT_TRUE(table.reserve(heapAllocator(), 64, 80));
    std::size_t covered = 0;
    for (int step = 0; step < 400; ++step) {
      const std::string bytes = randomOutput(rng);
      pane->stream.nextSlice({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      if (rng() % 40 == 0) {
        cols = static_cast<std::uint16_t>(10 + rng() % 60);
        rows = static_cast<std::uint16_t>(3 + rng() % 40);
        ASSERT_TRUE(pane->terminal.resize(heapAllocator(), cols, rows));
      }
      covered += compareViewport(table, *pane, rows,
                                 "seed " + std::to_string(seed) + " step " + std::to_string(step));
      if (HasFailure()) break;
    }
    // Cleared after each use: nothing is left for the next.
    for (std::size_t r = 0; r < 64; ++r)
      for (std::size_t c = 0; c < 80; ++c)
        ASSERT_FALSE(table.at(
            pane->terminal.activeScreen().pages.pin({screen::PointTag::viewport, 0, 0})->node->page, r, c));
    EXPECT_GT(covered, 0u);
    if (HasFailure()) return;
  }
}

TEST(GraphemeTableTest, RowsSharingCellsAreLeftToLookups) {
  emulation::Terminal::Options opts;
  opts.cols = 20;
  opts.rows = 4;
  auto made = Pane::create(heapAllocator(), PaneKind::terminal, opts);
  ASSERT_TRUE(made);
  std::unique_ptr<Pane, PaneDeleter> pane(*made);
  const std::string bytes = "e\xcc\x81 e\xcc\x81";
  pane->stream.nextSlice({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  const auto pin = pane->terminal.activeScreen().pages.pin({screen::PointTag::viewport, 0, 0});
  ASSERT_TRUE(pin);
  const screen::Page& page = pin->node->page;
  const screen::Row* row = page.getRow(pin->y);
  ASSERT_TRUE(page.lookupGrapheme(&page.getCells(row)[0]));
  Table table;
  ASSERT_TRUE(table.reserve(heapAllocator(), 4, 20));
  // One page row asked for twice cannot be told apart by its keys.
  const std::vector<const screen::Row*> twice = {row, row};
  EXPECT_FALSE(table.fill(heapAllocator(), page, twice, 0));
  EXPECT_FALSE(table.at(page, 0, 0));
  const std::vector<const screen::Row*> once = {row};
  EXPECT_TRUE(table.fill(heapAllocator(), page, once, 1));
  EXPECT_TRUE(table.at(page, 1, 0));
  EXPECT_TRUE(table.at(page, 1, 2));
  EXPECT_FALSE(table.at(page, 1, 1));
}

} // namespace
} // namespace tolvik::workspace::draw
