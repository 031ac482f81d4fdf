// Insertion and deletion of cells (ICH, DCH) and rows (IL, DL, SD): what
// moves, what becomes blank, wide characters on every boundary, links that
// travel with their cells, and rows copied across pages into a page that
// cannot grow any more (a program's many links), which must leave a
// consistent screen.
#include "support/log_capture.h"
#include "support/terminal_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace tolvik::emulation {
namespace {

using screen::Wide;
using testing::TerminalFixture;

constexpr char32_t kWide = U'\u4f60'; // a double-width character

std::u32string rowCodepoints(TerminalFixture& f, std::uint32_t y) {
  std::u32string out;
  for (std::uint16_t x = 0; x < f.t.cols; ++x) {
    const screen::Cell& c = f.cell(x, y);
    out.push_back(c.wide() == Wide::spacer_tail ? U'>' : c.codepoint() == 0 ? U'.' : char32_t{c.codepoint()});
  }
  return out;
}

std::optional<std::string> linkOf(TerminalFixture& f, std::uint16_t x, std::uint32_t y) {
  const auto p = f.screen().pages.pin({screen::PointTag::active, x, y});
  const screen::Page& page = p->node->page;
  const auto id = page.lookupHyperlink(p->rowAndCell().cell);
  if (!id) return std::nullopt;
  const auto uri = page.string(page.hyperlinkEntry(*id).uri);
  return std::string(uri.begin(), uri.end());
}

struct CellCase {
  const char* name;
  std::function<void(TerminalFixture&)> scene; // on an 8-column row 0
  std::uint16_t x;
  std::function<void(Terminal&)> op;
  std::u32string want;  // '.' blank, '>' spacer tail
  bool refused = false; // the operation does nothing at all, the pending wrap included
};

void runCellCases(const CellCase* begin, const CellCase* end) {
  for (const CellCase* c = begin; c != end; ++c) {
    TerminalFixture f(3, 8);
    c->scene(f);
    f.at(c->x, 0);
    f.cursor().pending_wrap = true;
    c->op(f.t);
    EXPECT_EQ(rowCodepoints(f, 0), c->want) << c->name;
    EXPECT_EQ(f.cursor().x, c->x) << c->name;
    EXPECT_EQ(f.cursor().pending_wrap, c->refused) << c->name;
    f.expectSound();
  }
}

void abcdefgh(TerminalFixture& f) { f.write(0, 0, "abcdefgh"); }
void margins(TerminalFixture& f, std::uint16_t l, std::uint16_t r) {
  f.t.modes.set(Mode::left_right_margins, true);
  f.t.setLeftAndRightMargin(l, r);
}

TEST(TerminalInsertBlanks, CellsAndWideCharacters) {
  const CellCase cases[] = {
      {"ICH 3 at column 2", abcdefgh, 2, [](Terminal& t) { t.insertBlanks(3); }, U"ab...cde"},
      {"ICH 100 blanks to the margin", abcdefgh, 2, [](Terminal& t) { t.insertBlanks(100); }, U"ab......"},
      {"inside margins 2;6 the rest is kept", [](TerminalFixture& f) { abcdefgh(f), margins(f, 2, 6); }, 2,
       [](Terminal& t) { t.insertBlanks(2); }, U"ab..cdgh"},
      {"right of the margins nothing", [](TerminalFixture& f) { abcdefgh(f), margins(f, 2, 6); }, 7,
       [](Terminal& t) { t.insertBlanks(2); }, U"abcdefgh"},
      {"on a spacer tail the wide character goes",
       [](TerminalFixture& f) { f.write(0, 0, "a"), f.writeWide(0, 1, kWide), f.write(0, 3, "defgh"); }, 2,
       [](Terminal& t) { t.insertBlanks(1); }, U"a...defg"},
      {"a wide character across the right margin goes",
       [](TerminalFixture& f) { f.write(0, 0, "abcdef"), f.writeWide(0, 6, kWide), margins(f, 1, 7); }, 0,
       [](Terminal& t) { t.insertBlanks(1); }, U".abcdef."},
      {"a wide character pushed half past the margin goes",
       [](TerminalFixture& f) { f.write(0, 0, "abcd"), f.writeWide(0, 4, kWide), f.write(0, 6, "gh"); }, 0,
       [](Terminal& t) { t.insertBlanks(3); }, U"...abcd."},
      {"a wide character moves whole",
       [](TerminalFixture& f) { f.write(0, 0, "a"), f.writeWide(0, 1, kWide), f.write(0, 3, "defgh"); }, 0,
       [](Terminal& t) { t.insertBlanks(2); }, U"..a\u4f60>def"},
  };
  runCellCases(std::begin(cases), std::end(cases));
}

TEST(TerminalDeleteChars, CellsAndWideCharacters) {
  const CellCase cases[] = {
      {"DCH 2 at column 2", abcdefgh, 2, [](Terminal& t) { t.deleteChars(2); }, U"abefgh.."},
      {"DCH 0 nothing", abcdefgh, 2, [](Terminal& t) { t.deleteChars(0); }, U"abcdefgh", true},
      {"right of the right margin nothing", [](TerminalFixture& f) { abcdefgh(f), margins(f, 1, 5); }, 6,
       [](Terminal& t) { t.deleteChars(1); }, U"abcdefgh", true},
      {"DCH 3 at right - 1 clears two", [](TerminalFixture& f) { abcdefgh(f), margins(f, 1, 5); }, 3,
       [](Terminal& t) { t.deleteChars(3); }, U"abc..fgh"},
      {"on a spacer tail the wide character goes",
       [](TerminalFixture& f) { f.write(0, 0, "a"), f.writeWide(0, 1, kWide), f.write(0, 3, "defgh"); }, 2,
       [](Terminal& t) { t.deleteChars(1); }, U"a.defgh."},
      {"a wide character cut by the deleted run goes",
       [](TerminalFixture& f) { f.write(0, 0, "ab"), f.writeWide(0, 2, kWide), f.write(0, 4, "efgh"); }, 0,
       [](Terminal& t) { t.deleteChars(3); }, U".efgh..."},
      {"a wide character across the right margin goes",
       [](TerminalFixture& f) { f.write(0, 0, "abcd"), f.writeWide(0, 4, kWide), margins(f, 1, 5); }, 0,
       [](Terminal& t) { t.deleteChars(1); }, U"bcd....."},
      {"a wide character moves whole",
       [](TerminalFixture& f) { f.write(0, 0, "ab"), f.writeWide(0, 2, kWide), f.write(0, 4, "efgh"); }, 0,
       [](Terminal& t) { t.deleteChars(1); }, U"b\u4f60>efgh."},
  };
  runCellCases(std::begin(cases), std::end(cases));
}

// Rows whose cells hold styles (and nothing else a page keeps for them):
// every cell keeps the style of its character wherever it moves, the
// overwritten and cleared cells let theirs go, and the counts stay exact.
TEST(TerminalInsertDeleteChars, StylesTravelWithTheirCells) {
  struct Op {
    const char* name;
    std::uint16_t x;
    std::uint16_t left, right; // margins
    std::function<void(Terminal&)> op;
  };
  const Op ops[] = {
      {"ICH 1", 0, 0, 7, [](Terminal& t) { t.insertBlanks(1); }},
      {"ICH 3 at 2", 2, 0, 7, [](Terminal& t) { t.insertBlanks(3); }},
      {"ICH 5 at 1 (more pushed out than moved)", 1, 0, 7, [](Terminal& t) { t.insertBlanks(5); }},
      {"ICH 2 inside margins 1;5", 2, 1, 5, [](Terminal& t) { t.insertBlanks(2); }},
      {"DCH 1", 0, 0, 7, [](Terminal& t) { t.deleteChars(1); }},
      {"DCH 3 at 2", 2, 0, 7, [](Terminal& t) { t.deleteChars(3); }},
      {"DCH 5 at 1 (more deleted than kept)", 1, 0, 7, [](Terminal& t) { t.deleteChars(5); }},
      {"DCH 2 inside margins 1;5", 2, 1, 5, [](Terminal& t) { t.deleteChars(2); }},
  };
  // Bold "ab", italic "cd", bold "ef", plain "gh": runs of one id and
  // repeats of an id after another one.
  const std::uint16_t flags[8] = {screen::Style::bold,
                                  screen::Style::bold,
                                  screen::Style::italic,
                                  screen::Style::italic,
                                  screen::Style::bold,
                                  screen::Style::bold,
                                  0,
                                  0};
  for (const Op& c : ops) {
    TerminalFixture plain(3, 8);
    TerminalFixture styled(3, 8);
    abcdefgh(plain);
    for (std::uint16_t x = 0; x < 8; ++x) {
      styled.at(x, 0);
      styled.cursor().style = {};
      styled.cursor().style.flags = flags[x];
      ASSERT_TRUE(styled.screen().manualStyleUpdate());
      ASSERT_TRUE(styled.t.print(static_cast<char32_t>('a' + x)));
    }
    styled.cursor().style = {};
    ASSERT_TRUE(styled.screen().manualStyleUpdate());
    for (TerminalFixture* f : {&plain, &styled}) {
      if (c.left != 0 || c.right != 7) margins(*f, c.left, c.right);
      f->at(c.x, 0);
      c.op(f->t);
    }
    ASSERT_EQ(rowCodepoints(styled, 0), rowCodepoints(plain, 0)) << c.name;
    const screen::Page& page = styled.screen().cursor.page_pin->node->page;
    for (std::uint16_t x = 0; x < 8; ++x) {
      const screen::Cell& cell = styled.cell(x, 0);
      const std::uint32_t cp = cell.codepoint();
      const std::uint16_t want = cp == 0 ? 0 : flags[cp - 'a'];
      const std::uint16_t got = cell.styleId() == 0 ? 0 : page.styleOf(cell.styleId()).flags;
      EXPECT_EQ(got, want) << c.name << " column " << x;
    }
    styled.expectSound();
  }
}

TEST(TerminalDeleteChars, UndoesASoftWrap) {
  TerminalFixture f(3, 8);
  abcdefgh(f);
  f.write(1, 0, "ijk");
  f.softWrap(0);
  f.at(3, 0);
  f.t.deleteChars(1);
  EXPECT_FALSE(f.rowHeader(0).wrap());
  EXPECT_FALSE(f.rowHeader(1).wrapContinuation());
  EXPECT_EQ(f.row(0), "abcefgh");
}

TEST(TerminalInsertDeleteChars, LinksTravelWithTheirCells) {
  TerminalFixture f;
  f.write(0, 0, "abcdefgh");
  ASSERT_TRUE(f.link(2, 0, "https://c.example/"));
  ASSERT_TRUE(f.link(6, 0, "https://g.example/"));
  f.screen().endHyperlink();
  f.at(1, 0);
  f.t.insertBlanks(2);
  EXPECT_EQ(f.row(0), "a  bcdefgh");
  EXPECT_EQ(linkOf(f, 4, 0), "https://c.example/");
  EXPECT_EQ(linkOf(f, 8, 0), "https://g.example/");
  EXPECT_EQ(linkOf(f, 2, 0), std::nullopt);
  f.expectSound();

  f.t.deleteChars(4);
  EXPECT_EQ(f.row(0), "adefgh");
  EXPECT_EQ(linkOf(f, 4, 0), "https://g.example/");
  EXPECT_EQ(linkOf(f, 1, 0), std::nullopt);
  f.expectSound();
}

std::string label(std::uint32_t y) { return "r" + std::to_string(y); }

// Rows 0..23 labelled; `moved` maps each row to the label it should show
// afterwards (-1: blank).
void expectRows(TerminalFixture& f, const std::function<int(std::uint32_t)>& moved, const char* name) {
  for (std::uint32_t y = 0; y < f.t.rows; ++y) {
    const int from = moved(y);
    EXPECT_EQ(f.row(y), from < 0 ? "" : label(static_cast<std::uint32_t>(from))) << name << " row " << y;
  }
}

TEST(TerminalDeleteLines, InsideTheRegion) {
  TerminalFixture f;
  f.labelRows();
  f.t.setTopAndBottomMargin(5, 10); // rows 4..9
  f.at(3, 2);
  f.t.deleteLines(2); // above the region: nothing
  expectRows(
      f, [](std::uint32_t y) { return int(y); }, "outside");

  f.at(3, 4);
  f.cursor().pending_wrap = true;
  f.t.deleteLines(2);
  expectRows(
      f,
      [](std::uint32_t y) {
        if (y >= 4 && y <= 7) return int(y) + 2;
        if (y == 8 || y == 9) return -1;
        return int(y);
      },
      "DL 2");
  EXPECT_EQ(f.cursor().x, 0);
  EXPECT_EQ(f.cursor().y, 4);
  EXPECT_FALSE(f.cursor().pending_wrap);
  EXPECT_EQ(f.historyRows(), 0u);
  f.expectSound();

  f.t.deleteLines(0);
  EXPECT_EQ(f.row(4), "r6");
  f.t.deleteLines(100); // clamped to the region
  for (std::uint32_t y = 4; y <= 9; ++y) EXPECT_EQ(f.row(y), "");
  EXPECT_EQ(f.row(10), "r10");
}

TEST(TerminalDeleteLines, BetweenLeftAndRightMarginsOnlyThoseColumnsMove) {
  TerminalFixture f(4, 10);
  f.write(0, 0, "abcdefghij");
  f.write(1, 0, "kl");
  f.writeWide(1, 2, kWide); // columns 2 and 3: cut by the left margin
  f.write(1, 4, "opqrst");
  f.write(2, 0, "uvwxyz0123");
  f.t.modes.set(Mode::left_right_margins, true);
  f.t.setLeftAndRightMargin(4, 7); // columns 3..6
  f.at(4, 0);
  f.t.deleteLines(1);
  EXPECT_EQ(rowCodepoints(f, 0), U"abc.opqhij");
  EXPECT_EQ(rowCodepoints(f, 1), U"kl.xyz0rst");
  EXPECT_EQ(rowCodepoints(f, 2), U"uvw....123");
  EXPECT_EQ(f.cursor().x, 3);
  f.expectSound();
}

TEST(TerminalInsertLines, InsideTheRegion) {
  TerminalFixture f;
  f.labelRows();
  f.t.setTopAndBottomMargin(5, 10); // rows 4..9
  f.at(3, 2);
  f.t.insertLines(3); // above the region
  f.at(3, 5);
  f.t.insertLines(0);
  expectRows(
      f, [](std::uint32_t y) { return int(y); }, "nothing");

  f.t.insertLines(2);
  expectRows(
      f,
      [](std::uint32_t y) {
        if (y == 5 || y == 6) return -1;
        if (y >= 7 && y <= 9) return int(y) - 2;
        return int(y);
      },
      "IL 2");
  EXPECT_EQ(f.cursor().x, 0);
  EXPECT_EQ(f.cursor().y, 5);

  // On the bottom margin: just that row is cleared.
  f.at(3, 9);
  f.cursor().pending_wrap = true;
  f.t.insertLines(3);
  EXPECT_EQ(f.row(9), "");
  EXPECT_EQ(f.row(8), "r6");
  EXPECT_EQ(f.row(10), "r10");
  EXPECT_EQ(f.cursor().x, 0);
  EXPECT_FALSE(f.cursor().pending_wrap);
  f.expectSound();
}

TEST(TerminalScrollDown, KeepsTheCursorAndMovesOnlyTheMarginColumns) {
  TerminalFixture f(4, 10);
  f.write(0, 0, "abcdefghij");
  f.write(1, 0, "klmnopqrst");
  f.write(2, 0, "uvwxyz0123");
  f.write(3, 0, "456789ABCD");
  f.softWrap(1);
  f.at(8, 3);
  f.cursor().pending_wrap = true;
  f.t.scrollDown(1);
  EXPECT_EQ(f.rows(), (std::vector<std::string>{"", "abcdefghij", "klmnopqrst", "uvwxyz0123"}));
  EXPECT_FALSE(f.rowHeader(2).wrap()); // rows that moved apart no longer continue
  EXPECT_EQ(f.cursor().x, 8);
  EXPECT_EQ(f.cursor().y, 3);
  EXPECT_TRUE(f.cursor().pending_wrap);

  f.t.modes.set(Mode::left_right_margins, true);
  f.t.setLeftAndRightMargin(3, 5); // columns 2..4
  f.t.scrollDown(2);
  EXPECT_EQ(rowCodepoints(f, 0), U"..........");
  EXPECT_EQ(rowCodepoints(f, 1), U"ab...fghij");
  EXPECT_EQ(rowCodepoints(f, 2), U"kl...pqrst");
  EXPECT_EQ(rowCodepoints(f, 3), U"uvcdez0123");
  f.expectSound();
}

TEST(TerminalInsertDeleteLines, FullWidthRowsAcrossAPageBoundary) {
  TerminalFixture f;
  f.straddlePages(12);
  f.labelRows();
  f.at(5, 3);
  f.t.deleteLines(2);
  expectRows(
      f, [](std::uint32_t y) { return y >= 3 && y <= 21 ? int(y) + 2
                                      : y >= 22         ? -1
                                                        : int(y); }, "DL");
  f.expectSound();
  f.t.insertLines(2);
  expectRows(
      f, [](std::uint32_t y) { return y == 3 || y == 4 ? -1 : int(y); }, "IL");
  f.expectSound();
}

// Rows that all lie in the cursor's page trade headers in place; rows
// across a page boundary are copied. Both must leave the same screen: the
// text, the wide characters cut at the row's ends, the soft wraps undone,
// the styles and the rows marked dirty.
TEST(TerminalInsertDeleteLines, OnePageAndAcrossAPageBoundaryAgree) {
  struct Case {
    const char* name;
    std::uint16_t top, bottom; // 1-based margins
    std::uint16_t y;           // the cursor row
    std::function<void(Terminal&)> op;
    // The bounded erase under index marks only the rows it copies from
    // page to page; the rows it rotates in place carry their own marks.
    bool same_dirty = true;
  };
  const Case cases[] = {
      {"IL 1 at the top", 1, 24, 0, [](Terminal& t) { t.insertLines(1); }},
      {"IL 3 in 3;20", 3, 20, 4, [](Terminal& t) { t.insertLines(3); }},
      {"IL more than the region", 5, 15, 6, [](Terminal& t) { t.insertLines(40); }},
      {"IL on the bottom margin", 2, 18, 17, [](Terminal& t) { t.insertLines(2); }},
      {"DL 1 at the top", 1, 24, 0, [](Terminal& t) { t.deleteLines(1); }},
      {"DL 4 in 3;20", 3, 20, 5, [](Terminal& t) { t.deleteLines(4); }},
      {"DL more than the region", 5, 15, 6, [](Terminal& t) { t.deleteLines(40); }},
      {"reverse index on the top margin", 4, 22, 3, [](Terminal& t) { t.reverseIndex(); }},
      {"index on the bottom margin", 4, 22, 21, [](Terminal& t) { ASSERT_TRUE(t.index()); }, false},
  };
  const auto scene = [](TerminalFixture& f) {
    f.labelRows();
    for (std::uint32_t y = 0; y < f.t.rows; y += 3) f.writeWide(y, 78, kWide);
    for (std::uint32_t y = 1; y < f.t.rows; y += 4) f.softWrap(y);
    // A wide character that went on to the next row leaves its filler.
    f.softWrap(8);
    f.cell(79, 8).setWide(Wide::spacer_head);
    f.writeWide(9, 0, kWide);
    for (std::uint16_t y = 2; y < f.t.rows; y += 5) {
      f.at(10, y);
      f.cursor().style.flags = screen::Style::bold;
      ASSERT_TRUE(f.screen().manualStyleUpdate());
      ASSERT_TRUE(f.t.print(U'B'));
      f.cursor().style = {};
      ASSERT_TRUE(f.screen().manualStyleUpdate());
    }
  };
  for (const Case& c : cases) {
    TerminalFixture one;
    TerminalFixture two;
    two.straddlePages(12);
    ASSERT_EQ(one.screen().pages.first, one.screen().pages.last) << c.name;
    for (TerminalFixture* f : {&one, &two}) {
      scene(*f);
      f->t.setTopAndBottomMargin(c.top, c.bottom);
      for (std::uint32_t y = 0; y < f->t.rows; ++y) f->rowHeader(y).setDirty(false);
      f->at(7, c.y);
      f->cursor().pending_wrap = true;
      c.op(f->t);
      f->expectSound();
    }
    for (std::uint32_t y = 0; y < one.t.rows; ++y) {
      EXPECT_EQ(rowCodepoints(one, y), rowCodepoints(two, y)) << c.name << " row " << y;
      const screen::Row& a = one.rowHeader(y);
      const screen::Row& b = two.rowHeader(y);
      EXPECT_EQ(a.wrap(), b.wrap()) << c.name << " row " << y;
      EXPECT_EQ(a.wrapContinuation(), b.wrapContinuation()) << c.name << " row " << y;
      if (c.same_dirty) {
        EXPECT_EQ(a.dirty(), b.dirty()) << c.name << " row " << y;
      }
      EXPECT_EQ(a.styled(), b.styled()) << c.name << " row " << y;
      EXPECT_EQ(one.cell(10, y).styleId() != 0, two.cell(10, y).styleId() != 0) << c.name << " row " << y;
    }
    EXPECT_EQ(one.cursor().x, two.cursor().x) << c.name;
    EXPECT_EQ(one.cursor().y, two.cursor().y) << c.name;
    EXPECT_EQ(one.cursor().pending_wrap, two.cursor().pending_wrap) << c.name;
  }
}

// A page whose link set is at its 16-bit bound cannot take a copied row's
// links; the row must arrive without them instead of ending the process.
TEST(TerminalInsertDeleteLines, ARowCopiedIntoAPageFullOfLinksKeepsItsText) {
  struct Case {
    const char* name;
    std::uint16_t rows_in_first; // rows of the active area in the first page
    // Rows [fill_from, fill_to) get a distinct link per cell; the row whose
    // old cells the copy overwrites has none, so nothing is freed for it.
    std::uint16_t fill_from;
    std::uint16_t fill_to;
    std::uint16_t source; // the row copied across the boundary, with new links
    bool delete_lines;
  };
  const Case cases[] = {
      {"DL copies up into the full page", 22, 1, 22, 22, true},
      {"IL copies down into the full page", 1, 2, 23, 0, false},
  };
  for (const Case& c : cases) {
    TerminalFixture f;
    testing::LogCapture log;
    f.straddlePages(c.rows_in_first);
    f.labelRows();
    for (std::uint16_t x = 0; x < 80; ++x)
      ASSERT_TRUE(f.link(x, c.source, "https://source.example/" + std::to_string(x))) << c.name;
    ASSERT_TRUE(f.fillWithLinks(c.fill_from, c.fill_to)) << c.name << ": the page took every link";
    f.expectSound();
    log.clear();

    f.at(0, 0);
    if (c.delete_lines) f.t.deleteLines(1);
    else f.t.insertLines(1);
    f.expectSound();
    const std::uint32_t moved_to = c.delete_lines ? c.source - 1u : c.source + 1u;
    EXPECT_EQ(f.row(moved_to), label(c.source)) << c.name;
    bool warned = false;
    for (const std::string& line : log.lines())
      warned = warned ||
               line.find("copied a row without what did not fit err=error.OutOfSpace") != std::string::npos;
    EXPECT_TRUE(warned) << c.name;
  }
}

// Out of memory while the destination page grows: the action's error is
// logged and the operation stops there, the screen consistent.
TEST(TerminalInsertDeleteLines, OutOfMemoryWhileAPageGrowsStopsSoundly) {
  // How many distinct links the upper page takes before it must grow: the
  // same scene, filled once to find out.
  const auto scene = [](TerminalFixture& f) {
    f.straddlePages(22);
    f.labelRows();
    for (std::uint16_t x = 0; x < 80; ++x)
      ASSERT_TRUE(f.link(x, 22, "https://source.example/" + std::to_string(x)));
  };
  int fits = 0;
  {
    TerminalFixture probe;
    scene(probe);
    const std::uint16_t room = probe.screen().pages.first->page.capacity.hyperlink_bytes;
    while (probe.screen().pages.first->page.capacity.hyperlink_bytes == room) {
      const auto x = static_cast<std::uint16_t>(fits % 80);
      const auto y = static_cast<std::uint16_t>(1 + fits / 80);
      ASSERT_LT(y, 22);
      ASSERT_TRUE(probe.link(x, y, "https://fill.example/" + std::to_string(fits)));
      ++fits;
    }
    fits -= 1; // the last one made the page grow
  }

  testing::SwitchAllocator alloc;
  TerminalFixture f(24, 80, 1024 * 1024, alloc);
  scene(f);
  for (int i = 0; i < fits; ++i) {
    const auto x = static_cast<std::uint16_t>(i % 80);
    const auto y = static_cast<std::uint16_t>(1 + i / 80);
    ASSERT_TRUE(f.link(x, y, "https://fill.example/" + std::to_string(i)));
  }
  f.screen().endHyperlink();
  testing::LogCapture log;
  alloc.failing = true;
  f.at(7, 0);
  f.t.deleteLines(1);
  alloc.failing = false;
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back(),
            "[warn] stream_terminal: error handling VT action action=delete_lines err=error.OutOfMemory");
  EXPECT_EQ(f.row(0), "r1"); // the rows before the failing copy moved
  EXPECT_EQ(f.cursor().x, 0);
  EXPECT_EQ(f.cursor().y, 0);
  f.expectSound();
}

} // namespace
} // namespace tolvik::emulation
