#include "workspace/editor/support/editor_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvik::workspace {
namespace {

using testing::Cur;
using testing::EditorPane;

TEST(Undo, FileTable) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view keys;
    std::string_view after_undo;
    std::string_view after_redo;
  };
  const Case cases[] = {
      {"insert", "ab", "ixy<Esc>", "ab", "xyab"},
      {"open a line and type", "ab", "onew<Esc>", "ab", "ab\nnew"},
      {"two stays, one undo", "ab", "ix<Esc>iy<Esc>", "xab", "xyab"},
      {"delete", "abc", "d", "abc", "bc"},
      {"line delete", "a\nb", "xd", "a\nb", "b"},
      {"change", "abc", "vlcZ<Esc>", "abc", "Zc"},
  };
  for (const Case& c : cases) {
    EditorPane e = EditorPane::file(c.text, 10);
    e.at(0, 0).keys(c.keys).keys("u");
    EXPECT_EQ(e.text(), c.after_undo) << c.name;
    e.keys("U");
    EXPECT_EQ(e.text(), c.after_redo) << c.name;
  }
  testing::clearYank();
}

TEST(Undo, EmptyHistoryAndRedoClearedByANewStep) {
  EditorPane e = EditorPane::file("ab", 10);
  e.at(0, 1).keys("uU");
  EXPECT_EQ(e.text(), "ab");
  e.keys("ix<Esc>u");
  EXPECT_EQ(e.text(), "ab");
  EXPECT_EQ(e.cursor(), (Cur{0, 2})); // clamped to the restored line
  EXPECT_EQ(e->redo_texts.len, 1u);
  e.keys("iy<Esc>");
  EXPECT_EQ(e->redo_texts.len, 0u);
  // A stay that changed nothing records no second copy of the same text.
  e.keys("i<Esc>i<Esc>");
  EXPECT_EQ(e->undo_texts.len, 2u);
}

TEST(Undo, UndoClampsTheCursor) {
  EditorPane e = EditorPane::file("a", 10);
  e.at(0, 1).keys("i<CR>long line<Esc>");
  EXPECT_EQ(e.cursor(), (Cur{1, 9}));
  e.keys("u");
  EXPECT_EQ(e.text(), "a");
  EXPECT_EQ(e.cursor(), (Cur{0, 1}));
}

TEST(Undo, AtMost256Steps) {
  EditorPane e = EditorPane::file("", 10);
  for (int i = 0; i < 300; ++i) e.keys("ix<Esc>");
  EXPECT_EQ(e->undo_texts.len, kTextUndoSteps);
  for (int i = 0; i < 300; ++i) e.keys("u");
  EXPECT_EQ(e.text(), std::string(300 - 256, 'x'));
}

TEST(Undo, HistoryBytesAreBoundedOldestFirst) {
  // Each copy is a fifth of the bound: at most five of them are kept.
  const std::string big(kUndoTextBytes / 5, 'b');
  EditorPane e = EditorPane::file(big, 10);
  for (int i = 0; i < 12; ++i) e.at(0, 0).keys("i" + std::to_string(i % 10) + "<Esc>");
  std::uint64_t bytes = 0;
  for (const TextCopy& c : e->undo_texts.items()) bytes += c.bytes.size();
  EXPECT_LE(bytes, kUndoTextBytes);
  EXPECT_EQ(e->undo_texts.len, 4u);
  // What is left is the newest: undoing goes back four stays, no further.
  for (int i = 0; i < 12; ++i) e.keys("u");
  EXPECT_EQ(e.text().substr(0, 8), "76543210");

  // A text over the bound alone still keeps its last step.
  const std::string huge(kUndoTextBytes + 1, 'h');
  EditorPane h = EditorPane::file(huge, 10);
  h.at(0, 0).keys("ix<Esc>iy<Esc>");
  EXPECT_EQ(h->undo_texts.len, 1u);
  h.keys("u");
  EXPECT_EQ(h.text().substr(0, 2), "xh");
}

TEST(Undo, OverlaySnapshots) {
  EditorPane t = EditorPane::terminal(20, 3);
  t.at(1, 2).keys("iecho<Esc>");
  t.at(1, 2).keys("i<Right><Right><Right><Right>!<Esc>");
  EXPECT_EQ(t->overlay_runs[0].view(), "echo!");
  t.keys("u");
  EXPECT_EQ(t->overlay_runs[0].view(), "echo");
  t.keys("u");
  EXPECT_EQ(t->overlay_count, 0u);
  EXPECT_EQ(t.cursor(), (Cur{1, 2}));
  t.keys("UU");
  EXPECT_EQ(t->overlay_runs[0].view(), "echo!");
  EXPECT_EQ(t->overlay_cursor, 5);
  // At most 64 overlay steps.
  for (int i = 0; i < 70; ++i) t.at(2, 0).keys("iz<Esc>");
  EXPECT_EQ(t->overlay_undo.len, kOverlayUndoSteps);
}

} // namespace
} // namespace tolvik::workspace
