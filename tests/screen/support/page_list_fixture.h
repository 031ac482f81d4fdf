#pragma once
// Page lists of a chosen shape for tests, built through the list's own
// structure: a list is initialised, its first page is given the wanted row
// count, and further nodes are made with `createNode` and linked at the
// bottom, so every page boundary lies where the test says.

#include "screen/page_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace tolvik::screen::fixture {

inline PageListNode* appendNode(PageList& list, std::uint16_t rows) {
  auto node = list.createNode(PageList::standardCapacityFor(list.cols));
  EXPECT_TRUE(node.has_value());
  PageListNode* n = *node;
  n->page.size.rows = rows;
  n->prev = list.last;
  list.last->next = n;
  list.last = n;
  list.total_rows += rows;
  return n;
}

// A list of `rows` active rows whose pages hold `page_rows` rows, top to
// bottom (their sum at least `rows`). `max_scrollback` 0 keeps no scrollback.
inline PageList makeList(std::uint16_t cols, std::uint16_t rows,
                         std::initializer_list<std::uint16_t> page_rows,
                         std::uint64_t max_scrollback = 10'000'000) {
  auto list = PageList::init(heapAllocator(), cols, rows, max_scrollback);
  EXPECT_TRUE(list.has_value());
  PageList l = std::move(*list);
  EXPECT_EQ(l.first, l.last) << "the fixture reshapes a one-page list";
  bool first = true;
  for (std::uint16_t n : page_rows) {
    if (first) {
      EXPECT_LE(n, l.first->page.capacity.rows);
      l.total_rows = n;
      l.first->page.size.rows = n;
      first = false;
    } else {
      appendNode(l, n);
    }
  }
  EXPECT_TRUE(l.verifyIntegrity().has_value());
  return l;
}

// The node at `index` (0 = first).
inline PageListNode* nodeAt(const PageList& list, unsigned index) {
  PageListNode* n = list.first;
  while (index-- > 0 && n != nullptr) n = n->next;
  return n;
}

// The pin of a row counted from the first row of the list.
inline Pin screenRow(const PageList& list, std::uint32_t y, std::uint16_t x = 0) {
  auto p = list.pin({PointTag::screen, x, y});
  EXPECT_TRUE(p.has_value()) << "row " << y;
  return p.value_or(Pin{});
}

inline void markPrompt(const PageList& list, std::uint32_t y, SemanticPrompt kind) {
  const Pin p = screenRow(list, y);
  p.node->page.getRow(p.y)->setSemanticPrompt(kind);
}

// Row number of a pin from the first row of the list.
inline std::uint32_t rowNumber(const PageList& list, Pin p) {
  auto point = list.pointFromPin(PointTag::screen, p);
  EXPECT_TRUE(point.has_value());
  return point ? point->y : 0xFFFFFFFFu;
}

} // namespace tolvik::screen::fixture
