// Page block layout for a table of capacities, capacity adjustment, page
// initialisation, exact row capacities, and a page that keeps reading
// correctly after its block is copied byte for byte.
#include "screen/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace tolvik::screen {
namespace {

// Checks the page block from its layout arithmetic up to a working page. The layout tests compute
// region offsets and sizes from a Capacity without allocating a page, and the capacity tests trade
// rows for columns within the same block size. PageFixture then builds a real page, and its
// helpers put styles, graphemes, strings and links into the side regions and set the matching cell
// and row bits. The page tests use it to check blank state, row rotation, exact capacities and
// filling to the limit. References within the block are offsets from its base, so most calls take
// page.base(), and a copied block still reads correctly.
TEST(PageLayout, StandardCapacity) {
  const PageLayout l = Page::layout(kStandardCapacity);
  EXPECT_EQ(l.total_size, kStandardPageSize);
  EXPECT_EQ(l.total_size, 0x8f000u);
  EXPECT_EQ(l.rows_start, 0u);
  // Row headers and cells take 8 bytes each: 215 rows give 1720 bytes of headers, and 215 * 215
  // cells give 369800 bytes.
  EXPECT_EQ(l.cells_start, 1720u);
  EXPECT_EQ(l.cells_size, 369800u);
  EXPECT_EQ(l.styles_start, 371520u);
  EXPECT_EQ(l.styles_layout.table_cap, 128u);
  // A set may use 0.8125 of its table slots, rounded down: 128 * 0.8125 = 104. The slots take 2
  // bytes each, so the items begin at 256.
  EXPECT_EQ(l.styles_layout.cap, 104u);
  EXPECT_EQ(l.styles_layout.items_start, 256u);
  EXPECT_EQ(l.styles_layout.total_size, 4000u);
  EXPECT_EQ(l.styles_layout.table_mask, 127u);
  EXPECT_EQ(l.grapheme_alloc_start, 375520u);
  EXPECT_EQ(l.grapheme_alloc_layout.bitmap_count, 8u);
  EXPECT_EQ(l.grapheme_alloc_layout.chunk_start, 64u);
  EXPECT_EQ(l.grapheme_alloc_layout.total_size, 131136u);
  EXPECT_EQ(l.grapheme_map_start, 506656u);
  EXPECT_EQ(l.grapheme_map_layout.capacity, 512u);
  EXPECT_EQ(l.grapheme_map_layout.total_size, 10768u);
  EXPECT_EQ(l.string_alloc_start, 517424u);
  EXPECT_EQ(l.string_alloc_layout.bitmap_count, 1u);
  EXPECT_EQ(l.string_alloc_layout.total_size, 65544u);
  EXPECT_EQ(l.hyperlink_set_start, 582968u);
  EXPECT_EQ(l.hyperlink_set_layout.table_cap, 4u);
  // The same load limit on a small table: 4 * 0.8125 = 3.25, so 3 items. Three 48-byte items after
  // 8 bytes of slots make 152.
  EXPECT_EQ(l.hyperlink_set_layout.cap, 3u);
  EXPECT_EQ(l.hyperlink_set_layout.items_start, 8u);
  EXPECT_EQ(l.hyperlink_set_layout.total_size, 152u);
  EXPECT_EQ(l.hyperlink_map_start, 583120u);
  // The 192 link bytes pay for 4 entries of 48 bytes, and the map gets 16 slots for each entry.
  EXPECT_EQ(l.hyperlink_map_layout.capacity, 64u);
  EXPECT_EQ(l.hyperlink_map_layout.total_size, 464u);
  // The last region ends 2144 bytes before the block does, because the total is rounded up from
  // 583584 to the next multiple of 4096, which is 585728.
  EXPECT_EQ(l.hyperlink_map_start + l.hyperlink_map_layout.total_size, 583584u);
}

struct LayoutCase {
  Capacity cap;
  std::uint64_t total;
};

// Regions follow each other in order without overlap, each aligned for its
// contents, and the block is a whole number of 4096-byte pages.
void expectWellFormed(const PageLayout& l, const Capacity& cap) {
  EXPECT_EQ(l.cells_start, l.rows_start + l.rows_size);
  EXPECT_EQ(l.styles_start, l.cells_start + l.cells_size);
  EXPECT_EQ(l.grapheme_alloc_start % 8, 0u);
  // An inequality, since padding may be needed here: the bitmaps must start on 8 bytes whatever
  // size the style set has.
  EXPECT_GE(l.grapheme_alloc_start, l.styles_start + l.styles_layout.total_size);
  EXPECT_EQ(l.grapheme_map_start, l.grapheme_alloc_start + l.grapheme_alloc_layout.total_size);
  // The values are what needs 8-byte alignment, and they are placed relative to the metadata, so
  // the check adds up all three offsets instead of testing the start of the map.
  EXPECT_EQ(
      (l.grapheme_map_start + l.grapheme_map_layout.metadata_start + l.grapheme_map_layout.values_start) % 8,
      0u);
  EXPECT_EQ(l.string_alloc_start, l.grapheme_map_start + l.grapheme_map_layout.total_size);
  EXPECT_EQ(l.string_alloc_start % 8, 0u);
  EXPECT_EQ(l.hyperlink_set_start, l.string_alloc_start + l.string_alloc_layout.total_size);
  EXPECT_EQ((l.hyperlink_set_start + l.hyperlink_set_layout.items_start) % 8, 0u);
  EXPECT_EQ(l.hyperlink_map_start % 4, 0u);
  EXPECT_GE(l.hyperlink_map_start, l.hyperlink_set_start + l.hyperlink_set_layout.total_size);
  EXPECT_GE(l.total_size, l.hyperlink_map_start + l.hyperlink_map_layout.total_size);
  // Together with the check above, this pins the total to the smallest sufficient multiple of the
  // page alignment: there is room for the last region, but less than one whole page is left over.
  EXPECT_LT(l.total_size - (l.hyperlink_map_start + l.hyperlink_map_layout.total_size), kPageAlign);
  EXPECT_EQ(l.total_size % kPageAlign, 0u);
  EXPECT_EQ(l.rows_size, 8u * cap.rows);
}

TEST(PageLayout, TableOfCapacities) {
  const LayoutCase cases[] = {
      {kStandardCapacity, 585728},
      // 1,000 columns adjusted from the standard capacity: 46 rows.
      {{1000, 46, 128, 192, 8192, 2048}, 581632},
      // Empty side regions: no styles, links, graphemes or strings.
      {{80, 24, 0, 0, 0, 0}, 16384},
      // One requested style gives a one-slot table and no usable item; fewer
      // than 48 link bytes give no set and a header-only map.
      {{1, 1, 1, 47, 0, 0}, 4096},
      {{1, 1, 0, 0, 16, 1}, 4096},
      // The largest 16-bit fields.
      {{65535, 1, 65535, 65535, 8192, 2048}, 3096576},
      {{1, 65535, 128, 192, 8192, 2048}, 1261568},
  };
  for (const LayoutCase& c : cases) {
    const PageLayout l = Page::layout(c.cap);
    SCOPED_TRACE(testing::Message() << "cols " << c.cap.cols << " rows " << c.cap.rows);
    EXPECT_EQ(l.total_size, c.total);
    EXPECT_TRUE(l.representable());
    expectWellFormed(l, c.cap);
  }

  // With empty side regions the two maps still keep their 16-byte headers. The block is 192 bytes
  // of rows, 15360 of cells and 32 of headers, 15584 in all, which rounds up to 16384.
  const PageLayout empty = Page::layout({80, 24, 0, 0, 0, 0});
  EXPECT_EQ(empty.styles_layout.total_size, 0u);
  EXPECT_EQ(empty.grapheme_alloc_layout.bitmap_count, 0u);
  EXPECT_EQ(empty.grapheme_map_layout.capacity, 0u);
  EXPECT_EQ(empty.grapheme_map_layout.total_size, 16u);
  EXPECT_EQ(empty.hyperlink_set_layout.total_size, 0u);
  EXPECT_EQ(empty.hyperlink_map_layout.total_size, 16u);

  const PageLayout one = Page::layout({1, 1, 1, 47, 0, 0});
  EXPECT_EQ(one.styles_layout.table_cap, 1u);
  // One slot times 0.8125 rounds down to zero items, so a request for a single style leaves no
  // usable id.
  EXPECT_EQ(one.styles_layout.cap, 0u);
  EXPECT_EQ(one.hyperlink_map_layout.capacity, 0u);

  const PageLayout big = Page::layout({65535, 1, 65535, 65535, 8192, 2048});
  // Table sizes are powers of two, so 65535 requested styles round up to 65536 slots, of which
  // 53248 are usable.
  EXPECT_EQ(big.styles_layout.table_cap, 65536u);
  EXPECT_EQ(big.styles_layout.cap, 53248u);
  EXPECT_EQ(big.hyperlink_set_layout.table_cap, 2048u); // 1,365 entries
  // 1365 entries at 16 slots each ask for 21840 slots, and the next power of two is 32768.
  EXPECT_EQ(big.hyperlink_map_layout.capacity, 32768u);
}

TEST(PageLayout, LargestRepresentableBlock) {
  // The grapheme bytes at which the block reaches 2^32 - 4096 bytes.
  Capacity cap = kStandardCapacity;
  std::uint64_t lo = 0;
  std::uint64_t hi = 0xFFFFFFFFu;
  // Bisection with lo representable and hi not. It stops when they are neighbours, so lo is the
  // last value that fits and hi the first that does not. The starting ends are assumed here and
  // confirmed by the checks after the loop.
  while (lo + 1 < hi) {
    // The sum can pass 2^32, which is why lo, hi and mid are 64 bits wide although the field holds
    // only 32.
    const std::uint64_t mid = (lo + hi) / 2;
    cap.grapheme_bytes = static_cast<std::uint32_t>(mid);
    (Page::layout(cap).representable() ? lo : hi) = mid;
  }
  cap.grapheme_bytes = static_cast<std::uint32_t>(lo);
  const PageLayout largest = Page::layout(cap);
  EXPECT_TRUE(largest.representable());
  EXPECT_LE(largest.total_size, kMaxPageSize - kPageAlign);
  expectWellFormed(largest, cap);

  cap.grapheme_bytes = static_cast<std::uint32_t>(hi);
  EXPECT_FALSE(Page::layout(cap).representable());
  cap.grapheme_bytes = 0xFFFFFFFFu;
  cap.string_bytes = 0xFFFFFFFFu;
  EXPECT_FALSE(Page::layout(cap).representable()); // 64-bit sums do not wrap
  EXPECT_GT(Page::layout(cap).total_size, std::uint64_t{1} << 32);

  // No block is even requested for a page that cannot be represented.
  FailingAllocator none(heapAllocator(), 0);
  EXPECT_EQ(Page::create(none, cap).error(), Error::OutOfMemory);
  EXPECT_EQ(none.allocations(), 0u);
}

TEST(Capacity, AdjustKeepsTheBlockSize) {
  struct Case {
    std::uint16_t cols;
    std::uint16_t rows;
  };
  // The side regions take 212064 bytes, which leaves 373664 of the 585728 for rows, and a row
  // costs 8 + 8 * cols. At 80 columns that is 373664 / 648, so 576 rows. At 215 columns the result
  // is 216, one more than the standard capacity, because the rounding slack has room for another
  // 1728-byte row.
  for (const Case c : {Case{215, 216}, Case{80, 576}, Case{1, 23354}, Case{46707, 1}, Case{1000, 46}}) {
    auto adjusted = kStandardCapacity.adjust({c.cols});
    ASSERT_TRUE(adjusted) << c.cols;
    EXPECT_EQ(adjusted->cols, c.cols);
    EXPECT_EQ(adjusted->rows, c.rows) << c.cols;
    EXPECT_EQ(adjusted->styles, kStandardCapacity.styles);
    EXPECT_EQ(adjusted->hyperlink_bytes, kStandardCapacity.hyperlink_bytes);
    EXPECT_EQ(adjusted->grapheme_bytes, kStandardCapacity.grapheme_bytes);
    EXPECT_EQ(adjusted->string_bytes, kStandardCapacity.string_bytes);
  }
  // The block size is an upper bound, not a target: 46 rows of 1000 columns end at 580432, which
  // rounds up to one 4096-byte page less than the standard block.
  EXPECT_EQ(Page::layout(*kStandardCapacity.adjust({1000})).total_size, 581632u);
  // 46707 columns use the 373664 bytes exactly with one row. One column more needs 373672, so not
  // even a single row fits and the adjustment fails.
  EXPECT_EQ(kStandardCapacity.adjust({46708}).error(), Error::OutOfMemory);
  // Without a column count the capacity comes back unchanged. The rows are not recomputed, so it
  // stays at 215 and does not become 216.
  EXPECT_EQ(*kStandardCapacity.adjust({}), kStandardCapacity);
}

TEST(Capacity, AdjustedLayoutNeverOutgrowsTheBlockAndUsesItsRows) {
  for (std::uint32_t cols = 1; cols <= 46707; cols += 97) {
    auto adjusted = kStandardCapacity.adjust({static_cast<std::uint16_t>(cols)});
    ASSERT_TRUE(adjusted);
    EXPECT_LE(Page::layout(*adjusted).total_size, kStandardPageSize) << cols;
    // One more row must overflow the block, which shows that the adjusted row count is the largest
    // that fits and not merely one that fits.
    Capacity more = *adjusted;
    more.rows = static_cast<std::uint16_t>(more.rows + 1);
    EXPECT_GT(Page::layout(more).total_size, kStandardPageSize) << cols;
  }
}

TEST(Capacity, AdjustCountsAtMostSixtyFiveThousandRows) {
  const Capacity tall{2, 65535, 128, 192, 8192, 2048};
  // Halving the columns cuts a row from 24 to 16 bytes, so about 98300 rows would fit. The row
  // count is a 16-bit field, so it must stop at 65535 and not wrap to a small number.
  auto adjusted = tall.adjust({1});
  ASSERT_TRUE(adjusted);
  EXPECT_EQ(adjusted->rows, 65535);
  EXPECT_LE(Page::layout(*adjusted).total_size, Page::layout(tall).total_size);
}

// Owns one page for the length of a test: the constructor creates it and the destructor frees its
// block through the same allocator. The helpers write storage, cell bits and row flags together,
// because a cell's side data and the flag on its row have to agree. They assume that the capacity
// has room.
struct PageFixture {
  explicit PageFixture(const Capacity& cap = kStandardCapacity) : page(*Page::create(heapAllocator(), cap)) {}
  ~PageFixture() { page.deinit(heapAllocator()); }

  std::uint16_t style(std::uint16_t x, std::uint16_t y, const Style& s) {
    auto id = page.styles.add(page.base(), s);
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_TRUE(id);
    auto [row, cell] = page.getRowAndCell(x, y);
    cell->setCodepoint('s');
    cell->setStyleId(*id);
    row->setStyled(true);
    return *id;
  }
  void grapheme(std::uint16_t x, std::uint16_t y, std::initializer_list<std::uint32_t> extra) {
    auto [row, cell] = page.getRowAndCell(x, y);
    // The length is in codepoints of 4 bytes, and the allocator hands out whole 16-byte chunks.
    // Only the extra codepoints go here; the first one stays in the cell.
    auto slice = page.grapheme_alloc.alloc(page.base(), extra.size());
    ASSERT_TRUE(slice);
    std::copy(extra.begin(), extra.end(), slice->in(page.base()).begin());
    // The map key is the cell's byte offset in the block, so the entry still finds its cell after
    // the block has moved.
    ASSERT_TRUE(page.grapheme_map.insertNew(page.base(), page.cellOffset(cell), *slice));
    cell->setCodepoint('e');
    cell->setContentTag(ContentTag::codepoint_grapheme);
    row->setGrapheme(true);
  }
  StringSlice put(std::string_view s) {
    auto slice = page.string_alloc.alloc(page.base(), s.size());
    EXPECT_TRUE(slice);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!s.empty()) std::memcpy(slice->in(page.base()).data(), s.data(), s.size());
    return *slice;
  }
  std::uint16_t link(const HyperlinkEntry& entry) {
    // Only stores the entry in the set. No cell refers to it until linkCell writes the id into the
    // map.
    auto id = page.hyperlink_set.add(page.hyperlinkContext(), entry);
    EXPECT_TRUE(id);
    return *id;
  }
  // Puts an existing link id (one more reference) on a cell.
  void linkCell(std::uint16_t x, std::uint16_t y, std::uint16_t id) {
    auto [row, cell] = page.getRowAndCell(x, y);
    // Finds an existing slot as well as making a new one, so linking a cell again replaces its id.
    // The value is written separately through the returned slot.
    auto entry = page.hyperlink_map.findOrInsert(page.base(), page.cellOffset(cell));
    ASSERT_TRUE(entry);
    page.hyperlink_map.valueAt(page.base(), entry->slot) = id;
    cell->setHyperlink(true);
    row->setHyperlink(true);
  }

  Page page;
};

TEST(Page, InitLaysOutBlankRows) {
  for (const Capacity& cap :
       {kStandardCapacity, *kStandardCapacity.adjust({80}), Capacity{3, 2, 0, 0, 0, 0}}) {
    PageFixture f(cap);
    const Page& p = f.page;
    EXPECT_EQ(p.memory.size(), Page::layout(cap).total_size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.base()) % kPageAlign, 0u);
    EXPECT_EQ(p.size, (PageSize{cap.cols, cap.rows}));
    EXPECT_EQ(p.rows.offset, 0u);
    EXPECT_EQ(p.cells.offset, 8u * cap.rows);
    EXPECT_EQ(p.pause_integrity_checks, 0u);
    EXPECT_FALSE(p.dirty);
    for (std::uint16_t y = 0; y < cap.rows; ++y) {
      // With no flags set, a row header is just the byte offset of its first cell. For 3 columns
      // and 2 rows the cells start at 16, so row 0 holds 16 and row 1 holds 16 + 24 = 40.
      ASSERT_EQ(p.getRow(y)->bits, 8ull * cap.rows + 8ull * y * cap.cols);
      for (const Cell& c : p.getCells(p.getRow(y))) ASSERT_EQ(c.bits, 0u);
    }
    // Ids are handed out from 1; id 0 takes up an item but is never given to a style.
    EXPECT_EQ(p.styles.next_id, 1);
    EXPECT_EQ(p.styles.living, 0u);
    EXPECT_EQ(p.grapheme_map.count(p.base()), 0u);
    EXPECT_EQ(p.hyperlink_map.count(p.base()), 0u);
  }
  PageFixture f;
  const Page& p = f.page;
  // One bit for each chunk: 8 bitmaps of 64 bits give 512 free chunks, and the single string
  // bitmap gives 64.
  EXPECT_EQ(p.grapheme_alloc.freeChunkCount(p.base()), 512u);
  EXPECT_EQ(p.string_alloc.freeChunkCount(p.base()), 64u);
  EXPECT_EQ(p.grapheme_map.capacity(p.base()), 512u);
  EXPECT_EQ(p.hyperlink_map.capacity(p.base()), 64u);
  for (std::uint16_t id = 0; id < 104; ++id) EXPECT_EQ(p.styles.item(p.base(), id).bucket, 0xFFFF);
  for (std::uint16_t id = 0; id < 3; ++id) EXPECT_EQ(p.hyperlink_set.item(p.base(), id).bucket, 0xFFFF);
}

TEST(Page, InitClearsAReusedBlock) {
  auto block = Page::allocBlock(heapAllocator(), kStandardPageSize);
  ASSERT_TRUE(block);
  // A non-zero fill makes any field that init forgets to clear show up in the checks below.
  std::memset(block->data(), 0x5A, block->size());
  const Capacity cap = *kStandardCapacity.adjust({1000});
  Page p = Page::init(*block, cap);
  // The page uses only the front of the block: the last 4096 of its 585728 bytes lie outside
  // p.memory.
  EXPECT_EQ(p.memory.size(), 581632u);
  // Only what the layout reads is cleared; the page is as good as new.
  for (std::uint16_t y = 0; y < p.size.rows; ++y) {
    for (const Cell& c : p.getCells(p.getRow(y))) ASSERT_EQ(c.bits, 0u);
    // The header also holds the offset of the row's cells, so only the flag bits can be expected
    // to be zero.
    ASSERT_EQ(p.getRow(y)->bits & Row::kFlagsMask, 0u);
  }
  EXPECT_EQ(p.styles.living, 0u);
  EXPECT_FALSE(p.styles.lookup(p.base(), Style{}));
  EXPECT_EQ(p.grapheme_map.count(p.base()), 0u);
  EXPECT_FALSE(p.grapheme_map.find(p.base(), p.cellOffset(p.getCells(p.getRow(0)).data())));
  EXPECT_FALSE(p.hyperlink_map.find(p.base(), p.cellOffset(p.getCells(p.getRow(0)).data())));
  EXPECT_EQ(p.grapheme_alloc.freeChunkCount(p.base()), 512u);
  EXPECT_EQ(p.string_alloc.freeChunkCount(p.base()), 64u);
  EXPECT_TRUE(p.verifyIntegrity(heapAllocator()));
  // The chunk areas keep old bytes: what is allocated there is written first.
  EXPECT_EQ(static_cast<unsigned>((*block)[block->size() - 1]), 0x5Au);
  // Frees the block as it was allocated. p.memory is shorter, so it does not describe the whole
  // allocation.
  Page::freeBlock(heapAllocator(), *block);
}

// Row headers rotate by one as std::rotate would move them, each keeping
// its cells, and rows outside the range stay where they are.
TEST(Page, RotateRowsMovesHeadersByOne) {
  struct Case {
    // The range is half open: start is included, end is not.
    std::uint16_t start, end;
    bool down;
  };
  const Case cases[] = {{0, 8, true},  {0, 8, false}, {2, 6, true},  {2, 6, false}, {3, 5, true},
                        {3, 5, false}, {4, 5, true},  {4, 4, false}, {7, 8, true},  {0, 2, false}};
  for (const Case& c : cases) {
    PageFixture f(Capacity{4, 8, 0, 0, 0, 0});
    Page& p = f.page;
    std::vector<std::uint64_t> want;
    for (std::uint16_t y = 0; y < 8; ++y) {
      // Alternating flags show that a header's flag bits move along with its cell offset. The
      // offset differs in each row, so all eight values are distinct.
      p.getRow(y)->setSemanticPrompt(y % 2 == 0 ? SemanticPrompt::prompt : SemanticPrompt::none);
      p.getCells(p.getRow(y))[0].setCodepoint('a' + y);
      want.push_back(p.getRow(y)->bits);
    }
    // Ranges of no rows or one row, such as 4..4 and 7..8, must leave everything in place. The
    // guard also keeps last - 1 and first + 1 inside the range.
    if (c.end - c.start >= 2) {
      const auto first = want.begin() + c.start;
      const auto last = want.begin() + c.end;
      // Down moves the last header to the front: for 2..6, rows 2 3 4 5 become 5 2 3 4. Up gives 3
      // 4 5 2.
      if (c.down) std::rotate(first, last - 1, last);
      else std::rotate(first, first + 1, last);
    }
    p.rotateRows(c.start, c.end, c.down);
    for (std::uint16_t y = 0; y < 8; ++y) {
      EXPECT_EQ(p.getRow(y)->bits, want[y]) << c.start << ".." << c.end << " down " << c.down << " row " << y;
    }
    EXPECT_TRUE(p.verifyIntegrity(heapAllocator()));
  }
}

TEST(Page, ExactRowCapacityOfPlainRowsIsEmpty) {
  PageFixture f;
  auto [row, cell] = f.page.getRowAndCell(3, 4);
  cell->setCodepoint('x');
  // The range is half open, so 2 to 10 is 8 rows. The character in row 4 lives entirely in its
  // cell, so the side regions stay at zero, while the columns keep the page's full width.
  const Capacity exact = f.page.exactRowCapacity(2, 10);
  EXPECT_EQ(exact, (Capacity{215, 8, 0, 0, 0, 0}));
  (void)row;
}

TEST(Page, ExactRowCapacityCountsWhatTheRowsHold) {
  PageFixture f;
  Style a;
  a.set(Style::bold, true);
  Style b;
  b.set(Style::italic, true);
  Style c;
  c.set(Style::faint, true);
  f.style(0, 1, a);
  // The same style on a second cell adds nothing to the count: rows 1 to 5 hold three distinct
  // styles in four cells.
  f.style(1, 1, a);
  f.style(2, 2, b);
  f.style(3, 3, c);
  f.style(0, 9, c);                                      // outside the range
  f.grapheme(5, 1, {0x301});                             // 4 bytes -> 16
  f.grapheme(6, 2, {0x301, 0x302, 0x303, 0x304, 0x305}); // 20 bytes -> 32
  const std::uint16_t explicit_link =
      f.link(HyperlinkEntry::makeExplicit(f.put(std::string(40, 'i')), f.put("0123456789")));
  const std::uint16_t implicit_link = f.link(HyperlinkEntry::makeImplicit(7, f.put(std::string(33, 'u'))));
  std::uint16_t cells = 0;
  for (std::uint16_t x = 0; x < 20; ++x, ++cells) f.linkCell(x, 4, explicit_link);
  for (std::uint16_t x = 0; x < 20; ++x, ++cells) f.linkCell(x, 5, implicit_link);

  const Capacity exact = f.page.exactRowCapacity(1, 6);
  EXPECT_EQ(exact.cols, 215);
  EXPECT_EQ(exact.rows, 5);
  EXPECT_EQ(exact.styles, 5); // ceil((3 + 1) / 0.8125)
  // Each cell's run is rounded up to whole 16-byte chunks before the sum. Adding first would give
  // 24 bytes, which rounds to 32 and is too small for the two runs.
  EXPECT_EQ(exact.grapheme_bytes, 16u + 32);
  EXPECT_EQ(exact.hyperlink_bytes, 48u * 4); // max(ceil(3 / 0.8125), ceil(40 / 16))
  // Strings round up to 32-byte chunks one by one: 10 bytes take 32, 40 take 64 and 33 take 64.
  EXPECT_EQ(exact.string_bytes, 32u + 64 + 64);
  // Many linked cells size the entries for the map instead.
  for (std::uint16_t y = 6; y < 10; ++y) {
    for (std::uint16_t x = 100; x < 106; ++x) f.linkCell(x, y, implicit_link);
  }
  // The 24 new cells bring the total to 64, which needs 4 entries' worth of map slots. The set
  // still needs 4 for its two links, so the result does not change.
  EXPECT_EQ(f.page.exactRowCapacity(1, 10).hyperlink_bytes, 48u * 4); // ceil(64 / 16) = 4
  EXPECT_EQ(cells, 40);
}

TEST(Page, CopiedBlockReadsAndWorksLikeTheOriginal) {
  PageFixture f;
  Style red;
  red.fg_color = Style::Color::palette(1);
  const std::uint16_t style_id = f.style(10, 20, red);
  f.grapheme(11, 20, {0x200D, 0x1F466});
  const std::uint16_t link_id = f.link(HyperlinkEntry::makeExplicit(f.put("id"), f.put("https://copy.test")));
  f.linkCell(12, 20, link_id);
  f.page.getRow(20)->setWrap(true);
  // Shrinks the size in use without touching the layout. The value is kept in the page record, not
  // in the block, so it has to arrive with the record copy.
  f.page.size.rows = 100;

  // The block copied byte for byte into another block, the record copied and
  // pointed at it; the original block is overwritten and freed.
  auto block = Page::allocBlock(heapAllocator(), f.page.memory.size());
  ASSERT_TRUE(block);
  std::memcpy(block->data(), f.page.base(), f.page.memory.size());
  Page copy = f.page;
  // Must come before the fill below. Until then the copied record still points at the original
  // block.
  copy.memory = *block;
  // Anything that still reads through the old block now gets 0xEE bytes and fails the checks. The
  // fixture still owns this block and frees it at the end of the test.
  std::memset(f.page.base(), 0xEE, f.page.memory.size());

  EXPECT_EQ(copy.size.rows, 100);
  Row* row = copy.getRow(20);
  EXPECT_TRUE(row->wrap());
  EXPECT_TRUE(row->styled() && row->grapheme() && row->hyperlink());
  const auto cells = copy.getCells(row);
  EXPECT_EQ(cells[10].styleId(), style_id);
  EXPECT_EQ(copy.styleOf(style_id), red);
  EXPECT_EQ(copy.styles.lookup(copy.base(), red), style_id);
  const auto cps = copy.lookupGrapheme(&cells[11]);
  ASSERT_TRUE(cps);
  EXPECT_EQ(std::vector<std::uint32_t>(cps->begin(), cps->end()),
            (std::vector<std::uint32_t>{0x200D, 0x1F466}));
  EXPECT_EQ(copy.lookupHyperlink(&cells[12]), link_id);
  const HyperlinkEntry& entry = copy.hyperlinkEntry(link_id);
  const auto uri = copy.string(entry.uri);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(uri.data()), uri.size()), "https://copy.test");

  // And it keeps working: new styles, links and graphemes go into the copy.
  Style blue;
  blue.fg_color = Style::Color::palette(4);
  // The next id continues from the original page, because the set's counters travel in the record
  // while its table and items travel in the block.
  EXPECT_EQ(*copy.styles.add(copy.base(), blue), style_id + 1);
  // Shares the URI bytes already in the copy but has an empty id string, so the entry differs from
  // the first link and gets a new id.
  EXPECT_EQ(*copy.hyperlink_set.add(
                copy.hyperlinkContext(),
                HyperlinkEntry::makeExplicit(*copy.string_alloc.alloc(copy.base(), 0), entry.uri)),
            link_id + 1);
  auto slice = copy.grapheme_alloc.alloc(copy.base(), 1);
  ASSERT_TRUE(slice);
  EXPECT_TRUE(copy.grapheme_map.insertNew(copy.base(), copy.cellOffset(&cells[13]), *slice));
  EXPECT_EQ(copy.grapheme_map.count(copy.base()), 2u);
  Page::freeBlock(heapAllocator(), *block);
}

TEST(Page, LargestStyleAndLinkCapacitiesWork) {
  PageFixture f({65535, 1, 65535, 65535, 8192, 2048});
  EXPECT_EQ(f.page.memory.size(), 3096576u);
  // The last cell of the row and the last style id are usable.
  for (std::uint32_t n = 1; n < 53248; ++n) {
    Style s;
    s.bg_color = Style::Color::rgb({static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 1});
    ASSERT_EQ(*f.page.styles.add(f.page.base(), s), n);
  }
  Style one_more;
  one_more.set(Style::bold, true);
  EXPECT_EQ(f.page.styles.add(f.page.base(), one_more).error(), Error::OutOfMemory);
  auto [row, cell] = f.page.getRowAndCell(65534, 0);
  // The highest id must survive the cell's bit field. A field narrower than 16 bits would cut
  // 53247 short.
  cell->setStyleId(53247);
  row->setStyled(true);
  EXPECT_EQ(f.page.getCells(row).back().styleId(), 53247);
  // 1,365 link entries: ids 1..1663 of a 2,048-slot table, a 32,768-slot map.
  EXPECT_EQ(f.page.hyperlink_set.capacity(), 1664u);
  // The number passed to makeImplicit is all that tells these entries apart, as their URI slices
  // are all empty. Without it the set would have no reason to give each one a new id.
  for (std::uint32_t id = 1; id < 1664; ++id) {
    ASSERT_EQ(
        *f.page.hyperlink_set.add(f.page.hyperlinkContext(), HyperlinkEntry::makeImplicit(id, StringSlice{})),
        id);
  }
  for (std::uint32_t x = 0; x < 32768; ++x) {
    // The map can fill all 32768 slots, unlike the sets with their 0.8125 limit. The keys only
    // have to be distinct offsets, so they need not belong to linked cells.
    ASSERT_TRUE(f.page.hyperlink_map.insertNew(f.page.base(), x * 8, 1));
  }
  // A key not yet in the map, so no existing slot can serve it and the full map has to report an
  // error.
  EXPECT_EQ(f.page.hyperlink_map.insertNew(f.page.base(), 32768 * 8, 1).error(), Error::OutOfMemory);
}

} // namespace
} // namespace tolvik::screen
