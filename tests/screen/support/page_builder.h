#pragma once
// A page for tests with helpers that write cells and their side data the way
// a terminal would (each styled or linked cell holds one reference), and that
// read a cell back as plain values, so cells of pages with different layouts
// can be compared.
#include "core/allocator.h"
#include "screen/page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::screen::test_pages {

struct PageBuilder {
  explicit PageBuilder(const Capacity& cap) : page(*Page::create(heapAllocator(), cap)) {}
  ~PageBuilder() { page.deinit(heapAllocator()); }
  PageBuilder(const PageBuilder&) = delete;
  PageBuilder& operator=(const PageBuilder&) = delete;

  Row* row(std::uint16_t y) { return page.getRow(y); }
  Cell* cell(std::uint16_t x, std::uint16_t y) { return page.getRowAndCell(x, y).cell; }

  Cell* text(std::uint16_t x, std::uint16_t y, std::uint32_t cp, Wide wide = Wide::narrow) {
    Cell* c = cell(x, y);
    c->setCodepoint(cp);
    c->setWide(wide);
    return c;
  }
  // A wide character at x and its spacer tail at x + 1.
  void wideChar(std::uint16_t x, std::uint16_t y, std::uint32_t cp) {
    text(x, y, cp, Wide::wide);
    text(static_cast<std::uint16_t>(x + 1), y, 0, Wide::spacer_tail);
  }
  // A spacer head in the last column of a wrapped row.
  void spacerHead(std::uint16_t y) {
    text(static_cast<std::uint16_t>(page.size.cols - 1), y, 0, Wide::spacer_head);
    row(y)->setWrap(true);
  }
  std::uint16_t style(std::uint16_t x, std::uint16_t y, const Style& s) {
    auto id = page.styles.add(page.base(), s);
    EXPECT_TRUE(id);
    cell(x, y)->setStyleId(*id);
    row(y)->setStyled(true);
    return *id;
  }
  void grapheme(std::uint16_t x, std::uint16_t y, std::initializer_list<std::uint32_t> extra) {
    Cell* c = cell(x, y);
    auto slice = page.grapheme_alloc.alloc(page.base(), extra.size());
    ASSERT_TRUE(slice);
    std::copy(extra.begin(), extra.end(), slice->in(page.base()).begin());
    ASSERT_TRUE(page.grapheme_map.insertNew(page.base(), page.cellOffset(c), *slice));
    c->setContentTag(ContentTag::codepoint_grapheme);
    row(y)->setGrapheme(true);
  }
  StringSlice put(std::string_view s) {
    auto slice = page.string_alloc.alloc(page.base(), s.size());
    EXPECT_TRUE(slice);
    if (!s.empty()) std::memcpy(slice->in(page.base()).data(), s.data(), s.size());
    return *slice;
  }
  // A link on a cell: an equal link already in the page gains a reference.
  std::uint16_t link(std::uint16_t x, std::uint16_t y, std::string_view uri,
                     std::optional<std::string_view> explicit_id = std::nullopt) {
    const HyperlinkEntry entry = explicit_id ? HyperlinkEntry::makeExplicit(put(*explicit_id), put(uri))
                                             : HyperlinkEntry::makeImplicit(1, put(uri));
    auto id = page.hyperlink_set.add(page.hyperlinkContext(), entry);
    EXPECT_TRUE(id);
    Cell* c = cell(x, y);
    auto e = page.hyperlink_map.findOrInsert(page.base(), page.cellOffset(c));
    EXPECT_TRUE(e);
    page.hyperlink_map.valueAt(page.base(), e->slot) = *id;
    c->setHyperlink(true);
    row(y)->setHyperlink(true);
    return *id;
  }

  Result<void> verify() const { return page.verifyIntegrity(heapAllocator()); }

  Page page;
};

// A cell as plain values: what it shows, independent of its page's ids.
struct CellView {
  std::uint32_t cp = 0;
  Wide wide = Wide::narrow;
  std::vector<std::uint32_t> extra;
  Style style{};
  std::string uri;
  std::string link_id;

  friend bool operator==(const CellView& a, const CellView& b) {
    return a.cp == b.cp && a.wide == b.wide && a.extra == b.extra && Style::eql(a.style, b.style) &&
           a.uri == b.uri && a.link_id == b.link_id;
  }
  friend std::ostream& operator<<(std::ostream& os, const CellView& v) {
    os << "{cp=" << v.cp << " wide=" << static_cast<int>(v.wide) << " extra=" << v.extra.size()
       << " uri=" << v.uri << " id=" << v.link_id << "}";
    return os;
  }
};

inline CellView view(const Page& page, const Cell& c) {
  CellView v;
  v.cp = c.codepoint();
  v.wide = c.wide();
  if (c.hasGrapheme()) {
    if (const auto cps = page.lookupGrapheme(&c)) v.extra.assign(cps->begin(), cps->end());
  }
  v.style = page.styleOf(c.styleId());
  if (c.hyperlink()) {
    if (const auto id = page.lookupHyperlink(&c)) {
      const HyperlinkEntry& e = page.hyperlinkEntry(*id);
      const auto uri = page.string(e.uri);
      v.uri.assign(uri.begin(), uri.end());
      if (e.kind == HyperlinkEntry::IdKind::explicit_) {
        const auto id_bytes = page.string(e.explicit_id);
        v.link_id.assign(id_bytes.begin(), id_bytes.end());
      }
    }
  }
  return v;
}

inline std::vector<CellView> viewRow(const Page& page, std::uint16_t y) {
  std::vector<CellView> out;
  for (const Cell& c : page.getCells(page.getRow(y))) out.push_back(view(page, c));
  return out;
}

} // namespace tolvik::screen::test_pages
