// Mouse gestures on an App of shell-less panes laid out on an 80 × 24
// screen: clamping, the top bar, border drags and their limits, the gutter,
// the accent box, selections and what their release places, executes or
// looks, and tag clicks.

#include "workspace/app/app.h"
#include "workspace/app/support/app_fixture.h"
#include "workspace/text/gutter.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvik::workspace {
namespace {

using host::MouseAction;
using host::MouseButton;
using testing::AppFixture;
using testing::lines;
using testing::PtyPair;

// Each test gets a new AppFixture, builds panes with it and sends mouse events through
// handleMouse. The tests then check the App's public state (active, drag, layout, panes) and do
// not look inside the handler.
class Mouse : public ::testing::Test {
protected:
  AppFixture f;

  // The narrowing to 16 bits keeps the sign, so positions off the screen, such as -300 or 500,
  // reach handleMouse as they are and the clamping is its own work.
  bool event(int col, int row, MouseButton button, MouseAction action) {
    host::Mouse m;
    m.col = static_cast<std::int16_t>(col);
    m.row = static_cast<std::int16_t>(row);
    m.button = button;
    m.action = action;
    return f.app->handleMouse(m);
  }
  bool press(int col, int row, MouseButton b = MouseButton::left) {
    return event(col, row, b, MouseAction::press);
  }
  bool dragTo(int col, int row, MouseButton b = MouseButton::left) {
    return event(col, row, b, MouseAction::drag);
  }
  bool release(int col, int row, MouseButton b = MouseButton::left) {
    return event(col, row, b, MouseAction::release);
  }
  bool click(int col, int row, MouseButton b = MouseButton::left) {
    // The release is sent only when the press returned false. A press that returns true, as one on
    // Kill does, ends the click there.
    return press(col, row, b) || release(col, row, b);
  }
  const Rect& rect(std::size_t slot) const { return f.app->window_rects[slot]; }

  // Two columns of 40: terminal 0 over file 1, terminal 2 alone.
  void twoColumns() {
    // Panes must exist before columns() names their slots, and layout() must come last because it
    // fills the rectangles the tests aim at. The checks pin the even split that literal positions
    // elsewhere rely on: column 0 covers cells 0 to 39, so its border is cell 39.
    f.terminal(0);
    f.file(1, "/nowhere/f.txt", lines(100));
    f.terminal(2);
    f.columns({{0, 1}, {2}});
    f.layout(80, 24);
    ASSERT_EQ(f.app->column_x[1], 40u);
    ASSERT_EQ(f.app->column_w[0], 40u);
    ASSERT_EQ(f.app->column_w[1], 40u);
  }
};

TEST_F(Mouse, PositionsAreClampedIntoTheScreen) {
  twoColumns();
  struct Case {
    int col, row;
    std::uint16_t want_col, want_row;
  };
  const Case cases[] = {{-1, 5, 0, 5}, {500, 5, 79, 5}, {80, 24, 79, 23}, {3, -7, 3, 0}, {-300, -300, 0, 0}};
  for (const Case& c : cases) {
    // Motion with no button held must update the pointer without starting a gesture, so drag stays
    // none in every case.
    event(c.col, c.row, MouseButton::none, MouseAction::motion);
    EXPECT_EQ(f.app->pointer_col, c.want_col) << c.col;
    EXPECT_EQ(f.app->pointer_row, c.want_row) << c.row;
    EXPECT_EQ(f.app->drag.kind, DragKind::none);
  }
  // A press beyond the right edge acts on the last column: column 1's body.
  press(300, 10, MouseButton::right);
  EXPECT_EQ(f.app->active, 2u);
  EXPECT_EQ(f.app->drag.kind, DragKind::select);
}

TEST_F(Mouse, TheTopBarActsOnMiddlePressesOfItsWords) {
  twoColumns();
  struct Case {
    int col;
    MouseButton button;
    bool debug_after;
  };
  // "Kill Newcol Tutor Debug Colors NextColor": Debug is columns 18..22.
  const Case cases[] = {
      {18, MouseButton::middle, true},  {22, MouseButton::middle, false},
      {23, MouseButton::middle, false}, // space
      {20, MouseButton::left, false},   {20, MouseButton::right, false},
      {40, MouseButton::middle, false}, {79, MouseButton::middle, false},
  };
  // The cases depend on their order, because show_debug outlives each press. The press on 18 turns
  // it on and the one on 22 turns it off, which proves both ends of the word. The later presses
  // must then leave it off, including column 40, the first cell after NextColor.
  for (const Case& c : cases) {
    press(c.col, 0, c.button);
    EXPECT_EQ(show_debug, c.debug_after) << c.col;
  }
  // The result of handleMouse is what tells a press on Kill from other presses: true for the
  // middle button, false for the left one on the same cell.
  EXPECT_TRUE(press(0, 0, MouseButton::middle)) << "Kill";
  EXPECT_FALSE(press(0, 0, MouseButton::left));
  // Motion on the bar only moves the pointer.
  event(6, 0, MouseButton::none, MouseAction::motion);
  // Cell 6 lies inside Newcol, so a column count still at 2 shows that motion did not run the
  // word.
  EXPECT_EQ(f.app->layout.column_count, 2u);
}

TEST_F(Mouse, NewcolOnTheTopBarAddsAColumnWithAShell) {
  twoColumns();
  press(7, 0, MouseButton::middle);
  EXPECT_EQ(f.app->layout.column_count, 3u);
  // Naming the three slots already in use leaves just the pane that Newcol made, whatever slot it
  // was given.
  const auto made = f.newSlots({0, 1, 2});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(f.app->active, made[0]);
  EXPECT_TRUE(f.app->panes[made[0]]->isTerminal());
}

TEST_F(Mouse, ColumnBorderDragsStayTenCellsFromEitherEdge) {
  twoColumns();
  struct Case {
    int drag_col;
    std::uint16_t shown; // where the border is drawn while dragged
    float share0;        // column 0's share after releasing there
  };
  // A border released on cell c makes column 0 c + 1 cells wide. Cell 49 gives 50 of 80 cells, a
  // share of 2 * 50 / 80 = 1.25, and a drag to 5 stops at 10 and gives 11 cells. At the right
  // limit the border shows on 70 but the width is held at 70, not 71, so that column 1 keeps its
  // ten cells.
  const Case cases[] = {
      {5, 10, 2.0f * 11 / 80}, {79, 70, 2.0f * 70 / 80}, {70, 70, 2.0f * 70 / 80}, {49, 49, 2.0f * 50 / 80}};
  for (const Case& c : cases) {
    // The release of the case before has changed the shares. Equal shares and a new layout put the
    // border back on cell 39, where the next press expects it.
    f.app->layout.column_width = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    f.layout(80, 24);
    press(39, 10);
    ASSERT_EQ(f.app->drag.kind, DragKind::column_border);
    EXPECT_EQ(f.app->drag.index, 0u);
    EXPECT_EQ(f.app->drag.col, 39u);
    dragTo(c.drag_col, 12);
    EXPECT_EQ(f.app->drag.col, c.shown) << c.drag_col;
    release(c.drag_col, 12);
    EXPECT_EQ(f.app->drag.kind, DragKind::none);
    EXPECT_FLOAT_EQ(f.app->layout.column_width[0], c.share0) << c.drag_col;
    // The drag only moves share from one neighbour to the other, so their sum must stay at the 2.0
    // they began with.
    EXPECT_FLOAT_EQ(f.app->layout.column_width[0] + f.app->layout.column_width[1], 2.0f);
  }
  // The last column's last cell is no border: a selection starts there.
  f.layout(80, 24);
  press(79, 10);
  EXPECT_EQ(f.app->drag.kind, DragKind::select);
}

TEST_F(Mouse, WindowBorderDragsKeepThreeRowsEachSide) {
  twoColumns();
  const Rect upper = rect(0);
  const Rect lower = rect(1);
  // The border of a window is the last row of its own rectangle, not a row between the two
  // windows.
  const int border = upper.y + upper.height - 1;
  const int total = upper.height + lower.height;
  struct Case {
    int drag_row;
    std::uint32_t shown;
    int height; // the upper window's height the shares ask for
  };
  // A border on row r gives the upper window r + 1 - upper.y rows, so the top limit of upper.y + 3
  // leaves it 4. At the bottom limit the height is one less than that formula gives: with upper.y
  // 1 and a total of 23, the border shows on row 21 and the release asks for 20 rows, leaving 3
  // below.
  const Case cases[] = {
      {1, upper.y + 3u, 4},
      {23, static_cast<std::uint32_t>(upper.y + total - 3), total - 3},
      {border + 2, static_cast<std::uint32_t>(border + 2), border + 3 - upper.y},
  };
  for (const Case& c : cases) {
    // Both shares go back to 1 before each case, since the last release changed them and the press
    // must find the border on its first row again.
    f.app->panes[0]->height_share = 1.0f;
    f.app->panes[1]->height_share = 1.0f;
    f.layout(80, 24);
    press(5, border);
    ASSERT_EQ(f.app->drag.kind, DragKind::window_border);
    EXPECT_EQ(f.app->drag.index, 0u);
    EXPECT_EQ(f.app->drag.position, 0u);
    dragTo(5, c.drag_row);
    EXPECT_EQ(f.app->drag.border_row, c.shown) << c.drag_row;
    release(5, c.drag_row);
    EXPECT_FLOAT_EQ(f.app->panes[0]->height_share,
                    2.0f * static_cast<float>(c.height) / static_cast<float>(total))
        << c.drag_row;
    EXPECT_FLOAT_EQ(f.app->panes[0]->height_share + f.app->panes[1]->height_share, 2.0f);
  }
  // The last window's last row is no border: the press selects in its body.
  press(5, 23);
  EXPECT_EQ(f.app->drag.kind, DragKind::select);
  EXPECT_EQ(f.app->active, 1u);
  // button_selections is indexed by button: 0 for left, 1 for middle and 2 for right, as the later
  // tests of middle and right gestures also rely on.
  EXPECT_EQ(f.app->panes[1]->button_selections[0].state, SelectionState::dragging);
}

TEST_F(Mouse, TheGutterScrollsByTheRowsBelowTheTag) {
  twoColumns();
  struct Case {
    MouseButton button;
    int rows_below_tag;
    std::uint64_t view_top; // from 10
    bool focused;
  };
  // The distance is rows_below_tag - 1, so the first row under the tag scrolls by nothing. Left
  // and middle move towards the start and right towards the end: right on row 4 goes from 10 to
  // 13, middle on row 5 from 10 to 6. The middle button alone leaves the focus where it was.
  const Case cases[] = {
      {MouseButton::left, 2, 9, true},   {MouseButton::middle, 2, 9, false},
      {MouseButton::right, 2, 11, true}, {MouseButton::left, 1, 10, true},
      {MouseButton::right, 4, 13, true}, {MouseButton::middle, 5, 6, false},
  };
  for (const Case& c : cases) {
    Pane& doc = *f.app->panes[1];
    doc.view_top = 10;
    // Another pane is made active before each case, so a press that focuses the file can be told
    // from one that does not.
    f.app->active = 2;
    press(rect(1).x + 1, rect(1).y + c.rows_below_tag, c.button);
    EXPECT_EQ(doc.view_top, c.view_top) << static_cast<int>(c.button) << " " << c.rows_below_tag;
    EXPECT_EQ(f.app->active, c.focused ? 1u : 2u) << static_cast<int>(c.button);
    EXPECT_EQ(f.app->drag.kind, DragKind::none);
    release(rect(1).x + 1, rect(1).y + c.rows_below_tag, c.button);
  }
}

TEST_F(Mouse, TheWheelScrollsThePaneUnderThePointer) {
  twoColumns();
  Pane& doc = *f.app->panes[1];
  doc.view_top = 10;
  // The action of a wheel event does not matter. Two wheel_down events, one a press and one a
  // release, take view_top from 10 to 12, and a wheel_up sent as a drag takes it back to 11.
  event(rect(1).x + 10, rect(1).y + 3, MouseButton::wheel_down, MouseAction::press);
  event(rect(1).x + 10, rect(1).y + 3, MouseButton::wheel_down, MouseAction::release);
  EXPECT_EQ(doc.view_top, 12u);
  event(rect(1).x + 10, rect(1).y + 3, MouseButton::wheel_up, MouseAction::drag);
  EXPECT_EQ(doc.view_top, 11u);
  event(rect(1).x + 10, 0, MouseButton::wheel_up, MouseAction::press); // the top bar: no pane
  EXPECT_EQ(doc.view_top, 11u);
  // Scrolling never took the focus, although the pointer was over pane 1.
  EXPECT_EQ(f.app->active, 0u);
}

TEST_F(Mouse, TheAccentBoxMovesAWindowAndClosesAnIdleShell) {
  f.terminal(0); // idle: its cursor never left row 0
  f.file(1, "/nowhere/f.txt", "x\n");
  f.terminal(2);
  f.columns({{0}, {1, 2}});
  f.layout(80, 24);
  f.app->active = 2;
  // Middle and right on the box do nothing.
  press(rect(1).x, rect(1).y, MouseButton::middle);
  press(rect(1).x + 1, rect(1).y, MouseButton::right);
  EXPECT_EQ(f.app->drag.kind, DragKind::none);
  EXPECT_EQ(f.app->active, 2u);
  press(rect(1).x, rect(1).y);
  EXPECT_EQ(f.app->drag.kind, DragKind::move_window);
  EXPECT_EQ(f.app->active, 2u) << "the box does not focus";
  dragTo(10, 20);
  EXPECT_EQ(f.app->drag.col, 10u);
  EXPECT_EQ(f.app->drag.row, 20u);
  // The column under the release decides where the window goes. Cell 10 is in column 0, so the
  // file leaves column 1 and joins the idle terminal 0, which is then closed. Terminal 2, left
  // behind in column 1, stays.
  release(10, 20);
  EXPECT_EQ(f.app->layout.find(1)->column, 0u);
  EXPECT_EQ(f.app->panes[0], nullptr) << "the file arrived next to an idle shell";
  EXPECT_NE(f.app->panes[2], nullptr);

  // A terminal moved into column 0 closes nothing.
  f.terminal(3);
  // Slot 3 joins terminal 2 in column 1, so that column still has a window once terminal 2 is
  // dragged away.
  f.app->layout.insert(1, 1, 3);
  f.layout(80, 24);
  press(rect(2).x, rect(2).y);
  dragTo(5, 22);
  release(5, 22);
  EXPECT_EQ(f.app->layout.find(2)->column, 0u);
  EXPECT_NE(f.app->panes[3], nullptr);
}

TEST_F(Mouse, ALeftReleasePlacesTheEditorCursor) {
  twoColumns();
  Pane& doc = *f.app->panes[1];
  doc.view_top = 7;
  // Mode, pending prefix and line selection are set to values that the release must clear. They
  // are not set again in the loop, so the first case is the one that proves the clearing.
  doc.mode = PaneMode::insert;
  doc.pending_prefix = U'g';
  doc.line_selection_active = true;
  struct Case {
    int window_col; // from the window's left edge plus the gutter
    int body_row;
    std::int32_t cursor_col;
  };
  // The first 5 columns of a file pane's body are its line numbers.
  const Case cases[] = {{3, 1, 0}, {0, 2, 0}, {5, 3, 0}, {8, 4, 3}};
  for (const Case& c : cases) {
    // The 2 skips the pane's left gutter and the 1 below skips its tag row. The text row is then
    // view_top + body_row, so body row 4 lands on row 11.
    const int col = rect(1).x + 2 + c.window_col;
    const int row = rect(1).y + 1 + c.body_row;
    press(col, row);
    EXPECT_FALSE(doc.tag_edit);
    release(col, row);
    EXPECT_EQ(doc.cursor_col, c.cursor_col) << c.window_col;
    EXPECT_EQ(doc.cursor_row, 7 + c.body_row) << c.window_col;
    EXPECT_EQ(doc.mode, PaneMode::normal);
    EXPECT_TRUE(doc.cursor_placed);
    EXPECT_FALSE(doc.line_selection_active);
    EXPECT_EQ(doc.pending_prefix, 0u);
    EXPECT_EQ(doc.button_selections[0].state, SelectionState::released);
  }
  // Released on the tag row (dragged up from the body): no cursor move.
  press(rect(1).x + 10, rect(1).y + 3);
  dragTo(rect(1).x + 10, rect(1).y);
  release(rect(1).x + 10, rect(1).y);
  // Row 11 is left from the last case above. Had the place of the press counted, the cursor would
  // be on row 9.
  EXPECT_EQ(doc.cursor_row, 11);
}

TEST_F(Mouse, ATtyPaneFocusesOnItsBodyAndEditsItsTag) {
  twoColumns();
  Pane& shell = *f.app->panes[2];
  shell.mode = PaneMode::tty;
  shell.cursor_row = 4;
  shell.cursor_col = 6;
  f.app->active = 0;
  // A click in the body of a tty pane gives it the focus but must keep the mode and the cursor,
  // unlike a click in a file pane, which sets both.
  click(rect(2).x + 10, rect(2).y + 5);
  EXPECT_EQ(f.app->active, 2u);
  EXPECT_EQ(shell.mode, PaneMode::tty);
  EXPECT_EQ(shell.cursor_row, 4);
  EXPECT_EQ(shell.cursor_col, 6);

  // The tag: editing starts at the clicked byte of the tag's ending, which
  // becomes the pane's own text.
  auto prefix = shell.tagPrefix(f.app->frame_arena);
  ASSERT_TRUE(prefix);
  const auto p = static_cast<int>(prefix->size());
  struct Case {
    int window_col;
    std::uint16_t tag_cursor;
  };
  // Only the ending after the prefix can be edited, so the tag cursor is window_col - p held
  // between 0 and the length of " Del", which is 4. A click on the prefix gives 0 and one far to
  // the right gives 4.
  const Case cases[] = {{p + 2, 2}, {0, 0}, {p + 30, 4}};
  for (const Case& c : cases) {
    // Mode and tag_edit are reset but tag_text is not. The second and third cases therefore meet a
    // tag that already has its ending, and check that it is not appended again.
    shell.mode = PaneMode::tty;
    shell.tag_edit = false;
    click(rect(2).x + 2 + c.window_col, rect(2).y);
    EXPECT_TRUE(shell.tag_edit);
    EXPECT_FALSE(shell.tag_selection_active);
    EXPECT_EQ(shell.mode, PaneMode::normal);
    EXPECT_TRUE(shell.tag_edited);
    EXPECT_EQ(shell.tag_text.view(), " Del") << "the ending is added once";
    EXPECT_EQ(shell.tag_cursor, c.tag_cursor) << c.window_col;
  }
  // A file pane's ending has Save too.
  click(rect(1).x + 4, rect(1).y);
  EXPECT_EQ(f.app->panes[1]->tag_text.view(), " Save Del");
  EXPECT_EQ(f.app->active, 1u);
}

TEST_F(Mouse, AnImagePanesTagSelectsInsteadOfEditing) {
  f.image(0, "/nowhere/shot.png");
  f.columns({{0}});
  f.layout(80, 24);
  // The same left click on the tag of a shell or file pane would start tag editing. Here it must
  // run as an ordinary selection that ends in the released state.
  click(10, rect(0).y);
  EXPECT_FALSE(f.app->panes[0]->tag_edit);
  EXPECT_EQ(f.app->panes[0]->button_selections[0].state, SelectionState::released);
}

TEST_F(Mouse, AMiddleClickOnDelClosesThePane) {
  twoColumns();
  f.app->active = 2;
  Pane& shell = *f.app->panes[2];
  auto tag = shell.tagLine(f.app->frame_arena);
  ASSERT_TRUE(tag);
  // The search runs from the end so that an earlier "Del" in the tag cannot be taken for the
  // command. The press then aims one cell further, at the middle letter, so the whole word has to
  // be found from a point inside it.
  const auto del = static_cast<int>(tag->rfind("Del"));
  press(rect(2).x + 2 + del + 1, rect(2).y, MouseButton::middle);
  EXPECT_EQ(f.app->active, 2u) << "a middle press does not focus";
  release(rect(2).x + 2 + del + 1, rect(2).y, MouseButton::middle);
  // The release, not the press, runs the word. The pane is gone from here on, so the shell
  // reference must not be used again. Its column held nothing else and goes with it, and the focus
  // falls to pane 0.
  EXPECT_EQ(f.app->panes[2], nullptr);
  EXPECT_EQ(f.app->active, 0u);
  EXPECT_EQ(f.app->layout.column_count, 1u);
}

TEST_F(Mouse, AMiddleDragExecutesTheLinesJoined) {
  PtyPair pty;
  Pane* shell = f.terminal(0, &pty);
  f.columns({{0}});
  f.layout(80, 24);
  testing::feed(*shell, "echo one\r\necho two\r\n");
  const int x = rect(0).x + 2;
  const int y = rect(0).y + 1;
  press(x, y, MouseButton::middle);
  dragTo(x + 20, y + 1, MouseButton::middle);
  // The drag overshoots and comes back, and the selection must follow the pointer back. The end
  // column is inclusive: 7 is the last letter of "echo two".
  dragTo(x + 7, y + 1, MouseButton::middle);
  EXPECT_EQ(shell->button_selections[1].end_col, 7);
  release(x + 7, y + 1, MouseButton::middle);
  // A middle click on one word executes the word.
  click(x + 6, y + 1, MouseButton::middle);
  // written() holds the output of both gestures. The drag sends its two rows joined by a line feed
  // with one carriage return at the end, and the click on cell 6, the "w", sends "two" with its
  // own.
  EXPECT_EQ(pty.written(), "echo one\necho two\rtwo\r");
  EXPECT_EQ(shell->button_selections[1].state, SelectionState::released);
  EXPECT_EQ(f.app->drag.kind, DragKind::none);
}

TEST_F(Mouse, ARightClickLooksAtTheWordUnderIt) {
  twoColumns();
  Pane& doc = *f.app->panes[1];
  doc.text.clear();
  ASSERT_TRUE(doc.text.append(f.app->allocator, "see /dev/zero here\n"));
  f.app->active = 0;
  // After the 2 gutter cells and 5 cells of line numbers, offset 6 is the "e" of "/dev/zero", so
  // the click has to widen to the whole path in both directions.
  click(rect(1).x + 2 + 5 + 6, rect(1).y + 1, MouseButton::right);
  EXPECT_EQ(f.app->active, 1u) << "a right press focuses";
  const auto made = f.newSlots({0, 1, 2});
  EXPECT_TRUE(made.empty()) << "/dev/zero is no regular file";
  EXPECT_EQ(doc.button_selections[2].state, SelectionState::released);
}

TEST_F(Mouse, APressDuringAGestureReplacesIt) {
  twoColumns();
  press(39, 10);
  ASSERT_EQ(f.app->drag.kind, DragKind::column_border);
  // The border drag has had no release yet. This press must take over the single drag state, so
  // that its own release ends a selection and does not resize the columns.
  press(rect(1).x + 10, rect(1).y + 2, MouseButton::right);
  EXPECT_EQ(f.app->drag.kind, DragKind::select);
  release(rect(1).x + 10, rect(1).y + 2, MouseButton::right);
  EXPECT_FLOAT_EQ(f.app->layout.column_width[0], 1.0f) << "the border drag was dropped";
  // A release with nothing in progress does nothing.
  EXPECT_FALSE(release(3, 3));
}

// From line 10000 on a file row's text starts one column further right (two
// from line 100000): a click still lands on the character drawn under it.
TEST_F(Mouse, AClickPicksTheCharacterUnderItOnRowsOfLongLineNumbers) {
  std::string text;
  const auto keyword_line = [](int n) { return n == 9999 || n == 10000 || n == 100000; };
  // The three marked lines hold "if" at characters 2 and 3, and the lines around them have no "f"
  // at all. Finding an "f" in a cell thus proves that both the row and the column are right.
  for (int n = 1; n <= 100005; ++n) text += keyword_line(n) ? "  if (x)\n" : "x = 1;\n";
  f.terminal(0);
  f.file(1, "/nowhere/big.c", text);
  f.terminal(2);
  f.columns({{0, 1}, {2}});
  f.layout(80, 24);
  Pane& doc = *f.app->panes[1];
  const auto frameAt = [&](int col, int row) -> const host::HostCell& {
    return f.app->host.frame.cellAt(static_cast<std::uint16_t>(col), static_cast<std::uint16_t>(row));
  };
  const auto compose = [&] {
    // Composing allocates from the frame arena, so the arena is emptied before each frame. The
    // cells and cursor read through host.frame are those of the latest compose.
    f.app->frame_arena.reset();
    return composeFrame(*f.app, f.app->frame_arena).has_value();
  };
  for (const int line : {9999, 10000, 100000}) {
    doc.view_top = static_cast<std::uint64_t>(line - 3); // the line shows in body row 3
    const auto numbers = static_cast<int>(gutterWidthForLine(line - 1));
    const int col = rect(1).x + 2 + numbers + 3; // its "f"
    const int row = rect(1).y + 3;
    ASSERT_TRUE(compose());
    EXPECT_EQ(frameAt(col, row).grapheme, "f") << line;
    click(col, row);
    EXPECT_EQ(doc.cursor_row, line - 1);
    EXPECT_EQ(doc.cursor_col, 3) << line;
    // The frame is composed again because the click moved the cursor. The screen cursor must come
    // out on the very cell clicked, so drawing and hit testing have to agree on the number width.
    ASSERT_TRUE(compose());
    EXPECT_EQ(f.app->host.frame.cursor_col, col) << line;
    EXPECT_EQ(f.app->host.frame.cursor_row, row) << line;
    // A right click widens to the word under it: "if", on its own cells.
    click(col, row, MouseButton::right);
    EXPECT_EQ(doc.button_selections[2].start_col, numbers + 2) << line;
    EXPECT_EQ(doc.button_selections[2].end_col, numbers + 3) << line;
  }
}

} // namespace
} // namespace tolvik::workspace
