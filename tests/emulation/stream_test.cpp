// The stream outside CSI: C0 controls met inside sequences, C1 bytes as
// their ESC forms, the ESC table and its malformed forms, DECALN, cursor
// save and restore, character-set designation and invocation, DCS, APC and
// OSC strings, the callbacks and the action error line; two terminals fed
// at once.
#include "emulation/stream_log.h"
#include "emulation/support/stream_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolvik::emulation {
namespace {

using screen::Charset;
using screen::CharsetSlot;
using screen::CharsetState;
using testing::expectOnlyLogged;
using testing::Pos;
using testing::shown;
using testing::StreamFixture;
using testing::streamLine;
using testing::TerminalState;

using Lines = std::vector<std::string>;
using namespace std::string_view_literals;

// Byte strings go into a terminal through a StreamFixture, and the tests check what they leave
// behind: terminal state, replies, callback counts and exact log lines. The tables build a new
// fixture for each case, so a half-read sequence or an old log line can't reach the next one.
// Where one fixture serves several steps, the parser keeps its place between feeds, and taking the
// log empties it, so the order of feeds and checks matters. This first test needs no terminal: it
// checks the text forms and log lines that later expectations are written in.
TEST(StreamLog, TextForms) {
  const std::uint16_t params[] = {5, 10};
  const std::uint8_t inter[] = {'?', '$'};
  LogText csi;
  formatCsi(csi, CsiCommand{{}, {}, 0, 'A'});
  EXPECT_EQ(csi.view(), "ESC [  {  } A");
  LogText csi2;
  formatCsi(csi2, CsiCommand{inter, params, 1, 'H'});
  EXPECT_EQ(csi2.view(), "ESC [ ?$ { 5, 10 } H"); // separators are not shown
  LogText esc;
  formatEsc(esc, EscCommand{{}, 'D'});
  EXPECT_EQ(esc.view(), "ESC  D");

  // The longest CSI text fits: four intermediates, 24 five-digit values.
  std::uint16_t many[24];
  // 65535 is the widest value 16 bits can print. With 24 of them the text is 183 characters: 6 for
  // "ESC [ ", 4 intermediates, 3 for " { ", 120 digits, 46 for the 23 separators and 4 for " } x".
  std::fill(std::begin(many), std::end(many), 65535);
  const std::uint8_t four[] = {' ', '!', '"', '#'};
  LogText longest;
  formatCsi(longest, CsiCommand{four, many, 0, 'x'});
  // The final byte is written last, so a buffer that is too small would show up as a missing tail.
  EXPECT_TRUE(longest.view().ends_with("65535 } x"));

  testing::LogCapture log;
  logActionError(StreamAction::linefeed, Error::OutOfMemory);
  logInvalidC0(0x03);
  logInvalidC0(0x1A);
  EXPECT_EQ(log.lines(), (Lines{"[warn] stream_terminal: error handling VT action action=linefeed "
                                "err=error.OutOfMemory",
                                "[warn] stream: invalid C0 character, ignoring: 0x3",
                                "[warn] stream: invalid C0 character, ignoring: 0x1a"}));
  EXPECT_EQ(actionName(StreamAction::print), "print");
  EXPECT_EQ(actionName(StreamAction::erase_line_right_unless_pending_wrap),
            "erase_line_right_unless_pending_wrap");
  // The number itself is pinned, so an action inserted or removed ahead of this one in an
  // implicitly numbered enum makes the test fail.
  EXPECT_EQ(static_cast<int>(StreamAction::apc_put), 77);
}

TEST(StreamC0, ControlsInsideASequenceAreExecutedAndTheSequenceGoesOn) {
  StreamFixture f;
  f.answerback = "tolvik";
  // BEL and ENQ inside a CSI, then the sequence completes.
  f.feed("\x1b[?\x07\x05"
         "2004h");
  EXPECT_EQ(f.bells, 1);
  EXPECT_EQ(f.takeReplies(), Lines{"tolvik"});
  EXPECT_TRUE(f.terminal.modes.get(Mode::bracketed_paste));
  // 0x03 logs; 0x00..0x02 say nothing; 0x1C..0x1F inside the escape state log.
  f.feed("\x1b\x00\x01\x02\x03\x1c"
         "7"sv);
  EXPECT_EQ(f.takeLog(), (Lines{streamLine("invalid C0 character, ignoring: 0x3"),
                                streamLine("invalid C0 character, ignoring: 0x1c")}));
  // The closing 7 is read as ESC 7, which saves the cursor. Had one of the five controls ended the
  // escape state, 7 would have been printed instead and nothing saved.
  EXPECT_TRUE(f.terminal.activeScreen().saved_cursor.has_value());
  // SO and SI inside a sequence shift GL.
  f.feed("\x1b[\x0e");
  EXPECT_EQ(f.terminal.activeScreen().charset.gl, CharsetSlot::g1);
  f.feed("\x0f"
         "m");
  EXPECT_EQ(f.terminal.activeScreen().charset.gl, CharsetSlot::g0);
}

TEST(StreamC0, Enquiry) {
  struct Case {
    std::string answerback;
    Lines replies;
  };
  const Case cases[] = {
      {"", {}},
      {"x", {"x"}},
      {std::string(255, 'a'), {std::string(255, 'a')}},
      {std::string(256, 'a'), {}},
  };
  // The limit lies between 255 and 256 bytes. A longer answer is dropped whole, not cut to fit,
  // and an empty one sends no reply at all, not an empty one.
  for (const Case& c : cases) {
    StreamFixture f;
    f.answerback = c.answerback;
    f.feed("\x05");
    EXPECT_EQ(f.takeReplies(), c.replies) << c.answerback.size();
  }
  StreamFixture f;
  // Both callbacks are optional: with them unset, ENQ and BEL must pass without a call through a
  // null function and without a reply.
  f.stream->handler.enquiry_answer = nullptr;
  f.stream->handler.bell = nullptr;
  f.feed("\x05\x07");
  EXPECT_TRUE(f.replies().empty());
}

// ---- ESC ----

TEST(StreamEsc, CharsetDesignationAndInvocation) {
  struct Case {
    std::string_view bytes;
    CharsetState expected;
  };
  using S = CharsetSlot;
  // Builds the expected state from a default CharsetState, so whatever a case doesn't name must
  // still have its default after the feed. The defaults for gl and gr here, g0 and g2, have to
  // match those of CharsetState.
  const auto with = [](std::initializer_list<std::pair<S, Charset>> sets, S gl = S::g0, S gr = S::g2,
                       std::optional<S> single = std::nullopt) {
    CharsetState st;
    for (auto [slot, cs] : sets) st.at(slot) = cs;
    st.gl = gl;
    st.gr = gr;
    st.single_shift = single;
    return st;
  };
  // Some cases end where they began: SO then SI returns GL to g0, and ESC } picks g2, which GR
  // already has. ESC ( B still differs from an untouched terminal, whose g0 starts as utf8 and not
  // ascii.
  const Case cases[] = {
      {"\x1b(0", with({{S::g0, Charset::dec_special}})},
      {"\x1b)A", with({{S::g1, Charset::british}})},
      {"\x1b*B", with({{S::g2, Charset::ascii}})},
      {"\x1b+0", with({{S::g3, Charset::dec_special}})},
      {"\x1b(0\x1b(B", with({{S::g0, Charset::ascii}})},
      {"\x0e", with({}, S::g1)},
      {"\x0e\x0f", with({})},
      {"\x1bN", with({}, S::g0, S::g2, S::g2)},
      {"\x1bO", with({}, S::g0, S::g2, S::g3)},
      {"\x1bn", with({}, S::g2)},
      {"\x1bo", with({}, S::g3)},
      {"\x1b~", with({}, S::g0, S::g1)},
      {"\x1b}", with({}, S::g0, S::g2)},
      {"\x1b|", with({}, S::g0, S::g3)},
      // C1 single shifts inside a sequence.
      {"\x1b[\x8e", with({}, S::g0, S::g2, S::g2)},
      {"\x1b[\x8f", with({}, S::g0, S::g2, S::g3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    StreamFixture f;
    f.feed(c.bytes);
    EXPECT_EQ(f.terminal.activeScreen().charset, c.expected);
    EXPECT_TRUE(StreamFixture::sameBytewise({}, c.bytes));
  }
}

TEST(StreamEsc, MalformedForms) {
  // Intermediates in the charset message are listed as decimal byte values: ( is 40, - is 45 and a
  // space is 32. In the ESC form they appear as characters, so a space intermediate gives three
  // spaces in a row and none gives two. ESC B and ESC 0 are split literals because B and 0 are hex
  // digits and would join the escape before them.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\x1b#3", "unimplemented ESC action: ESC # 3"},
      {"\x1b$8", "unimplemented ESC action: ESC $ 8"},
      {"\x1b(M", "invalid reverse index command: ESC ( M"},
      {"\x1b((0", "invalid charset intermediate: { 40, 40 }"},
      {"\x1b-A", "invalid charset intermediate: { 45 }"},
      {"\x1b B", "invalid charset intermediate: { 32 }"},
      {"\x1b"
       "B",
       "invalid charset intermediate: {  }"},
      {"\x1b"
       "0",
       "invalid charset intermediate: {  }"},
      {"\x1b#7", "invalid command: ESC # 7"},
      {"\x1b#=", "unimplemented setMode: ESC # ="},
      {"\x1b#>", "unimplemented setMode: ESC # >"},
      {"\x1b#D", "invalid index command: ESC # D"},
      {"\x1b#E", "invalid next line command: ESC # E"},
      {"\x1b#H", "invalid tab set command: ESC # H"},
      {"\x1b#N", "invalid single shift 2 command: ESC # N"},
      {"\x1b#O", "invalid single shift 3 command: ESC # O"},
      {"\x1b#n", "invalid locking shift 2 command: ESC # n"},
      {"\x1b#o", "invalid locking shift 3 command: ESC # o"},
      {"\x1b#|", "invalid locking shift 3 right command: ESC # |"},
      {"\x1b#}", "invalid locking shift 2 right command: ESC # }"},
      {"\x1b#~", "invalid locking shift 1 right command: ESC # ~"},
      {"\x1b V", "unimplemented ESC callback: ESC   V"},
      {"\x1b W", "unimplemented ESC callback: ESC   W"},
      {"\x1b Z", "unimplemented ESC callback: ESC   Z"},
      {"\x1b c", "invalid full reset command: ESC   c"},
      {"\x1bQ", "unimplemented ESC action: ESC  Q"},
      {"\x1b!#1", "unimplemented ESC action: ESC !# 1"},
  };
  for (const auto& [bytes, text] : cases) expectOnlyLogged(bytes, text);
}

TEST(StreamEsc, StringTerminatorAloneDoesNothing) {
  StreamFixture f;
  const TerminalState before = f.state();
  // The second form carries an intermediate. Unlike the finals in the malformed table, a backslash
  // is accepted with one and logs nothing.
  f.feed("\x1b\\\x1b!\\");
  EXPECT_EQ(f.state(), before);
  EXPECT_EQ(f.takeLog(), Lines{});
}

TEST(StreamEsc, SaveAndRestoreCursor) {
  StreamFixture f(10, 5);
  f.feed("\x1b[1;31m\x1b(0\x1b[?6h\x1b[1\"q");
  f.moveCursor(6, 3); // after origin mode, which homes the cursor
  // A copy, not a reference: the cursor's style is reset below, and the comparison needs the value
  // as it was when saved.
  const screen::Style saved_style = f.terminal.activeScreen().cursor.style;
  f.feed("\x1b"
         "7");
  f.moveCursor(0, 0);
  // Style, charset, origin mode and protection are each put back to the opposite of what was
  // saved. A restore that left one out would then fail that attribute's own check.
  f.feed("\x1b[m\x1b(B\x1b[?6l\x1b[0\"q");
  f.feed("\x1b"
         "8");
  const screen::Screen& s = f.terminal.activeScreen();
  EXPECT_EQ(f.cursor(), (Pos{6, 3}));
  EXPECT_EQ(s.cursor.style, saved_style);
  EXPECT_NE(s.cursor.style_id, 0); // current in the page again
  EXPECT_EQ(s.charset.at(CharsetSlot::g0), Charset::dec_special);
  EXPECT_TRUE(f.terminal.modes.get(Mode::origin));
  EXPECT_TRUE(s.cursor.protected_);

  // Nothing saved: the defaults. CSI u restores as ESC 8 does.
  StreamFixture g(10, 5);
  // Position, style and charset are first moved off their defaults, so the checks show that the
  // restore really wrote the defaults and didn't just leave the terminal alone.
  g.moveCursor(4, 4);
  g.feed("\x1b[1m\x1b(0\x1b[u");
  EXPECT_EQ(g.cursor(), (Pos{0, 0}));
  EXPECT_TRUE(g.terminal.activeScreen().cursor.style.isDefault());
  EXPECT_EQ(g.terminal.activeScreen().charset, CharsetState{});
}

TEST(StreamEsc, ProtectionFullResetAndIdentification) {
  StreamFixture f;
  f.feed("\x1bV");
  EXPECT_TRUE(f.terminal.activeScreen().cursor.protected_);
  EXPECT_EQ(f.terminal.activeScreen().protected_mode, screen::ProtectedMode::iso);
  f.feed("\x1bW");
  EXPECT_FALSE(f.terminal.activeScreen().cursor.protected_);
  // ESC W ends protection for the cursor, but the screen's protected mode stays iso. The two are
  // separate pieces of state and must not be cleared together here.
  EXPECT_EQ(f.terminal.activeScreen().protected_mode, screen::ProtectedMode::iso);
  // One mode is switched on and the tab stops are cleared before the reset, so both have something
  // to recover from. The c stands apart because it is a hex digit.
  f.feed("\x1b[?2004h\x1b[3g\x1b"
         "c");
  EXPECT_FALSE(f.terminal.modes.get(Mode::bracketed_paste));
  // The cleared stops are back at their default spacing of eight. Just one fits the fixture's
  // default width, while a 20-column terminal has 8 and 16.
  EXPECT_EQ(f.state().tabstops, std::vector<std::size_t>{8});
  f.feed("\x1bZ");
  EXPECT_EQ(f.takeReplies(), Lines{"\x1b[?62;22c"});
}

TEST(StreamEsc, DecalnFillsTheScreenAndResetsMarginsAndOrigin) {
  StreamFixture f(6, 3);
  // Bold, underline, a palette foreground, an RGB background and an underline colour. Of these,
  // DECALN is expected to keep just the foreground and background.
  f.feed("\x1b[1;4;38;5;3;48;2;1;2;3;58;5;9m");
  f.terminal.scrolling_region = {1, 2, 1, 4};
  f.terminal.modes.set(Mode::origin, true);
  f.moveCursor(3, 2);
  f.feed("\x1b#8");
  EXPECT_EQ(f.rows(), (Lines{"EEEEEE", "EEEEEE", "EEEEEE"}));
  EXPECT_EQ(f.cursor(), (Pos{0, 0}));
  EXPECT_EQ(f.terminal.scrolling_region, ScrollingRegion::full(6, 3));
  EXPECT_FALSE(f.terminal.modes.get(Mode::origin));
  // Built up from a default style, so the comparison also proves that bold, underline and the
  // underline colour are gone from the cursor and from the first and last cells of the fill.
  screen::Style expected;
  expected.fg_color = screen::Style::Color::palette(3);
  expected.bg_color = screen::Style::Color::rgb({1, 2, 3});
  EXPECT_EQ(f.terminal.activeScreen().cursor.style, expected);
  EXPECT_EQ(f.styleAt(0, 0), expected);
  EXPECT_EQ(f.styleAt(5, 2), expected);
  EXPECT_EQ(f.takeLog(), Lines{});
}

TEST(StreamEsc, DecalnFailingToStoreTheStyleChangesNothing) {
  testing::SwitchAllocator alloc;
  StreamFixture f({6, 3, &alloc});
  f.feed("\x1b[1;31m");
  // A cell in the cursor's style, as printing leaves it, keeps that style
  // stored while the cursor lets go of it.
  screen::Screen& scr = f.terminal.activeScreen();
  screen::Page& page = scr.cursor.page_pin->node->page;
  // The cell's reference is set up by hand in three parts that belong together: a use count in the
  // style set, the id in the cell and the styled flag on its row.
  ASSERT_TRUE(page.styles.use(page.base(), scr.cursor.style_id));
  scr.cursor.page_cell->setStyleId(scr.cursor.style_id);
  scr.cursor.page_row->setStyled(true);
  // Fill the page's style set so the new style needs a grown page.
  for (std::uint32_t i = 0;; ++i) {
    screen::Style s;
    s.fg_color =
        screen::Style::Color::rgb({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7});
    if (!page.styles.add(page.base(), s)) break;
  }
  // Away from the home position, so that a DECALN which homed the cursor before failing would be
  // caught by the state comparison.
  f.moveCursor(2, 1);
  const TerminalState before = f.state();
  // Memory is refused for this one feed. The snapshot is taken before it, and the switch goes back
  // before the checks and the later feed.
  alloc.failing = true;
  f.feed("\x1b#8");
  alloc.failing = false;
  const Lines log = f.takeLog();
  ASSERT_FALSE(log.empty());
  // Other lines may come before the action error, so just the last one is compared.
  EXPECT_EQ(log.back(),
            "[warn] stream_terminal: error handling VT action action=decaln err=error.OutOfMemory");
  EXPECT_EQ(f.state(), before);
  // The stream goes on with the next byte.
  f.feed("\x1b[?2004h");
  EXPECT_TRUE(f.terminal.modes.get(Mode::bracketed_paste));
}

TEST(StreamC1, BytesInsideASequenceActAsTheirEscForms) {
  struct Case {
    std::string_view bytes;
    Lines log;
  };
  // The ESC final is the C1 byte less 0x40: 0x84 becomes 0x44, which is D. Cases with a second
  // line are those whose ESC form is itself rejected; the others log nothing beyond the
  // translation.
  const Case cases[] = {
      {"\x1b[\x80",
       {"[info] stream: executing C1 0x80 as ESC @", streamLine("unimplemented ESC action: ESC  @")}},
      {"\x1b[\x81",
       {"[info] stream: executing C1 0x81 as ESC A", streamLine("invalid charset intermediate: {  }")}},
      {"\x1b[\x82",
       {"[info] stream: executing C1 0x82 as ESC B", streamLine("invalid charset intermediate: {  }")}},
      {"\x1b[\x99",
       {"[info] stream: executing C1 0x99 as ESC Y", streamLine("unimplemented ESC action: ESC  Y")}},
      {"\x1b(\x95",
       {"[info] stream: executing C1 0x95 as ESC U", streamLine("unimplemented ESC action: ESC  U")}},
      {"\x1b[\x84", {"[info] stream: executing C1 0x84 as ESC D"}},
      {"\x1b[\x85", {"[info] stream: executing C1 0x85 as ESC E"}},
      {"\x1b[\x88", {"[info] stream: executing C1 0x88 as ESC H"}},
      {"\x1b[\x8d", {"[info] stream: executing C1 0x8d as ESC M"}},
      {"\x1bP\x96", {"[info] stream: executing C1 0x96 as ESC V"}},
      {"\x1b_\x97", {"[info] stream: executing C1 0x97 as ESC W"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    StreamFixture f(20, 4);
    f.feed(c.bytes);
    EXPECT_EQ(f.takeLog(), c.log);
    // The C1 byte ends the sequence or string it arrived in, whether CSI, charset designation, DCS
    // or APC, so nothing of it is left for later bytes to complete.
    EXPECT_EQ(f.stream->parser.state, Parser::State::ground);
  }

  StreamFixture f(20, 4);
  f.moveCursor(3, 1);
  // 0x88 acts as ESC H and sets a stop at the cursor's column, 3, beside the defaults 8 and 16.
  // The 5 already collected is dropped with its CSI.
  f.feed("\x1b[5\x88");
  EXPECT_EQ(f.state().tabstops, (std::vector<std::size_t>{3, 8, 16}));
  f.feed("\x1b[\x96");
  EXPECT_EQ(f.terminal.activeScreen().protected_mode, screen::ProtectedMode::iso);
  EXPECT_TRUE(f.terminal.activeScreen().cursor.protected_);
  f.feed("\x1b[\x97");
  EXPECT_FALSE(f.terminal.activeScreen().cursor.protected_);
  f.feed("\x1b[\x9a");
  EXPECT_EQ(f.takeReplies(), Lines{"\x1b[?62;22c"});
}

// ---- strings ----

TEST(StreamStrings, DcsApcSosAndPmAreConsumedWithoutEffect) {
  const std::string_view cases[] = {
      "\x1bP1$qm\x1b\\",              // DECRQSS
      "\x1bP+q544e\x1b\\",            // termcap request
      "\x1b_Gi=1,a=q,q=2;AAAA\x1b\\", // a quiet graphics query: nothing stored or answered
      "\x1b_xyz\x1b\\",               // not a graphics command
      "\x1bXsos\x1b\\",
      "\x1b^pm\x1b\\",
      "\x1b_xyz\x1b[?2004h", // ended by another sequence, which applies
  };
  for (std::string_view bytes : cases) {
    SCOPED_TRACE(shown(bytes));
    StreamFixture f;
    // The expected state is the one before the feed. The single case ending in h also completes a
    // mode sequence, so that mode is added by hand.
    TerminalState expected = f.state();
    if (bytes.ends_with("h")) expected.modes.set(Mode::bracketed_paste, true);
    f.feed(bytes);
    EXPECT_EQ(f.state(), expected);
    EXPECT_TRUE(f.replies().empty());
    EXPECT_EQ(f.takeLog(), Lines{});
    EXPECT_EQ(f.stream->parser.state, Parser::State::ground);
    // The handler must let go of its string even when a new sequence cut it off and no terminator
    // arrived.
    EXPECT_EQ(f.stream->handler.apc.kind(), graphics::ApcHandler::Kind::inactive);
  }
}

TEST(StreamOsc, TitleIconAndHyperlinks) {
  StreamFixture f;
  f.feed("\x1b]2;hello\x07");
  // The stored title includes its closing NUL, and the sv literal keeps that NUL in the expected
  // value: six bytes for "hello".
  EXPECT_EQ(f.terminal.title.view(), "hello\0"sv);
  f.feed("\x1b]0;w\xc3\xa9rld\x1b\\");
  EXPECT_EQ(f.terminal.title.view(), "w\xc3\xa9rld\0"sv);
  EXPECT_EQ(f.title_changes, 2);
  // 0xC3 opens a two-byte character, but the terminator follows instead of its second byte. The
  // request is refused whole: the old title stays and the callback isn't called again.
  f.feed("\x1b]2;bad\xc3\x07");
  EXPECT_EQ(f.terminal.title.view(), "w\xc3\xa9rld\0"sv);
  EXPECT_EQ(f.title_changes, 2);
  f.feed("\x1b]1;icon\x07");
  EXPECT_EQ(f.takeLog(), (Lines{streamLine("change title request: invalid utf-8, ignoring request"),
                                "[info] stream: OSC 1 (change icon) received and ignored icon=icon"}));

  const std::string long_title(2000, 't');
  f.feed("\x1b]2;" + long_title + "\x07");
  // The limit counts text without the NUL, so 2000 bytes become 1024 plus the terminator.
  EXPECT_EQ(f.terminal.title.view(), long_title.substr(0, 1024) + '\0');
  EXPECT_EQ(f.takeLog(),
            Lines{"[warn] stream_terminal: title length 2000 exceeds max length 1024, truncating"});

  f.feed("\x1b]8;id=a;https://example.com\x1b\\");
  EXPECT_NE(f.terminal.activeScreen().cursor.hyperlink_id, 0);
  // An empty URI closes the open link, which puts the cursor's id back to 0, the value for no
  // link.
  f.feed("\x1b]8;;\x1b\\");
  EXPECT_EQ(f.terminal.activeScreen().cursor.hyperlink_id, 0);
  EXPECT_EQ(f.takeLog(), Lines{});
  EXPECT_TRUE(f.replies().empty());
}

TEST(StreamOsc, AFailedHyperlinkStartWritesTheActionErrorLine) {
  testing::SwitchAllocator alloc;
  StreamFixture f({10, 3, &alloc});
  // Switched on after the fixture is built, so the refused allocation belongs to the link and not
  // to the terminal's own setup.
  alloc.failing = true;
  f.feed("\x1b]8;;https://example.com\x1b\\");
  alloc.failing = false;
  EXPECT_EQ(
      f.takeLog(),
      Lines{"[warn] stream_terminal: error handling VT action action=start_hyperlink err=error.OutOfMemory"});
  EXPECT_EQ(f.terminal.activeScreen().cursor.hyperlink_id, 0);
}

TEST(StreamOsc, CommandsWithoutAnEffectChangeNothing) {
  // Several of these are colour queries, marked by ?, and they must stay unanswered. The log isn't
  // checked here, so a command may write a line and still pass.
  const std::string_view cases[] = {
      "\x1b]52;c;aGVsbG8=\x07", "\x1b]7;file:///tmp\x07", "\x1b]9;hello\x07",         "\x1b]4;1;?\x07",
      "\x1b]10;?\x07",          "\x1b]133;D\x07",         "\x1b]21;foreground=?\x07",
  };
  for (std::string_view bytes : cases) {
    SCOPED_TRACE(shown(bytes));
    StreamFixture f;
    const TerminalState before = f.state();
    f.feed(bytes);
    EXPECT_EQ(f.state(), before);
    EXPECT_TRUE(f.replies().empty());
  }
}

// ---- two terminals ----

TEST(StreamFixtureTest, TwoTerminalsFedAtOnceDoNotInterfere) {
  StreamFixture a(10, 3);
  StreamFixture b({12, 4, nullptr, true, false});
  // Each holds its own sequence half-way while the other is fed.
  a.feed("\x1b[?20");
  b.feed("\x1b[3");
  a.feed("04h\x1b(0\x1b[5");
  b.feed(" q\x1b[6");
  // Both get the same final byte, so the answers can differ only through the parameter each parser
  // holds: 5 asks for the status, 6 for the cursor position.
  a.feed("n");
  b.feed("n");
  EXPECT_TRUE(a.terminal.modes.get(Mode::bracketed_paste));
  EXPECT_FALSE(b.terminal.modes.get(Mode::bracketed_paste));
  EXPECT_EQ(a.terminal.activeScreen().charset.at(CharsetSlot::g0), Charset::dec_special);
  EXPECT_EQ(b.terminal.activeScreen().charset.at(CharsetSlot::g0), Charset::utf8);
  EXPECT_EQ(b.terminal.activeScreen().cursor.cursor_style, screen::CursorStyle::underline);
  EXPECT_EQ(a.terminal.activeScreen().cursor.cursor_style, screen::CursorStyle::block);
  EXPECT_EQ(a.takeReplies(), Lines{"\x1b[0n"});
  EXPECT_EQ(b.takeReplies(), Lines{"\x1b[1;1R"});
}

} // namespace
} // namespace tolvik::emulation
