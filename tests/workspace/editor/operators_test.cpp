/*
 * Checks yank, delete and change on file, image and terminal panes: the text or overlay left
 * behind, the mode, the undo steps and what reaches the yank register. On a file these keys edit
 * the text; on a terminal they touch only the overlay runs, never the shell's output. The register
 * and the clipboard flag are globals shared by all tests, so tests that use them clear them before
 * starting and again at the end.
 */
#include "workspace/editor/support/editor_fixture.h"

#include "workspace/app/app.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvik::workspace {
namespace {

using testing::clearYank;
using testing::Cur;
using testing::EditorPane;
using testing::yanked;

// An untouched register needs its own mark, since yanking an empty line stores an empty text and
// counts as a result.
struct OpCase {
  const char* name;
  std::string_view before; // marked
  std::string_view keys;
  std::string_view after;         // marked, no selection left
  std::string_view want_register; // "-": untouched
  PaneMode want_mode = PaneMode::normal;
};

TEST(Operators, FileTable) {
  // Yanked lines come without their final feed, while deleting lines at the end of the text also
  // removes the feed before them: taking "b" and "c" from "a\nb\nc" leaves "a", not "a" and an
  // empty line. A character selection takes both end bytes, so v j from column 1 of "abc" over
  // "def" gives "bc\nde".
  const OpCase cases[] = {
      {"y on an empty line stores an empty text", "a\n|\nb", "y", "a\n|\nb", ""},
      {"y on a line", "ab\nc|d", "y", "ab\nc|d", "cd"},
      {"v y: both end bytes, cursor back to the anchor", "he|llo world", "vllly", "he|llo world", "llo "},
      {"v y leftwards", "hello |world", "vhhy", "hell|o world", "o w"},
      {"v y over two lines", "a|bc\ndef", "vjy", "a|bc\ndef", "bc\nde"},
      {"x x y", "|a\nb\nc", "xxy", "|a\nb\nc", "a\nb"},
      {"x x d on the second-to-last line", "a\n|b\nc", "xxd", "|a", "b\nc"},
      {"x d in the middle", "a\n|b\nc", "xd", "a\n|c", "b"},
      {"x d of every line leaves row 0", "|a\nb", "xxd", "|", "a\nb"},
      {"d on the last byte", "ab|c", "d", "ab|", "-"},
      {"d on an empty line", "a\n|\nb", "d", "a\n|\nb", "-"},
      {"v d", "h|ello", "vld", "h|lo", "el"},
      {"v d to the text's end clamps the cursor", "ab\n|cd", "vld", "ab\n|", "cd"},
      {"v c", "h|ello", "vlc", "h|lo", "el", PaneMode::insert},
      {"x x x c leaves one empty line", "|a\nb\nc\nd", "xxxc", "|\nd", "a\nb\nc", PaneMode::insert},
      {"x c of one line", "ab\nc|d", "xc", "ab\n|", "cd", PaneMode::insert},
      {"c without a selection", "a|bc", "c", "a|c", "-", PaneMode::insert},
  };
  for (const OpCase& c : cases) {
    clearYank();
    // Appended straight to the register and not stored as a yank, so the clipboard flag stays down
    // and a raised flag can only come from the keys.
    ASSERT_TRUE(yank_register.append(heapAllocator(), "untouched").has_value());
    EditorPane e = EditorPane::marked(c.before);
    e.keys(c.keys);
    EXPECT_EQ(e.markedText(), c.after) << c.name;
    EXPECT_EQ(e->mode, c.want_mode) << c.name;
    if (c.want_register == "-") {
      EXPECT_EQ(yanked(), "untouched") << c.name;
      EXPECT_FALSE(clipboard_dirty) << c.name;
    } else {
      EXPECT_EQ(yanked(), c.want_register) << c.name;
      EXPECT_TRUE(clipboard_dirty) << c.name;
    }
  }
  clearYank();
}

TEST(Operators, DeleteAndChangeAreOneUndoStep) {
  const char* const sequences[] = {"vld", "xxd", "d", "xc<Esc>", "vlc<Esc>", "c<Esc>"};
  for (const char* keys : sequences) {
    EditorPane e = EditorPane::file("ab\ncd\nef", 10);
    e.at(0, 0).keys(keys);
    // Shows that the keys did change the text; otherwise the undo check below would pass for a
    // sequence that does nothing.
    EXPECT_NE(e.text(), "ab\ncd\nef") << keys;
    e.keys("u");
    EXPECT_EQ(e.text(), "ab\ncd\nef") << keys;
    e.keys("U");
    EXPECT_NE(e.text(), "ab\ncd\nef") << keys;
  }
  clearYank();
}

TEST(Operators, RegisterCopyFailureLeavesItEmpty) {
  clearYank();
  EditorPane e = EditorPane::file("abc", 10);
  FailingAllocator none(heapAllocator(), 0);
  e.at(0, 0);
  // Called directly so that the failing allocator serves the register's copy while the arena keeps
  // its own. The flag is raised even though the copy failed.
  e->yank(none, e.arena);
  EXPECT_TRUE(clipboard_dirty);
  EXPECT_EQ(yanked(), "");
  clearYank();
}

TEST(Operators, YankOnAnImageLeavesTheRegisterAndTheClipboardAlone) {
  clearYank();
  storeYank(heapAllocator(), "kept");
  // Lowered after the register is filled, so only the yank keys below could raise it.
  clipboard_dirty = false;
  EditorPane e(testing::DrawPane::image("/nowhere/a.png", 5));
  e.keys("y").keys("vy").keys("xy");
  EXPECT_EQ(yanked(), "kept");
  EXPECT_FALSE(clipboard_dirty);
  clearYank();
}

TEST(Operators, TerminalYankReadsTheWindow) {
  clearYank();
  EditorPane t = EditorPane::terminal(10, 2);
  t.feed("a\r\nbb\r\ncc\r\ndd"); // rows 0 and 1 scrolled out
  t.at(0, 0).keys("y");
  // Row 0 lies above the two-row window, which starts at row 2. Its text is not read, yet the yank
  // still takes place: it stores nothing and marks the clipboard.
  EXPECT_EQ(yanked(), "");
  EXPECT_TRUE(clipboard_dirty);
  t.at(2, 1).keys("y");
  EXPECT_EQ(yanked(), "cc");
  t.at(2, 1).keys("vjy"); // character selection over two visible rows
  EXPECT_EQ(yanked(), "c\ndd");
  EXPECT_EQ(t.cursor(), (Cur{2, 1}));
  t.at(2, 0).keys("xxy");
  EXPECT_EQ(yanked(), "cc\ndd");
  clearYank();
}

TEST(Operators, TerminalDeleteEditsOnlyTheOverlay) {
  clearYank();
  EditorPane t = EditorPane::terminal(20, 3);
  t.feed("$");
  // Not on a run: nothing, and no undo step.
  t.at(0, 1).keys("d");
  EXPECT_TRUE(t->overlay_undo.empty());
  // The run at column 5 is drawn right of the one at column 2: its span starts at 7.
  t.pane.addRun(0, 5, "AB").addRun(0, 2, "XY");
  // "XY" is drawn on columns 2 and 3 and pushes "AB" two columns right, to 7 and 8, so column 8 is
  // the B. Indexes follow the order of adding, which makes "AB" run 0.
  t.at(0, 8).keys("d");
  EXPECT_EQ(t->overlay_runs[0].view(), "A");
  EXPECT_EQ(t->overlay_undo.len, 1u);
  t.at(0, 3).keys("d");
  EXPECT_EQ(t->overlay_runs[1].view(), "X");
  // Each overlay delete made its own undo step, so two are needed to bring back both bytes.
  t.keys("uu");
  EXPECT_EQ(t->overlay_runs[0].view(), "AB");
  EXPECT_EQ(t->overlay_runs[1].view(), "XY");

  // x d takes the rows' runs away; the register gets the rows without them.
  t.pane.addRun(1, 0, "next");
  t.at(0, 0).keys("xd");
  EXPECT_EQ(t->overlay_count, 1u);
  EXPECT_EQ(t->overlay_runs[0].row, 1);
  EXPECT_EQ(yanked(), "$");
  // v d takes the runs of the rows it covers, register first.
  t.at(1, 0).keys("vld");
  EXPECT_EQ(t->overlay_count, 0u);
  // The register holds just the two selected bytes, but the whole run "next" is gone: the delete
  // works on whole runs, not on the selected part.
  EXPECT_EQ(yanked(), "ne");
  EXPECT_EQ(t.text(), "");

  // c without a selection only enters insert mode.
  t.at(0, 0).keys("c");
  EXPECT_EQ(t->mode, PaneMode::insert);
  clearYank();
}

TEST(Operators, SelectionTextAndCursorRect) {
  EditorPane f = EditorPane::file("ab\ncd\nef", 2);
  Arena arena(heapAllocator());
  // There are two layers to check: the outer result fails if the text cannot be made, and the
  // inner one is empty when nothing is selected.
  auto none = f->selectionText(arena);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  f.at(1, 0).keys("xx");
  auto lines = f->selectionText(arena);
  ASSERT_TRUE(lines.has_value() && lines->has_value());
  EXPECT_EQ(**lines, "cd\nef");
  f->view_top = 1;
  f.at(2, 1);
  const ButtonSelection r = f->cursorRect(arena);
  EXPECT_EQ(r.start_row, 2);
  EXPECT_EQ(r.end_row, 2);
  EXPECT_EQ(r.start_col, 6); // past the line-number gutter
  EXPECT_EQ(r.state, SelectionState::released);
}

} // namespace
} // namespace tolvik::workspace
