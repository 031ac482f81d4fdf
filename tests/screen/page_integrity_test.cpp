// Page integrity: every violation provoked on a hand-corrupted page, with the
// warn line it writes; what the check tolerates; the pause counter; and the
// crash that a violation found by assertIntegrity ends in.
#include "core/log.h"
#include "screen/page.h"
#include "support/page_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace tolvik::screen {
namespace {

using test_pages::PageBuilder;

// Damages small pages by hand and checks what the integrity check returns and what it writes to
// the log. Several tests start from the page fillConsistent builds, break one thing, then compare
// the error and the exact log text. The log is one file shared by the tests, so resetLog has to
// run right before the call whose lines are read. Findings that end the process instead of
// returning an error are covered by death tests. The capacity gives 6 columns and 4 rows.
constexpr Capacity kCap{6, 4, 16, 48 * 4, 256, 256};

// The log keeps the path pointer: the string lives as long as the test.
const std::string& logPath() {
  static const std::string path = ::testing::TempDir() + "tolvik_page_integrity_test.log";
  return path;
}

// A log with no lines yet (the file appears with the first line).
void resetLog() {
  std::remove(logPath().c_str());
  setLogPathForTesting(logPath().c_str());
}

std::string readLog() {
  // With nothing logged since resetLog the file does not exist, the stream yields no characters
  // and the result is an empty string. The check that a paused page logs nothing rests on this.
  std::ifstream in(logPath());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class PageIntegrity : public ::testing::Test {
protected:
  void SetUp() override { resetLog(); }
};

Style red() {
  Style s;
  s.fg_color = Style::Color::palette(1);
  return s;
}

// A page holding something of everything, consistent.
void fillConsistent(PageBuilder& b) {
  // Row 0 gets the styled cell and the cluster, row 1 a wide character at column 2 with its spacer
  // tail at column 3, row 2 the link, and row 3 a spacer head in its last column. The corruption
  // cases address these positions directly, so moving anything here changes the coordinates in
  // their expected lines.
  b.text(0, 0, 'a');
  b.style(0, 0, red());
  b.text(1, 0, 'e');
  b.grapheme(1, 0, {0x301});
  b.wideChar(2, 1, 0x4E2D);
  b.text(0, 2, 'l');
  b.link(0, 2, "https://a.test");
  b.spacerHead(3);
}

struct Corruption {
  const char* name;
  std::function<void(PageBuilder&)> corrupt;
  Error error;
  const char* line;
  int row; // the row whose own check finds it too; -1: only the whole-page check can
};

TEST_F(PageIntegrity, EachViolationIsReportedWithItsLine) {
  const Corruption cases[] = {
      {"zero rows (and cols)",
       [](PageBuilder& b) {
         // Both sizes are zero, yet the row count is the one reported, which pins the order of the
         // two checks.
         b.page.size.rows = 0;
         b.page.size.cols = 0;
       },
       Error::ZeroRowCount, "[warn] page: page integrity violation zero row count\n", 0},
      {"zero cols", [](PageBuilder& b) { b.page.size.cols = 0; }, Error::ZeroColCount,
       "[warn] page: page integrity violation zero col count\n", 0},
      {"grapheme tag without map entry",
       [](PageBuilder& b) {
         b.text(3, 2, 'x')->setContentTag(ContentTag::codepoint_grapheme);
         // With the row flag set, the missing map entry is the sole inconsistency.
         b.row(2)->setGrapheme(true);
       },
       Error::MissingGraphemeData, "[warn] page: page integrity violation y=2 x=3 grapheme data missing\n",
       2},
      {"map entry for a plain cell",
       [](PageBuilder& b) { b.cell(1, 0)->setContentTag(ContentTag::codepoint); },
       Error::UnmarkedGraphemeCell,
       "[warn] page: page integrity violation y=0 x=1 cell not marked as grapheme\n", 0},
      {"grapheme row flag clear", [](PageBuilder& b) { b.row(0)->setGrapheme(false); },
       Error::UnmarkedGraphemeRow,
       "[warn] page: page integrity violation y=0 grapheme data but row not marked\n", 0},
      {"grapheme map size short of its cells",
       [](PageBuilder& b) {
         // A second cluster in row 0 brings the map to two entries. With the size then forced to
         // 1, two marked cells stand against one counted entry, and since both are in the same
         // row, the row check sees the mismatch too.
         b.text(4, 0, 'o');
         b.grapheme(4, 0, {0x308});
         // The map header (size field last) sits right before its metadata.
         auto* header = reinterpret_cast<MapHeader*>(b.page.base() + b.page.grapheme_map.metadata.offset -
                                                     sizeof(MapHeader));
         header->size = 1;
       },
       Error::InvalidGraphemeCount,
       "[warn] page: page integrity violation grapheme count mismatch expected=2 actual=1\n", 0},
      {"styled row flag clear", [](PageBuilder& b) { b.row(0)->setStyled(false); }, Error::UnmarkedStyleRow,
       "[warn] page: page integrity violation y=0 x=0 row not marked as styled\n", 0},
      {"style referenced by more cells than its count",
       [](PageBuilder& b) {
         b.style(1, 1, red());
         b.style(2, 1, red()); // three cells, count 3
         // Writing the id into the cell takes no reference. The id is now in (0,0), (1,1), (2,1)
         // and (3,1), four cells against a count of 3. Row 1 alone has three of them, which the
         // count covers, so a check of one row cannot find this.
         b.cell(3, 1)->setStyleId(b.cell(0, 0)->styleId());
       },
       Error::MismatchedStyleRef,
       "[warn] page: page integrity violation style ref count mismatch id=1 expected=4 actual=3\n", -1},
      {"link flag without map entry", [](PageBuilder& b) { b.cell(1, 2)->setHyperlink(true); },
       Error::MissingHyperlinkData, "[warn] page: page integrity violation y=2 x=1 hyperlink data missing\n",
       2},
      {"hyperlink row flag clear", [](PageBuilder& b) { b.row(2)->setHyperlink(false); },
       Error::UnmarkedHyperlinkRow,
       "[warn] page: page integrity violation y=2 x=0 row not marked as hyperlink\n", 2},
      {"map entry for an unlinked cell", [](PageBuilder& b) { b.cell(0, 2)->setHyperlink(false); },
       Error::UnmarkedHyperlinkCell,
       "[warn] page: page integrity violation y=2 x=0 cell not marked as hyperlink\n", 2},
      {"link referenced by more cells than its count",
       [](PageBuilder& b) {
         // The same address gives the same entry, so its count rises to 2, and the release drops
         // it to 1 while both cells keep the link. Both are in row 2, so that row's own check
         // already counts two against one.
         const std::uint16_t id = b.link(1, 2, "https://a.test");
         b.page.hyperlink_set.release(b.page.base(), id);
       },
       Error::MismatchedHyperlinkRef,
       "[warn] page: page integrity violation hyperlink ref count mismatch id=1 expected=2 actual=1\n", 2},
      {"spacer tail at column 0", [](PageBuilder& b) { b.text(0, 1, 0, Wide::spacer_tail); },
       Error::InvalidSpacerTailLocation,
       "[warn] page: page integrity violation y=1 x=0 spacer tail at start\n", 1},
      {"spacer tail after a narrow cell", [](PageBuilder& b) { b.cell(2, 1)->setWide(Wide::narrow); },
       Error::InvalidSpacerTailLocation,
       "[warn] page: page integrity violation y=1 x=3 spacer tail not following wide\n", 1},
      {"spacer head before the last column", [](PageBuilder& b) { b.text(2, 3, 0, Wide::spacer_head); },
       Error::InvalidSpacerHeadLocation,
       "[warn] page: page integrity violation y=3 x=2 spacer head not at end\n", 3},
      {"spacer head in an unwrapped row", [](PageBuilder& b) { b.row(3)->setWrap(false); },
       Error::UnwrappedSpacerHead, "[warn] page: page integrity violation y=3 spacer head not wrapped\n", 3},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.name);
    PageBuilder b(kCap);
    fillConsistent(b);
    // Shows that the page passes beforehand, so the error found below comes from the corruption.
    ASSERT_TRUE(b.verify());
    c.corrupt(b);
    resetLog();
    const auto result = b.verify();
    ASSERT_FALSE(result);
    EXPECT_EQ(errorName(result.error()), errorName(c.error));
    EXPECT_EQ(readLog(), c.line);
    if (c.row >= 0) {
      resetLog();
      // The row check has to give the same error and the same text as the whole-page check. For
      // the zero sizes row 0 is passed, although the page then claims to have no rows.
      const auto local = b.page.verifyRowIntegrity(b.row(static_cast<std::uint16_t>(c.row)));
      ASSERT_FALSE(local);
      EXPECT_EQ(errorName(local.error()), errorName(c.error));
      EXPECT_EQ(readLog(), c.line);
    }

    // While paused the same page passes, and nothing is logged.
    resetLog();
    b.page.pause_integrity_checks = 1;
    EXPECT_TRUE(b.verify());
    b.page.pause_integrity_checks = 0;
    EXPECT_EQ(readLog(), "");
  }
}

TEST_F(PageIntegrity, ConsistentPagesPass) {
  PageBuilder fresh(kCap);
  EXPECT_TRUE(fresh.verify());

  PageBuilder b(kCap);
  fillConsistent(b);
  // Row flags without cells behind them, and counts above the cells (the
  // cursor holds a reference of its own), are allowed.
  b.row(1)->setStyled(true);
  b.row(1)->setHyperlink(true);
  b.row(1)->setGrapheme(true);
  // Takes a reference with no cell behind it: the count becomes 2 for one styled cell.
  ASSERT_TRUE(b.page.styles.use(b.page.base(), b.cell(0, 0)->styleId()));
  EXPECT_TRUE(b.verify());
  // Rows taken out of use through resetRows are blank.
  b.page.resetRows(2, 4);
  // The rows are blanked before the size shrinks, because the check also looks at rows between the
  // size and the capacity and ends the process on leftovers. Rows 2 and 3 held a link and a spacer
  // head.
  b.page.size.rows = 2;
  EXPECT_TRUE(b.verify());
}

TEST_F(PageIntegrity, StyleRefsAtLeastTheCellsHoldingThem) {
  // Three cells with count 4 pass; with count 2 the line names id, cells and count.
  PageBuilder b(kCap);
  const std::uint16_t id = b.style(0, 0, red());
  b.style(1, 0, red());
  b.style(2, 0, red());
  ASSERT_TRUE(b.page.styles.use(b.page.base(), id));
  EXPECT_TRUE(b.verify());
  // Two releases take the count from 4 to 2 while three cells still carry the id.
  b.page.styles.release(b.page.base(), id);
  b.page.styles.release(b.page.base(), id);
  resetLog();
  const auto result = b.verify();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::MismatchedStyleRef);
  EXPECT_EQ(readLog(),
            "[warn] page: page integrity violation style ref count mismatch id=1 expected=3 actual=2\n");
}

TEST_F(PageIntegrity, ScratchExhaustionIsOutOfMemory) {
  PageBuilder b(kCap);
  fillConsistent(b);
  // An allowance of 0 makes the first scratch request fail, so even a consistent page yields an
  // error, one distinct from any violation.
  FailingAllocator none(heapAllocator(), 0);
  const auto result = b.page.verifyIntegrity(none);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::OutOfMemory);

  // Both tables are returned whether the check passes or fails.
  FailingAllocator counted(heapAllocator(), 100);
  EXPECT_TRUE(b.page.verifyIntegrity(counted));
  EXPECT_EQ(counted.liveBytes(), 0u);
  // Row 0 still has its styled cell, so the next run leaves through an error.
  b.row(0)->setStyled(false);
  EXPECT_FALSE(b.page.verifyIntegrity(counted));
  EXPECT_EQ(counted.liveBytes(), 0u);
}

using PageIntegrityDeathTest = PageIntegrity;

TEST_F(PageIntegrityDeathTest, ViolationFoundByAssertIntegrityEndsTheProcess) {
  if constexpr (!kChecksEnabled) GTEST_SKIP() << "integrity checks are compiled out";
  PageBuilder b(kCap);
  fillConsistent(b);
  b.page.assertIntegrity(); // consistent: returns
  b.row(3)->setWrap(false);
  resetLog();
  // The statement runs in a child process. Because the log is a file, the parent can read what the
  // child wrote before it died; the pattern itself is matched against the child's standard error.
  EXPECT_DEATH(b.page.assertIntegrity(), "page integrity violation");
  EXPECT_EQ(readLog(), "[warn] page: page integrity violation y=3 spacer head not wrapped\n"
                       "[err] page: page integrity violation, crashing. err=error.UnwrappedSpacerHead\n");
}

// Calls the crash function directly, so unlike the test above it does not depend on the checks
// being compiled in.
TEST_F(PageIntegrityDeathTest, CrashLineNamesTheError) {
  resetLog();
  EXPECT_DEATH(logPageIntegrityCrash(Error::MissingHyperlinkData), "page integrity violation");
  EXPECT_EQ(readLog(), "[err] page: page integrity violation, crashing. err=error.MissingHyperlinkData\n");
}

// Growth takes rows out of use into use as they are: they must be blank.
TEST_F(PageIntegrityDeathTest, RowsOutOfUseThatAreNotBlankEndTheCheck) {
  if constexpr (!kChecksEnabled) GTEST_SKIP() << "integrity checks are compiled out";
  const struct {
    const char* name;
    std::function<void(PageBuilder&)> dirty;
    const char* message;
  } cases[] = {
      {"map entry", [](PageBuilder& b) { b.grapheme(0, 3, {0x300}); }, "unused row y=3 has a map entry"},
      {"cell", [](PageBuilder& b) { b.text(5, 3, 'x'); }, "unused row y=3 has a cell that is not blank"},
      {"row flag", [](PageBuilder& b) { b.row(3)->setSemanticPrompt(SemanticPrompt::prompt); },
       "unused row y=3 has row flags"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageBuilder b(kCap);
    // The capacity is 4 rows, so row 3 is now out of use, but its memory is still there and the
    // builder can write to it.
    b.page.size.rows = 3;
    c.dirty(b);
    EXPECT_DEATH((void)b.verify(), c.message);
  }
}

TEST_F(PageIntegrityDeathTest, DeadStyleIdEndsTheCheck) {
  PageBuilder b(kCap);
  b.cell(1, 1)->setStyleId(5); // never added
  // With the row flag in place the unknown id is the sole inconsistency. It ends the process
  // instead of coming back as an error.
  b.row(1)->setStyled(true);
  EXPECT_DEATH((void)b.verify(), "style id 5 at y=1 x=1 is not live");
}

} // namespace
} // namespace tolvik::screen
