// A terminal taking a new grid: the tab stops, both screens (rewrapped or
// cut), the shell's prompt rows, the cursor's style and link, the saved
// cursor, and a terminal that stays whole and frees everything when any
// allocation of the resize fails.
#include "support/log_capture.h"
#include "support/terminal_fixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tolvik::emulation {
namespace {

using screen::SemanticContent;
using screen::SemanticPrompt;
using testing::LogCapture;
using testing::TerminalFixture;

// Reads the width from the tab stops themselves rather than from the terminal, so a list left at
// an old width shows up in the comparison.
std::vector<std::size_t> stopsOf(const Terminal& t) {
  std::vector<std::size_t> out;
  for (std::size_t c = 0; c < t.tabstops.cols; ++c)
    if (t.tabstops.get(c)) out.push_back(c);
  return out;
}

// The stops a fresh grid should have. The last column never counts as one: 80 columns give 8 to
// 72, and 81 columns still end at 72 because 80 + 1 is not below 81.
std::vector<std::size_t> everyEighth(std::size_t cols) {
  std::vector<std::size_t> out;
  for (std::size_t c = 8; c + 1 < cols; c += 8) out.push_back(c);
  return out;
}

// Every row of the screen, history first, as plain text.
std::vector<std::string> allRows(TerminalFixture& f) {
  std::vector<std::string> out;
  for (std::uint32_t y = 0; y < f.historyRows(); ++y) out.push_back(f.historyRow(y));
  for (std::string& r : f.rows()) out.push_back(std::move(r));
  return out;
}

// Nothing of a screen or of the terminal disagrees: each screen at the
// terminal's grid with its cursor, pages and list sound; the tab stops and
// the scrolling region of that grid; the screen set's bookkeeping.
void expectWhole(const Terminal& t) {
  // The fatal checks end only this helper, not the calling test. They come first because the rest
  // reads through the screen set.
  ASSERT_TRUE(t.screens.exists(ScreenKey::primary));
  ASSERT_EQ(t.screens.active_screen, t.screens.get(t.screens.active_key));
  EXPECT_EQ(t.tabstops.cols, t.cols);
  // Demands the full region, so a test that sets a partial one can call this only after a resize
  // that really changed the grid.
  EXPECT_EQ(t.scrolling_region, ScrollingRegion::full(t.cols, t.rows));
  for (ScreenKey key : {ScreenKey::primary, ScreenKey::alternate}) {
    const screen::Screen* s = t.screens.get(key);
    if (s == nullptr) {
      // The alternate screen may be absent, but then its slot has to be null too, with no pointer
      // left behind to a released screen.
      EXPECT_EQ(t.screens.slots[static_cast<std::size_t>(key)], nullptr);
      continue;
    }
    EXPECT_EQ(s->pages.cols, t.cols);
    EXPECT_EQ(s->pages.rows, t.rows);
    EXPECT_TRUE(s->pages.verifyIntegrity().has_value());
    // The list check covers the chain of pages. Each page is then checked on its own, since its
    // styles, links and cells are stored inside it.
    for (const screen::PageListNode* n = s->pages.first; n != nullptr; n = n->next)
      EXPECT_TRUE(n->page.verifyIntegrity(heapAllocator()).has_value());
    s->assertIntegrity();
    EXPECT_LT(s->cursor.x, t.cols);
    EXPECT_LT(s->cursor.y, t.rows);
    if (s->saved_cursor) {
      EXPECT_LT(s->saved_cursor->x, t.cols);
      EXPECT_LT(s->saved_cursor->y, t.rows);
    }
    // The cursor's link pointer and link id must be set together or cleared together; one without
    // the other means a link restart stopped halfway.
    EXPECT_EQ(s->cursor.hyperlink == nullptr, s->cursor.hyperlink_id == 0);
  }
}

// The scene holds what a real resize would alter: a prompt under an input cursor, a custom tab
// stop and a partial scrolling region. All of it has to survive a resize to the current grid.
TEST(TerminalResize, SameGridChangesNothing) {
  TerminalFixture f(5, 20);
  f.write(1, 0, "$ ls");
  f.rowHeader(1).setSemanticPrompt(SemanticPrompt::prompt);
  // The helpers differ in argument order: at() takes the column first, write() the row first.
  // Likewise the fixture is built as rows, columns while resize() takes columns, rows.
  f.at(4, 1);
  f.cursor().semantic_content = SemanticContent::input;
  f.t.tabstops.set(3);
  f.t.scrolling_region = {1, 3, 0, 19};
  const std::vector<std::size_t> stops = stopsOf(f.t);

  ASSERT_TRUE(f.t.resize(heapAllocator(), 20, 5));
  EXPECT_EQ(stopsOf(f.t), stops);
  EXPECT_EQ(f.row(1), "$ ls"); // the prompt is not cleared either
  EXPECT_EQ(f.t.scrolling_region, (ScrollingRegion{1, 3, 0, 19}));
  EXPECT_EQ(f.cursor().x, 4);
}

TEST(TerminalResize, TabStopsResetOnlyWhenTheWidthChanges) {
  struct Case {
    const char* name;
    std::uint16_t cols, rows;
    bool kept;
  };
  const Case cases[] = {
      {"rows only", 80, 30, true},
      {"narrower", 40, 24, false},
      {"wider than the inline stops", 700, 24, false},
  };
  for (const Case& c : cases) {
    TerminalFixture f(24, 80);
    f.t.tabstops.set(3);
    f.t.tabstops.unset(8);
    // A partial region, so that expectWhole() proves it was reset to the new grid, in the
    // rows-only case too.
    f.t.scrolling_region = {2, 10, 0, 79};
    ASSERT_TRUE(f.t.resize(heapAllocator(), c.cols, c.rows)) << c.name;
    std::vector<std::size_t> want = everyEighth(c.cols);
    // With the width unchanged the edits must survive: the default 8 is gone and 3 stands in its
    // place, giving 3, 16, 24 and so on to 72. In the other cases both edits are lost and the
    // plain defaults return.
    if (c.kept) {
      want.erase(want.begin());
      want.insert(want.begin(), 3);
    }
    EXPECT_EQ(stopsOf(f.t), want) << c.name;
    EXPECT_EQ(f.t.cols, c.cols) << c.name;
    EXPECT_EQ(f.t.rows, c.rows) << c.name;
    expectWhole(f.t);
  }
}

// Rows 0 and 1 form one wrapped line of 13 characters. At 5 columns, rewrapping gives "abcde",
// "fghij", "klm", while cutting keeps "abcde" and drops "fghij". At 20 columns, rewrapping joins
// the two rows and padding leaves them apart.
TEST(TerminalResize, PrimaryRewrapsOnlyWithAutowrap) {
  struct Case {
    const char* name;
    bool autowrap;
    std::uint16_t cols;
    std::vector<std::string> want; // history and active rows
  };
  const Case cases[] = {
      {"narrower, rewrapped", true, 5, {"abcde", "fghij", "klm", "xyz", "", ""}},
      {"narrower, cut", false, 5, {"abcde", "klm", "xyz", "", "", ""}},
      {"wider, joined", true, 20, {"abcdefghijklm", "xyz", "", "", "", ""}},
      {"wider, padded", false, 20, {"abcdefghij", "klm", "xyz", "", "", ""}},
  };
  for (const Case& c : cases) {
    TerminalFixture f(6, 10);
    f.write(0, 0, "abcdefghij");
    f.write(1, 0, "klm");
    f.softWrap(0);
    f.write(2, 0, "xyz");
    // The cursor stays below the text with one blank row under it. The narrower rewrap needs one
    // row more, which that blank row gives up, so the expected list still has six entries and
    // nothing in the history.
    f.at(0, 4);
    f.t.modes.set(Mode::autowrap, c.autowrap);
    ASSERT_TRUE(f.t.resize(heapAllocator(), c.cols, 6)) << c.name;
    EXPECT_EQ(allRows(f), c.want) << c.name;
    expectWhole(f.t);
  }
}

TEST(TerminalResize, HeightChangesUseTheHistory) {
  TerminalFixture f(4, 10);
  f.labelRows();
  f.at(2, 3);
  // The cursor is on the last row, so shrinking cannot drop rows below it: r0 and r1 go into the
  // history and the cursor moves from row 3 to row 1.
  ASSERT_TRUE(f.t.resize(heapAllocator(), 10, 2));
  EXPECT_EQ(f.rows(), (std::vector<std::string>{"r2", "r3"}));
  EXPECT_EQ(f.historyRows(), 2u);
  EXPECT_EQ(f.cursor().x, 2);
  EXPECT_EQ(f.cursor().y, 1);
  // Growing takes the two rows back out of the history instead of adding blank ones, and the
  // cursor returns to row 3 with its text.
  ASSERT_TRUE(f.t.resize(heapAllocator(), 10, 4));
  EXPECT_EQ(f.rows(), (std::vector<std::string>{"r0", "r1", "r2", "r3"}));
  EXPECT_EQ(f.cursor().y, 3);
  EXPECT_EQ(f.t.scrolling_region, ScrollingRegion::full(10, 4));
  expectWhole(f.t);
}

TEST(TerminalResize, PromptRowsClearedAsTheShellAsks) {
  struct Case {
    const char* name;
    ShellRedraw redraw;
    SemanticContent content;
    bool mark_prompt;
    std::vector<std::string> want;
    std::vector<std::string> log;
  };
  // Six entries for a five-row fixture: the resize adds one blank row at the bottom. The width
  // stays at 10, so no rewrapping mixes with the clearing.
  const std::vector<std::string> untouched{"out", "$ pro", "> cmd", "tail", "", ""};
  const Case cases[] = {
      {"redraw true: from the prompt down",
       ShellRedraw::true_,
       SemanticContent::input,
       true,
       {"out", "", "", "", "", ""},
       {}},
      {"redraw last: the cursor row",
       ShellRedraw::last,
       SemanticContent::input,
       true,
       {"out", "$ pro", "", "tail", "", ""},
       {}},
      {"redraw false", ShellRedraw::false_, SemanticContent::input, true, untouched, {}},
      {"cursor on output", ShellRedraw::true_, SemanticContent::output, true, untouched, {}},
      {"cursor on the prompt",
       ShellRedraw::true_,
       SemanticContent::prompt,
       true,
       {"out", "", "", "", "", ""},
       {}},
      {"no prompt row above",
       ShellRedraw::true_,
       SemanticContent::input,
       false,
       untouched,
       {"[warn] screen: cursor on prompt line but promptIterator found no prompt"}},
  };
  for (const Case& c : cases) {
    TerminalFixture f(5, 10);
    f.write(0, 0, "out");
    f.write(1, 0, "$ pro");
    f.write(2, 0, "> cmd");
    f.write(3, 0, "tail");
    if (c.mark_prompt) {
      // The prompt spans two rows and the cursor sits on the second. Clearing from the prompt must
      // therefore search upwards past the continuation to row 1, and it also takes "tail" below
      // the cursor.
      f.rowHeader(1).setSemanticPrompt(SemanticPrompt::prompt);
      f.rowHeader(2).setSemanticPrompt(SemanticPrompt::prompt_continuation);
    }
    f.at(5, 2);
    // The cursor's own content kind decides whether clearing is considered at all: on output the
    // marked rows stay, on input or prompt they may go.
    f.cursor().semantic_content = c.content;
    f.t.flags.shell_redraw = c.redraw;
    LogCapture log;
    ASSERT_TRUE(f.t.resize(heapAllocator(), 10, 6)) << c.name;
    EXPECT_EQ(f.rows(), c.want) << c.name;
    EXPECT_EQ(log.lines(), c.log) << c.name;
    // Clearing empties the rows but leaves the cursor where it was, even when its own row was
    // cleared.
    EXPECT_EQ(f.cursor().x, 5) << c.name;
    EXPECT_EQ(f.cursor().y, 2) << c.name;
    expectWhole(f.t);
  }
}

// A pending wrap means the next character belongs after the saved cell. At 120 columns, column 79
// becomes 80 with no wrap pending. At 40 the 80 letters fill two rows, so the cell is again last
// and the wrap stays pending. At 30 they split 30 + 30 + 20, so the position is column 20 of the
// third row. A saved cell that leaves the screen falls back to 0, 0 without a wrap.
TEST(TerminalResize, SavedCursorFollowsItsCell) {
  struct Case {
    const char* name;
    bool alternate;
    std::uint16_t at_x, at_y;
    bool pending_wrap;
    std::uint16_t cols, rows;
    std::uint16_t want_x, want_y;
    bool want_pending;
  };
  const Case cases[] = {
      {"last column, wider: one to the right", false, 79, 0, true, 120, 24, 80, 0, false},
      // Narrower: the line takes more rows and its first ones go into the
      // history, as the cursor sits on the last row.
      {"last column, narrower: still last", false, 79, 0, true, 40, 24, 39, 0, true},
      {"last column, narrower mid-row", false, 79, 0, true, 30, 24, 20, 0, false},
      {"no pending wrap, wider", false, 79, 0, false, 120, 24, 79, 0, false},
      {"pushed into the history", false, 5, 3, true, 80, 10, 0, 0, false},
      {"pushed out of the alternate screen", true, 5, 3, true, 80, 10, 0, 0, false},
      {"alternate, last column, wider", true, 79, 0, true, 120, 24, 80, 0, false},
  };
  for (const Case& c : cases) {
    TerminalFixture f(24, 80);
    if (c.alternate) f.useAlternateScreen();
    f.write(0, 0, std::string(80, 'a'));
    f.write(3, 0, "saved here");
    f.at(c.at_x, c.at_y);
    f.cursor().pending_wrap = c.pending_wrap;
    f.t.saveCursor();
    f.cursor().pending_wrap = false;
    // With the live cursor on the bottom row, shrinking or rewrapping has to push rows off the
    // top. Going from 24 to 10 rows removes 14, among them row 3 with its saved cursor.
    f.at(0, 23);
    ASSERT_TRUE(f.t.resize(heapAllocator(), c.cols, c.rows)) << c.name;
    const screen::SavedCursor& saved = *f.screen().saved_cursor;
    EXPECT_EQ(saved.x, c.want_x) << c.name;
    EXPECT_EQ(saved.y, c.want_y) << c.name;
    EXPECT_EQ(saved.pending_wrap, c.want_pending) << c.name;
    expectWhole(f.t);
  }
}

TEST(TerminalResize, AlternateScreenNeverRewrappedNorCleared) {
  TerminalFixture f(4, 10);
  f.write(0, 0, "abcdefghij");
  f.write(1, 0, "klm");
  f.softWrap(0);
  f.useAlternateScreen();
  f.write(0, 0, "ABCDEFGHIJ");
  f.write(1, 0, "KLM");
  f.softWrap(0);
  f.write(2, 0, "$ cmd");
  f.rowHeader(2).setSemanticPrompt(SemanticPrompt::prompt);
  f.at(5, 2);
  f.cursor().semantic_content = SemanticContent::input;
  f.t.flags.shell_redraw = ShellRedraw::true_;
  // Autowrap has to be on, or the primary screen would be cut as well and the contrast between the
  // two screens would prove nothing.
  ASSERT_TRUE(f.t.modes.get(Mode::autowrap));

  ASSERT_TRUE(f.t.resize(heapAllocator(), 5, 4));
  // Row 0 is cut to "ABCDE" although it was marked as wrapped, and the prompt row keeps its text
  // although the shell asked for a redraw.
  EXPECT_EQ(f.rows(), (std::vector<std::string>{"ABCDE", "KLM", "$ cmd", ""}));
  EXPECT_EQ(f.historyRows(), 0u);
  expectWhole(f.t);

  // The primary screen, behind it, was rewrapped.
  f.t.screens.active_screen = &f.t.primaryScreen();
  // The fixture reads rows from the active screen, so the pointer and the key are switched
  // together by hand to look at the primary one.
  f.t.screens.active_key = ScreenKey::primary;
  EXPECT_EQ(f.rows(), (std::vector<std::string>{"abcde", "fghij", "klm", ""}));
}

// The link of a cell: its id (explicit bytes or implicit number) and uri.
std::string linkOf(TerminalFixture& f, std::uint16_t x, std::uint16_t y) {
  const auto p = f.screen().pages.pin({screen::PointTag::active, x, y});
  if (!p) return "no cell";
  const screen::Page& page = p->node->page;
  // Link ids have meaning only within the page that holds the cell, and the entry's strings are
  // resolved against that page's base. The result is a copy, so links from different pages can be
  // compared.
  const auto id = page.lookupHyperlink(p->rowAndCell().cell);
  if (!id) return "no link";
  const screen::HyperlinkEntry& e = page.hyperlinkEntry(*id);
  const auto text = [&](screen::StringSlice s) {
    const auto bytes = s.in(page.base());
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  // The prefix keeps an explicit id made of digits from comparing equal to an implicit number.
  const std::string idText = e.kind == screen::HyperlinkEntry::IdKind::explicit_
                                 ? "explicit " + text(e.explicit_id)
                                 : "implicit " + std::to_string(e.implicit_id);
  return idText + " " + text(e.uri);
}

TEST(TerminalResize, CursorKeepsItsStyleAndLink) {
  struct Case {
    const char* name;
    std::optional<std::string_view> id;
    bool same_link;
  };
  const Case cases[] = {
      {"explicit id kept", "doc", true},
      {"implicit id renewed", std::nullopt, false},
  };
  for (const Case& c : cases) {
    TerminalFixture f(4, 10);
    screen::Style bold;
    bold.set(screen::Style::bold, true);
    f.cursor().style = bold;
    // Setting cursor().style alone is not enough: this call gives the style its id, which the
    // printed cells then refer to.
    ASSERT_TRUE(f.screen().manualStyleUpdate());
    ASSERT_TRUE(f.screen().startHyperlink("https://example.org/", c.id));
    ASSERT_TRUE(f.t.print(U'a'));
    // The resize falls between two prints: "a" at column 0 carries the link from before it, "b" at
    // column 1 the link the cursor holds afterwards. An explicit id makes both the same link,
    // while an implicit one gets a new number.
    ASSERT_TRUE(f.t.resize(heapAllocator(), 20, 6)) << c.name;
    ASSERT_TRUE(f.t.print(U'b'));

    EXPECT_EQ(f.cursor().style, bold) << c.name;
    EXPECT_NE(f.cursor().style_id, 0) << c.name;
    {
      // Looks at the printed cell and not just at the cursor, since a stale style id on the cursor
      // would only show in what it prints.
      const auto p = f.screen().pages.pin({screen::PointTag::active, 1, 0});
      ASSERT_TRUE(p.has_value());
      EXPECT_EQ(p->node->page.styleOf(p->rowAndCell().cell->styleId()), bold) << c.name;
    }
    ASSERT_NE(f.cursor().hyperlink, nullptr) << c.name;
    const std::string before = linkOf(f, 0, 0);
    const std::string after = linkOf(f, 1, 0);
    EXPECT_NE(before.find("https://example.org/"), std::string::npos) << before;
    EXPECT_NE(after.find("https://example.org/"), std::string::npos) << after;
    EXPECT_EQ(before == after, c.same_link) << c.name << ": " << before << " / " << after;
    expectWhole(f.t);
  }
}

// ---- allocation failures ----

struct FailureCase {
  const char* name;
  std::uint16_t cols, rows;
  // The mode during the resize only; the scene itself is always printed with autowrap on.
  bool autowrap;
  bool alternate;        // an alternate screen exists
  bool alternate_active; // and is the one in use
};

// A busy 24 x 80 terminal: a scrollback of wrapped lines over several pages,
// styled and linked cells, a saved cursor with a pending wrap, the cursor on
// a prompt in a style with an open link, optionally an alternate screen.
void buildScene(TerminalFixture& f, const FailureCase& c) {
  Terminal& t = f.t;
  t.modes.set(Mode::autowrap, true);
  screen::Style red;
  red.fg_color = screen::Style::Color::palette(1);
  for (int i = 0; i < 400; ++i) {
    f.cursor().style = (i % 3 == 0) ? red : screen::Style{};
    ASSERT_TRUE(f.screen().manualStyleUpdate());
    const std::string line =
        "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 120), 'x');
    for (char ch : line) ASSERT_TRUE(t.print(static_cast<char32_t>(ch)));
    t.carriageReturn();
    ASSERT_TRUE(t.index());
  }
  ASSERT_TRUE(f.screen().startHyperlink("https://example.org/a", "x"));
  for (char ch : std::string_view("$ prompt")) ASSERT_TRUE(t.print(static_cast<char32_t>(ch)));
  f.rowHeader(f.cursor().y).setSemanticPrompt(SemanticPrompt::prompt);
  f.cursor().semantic_content = SemanticContent::input;
  f.at(79, 10);
  f.cursor().pending_wrap = true;
  t.saveCursor();
  f.cursor().pending_wrap = false;
  f.at(8, 23);
  if (c.alternate) {
    f.useAlternateScreen();
    f.write(0, 0, "alternate");
    f.at(3, 5);
    f.cursor().style = red;
    ASSERT_TRUE(f.screen().manualStyleUpdate());
    ASSERT_TRUE(f.screen().startHyperlink("https://example.org/b", std::nullopt));
    t.saveCursor();
    // The alternate screen stays in existence with its contents; only the active pointer and key
    // go back to the primary one.
    if (!c.alternate_active) {
      t.screens.active_screen = &t.primaryScreen();
      t.screens.active_key = ScreenKey::primary;
    }
  }
  // Set last, because the long lines above need autowrap to wrap whatever the case asks for.
  t.modes.set(Mode::autowrap, c.autowrap);
}

TEST(TerminalResize, EveryAllocationFailureLeavesAWholeTerminal) {
  const FailureCase cases[] = {
      {"wider and taller, rewrapped, alternate behind", 600, 30, true, true, false},
      {"narrower and shorter, rewrapped, alternate in use", 40, 10, true, true, true},
      {"narrower and taller, rewrapped", 50, 40, true, false, false},
      {"wider and shorter, rewrapped, alternate in use", 130, 12, true, true, true},
      {"wider and taller, cut, alternate in use", 100, 30, false, true, true},
      {"narrower and taller, cut", 60, 30, false, false, false},
  };
  constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
  for (const FailureCase& c : cases) {
    // How many allocations the scene takes, so each run fails a later one.
    std::size_t setup = 0;
    std::size_t needed = 0;
    {
      // A run that cannot fail measures two numbers: the allocations of the scene and those of the
      // resize alone. The later runs build the same fixture, so the same counts apply.
      FailingAllocator counting(heapAllocator(), kUnlimited);
      TerminalFixture f(24, 80, 1024 * 1024, counting);
      buildScene(f, c);
      setup = counting.allocations();
      ASSERT_TRUE(f.t.resize(counting, c.cols, c.rows)) << c.name;
      needed = counting.allocations() - setup;
    }
    // Without an allocation in the resize the loop below would test no failure and still pass.
    ASSERT_GT(needed, 0u) << c.name;
    LogCapture log; // the lines of failed link and style restarts
    // A budget of setup + k lets the scene finish and refuses the resize's allocation number k,
    // counted from 0. The last round, k == needed, has enough for all of them and must succeed.
    for (std::size_t k = 0; k <= needed; ++k) {
      FailingAllocator alloc(heapAllocator(), setup + k);
      {
        TerminalFixture f(24, 80, 1024 * 1024, alloc);
        buildScene(f, c);
        // The scene must use exactly the measured number of allocations; otherwise k would no
        // longer point into the resize.
        ASSERT_EQ(alloc.allocations(), setup) << c.name;
        const bool had_alternate = f.t.screens.exists(ScreenKey::alternate);
        const Result<void> resized = f.t.resize(alloc, c.cols, c.rows);
        const bool old_grid = f.t.cols == 80 && f.t.rows == 24;
        const bool new_grid = f.t.cols == c.cols && f.t.rows == c.rows;
        // A failed resize may end on either grid, but both dimensions must change together: 600 x
        // 24 would be a half-done one.
        EXPECT_TRUE(old_grid || new_grid)
            << c.name << " failing allocation " << k << ": " << f.t.cols << "x" << f.t.rows;
        if (resized) {
          EXPECT_TRUE(new_grid) << c.name << " " << k;
        }
        if (f.t.screens.exists(ScreenKey::alternate) != had_alternate) {
          EXPECT_FALSE(resized) << c.name << " " << k; // released only on a failure
        }
        expectWhole(f.t);
        if (k == needed) {
          EXPECT_TRUE(resized) << c.name;
        }
      }
      // Checked after the inner scope has destroyed the fixture, while the allocator, declared
      // outside it, still lives.
      EXPECT_EQ(alloc.liveBytes(), 0u) << c.name << " failing allocation " << k;
    }
  }
}

// The alternate screen's memory from an allocator of its own, so that its
// resize fails while the primary screen's succeeds.
void addAlternate(TerminalFixture& f, Allocator& alloc, bool active) {
  // The record comes from the plain heap and only the screen's contents from alloc, so the counts
  // and failures concern the contents alone.
  auto record = heapAllocator().create<screen::Screen>();
  ASSERT_TRUE(record.has_value());
  auto made = screen::Screen::init(alloc, {0, 0, f.t.cols, f.t.rows, {}});
  ASSERT_TRUE(made.has_value());
  **record = std::move(*made);
  Terminal& t = f.t;
  // Slot, initialized bit, active pointer and active key describe one state and are set together;
  // expectWhole() compares the pointer with the key.
  t.screens.slots[static_cast<std::size_t>(ScreenKey::alternate)] = *record;
  t.screens.initialized =
      static_cast<std::uint8_t>(t.screens.initialized | ScreenSet::bitOf(ScreenKey::alternate));
  t.screens.active_screen = *record;
  t.screens.active_key = ScreenKey::alternate;
  // The fixture's helpers work on the active screen, so the new one is made active first and, if
  // not wanted in front, put back behind the primary at the end.
  f.write(0, 0, "full-screen program");
  f.at(10, 20);
  t.saveCursor();
  ASSERT_TRUE(f.screen().startHyperlink("https://example.org/alt", "alt"));
  if (!active) {
    t.screens.active_screen = &t.primaryScreen();
    t.screens.active_key = ScreenKey::primary;
  }
}

TEST(TerminalResize, AlternateThatCannotFollowIsReleased) {
  constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
  for (const bool active : {false, true}) {
    std::size_t setup = 0;
    std::size_t needed = 0;
    {
      FailingAllocator counting(heapAllocator(), kUnlimited);
      TerminalFixture f(24, 80);
      addAlternate(f, counting, active);
      setup = counting.allocations();
      // The terminal is given the plain heap here, so the count covers only what the alternate
      // screen allocates for itself.
      ASSERT_TRUE(f.t.resize(heapAllocator(), 2000, 120));
      needed = counting.allocations() - setup;
    }
    LogCapture log;
    bool released = false;
    for (std::size_t k = 0; k < needed; ++k) {
      FailingAllocator alt_alloc(heapAllocator(), setup + k);
      {
        TerminalFixture f(24, 80);
        f.write(0, 0, "primary");
        addAlternate(f, alt_alloc, active);
        const Result<void> resized = f.t.resize(heapAllocator(), 2000, 120);
        // The new grid is expected whether or not the alternate screen made it: its failure must
        // not hold back the primary screen.
        EXPECT_EQ(f.t.cols, 2000);
        EXPECT_EQ(f.t.rows, 120);
        expectWhole(f.t);
        // Not each failure costs the screen, so both outcomes are accepted. If it was released,
        // the resize must report an error and the primary screen must be active with its text
        // intact, even if the alternate was in use.
        if (!f.t.screens.exists(ScreenKey::alternate)) {
          released = true;
          EXPECT_FALSE(resized);
          EXPECT_EQ(f.t.screens.active_key, ScreenKey::primary);
          EXPECT_EQ(f.row(0), "primary");
        } else {
          EXPECT_EQ(f.t.screens.active_key, active ? ScreenKey::alternate : ScreenKey::primary);
        }
      }
      EXPECT_EQ(alt_alloc.liveBytes(), 0u) << "failing allocation " << k;
    }
    // Guards the branch above: if no round had released the screen, its checks would never have
    // run.
    EXPECT_TRUE(released) << "no failure reached the alternate screen's resize";
  }
}

TEST(TerminalResize, FailedTabStopsLeaveTheOldOnes) {
  TerminalFixture f(24, 80);
  f.t.tabstops.set(3);
  const std::vector<std::size_t> stops = stopsOf(f.t);
  // A budget of 0 refuses the first allocation. It is passed to the resize only, so the fixture is
  // built normally, and growing to 600 columns is what needs memory for the stops.
  FailingAllocator none(heapAllocator(), 0);
  const Result<void> resized = f.t.resize(none, 600, 24);
  ASSERT_FALSE(resized);
  EXPECT_EQ(resized.error(), Error::OutOfMemory);
  EXPECT_EQ(stopsOf(f.t), stops);
  // The width must stay with the old stops; a terminal at 600 columns with stops for 80 would fail
  // expectWhole().
  EXPECT_EQ(f.t.cols, 80);
  expectWhole(f.t);
}

} // namespace
} // namespace tolvik::emulation
