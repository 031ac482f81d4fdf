// The key road, paste placements, stale pane events and pane grids, on an App
// whose host terminal writes into a pipe and on panes with a real Terminal
// but no shell.

#include "workspace/app/app.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace tolvik::workspace {
namespace {

using host::Key;
using host::Modifiers;

// Builds a key press from a code point and a modifier mask. Fields it doesn't set keep their
// defaults, and a mask of 0 means a bare key.
Key key(std::uint32_t cp, std::uint8_t mods = 0) {
  Key k;
  k.codepoint = cp;
  k.mods = Modifiers{mods};
  return k;
}

// Even a file pane is created with the 20 by 5 terminal options. The caller owns the result and
// must release it with deinit and then Pane::destroy, unless it goes into an App slot that
// TearDown empties.
Pane* makePane(Allocator& alloc, PaneKind kind = PaneKind::terminal) {
  emulation::Terminal::Options options;
  options.cols = 20;
  options.rows = 5;
  return *Pane::create(alloc, kind, options);
}

// Shared by the KeyRoad, Paste and PaneEvents suites through aliases. The app writes into one end
// of the pipe and written() reads the other, so a test can check the exact bytes sent to the host
// terminal.
struct Fixture : ::testing::Test {
  std::array<std::uint8_t, 4096> buffer{};
  int pipe_fds[2] = {-1, -1};
  App* app = nullptr;

  void SetUp() override {
    // The non-blocking flag is what lets written() finish: the write end stays open during a test,
    // so a blocking read on an empty pipe would wait forever instead of failing.
    ASSERT_EQ(::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC), 0);
    host::Tty tty;
    tty.fd = pipe_fds[1];
    tty.writer = host::TtyWriter(pipe_fds[1], buffer);
    // An environment with no entries, just the closing null. It is static so that the array still
    // exists after SetUp returns.
    static const char* const empty_env[] = {nullptr};
    app = *heapAllocator().create<App>(heapAllocator(), static_cast<host::Tty&&>(tty), empty_env);
  }
  void TearDown() override {
    // Releases whatever panes are still in their slots, before the app that holds the allocator
    // goes away. A test that destroys a pane itself must set the slot to null, or the pane would
    // be freed twice here.
    for (std::size_t slot = 0; slot < kPaneSlots; ++slot) {
      if (app->panes[slot] == nullptr) continue;
      app->panes[slot]->deinit(app->allocator);
      Pane::destroy(app->allocator, app->panes[slot]);
    }
    heapAllocator().destroy(app);
    // The yank register and its two flags live outside the App, so without this reset one test's
    // yank would show up in the next.
    yank_register.deinit(heapAllocator());
    yank_register_set = false;
    clipboard_dirty = false;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
  }
  // The slot takes over the pane, so the returned pointer is only for looking at it and changing
  // its state. Tests that need columns fill app->layout themselves.
  Pane* add(std::size_t slot, PaneKind kind = PaneKind::terminal) {
    Pane* pane = makePane(app->allocator, kind);
    app->putPane(slot, pane);
    return pane;
  }
  // Drains the pipe, so each call returns just what arrived since the one before. The loop stops
  // when read returns 0 or fails, which is how an empty non-blocking pipe ends it.
  std::string written() {
    std::string out;
    char chunk[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
      out.append(chunk, static_cast<std::size_t>(n));
    return out;
  }
};

using KeyRoad = Fixture;

// Which action the key road picks, by the pane's state and the key: the
// workspace's bindings first, then the mode's handler.
TEST_F(KeyRoad, DecisionsByStateAndKey) {
  constexpr std::uint8_t ctrl = Modifiers::ctrl;
  constexpr std::uint8_t alt = Modifiers::alt;
  // One key press against one pane state. The direction is compared only when the expected action
  // is focus, so the other rows leave it at its default.
  struct Case {
    const char* name;
    bool is_file;
    PaneMode mode;
    bool tag_edit;
    bool prefix;
    Key key;
    KeyAction action;
    Direction direction = Direction::left;
  };
  // Many rows set two conditions at once to pin down which wins. Ctrl-c beats a waiting Ctrl-w,
  // which in turn beats tag editing and the mode: k with both set still moves the focus up. Tag
  // editing beats insert mode, so Escape there gives tag_key and not leave_insert. Modifiers count
  // too: Ctrl-h after Ctrl-w is none, and Ctrl-Enter is an ordinary normal_key.
  const Case cases[] = {
      {"Ctrl-c", false, PaneMode::tty, false, false, key('c', ctrl), KeyAction::quit},
      {"Ctrl-c after Ctrl-w", false, PaneMode::normal, false, true, key('c', ctrl), KeyAction::quit},
      {"h after Ctrl-w", false, PaneMode::insert, false, true, key('h'), KeyAction::focus, Direction::left},
      {"l after Ctrl-w", false, PaneMode::tty, false, true, key('l'), KeyAction::focus, Direction::right},
      {"k after Ctrl-w", true, PaneMode::normal, true, true, key('k'), KeyAction::focus, Direction::up},
      {"j after Ctrl-w", false, PaneMode::normal, false, true, key('j'), KeyAction::focus, Direction::down},
      {"left after Ctrl-w", false, PaneMode::normal, false, true, key(host::keycode::left), KeyAction::focus,
       Direction::left},
      {"right after Ctrl-w", false, PaneMode::normal, false, true, key(host::keycode::right),
       KeyAction::focus, Direction::right},
      {"up after Ctrl-w", false, PaneMode::normal, false, true, key(host::keycode::up), KeyAction::focus,
       Direction::up},
      {"down after Ctrl-w", false, PaneMode::normal, false, true, key(host::keycode::down), KeyAction::focus,
       Direction::down},
      {"Ctrl-h after Ctrl-w", false, PaneMode::normal, false, true, key('h', ctrl), KeyAction::none},
      {"Ctrl-w after Ctrl-w", false, PaneMode::normal, false, true, key('w', ctrl), KeyAction::none},
      {"x after Ctrl-w", false, PaneMode::tty, false, true, key('x'), KeyAction::none},
      {"Ctrl-w in tty mode", false, PaneMode::tty, false, false, key('w', ctrl), KeyAction::window_prefix},
      {"Alt-n in tty mode", false, PaneMode::tty, false, false, key('n', alt), KeyAction::new_shell},
      {"Alt-n editing the tag", true, PaneMode::normal, true, false, key('n', alt), KeyAction::new_shell},
      {"Alt-c in insert mode", true, PaneMode::insert, false, false, key('c', alt), KeyAction::own_column},
      {"the toggle in tty mode", false, PaneMode::tty, false, false, key('b', ctrl), KeyAction::toggle_tty},
      {"the toggle in normal mode", false, PaneMode::normal, false, false, key('b', ctrl),
       KeyAction::toggle_tty},
      {"the toggle editing the tag", false, PaneMode::normal, true, false, key('b', ctrl),
       KeyAction::toggle_tty},
      {"the toggle on a file pane", true, PaneMode::normal, false, false, key('b', ctrl),
       KeyAction::normal_key},
      {"Enter in normal mode", false, PaneMode::normal, false, false, key(host::keycode::enter),
       KeyAction::look},
      {"Tab in normal mode", true, PaneMode::normal, false, false, key(host::keycode::tab),
       KeyAction::execute},
      {"Enter editing the tag", true, PaneMode::normal, true, false, key(host::keycode::enter),
       KeyAction::look},
      {"Ctrl-Enter", false, PaneMode::normal, false, false, key(host::keycode::enter, ctrl),
       KeyAction::normal_key},
      {"Enter in insert mode", true, PaneMode::insert, false, false, key(host::keycode::enter),
       KeyAction::insert_key},
      {"Tab in tty mode", false, PaneMode::tty, false, false, key(host::keycode::tab), KeyAction::tty_key},
      {"p editing the tag", true, PaneMode::normal, true, false, key('p'), KeyAction::tag_key},
      {"Escape editing the tag", true, PaneMode::insert, true, false, key(host::keycode::escape),
       KeyAction::tag_key},
      {"p in normal mode", false, PaneMode::normal, false, false, key('p'), KeyAction::ask_clipboard},
      {"Ctrl-p in normal mode", false, PaneMode::normal, false, false, key('p', ctrl), KeyAction::normal_key},
      {"j in normal mode", true, PaneMode::normal, false, false, key('j'), KeyAction::normal_key},
      {"Escape in insert mode", true, PaneMode::insert, false, false, key(host::keycode::escape),
       KeyAction::leave_insert},
      {"p in insert mode", false, PaneMode::insert, false, false, key('p'), KeyAction::insert_key},
      {"Escape in tty mode", false, PaneMode::tty, false, false, key(host::keycode::escape),
       KeyAction::tty_key},
      {"p in tty mode", false, PaneMode::tty, false, false, key('p'), KeyAction::tty_key},
  };
  // Quitting needs no pane, while Alt-n without one is decided as none.
  EXPECT_EQ(app->decideKey(key('c', ctrl)).action, KeyAction::quit) << "no pane at all";
  EXPECT_EQ(app->decideKey(key('n', alt)).action, KeyAction::none) << "no pane at all";
  for (const Case& c : cases) {
    // Each case gets a new pane in slot 0, so no mode or tag state carries over from the row
    // before.
    Pane* pane = add(0, c.is_file ? PaneKind::file : PaneKind::terminal);
    pane->mode = c.mode;
    pane->tag_edit = c.tag_edit;
    app->active = 0;
    app->window_prefix = c.prefix;
    const KeyDecision got = app->decideKey(c.key);
    EXPECT_EQ(got.action, c.action) << c.name;
    if (c.action == KeyAction::focus) {
      EXPECT_EQ(got.direction, c.direction) << c.name;
    }
    EXPECT_EQ(app->window_prefix, c.prefix) << c.name << ": deciding changes nothing";
    pane->deinit(app->allocator);
    Pane::destroy(app->allocator, pane);
    // The pane is already freed, so the slot must be cleared before the next add and before
    // TearDown walks the slots.
    app->panes[0] = nullptr;
  }
}

// Goes through handleKey and not just decideKey, so it also checks that the quit decision comes
// back as Next::quit. One pane serves all cases because each one overwrites the three state
// fields.
TEST_F(KeyRoad, CtrlCQuitsFromEveryState) {
  const Key ctrl_c = key('c', Modifiers::ctrl);
  EXPECT_EQ(*app->handleKey(ctrl_c), Next::quit); // no pane at all
  Pane* pane = add(0);
  struct Case {
    const char* name;
    PaneMode mode;
    bool tag_edit;
    bool prefix;
  };
  const Case cases[] = {
      {"normal", PaneMode::normal, false, false},   {"insert", PaneMode::insert, false, false},
      {"tty", PaneMode::tty, false, false},         {"tag edit", PaneMode::normal, true, false},
      {"after Ctrl-w", PaneMode::tty, false, true},
  };
  for (const Case& c : cases) {
    pane->mode = c.mode;
    pane->tag_edit = c.tag_edit;
    app->window_prefix = c.prefix;
    EXPECT_EQ(*app->handleKey(ctrl_c), Next::quit) << c.name;
  }
}

TEST_F(KeyRoad, TheKeyAfterCtrlWIsAlwaysConsumed) {
  Pane* pane = add(0);
  pane->mode = PaneMode::insert;
  // Planted by hand so that the zero checked further down proves the key sequence cleared it.
  pane->pending_prefix = U'g';
  EXPECT_EQ(*app->handleKey(key('w', Modifiers::ctrl)), Next::frame);
  EXPECT_TRUE(app->window_prefix);
  // The pane is in insert mode, where x would normally be an insert_key. After Ctrl-w it has no
  // binding, yet it is still swallowed: the prefix goes off and the pane keeps its mode.
  EXPECT_EQ(*app->handleKey(key('x')), Next::frame);
  EXPECT_FALSE(app->window_prefix);
  EXPECT_EQ(pane->pending_prefix, 0u);
  EXPECT_EQ(pane->mode, PaneMode::insert);
  EXPECT_EQ(app->active, 0u);
  // Ctrl-w twice leaves the prefix off.
  app->handleKey(key('w', Modifiers::ctrl));
  // With the prefix already set, this key is decided as none and not as window_prefix, so it uses
  // the prefix up instead of setting it again.
  app->handleKey(key('w', Modifiers::ctrl));
  EXPECT_FALSE(app->window_prefix);
}

TEST_F(KeyRoad, AltNWithEverySlotTakenAndAltCWithOneWindowDoNothing) {
  for (std::size_t slot = 0; slot < kPaneSlots; ++slot) add(slot);
  // Slot 0 opens the only column and the remaining slots are stacked below it, so each pane is in
  // the layout as well as in a slot.
  app->layout.appendColumn(0);
  for (std::size_t slot = 1; slot < kPaneSlots; ++slot) app->layout.insert(0, slot, slot);
  // A slot other than 0, so that a focus reset to the first pane would be noticed.
  app->active = 3;
  EXPECT_EQ(*app->handleKey(key('n', Modifiers::alt)), Next::frame);
  EXPECT_EQ(app->active, 3u);
  // Panes were added in slot order and generations count from 1, so slot 3 must still hold
  // generation 4. A pane replaced by a new shell would break the match.
  for (std::size_t slot = 0; slot < kPaneSlots; ++slot) EXPECT_EQ(app->panes[slot]->generation, slot + 1);
  // Six columns already: Alt-c changes nothing.
  app->layout = Layout{};
  for (std::size_t c = 0; c < 6; ++c) app->layout.appendColumn(c);
  // Gives column 0 a second window, the pane in slot 6. Without it the active window would be
  // alone in its column, and Alt-c would do nothing for that reason instead of the six-column
  // limit.
  app->layout.insert(0, 1, 6);
  app->active = 0;
  app->handleKey(key('c', Modifiers::alt));
  EXPECT_EQ(app->layout.column_count, 6u);
  // One window in its column: nothing either.
  app->layout = Layout{};
  app->layout.appendColumn(0);
  app->handleKey(key('c', Modifiers::alt));
  EXPECT_EQ(app->layout.column_count, 1u);
}

TEST_F(KeyRoad, TheToggleKeyAndEscapeChangeModes) {
  Pane* shell = add(0);
  Pane* file = add(1, PaneKind::file);
  // Moves the toggle from Ctrl-b, used in the decision table, to Ctrl-x. The setting holds only
  // the letter; Ctrl is still required.
  app->tty_toggle = U'x';
  const Key toggle = key('x', Modifiers::ctrl);
  app->handleKey(toggle);
  EXPECT_EQ(shell->mode, PaneMode::tty);
  // Set while in tty mode to show that toggling back to normal also drops a half-entered command.
  shell->pending_prefix = U'z';
  app->handleKey(toggle);
  EXPECT_EQ(shell->mode, PaneMode::normal);
  EXPECT_EQ(shell->pending_prefix, 0u);
  // Ctrl-b is no toggle now, and a file pane never toggles.
  app->handleKey(key('b', Modifiers::ctrl));
  EXPECT_EQ(shell->mode, PaneMode::normal);
  app->active = 1;
  app->handleKey(toggle);
  EXPECT_EQ(file->mode, PaneMode::normal);
  // Insert mode makes Escape a leave_insert. The selection and the pending prefix are set as well,
  // because leaving must clear both along with the mode.
  file->mode = PaneMode::insert;
  file->line_selection_active = true;
  file->pending_prefix = U'g';
  app->handleKey(key(host::keycode::escape));
  EXPECT_EQ(file->mode, PaneMode::normal);
  EXPECT_FALSE(file->line_selection_active);
  EXPECT_EQ(file->pending_prefix, 0u);
}

TEST_F(KeyRoad, PInNormalModeAsksTheHostForItsClipboard) {
  add(0);
  // Throws away anything already in the pipe, so the comparison below sees only what p causes.
  written();
  app->handleKey(key('p'));
  // This is the OSC 52 query: c names the clipboard, the question mark asks for its content, and
  // ESC backslash ends the sequence.
  EXPECT_EQ(written(), "\x1b]52;c;?\x1b\\");
}

using Paste = Fixture;

TEST_F(Paste, LinesGoBelowTheCursorLineInAFilePane) {
  struct Case {
    const char* text;
    std::int32_t row;
    const char* expected;
    std::int32_t cursor_row;
  };
  const Case cases[] = {
      {"a\nb", 1, "a\nb\nX", 2}, // cursor on the last line
      {"", 0, "X", 1},           // an empty file
      {"a\n", 0, "a\n\nX", 1},   // the line before a final empty line
      {"a\nb\nc", 0, "a\nX\nb\nc", 1},
      {"a\nb", -3, "a\nX\nb", -2}, // a negative row counts as 0
  };
  // In each case the cursor ends one row below where it started, in column 0: row 1 gives 2, and
  // row -3 gives -2. Counting a negative row as 0 affects where the text goes, not the cursor
  // arithmetic.
  for (const Case& c : cases) {
    Pane* pane = add(0, PaneKind::file);
    app->active = 0;
    // If this assertion ends the test early, the pane is still in slot 0 and TearDown releases it.
    ASSERT_TRUE(pane->text.append(app->allocator, c.text));
    pane->cursor_row = c.row;
    // Starts away from column 0 so that the reset is visible; the flag below is raised for the
    // same reason.
    pane->cursor_col = 3;
    clipboard_dirty = true;
    app->handlePaste("X");
    EXPECT_EQ(pane->text.view(), c.expected) << c.text;
    EXPECT_EQ(pane->cursor_row, c.cursor_row) << c.text;
    EXPECT_EQ(pane->cursor_col, 0);
    EXPECT_TRUE(pane->cursor_placed);
    EXPECT_EQ(yank_register.view(), "X");
    EXPECT_FALSE(clipboard_dirty); // the host's own text is not sent back
    pane->deinit(app->allocator);
    Pane::destroy(app->allocator, pane);
    app->panes[0] = nullptr;
  }
}

TEST_F(Paste, WithoutAnActivePaneOnlyTheTextIsDropped) {
  // Fills the register and raises clipboard_dirty. Both must survive the paste, which shows that
  // handlePaste gives up before storing anything when no pane is active.
  storeYank(app->allocator, "old");
  app->handlePaste("new");
  EXPECT_EQ(yank_register.view(), "old");
  EXPECT_TRUE(clipboard_dirty);
}

using PaneEvents = Fixture;

TEST_F(PaneEvents, EventsOfAnEarlierPaneInTheSlotLeaveTheNewOneAlone) {
  Pane* old_pane = add(3);
  // Copied out now because the pane is freed on the next lines. The slot number alone can't tell
  // the two panes apart; the generation can.
  const std::uint32_t stale = old_pane->generation;
  old_pane->deinit(app->allocator);
  Pane::destroy(app->allocator, old_pane);
  app->panes[3] = nullptr;
  Pane* pane = add(3);
  app->active = 3;
  // The rest of the test means nothing if the generations match, since the stale events would then
  // belong to the new pane.
  ASSERT_NE(pane->generation, stale);
  const std::uint8_t bytes[] = {'h', 'i'};
  app->handlePtyOutput(3, stale, bytes);
  // The two bytes would have moved the cursor to column 2, as they do below with the right
  // generation.
  EXPECT_EQ(pane->terminal.activeScreen().cursor.x, 0);
  // This is the only pane, so acting on the stale exit would have returned quit.
  EXPECT_EQ(app->handlePtyExit(3, stale), Next::frame);
  EXPECT_EQ(app->panes[3], pane);
  app->handlePtyOutput(3, pane->generation, bytes);
  EXPECT_EQ(pane->terminal.activeScreen().cursor.x, 2);
  // Its own exit removes it; the last pane going ends the program.
  EXPECT_EQ(app->handlePtyExit(3, pane->generation), Next::quit);
  // The empty slot also keeps TearDown from releasing the pane again; the local pointer must not
  // be used after this.
  EXPECT_EQ(app->panes[3], nullptr);
}

TEST_F(PaneEvents, RemovingAnInactivePaneKeepsTheActiveOne) {
  add(0);
  Pane* other = add(5);
  app->active = 0;
  EXPECT_EQ(app->handlePtyExit(5, other->generation), Next::frame);
  EXPECT_EQ(app->active, 0u);
  add(7);
  app->active = 0;
  // Now the active pane itself exits. Slot 7 holds the only one left, so the focus has to move
  // there.
  EXPECT_EQ(app->handlePtyExit(0, app->panes[0]->generation), Next::frame);
  EXPECT_EQ(app->active, 7u);
}

// The grid is the window's width less 2 and its height less 1, each at least 1, with at least 2
// columns for a terminal. So 82x25 gives 80x24 for both kinds, while 3x3 gives 2x2 for a terminal
// and 1x2 for a file.
TEST(PaneGrid, WindowLessGutterAndTagWithATwoColumnFloorForTerminals) {
  Pane& terminal_pane = *makePane(heapAllocator());
  Pane& file_pane = *makePane(heapAllocator(), PaneKind::file);
  struct Case {
    std::uint16_t width, height;
    GridSize terminal, file;
  };
  const Case cases[] = {
      {1, 1, {2, 1}, {1, 1}}, {2, 2, {2, 1}, {1, 1}}, {3, 3, {2, 2}, {1, 2}},
      {4, 4, {2, 3}, {2, 3}}, {5, 1, {3, 1}, {3, 1}}, {82, 25, {80, 24}, {80, 24}},
  };
  for (const Case& c : cases) {
    const Rect rect{0, 1, c.width, c.height};
    const GridSize t = paneGrid(terminal_pane, rect);
    const GridSize f = paneGrid(file_pane, rect);
    EXPECT_EQ(t.cols, c.terminal.cols) << c.width << "x" << c.height;
    EXPECT_EQ(t.rows, c.terminal.rows) << c.width << "x" << c.height;
    EXPECT_EQ(f.cols, c.file.cols) << c.width << "x" << c.height;
    EXPECT_EQ(f.rows, c.file.rows) << c.width << "x" << c.height;
  }
  // There is no fixture here, so the panes are released by hand. The checks above use EXPECT,
  // which carries on after a failure, so this loop is still reached.
  for (Pane* pane : {&terminal_pane, &file_pane}) {
    pane->deinit(heapAllocator());
    Pane::destroy(heapAllocator(), pane);
  }
}

} // namespace
} // namespace tolvik::workspace
