#pragma once
// A screen for tests whose rows are written cell by cell the way printing
// leaves them (wide characters with their spacer tails, spacer heads before
// a wrapped wide character, wrap flags on both rows, styles and links with
// one reference per cell, clusters in the grapheme map), optionally on pages
// of chosen row counts so ranges cross page boundaries where a test says.
#include "screen/screen.h"
#include "screen/support/page_list_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace tolvik::screen::testing {

class ScreenBuilder {
public:
  // `page_rows` (top to bottom, summing to at least `rows`) reshapes the
  // list; rows above the active area are scrollback.
  ScreenBuilder(std::uint16_t cols, std::uint16_t rows, std::initializer_list<std::uint16_t> page_rows = {}) {
    auto made = Screen::init(heapAllocator(), {10'000'000, 0, cols, rows, {}});
    EXPECT_TRUE(made.has_value());
    screen = std::move(*made);
    if (page_rows.size() == 0) return;
    PageList& l = screen.pages;
    bool first = true;
    for (std::uint16_t n : page_rows) {
      if (first) {
        EXPECT_LE(n, l.first->page.capacity.rows);
        l.total_rows = n;
        l.first->page.size.rows = n;
        first = false;
      } else {
        fixture::appendNode(l, n);
      }
    }
    EXPECT_GE(l.total_rows, rows);
    // The cursor stays in the active area, now further down the list.
    const Pin top = l.topLeftPin(PointTag::active);
    *screen.cursor.page_pin = top;
    const Page::RowAndCell rac = top.rowAndCell();
    screen.cursor.page_row = rac.row;
    screen.cursor.page_cell = rac.cell;
    EXPECT_TRUE(l.verifyIntegrity().has_value());
  }
  ~ScreenBuilder() { screen.deinit(); }
  ScreenBuilder(const ScreenBuilder&) = delete;
  ScreenBuilder& operator=(const ScreenBuilder&) = delete;

  // The pin of a cell, rows counted from the first row of the list.
  Pin pin(std::uint32_t row, std::uint16_t col = 0) const { return fixture::screenRow(screen.pages, row, col); }
  Page& page(std::uint32_t row) const { return pin(row).node->page; }
  Cell* cell(std::uint32_t row, std::uint16_t col) const { return pin(row, col).rowAndCell().cell; }
  Row* row(std::uint32_t row) const { return pin(row).rowAndCell().row; }

  // Narrow characters from `col` on, one code point per cell.
  ScreenBuilder& text(std::uint32_t r, std::uint16_t col, std::u32string_view cps) {
    for (char32_t cp : cps) {
      Cell* c = cell(r, col++);
      c->setCodepoint(static_cast<std::uint32_t>(cp));
      c->setWide(Wide::narrow);
    }
    return *this;
  }
  // A double-width character at col and its spacer tail after it.
  ScreenBuilder& wide(std::uint32_t r, std::uint16_t col, char32_t cp) {
    Cell* c = cell(r, col);
    c->setCodepoint(static_cast<std::uint32_t>(cp));
    c->setWide(Wide::wide);
    Cell* tail = cell(r, static_cast<std::uint16_t>(col + 1));
    tail->setCodepoint(0);
    tail->setWide(Wide::spacer_tail);
    return *this;
  }
  // The last column of a row whose wide character moved to the next row.
  ScreenBuilder& spacerHead(std::uint32_t r) {
    Cell* c = cell(r, static_cast<std::uint16_t>(screen.pages.cols - 1));
    c->setCodepoint(0);
    c->setWide(Wide::spacer_head);
    return softWrap(r);
  }
  // Row r continues on row r + 1.
  ScreenBuilder& softWrap(std::uint32_t r) {
    row(r)->setWrap(true);
    row(r + 1)->setWrapContinuation(true);
    return *this;
  }
  ScreenBuilder& grapheme(std::uint32_t r, std::uint16_t col, std::initializer_list<std::uint32_t> extra) {
    Page& p = page(r);
    Cell* c = cell(r, col);
    auto slice = p.grapheme_alloc.alloc(p.base(), extra.size());
    EXPECT_TRUE(slice.has_value());
    std::copy(extra.begin(), extra.end(), slice->in(p.base()).begin());
    EXPECT_TRUE(p.grapheme_map.insertNew(p.base(), p.cellOffset(c), *slice).has_value());
    c->setContentTag(ContentTag::codepoint_grapheme);
    row(r)->setGrapheme(true);
    return *this;
  }
  // `len` cells from col in style s (each cell one reference).
  ScreenBuilder& style(std::uint32_t r, std::uint16_t col, std::uint16_t len, const Style& s) {
    Page& p = page(r);
    for (std::uint16_t i = 0; i < len; ++i) {
      auto id = p.styles.add(p.base(), s);
      EXPECT_TRUE(id.has_value());
      cell(r, static_cast<std::uint16_t>(col + i))->setStyleId(*id);
    }
    row(r)->setStyled(true);
    return *this;
  }
  // A cell that holds only a background colour, as erasing in colour leaves.
  ScreenBuilder& background(std::uint32_t r, std::uint16_t col, Style::Color color) {
    *cell(r, col) = *Cell::fromBgColor(color);
    return *this;
  }
  // `len` cells from col linked to uri (each cell one reference).
  ScreenBuilder& link(std::uint32_t r, std::uint16_t col, std::uint16_t len, std::string_view uri,
                      std::optional<std::string_view> id = std::nullopt) {
    Page& p = page(r);
    for (std::uint16_t i = 0; i < len; ++i) {
      const HyperlinkEntry entry =
          id ? HyperlinkEntry::makeExplicit(put(p, *id), put(p, uri)) : HyperlinkEntry::makeImplicit(1, put(p, uri));
      auto link_id = p.hyperlink_set.add(p.hyperlinkContext(), entry);
      EXPECT_TRUE(link_id.has_value());
      Cell* c = cell(r, static_cast<std::uint16_t>(col + i));
      auto slot = p.hyperlink_map.findOrInsert(p.base(), p.cellOffset(c));
      EXPECT_TRUE(slot.has_value());
      p.hyperlink_map.valueAt(p.base(), slot->slot) = *link_id;
      c->setHyperlink(true);
    }
    row(r)->setHyperlink(true);
    return *this;
  }

  // Every page still passes its own check after the test's writes.
  void verify() const {
    for (const PageListNode* n = screen.pages.first; n != nullptr; n = n->next)
      EXPECT_TRUE(n->page.verifyIntegrity(heapAllocator()).has_value());
  }

  Screen screen;

private:
  static StringSlice put(Page& p, std::string_view s) {
    auto slice = p.string_alloc.alloc(p.base(), s.size());
    EXPECT_TRUE(slice.has_value());
    if (!s.empty()) std::memcpy(slice->in(p.base()).data(), s.data(), s.size());
    return *slice;
  }
};

} // namespace tolvik::screen::testing
