// Column reflow: a table of rewraps (joins, splits, wide characters at the
// new edge, trimming, empty and prompt rows, pins in blank space), the rows
// kept under the screen cursor, side data carried through destination pages
// that must grow, destination rows moved to a new page when a page cannot
// grow, a seeded round trip 80 -> 37 -> 80, and running out of memory at
// every allocation of a reflow.
#include "screen/page_list.h"
#include "screen/reflow_cursor.h"

#include "core/log.h"
#include "support/page_builder.h"
#include "support/page_list_fixture.h"
#include "support/row_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tolvik::screen {
namespace {

using fixture::makeList;
using fixture::nodeAt;
using fixture::rowNumber;
using fixture::screenRow;
using row_text::render;
using row_text::writeRows;

// A column reflow as the resize runs it, checked as the resize checks it.
Result<void> reflow(PageList& list, std::uint16_t cols,
                    std::optional<ResizeOptions::Cursor> cursor = std::nullopt) {
  const Result<void> result = list.resizeCols(cols, cursor);
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  return result;
}

void expectValid(const PageList& list) {
  EXPECT_TRUE(list.verifyIntegrity().has_value());
  for (const PageListNode* n = list.first; n != nullptr; n = n->next) {
    EXPECT_EQ(n->page.size.cols, list.cols);
    EXPECT_TRUE(n->page.verifyIntegrity(heapAllocator()).has_value());
  }
}

struct At {
  std::uint32_t row; // from the first row of the list
  std::uint16_t x;
  friend bool operator==(const At&, const At&) = default;
  friend std::ostream& operator<<(std::ostream& os, const At& a) {
    return os << "(" << a.row << "," << a.x << ")";
  }
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

struct ReflowCase {
  const char* name;
  std::uint16_t cols;
  std::uint16_t rows;
  std::vector<std::string> before; // from the first row; blank rows fill up to `rows`
  std::vector<At> pins;            // tracked before the reflow
  std::uint16_t new_cols;
  std::vector<std::string> after; // every row of the list afterwards
  std::vector<At> pins_after;
};

TEST(PageListReflow, Table) {
  const std::string a80 = repeat('a', 80);
  const std::string a40 = repeat('a', 40);
  const std::vector<ReflowCase> cases = {
      {"a soft-wrapped line joins up at a wider width",
       10,
       3,
       {"abcdefghij|w", "klm|c", "n"},
       {{1, 2}},
       15,
       {"abcdefghijklm", "n", ""},
       {{0, 12}}},
      {"and splits at a narrower one",
       10,
       3,
       {"abcdefghij|w", "klm|c", "n"},
       {{1, 2}, {2, 0}},
       4,
       {"abcd|w", "efgh|wc", "ijkl|wc", "m|c", "n"},
       {{3, 0}, {4, 0}}},
      {"100 characters at 80 columns become one row at 120",
       80,
       2,
       {a80 + "|w", repeat('a', 20) + "|c"},
       {},
       120,
       {repeat('a', 100), ""},
       {}},
      {"and three rows at 40",
       80,
       2,
       {a80 + "|w", repeat('a', 20) + "|c"},
       {},
       40,
       {a40 + "|w", a40 + "|wc", repeat('a', 20) + "|c"},
       {}},
      {"a wide character at the new edge moves whole; a spacer head holds its pin",
       6,
       1,
       {"ab中cd"},
       {{0, 2}, {0, 3}},
       3,
       {"ab»|w", "中c|wc", "d|c"},
       {{0, 2}, {1, 1}}},
      {"old spacer heads are not copied", 5, 1, {"abcd»|w", "中|c"}, {{0, 4}}, 8, {"abcd中"}, {{0, 4}}},
      {"at one column a wide character is an empty cell and its tail goes",
       4,
       1,
       {"a中b"},
       {{0, 1}, {0, 2}, {0, 3}},
       1,
       {"a|w", "|wc", "b|c"},
       {{1, 0}, {1, 0}, {2, 0}}},
      {"wrapped rows keep their full width, blank cells included",
       4,
       1,
       {"ab__|w", "cd|c"},
       {},
       8,
       {"ab__cd"},
       {}},
      {"background-only cells are text, not trailing blank space", 4, 1, {"ab#"}, {}, 2, {"ab|w", "#|c"}, {}},
      {"empty rows between lines survive, empty rows after the text do not",
       5,
       2,
       {"a", "", "", "b", "", ""},
       {},
       6,
       {"a", "", "", "b"},
       {}},
      {"an empty prompt row survives as a row", 5, 1, {"a", "|p"}, {}, 6, {"a", "|p"}, {}},
      {"an empty continuation row still ends its line",
       3,
       1,
       {"abc|w", "|c", "de"},
       {},
       6,
       {"abc", "de"},
       {}},
      {"an erased wrapped tail keeps the next line apart at a wider width",
       10,
       1,
       {"aaaaaaaaaa|w", "|c", "next line"},
       {},
       15,
       {"aaaaaaaaaa", "next line"},
       {}},
      {"and at a narrower one",
       10,
       1,
       {"aaaaaaaaaa|w", "|c", "next line"},
       {},
       5,
       {"aaaaa|w", "aaaaa|c", "next |w", "line|c"},
       {}},
      {"a joined prompt row carries the mark of its last old row",
       4,
       1,
       {"abcd|wp", "ef|cq"},
       {},
       8,
       {"abcdef|q"},
       {}},
      {"a split prompt row marks both rows", 8, 1, {"abcdef|p"}, {}, 4, {"abcd|wp", "ef|cp"}, {}},
      {"a pin in blank space after the text keeps its column",
       80,
       1,
       {"0123456789"},
       {{0, 15}},
       40,
       {"0123456789"},
       {{0, 15}}},
      {"and stops at the last column of the row the text is on",
       80,
       1,
       {"0123456789"},
       {{0, 15}},
       12,
       {"0123456789"},
       {{0, 11}}},
      {"a pin after wrapped text stays on the text's last row",
       10,
       1,
       {"abcdefghij|w", "klm|c"},
       {{1, 9}},
       6,
       {"abcdef|w", "ghijkl|wc", "m|c"},
       {{2, 5}}},
      {"a pin on a new line below text starts its own row",
       10,
       1,
       {"abcdefgh", "x"},
       {{1, 8}},
       4,
       {"abcd|w", "efgh|c", "x"},
       {{2, 3}}},
      {"a pin on an otherwise empty row keeps the row",
       5,
       1,
       {"a", "", "", ""},
       {{2, 3}},
       6,
       {"a", "", ""},
       {{2, 3}}},
  };

  for (const ReflowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto total = static_cast<std::uint16_t>(std::max<std::size_t>(c.before.size(), c.rows));
    PageList list = makeList(c.cols, c.rows, {total});
    writeRows(list, c.before);
    std::vector<Pin*> pins;
    for (const At& at : c.pins) pins.push_back(*list.trackPin(screenRow(list, at.row, at.x)));

    ASSERT_TRUE(reflow(list, c.new_cols));

    EXPECT_EQ(list.cols, c.new_cols);
    EXPECT_EQ(render(list), c.after);
    EXPECT_EQ(list.total_rows, c.after.size());
    std::vector<At> got;
    for (Pin* p : pins) got.push_back({rowNumber(list, *p), p->x});
    EXPECT_EQ(got, c.pins_after);
    expectValid(list);
    list.deinit();
  }
}

// A list of `rows` active rows below `history` history rows, 30 columns.
PageList screenWithHistory(std::uint16_t cols, std::uint16_t rows, std::uint16_t history,
                           const std::vector<std::string>& active_text) {
  PageList list = makeList(cols, rows, {static_cast<std::uint16_t>(rows + history)});
  std::vector<std::string> text(history, "h");
  text.insert(text.end(), active_text.begin(), active_text.end());
  writeRows(list, text);
  return list;
}

TEST(PageListReflow, BlankRowsUnderTheCursorSurvive) {
  struct Case {
    const char* name;
    std::uint16_t history;
    std::vector<std::string> active; // rows 0 to 5 of the screen; the cursor is on row 5
    std::uint16_t new_cols;
    std::uint32_t cursor_row_after; // in the active area
  };
  const std::string long_line = repeat('x', 30);
  const std::vector<Case> cases = {
      {"no wraps added, no history", 0, {"a", "b", "c", "d", "e", "$"}, 40, 5},
      {"no wraps added, the history fills the screen again", 10, {"a", "b", "c", "d", "e", "$"}, 40, 5},
      {"three continuation rows above the cursor take three blank rows",
       10,
       {long_line.substr(0, 25), long_line.substr(0, 25), long_line.substr(0, 25), "d", "e", "$"},
       20,
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageList list = screenWithHistory(30, 24, c.history, c.active);
    const ResizeOptions::Cursor cursor{1, 5};
    Pin* screen_cursor = *list.trackPin(*list.pin({PointTag::active, cursor.x, cursor.y}));

    ASSERT_TRUE(reflow(list, c.new_cols, cursor));

    const auto point = list.pointFromPin(PointTag::active, *screen_cursor);
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->y, c.cursor_row_after);
    EXPECT_EQ(point->x, 1);
    // Every row under the cursor is blank.
    for (std::uint32_t y = point->y + 1; y < 24; ++y) {
      const Pin p = *list.pin({PointTag::active, 0, y});
      EXPECT_EQ(row_text::renderRow(p.node->page, p.y), "") << y;
    }
    // The reflow's own pin is gone again.
    EXPECT_EQ(list.tracked_pins.count(), 2u);
    expectValid(list);
    list.deinit();
  }
}

TEST(PageListReflow, CursorBeyondTheNewWidthStillKeepsItsBlankRows) {
  // The cursor point is a cell of the grid before the reflow, even when its
  // column is beyond the new width.
  PageList list = screenWithHistory(30, 24, 10, {"a", "b", "c", "d", "e", "$"});
  const ResizeOptions::Cursor cursor{25, 5};
  Pin* screen_cursor = *list.trackPin(*list.pin({PointTag::active, cursor.x, cursor.y}));
  ASSERT_TRUE(reflow(list, 20, cursor));
  const auto point = list.pointFromPin(PointTag::active, *screen_cursor);
  ASSERT_TRUE(point.has_value());
  EXPECT_EQ(point->y, 5u);
  EXPECT_EQ(point->x, 19); // the last column of the row "$" is on
  expectValid(list);
  list.deinit();
}

// ---- side data ----

Style styleNumber(std::uint32_t n) {
  Style s;
  s.fg_color = Style::Color::palette(static_cast<std::uint8_t>(n));
  s.flags = static_cast<std::uint16_t>(n >> 8 & 0xFF);
  return s;
}

StringSlice putString(Page& page, const std::string& s) {
  auto slice = page.string_alloc.alloc(page.base(), s.size());
  EXPECT_TRUE(slice);
  std::memcpy(slice->in(page.base()).data(), s.data(), s.size());
  return *slice;
}

// Writers of side data as a terminal makes it: each styled or linked cell
// holds one reference. A link given to several cells is added once
// (`setLink`) and then used again (`reuseLink`).
void setStyle(Page& page, std::uint16_t x, std::uint16_t y, const Style& s) {
  auto id = page.styles.add(page.base(), s);
  ASSERT_TRUE(id) << "style set full";
  page.getRowAndCell(x, y).cell->setStyleId(*id);
  page.getRow(y)->setStyled(true);
}
void setCluster(Page& page, std::uint16_t x, std::uint16_t y, std::initializer_list<std::uint32_t> extra) {
  const Page::RowAndCell rc = page.getRowAndCell(x, y);
  for (std::uint32_t cp : extra) ASSERT_TRUE(page.appendGrapheme(rc.row, rc.cell, cp));
}
std::uint16_t setLink(Page& page, std::uint16_t x, std::uint16_t y, const std::string& uri,
                      const std::string& id) {
  const HyperlinkEntry entry = HyperlinkEntry::makeExplicit(putString(page, id), putString(page, uri));
  auto link = page.hyperlink_set.add(page.hyperlinkContext(), entry);
  EXPECT_TRUE(link) << "hyperlink set full";
  const Page::RowAndCell rc = page.getRowAndCell(x, y);
  EXPECT_TRUE(page.setHyperlink(rc.row, rc.cell, *link));
  return *link;
}
void reuseLink(Page& page, std::uint16_t x, std::uint16_t y, std::uint16_t id) {
  ASSERT_TRUE(page.hyperlink_set.use(page.base(), id));
  const Page::RowAndCell rc = page.getRowAndCell(x, y);
  ASSERT_TRUE(page.setHyperlink(rc.row, rc.cell, id));
}

// The cells with text of the whole list in reading order, as plain values.
std::vector<test_pages::CellView> textCells(const PageList& list) {
  std::vector<test_pages::CellView> out;
  for (const PageListNode* n = list.first; n != nullptr; n = n->next) {
    for (std::uint16_t y = 0; y < n->page.size.rows; ++y) {
      for (const Cell& c : n->page.getCells(n->page.getRow(y))) {
        if (c.hasText()) out.push_back(test_pages::view(n->page, c));
      }
    }
  }
  return out;
}

TEST(PageListReflow, SideDataIsCarriedAndFullDestinationPagesGrow) {
  // Two old pages that each fill their styles, links and link strings, and
  // hold more clusters together than one standard page maps: the one page
  // they reflow into must grow every one of those fields.
  PageList list = makeList(80, 4, {10, 10});
  for (unsigned page_index = 0; page_index < 2; ++page_index) {
    Page& page = nodeAt(list, page_index)->page;
    for (std::uint16_t y = 0; y < 10; ++y) {
      for (std::uint16_t x = 0; x < 80; ++x)
        *page.getRowAndCell(x, y).cell = Cell::init(static_cast<std::uint32_t>('a' + (x + y) % 26));
      page.getRow(y)->setWrap(y % 2 == 0);
      page.getRow(y)->setWrapContinuation(y % 2 == 1);
    }
    for (std::uint32_t i = 0; i < 100; ++i)
      setStyle(page, static_cast<std::uint16_t>(i % 80), static_cast<std::uint16_t>(i / 80),
               styleNumber(page_index * 100 + i + 1));
    for (std::uint16_t i = 0; i < 300; ++i)
      setCluster(page, static_cast<std::uint16_t>(i % 80), static_cast<std::uint16_t>(2 + i / 80),
                 {0x301, 0x302, static_cast<std::uint32_t>(0x303 + page_index), 0x304});
    for (std::uint16_t i = 0; i < 2; ++i) {
      const std::string uri = "https://example.test/" + std::to_string(page_index) + "/" + std::to_string(i) +
                              "/" + repeat('u', 960);
      const std::uint16_t id =
          setLink(page, static_cast<std::uint16_t>(10 * i), 8, uri, "id" + std::to_string(i));
      for (std::uint16_t x = 1; x < 5; ++x) reuseLink(page, static_cast<std::uint16_t>(10 * i + x), 8, id);
    }
    ASSERT_TRUE(page.verifyIntegrity(heapAllocator()));
  }
  const auto before = textCells(list);
  const std::vector<std::string> text_before = render(list);

  {
    std::vector<std::string> lines;
    setLogSinkForTesting(
        [](void* out, std::string_view line) {
          static_cast<std::vector<std::string>*>(out)->emplace_back(line);
        },
        &lines);
    ASSERT_TRUE(reflow(list, 81));
    setLogSinkForTesting(nullptr, nullptr);
    EXPECT_FALSE(lines.empty()) << "the destination page grew";
  }

  ASSERT_EQ(list.first, list.last) << "everything fits one page of 81 columns";
  const Capacity& cap = list.first->page.capacity;
  EXPECT_GE(cap.styles, 256);
  EXPECT_GT(cap.hyperlink_bytes, kStandardCapacity.hyperlink_bytes);
  EXPECT_GT(cap.string_bytes, kStandardCapacity.string_bytes);
  EXPECT_GT(cap.grapheme_bytes, kStandardCapacity.grapheme_bytes);
  EXPECT_EQ(textCells(list), before);
  expectValid(list);

  // And back: the same text in the same rows.
  ASSERT_TRUE(reflow(list, 80));
  EXPECT_EQ(render(list), text_before);
  EXPECT_EQ(textCells(list), before);
  expectValid(list);
  list.deinit();
}

TEST(PageListReflow, LinkStringsCopiedOnceAndStylesKeepFreeIds) {
  PageList list = makeList(10, 2, {2});
  Page& old = list.first->page;
  writeRows(list, {"abcdefghij|w", "klmnop|c"});
  const std::uint16_t link = setLink(old, 0, 0, "https://one.test/", "x");
  for (std::uint16_t x = 1; x < 10; ++x) reuseLink(old, x, 0, link);
  for (std::uint16_t x = 0; x < 6; ++x) reuseLink(old, x, 1, link);
  setStyle(old, 3, 1, styleNumber(7));
  const std::uint16_t style_id = old.getRowAndCell(3, 1).cell->styleId();

  ASSERT_TRUE(reflow(list, 5));
  const Page& page = list.first->page;
  std::byte* base = list.first->page.base();
  // One entry for all 16 cells, its strings stored once.
  EXPECT_EQ(page.hyperlink_set.living, 1u);
  EXPECT_EQ(page.hyperlink_map.count(base), 16u);
  const std::uint64_t free_chunks = page.string_alloc.freeChunkCount(base);
  EXPECT_EQ(free_chunks, (page.capacity.string_bytes + 31) / 32 - 2) << "uri and id, one chunk each";
  // The style id was free in the new page: the cell ('n', now row 2 column
  // 3) keeps it.
  const Pin styled = screenRow(list, 2, 3);
  const Cell* n = styled.node->page.getRowAndCell(styled.x, styled.y).cell;
  EXPECT_EQ(n->codepoint(), U'n');
  EXPECT_EQ(n->styleId(), style_id);
  expectValid(list);
  list.deinit();
}

TEST(PageListReflow, LinkStringsGetRoomForUriAndIdApart) {
  // The destination page has one free string chunk: enough for the summed
  // length of a 1-byte uri and a 1-byte id, not for the two runs they take.
  PageList list = makeList(10, 1, {1, 1});
  writeRows(list, {"ab", "cd"});
  // 31 and 32 of the page's 64 chunks.
  setLink(list.first->page, 0, 0, repeat('u', 992), repeat('i', 1024));
  setLink(list.last->page, 1, 0, "u", "i");
  const auto before = textCells(list);

  ASSERT_TRUE(reflow(list, 12));
  EXPECT_EQ(render(list), (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(textCells(list), before);
  EXPECT_GT(list.first->page.capacity.string_bytes, kStandardCapacity.string_bytes);
  expectValid(list);
  list.deinit();
}

// ---- destination pages that cannot grow ----

// A node laid out for `cap`, linked at the top of the list with `rows` rows.
PageListNode* prependNode(PageList& list, const Capacity& cap, std::uint16_t rows) {
  auto made = list.createNode(cap);
  EXPECT_TRUE(made.has_value());
  PageListNode* n = *made;
  n->page.size.rows = rows;
  n->next = list.first;
  list.first->prev = n;
  list.first = n;
  list.total_rows += rows;
  return n;
}

TEST(PageListReflow, RowMovesToANewPageWhenTheDestinationCannotGrow) {
  // The first old page has no room for links at all, and doubling nothing
  // gives none, so the first destination page, laid out like it, cannot
  // take the link of the page below it: the partly written row moves to a
  // new page, unless it is the page's first row.
  for (const std::uint16_t k : {std::uint16_t{1}, std::uint16_t{0}}) { // the destination row of the link
    SCOPED_TRACE(k == 0 ? "on the first row of the page" : "on a later row");
    PageList list = makeList(10, 1, {1});
    Capacity no_links = PageList::standardCapacityFor(10);
    no_links.hyperlink_bytes = 0;
    prependNode(list, no_links, static_cast<std::uint16_t>(k + 1));
    std::vector<std::string> text = {"abcdefghij|w", "klm|c"};
    if (k == 1) text.insert(text.begin(), "top");
    writeRows(list, text);
    // A cluster, then a link, then a style: the cluster is made again in the
    // destination page before the link finds no room, so it moves with the
    // row and the copy again must not leave it behind twice.
    Page& linked = list.last->page;
    setCluster(linked, 1, 0, {0x301, 0x302});
    setLink(linked, 1, 0, "https://l.test/", "id");
    setStyle(linked, 1, 0, styleNumber(3));
    const auto before = textCells(list);
    Pin* on_row = *list.trackPin(screenRow(list, k, 4));
    Pin* on_link = *list.trackPin(screenRow(list, k + 1u, 1));

    std::vector<std::string> lines;
    setLogSinkForTesting(
        [](void* out, std::string_view line) {
          static_cast<std::vector<std::string>*>(out)->emplace_back(line);
        },
        &lines);
    ASSERT_TRUE(reflow(list, 20));
    setLogSinkForTesting(nullptr, nullptr);

    std::vector<std::string> after = {"abcdefghijklm"};
    if (k == 1) after.insert(after.begin(), "top");
    EXPECT_EQ(render(list), after);
    EXPECT_EQ(list.total_rows, after.size());
    expectValid(list);
    std::size_t warnings = 0;
    for (const std::string& l : lines)
      warnings += l == "[warn] page_list: reflowRow OutOfSpace on first row, discarding cell managed memory";
    if (k == 0) {
      // Nothing to gain from a move: the cell keeps its code point and its
      // cluster; its link and the style after it are dropped.
      EXPECT_EQ(list.first, list.last);
      EXPECT_EQ(warnings, 1u);
      const Cell& cell = *list.first->page.getRowAndCell(11, 0).cell;
      EXPECT_EQ(cell.codepoint(), U'l');
      EXPECT_EQ(test_pages::view(list.first->page, cell).extra, (std::vector<std::uint32_t>{0x301, 0x302}));
      EXPECT_FALSE(cell.hyperlink());
      EXPECT_EQ(cell.styleId(), 0);
      EXPECT_EQ(*on_link, (Pin{list.first, 0, 11}));
    } else {
      // The old destination page keeps the row above; the moved row takes
      // every cell written so far and the pins on it, and the linked cell
      // is copied whole into the new page.
      EXPECT_EQ(warnings, 0u);
      ASSERT_NE(list.first, list.last);
      EXPECT_EQ(list.first->page.size.rows, 1);
      EXPECT_EQ(list.last->page.size.rows, 1);
      EXPECT_EQ(list.last->page.capacity, PageList::standardCapacityFor(20));
      EXPECT_EQ(textCells(list), before);
      EXPECT_EQ(*on_row, (Pin{list.last, 0, 4}));
      EXPECT_EQ(*on_link, (Pin{list.last, 0, 11}));
    }
    list.deinit();
  }
}

TEST(PageListReflow, MovedRowGrowsItsNewPageUntilItFits) {
  // A line joined from a page with many linked cells and a page whose own
  // capacity is standard: when the destination page cannot grow for the
  // style of the second, the row moves to a page laid out like the second
  // page, whose link map is too small for the cells already on the row.
  PageList list = makeList(100, 1, {1});
  Capacity roomy = PageList::standardCapacityFor(100);
  roomy.styles = 0; // and nothing to grow from
  roomy.hyperlink_bytes = 4800;
  PageListNode* top = prependNode(list, roomy, 2);
  writeRows(list, {"top", repeat('l', 100) + "|w", "s|c"});
  const std::uint16_t link = setLink(top->page, 0, 1, "https://many.test/", "m");
  for (std::uint16_t x = 1; x < 100; ++x) reuseLink(top->page, x, 1, link);
  setStyle(list.last->page, 0, 0, styleNumber(9));
  const auto before = textCells(list);

  ASSERT_TRUE(reflow(list, 120));
  EXPECT_EQ(render(list), (std::vector<std::string>{"top", repeat('l', 100) + "s"}));
  EXPECT_EQ(textCells(list), before);
  ASSERT_NE(list.first, list.last);
  EXPECT_GT(list.last->page.capacity.hyperlink_bytes, kStandardCapacity.hyperlink_bytes);
  expectValid(list);
  list.deinit();
}

TEST(PageListReflow, FullLinkMapAtItsLimitMovesTheRow) {
  // A destination page whose link map is full while its hyperlink bytes are
  // at their limit, the reflow cursor on its last row.
  PageList list = makeList(256, 1, {1});
  Capacity full = PageList::standardCapacityFor(256);
  full.rows = 130;
  full.hyperlink_bytes = 0xFFFF;
  auto made = list.createNode(full);
  ASSERT_TRUE(made);
  PageListNode* dest = *made;
  dest->prev = list.last;
  list.last->next = dest;
  list.last = dest;
  Page& dp = dest->page;
  dp.size.rows = 129;
  list.total_rows += 129;
  const std::uint32_t map_cap = dp.hyperlink_map.capacity(dp.base());
  ASSERT_EQ(map_cap, 32768u);
  // Every cell of rows 0 to 127 linked; row 128 is where the cursor writes.
  const HyperlinkEntry entry = HyperlinkEntry::makeImplicit(1, putString(dp, "https://full.test/"));
  const std::uint16_t id = *dp.hyperlink_set.add(dp.hyperlinkContext(), entry);
  dp.pause_integrity_checks += 1;
  for (std::uint16_t y = 0; y < 128; ++y) {
    for (std::uint16_t x = 0; x < 256; ++x) {
      const Page::RowAndCell rc = dp.getRowAndCell(x, y);
      *rc.cell = Cell::init('f');
      if (y != 0 || x != 0) {
        ASSERT_TRUE(dp.hyperlink_set.use(dp.base(), id));
      }
      ASSERT_TRUE(dp.setHyperlink(rc.row, rc.cell, id));
    }
  }
  dp.pause_integrity_checks -= 1;
  ASSERT_EQ(dp.hyperlink_map.count(dp.base()), map_cap);
  ASSERT_TRUE(list.verifyIntegrity());

  Page& src = list.first->page;
  *src.getRowAndCell(0, 0).cell = Cell::init('n');
  setLink(src, 0, 0, "https://new.test/", "n");
  ReflowCursor cursor = ReflowCursor::at(dest);
  cursor.cursorAbsolute(5, 128);
  cursor.total_rows = 130;
  Pin* on_row = *list.trackPin({dest, 128, 2});
  Pin* above = *list.trackPin({dest, 127, 2});

  const Capacity standard = PageList::standardCapacityFor(256);
  auto copied = cursor.copyCell(list, *list.first, *src.getRowAndCell(0, 0).cell, standard);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, ReflowCursor::CopyResult::moved);
  EXPECT_EQ(cursor.total_rows, 130u) << "the row moved; no row was added";
  ASSERT_NE(cursor.node, dest);
  EXPECT_EQ(list.last, cursor.node);
  EXPECT_EQ(cursor.node->page.capacity, standard);
  EXPECT_EQ(dest->page.size.rows, 128);
  EXPECT_EQ(cursor.y, 0);
  EXPECT_EQ(cursor.x, 5);
  EXPECT_EQ(cursor.node->page.getRowAndCell(5, 0).cell->codepoint(), U'n');
  EXPECT_EQ(*on_row, (Pin{cursor.node, 0, 2}));
  EXPECT_EQ(*above, (Pin{dest, 127, 2}));
  EXPECT_EQ(list.total_rows, 130u);
  expectValid(list);

  // The same cell again, now into the fresh page.
  copied = cursor.copyCell(list, *list.first, *src.getRowAndCell(0, 0).cell, standard);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, ReflowCursor::CopyResult::copied);
  EXPECT_EQ(test_pages::view(cursor.node->page, *cursor.page_cell).uri, "https://new.test/");
  expectValid(list);
  list.deinit();
}

// ---- round trip ----

TEST(PageListReflow, RoundTripReturnsTheSameRows) {
  std::mt19937 rng(1234);
  std::vector<std::u32string> lines;
  for (int i = 0; i < 900; ++i) {
    std::u32string line;
    const int len = static_cast<int>(rng() % 220);
    for (int k = 0; k < len; ++k) {
      const unsigned pick = rng() % 16;
      line.push_back(pick == 0 ? U'中' : pick == 1 ? U'字' : static_cast<char32_t>(U'a' + rng() % 26));
    }
    lines.push_back(line);
  }
  // Empty lines after the last text are dropped by a reflow.
  lines.push_back(U"end");
  const std::vector<std::string> rows80 = row_text::layout(lines, 80);
  const auto total = static_cast<std::uint16_t>(rows80.size());
  // Several pages of 576 rows.
  std::vector<std::uint16_t> pages;
  for (std::uint16_t left = total; left > 0;) {
    const auto n = std::min<std::uint16_t>(left, 576);
    pages.push_back(n);
    left = static_cast<std::uint16_t>(left - n);
  }
  PageList list = fixture::makeList(80, 24, {pages[0]});
  for (std::size_t i = 1; i < pages.size(); ++i) fixture::appendNode(list, pages[i]);
  writeRows(list, rows80);
  // Styles on some cells, so the copies re-create side data on every page.
  for (PageListNode* n = list.first; n != nullptr; n = n->next) {
    for (std::uint16_t y = 0; y < n->page.size.rows; y += 7) {
      if (n->page.getRowAndCell(0, y).cell->hasText()) setStyle(n->page, 0, y, styleNumber(y % 50 + 1));
    }
  }
  const auto cells = textCells(list);
  std::uint32_t pin_row = total / 2u;
  while (!row_text::renderRow(screenRow(list, pin_row).node->page, screenRow(list, pin_row).y).size())
    ++pin_row;
  Pin* pin = *list.trackPin(screenRow(list, pin_row, 0));
  const At pin_at{pin_row, 0};

  ASSERT_TRUE(reflow(list, 37));
  EXPECT_EQ(render(list), row_text::layout(lines, 37));
  EXPECT_EQ(textCells(list), cells);
  expectValid(list);

  ASSERT_TRUE(reflow(list, 80));
  EXPECT_EQ(render(list), rows80);
  EXPECT_EQ(textCells(list), cells);
  EXPECT_EQ((At{rowNumber(list, *pin), pin->x}), pin_at);
  expectValid(list);
  list.deinit();
}

// ---- running out of memory ----

TEST(PageListReflow, OutOfMemoryAtEveryAllocationLeavesAValidList) {
  // A reflow that needs more pages than the pools hold; each run lets one
  // more allocation succeed. A failed reflow loses the rows it had not
  // reached, but the list is whole: pins valid, the active area full, one
  // width, and nothing leaked.
  const auto build = [](Allocator& alloc) {
    auto made = PageList::init(alloc, 80, 24, 100'000'000, alloc);
    EXPECT_TRUE(made);
    PageList list = std::move(*made);
    for (int i = 0; i < 2000; ++i) EXPECT_TRUE(list.grow());
    for (PageListNode* n = list.first; n != nullptr; n = n->next) {
      for (std::uint16_t y = 0; y < n->page.size.rows; ++y)
        row_text::writeRow(n->page, y, repeat(static_cast<char>('a' + y % 26), 70));
    }
    return list;
  };
  FailingAllocator probe(heapAllocator(), SIZE_MAX);
  std::size_t setup = 0;
  {
    PageList list = build(probe);
    setup = probe.allocations();
    list.deinit();
  }

  for (const std::uint16_t new_cols : {std::uint16_t{30}, std::uint16_t{200}}) {
    bool succeeded = false;
    for (std::size_t extra = 0; !succeeded && extra < 64; ++extra) {
      SCOPED_TRACE(::testing::Message() << new_cols << " columns, " << extra << " allocations");
      FailingAllocator alloc(heapAllocator(), setup + extra);
      {
        PageList list = build(alloc);
        ASSERT_EQ(alloc.allocations(), setup);
        Pin* tracked = *list.trackPin(screenRow(list, 1500, 10));
        list.scroll(Scroll::toRow(1000));
        const auto result = reflow(list, new_cols, ResizeOptions::Cursor{3, 23});
        succeeded = result.has_value();
        if (!succeeded) {
          EXPECT_EQ(result.error(), Error::OutOfMemory);
        }
        EXPECT_GE(list.total_rows, list.rows);
        EXPECT_EQ(list.tracked_pins.count(), 2u);
        EXPECT_TRUE(list.tracked_pins.contains(tracked));
        expectValid(list);
        list.deinit();
      }
      EXPECT_EQ(alloc.liveBytes(), 0u);
    }
    EXPECT_TRUE(succeeded);
  }
}

} // namespace
} // namespace tolvik::screen
