// Capacity growth of a page in a list, for each field it can double, with
// the cells, styles, clusters and links carried over intact and pins moved;
// the limits and the out-of-memory path; and page splits at a table of
// positions.
#include "screen/page_list.h"

#include "core/log.h"
#include "support/page_builder.h"
#include "support/page_list_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvik::screen {
namespace {

using fixture::makeList;
using fixture::nodeAt;
using test_pages::CellView;
using test_pages::viewRow;

// Rebuilds and splits pages of a list and checks that content, node links, tracked pins and row
// totals come out right. The tests fill a page with styles, clusters or links, call
// increaseCapacity or split, and compare a viewPage snapshot taken beforehand with the rows
// afterwards. The snapshot has to come first, because growth puts a new node in place of the old
// one; from then on the page is reached through the returned node or the list. Integrity checks
// follow, since equal cells alone would not reveal wrong reference counts.
Style fg(std::uint16_t n) {
  Style s;
  // The low 8 bits pick the palette entry and the rest goes into the flags, so values above 255
  // stay distinct: 300 gives entry 44 and flags 1. richRow passes 1 to 7, which leaves the flags
  // at 0.
  s.fg_color = Style::Color::palette(static_cast<std::uint8_t>(n));
  s.flags = static_cast<std::uint16_t>(n >> 8);
  return s;
}

// A styled cell, a cluster and a link in row y, as a terminal writes them.
void richRow(Page& page, std::uint16_t y) {
  std::byte* b = page.base();
  Row* row = page.getRow(y);
  Cell* styled = page.getRowAndCell(0, y).cell;
  *styled = Cell::init('s');
  // y % 7 + 1 gives seven styles that repeat, so rows 0 and 7 share one and reference counts above
  // 1 have to survive a copy. setStyleId sees just the cell, so the row flag has to be set
  // separately.
  styled->setStyleId(*page.styles.add(b, fg(y % 7 + 1)));
  row->setStyled(true);
  Cell* cluster = page.getRowAndCell(1, y).cell;
  *cluster = Cell::init('e');
  ASSERT_TRUE(page.appendGrapheme(row, cluster, 0x301));
  Cell* linked = page.getRowAndCell(2, y).cell;
  *linked = Cell::init('l');
  const std::string uri = "https://l.test/" + std::to_string(y % 2);
  // The text goes into the page's own string memory and is referred to by a slice resolved against
  // the page base, so it has to be carried along when the page is rebuilt.
  StringSlice s = *page.string_alloc.alloc(b, uri.size());
  std::memcpy(s.in(b).data(), uri.data(), uri.size());
  const std::uint16_t id =
      *page.hyperlink_set.add(page.hyperlinkContext(), HyperlinkEntry::makeImplicit(1, s));
  ASSERT_TRUE(page.setHyperlink(row, linked, id));
}

std::vector<std::vector<CellView>> viewPage(const Page& page) {
  std::vector<std::vector<CellView>> rows;
  // Covers the rows in use, not the capacity; rows beyond them need a check of their own.
  for (std::uint16_t y = 0; y < page.size.rows; ++y) rows.push_back(viewRow(page, y));
  return rows;
}

struct LogLines {
  std::vector<std::string> lines;
  static void sink(void* self, std::string_view line) {
    static_cast<LogLines*>(self)->lines.emplace_back(line);
  }
  // The log is given a pointer to this object, so it must stay at its address while registered,
  // and the destructor has to unregister it before the memory goes away.
  LogLines() { setLogSinkForTesting(&sink, this); }
  ~LogLines() { setLogSinkForTesting(nullptr, nullptr); }
};

struct GrowCase {
  std::optional<CapacityField> field;
  Capacity expected; // from the 80-column standard capacity
};

TEST(PageListIncreaseCapacity, EachFieldDoublesWithEverythingCarriedOver) {
  const GrowCase cases[] = {
      {CapacityField::styles, {80, 576, 256, 192, 8192, 2048}},
      {CapacityField::hyperlink_bytes, {80, 576, 128, 384, 8192, 2048}},
      {CapacityField::grapheme_bytes, {80, 576, 128, 192, 16384, 2048}},
      {CapacityField::string_bytes, {80, 576, 128, 192, 8192, 4096}},
      {std::nullopt, {80, 576, 128, 192, 8192, 2048}}, // a rehash: the same capacity
  };
  for (const GrowCase& c : cases) {
    SCOPED_TRACE(c.field ? static_cast<int>(*c.field) : -1);
    PageList list = makeList(80, 24, {10, 30, 24});
    // Growing the middle of three pages means the new node must be linked on both sides.
    PageListNode* node = nodeAt(list, 1);
    for (std::uint16_t y = 0; y < 30; ++y) richRow(node->page, y);
    node->page.dirty = true;
    const auto before = viewPage(node->page);
    Pin* pin = *list.trackPin({node, 5, 7, false});
    // This is the serial the next node will get, so the grown page's node must carry it.
    const std::uint64_t serial = list.page_serial;
    const std::uint64_t rows = list.total_rows;

    LogLines log;
    auto grown = list.increaseCapacity(node, c.field);
    ASSERT_TRUE(grown.has_value());
    PageListNode* fresh = *grown;
    EXPECT_EQ(fresh->page.capacity, c.expected);
    EXPECT_EQ(fresh->serial, serial);
    EXPECT_EQ(nodeAt(list, 1), fresh);
    EXPECT_EQ(fresh->prev, list.first);
    EXPECT_EQ(fresh->next, list.last);
    EXPECT_EQ(viewPage(fresh->page), before);
    EXPECT_TRUE(fresh->page.dirty);
    EXPECT_EQ(*pin, (Pin{fresh, 5, 7, false}));
    EXPECT_EQ(list.total_rows, rows);
    EXPECT_EQ(list.page_size,
              2 * kStandardPageSize + PageList::blockSizeFor(Page::layout(c.expected).total_size));
    EXPECT_TRUE(fresh->page.verifyIntegrity(heapAllocator()).has_value());
    EXPECT_TRUE(list.verifyIntegrity().has_value());
    ASSERT_EQ(log.lines.size(), 1u);
    const Capacity& e = c.expected;
    EXPECT_EQ(log.lines[0],
              "[info] page_list: adjusting page capacity=.{ .cols = 80, .rows = 576, .styles = " +
                  std::to_string(e.styles) + ", .hyperlink_bytes = " + std::to_string(e.hyperlink_bytes) +
                  ", .grapheme_bytes = " + std::to_string(e.grapheme_bytes) +
                  ", .string_bytes = " + std::to_string(e.string_bytes) + " }");
    list.deinit();
  }
}

TEST(PageListIncreaseCapacity, FieldsStopAtTheirLimit) {
  PageList list = makeList(80, 24, {24});
  ASSERT_TRUE(list.increaseCapacity(list.first, CapacityField::styles).has_value());
  ASSERT_TRUE(list.increaseCapacity(list.first, CapacityField::styles).has_value());
  EXPECT_EQ(list.first->page.capacity.styles, 512u);

  // A field that holds 0 stays 0, and the page is still rebuilt.
  Capacity cap = list.first->page.capacity;
  cap.styles = 40'000;
  cap.hyperlink_bytes = 0;
  // createNode hands back a node outside the list. The neighbour links, the last pointer and
  // total_rows are set by hand here, so that the list is consistent for the calls and the
  // integrity check below.
  auto node = list.createNode(cap);
  ASSERT_TRUE(node.has_value());
  (*node)->page.size.rows = 4;
  (*node)->prev = list.last;
  list.last->next = *node;
  list.last = *node;
  list.total_rows += 4;
  auto same = list.increaseCapacity(list.last, CapacityField::hyperlink_bytes);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ((*same)->page.capacity.hyperlink_bytes, 0u);

  // Doubling 40,000 would give 80,000, more than 16 bits can hold, so this growth stops at 65,535.
  // The next one finds no room above that and is refused without replacing the node or using up a
  // serial.
  auto top = list.increaseCapacity(list.last, CapacityField::styles);
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ((*top)->page.capacity.styles, 65'535u);
  const std::uint64_t serial = list.page_serial;
  auto refused = list.increaseCapacity(list.last, CapacityField::styles);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::OutOfSpace);
  EXPECT_EQ(list.last, *top);
  EXPECT_EQ(list.page_serial, serial);
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  list.deinit();
}

// Hands out blocks full of stale bytes, as a heap does with memory it had
// given to an earlier page.
class StaleAllocator final : public Allocator {
public:
  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    void* p = heapAllocator().allocate(size, alignment);
    // The fill is nonzero, so a cell left uncleared differs from a blank one. A failed allocation
    // passes through as null.
    if (p != nullptr) std::memset(p, 0xA5, size);
    return p;
  }
  void deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept override {
    heapAllocator().deallocate(ptr, size, alignment);
  }
};

TEST(PageListIncreaseCapacity, AGrownPageInStaleMemoryHoldsOnlyWhatWasCopied) {
  // A grown page's copied cells are not zeroed first; everything the copy
  // does not write (unused rows, and columns past a narrowed list's width)
  // must still be blank.
  for (const std::uint16_t cols : {std::uint16_t{80}, std::uint16_t{50}}) {
    SCOPED_TRACE(cols);
    // Declared before the list so that it outlives it: blocks taken from this allocator are still
    // held until deinit.
    StaleAllocator stale;
    auto made = PageList::init(heapAllocator(), 80, 24, 0, stale);
    ASSERT_TRUE(made.has_value());
    PageList list = std::move(*made);
    Page& page = list.first->page;
    for (std::uint16_t y = 0; y < page.size.rows; ++y) richRow(page, y);
    page.size.cols = cols; // as after a resize that kept the wider capacity
    const auto before = viewPage(page);

    auto grown = list.increaseCapacity(list.first, CapacityField::grapheme_bytes);
    ASSERT_TRUE(grown.has_value());
    const Page& fresh = (*grown)->page;
    EXPECT_EQ(viewPage(fresh), before);
    const std::byte* base = fresh.base();
    for (std::uint16_t y = 0; y < fresh.capacity.rows; ++y) {
      const Cell* cells = fresh.getRow(y)->cells().ptr(base);
      // With 50 columns, a row in use is checked from column 50 to 79 and a row out of use from 0
      // to 79. The cells before that are covered by the snapshot.
      const std::uint16_t from = y < fresh.size.rows ? fresh.size.cols : 0;
      for (std::uint16_t x = from; x < fresh.capacity.cols; ++x)
        ASSERT_EQ(cells[x], Cell{}) << "row " << y << " column " << x;
    }
    EXPECT_TRUE(fresh.verifyIntegrity(heapAllocator()).has_value());
    list.deinit();
  }
}

TEST(PageListIncreaseCapacity, NoBlockLeavesTheListUnchanged) {
  // The allowance matches the number of preheated pages, so init succeeds and the block for the
  // grown page is refused.
  FailingAllocator blocks(heapAllocator(), PageList::kPreheatPages);
  auto made = PageList::init(heapAllocator(), 80, 24, 0, blocks);
  ASSERT_TRUE(made.has_value());
  PageList list = std::move(*made);
  PageListNode* node = list.first;
  const std::uint64_t size = list.page_size;
  // More grapheme memory makes the page larger than a pooled block.
  auto grown = list.increaseCapacity(node, CapacityField::grapheme_bytes);
  ASSERT_FALSE(grown.has_value());
  EXPECT_EQ(grown.error(), Error::OutOfMemory);
  EXPECT_EQ(list.first, node);
  EXPECT_EQ(list.page_size, size);
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  list.deinit();
}

enum class Heavy { none, upper, lower };

struct SplitCase {
  const char* name;
  std::initializer_list<std::uint16_t> pages;
  std::uint16_t y; // the cursor's row in the first page
  Heavy heavy;     // which side of the cursor's row holds many clusters
  std::optional<Error> error;
  std::uint16_t kept;  // rows left in the first page
  std::uint16_t moved; // rows in the new node (0: none made)
  bool cursor_moves;
};

TEST(PageListSplit, AtATableOfPositions) {
  // With the cursor at row 40 of 100, a light upper half keeps rows 0 to 40, which is 41 rows, and
  // 59 move. A light lower half keeps rows 0 to 39, and 60 move, the cursor's row first among
  // them.
  const SplitCase cases[] = {
      {"one-row page", {1, 24}, 0, Heavy::none, Error::OutOfSpace, 1, 0, false},
      {"row 0 of a page whose halves need the same", {2, 24}, 0, Heavy::none, std::nullopt, 2, 0, false},
      {"the upper half needs less: the cursor stays", {100}, 40, Heavy::lower, std::nullopt, 41, 59, false},
      {"the lower half needs less: the cursor moves", {100}, 40, Heavy::upper, std::nullopt, 40, 60, true},
      {"the last row of the list", {100}, 99, Heavy::upper, std::nullopt, 99, 1, true},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    PageList list = makeList(80, 24, c.pages);
    PageListNode* node = list.first;
    Page& page = node->page;
    for (std::uint16_t y = 0; y < page.size.rows; ++y) {
      *page.getRowAndCell(0, y).cell = Cell::init('a' + y % 26);
      // The cursor's own row stays light either way. Each heavy row gets five clusters: 295 in all
      // for rows 41 to 99, 200 for rows 0 to 39.
      const bool heavy = (c.heavy == Heavy::upper && y < c.y) || (c.heavy == Heavy::lower && y > c.y);
      if (!heavy) continue;
      for (std::uint16_t x = 1; x < 6; ++x) {
        Cell* cell = page.getRowAndCell(x, y).cell;
        *cell = Cell::init('e');
        ASSERT_TRUE(page.appendGrapheme(page.getRow(y), cell, 0x301));
      }
    }
    const auto before = viewPage(page);
    const std::uint64_t rows = list.total_rows;
    // Creating a node advances page_serial, so an unchanged value afterwards shows that none was
    // made.
    const std::uint64_t nodes_before = list.page_serial;
    Pin* cursor = *list.trackPin({node, c.y, 3, false});

    const auto split = list.split(*cursor);
    if (c.error) {
      ASSERT_FALSE(split.has_value());
      EXPECT_EQ(split.error(), *c.error);
    } else {
      ASSERT_TRUE(split.has_value());
    }
    EXPECT_EQ(page.size.rows, c.kept);
    EXPECT_EQ(list.total_rows, rows);
    if (c.moved == 0) {
      EXPECT_EQ(list.page_serial, nodes_before);
    } else {
      PageListNode* fresh = node->next;
      ASSERT_NE(fresh, nullptr);
      EXPECT_EQ(fresh->page.size.rows, c.moved);
      EXPECT_EQ(fresh->page.capacity, page.capacity);
      // Row y of the new page was row kept + y of the old one: with 40 rows kept, its row 0 is the
      // old row 40.
      for (std::uint16_t y = 0; y < c.moved; ++y) EXPECT_EQ(viewRow(fresh->page, y), before[c.kept + y]) << y;
      if (c.cursor_moves) {
        EXPECT_EQ(*cursor, (Pin{fresh, static_cast<std::uint16_t>(c.y - c.kept), 3, false}));
      }
      EXPECT_TRUE(fresh->page.verifyIntegrity(heapAllocator()).has_value());
    }
    if (!c.cursor_moves) {
      EXPECT_EQ(*cursor, (Pin{node, c.y, 3, false}));
    }
    for (std::uint16_t y = 0; y < page.size.rows; ++y) EXPECT_EQ(viewRow(page, y), before[y]) << y;
    // The rows the page gave up are blank, their clusters gone.
    std::uint32_t clusters = 0;
    // Entries left behind for moved rows would make the map count exceed the marked cells. With
    // the lower half heavy, 295 entries must be gone and both numbers are 0.
    for (std::uint16_t y = 0; y < page.size.rows; ++y) {
      for (const Cell& cell : page.getCells(page.getRow(y))) clusters += cell.hasGrapheme() ? 1u : 0u;
    }
    EXPECT_EQ(page.grapheme_map.count(page.base()), clusters);
    EXPECT_TRUE(page.verifyIntegrity(heapAllocator()).has_value());
    EXPECT_TRUE(list.verifyIntegrity().has_value());
    list.deinit();
  }
}

} // namespace
} // namespace tolvik::screen
