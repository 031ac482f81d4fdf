/*
 * Compares two ways of getting a pane's text as lines: a view that exports a window of lines when
 * one is first read, and an export of everything at once. The same varied screen goes to both, and
 * they must agree line by line in whatever order the lines are read. They must also agree in
 * effect, when the same keys are applied to twin panes, one on each kind of view. The smaller
 * tests cover the line-splitting rules and what a key does when a window cannot be made.
 */
#include "workspace/editor/edit_lines.h"
#include "workspace/editor/support/editor_fixture.h"

#include "screen/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvik::workspace {
namespace {

using testing::EditorPane;
using testing::parseKeys;

// Output with scrollback, blank runs longer than a window, wide and
// combined characters, styles, soft wraps, prompt rows, and overlay runs.
void feedVariedScreen(EditorPane& e) {
  for (int i = 0; i < 700; ++i) {
    std::string line;
    switch (i % 9) {
    case 0: line = "plain " + std::to_string(i); break;
    case 1: line = "\x1b[1;31mstyled\x1b[m  words.and-dots " + std::to_string(i); break;
    case 2: line = "wide \xe4\xb8\xad\xe6\x96\x87 and e\xcc\x81 " + std::to_string(i); break;
    case 3: line = ""; break;
    case 4: line = "   indented"; break;
    case 5: line = "\x1b]133;A\x07$ prompt " + std::to_string(i); break;
    case 6: line = std::string(45, 'w'); break; // soft-wraps at 30 columns
    case 7: line = "\x1b[10Cfar right"; break;
    default: line = "tail"; break;
    }
    // Overrides the pattern above for 180 lines in a row, i = 300 to 479.
    if (i >= 300 && i < 480) line = ""; // a blank stretch longer than a window
    e.feed(line + "\r\n");
  }
  e.feed("last");
  // The run at column 2 is added before the one at column 0, so stored order differs from column
  // order on row 0, and an export that just followed the stored order would be caught.
  e.pane.addRun(0, 2, "RUN").addRun(0, 0, "first").addRun(650, 40, "past the end");
}

std::vector<std::string> allLines(EditLines& view) {
  std::vector<std::string> out;
  for (std::uint64_t n = 0; n < view.size(); ++n) out.emplace_back(view.line(n));
  return out;
}

TEST(EditLines, MadeOnDemandEqualsTheWholeExport) {
  EditorPane e = EditorPane::terminal(30, 10);
  feedVariedScreen(e);
  Arena arena(heapAllocator());
  auto whole = wholeEditLines(arena, *e);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), e->terminal.activeScreen().pages.total_rows);
  const std::vector<std::string> want = allLines(*whole);
  // Run columns count in the row's own text, not in the text already shifted by other runs:
  // "first" goes before column 0 of "plain 0" and "RUN" before its column 2, giving first + pl +
  // RUN + ain 0.
  EXPECT_EQ(want[0], "firstplRUNain 0");
  EXPECT_EQ(want[14], ""); // a prompt row

  // Forwards, backwards and by jumps: each window is made as a key reaches it.
  auto lazy = e->editLines(arena);
  ASSERT_TRUE(lazy.has_value());
  EXPECT_EQ(lazy->size(), want.size());
  EXPECT_TRUE(lazy->lines.empty()); // nothing exported before a line is read
  EXPECT_EQ(allLines(*lazy), want);
  // The test-then-decrement form visits size - 1 down to 0 and ends there; a plain n >= 0
  // condition would always hold for an unsigned counter.
  for (std::uint64_t n = want.size(); n-- > 0;) ASSERT_EQ(lazy->line(n), want[n]) << n;
  for (std::uint64_t n = 0; n < want.size(); n += 97) ASSERT_EQ(lazy->line(n), want[n]) << n;
  // line() hands back only text, so a window that could not be made shows in this flag and not in
  // the call's result.
  EXPECT_FALSE(lazy->failed);
  EXPECT_EQ(lazy->line(want.size() + 3), "");
}

TEST(EditLines, ARunWithALineFeedFallsBackToTheWholeExport) {
  EditorPane e = EditorPane::terminal(20, 4);
  e.feed("a\r\nb\r\nc");
  e.pane.addRun(0, 1, "x\ny"); // a paste into the overlay
  Arena arena(heapAllocator());
  auto view = e->editLines(arena);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(allLines(*view), (std::vector<std::string>{"ax", "y", "b", "c", ""}));
}

// A feed separates lines and does not end them: three feeds make four lines, the last one empty,
// and an empty text is still one line.
TEST(EditLines, FilePaneSplitsAtEveryLineFeed) {
  EditorPane e = EditorPane::file("a\n\nb\n", 4);
  Arena arena(heapAllocator());
  auto view = e->editLines(arena);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(allLines(*view), (std::vector<std::string>{"a", "", "b", ""}));
  EditorPane empty = EditorPane::file("", 4);
  auto one = empty->editLines(arena);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->size(), 1u);
}

TEST(EditLines, AFailedWindowDropsTheKey) {
  EditorPane e = EditorPane::terminal(30, 10);
  feedVariedScreen(e);
  e.at(200, 0);
  FailingAllocator none(heapAllocator(), 0);
  Arena starved(none);
  // Only the arena that would hold the exported lines fails; the key's other allocator works. A
  // successful j would have moved to row 201.
  e->normalModeKey(heapAllocator(), starved, parseKeys("j")[0]);
  EXPECT_EQ(e->cursor_row, 200);
}

// Every key of the normal-mode table gives the same result on the view made
// on demand as on the whole export, from places near the ends, inside the
// blank stretch and at window edges.
TEST(EditLines, EveryKeyActsAsOnTheWholeExport) {
  const char* const keys[] = {
      "h",     "l",      "j",       "k",      "w",      "b",      "e",     "W",        "B",        "E",
      "0",     "$",      "^",       "G",      "gg",     "ge",     "gh",    "gl",       "<C-d>",    "<C-u>",
      "<C-f>", "<C-b>",  "<PgDn>",  "<PgUp>", "zt",     "zz",     "zb",    "x",        "xx",       "v",
      "vwwy",  "<Left>", "<Right>", "<Up>",   "<Down>", "<Home>", "<End>", "wwwwwwww", "bbbbbbbb", "ia<Esc>"};
  const testing::Cur starts[] = {{0, 0},   {5, 3},   {63, 0},  {64, 5}, {299, 2},
                                 {350, 0}, {479, 0}, {700, 0}, {802, 1}};
  for (const char* spec : keys) {
    for (const testing::Cur start : starts) {
      // Both panes are built anew for each pair of key spec and start, so no mode, selection or
      // scroll position carries over from the last pair.
      EditorPane lazy = EditorPane::terminal(30, 10);
      EditorPane whole = EditorPane::terminal(30, 10);
      feedVariedScreen(lazy);
      feedVariedScreen(whole);
      lazy.at(start.row, start.col);
      whole.at(start.row, start.col);
      for (const host::Key& k : parseKeys(spec)) {
        // normalModeKeyOn is for normal mode, so once a key has entered insert mode the rest take
        // the ordinary path on both panes. In "ia<Esc>" only the i is compared across the two
        // views. The mode is read before either pane gets the key, which keeps the two in step.
        if (lazy->mode == PaneMode::insert) {
          lazy.key(k);
          whole.key(k);
          continue;
        }
        lazy.key(k);
        // Exported afresh for each key, because the key before may have changed the overlay and
        // the reset below frees the lines of the last export.
        auto view = wholeEditLines(whole.arena, *whole);
        ASSERT_TRUE(view.has_value());
        normalModeKeyOn(*whole, heapAllocator(), whole.arena, k, *view);
        whole.arena.reset();
      }
      const std::string where = std::string(spec) + " from row " + std::to_string(start.row);
      EXPECT_EQ(lazy.cursor(), whole.cursor()) << where;
      EXPECT_EQ(lazy.viewOffset(), whole.viewOffset()) << where;
      EXPECT_EQ(lazy->line_selection_active, whole->line_selection_active) << where;
      EXPECT_EQ(lazy->line_selection_end, whole->line_selection_end) << where;
      EXPECT_EQ(lazy->char_selection_active, whole->char_selection_active) << where;
      EXPECT_EQ(lazy->pending_prefix, whole->pending_prefix) << where;
      EXPECT_EQ(lazy->overlay_count, whole->overlay_count) << where;
    }
  }
}

} // namespace
} // namespace tolvik::workspace
