// The whole-page copy of capacity growth against copying each row with
// Page.clonePartialRowFrom: for pages of every kind and every growth, both
// blocks must come out byte for byte the same (cells, row headers, set
// tables and items, allocator bitmaps and chunks, maps), with the same set
// and allocator bookkeeping, and the cells must read as the source's.
#include "screen/page_grow_copy.h"
#include "screen/page_list.h"

#include "support/page_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvik::screen {
namespace {

using test_pages::PageBuilder;
using test_pages::viewRow;

constexpr Capacity kSmall{24, 12, 64, 480, 2048, 512};
// More cells than the copy keeps link ids for by cell: it looks them up.
constexpr Capacity kWide{300, 230, 64, 480, 2048, 512};

Style rgb(std::uint8_t r, std::uint8_t g = 0) {
  Style s;
  s.fg_color = Style::Color::rgb({r, g, 7});
  return s;
}

// A laid-out page for a copy in a zeroed block of its own, so that bytes
// neither copy writes compare equal.
struct Target {
  Target(const Capacity& cap, const Page& src) {
    const std::uint64_t total = Page::layout(cap).total_size;
    block = *Page::allocBlock(heapAllocator(), total);
    std::memset(block.data(), 0, block.size());
    page = Page::initForCopy(block, cap, src.size.rows, src.size.cols);
    page.size = src.size;
  }
  ~Target() { Page::freeBlock(heapAllocator(), block); }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  std::span<std::byte> block;
  Page page;
};

Result<void> copyEachRow(Page& dst, const Page& src) {
  for (std::uint16_t y = 0; y < src.size.rows; ++y)
    TOLVIK_TRY(dst.clonePartialRowFrom(src, dst.getRow(y), src.getRow(y), 0, src.size.cols));
  return {};
}

Capacity grown(Capacity cap, std::optional<CapacityField> field) {
  if (!field) return cap;
  switch (*field) {
  case CapacityField::styles: cap.styles = static_cast<std::uint16_t>(cap.styles * 2); break;
  case CapacityField::hyperlink_bytes:
    cap.hyperlink_bytes = static_cast<std::uint16_t>(cap.hyperlink_bytes * 2);
    break;
  case CapacityField::grapheme_bytes: cap.grapheme_bytes *= 2; break;
  case CapacityField::string_bytes: cap.string_bytes *= 2; break;
  }
  return cap;
}

template <class Set> void expectSameSet(const Page& fast, const Set& a, const Page& rows, const Set& b) {
  EXPECT_EQ(a.living, b.living);
  EXPECT_EQ(a.next_id, b.next_id);
  EXPECT_EQ(a.max_psl, b.max_psl);
  EXPECT_EQ(a.psl_stats, b.psl_stats);
  for (std::uint32_t id = 1; id < a.capacity(); ++id) {
    const auto& x = a.item(fast.base(), static_cast<std::uint16_t>(id));
    const auto& y = b.item(rows.base(), static_cast<std::uint16_t>(id));
    EXPECT_EQ(x.bucket, y.bucket) << "id " << id;
    EXPECT_EQ(x.psl, y.psl) << "id " << id;
    EXPECT_EQ(x.ref_count, y.ref_count) << "id " << id;
  }
}

bool sameEntry(const HyperlinkEntry& a, const HyperlinkEntry& b) {
  return a.kind == b.kind && a.implicit_id == b.implicit_id && a.explicit_id == b.explicit_id &&
         a.uri == b.uri;
}

// The block with each set's items cleared: their values hold padding that
// copies of a value need not keep, so items are compared field by field.
std::vector<std::byte> withoutItems(const Page& page) {
  std::vector<std::byte> bytes(page.memory.begin(), page.memory.end());
  const PageLayout l = Page::layout(page.capacity);
  const auto clear = [&](std::uint64_t start, const SetLayout& set) {
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(start + set.items_start),
                set.total_size - set.items_start, std::byte{0});
  };
  clear(l.styles_start, l.styles_layout);
  clear(l.hyperlink_set_start, l.hyperlink_set_layout);
  return bytes;
}

void expectSamePage(const Page& fast, const Page& rows) {
  ASSERT_EQ(fast.memory.size(), rows.memory.size());
  const std::vector<std::byte> a = withoutItems(fast);
  const std::vector<std::byte> b = withoutItems(rows);
  const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin());
  EXPECT_EQ(mismatch.first, a.end()) << "blocks differ from byte " << (mismatch.first - a.begin());
  EXPECT_EQ(fast.size, rows.size);
  EXPECT_EQ(fast.written_cols, rows.written_cols);
  EXPECT_EQ(fast.pause_integrity_checks, 0u);
  expectSameSet(fast, fast.styles, rows, rows.styles);
  expectSameSet(fast, fast.hyperlink_set, rows, rows.hyperlink_set);
  for (std::uint16_t id = 1; id < fast.styles.capacity(); ++id)
    EXPECT_TRUE(Style::eql(fast.styleOf(id), rows.styleOf(id))) << "style " << id;
  for (std::uint16_t id = 1; id < fast.hyperlink_set.capacity(); ++id)
    EXPECT_TRUE(sameEntry(fast.hyperlinkEntry(id), rows.hyperlinkEntry(id))) << "link " << id;
  EXPECT_EQ(fast.grapheme_alloc.full_below, rows.grapheme_alloc.full_below);
  EXPECT_EQ(fast.string_alloc.full_below, rows.string_alloc.full_below);
  EXPECT_EQ(fast.grapheme_map.tombstones, rows.grapheme_map.tombstones);
  EXPECT_EQ(fast.hyperlink_map.tombstones, rows.hyperlink_map.tombstones);
}

struct Kind {
  const char* name;
  std::function<void(PageBuilder&)> fill;
};

// Styles added in an order other than the one their cells appear in, in
// runs and alone, shared between rows; a style no cell holds any more (dead)
// and one with a reference no cell holds (the cursor's); a row whose styled
// flag outlived its styled cells.
void styles(PageBuilder& p, std::uint16_t first) {
  std::byte* b = p.page.base();
  const std::uint16_t dead = *p.page.styles.add(b, rgb(200));
  std::vector<std::uint16_t> ids;
  for (std::uint8_t i = 0; i < 9; ++i)
    ids.push_back(*p.page.styles.add(b, rgb(static_cast<std::uint8_t>(90 - i))));
  p.page.styles.release(b, dead);
  for (std::uint16_t y = first; y < first + 4; ++y) {
    for (std::uint16_t x = 0; x < p.page.size.cols; ++x) {
      p.text(x, y, 'a' + x % 26);
      const std::uint16_t id = ids[static_cast<std::size_t>(x / 3 + y * 5) % ids.size()];
      if (x % 7 == 6) continue; // unstyled cells among the styled ones
      ASSERT_TRUE(p.page.styles.use(b, id));
      p.cell(x, y)->setStyleId(id);
      p.row(y)->setStyled(true);
    }
  }
  // The references add() counted belong to no cell, as the cursor's does.
  const auto stale = static_cast<std::uint16_t>(first + 4);
  p.row(stale)->setStyled(true);
  p.text(0, stale, 'z');
  p.row(static_cast<std::uint16_t>(first + 1))->setDirty(true);
  p.row(static_cast<std::uint16_t>(first + 2))->setWrap(true);
}

// Clusters of one to nine extra code points, some in wide cells, with a gap
// left in the grapheme memory by a freed one, and placeholder cells.
void graphemes(PageBuilder& p, std::uint16_t x0) {
  const auto at = [x0](int x) { return static_cast<std::uint16_t>(x0 + x); };
  std::byte* b = p.page.base();
  const CodepointSlice gap = *p.page.grapheme_alloc.alloc(b, 6);
  for (std::uint16_t y = 0; y < 6; ++y) {
    p.text(at(0), y, 'e');
    p.grapheme(at(0), y, {0x301});
    p.wideChar(at(2), y, 0x1F600);
    p.grapheme(at(2), y, {0x200D, 0x1F525, 0xFE0F, 0x20E3, 0x301});
    p.text(at(5), y, 'o');
    p.grapheme(at(5), y, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    p.text(at(7), y, 'u');
    p.grapheme(at(7), y, {0x308, 0x301, 0x302, 0x303});
  }
  p.page.grapheme_alloc.free(b, gap);
  p.text(at(9), 2, kKittyPlaceholder);
  p.style(at(9), 2, rgb(5));
  p.text(at(10), 3, kKittyPlaceholder);
  p.row(3)->setKittyVirtualPlaceholder(true);
  // One among plain cells only, in a row with clusters elsewhere and
  // without the row's flag: the copy sets it.
  p.text(19, 5, kKittyPlaceholder);
  p.spacerHead(4);
}

// Links with implicit and explicit ids (one empty), each on several cells of
// several rows, some with a cluster and a style on the same cell.
void links(PageBuilder& p) {
  for (std::uint16_t y = 0; y < 7; ++y) {
    for (std::uint16_t x = 0; x < 6; ++x) {
      p.text(x, y, 'l');
      if ((x + y) % 3 == 0) p.link(x, y, "https://a.test/" + std::to_string(y % 2));
      if ((x + y) % 3 == 1) p.link(x, y, "https://b.test/", std::string_view("id-b"));
      if ((x + y) % 3 == 2 && y % 2 == 0) p.link(x, y, "https://c.test/", std::string_view(""));
    }
    p.grapheme(1, y, {0x301, 0x302});
    p.style(1, y, rgb(static_cast<std::uint8_t>(y)));
    p.style(2, y, rgb(static_cast<std::uint8_t>(100 + y)));
  }
}

// Long runs of one link that cross blocks of cells and meet the next link
// or a cluster, some of their cells styled, and one that ends the row;
// styled plain cells of one style on both sides of the links.
void linkRuns(PageBuilder& p) {
  const std::uint16_t cols = p.page.size.cols;
  for (std::uint16_t y = 0; y < 6; ++y) {
    for (std::uint16_t x = 0; x < cols; ++x) p.text(x, y, 'r');
    for (std::uint16_t x = 0; x < 2; ++x) p.style(x, y, rgb(50));
    for (std::uint16_t x = 17; x < 19; ++x) p.style(x, y, rgb(50));
    for (std::uint16_t x = 2; x < 14; ++x) p.link(x, y, "https://run.test/" + std::to_string(y % 3));
    for (std::uint16_t x = 14; x < 17; ++x) p.link(x, y, "https://next.test/", std::string_view("id-n"));
    for (auto x = static_cast<std::uint16_t>(cols - 4); x < cols; ++x) p.link(x, y, "https://end.test/");
    p.style(9, y, rgb(static_cast<std::uint8_t>(y)));
    p.style(10, y, rgb(static_cast<std::uint8_t>(y)));
    if (y % 2 == 0) p.grapheme(11, y, {0x301});
  }
}

// Everything, then the row headers rotated as scrolling leaves them.
void everything(PageBuilder& p) {
  links(p);
  graphemes(p, 7);
  styles(p, 7);
}

void rotated(PageBuilder& p) {
  everything(p);
  Row* rows = p.page.getRow(0);
  std::rotate(rows, rows + 5, rows + p.page.size.rows);
}

// Fewer rows in use than the page has, their headers rotated so that they
// hold the cells at the end of the block and the blank rows out of use
// those at its start: links in the first cell of the first of them and the
// last cell of the last, where the copy's reach over the cells of the rows
// in use begins and ends.
void tailRows(PageBuilder& p) {
  Row* rows = p.page.getRow(0);
  std::rotate(rows, rows + 5, rows + p.page.capacity.rows);
  p.page.size.rows = static_cast<std::uint16_t>(p.page.capacity.rows - 5);
  links(p);
  const auto last = static_cast<std::uint16_t>(p.page.size.rows - 1);
  const auto right = static_cast<std::uint16_t>(p.page.size.cols - 1);
  p.text(right, last, 'r');
  p.link(right, last, "https://d.test/");
}

// Everything on a page whose columns in use were narrowed.
void narrowed(PageBuilder& p) {
  p.page.size.cols = 20;
  everything(p);
}

TEST(PageGrowCopy, LeavesWhatCopyingEachRowLeaves) {
  const Kind kinds[] = {
      {"styles", [](PageBuilder& p) { styles(p, 0); }},
      {"graphemes", [](PageBuilder& p) { graphemes(p, 0); }},
      {"links", links},
      {"link runs", linkRuns},
      {"everything", everything},
      {"rotated", rotated},
      {"narrowed", narrowed},
      {"tail rows", tailRows},
  };
  const std::optional<CapacityField> growths[] = {
      CapacityField::styles,
      CapacityField::grapheme_bytes,
      CapacityField::hyperlink_bytes,
      CapacityField::string_bytes,
      std::nullopt,
  };
  for (const Capacity& page_cap : {kSmall, kWide}) {
    for (const Kind& kind : kinds) {
      PageBuilder src(page_cap);
      kind.fill(src);
      ASSERT_TRUE(src.verify()) << kind.name;
      for (const auto& growth : growths) {
        SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(page_cap.cols) + " columns, growth " +
                     std::to_string(growth ? static_cast<int>(*growth) : -1));
        const Capacity cap = grown(src.page.capacity, growth);
        Target fast(cap, src.page);
        Target rows(cap, src.page);
        ASSERT_TRUE(copyPageRows(fast.page, src.page));
        ASSERT_TRUE(copyEachRow(rows.page, src.page));
        expectSamePage(fast.page, rows.page);
        EXPECT_TRUE(fast.page.verifyIntegrity(heapAllocator()));
        for (std::uint16_t y = 0; y < src.page.size.rows; ++y)
          EXPECT_EQ(viewRow(fast.page, y), viewRow(src.page, y)) << "row " << y;
      }
    }
  }
}

} // namespace
} // namespace tolvik::screen
