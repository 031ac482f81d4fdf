// A paste from the host terminal goes where the user is, as text: at a file
// pane's cursor in any mode (one undo step, line breaks as line feeds), to a
// shell in tty mode as one unit (bracketed when it asked), into a terminal
// pane's overlay otherwise, onto an edited tag's line; never as commands, and
// never into the yank register.

#include "workspace/app/paste_text.h"

#include "emulation/modes.h"
#include "workspace/app/support/app_fixture.h"
#include "workspace/editor/yank_register.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvik::workspace {
namespace {

using testing::AppFixture;
using testing::PtyPair;

// Runs one of the text filters on a buffer exactly as long as its input. The filter returns how
// many bytes it wrote, so it must never write more than it was given.
std::string rule(std::size_t (*fn)(std::string_view, char*) noexcept, std::string_view text) {
  std::string out(text.size(), '\0');
  out.resize(fn(text, out.data()));
  return out;
}

TEST(PasteText, LineBreaksAndEndMarkers) {
  struct Case {
    // The second field is what pastedLineBreaks gives and the third what withoutPasteEnd gives.
    // Each gets the raw text and must leave the other's concern alone. In "\r\r\n\n" the middle
    // pair counts as one break, so three line feeds result. A marker without its final "~" is
    // kept.
    std::string_view text, lines, unbracketed;
  };
  const Case cases[] = {
      {"a\r\nb\rc\nd\r", "a\nb\nc\nd\n", "a\r\nb\rc\nd\r"},
      {"\r\r\n\n", "\n\n\n", "\r\r\n\n"},
      {"x\x1b[201~y\x1b[201~", "x\x1b[201~y\x1b[201~", "xy"},
      // Taking one marker out would join the bytes around it into another.
      {"\x1b[20\x1b[201~1~z", "\x1b[20\x1b[201~1~z", "z"},
      {"\x1b[201", "\x1b[201", "\x1b[201"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rule(pastedLineBreaks, c.text), c.lines) << c.text;
    EXPECT_EQ(rule(withoutPasteEnd, c.text), c.unbracketed) << c.text;
  }
}

// The yank register is shared state outside the App, so it is filled before each test and compared
// after it. That makes every paste below also a check that the register was left alone.
class Paste : public ::testing::Test {
protected:
  void SetUp() override { storeYank(f.app->allocator, "kept"); }
  void TearDown() override { EXPECT_EQ(yank_register.view(), "kept"); }
  AppFixture f;
};

TEST_F(Paste, AFilePaneTakesItAtTheCursorInAnyModeAsOneUndoStep) {
  struct Case {
    const char* name;
    PaneMode mode;
    std::int32_t row, col;
    std::string_view paste, text;
    std::int32_t want_row, want_col;
  };
  // The first paste splits "abcd" after "ab" and leaves the cursor behind the "z", at row 2,
  // column 1. The second holds "dd", which must arrive as letters in normal mode. In the third,
  // column 9 is beyond the two letters of "ef", so the text goes in at the line's end.
  const Case cases[] = {
      {"insert, mid-line", PaneMode::insert, 0, 2, "x\r\n\ty\rz", "abx\n\ty\nzcd\nef", 2, 1},
      {"normal: typed, not run", PaneMode::normal, 1, 0, "oops dd", "abcd\noops ddef", 1, 7},
      {"past the line's end", PaneMode::normal, 1, 9, "!\n", "abcd\nef!\n", 2, 0},
  };
  for (const Case& c : cases) {
    Pane* pane = f.file(0, "/nonexistent/p.txt", "abcd\nef");
    f.app->active = 0;
    pane->mode = c.mode;
    pane->cursor_row = c.row;
    pane->cursor_col = c.col;
    pane->cursor_placed = true;
    f.app->handleBracketedPaste(c.paste);
    EXPECT_EQ(pane->text.view(), c.text) << c.name;
    EXPECT_EQ(pane->mode, c.mode) << c.name;
    EXPECT_EQ(pane->cursor_row, c.want_row) << c.name;
    EXPECT_EQ(pane->cursor_col, c.want_col) << c.name;
    // A single undo has to bring back the whole text, even for a paste of several lines.
    pane->undo(f.app->allocator);
    EXPECT_EQ(pane->text.view(), "abcd\nef") << c.name;
    // Slot 0 is emptied so that the next case can make its file there with a fresh text and undo
    // history.
    f.app->removePane(0);
  }
}

TEST_F(Paste, AShellInTtyModeGetsOneUnitBracketedWhenItAskedForThat) {
  PtyPair pty;
  Pane* shell = f.terminal(0, &pty);
  f.columns({{0}});
  f.layout(80, 24);
  f.app->active = 0;
  shell->mode = PaneMode::tty;
  // The text carries an end marker of its own, which would close the bracketed unit early and
  // leave the rest to be read as typed keys. It is dropped in both pastes, while carriage returns
  // and the tab go through unchanged.
  const std::string text = "echo a\recho b\x1b[201~\rrm x\t\r";
  f.app->handleBracketedPaste(text);
  shell->terminal.modes.set(emulation::Mode::bracketed_paste, true);
  f.app->handleBracketedPaste(text);
  EXPECT_EQ(pty.written(), "echo a\recho b\rrm x\t\r"
                           "\x1b[200~echo a\recho b\rrm x\t\r\x1b[201~");
  EXPECT_EQ(shell->overlay_count, 0u);
}

TEST_F(Paste, ATerminalPaneOutsideTtyModeTakesItInItsOverlay) {
  PtyPair pty;
  Pane* shell = f.terminal(0, &pty);
  f.columns({{0}});
  f.layout(80, 24);
  f.app->active = 0;
  for (const PaneMode mode : {PaneMode::normal, PaneMode::insert}) {
    shell->mode = mode;
    // The overlay is emptied for each mode, so the one run counted below comes from this paste
    // alone.
    shell->overlay_count = 0;
    shell->overlay_cursor = 0;
    f.app->handleBracketedPaste("ls -l\r");
    ASSERT_EQ(shell->overlay_count, 1u);
    EXPECT_EQ(shell->overlay_runs[0].view(), "ls -l\r");
    EXPECT_EQ(shell->mode, mode);
  }
  EXPECT_EQ(pty.written(), "");
}

TEST_F(Paste, AnEditedTagTakesItOnItsOneLine) {
  Pane* pane = f.file(0, "/nonexistent/p.txt", "body");
  f.app->active = 0;
  // Column 200 is beyond the end of the tag, which puts the tag cursor at its end. The paste is
  // therefore appended, and its line breaks vanish because a tag has one line.
  tagClick(*pane, 200, f.app->allocator);
  ASSERT_TRUE(pane->tag_edit);
  const std::string before(pane->tag_text.view());
  f.app->handleBracketedPaste(" Get\r\nPut\n");
  EXPECT_EQ(pane->tag_text.view(), before + " GetPut");
  EXPECT_EQ(pane->text.view(), "body");
}

} // namespace
} // namespace tolvik::workspace
