// Page cell operations across two pages of different capacities: copies,
// clears and moves carry graphemes, styles, hyperlinks and wide characters
// along, keep reference counts exact (clearing everything afterwards leaves
// no reference behind), and leave both pages passing the integrity check.
#include "core/log.h"
#include "screen/page.h"
#include "support/page_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tolvik::screen {
namespace {

using test_pages::CellView;
using test_pages::PageBuilder;
using test_pages::viewRow;

// Two layouts: a narrower page with more styles and grapheme room, and a
// wider one with more links and strings.
constexpr Capacity kNarrow{8, 4, 16, 48 * 4, 512, 512};
constexpr Capacity kWide{10, 3, 8, 48 * 8, 256, 1024};

Style fg(std::uint8_t index) {
  Style s;
  s.fg_color = Style::Color::palette(index);
  return s;
}

// Every kind of side data in the first eight columns of row y.
void richRow(PageBuilder& b, std::uint16_t y) {
  b.text(0, y, 'a');
  b.style(0, y, fg(1));
  b.text(1, y, 'e');
  b.grapheme(1, y, {0x301});
  b.wideChar(2, y, 0x4E2D);
  b.style(2, y, fg(2));
  b.style(3, y, fg(2));
  b.link(2, y, "https://w.test", "w");
  b.link(3, y, "https://w.test", "w");
  b.text(4, y, 'b');
  b.link(4, y, "https://b.test");
  b.text(5, y, kKittyPlaceholder);
  b.row(y)->setKittyVirtualPlaceholder(true);
  b.text(6, y, 0x1F468);
  b.grapheme(6, y, {0x200D, 0x1F469, 0x200D, 0x1F467});
  b.style(6, y, fg(1));
  b.text(7, y, 'z');
}

// Text and a wide character, nothing in the side tables.
void plainRow(PageBuilder& b, std::uint16_t y) {
  for (std::uint16_t x = 0; x < 5; ++x) b.text(x, y, static_cast<std::uint32_t>('h' + x));
  b.wideChar(5, y, 0x3042);
  b.text(7, y, '!');
}

// Text around a graphics placeholder, nothing in the side tables.
void placeholderRow(PageBuilder& b, std::uint16_t y) {
  b.text(0, y, 'p');
  b.text(2, y, kKittyPlaceholder);
  b.row(y)->setKittyVirtualPlaceholder(true);
}

// Clears every row of the page in use and checks nothing is left referenced.
void expectNothingLeftAfterClearing(PageBuilder& b, std::uint64_t free_grapheme_chunks) {
  for (std::uint16_t y = 0; y < b.page.size.rows; ++y) b.page.clearCells(b.row(y), 0, b.page.size.cols);
  EXPECT_EQ(b.page.styles.living, 0u);
  EXPECT_EQ(b.page.hyperlink_set.living, 0u);
  EXPECT_EQ(b.page.grapheme_map.count(b.page.base()), 0u);
  EXPECT_EQ(b.page.hyperlink_map.count(b.page.base()), 0u);
  EXPECT_EQ(b.page.grapheme_alloc.freeChunkCount(b.page.base()), free_grapheme_chunks);
  EXPECT_TRUE(b.verify());
}

struct CloneCase {
  const char* name;
  std::function<void(PageBuilder&, std::uint16_t)> src;
  std::function<void(PageBuilder&, std::uint16_t)> dst; // what the destination row held before
  std::uint16_t x_start;
  std::uint16_t x_end;
};

void nothing(PageBuilder&, std::uint16_t) {}
void noSetup(PageBuilder&) {}

TEST(PageClone, CopiesCellsWithTheirSideDataBetweenLayouts) {
  const CloneCase cases[] = {
      {"rich row into an empty row", richRow, nothing, 0, 0xFFFF},
      {"rich row over a rich row", richRow, richRow, 0, 0xFFFF},
      {"part of a rich row over a rich row", richRow, richRow, 2, 6},
      {"part of a rich row into an empty row", richRow, nothing, 1, 4},
      {"plain row over a rich row", plainRow, richRow, 0, 0xFFFF},
      {"rich row over a plain row", richRow, plainRow, 4, 8},
      {"plain row into a plain row", plainRow, plainRow, 0, 6},
  };
  struct Direction {
    const char* name;
    Capacity src;
    Capacity dst; // same_page: rows of one page of the src capacity
    bool same_page;
  };
  const Direction directions[] = {
      {"narrow to wide", kNarrow, kWide, false},
      {"wide to narrow", kWide, kNarrow, false},
      {"within a narrow page", kNarrow, kNarrow, true},
      {"within a wide page", kWide, kWide, true},
  };
  for (const Direction& dir : directions) {
    for (const CloneCase& c : cases) {
      SCOPED_TRACE(std::string(dir.name) + ": " + c.name);
      PageBuilder src_b(dir.src);
      PageBuilder other_b(dir.dst);
      PageBuilder& dst_b = dir.same_page ? src_b : other_b;
      const std::uint16_t sy = 0;
      const std::uint16_t dy = dir.same_page ? 1 : 2;
      const std::uint64_t src_free = src_b.page.grapheme_alloc.freeChunkCount(src_b.page.base());
      const std::uint64_t dst_free = dst_b.page.grapheme_alloc.freeChunkCount(dst_b.page.base());
      c.src(src_b, sy);
      c.dst(dst_b, dy);
      const std::vector<CellView> src_before = viewRow(src_b.page, sy);
      const std::vector<CellView> dst_before = viewRow(dst_b.page, dy);

      const auto cloned =
          dst_b.page.clonePartialRowFrom(src_b.page, dst_b.row(dy), src_b.row(sy), c.x_start, c.x_end);
      ASSERT_TRUE(cloned) << errorName(cloned.error());
      EXPECT_TRUE(src_b.verify());
      EXPECT_TRUE(dst_b.verify());

      const std::uint16_t end = std::min({c.x_end, dst_b.page.size.cols, src_b.page.size.cols});
      const std::vector<CellView> dst_after = viewRow(dst_b.page, dy);
      for (std::uint16_t x = 0; x < dst_b.page.size.cols; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(dst_after[x], x >= c.x_start && x < end ? src_before[x] : dst_before[x]);
      }
      EXPECT_EQ(viewRow(src_b.page, sy), src_before);

      expectNothingLeftAfterClearing(src_b, src_free);
      if (!dir.same_page) expectNothingLeftAfterClearing(dst_b, dst_free);
    }
  }
}

TEST(PageClone, RowHeaderWholeAndPartial) {
  PageBuilder src(kWide);
  plainRow(src, 0);
  Row* s = src.row(0);
  s->setWrapContinuation(true);
  s->setSemanticPrompt(SemanticPrompt::prompt);
  s->setKittyVirtualPlaceholder(true);
  s->setDirty(true);

  // Partial (fewer columns than the destination has): the destination keeps
  // its wrap flags, takes the prompt and placeholder marks, and is dirty when
  // either row was.
  PageBuilder dst(kNarrow);
  Row* d = dst.row(0);
  d->setWrap(true);
  const Offset<Cell> cells = d->cells();
  ASSERT_TRUE(dst.page.clonePartialRowFrom(src.page, d, s, 0, 4));
  EXPECT_TRUE(d->wrap());
  EXPECT_FALSE(d->wrapContinuation());
  EXPECT_EQ(d->semanticPrompt(), SemanticPrompt::prompt);
  EXPECT_TRUE(d->kittyVirtualPlaceholder());
  EXPECT_TRUE(d->dirty());
  EXPECT_EQ(d->cells(), cells);
  // A row without side data is copied word for word.
  for (std::uint16_t x = 0; x < 4; ++x) EXPECT_EQ(*dst.cell(x, 0), *src.cell(x, 0));

  // Whole row (every column of the destination): every flag comes from the source.
  Row* w = dst.row(1);
  w->setWrap(true);
  const Offset<Cell> w_cells = w->cells();
  ASSERT_TRUE(dst.page.cloneRowFrom(src.page, w, s));
  EXPECT_EQ(w->bits & Row::kFlagsMask, s->bits & Row::kFlagsMask);
  EXPECT_EQ(w->cells(), w_cells);
  EXPECT_TRUE(dst.verify());

  // Into a wider page the copy covers only the source's columns: partial.
  PageBuilder wider(kWide);
  PageBuilder narrow_src(kNarrow);
  narrow_src.row(0)->setWrapContinuation(true);
  ASSERT_TRUE(wider.page.cloneRowFrom(narrow_src.page, wider.row(0), narrow_src.row(0)));
  EXPECT_FALSE(wider.row(0)->wrapContinuation());
}

TEST(PageClone, WithinOnePageKeepsIdsAndCountsEachCopy) {
  PageBuilder b(kNarrow);
  richRow(b, 0);
  const std::uint16_t red = b.cell(0, 0)->styleId();
  const std::uint16_t blue = b.cell(2, 0)->styleId();
  const std::uint16_t w_link = *b.page.lookupHyperlink(b.cell(2, 0));
  const std::uint16_t red_refs = b.page.styles.refCount(b.page.base(), red);
  const std::uint16_t blue_refs = b.page.styles.refCount(b.page.base(), blue);
  const std::uint16_t link_refs = b.page.hyperlink_set.refCount(b.page.base(), w_link);

  ASSERT_TRUE(b.page.cloneRowFrom(b.page, b.row(1), b.row(0)));
  EXPECT_EQ(b.cell(0, 1)->styleId(), red);
  EXPECT_EQ(b.cell(2, 1)->styleId(), blue);
  EXPECT_EQ(*b.page.lookupHyperlink(b.cell(3, 1)), w_link);
  EXPECT_EQ(b.page.styles.refCount(b.page.base(), red), red_refs + 2);
  EXPECT_EQ(b.page.styles.refCount(b.page.base(), blue), blue_refs + 2);
  EXPECT_EQ(b.page.hyperlink_set.refCount(b.page.base(), w_link), link_refs + 2);
  // The copied grapheme has a slice of its own.
  EXPECT_NE(b.page.grapheme_map.get(b.page.base(), b.page.cellOffset(b.cell(1, 1)))->offset,
            b.page.grapheme_map.get(b.page.base(), b.page.cellOffset(b.cell(1, 0)))->offset);
  EXPECT_TRUE(b.verify());
}

TEST(PageClone, StyleIdsAreKeptWhenFreeAndReusedWhenEqual) {
  PageBuilder src(kNarrow);
  const std::uint16_t red = src.style(0, 0, fg(1));   // id 1
  const std::uint16_t green = src.style(1, 0, fg(3)); // id 2

  PageBuilder dst(kWide);
  const std::uint16_t dst_green = dst.style(0, 1, fg(3)); // id 1 here
  ASSERT_NE(dst_green, green);
  ASSERT_TRUE(dst.page.cloneRowFrom(src.page, dst.row(0), src.row(0)));
  // Red's id 1 is taken by green here, so red gets a new id; green finds its equal.
  EXPECT_EQ(dst.cell(1, 0)->styleId(), dst_green);
  EXPECT_NE(dst.cell(0, 0)->styleId(), red);
  EXPECT_TRUE(Style::eql(dst.page.styleOf(dst.cell(0, 0)->styleId()), fg(1)));
  EXPECT_EQ(dst.page.styles.refCount(dst.page.base(), dst_green), 2);

  PageBuilder empty(kWide);
  ASSERT_TRUE(empty.page.cloneRowFrom(src.page, empty.row(0), src.row(0)));
  EXPECT_EQ(empty.cell(0, 0)->styleId(), red);
  EXPECT_EQ(empty.cell(1, 0)->styleId(), green);
  EXPECT_TRUE(dst.verify());
  EXPECT_TRUE(empty.verify());
}

TEST(PageClone, SpacerHeadOfTheNarrowerRowBecomesNarrow) {
  PageBuilder src(kNarrow);
  PageBuilder dst(kWide);
  src.text(0, 0, 'x');
  src.spacerHead(0);
  ASSERT_TRUE(src.verify());
  ASSERT_TRUE(dst.page.cloneRowFrom(src.page, dst.row(0), src.row(0)));
  EXPECT_EQ(dst.cell(7, 0)->wide(), Wide::narrow);
  EXPECT_TRUE(dst.verify());

  // Into a page just as wide, the head still ends the row.
  PageBuilder same(kNarrow);
  ASSERT_TRUE(same.page.cloneRowFrom(src.page, same.row(0), src.row(0)));
  EXPECT_EQ(same.cell(7, 0)->wide(), Wide::spacer_head);
  EXPECT_TRUE(same.verify());
}

struct CloneFailure {
  const char* name;
  Capacity dst_cap;
  std::function<void(PageBuilder&)> src;        // row 0 of a kNarrow page
  std::function<void(PageBuilder&)> dst_before; // may fill the destination's sets
  Error error;
  std::uint16_t failing_x; // cells before it are copied, it keeps its text only
};

TEST(PageClone, CapacityErrorsStopAtTheFailingCell) {
  const auto two_styles = [](PageBuilder& b) {
    b.text(0, 0, 'a');
    b.style(0, 0, fg(1));
    b.text(1, 0, 'b');
    b.style(1, 0, fg(2));
  };
  const auto two_graphemes = [](PageBuilder& b) {
    b.text(0, 0, 'e');
    b.grapheme(0, 0, {0x301});
    b.text(1, 0, 'o');
    b.grapheme(1, 0, {0x308});
  };
  const auto linked = [](PageBuilder& b) {
    b.text(0, 0, 'q');
    b.text(1, 0, 'l');
    b.link(1, 0, "https://l.test", "l");
    b.wideChar(2, 0, 0x4E2D); // a spacer tail after the failing cell
  };
  Capacity no_styles = kWide;
  no_styles.styles = 0;
  Capacity no_grapheme_memory = kWide;
  no_grapheme_memory.grapheme_bytes = 0;
  Capacity one_grapheme_entry = kWide;
  one_grapheme_entry.grapheme_bytes = 16; // map of one entry, sixteen chunks
  Capacity no_link_map = kWide;
  no_link_map.hyperlink_bytes = 0;
  Capacity no_strings = kWide;
  no_strings.string_bytes = 0;
  Capacity no_link_ids = kWide;
  no_link_ids.hyperlink_bytes = 48; // a map of 16 entries, a set without usable ids

  const CloneFailure cases[] = {
      {"style set full", no_styles, two_styles, noSetup, Error::StyleSetOutOfMemory, 0},
      {"style ids used up by dead styles", kWide, two_styles,
       [](PageBuilder& b) {
         // Ids 1..5 handed out, 2..4 released: the source's id 1, taken by
         // another live style here, cannot get a new id without a rehash.
         for (std::uint8_t i = 0; i < 5; ++i) b.style(i, 1, fg(static_cast<std::uint8_t>(100 + i)));
         for (std::uint16_t x = 1; x < 4; ++x) {
           b.page.styles.release(b.page.base(), b.cell(x, 1)->styleId());
           b.cell(x, 1)->setStyleId(0);
         }
       },
       Error::StyleSetNeedsRehash, 0},
      {"grapheme memory full", no_grapheme_memory, two_graphemes, noSetup, Error::GraphemeAllocOutOfMemory,
       0},
      {"grapheme map full", one_grapheme_entry, two_graphemes, noSetup, Error::GraphemeMapOutOfMemory, 1},
      {"hyperlink map full", no_link_map, linked, noSetup, Error::HyperlinkMapOutOfMemory, 1},
      {"string memory full", no_strings, linked, noSetup, Error::StringAllocOutOfMemory, 1},
      {"hyperlink set full", no_link_ids, linked, noSetup, Error::HyperlinkSetOutOfMemory, 1},
      {"link ids used up by dead links", kWide, linked,
       [](PageBuilder& b) {
         std::uint16_t ids[5];
         for (std::uint16_t i = 0; i < 5; ++i)
           ids[i] = b.link(i, 1, "https://other.test/" + std::to_string(i));
         for (std::uint16_t x = 1; x < 4; ++x) b.page.clearHyperlink(b.cell(x, 1));
         ASSERT_EQ(ids[0], 1);
       },
       Error::HyperlinkSetNeedsRehash, 1},
  };
  for (const CloneFailure& c : cases) {
    SCOPED_TRACE(c.name);
    PageBuilder src(kNarrow);
    c.src(src);
    PageBuilder dst(c.dst_cap);
    c.dst_before(dst);
    ASSERT_TRUE(dst.verify());
    // The destination row held a wide character: no stale spacer may stay
    // behind the cells the copy did not reach.
    dst.wideChar(c.failing_x, 0, 0x3042);
    const std::uint64_t free_strings = dst.page.string_alloc.freeChunkCount(dst.page.base());

    const auto cloned = dst.page.cloneRowFrom(src.page, dst.row(0), src.row(0));
    ASSERT_FALSE(cloned);
    EXPECT_EQ(errorName(cloned.error()), errorName(c.error));
    EXPECT_EQ(dst.page.pause_integrity_checks, 0u);
    EXPECT_TRUE(dst.verify());
    EXPECT_TRUE(src.verify());
    for (std::uint16_t x = 0; x < c.failing_x; ++x)
      EXPECT_EQ(test_pages::view(dst.page, *dst.cell(x, 0)), test_pages::view(src.page, *src.cell(x, 0)));
    const Cell& failed = *dst.cell(c.failing_x, 0);
    EXPECT_EQ(failed.codepoint(), src.cell(c.failing_x, 0)->codepoint());
    EXPECT_EQ(failed.styleId(), 0);
    EXPECT_FALSE(failed.hasGrapheme());
    EXPECT_FALSE(failed.hyperlink());
    for (std::uint16_t x = static_cast<std::uint16_t>(c.failing_x + 1); x < dst.page.size.cols; ++x)
      EXPECT_EQ(*dst.cell(x, 0), Cell{}) << x;
    // Strings copied for a link the page could not take are given back.
    EXPECT_EQ(dst.page.string_alloc.freeChunkCount(dst.page.base()), free_strings);
  }
}

// A failed partial copy blanks the cells it did not reach. When the range
// ends on the head of a wide character, its tail just past the range would
// be left without a head: it is released and cleared too.
TEST(PageClone, FailedPartialCopyLeavesNoSpacerTailBehind) {
  PageBuilder src(kNarrow);
  src.text(0, 0, 'q');
  src.link(0, 0, "https://q.test");
  src.wideChar(2, 0, 0x4E2D);
  Capacity no_link_map = kWide;
  no_link_map.hyperlink_bytes = 0;
  PageBuilder dst(no_link_map);
  dst.wideChar(2, 0, 0x3042);
  dst.style(3, 0, fg(4)); // the tail holds a style reference of its own
  const auto cloned = dst.page.clonePartialRowFrom(src.page, dst.row(0), src.row(0), 0, 3);
  ASSERT_FALSE(cloned);
  EXPECT_EQ(cloned.error(), Error::HyperlinkMapOutOfMemory);
  for (std::uint16_t x = 1; x < 4; ++x) EXPECT_EQ(*dst.cell(x, 0), Cell{}) << x;
  EXPECT_EQ(dst.page.styles.living, 0u);
  EXPECT_TRUE(dst.verify());
}

// x_end is clamped to both rows; a start past the narrower one is an empty
// copy (a wrapped length would copy far out of bounds).
TEST(PageClone, StartPastTheNarrowerRowCopiesNothing) {
  PageBuilder src(kNarrow); // 8 columns
  richRow(src, 0);
  PageBuilder dst(kWide); // 10 columns
  plainRow(dst, 0);
  const std::vector<CellView> before = viewRow(dst.page, 0);
  ASSERT_TRUE(dst.page.clonePartialRowFrom(src.page, dst.row(0), src.row(0), 9, 10));
  EXPECT_EQ(viewRow(dst.page, 0), before);
  ASSERT_TRUE(src.page.clonePartialRowFrom(dst.page, src.row(1), dst.row(0), 9, 10));
  EXPECT_TRUE(src.verify());
  EXPECT_TRUE(dst.verify());
}

// A count at 65,535 refuses a further reference: the copy fails with the
// set's out-of-memory error (the caller grows or splits the page) instead of
// wrapping the count to 0 while cells still hold the id.
TEST(PageClone, ReferenceCountAtItsLimitFailsTheCopy) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "style");
    PageBuilder b(kNarrow);
    b.text(0, 0, 'a');
    const std::uint16_t id = link ? b.link(0, 0, "https://a.test") : b.style(0, 0, fg(1));
    std::byte* base = b.page.base();
    for (;;) {
      const bool used =
          link ? b.page.hyperlink_set.use(base, id).has_value() : b.page.styles.use(base, id).has_value();
      if (!used) break;
    }
    const auto cloned = b.page.cloneRowFrom(b.page, b.row(1), b.row(0));
    ASSERT_FALSE(cloned);
    EXPECT_EQ(cloned.error(), link ? Error::HyperlinkSetOutOfMemory : Error::StyleSetOutOfMemory);
    const std::uint16_t refs =
        link ? b.page.hyperlink_set.refCount(base, id) : b.page.styles.refCount(base, id);
    EXPECT_EQ(refs, 0xFFFF);
    EXPECT_EQ(b.cell(0, 1)->codepoint(), 'a');
    EXPECT_EQ(b.cell(0, 1)->styleId(), 0);
    EXPECT_FALSE(b.cell(0, 1)->hyperlink());
    EXPECT_TRUE(b.verify());
  }
}

// Copying a row at once takes each run of cells in one style with a single
// set addition and then only counts; copying it cell by cell makes every
// addition in full. Both must leave the same cells, ids, counts and set.
struct RunCase {
  const char* name;
  std::function<void(PageBuilder&)> src;
  std::function<void(PageBuilder&)> dst;
};

void styledRun(PageBuilder& b, std::uint16_t x, std::uint16_t len, const Style& s) {
  for (std::uint16_t i = 0; i < len; ++i) {
    b.text(static_cast<std::uint16_t>(x + i), 0, static_cast<std::uint32_t>('a' + x + i));
    b.style(static_cast<std::uint16_t>(x + i), 0, s);
  }
}

// A live style in row 1 of the destination with `refs` references.
void holdStyle(PageBuilder& b, std::uint16_t x, const Style& s, std::uint16_t refs) {
  const std::uint16_t id = b.style(x, 1, s);
  for (std::uint16_t i = 1; i < refs; ++i) ASSERT_TRUE(b.page.styles.use(b.page.base(), id));
}

TEST(PageClone, StyleRunsMatchCellByCellCopies) {
  constexpr Capacity kRuns{12, 3, 8, 48 * 4, 256, 512}; // ids 1..5
  const auto two_runs = [](PageBuilder& b) {
    styledRun(b, 0, 4, fg(1)); // id 1
    styledRun(b, 4, 5, fg(2)); // id 2
  };
  const RunCase cases[] = {
      {"fresh page keeps the ids", two_runs, [](PageBuilder&) {}},
      {"ids taken by other styles", two_runs, [](PageBuilder& b) { holdStyle(b, 0, fg(2), 1); }},
      {"count reaches its limit in the first run", two_runs,
       [](PageBuilder& b) { holdStyle(b, 0, fg(1), 0xFFFF - 2); }},
      {"count reaches its limit under a new id", two_runs,
       [](PageBuilder& b) {
         holdStyle(b, 0, fg(2), 1);
         holdStyle(b, 1, fg(1), 0xFFFF - 2);
       }},
      {"dead ids at the end of the range", two_runs,
       [](PageBuilder& b) {
         holdStyle(b, 0, fg(7), 1);
         for (std::uint16_t x = 1; x < 4; ++x) b.style(x, 1, fg(static_cast<std::uint8_t>(20 + x)));
         for (std::uint16_t x = 1; x < 4; ++x) {
           b.page.styles.release(b.page.base(), b.cell(x, 1)->styleId());
           b.cell(x, 1)->setStyleId(0);
         }
       }},
      {"set fills at the second run", two_runs,
       [](PageBuilder& b) {
         for (std::uint16_t x = 0; x < 4; ++x) b.style(x, 1, fg(static_cast<std::uint8_t>(30 + x)));
       }},
      {"runs broken by unstyled cells and links",
       [](PageBuilder& b) {
         styledRun(b, 0, 3, fg(1));
         b.text(3, 0, 'x');
         styledRun(b, 4, 3, fg(1));
         b.link(5, 0, "https://r.test");
         styledRun(b, 7, 4, fg(2));
         b.style(11, 0, fg(1));
       },
       [](PageBuilder& b) { holdStyle(b, 0, fg(2), 1); }},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    PageBuilder src(kRuns);
    c.src(src);
    PageBuilder whole(kRuns);
    PageBuilder single(kRuns);
    c.dst(whole);
    c.dst(single);

    const auto at_once = whole.page.cloneRowFrom(src.page, whole.row(0), src.row(0));
    Result<void> one_by_one{};
    for (std::uint16_t x = 0; x < kRuns.cols && one_by_one; ++x)
      one_by_one = single.page.clonePartialRowFrom(src.page, single.row(0), src.row(0), x,
                                                   static_cast<std::uint16_t>(x + 1));
    ASSERT_EQ(at_once.has_value(), one_by_one.has_value());
    if (!at_once) {
      EXPECT_EQ(errorName(at_once.error()), errorName(one_by_one.error()));
    }
    for (std::uint16_t x = 0; x < kRuns.cols; ++x)
      EXPECT_EQ(whole.cell(x, 0)->bits, single.cell(x, 0)->bits) << x;
    EXPECT_EQ(whole.row(0)->bits, single.row(0)->bits);
    const StyleSet& a = whole.page.styles;
    const StyleSet& b = single.page.styles;
    EXPECT_EQ(a.next_id, b.next_id);
    EXPECT_EQ(a.living, b.living);
    for (std::uint16_t id = 1; id < a.capacity(); ++id) {
      const auto& ia = a.item(whole.page.base(), id);
      const auto& ib = b.item(single.page.base(), id);
      EXPECT_TRUE(Style::eql(ia.value, ib.value)) << id;
      EXPECT_EQ(ia.ref_count, ib.ref_count) << id;
      EXPECT_EQ(ia.bucket, ib.bucket) << id;
    }
    EXPECT_TRUE(whole.verify());
  }
}

struct ClearCase {
  const char* name;
  std::uint16_t x_start, x_end;
  bool grapheme, styled, hyperlink, placeholder; // row flags afterwards
};

TEST(PageClear, ReleasesSideDataAndKeepsFlagsThatStillHold) {
  const ClearCase cases[] = {
      // The placeholder flag is cleared only when the row held none.
      {"whole row", 0, 8, false, false, false, true},
      {"first cells", 0, 2, true, true, true, true},
      // Every link of the row was in the range.
      {"the linked cells", 2, 5, true, true, false, true},
      {"both graphemes", 1, 7, false, true, false, true},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(c.name);
    PageBuilder b(kNarrow);
    const std::uint64_t free_chunks = b.page.grapheme_alloc.freeChunkCount(b.page.base());
    richRow(b, 0);
    const std::vector<CellView> before = viewRow(b.page, 0);
    b.page.clearCells(b.row(0), c.x_start, c.x_end);
    const Row& r = *b.row(0);
    EXPECT_EQ(r.grapheme(), c.grapheme);
    EXPECT_EQ(r.styled(), c.styled);
    EXPECT_EQ(r.hyperlink(), c.hyperlink);
    EXPECT_EQ(r.kittyVirtualPlaceholder(), c.placeholder);
    for (std::uint16_t x = 0; x < 8; ++x) {
      if (x >= c.x_start && x < c.x_end) {
        EXPECT_EQ(*b.cell(x, 0), Cell{}) << x;
      } else {
        EXPECT_EQ(test_pages::view(b.page, *b.cell(x, 0)), before[x]) << x;
      }
    }
    EXPECT_TRUE(b.verify());
    expectNothingLeftAfterClearing(b, free_chunks);
  }
}

TEST(PageClear, PartialClearOfTheOnlyStyledCellsLeavesTheFlag) {
  PageBuilder b(kWide);
  b.text(0, 0, 'p');
  const std::uint16_t id = b.style(1, 0, fg(5));
  b.style(2, 0, fg(5));
  b.page.clearCells(b.row(0), 1, 3);
  EXPECT_TRUE(b.row(0)->styled());
  EXPECT_FALSE(b.page.styles.isLive(b.page.base(), id));
  EXPECT_TRUE(b.verify());
}

TEST(PageClear, FillsWithTheGivenBlank) {
  PageBuilder b(kWide);
  richRow(b, 0);
  const Cell blank = *Cell::fromBgColor(Style::Color::palette(4));
  b.page.clearCells(b.row(0), 0, 10, true, blank);
  for (const Cell& c : b.page.getCells(b.row(0))) {
    EXPECT_EQ(c.contentTag(), ContentTag::bg_color_palette);
    EXPECT_EQ(c.colorPalette(), 4);
    EXPECT_EQ(c.styleId(), 0);
  }
  EXPECT_FALSE(b.row(0)->managedMemory());
  EXPECT_EQ(b.page.styles.living, 0u);
  EXPECT_TRUE(b.verify());
}

// The clear as the rule reads, a cell at a time: each cell of the range
// lets go of its cluster, its link and its style, the row's flags follow
// what is left, and the range takes the blank.
void modelClear(Page& page, Row* row, std::uint16_t x_start, std::uint16_t x_end, bool whole, Cell blank) {
  const std::span<Cell> all = page.getCells(row);
  const auto inRange = [&](std::size_t x) { return x >= x_start && x < x_end; };
  // Released cells keep their ids until the fill: no check in between.
  page.pause_integrity_checks += 1;
  for (std::size_t x = x_start; x < x_end; ++x) {
    Cell& c = all[x];
    if (c.hasGrapheme()) page.clearGrapheme(&c);
    if (c.hyperlink()) page.clearHyperlink(&c);
    if (c.styleId() != 0) page.styles.release(page.base(), c.styleId());
  }
  bool grapheme = false, link = false, styled = false, placeholder = false;
  for (std::size_t x = 0; x < all.size(); ++x) {
    grapheme |= all[x].hasGrapheme();
    link |= all[x].hyperlink();
    styled |= all[x].styleId() != 0; // the range's cells still hold their ids
    placeholder |= inRange(x) && all[x].isKittyPlaceholder();
  }
  if (row->grapheme() && (whole || !grapheme)) row->setGrapheme(false);
  if (row->hyperlink() && (whole || !link)) row->setHyperlink(false);
  if (row->styled() && (whole || !styled)) row->setStyled(false);
  if (row->kittyVirtualPlaceholder() && whole && !placeholder) row->setKittyVirtualPlaceholder(false);
  for (std::size_t x = x_start; x < x_end; ++x) all[x] = blank;
  page.pause_integrity_checks -= 1;
}

// A row of everything an erase meets, from a seed: runs of one style of
// every length (a line in one colour), unstyled text, cells already blank
// in the erase's colour, wide characters, clusters, links, placeholders.
void erasableRow(PageBuilder& b, std::uint16_t y, unsigned seed, Cell blank) {
  std::mt19937 rng(seed);
  const std::uint16_t cols = b.page.size.cols;
  std::uint16_t x = 0;
  while (x < cols) {
    const auto len = static_cast<std::uint16_t>(std::min<std::size_t>(1 + rng() % 12, std::size_t{cols} - x));
    const auto kind = static_cast<unsigned>(rng() % 8);
    for (std::uint16_t k = 0; k < len; ++k, ++x) {
      switch (kind) {
      case 0: *b.cell(x, y) = blank; break;
      case 1: break; // zero
      case 2:
        if (x + 1 < cols) {
          b.wideChar(x, y, 0x4E00 + x);
          ++x;
          ++k;
        }
        break;
      case 3:
        b.text(x, y, 'e');
        if (rng() % 3 == 0) b.grapheme(x, y, {0x301});
        break;
      case 4:
        b.text(x, y, 'l');
        b.link(x, y, "https://e.test", rng() % 2 == 0 ? std::optional<std::string_view>("e") : std::nullopt);
        break;
      case 5:
        b.text(x, y, rng() % 4 == 0 ? kKittyPlaceholder : 'p');
        if (b.cell(x, y)->isKittyPlaceholder()) b.row(y)->setKittyVirtualPlaceholder(true);
        break;
      default:
        b.text(x, y, static_cast<std::uint32_t>('a' + rng() % 26));
        b.style(x, y, fg(static_cast<std::uint8_t>(kind + seed % 3)));
        break;
      }
    }
  }
}

TEST(PageClear, MatchesTheCellByCellRule) {
  constexpr Capacity kRow{40, 2, 32, 48 * 64, 48 * 32, 2048};
  const Cell blanks[] = {Cell{}, *Cell::fromBgColor(Style::Color::palette(4)),
                         *Cell::fromBgColor(Style::Color::rgb({1, 2, 3}))};
  std::mt19937 rng(17);
  for (unsigned round = 0; round < 300; ++round) {
    const Cell blank = blanks[round % std::size(blanks)];
    const bool whole = round % 5 == 0;
    auto x_start = static_cast<std::uint16_t>(whole ? 0 : rng() % 40);
    auto x_end = static_cast<std::uint16_t>(whole ? 40 : x_start + rng() % (41 - x_start));
    PageBuilder fast(kRow);
    PageBuilder model(kRow);
    erasableRow(fast, 0, round, blank);
    erasableRow(model, 0, round, blank);
    // Callers keep wide characters whole.
    if (x_start < x_end && fast.cell(x_start, 0)->wide() == Wide::spacer_tail) --x_start;
    if (x_start < x_end && fast.cell(static_cast<std::uint16_t>(x_end - 1), 0)->wide() == Wide::wide) ++x_end;
    SCOPED_TRACE(::testing::Message() << "round " << round << " " << x_start << ".." << x_end);
    fast.page.clearCells(fast.row(0), x_start, x_end, whole, blank);
    modelClear(model.page, model.row(0), x_start, x_end, whole, blank);
    for (std::uint16_t x = 0; x < 40; ++x) ASSERT_EQ(fast.cell(x, 0)->bits, model.cell(x, 0)->bits) << x;
    ASSERT_EQ(fast.row(0)->bits, model.row(0)->bits);
    EXPECT_EQ(fast.page.styles.living, model.page.styles.living);
    for (std::uint16_t id = 1; id < fast.page.styles.capacity(); ++id)
      ASSERT_EQ(fast.page.styles.refCount(fast.page.base(), id),
                model.page.styles.refCount(model.page.base(), id))
          << id;
    EXPECT_EQ(fast.page.hyperlink_set.living, model.page.hyperlink_set.living);
    EXPECT_EQ(fast.page.hyperlink_map.count(fast.page.base()),
              model.page.hyperlink_map.count(model.page.base()));
    EXPECT_EQ(fast.page.grapheme_map.count(fast.page.base()),
              model.page.grapheme_map.count(model.page.base()));
    EXPECT_TRUE(fast.verify());
  }
}

TEST(PageClear, SingleGraphemeAndLink) {
  PageBuilder b(kNarrow);
  const std::uint64_t free_chunks = b.page.grapheme_alloc.freeChunkCount(b.page.base());
  b.text(0, 0, 'e');
  b.grapheme(0, 0, {0x301, 0x302});
  b.page.clearGrapheme(b.cell(0, 0));
  EXPECT_EQ(b.cell(0, 0)->contentTag(), ContentTag::codepoint);
  EXPECT_EQ(b.cell(0, 0)->codepoint(), 'e');
  EXPECT_TRUE(b.row(0)->grapheme()); // the row flag is the caller's
  EXPECT_EQ(b.page.grapheme_alloc.freeChunkCount(b.page.base()), free_chunks);

  const std::uint16_t id = b.link(1, 0, "https://x.test");
  b.link(2, 0, "https://x.test");
  b.page.clearHyperlink(b.cell(3, 0)); // no link: nothing changes
  b.page.clearHyperlink(b.cell(1, 0));
  EXPECT_FALSE(b.cell(1, 0)->hyperlink());
  EXPECT_EQ(b.page.hyperlink_set.refCount(b.page.base(), id), 1);
  EXPECT_EQ(b.page.hyperlink_map.count(b.page.base()), 1u);
  EXPECT_TRUE(b.verify());
}

TEST(PageGrapheme, AppendGrowsTheClusterChunkByChunk) {
  PageBuilder b(kNarrow);
  const std::uint64_t free_chunks = b.page.grapheme_alloc.freeChunkCount(b.page.base());
  b.text(0, 0, 0x1F468);
  const std::uint32_t cps[] = {0x200D, 0x1F469, 0x200D, 0x1F467, 0x1F3FB};
  for (std::size_t i = 0; i < 4; ++i) ASSERT_TRUE(b.page.appendGrapheme(b.row(0), b.cell(0, 0), cps[i]));
  EXPECT_TRUE(b.row(0)->grapheme());
  EXPECT_EQ(b.page.grapheme_alloc.freeChunkCount(b.page.base()), free_chunks - 1);
  const CodepointSlice one_chunk = *b.page.grapheme_map.get(b.page.base(), b.page.cellOffset(b.cell(0, 0)));

  // The fifth code point needs a second chunk: a new slice, the old freed.
  ASSERT_TRUE(b.page.appendGrapheme(b.row(0), b.cell(0, 0), cps[4]));
  const CodepointSlice two_chunks = *b.page.grapheme_map.get(b.page.base(), b.page.cellOffset(b.cell(0, 0)));
  EXPECT_NE(two_chunks.offset, one_chunk.offset);
  EXPECT_EQ(b.page.grapheme_alloc.freeChunkCount(b.page.base()), free_chunks - 2);
  const auto stored = *b.page.lookupGrapheme(b.cell(0, 0));
  EXPECT_EQ(std::vector<std::uint32_t>(stored.begin(), stored.end()),
            std::vector<std::uint32_t>(cps, cps + 5));
  EXPECT_TRUE(b.verify());
}

// Clusters of every length around a chunk's four code points, each in its
// own cell: the same code points come back, in as many chunks as they need,
// and the neighbours' clusters are untouched.
TEST(PageGrapheme, SetGraphemesOfEveryLengthAroundAChunk) {
  PageBuilder b(kNarrow);
  const std::uint64_t free_chunks = b.page.grapheme_alloc.freeChunkCount(b.page.base());
  std::vector<std::vector<std::uint32_t>> clusters;
  std::uint64_t chunks = 0;
  for (std::uint16_t len = 1; len <= 8; ++len) {
    std::vector<std::uint32_t> cps;
    for (std::uint16_t k = 0; k < len; ++k) cps.push_back(0x300u + len * 16u + k);
    const std::uint16_t x = static_cast<std::uint16_t>(len - 1);
    b.text(x, 1, 'a');
    ASSERT_TRUE(b.page.setGraphemes(b.row(1), b.cell(x, 1), cps)) << len;
    clusters.push_back(cps);
    chunks += (len + 3u) / 4u;
  }
  for (std::uint16_t x = 0; x < 8; ++x) {
    const auto stored = b.page.lookupGrapheme(b.cell(x, 1));
    ASSERT_TRUE(stored.has_value()) << x;
    EXPECT_EQ(std::vector<std::uint32_t>(stored->begin(), stored->end()), clusters[x]) << x;
  }
  EXPECT_TRUE(b.row(1)->grapheme());
  EXPECT_EQ(b.page.grapheme_alloc.freeChunkCount(b.page.base()), free_chunks - chunks);
  EXPECT_TRUE(b.verify());
}

TEST(PageGrapheme, AppendFailsWithoutChangingTheCell) {
  Capacity none = kNarrow;
  none.grapheme_bytes = 0;
  PageBuilder empty(none);
  empty.text(0, 0, 'e');
  const auto failed = empty.page.appendGrapheme(empty.row(0), empty.cell(0, 0), 0x301);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error::OutOfMemory);
  EXPECT_EQ(*empty.cell(0, 0), Cell::init('e'));
  EXPECT_FALSE(empty.row(0)->grapheme());

  Capacity one_entry = kNarrow;
  one_entry.grapheme_bytes = 16;
  PageBuilder b(one_entry);
  b.text(0, 0, 'e');
  b.text(1, 0, 'o');
  ASSERT_TRUE(b.page.appendGrapheme(b.row(0), b.cell(0, 0), 0x301));
  const std::uint64_t free_chunks = b.page.grapheme_alloc.freeChunkCount(b.page.base());
  const auto map_full = b.page.appendGrapheme(b.row(0), b.cell(1, 0), 0x308);
  ASSERT_FALSE(map_full);
  EXPECT_EQ(map_full.error(), Error::OutOfMemory);
  EXPECT_EQ(*b.cell(1, 0), Cell::init('o'));
  EXPECT_EQ(b.page.grapheme_alloc.freeChunkCount(b.page.base()), free_chunks);
  EXPECT_TRUE(b.verify());
}

struct MoveCase {
  const char* name;
  std::function<void(PageBuilder&, std::uint16_t)> fill;
  std::uint16_t src_y, src_x, dst_y, dst_x, len;
  std::function<void(PageBuilder&, std::uint16_t)> dst_fill; // what the destination held
};

TEST(PageMove, ReKeysSideDataAndBlanksTheSource) {
  const MoveCase cases[] = {
      {"rich cells to another row", richRow, 0, 0, 1, 3, 5, nothing},
      {"rich cells over rich cells", richRow, 0, 2, 1, 0, 6, richRow},
      {"within one row", richRow, 0, 0, 0, 8, 2, nothing},
      {"a whole wide row", richRow, 0, 0, 1, 0, 10, plainRow},
      {"plain cells", plainRow, 0, 3, 2, 1, 5, richRow},
      {"plain cells with a placeholder", placeholderRow, 0, 0, 1, 4, 4, nothing},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    PageBuilder b(kWide);
    const std::uint64_t free_chunks = b.page.grapheme_alloc.freeChunkCount(b.page.base());
    c.fill(b, c.src_y);
    if (c.dst_y != c.src_y) c.dst_fill(b, c.dst_y);
    const std::vector<CellView> src_before = viewRow(b.page, c.src_y);
    // Count what the destination range itself held, which the move releases.
    const std::uint32_t graphemes = b.page.grapheme_map.count(b.page.base());
    const std::uint32_t links = b.page.hyperlink_map.count(b.page.base());
    std::uint32_t dst_graphemes = 0;
    std::uint32_t dst_links = 0;
    for (std::uint16_t i = 0; i < c.len; ++i) {
      const Cell& d = *b.cell(static_cast<std::uint16_t>(c.dst_x + i), c.dst_y);
      dst_graphemes += d.hasGrapheme() ? 1u : 0u;
      dst_links += d.hyperlink() ? 1u : 0u;
    }

    b.page.moveCells(b.row(c.src_y), c.src_x, b.row(c.dst_y), c.dst_x, c.len);
    EXPECT_TRUE(b.verify());
    for (std::uint16_t i = 0; i < c.len; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(test_pages::view(b.page, *b.cell(static_cast<std::uint16_t>(c.dst_x + i), c.dst_y)),
                src_before[c.src_x + i]);
      EXPECT_EQ(*b.cell(static_cast<std::uint16_t>(c.src_x + i), c.src_y), Cell{});
    }
    EXPECT_EQ(b.page.grapheme_map.count(b.page.base()), graphemes - dst_graphemes);
    EXPECT_EQ(b.page.hyperlink_map.count(b.page.base()), links - dst_links);
    if (c.len == b.page.size.cols) {
      EXPECT_FALSE(b.row(c.src_y)->managedMemory());
    }
    for (std::uint16_t i = 0; i < c.len; ++i) {
      if (b.cell(static_cast<std::uint16_t>(c.dst_x + i), c.dst_y)->isKittyPlaceholder()) {
        EXPECT_TRUE(b.row(c.dst_y)->kittyVirtualPlaceholder());
      }
    }
    expectNothingLeftAfterClearing(b, free_chunks);
  }
}

TEST(PageMove, StyleCountsDoNotChange) {
  PageBuilder b(kNarrow);
  const std::uint16_t id = b.style(0, 0, fg(9));
  b.style(1, 0, fg(9));
  b.page.moveCells(b.row(0), 0, b.row(3), 6, 2);
  EXPECT_EQ(b.page.styles.refCount(b.page.base(), id), 2);
  EXPECT_TRUE(b.row(3)->styled());
  EXPECT_EQ(b.cell(6, 3)->styleId(), id);
  EXPECT_TRUE(b.verify());
}

// A shift of cells within a row, as inserting and deleting characters
// make, against moving its cells one at a time from the end they move
// towards: the blocks come out byte for byte the same (cells, row flags,
// maps, sets, allocators), and so does the bookkeeping outside them. Rows
// hold everything, or a few cells with side data so that the flags change
// on the way, some with flags that outlived their cells.
TEST(PageShift, MatchesMovingOneCellAtATime) {
  constexpr Capacity kRow{40, 2, 64, 48 * 64, 48 * 64, 4096};
  // First shifts whose last move lets go of the few cells' cluster, link
  // or style, then random ones.
  struct Shift {
    std::uint16_t src_x, dst_x, len;
  };
  const Shift fixed[] = {{10, 2, 2}, {30, 18, 3}, {35, 30, 2}};
  std::mt19937 rng(5);
  for (unsigned round = 0; round < 402; ++round) {
    auto len = static_cast<std::uint16_t>(1 + rng() % 39);
    auto src_x = static_cast<std::uint16_t>(rng() % (41 - len));
    auto dst_x = static_cast<std::uint16_t>(rng() % (41 - len));
    if (dst_x == src_x) dst_x = static_cast<std::uint16_t>(src_x + len <= 39 ? src_x + 1 : src_x - 1);
    if (round % 3 == 0 && round / 3 < std::size(fixed)) {
      src_x = fixed[round / 3].src_x;
      dst_x = fixed[round / 3].dst_x;
      len = fixed[round / 3].len;
    }
    const unsigned stale = round % 8;
    PageBuilder fast(kRow);
    PageBuilder model(kRow);
    for (PageBuilder* b : {&fast, &model}) {
      if (round % 3 == 0) {
        // A few cells with side data among plain ones.
        b->text(3, 0, 'e');
        b->grapheme(3, 0, {0x301});
        b->text(20, 0, 'l');
        b->link(20, 0, "https://s.test");
        b->text(31, 0, 's');
        b->style(31, 0, fg(2));
      } else {
        erasableRow(*b, 0, round, *Cell::fromBgColor(Style::Color::palette(3)));
      }
      if ((stale & 1u) != 0) b->row(0)->setStyled(true);
      if ((stale & 2u) != 0) b->row(0)->setGrapheme(true);
      if ((stale & 4u) != 0) b->row(0)->setHyperlink(true);
      // A page written only so far, which a shift marks written throughout.
      if (round % 5 == 0) b->page.written_cols = 0;
    }
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << ": " << len << " cells " << src_x << " -> " << dst_x);
    fast.page.pause_integrity_checks += 1;
    fast.page.shiftCells(fast.row(0), src_x, dst_x, len);
    fast.page.pause_integrity_checks -= 1;
    model.page.pause_integrity_checks += 1;
    for (std::uint16_t k = 0; k < len; ++k) {
      const auto i = static_cast<std::uint16_t>(dst_x > src_x ? len - 1 - k : k);
      model.page.moveCells(model.row(0), static_cast<std::uint16_t>(src_x + i), model.row(0),
                           static_cast<std::uint16_t>(dst_x + i), 1);
    }
    model.page.pause_integrity_checks -= 1;
    const auto& a = fast.page.memory;
    const auto& b = model.page.memory;
    ASSERT_EQ(a.size(), b.size());
    const auto differs = std::mismatch(a.begin(), a.end(), b.begin());
    ASSERT_EQ(differs.first, a.end()) << "blocks differ from byte " << (differs.first - a.begin());
    EXPECT_EQ(fast.page.written_cols, model.page.written_cols);
    EXPECT_EQ(fast.page.styles.living, model.page.styles.living);
    EXPECT_EQ(fast.page.hyperlink_set.living, model.page.hyperlink_set.living);
    EXPECT_EQ(fast.page.grapheme_map.tombstones, model.page.grapheme_map.tombstones);
    EXPECT_EQ(fast.page.hyperlink_map.tombstones, model.page.hyperlink_map.tombstones);
    EXPECT_EQ(fast.page.grapheme_alloc.full_below, model.page.grapheme_alloc.full_below);
  }
}

TEST(PageCellsDeathTest, AnOperationOnAnInconsistentPageEndsTheProcess) {
  if constexpr (!kChecksEnabled) GTEST_SKIP() << "integrity checks are compiled out";
  static const std::string path = ::testing::TempDir() + "tolvik_page_cells_test.log";
  setLogPathForTesting(path.c_str());
  PageBuilder b(kNarrow);
  b.text(0, 1, 0, Wide::spacer_tail);
  // Cell operations check the rows they change...
  EXPECT_DEATH(b.page.clearCells(b.row(1), 4, 6), "page integrity violation");
  b.page.clearCells(b.row(0), 0, 2);
  // ...and, with the slow checks on, the whole page.
  setSlowPageChecks(true);
  EXPECT_DEATH(b.page.clearCells(b.row(0), 0, 2), "page integrity violation");
  setSlowPageChecks(false);
}

} // namespace
} // namespace tolvik::screen
