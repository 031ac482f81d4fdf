/*
 * Drives a terminal pane that has no shell behind it and checks the exact bytes it writes. Keys go
 * in through sendKey, or a switch to tty mode through enterTty, and the result is read back from
 * the other end of a pty pair. The fixture holds one pane at a time, so a test calls make() before
 * it touches the pane. The prompt tests first feed shell output, which sets up the prompt marks
 * and the shell's cursor, and only then place the editor cursor and enter tty mode.
 */
#include "workspace/pane/pane.h"

#include "host/input_parser.h"
#include "screen/screen.h"
#include "workspace/pane/support/pane_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tolvik::workspace {
namespace {

using testing::PaneAllocator;
using testing::PtyPair;

// A terminal pane without a shell whose writes the test reads from a pty.
class TtyPane : public ::testing::Test {
protected:
  PaneAllocator alloc;
  PtyPair pty;
  // Null whenever no pane is held, which is what lets release() run at any time, even twice in a
  // row.
  Pane* pane = nullptr;

  void make(std::uint16_t cols, std::uint16_t rows) {
    // A table loop calls make() once per case, so the previous pane goes back to the allocator
    // before the pointer is overwritten.
    release();
    pane = testing::makePane(alloc, cols, rows);
    ASSERT_NE(pane, nullptr);
    // The descriptor is only lent to the pane; release() takes it back by setting -1 before the
    // pane is given up.
    pane->master_fd = pty.master();
  }
  void release() {
    if (pane == nullptr) return;
    pane->master_fd = -1; // the pty pair closes its own descriptors
    testing::releasePane(alloc, pane);
    pane = nullptr;
  }
  void TearDown() override { release(); }
};

// ---- sendKey ----

// The key the host terminal's bytes parse to.
host::Key parseKey(std::string_view bytes) {
  host::KeyTextBuffer text_buffer{};
  const auto result = host::parseInput(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      nullptr, text_buffer);
  // One table entry has to be exactly one key: leftover bytes would mean the parser saw a shorter
  // sequence than the case intends.
  EXPECT_EQ(result.consumed, bytes.size());
  EXPECT_TRUE(result.event && std::holds_alternative<host::Key>(*result.event));
  // The checks above do not stop the function, so this return keeps std::get from throwing on a
  // missing or different event; the caller then goes on with an empty key.
  if (!result.event || !std::holds_alternative<host::Key>(*result.event)) return {};
  host::Key key = std::get<host::Key>(*result.event);
  // The text may point into the parser's buffer: keep a copy that lives on.
  static std::vector<std::string> texts;
  if (key.text) key.text = texts.emplace_back(*key.text);
  return key;
}

TEST_F(TtyPane, SendKeyEncodesWhatTheHostSentInEitherForm) {
  struct Case {
    const char* what;
    std::string host; // bytes from the host terminal
    // A std::string rather than a C string, because Ctrl-@ is expected as a single zero byte,
    // which would end a C string at length 0. Empty means that the key sends nothing.
    std::string pty;  // bytes the shell gets
  };
  // In the kitty forms the second number is 1 plus the modifier bits (shift 1, alt 2, ctrl 4), so
  // 5 is Ctrl, 6 Ctrl-Shift and 7 Ctrl-Alt. A Ctrl chord gives the code point's low five bits: "["
  // is 91, and 91 - 64 = 27, the Escape byte. Arrows come out in one plain form, whatever
  // modifiers or application mode came in.
  const std::vector<Case> cases = {
      // legacy forms
      {"text", "a", "a"},
      {"UTF-8 text", "\xc3\xa9", "\xc3\xa9"},
      {"Ctrl-a", "\x01", "\x01"},
      {"Ctrl-z", "\x1a", "\x1a"},
      {"Ctrl-]", "\x1d", "\x1d"},
      {"Ctrl-\\", "\x1c", "\x1c"},
      {"Alt-x: the legacy form carries no text, and a bare code point sends nothing", "\x1bx", ""},
      {"Left", "\x1b[D", "\x1b[D"},
      {"Right", "\x1b[C", "\x1b[C"},
      {"Up", "\x1b[A", "\x1b[A"},
      {"Down", "\x1b[B", "\x1b[B"},
      {"Up, application mode", "\x1bOA", "\x1b[A"},
      {"Backspace", "\x7f", "\x7f"},
      {"Tab", "\t", "\t"},
      {"Enter", "\r", "\r"},
      {"Home", "\x1b[H", ""},
      {"End", "\x1b[F", ""},
      {"Page Up", "\x1b[5~", ""},
      {"Page Down", "\x1b[6~", ""},
      {"Delete", "\x1b[3~", ""},
      {"F1", "\x1bOP", ""},
      {"F5", "\x1b[15~", ""},
      // kitty forms (flags 29: every key as an escape code, with its text)
      {"kitty text", "\x1b[97;;97u", "a"},
      {"kitty shifted text", "\x1b[97:65;2;65u", "A"},
      {"kitty Ctrl-a", "\x1b[97;5u", "\x01"},
      {"kitty Ctrl-Shift-a", "\x1b[97:65;6u", "\x01"},
      {"kitty Ctrl-@", "\x1b[64;5u", std::string(1, '\0')},
      {"kitty Ctrl-[", "\x1b[91;5u", "\x1b"},
      {"kitty Ctrl-]", "\x1b[93;5u", "\x1d"},
      {"kitty Ctrl-^", "\x1b[94;5u", "\x1e"},
      {"kitty Ctrl-_", "\x1b[95;5u", "\x1f"},
      {"kitty Ctrl-Alt-b", "\x1b[98;7u", "\x02"},
      {"kitty Ctrl-1 with text", "\x1b[49;5;49u", "1"},
      {"kitty Ctrl-1 without text", "\x1b[49;5u", ""},
      {"kitty Alt-x", "\x1b[120;3;120u", "x"},
      {"kitty Enter", "\x1b[13u", "\r"},
      {"kitty Tab", "\x1b[9u", "\t"},
      {"kitty Backspace", "\x1b[127u", "\x7f"},
      {"kitty Escape", "\x1b[27u", "\x1b"},
      {"kitty Shift-Tab", "\x1b[9;2u", "\t"},
      {"kitty Left", "\x1b[1;1D", "\x1b[D"},
      {"kitty Ctrl-Left", "\x1b[1;5D", "\x1b[D"},
      {"kitty Home", "\x1b[1;1H", ""},
      {"kitty Delete", "\x1b[3;1~", ""},
      {"kitty F12", "\x1b[24~", ""},
      {"kitty Caps Lock", "\x1b[57358u", ""},
  };
  make(20, 5);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    pane->sendKey(parseKey(tc.host));
    // The pane and pty are shared by all cases, so this comparison relies on written() handing
    // over just the bytes since the last call.
    EXPECT_EQ(pty.written(), tc.pty);
  }
}

// Builds the keys by hand, without the parser, to fix the precedence: Ctrl-a carrying the text "a"
// sends 0x01, while Ctrl-{ has no control byte and falls back to its text. Text that is present
// but empty sends nothing, even with the code point "q".
TEST_F(TtyPane, SendKeyCtrlChordsWinOverTextAndOtherCodePointsIgnoreCtrl) {
  struct Case {
    const char* what;
    host::Key key;
    std::string pty;
  };
  const host::Modifiers ctrl{host::Modifiers::ctrl};
  const host::Modifiers ctrl_shift{host::Modifiers::ctrl | host::Modifiers::shift};
  const std::vector<Case> cases = {
      {"Ctrl-a carrying text", {"a", 'a', {}, {}, ctrl}, "\x01"},
      {"Ctrl-Shift-A as upper case", {"A", 'A', {}, {}, ctrl_shift}, "\x01"},
      {"Ctrl-Z", {std::nullopt, 'Z', {}, {}, ctrl}, "\x1a"},
      {"Ctrl-Enter", {std::nullopt, host::keycode::enter, {}, {}, ctrl}, "\r"},
      {"Ctrl-Escape", {std::nullopt, host::keycode::escape, {}, {}, ctrl}, "\x1b"},
      {"Ctrl-é with text", {"\xc3\xa9", 0xe9, {}, {}, ctrl}, "\xc3\xa9"},
      {"Ctrl-{ (not a chord)", {"{", '{', {}, {}, ctrl}, "{"},
      {"empty text", {"", 'q', {}, {}, {}}, ""},
      {"Insert", {std::nullopt, host::keycode::insert, {}, {}, {}}, ""},
  };
  make(20, 5);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    pane->sendKey(tc.key);
    EXPECT_EQ(pty.written(), tc.pty);
  }
}

// ---- enterTty and the prompt click ----

constexpr std::string_view kPrompt = "\x1b]133;A;cl=line\x07$ \x1b]133;B\x07";

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct ClickCase {
  const char* what;
  std::uint16_t cols;
  std::uint16_t rows;
  std::string output; // what the shell printed
  std::int32_t row;   // editor cursor, in rows below the viewport's top
  std::int32_t col;
  std::string arrows; // what entering tty mode writes
};

// The number of arrows is the distance in characters, not in cells of the grid. With "hello" the
// shell is at column 7, so column 3 takes 7 - 3 = 4 Lefts. In the wrapped input the shell is after
// character 14 and "b" is character 1, so going back takes 13 Lefts across the row break.
TEST_F(TtyPane, EnterTtyMovesTheShellCursorToTheEditorCursor) {
  const std::string left = "\x1b[D", right = "\x1b[C";
  const std::string five = std::string(kPrompt) + "hello"; // input in columns 2..6, the shell at 7
  const std::string at_h = five + "\x1b[5D";               // the shell on the "h"
  // 14 characters in 10 columns: row 0 "$ abcdefgh", row 1 "ijklmn", the shell at row 1 column 6.
  const std::string wrapped = std::string(kPrompt) + "abcdefghijklmn";
  // The escape counts from 1, so this is row 0, column 3: the "b". From there row 1, column 2 is
  // character 8 + 2 = 10, nine Rights away.
  const std::string wrapped_at_b = wrapped + "\x1b[1;4H";
  const std::vector<ClickCase> cases = {
      {"back to the second character", 20, 5, five, 0, 3, repeat(left, 4)},
      {"forward within the line", 20, 5, at_h, 0, 4, repeat(right, 2)},
      {"beyond the end: just past the last character", 20, 5, at_h, 0, 15, repeat(right, 5)},
      {"onto the prompt text: to the first input cell", 20, 5, five, 0, 0, repeat(left, 5)},
      {"a negative column counts as column 0", 20, 5, five, 0, -4, repeat(left, 5)},
      {"the same cell", 20, 5, at_h, 0, 2, ""},
      {"above the prompt's first row", 20, 5, "out\r\n" + five, 0, 3, ""},
      {"below the viewport", 20, 5, five, 5, 3, ""},
      {"a column past the grid", 20, 5, five, 0, 20, ""},
      {"no click option", 20, 5, "\x1b]133;A\x07$ \x1b]133;B\x07hello", 0, 3, ""},
      {"not at a prompt", 20, 5, five + "\x1b]133;C\x07\r\nout", 1, 1, ""},
      {"the alternate screen", 20, 5, five + "\x1b[?1049h", 0, 3, ""},
      {"a wrapped line, back onto the row above", 10, 5, wrapped, 0, 3, repeat(left, 13)},
      {"a wrapped line, forward onto the row below", 10, 5, wrapped_at_b, 1, 2, repeat(right, 9)},
      {"a wrapped line, beyond its end", 10, 5, wrapped_at_b, 1, 8, repeat(right, 13)},
      {"a line that does not wrap ends the walk", 20, 5, at_h + "\x1b[2;1Hxyz\x1b[1;3H", 1, 2,
       repeat(right, 5)},
      {"a continuation block without a prompt row", 20, 5,
       "out\r\n\x1b]133;A;k=c;cl=line\x07> \x1b]133;B\x07"
       "abc",
       1, 3, repeat(left, 2)},
      {"above a continuation block without a prompt row", 20, 5,
       "out\r\n\x1b]133;A;k=c;cl=line\x07> \x1b]133;B\x07"
       "abc",
       0, 3, ""},
      {"under scrolled-off history", 20, 5, repeat("line\r\n", 12) + five, 4, 3, repeat(left, 4)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    // A fresh pane per case, since the output leaves prompt marks, history or the alternate screen
    // behind and enterTty leaves the mode at tty.
    make(tc.cols, tc.rows);
    testing::feed(*pane, tc.output);
    // Read after feeding, because output can scroll the view. Twelve lines and a prompt make 13
    // rows; with 5 visible the top is 8, and case row 4 becomes row 12 of the page list.
    const std::uint64_t top = pane->terminal.activeScreen().pages.scrollPosition().offset;
    pane->cursor_row = static_cast<std::int32_t>(top) + tc.row;
    pane->cursor_col = tc.col;
    // Selections and a pending prefix are set on purpose, so the checks below show that enterTty
    // clears them, also in the cases where no arrows are written.
    pane->char_selection_active = true;
    pane->line_selection_active = true;
    pane->pending_prefix = U'd';
    pane->enterTty();
    EXPECT_EQ(pty.written(), tc.arrows);
    EXPECT_EQ(pane->mode, PaneMode::tty);
    EXPECT_FALSE(pane->char_selection_active);
    EXPECT_FALSE(pane->line_selection_active);
    EXPECT_EQ(pane->pending_prefix, 0u);
    EXPECT_EQ(pane->cursor_row, static_cast<std::int32_t>(top) + tc.row); // the editor cursor stays
  }
}

// The view scrolled back: the prompt row lies below the viewport but in
// the page list, and the shell's cursor still goes to the editor's.
TEST_F(TtyPane, EnterTtyReachesThePromptBelowAScrolledBackView) {
  make(20, 5);
  testing::feed(*pane, repeat("line\r\n", 12) + std::string(kPrompt) + "hello");
  screen::PageList& pages = pane->terminal.activeScreen().pages;
  const std::uint64_t bottom = pages.scrollPosition().offset;
  pane->scrollBy(-3);
  // Without this check the test could pass on an unscrolled view and prove nothing about a prompt
  // outside the viewport.
  ASSERT_EQ(pages.scrollPosition().offset, bottom - 3);
  pane->cursor_row = static_cast<std::int32_t>(bottom) + 4; // the prompt's row, 7 rows below the view's top
  pane->cursor_col = 3;
  pane->enterTty();
  EXPECT_EQ(pty.written(), repeat("\x1b[D", 4));
  EXPECT_EQ(pane->mode, PaneMode::tty);
}

TEST_F(TtyPane, ANegativeDescriptorWritesNothing) {
  make(20, 5);
  // The pty stays open in the fixture, so anything written by mistake would still have to come
  // from the pane's own descriptor, which is now gone.
  pane->master_fd = -1;
  testing::feed(*pane, std::string(kPrompt) + "hello");
  // Same prompt and column as the first case of the click table, where a live descriptor gets four
  // Left arrows.
  pane->cursor_col = 3;
  pane->sendKey(parseKey("a"));
  pane->enterTty();
  // The mode changes even though no arrows can be sent.
  EXPECT_EQ(pane->mode, PaneMode::tty);
  EXPECT_EQ(pty.written(), "");
}

} // namespace
} // namespace tolvik::workspace
