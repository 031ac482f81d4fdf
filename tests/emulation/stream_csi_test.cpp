// CSI dispatch end to end: bytes through Stream::next, the terminal state
// and the replies out. One table per family for the accepted forms, and
// one table over the malformed forms of every final (wrong intermediates,
// wrong parameter counts and values, colons where they are refused): the
// exact log line is written and nothing else changes.
#include "emulation/support/stream_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolvik::emulation {
namespace {

using testing::Pos;
using testing::shown;
using testing::StreamFixture;
using testing::streamLine;
using testing::TerminalState;

// One row of the malformed tables: the input and the one log line it must leave. Both views point
// at string literals, so they stay valid for as long as the tables do. A view built from a literal
// ends at the first zero byte, so an input containing one would be cut short without any
// complaint.
struct Logged {
  std::string_view bytes;
  // Holds either the bare message or, where the level or the source differs, the full line with
  // its prefix, such as the rows that begin with "[warn] parser:" and "[err] stream:".
  std::string_view line;
};

// Unpacks a row for the helper of the same name. The qualification is needed: plain lookup would
// stop at this one-argument overload, and a call with two views would not compile.
void expectOnlyLogged(const Logged& c) { testing::expectOnlyLogged(c.bytes, c.line); }

// Nearly every final appears twice, once with one parameter too many and once with an intermediate
// it does not take. CUP accepts two parameters, so it takes three to be refused. Aliases share a
// handler, and the two messages show it differently: CSI > k is reported under the letter A, while
// CSI 1;2 k echoes the k that was received. The same holds for j under D, the backquote under G
// and f under H.
TEST(StreamCsiMalformed, CountTakingFinals) {
  // The text is compared exactly, spaces included. An echo has the intermediates between "ESC [ "
  // and " {", so two spaces there mean none were given. In the row for CSI space B the line ends
  // in two spaces, the first from the message and the second the intermediate itself; an editor
  // that trims string contents would break it.
  const Logged cases[] = {
      {"\x1b[1;2A", "invalid cursor up command: ESC [  { 1, 2 } A"},
      {"\x1b[?1A", "ignoring unimplemented CSI A with intermediates: ?"},
      {"\x1b[1;2k", "invalid cursor up command: ESC [  { 1, 2 } k"},
      {"\x1b[>k", "ignoring unimplemented CSI A with intermediates: >"},
      {"\x1b[1;2B", "invalid cursor down command: ESC [  { 1, 2 } B"},
      {"\x1b[ B", "ignoring unimplemented CSI B with intermediates:  "},
      {"\x1b[1;2C", "invalid cursor right command: ESC [  { 1, 2 } C"},
      {"\x1b[!C", "ignoring unimplemented CSI C with intermediates: !"},
      {"\x1b[1;2D", "invalid cursor left command: ESC [  { 1, 2 } D"},
      {"\x1b[?j", "ignoring unimplemented CSI D with intermediates: ?"},
      {"\x1b[1;2E", "invalid cursor down command: ESC [  { 1, 2 } E"},
      {"\x1b[?E", "ignoring unimplemented CSI E with intermediates: ?"},
      {"\x1b[1;2F", "invalid cursor up command: ESC [  { 1, 2 } F"},
      {"\x1b[?F", "ignoring unimplemented CSI F with intermediates: ?"},
      {"\x1b[1;2G", "invalid HPA command: ESC [  { 1, 2 } G"},
      {"\x1b[?`", "ignoring unimplemented CSI G with intermediates: ?"},
      {"\x1b[1;2;3H", "invalid CUP command: ESC [  { 1, 2, 3 } H"},
      {"\x1b[?1;1f", "ignoring unimplemented CSI H with intermediates: ?"},
      {"\x1b[1;2I", "invalid horizontal tab command: ESC [  { 1, 2 } I"},
      {"\x1b[?I", "ignoring unimplemented CSI I with intermediates: ?"},
      {"\x1b[1;2L", "invalid IL command: ESC [  { 1, 2 } L"},
      {"\x1b[?L", "ignoring unimplemented CSI L with intermediates: ?"},
      {"\x1b[1;2M", "invalid DL command: ESC [  { 1, 2 } M"},
      {"\x1b[?M", "ignoring unimplemented CSI M with intermediates: ?"},
      {"\x1b[1;2P", "invalid delete characters command: ESC [  { 1, 2 } P"},
      {"\x1b[?P", "ignoring unimplemented CSI P with intermediates: ?"},
      {"\x1b[1;2S", "invalid scroll up command: ESC [  { 1, 2 } S"},
      {"\x1b[?S", "ignoring unimplemented CSI S with intermediates: ?"},
      {"\x1b[1;2T", "invalid scroll down command: ESC [  { 1, 2 } T"},
      {"\x1b[>T", "ignoring unimplemented CSI T with intermediates: >"},
      {"\x1b[1;2X", "invalid erase characters command: ESC [  { 1, 2 } X"},
      {"\x1b[?X", "ignoring unimplemented CSI X with intermediates: ?"},
      {"\x1b[1;2Z", "invalid horizontal tab back command: ESC [  { 1, 2 } Z"},
      {"\x1b[?Z", "ignoring unimplemented CSI Z with intermediates: ?"},
      {"\x1b[1;2a", "invalid HPR command: ESC [  { 1, 2 } a"},
      {"\x1b[?a", "ignoring unimplemented CSI a with intermediates: ?"},
      {"\x1b[1;2b", "invalid print repeat command: ESC [  { 1, 2 } b"},
      {"\x1b[?b", "ignoring unimplemented CSI b with intermediates: ?"},
      {"\x1b[1;2d", "invalid VPA command: ESC [  { 1, 2 } d"},
      {"\x1b[?d", "ignoring unimplemented CSI d with intermediates: ?"},
      {"\x1b[1;2e", "invalid VPR command: ESC [  { 1, 2 } e"},
      {"\x1b[?e", "ignoring unimplemented CSI e with intermediates: ?"},
      {"\x1b[1;2@", "invalid ICH command: ESC [  { 1, 2 } @"},
      {"\x1b[?@", "ignoring unimplemented CSI @: ESC [ ? {  } @"},
      // Four intermediates are kept; a fifth is dropped with its own line.
      {"\x1b[ !\"#A", "ignoring unimplemented CSI A with intermediates:  !\"#"},
  };
  for (const Logged& c : cases) expectOnlyLogged(c);
}

// The message depends on how far a sequence gets. J and K report wrong intermediates with the same
// "invalid erase" line as wrong parameters. W accepts a lone ?, so ?4 is an invalid control,
// whereas > or ?$ is an unimplemented form. For g, 300 is refused as invalid, while 255 still
// counts as a mode and is merely unknown.
TEST(StreamCsiMalformed, EraseTabsAndModes) {
  // The mode rows depend on the ? as well as on the number: 1049 is unknown without it, and 2 and
  // 20 are unknown with it. In the colon row the parser refuses the sequence before dispatch, so
  // the line is the parser's own dump: the colon after the first parameter shows as mask = 1, and
  // the final h as its decimal code 104.
  const Logged cases[] = {
      {"\x1b[4J", "invalid erase display command: ESC [  { 4 } J"},
      {"\x1b[23J", "invalid erase display command: ESC [  { 23 } J"},
      {"\x1b[1;2J", "invalid erase display command: ESC [  { 1, 2 } J"},
      {"\x1b[>J", "invalid erase display command: ESC [ > {  } J"},
      {"\x1b[?$J", "invalid erase display command: ESC [ ?$ {  } J"},
      {"\x1b[3K", "invalid erase line command: ESC [  { 3 } K"},
      {"\x1b[?0;1K", "invalid erase line command: ESC [ ? { 0, 1 } K"},
      {"\x1b[$K", "invalid erase line command: ESC [ $ {  } K"},
      {"\x1b[7W", "invalid cursor tabulation control: ESC [  { 7 } W"},
      {"\x1b[0;2W", "invalid cursor tabulation control: ESC [  { 0, 2 } W"},
      {"\x1b[?4W", "invalid cursor tabulation control: ESC [ ? { 4 } W"},
      {"\x1b[?W", "invalid cursor tabulation control: ESC [ ? {  } W"},
      {"\x1b[?5;5W", "invalid cursor tabulation control: ESC [ ? { 5, 5 } W"},
      {"\x1b[>5W", "ignoring unimplemented CSI W with intermediates: >"},
      {"\x1b[?5$W", "ignoring unimplemented CSI W with intermediates: ?$"},
      {"\x1b[0;3g", "invalid tab clear command: ESC [  { 0, 3 } g"},
      {"\x1b[300g", "invalid tab clear mode: 300"},
      {"\x1b[1g", "unknown tab clear mode: 1"},
      {"\x1b[255g", "unknown tab clear mode: 255"},
      {"\x1b[?g", "ignoring unimplemented CSI g with intermediates: ?"},
      {"\x1b[>4h", "invalid set mode command: ESC [ > { 4 } h"},
      {"\x1b[=1l", "invalid set mode command: ESC [ = { 1 } l"},
      {"\x1b[?1$h", "invalid set mode command: ESC [ ?$ { 1 } h"},
      {"\x1b[1049h", "unimplemented mode: 1049"},
      {"\x1b[?2l", "unimplemented mode: 2"},
      {"\x1b[?9999s", "unimplemented save mode: 9999"},
      {"\x1b[?20r", "unimplemented restore mode: 20"},
      {"\x1b[4$p", "ignoring unimplemented CSI p with intermediates: $"},
      {"\x1b[p", "ignoring unimplemented CSI p with intermediates: "},
      {"\x1b[1 $p", "ignoring unimplemented CSI p with intermediates:  $"},
      {"\x1b[?1;2$p", "invalid DECRQM command: ESC [ ?$ { 1, 2 } p"},
      {"\x1b[?$p", "invalid DECRQM command: ESC [ ?$ {  } p"},
      // Colons belong to SGR; the parser drops the rest.
      {"\x1b[1:2h", "[warn] parser: CSI colon or mixed separators only allowed for 'm' command, got: "
                    "terminal.Parser.Action{ .csi_dispatch = .{ .intermediates = {  }, .params = { 1, 2 }, "
                    ".params_sep = .{ .mask = 1 }, .final = 104 } }"},
  };
  for (const Logged& c : cases) expectOnlyLogged(c);
}

// For m and n a single unknown intermediate is printed as a decimal character code, so = appears
// as 61 and ? as 63, while two intermediates are printed as characters. The finals s and u echo
// the whole sequence in both cases.
TEST(StreamCsiMalformed, ReportsKeysAndTheRest) {
  // The 22 and 23 t rows mark the limits of title push and pop. The second parameter is required,
  // 1 is refused as its value, and a fourth parameter is refused too. The forms just inside those
  // limits, such as 22;0 and 22;2;1, are accepted in the status display test further down.
  const Logged cases[] = {
      {"\x1b[?c", "invalid device attributes command: ESC [ ? {  } c"},
      {"\x1b[> c", "invalid device attributes command: ESC [ >  {  } c"},
      {"\x1b[7n", "invalid device status report command: ESC [  { 7 } n"},
      {"\x1b[5;6n", "invalid device status report command: ESC [  { 5, 6 } n"},
      {"\x1b[n", "invalid device status report command: ESC [  {  } n"},
      {"\x1b[?5n", "invalid device status report command: ESC [ ? { 5 } n"},
      {"\x1b[?996;1n", "invalid device status report command: ESC [ ? { 996, 1 } n"},
      {"\x1b[?996$n", "ignoring unimplemented CSI n with intermediates: ?$"},
      {"\x1b[?996;1$n", "invalid device status report command: ESC [ ?$ { 996, 1 } n"},
      {"\x1b[=n", "unknown CSI n with intermediate: 61"},
      {"\x1b[>$n", "ignoring unimplemented CSI n with intermediates: >$"},
      {"\x1b[>3m", "invalid setModifyKeyFormat: ESC [ > { 3 } m"},
      {"\x1b[>4;2;1m", "invalid setModifyKeyFormat: ESC [ > { 4, 2, 1 } m"},
      {"\x1b[?1m", "unknown CSI m with intermediate: 63"},
      {"\x1b[? m", "ignoring unimplemented CSI m with intermediates: ? "},
      {"\x1b[7 q", "invalid cursor style value: 7"},
      {"\x1b[1;2 q", "invalid set cursor style command: ESC [   { 1, 2 } q"},
      {"\x1b[3\"q", "invalid set protected mode command: ESC [ \" { 3 } q"},
      {"\x1b[1;1\"q", "invalid set protected mode command: ESC [ \" { 1, 1 } q"},
      {"\x1b[q", "ignoring unimplemented CSI q with intermediates: "},
      {"\x1b[!q", "ignoring unimplemented CSI q with intermediates: !"},
      {"\x1b[> q", "ignoring unimplemented CSI q with intermediates: > "},
      {"\x1b[1;2;3r", "invalid DECSTBM command: ESC [  { 1, 2, 3 } r"},
      {"\x1b[>r", "ignoring unimplemented CSI r with intermediates: ESC [ > {  } r"},
      {"\x1b[1;2;3s", "invalid DECSLRM command: ESC [  { 1, 2, 3 } s"},
      {"\x1b[>2s", "invalid XTSHIFTESCAPE command: ESC [ > { 2 } s"},
      {"\x1b[>0;1s", "invalid XTSHIFTESCAPE command: ESC [ > { 0, 1 } s"},
      {"\x1b[=s", "unknown CSI s with intermediate: ESC [ = {  } s"},
      {"\x1b[= s", "ignoring unimplemented CSI s with intermediates: ESC [ =  {  } s"},
      {"\x1b[t", "[err] stream: ignoring CSI t with no parameters: ESC [  {  } t"},
      {"\x1b[14;1t", "ignoring CSI 14 t with extra parameters: ESC [  { 14, 1 } t"},
      {"\x1b[16;1t", "ignoring CSI 16 t with extra parameters: ESC [  { 16, 1 } t"},
      {"\x1b[18;1t", "ignoring CSI 18 t with extra parameters: ESC [  { 18, 1 } t"},
      {"\x1b[21;1t", "ignoring CSI 21 t with extra parameters: ESC [  { 21, 1 } t"},
      {"\x1b[22t", "ignoring CSI 22/23 t with extra parameters: ESC [  { 22 } t"},
      {"\x1b[23t", "ignoring CSI 22/23 t with extra parameters: ESC [  { 23 } t"},
      {"\x1b[22;1t", "ignoring CSI 22/23 t with extra parameters: ESC [  { 22, 1 } t"},
      {"\x1b[23;0;0;0t", "ignoring CSI 22/23 t with extra parameters: ESC [  { 23, 0, 0, 0 } t"},
      {"\x1b[99t", "ignoring CSI t with unimplemented parameter: ESC [  { 99 } t"},
      {"\x1b[>t", "ignoring unimplemented CSI t with intermediates: ESC [ > {  } t"},
      {"\x1b[$u", "unknown CSI u with intermediate: ESC [ $ {  } u"},
      {"\x1b[?$u", "ignoring unimplemented CSI u: ESC [ ?$ {  } u"},
      {"\x1b[2$}", "unimplemented CSI callback: ESC [ $ { 2 } }"},
      {"\x1b[0;1$}", "unimplemented CSI callback: ESC [ $ { 0, 1 } }"},
      {"\x1b[}", "unimplemented CSI callback: ESC [  {  } }"},
      {"\x1b[5N", "unimplemented CSI action: ESC [  { 5 } N"},
      {"\x1b[?y", "unimplemented CSI action: ESC [ ? {  } y"},
      {"\x1b[1;65535~", "unimplemented CSI action: ESC [  { 1, 65535 } ~"},
  };
  for (const Logged& c : cases) expectOnlyLogged(c);
}

// Five intermediates are sent: space, !, ", # and $. The parser complains about the $ first, and
// the stream then still dispatches the final A with the four that were kept, so two lines come out
// in that order. The tables above allow one line per input, which is why this case stands alone.
TEST(StreamCsiMalformed, AFifthIntermediateIsDroppedWithItsOwnLine) {
  StreamFixture f;
  f.feed("\x1b[ !\"#$A");
  EXPECT_EQ(f.takeLog(), (std::vector<std::string>{
                             "[warn] parser: invalid intermediates count",
                             streamLine("ignoring unimplemented CSI A with intermediates:  !\"#"),
                         }));
}

// ---- accepted forms, end to end ----

struct Screenful {
  // Starts from an empty screen with the cursor in the top left cell, so any other starting
  // position has to be part of the bytes.
  std::string_view bytes;
  // Blank rows at the bottom and blanks at the end of a row are left out, so {} is an empty
  // screen. Blank rows above text must be written as "", and leading blanks as spaces.
  std::vector<std::string> rows;
  // Column first, then row, both counted from zero, while CUP takes the row first and counts from
  // one. CSI 3;4 H followed by x therefore ends at {4, 2}: column index 3 plus the printed cell,
  // row index 2.
  Pos cursor;
  // Defaults to empty so that most rows can omit it; an omitted log still asserts that nothing was
  // logged.
  std::vector<std::string> log{};
};

// Each case on a fresh 8 x 4 terminal; also fed one byte per call.
void expectScreens(std::initializer_list<Screenful> cases) {
  for (const Screenful& c : cases) {
    // The checks below sit on the same source lines for every case, so the trace is what tells
    // which input failed.
    SCOPED_TRACE(shown(c.bytes));
    StreamFixture f(8, 4);
    f.feed(c.bytes);
    EXPECT_EQ(f.rows(), c.rows);
    EXPECT_EQ(f.cursor(), c.cursor);
    EXPECT_EQ(f.takeLog(), c.log);
    // A sequence may be split anywhere between calls, so the parser has to carry its state from
    // one call to the next. This run gets its own size, which must be kept equal to that of f
    // above.
    EXPECT_TRUE(StreamFixture::sameBytewise({8, 4, nullptr}, c.bytes));
  }
}

using Rows = std::vector<std::string>;

// Zero is not treated alike by all finals. For A and H it counts as one: CSI A followed by CSI 0 A
// moves up two rows, from 3 to 1. For e and a it means no movement, so the cursor stays at {1, 1}.
// Do not unify the defaults without checking both groups.
TEST(StreamCsi, CursorMovement) {
  // Positions past the edge are clamped, so 99;99 lands at {7, 3}. CSI Z stops at column 3 once
  // ESC H has set a stop there, and otherwise goes back to column 0. In the last row the line feed
  // keeps the column: after c the cursor is in column 1, so d is printed there on the next row.
  expectScreens({
      {"\x1b[3;4Hx", {"", "", "   x"}, {4, 2}},
      {"\x1b[3;4f", {}, {3, 2}},
      {"\x1b[3H", {}, {0, 2}},
      {"\x1b[H", {}, {0, 0}},
      {"\x1b[0;0H", {}, {0, 0}},
      {"\x1b[99;99H", {}, {7, 3}},
      {"\x1b[4;5H\x1b[2A", {}, {4, 1}},
      {"\x1b[4;5H\x1b[A\x1b[0A", {}, {4, 1}},
      {"\x1b[4;5H\x1b[9k", {}, {4, 0}},
      {"\x1b[2B", {}, {0, 2}},
      {"\x1b[3C", {}, {3, 0}},
      {"\x1b[1;6H\x1b[2D\x1b[j", {}, {2, 0}},
      {"\x1b[1;4H\x1b[2E", {}, {0, 2}},
      {"\x1b[4;4H\x1b[2F", {}, {0, 1}},
      {"\x1b[2;2H\x1b[5G", {}, {4, 1}},
      {"\x1b[2;2H\x1b[3`", {}, {2, 1}},
      {"\x1b[2;2H\x1b[3d", {}, {1, 2}},
      {"\x1b[2;2H\x1b[2e\x1b[3a", {}, {4, 3}},
      {"\x1b[2;2H\x1b[0e\x1b[0a", {}, {1, 1}},
      {"\x1b[I", {}, {7, 0}}, // the only stop of 8 columns is none: to the right margin
      {"\x1b[1;8H\x1b[Z", {}, {0, 0}},
      {"\x1b[1;4H\x1bH\x1b[1;8H\x1b[Z", {}, {3, 0}},
      {"ab\x08\x08"
       "c",
       {"cb"},
       {1, 0}},
      {"ab\rc\nd", {"cb", " d"}, {2, 1}},
  });
}

// An explicit zero again differs by final. CSI 0 @ inserts one blank and CSI 0 b repeats once, but
// CSI 0 P and CSI 0 L do nothing, although a bare L inserts one line.
TEST(StreamCsi, EraseInsertDeleteScroll) {
  // Erasing to the left includes the cursor cell: with the cursor on column 2, CSI 1 K blanks
  // columns 0 to 2 and leaves "def". S and T move the text but not the cursor. In the last case
  // the margins are rows 2 and 3, so the line feed on row 3 scrolls only those two: b is lost, c
  // moves up, and a and d stay where they are.
  expectScreens({
      {"abcdef\x1b[1;3H\x1b[K", {"ab"}, {2, 0}},
      {"abcdef\x1b[1;3H\x1b[1K", {"   def"}, {2, 0}},
      {"abcdef\x1b[1;3H\x1b[2K", {}, {2, 0}},
      {"abcdef\x1b[1;3H\x1b[?K", {"ab"}, {2, 0}},
      {"ab\r\ncd\r\nef\x1b[2;2H\x1b[J", {"ab", "c"}, {1, 1}},
      {"ab\r\ncd\r\nef\x1b[2;2H\x1b[1J", {"", "", "ef"}, {1, 1}},
      {"ab\r\ncd\r\nef\x1b[2;2H\x1b[2J", {}, {1, 1}},
      {"abcdef\x1b[1;2H\x1b[2@", {"a  bcdef"}, {1, 0}},
      {"abcdef\x1b[1;2H\x1b[0@", {"a bcdef"}, {1, 0}},
      {"abcdef\x1b[1;2H\x1b[2P", {"adef"}, {1, 0}},
      {"abcdef\x1b[1;2H\x1b[0P", {"abcdef"}, {1, 0}},
      {"abcdef\x1b[1;2H\x1b[2X", {"a  def"}, {1, 0}},
      {"a\r\nb\r\nc\x1b[2;1H\x1b[L", {"a", "", "b", "c"}, {0, 1}},
      {"a\r\nb\r\nc\x1b[2;1H\x1b[0L", {"a", "b", "c"}, {0, 1}},
      {"a\r\nb\r\nc\x1b[1;1H\x1b[M", {"b", "c"}, {0, 0}},
      {"a\r\nb\r\nc\x1b[S", {"b", "c"}, {1, 2}},
      {"a\r\nb\r\nc\x1b[T", {"", "a", "b", "c"}, {1, 2}},
      {"x\x1b[3b", {"xxxx"}, {4, 0}},
      {"x\x1b[0b", {"xx"}, {2, 0}},
      {"\x1b[3b", {}, {0, 0}}, // nothing printed yet: nothing to repeat
      {"\x1b[2;3r\x1b[H", {}, {0, 0}},
      {"a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[3;1H\n", {"a", "c", "", "d"}, {0, 2}},
  });
}

// Some literals are split after \x1b because a hex escape takes in every hex digit that follows.
// Without the split, D, E, 7 or 8 would become part of the number instead of the byte after ESC.
TEST(StreamEscEndToEnd, IndexNextLineReverseIndexAndCharsets) {
  // In the rows with 0x84 and 0x85 the control arrives inside an unfinished CSI and ends it. The
  // following b is printed as text; had the sequence survived, it would have been the repeat
  // final. In the charset rows ESC N shifts only the next character, so the second q stays a q,
  // while 0x0e holds until 0x0f.
  expectScreens({
      {"ab\x1b"
       "Dc",
       {"ab", "  c"},
       {3, 1}},
      {"ab\x1b"
       "Ec",
       {"ab", "c"},
       {1, 1}},
      {"a\r\nb\x1bM\x1bMc", {" c", "a", "b"}, {2, 0}}, // the second at the top margin scrolls
      {"a\x1bM", {"", "a"}, {1, 0}},                   // at the top margin the region scrolls down
      {"a\r\nb\r\nc\r\nd\x1b"
       "Ee",
       {"b", "c", "d", "e"},
       {1, 3}},
      {"a\x1b[\x84"
       "b",
       {"a", " b"},
       {2, 1},
       {"[info] stream: executing C1 0x84 as ESC D"}},
      {"a\x1b[\x85"
       "b",
       {"a", "b"},
       {1, 1},
       {"[info] stream: executing C1 0x85 as ESC E"}},
      {"\x1b(0qx\x1b(Bq", {"\u2500\u2502q"}, {3, 0}},
      {"\x1b(A#", {"\u00a3"}, {1, 0}},
      {"\x1b*0\x1bNqq", {"\u2500q"}, {2, 0}},
      {"\x1b)0q\x0eq\x0fq", {"q\u2500q"}, {3, 0}},
      {"ab\x1b[1;1H\x1b"
       "7\x1b[3;3H\x1b"
       "8c",
       {"cb"},
       {1, 0}},
      {"ab\x1b#8", {"EEEEEEEE", "EEEEEEEE", "EEEEEEEE", "EEEEEEEE"}, {0, 0}},
  });
}

// CSI 5;9 r puts the top margin on row 5, and under origin mode CSI 2;3 H is counted from there,
// which is row 6 of the screen. The report counts from the same margin, so it returns the 2;3 that
// was asked for.
TEST(StreamReplies, CursorPositionAfterMoves) {
  StreamFixture f(20, 10);
  f.feed("\x1b[5;8H\x1b[6n\x1b[5;9r\x1b[?6h\x1b[2;3H\x1b[6n");
  EXPECT_EQ(f.takeReplies(), (std::vector<std::string>{"\x1b[5;8R", "\x1b[2;3R"}));
}

TEST(StreamCsi, APrintThatRunsOutOfMemoryWritesOneErrorLineAndTheStreamGoesOn) {
  // Declared before the fixture so that it is destroyed after it; the terminal holds a pointer to
  // this allocator for its whole life.
  testing::SwitchAllocator alloc;
  StreamFixture f({4, 2, &alloc});
  f.feed("abcd");
  // The next character wraps onto a new row at the bottom, which needs a
  // page the allocator will not give once the first page is full.
  alloc.failing = true;
  std::vector<std::string> lines;
  // The loop stops at the first character that logs anything. The bound only keeps the test
  // finite: 400000 characters fill 100000 rows of four columns, and if no allocation has failed by
  // then, errors stays empty and the comparison below fails.
  for (int i = 0; i < 400000 && lines.empty(); ++i) {
    f.feed("x");
    lines = f.takeLog();
  }
  // Switched back before anything else is fed, so that the last check is about the stream's
  // recovery and not about a second failure.
  alloc.failing = false;
  std::vector<std::string> errors;
  // Information lines may accompany the failure and are not what is tested, so only the other
  // levels are compared, and there must be exactly one of those.
  for (const std::string& l : lines)
    if (!l.starts_with("[info]")) errors.push_back(l);
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                "[warn] stream_terminal: error handling VT action action=print err=error.OutOfMemory"}));
  // A complete sequence after the failed print shows that parsing and dispatch still work; the
  // error must not leave the stream stuck.
  f.feed("\x1b[?2004h");
  EXPECT_TRUE(f.terminal.modes.get(Mode::bracketed_paste));
}

// ---- accepted forms whose effect this dispatch carries out itself ----

struct Effect {
  std::string_view bytes;
  // A plain function pointer, so the lambdas in the tables cannot capture and must judge by the
  // fixture alone.
  bool (*holds)(const StreamFixture&);
};

// For sequences whose effect is not visible in the rows. Each case must satisfy its predicate, log
// nothing, and give the same result when fed byte by byte.
void expectEffects(std::initializer_list<Effect> cases) {
  for (const Effect& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    StreamFixture f(20, 6);
    // Column 4 is not one of the default tab stops at 8 and 16, so the tab cases can tell a stop
    // set at the cursor from one that was there already. The bytewise run below receives only the
    // size and the bytes, so it starts without this move.
    f.moveCursor(4, 2);
    f.feed(c.bytes);
    EXPECT_TRUE(c.holds(f));
    EXPECT_EQ(f.takeLog(), std::vector<std::string>{});
    EXPECT_TRUE(StreamFixture::sameBytewise({20, 6, nullptr}, c.bytes));
  }
}

bool mode(const StreamFixture& f, Mode m) { return f.terminal.modes.get(m); }
// Zero-based columns in ascending order. A terminal of 20 columns starts with {8, 16}, and the
// comparisons depend on that order.
std::vector<std::size_t> stops(const StreamFixture& f) { return f.state().tabstops; }

// The plain and the ? numbers are separate sets, and a sequence with no parameters changes no mode
// at all. The save and restore row saves 2004 and 7 while both are on, resets both and restores
// them, so each has to come back on. Restoring 2004 without an earlier save leaves it off.
TEST(StreamCsi, ModesAreSetAndResetPerParameter) {
  expectEffects({
      {"\x1b[?1049h", [](const StreamFixture& f) { return mode(f, Mode::alt_screen_save_cursor); }},
      {"\x1b[?1049h\x1b[?1049l",
       [](const StreamFixture& f) { return !mode(f, Mode::alt_screen_save_cursor); }},
      {"\x1b[4h",
       [](const StreamFixture& f) {
         // Number 4 names insert mode here and smooth scroll when a ? precedes it. Checking that
         // the other one is untouched catches a lookup that ignores the ?.
         return mode(f, Mode::character_insert) && !mode(f, Mode::smooth_scroll);
       }},
      {"\x1b[?4h",
       [](const StreamFixture& f) {
         return mode(f, Mode::smooth_scroll) && !mode(f, Mode::character_insert);
       }},
      {"\x1b[12l",
       [](const StreamFixture& f) { return !mode(f, Mode::send_receive) && !mode(f, Mode::cursor_blink); }},
      {"\x1b[?12h",
       [](const StreamFixture& f) { return mode(f, Mode::cursor_blink) && mode(f, Mode::send_receive); }},
      {"\x1b[?h\x1b[h\x1b[l",
       [](const StreamFixture& f) { return f.terminal.modes == ModeState::init(ModeBits{}); }},
      {"\x1b[?2004;1;6h",
       [](const StreamFixture& f) {
         return mode(f, Mode::bracketed_paste) && mode(f, Mode::cursor_keys_application) &&
                mode(f, Mode::origin);
       }},
      {"\x1b=", [](const StreamFixture& f) { return mode(f, Mode::keypad_application); }},
      {"\x1b=\x1b>", [](const StreamFixture& f) { return !mode(f, Mode::keypad_application); }},
      // XTSAVE and XTRESTORE.
      {"\x1b[?2004h\x1b[?2004;7s\x1b[?2004;7l\x1b[?2004;7r",
       [](const StreamFixture& f) { return mode(f, Mode::bracketed_paste) && mode(f, Mode::autowrap); }},
      {"\x1b[?2004r", [](const StreamFixture& f) { return !mode(f, Mode::bracketed_paste); }},
  });
}

// The unknown number stands between two known ones, so the reset of 7 proves that the loop over
// the parameters goes on after logging.
TEST(StreamCsi, AnUnknownModeIsLoggedAndTheOthersStillApply) {
  StreamFixture f;
  f.feed("\x1b[?25;9999;7l");
  EXPECT_FALSE(f.terminal.modes.get(Mode::cursor_visible));
  EXPECT_FALSE(f.terminal.modes.get(Mode::autowrap));
  EXPECT_EQ(f.takeLog(), std::vector<std::string>{streamLine("unimplemented mode: 9999")});
}

// CSI W, CSI 0 W and ESC H all set a stop at the cursor; CSI 2 W and CSI 0 g clear only that one,
// and clearing where there is none changes nothing. CSI 5 W and CSI 3 g clear them all.
TEST(StreamCsi, TabStops) {
  expectEffects({
      {"\x1b[W",
       [](const StreamFixture& f) {
         return stops(f) == std::vector<std::size_t>{4, 8, 16};
       }},
      {"\x1b[0W",
       [](const StreamFixture& f) {
         return stops(f) == std::vector<std::size_t>{4, 8, 16};
       }},
      {"\x1bH",
       [](const StreamFixture& f) {
         return stops(f) == std::vector<std::size_t>{4, 8, 16};
       }},
      {"\x1b[W\x1b[2W",
       [](const StreamFixture& f) {
         return stops(f) == std::vector<std::size_t>{8, 16};
       }},
      {"\x1b[W\x1b[0g",
       [](const StreamFixture& f) {
         return stops(f) == std::vector<std::size_t>{8, 16};
       }},
      // A bare CSI g is CSI 0 g.
      {"\x1b[W\x1b[g",
       [](const StreamFixture& f) {
         return stops(f) == std::vector<std::size_t>{8, 16};
       }},
      {"\x1b[0g",
       [](const StreamFixture& f) {
         return stops(f) == std::vector<std::size_t>{8, 16};
       }},
      {"\x1b[5W", [](const StreamFixture& f) { return stops(f).empty(); }},
      {"\x1b[3g", [](const StreamFixture& f) { return stops(f).empty(); }},
      {"\x1b[3g\x1b[W\x1b[?5W",
       [](const StreamFixture& f) {
         // CSI ? 5 W rebuilds the default stops instead of adding to what exists: the list was
         // emptied, column 4 was set, and only 8 and 16 remain.
         return stops(f) == std::vector<std::size_t>{8, 16};
       }},
  });
}

// Semicolons and colons are mixed in one sequence. In 38:2::10:20:30 the empty field is the colour
// space, which has to be skipped, or red would be read from the wrong place. 4:3 is one attribute,
// a curly underline, not underline followed by italic.
TEST(StreamCsi, SgrAppliesEveryAttributeToTheCursorStyle) {
  StreamFixture f;
  f.feed("\x1b[1;4:3;38:2::10:20:30m");
  // Refers to the live cursor style and not to a copy, so these checks have to run before the next
  // feed changes it.
  const screen::Style& s = f.terminal.activeScreen().cursor.style;
  EXPECT_TRUE(s.has(screen::Style::bold));
  EXPECT_EQ(s.underline(), screen::Underline::curly);
  EXPECT_EQ(s.fg_color, screen::Style::Color::rgb({10, 20, 30}));
  f.feed("\x1b[m");
  EXPECT_TRUE(f.terminal.activeScreen().cursor.style.isDefault());
  EXPECT_EQ(f.takeLog(), std::vector<std::string>{});
}

TEST(StreamCsi, KeyModifierFormat) {
  struct Case {
    std::string_view bytes;
    bool level_2;
  };
  // Only CSI > 4;2 m switches the flag on. The rows that send it first and then another form show
  // that > 4 without a value, > 4;1, a bare > m, > 0 m and the > n forms all switch it off again.
  const Case cases[] = {
      {"\x1b[>4;2m", true},         {"\x1b[>4;2m\x1b[>4m", false}, {"\x1b[>4;2m\x1b[>4;1m", false},
      {"\x1b[>4;2m\x1b[>m", false}, {"\x1b[>4;2m\x1b[>n", false},  {"\x1b[>4;2m\x1b[>1;2;3n", false},
      {"\x1b[>2;2m", false},        {"\x1b[>4;2m\x1b[>0m", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    StreamFixture f;
    f.feed(c.bytes);
    EXPECT_EQ(f.terminal.flags.modify_other_keys_2, c.level_2);
    EXPECT_EQ(f.takeLog(), std::vector<std::string>{});
  }
}

TEST(StreamCsi, CursorShapeProtectionShiftEscapeAndStatusDisplay) {
  using screen::CursorStyle;
  struct Shape {
    std::string_view bytes;
    CursorStyle style;
    bool blinking;
  };
  // From 1 to 6 the odd values blink and the even ones are steady, in pairs of block, underline
  // and bar. No parameter and 0 both mean a steady block; the last row starts from a blinking bar
  // to show that this really resets both properties.
  const Shape shapes[] = {
      {"\x1b[ q", CursorStyle::block, false},         {"\x1b[0 q", CursorStyle::block, false},
      {"\x1b[1 q", CursorStyle::block, true},         {"\x1b[2 q", CursorStyle::block, false},
      {"\x1b[3 q", CursorStyle::underline, true},     {"\x1b[4 q", CursorStyle::underline, false},
      {"\x1b[5 q", CursorStyle::bar, true},           {"\x1b[6 q", CursorStyle::bar, false},
      {"\x1b[5 q\x1b[ q", CursorStyle::block, false},
  };
  for (const Shape& c : shapes) {
    SCOPED_TRACE(shown(c.bytes));
    StreamFixture f;
    f.feed(c.bytes);
    EXPECT_EQ(f.terminal.activeScreen().cursor.cursor_style, c.style);
    // The shape lives in the cursor but the blinking is a terminal mode, so one sequence has to
    // update two places. A mode request for ?12 sees the result, as a case further down checks.
    EXPECT_EQ(f.terminal.modes.get(Mode::cursor_blink), c.blinking);
  }

  expectEffects({
      {"\x1b[1\"q",
       [](const StreamFixture& f) {
         const screen::Screen& s = f.terminal.activeScreen();
         return s.cursor.protected_ && s.protected_mode == screen::ProtectedMode::dec;
       }},
      {"\x1b[1\"q\x1b[2\"q",
       [](const StreamFixture& f) {
         const screen::Screen& s = f.terminal.activeScreen();
         // Ending protection clears the flag on the cursor only. The screen still remembers that
         // the DEC kind was used last.
         return !s.cursor.protected_ && s.protected_mode == screen::ProtectedMode::dec;
       }},
      {"\x1b[1\"q\x1b[\"q",
       [](const StreamFixture& f) { return !f.terminal.activeScreen().cursor.protected_; }},
      {"\x1b[>s",
       [](const StreamFixture& f) {
         return f.terminal.flags.mouse_shift_capture == MouseShiftCapture::false_;
       }},
      {"\x1b[>1s",
       [](const StreamFixture& f) {
         return f.terminal.flags.mouse_shift_capture == MouseShiftCapture::true_;
       }},
      {"\x1b[1$}",
       [](const StreamFixture& f) { return f.terminal.status_display == StatusDisplay::status_line; }},
      {"\x1b[1$}\x1b[0$}",
       [](const StreamFixture& f) { return f.terminal.status_display == StatusDisplay::main_display; }},
      // Title push and pop are accepted and have no effect.
      {"\x1b[22;0t\x1b[23;2t\x1b[22;2;1t\x1b[23;0;9t",
       [](const StreamFixture& f) { return f.replies().empty(); }},
  });
}

// ---- replies ----

struct Reply {
  std::string_view bytes;
  // One string per reply, in the order of the requests, so two requests in one feed must give two
  // entries and not one joined string.
  std::vector<std::string> replies;
};

// The setup runs on both fixtures before the bytes, so that the silent terminal goes through the
// same handling as the one that answers.
void expectReplies(std::initializer_list<Reply> cases, void (*setup)(StreamFixture&) = nullptr) {
  for (const Reply& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    StreamFixture f(20, 6);
    if (setup != nullptr) setup(f);
    f.feed(c.bytes);
    EXPECT_EQ(f.takeReplies(), c.replies);
    EXPECT_EQ(f.takeLog(), std::vector<std::string>{});
    // No write_pty: nothing is sent, nothing breaks.
    StreamFixture silent({20, 6, nullptr, false, false});
    if (setup != nullptr) setup(silent);
    silent.feed(c.bytes);
    EXPECT_TRUE(silent.replies().empty());
  }
}

// The primary request ignores its parameters, and ESC Z gets the same answer. The unit number of
// the tertiary reply is always eight hex digits, padded with zeros, as 0xBEEF becoming 0000BEEF
// shows in the next test.
TEST(StreamReplies, DeviceAttributesAndStatus) {
  expectReplies({
      {"\x1b[c", {"\x1b[?62;22c"}},
      {"\x1b[0c", {"\x1b[?62;22c"}},
      {"\x1b[1;2;3c", {"\x1b[?62;22c"}},
      {"\x1bZ", {"\x1b[?62;22c"}},
      {"\x1b[>c", {"\x1b[>1;0;0c"}},
      {"\x1b[=c", {"\x1bP!|00000000\x1b\\"}},
      {"\x1b[5n", {"\x1b[0n"}},
      {"\x1b[6n", {"\x1b[1;1R"}},
      {"\x1b[?996n", {}}, // no answer from the colour-scheme callback
      {"\x1b[5n\x1b[c", {"\x1b[0n", "\x1b[?62;22c"}},
  });
}

TEST(StreamReplies, DeviceAttributesComeFromTheCallback) {
  StreamFixture f;
  // The three groups feed the replies to CSI c, CSI > c and CSI = c in turn. The feature numbers
  // of the first reply come from f.features, not from the empty braces here.
  f.attributes = {{64, {}}, {41, 385, 7}, {0xBEEF}};
  f.features = {1, 2, 4, 6, 9, 15, 18, 21, 22, 28, 65535};
  f.feed("\x1b[c\x1b[>c\x1b[=c");
  EXPECT_EQ(f.takeReplies(), (std::vector<std::string>{"\x1b[?64;1;2;4;6;9;15;18;21;22;28;65535c",
                                                       "\x1b[>41;385;7c", "\x1bP!|0000BEEF\x1b\\"}));
  // A list too long for the stack buffer goes through the heap.
  f.features.assign(60, 12345);
  f.feed("\x1b[c");
  const std::vector<std::string> replies = f.takeReplies();
  // Must be an ASSERT: with an EXPECT the test would go on and index an empty vector.
  ASSERT_EQ(replies.size(), 1u);
  // Three bytes for ESC [ ?, two for 64, six for each of the sixty ";12345" and one for the final
  // c, 366 in all.
  EXPECT_EQ(replies[0].size(), 3 + 2 + 60 * 6 + 1);
  // Without the callback there is nothing to say.
  f.stream->handler.device_attributes = nullptr;
  f.feed("\x1b[c\x1b[>c\x1b[=c\x1bZ");
  EXPECT_TRUE(f.replies().empty());
}

TEST(StreamReplies, CursorPositionIsRelativeToTheMarginsInOriginMode) {
  StreamFixture f(20, 10);
  f.moveCursor(7, 4);
  f.feed("\x1b[6n");
  // Top, bottom, left and right, counted from zero. Written straight into the terminal because the
  // sequences for margins and origin mode would also home the cursor. With the cursor at column 7,
  // row 4 the report becomes row 4 - 4 + 1 = 1 and column 7 - 2 + 1 = 6.
  f.terminal.scrolling_region = {4, 8, 2, 15};
  f.terminal.modes.set(Mode::origin, true);
  f.feed("\x1b[6n");
  f.moveCursor(1, 2); // above and left of the margins: floored at the first cell
  f.feed("\x1b[6n");
  // Row 9 - 4 + 1 = 6 and column 19 - 2 + 1 = 18, both beyond the region's own size.
  f.moveCursor(19, 9); // not limited to the region's bottom or right edge
  f.feed("\x1b[6n");
  EXPECT_EQ(f.takeReplies(), (std::vector<std::string>{"\x1b[5;8R", "\x1b[1;6R", "\x1b[1;1R", "\x1b[6;18R"}));
}

// Dark is reported as 1 and light as 2. The third request comes after the callback is removed and
// must add nothing, hence two replies to three requests.
TEST(StreamReplies, ColorScheme) {
  StreamFixture f;
  f.color_scheme = ColorScheme::dark;
  f.feed("\x1b[?996n");
  f.color_scheme = ColorScheme::light;
  f.feed("\x1b[?996n");
  f.stream->handler.color_scheme = nullptr;
  f.feed("\x1b[?996n");
  EXPECT_EQ(f.takeReplies(), (std::vector<std::string>{"\x1b[?997;1n", "\x1b[?997;2n"}));
}

// In a reply 1 means set, 2 means reset and 0 means that the mode is not known. An unknown mode is
// still answered, and unlike setting one it logs nothing.
TEST(StreamReplies, ModeRequests) {
  // In the keyboard rows, flags 1 and 3 are pushed, so the first query gives 3 and, after one pop,
  // the second gives 1. CSI = 2;2 u adds bits to the current ones instead of replacing them: 5
  // with 2 added is 7.
  expectReplies({
      {"\x1b[?2004$p", {"\x1b[?2004;2$y"}},
      {"\x1b[?7$p", {"\x1b[?7;1$y"}},
      {"\x1b[?2004h\x1b[?2004$p", {"\x1b[?2004;1$y"}},
      {"\x1b[?9999$p", {"\x1b[?9999;0$y"}},
      {"\x1b[?4$p", {"\x1b[?4;2$y"}},   // smooth scroll, not insert
      {"\x1b[?20$p", {"\x1b[?20;0$y"}}, // LNM is an ANSI mode
      // The report names the number asked, not the number cut to 15 bits
      // (7232 would name another mode).
      {"\x1b[?40000$p", {"\x1b[?40000;0$y"}},
      {"\x1b[?65535$p", {"\x1b[?65535;0$y"}},
      {"\x1b[3 q\x1b[?12$p", {"\x1b[?12;1$y"}},
      // The kitty keyboard flags of the active screen.
      {"\x1b[>1u\x1b[>3u\x1b[?u\x1b[<u\x1b[?u", {"\x1b[?3u", "\x1b[?1u"}},
      {"\x1b[=5u\x1b[=2;2u\x1b[?u", {"\x1b[?7u"}},
  });
}

TEST(StreamReplies, VersionAndWindowReports) {
  expectReplies({
      {"\x1b[>q", {"\x1bP>|libkorvane\x1b\\"}},
      {"\x1b[>5q", {"\x1bP>|libkorvane\x1b\\"}},
      // Never the title itself: text merely shown in the pane could set one
      // and have it typed back into the shell.
      {"\x1b[21t", {"\x1b]l\x1b\\"}},
      {"\x1b]2;hello\x07\x1b[21t", {"\x1b]l\x1b\\"}},
      {"\x1b]0;rm -rf ~\r\x07\x1b[21t", {"\x1b]l\x1b\\"}},
      {"\x1b[14t\x1b[16t\x1b[18t", {}}, // no size callback
  });

  StreamFixture f;
  f.xtversion_name = "tolvik 1.0";
  f.feed("\x1b[>q");
  // The longest name that is still answered. With the four bytes before it and the two after it,
  // the reply is 287 bytes long.
  f.xtversion_name = std::string(281, 'n');
  f.feed("\x1b[>q");
  f.xtversion_name = std::string(282, 'n'); // does not fit: no reply
  f.feed("\x1b[>q");
  // Without the callback the default name is sent, whereas a name that is too long gets no reply
  // at all. Four requests therefore give three replies.
  f.stream->handler.xtversion = nullptr;
  f.feed("\x1b[>q");
  EXPECT_EQ(f.takeReplies(),
            (std::vector<std::string>{"\x1bP>|tolvik 1.0\x1b\\", "\x1bP>|" + std::string(281, 'n') + "\x1b\\",
                                      "\x1bP>|libkorvane\x1b\\"}));

  // The fields are cell width, cell height, rows and columns, while the replies put height first.
  // The text area is 24 x 20 = 480 high and 80 x 10 = 800 wide.
  f.stream->handler.size = [](StreamHandler&) {
    return std::optional<SizeReportInfo>(SizeReportInfo{10, 20, 24, 80});
  };
  f.feed("\x1b[14t\x1b[16t\x1b[18t");
  EXPECT_EQ(f.takeReplies(), (std::vector<std::string>{"\x1b[4;480;800t", "\x1b[6;20;10t", "\x1b[8;24;80t"}));
  // The pixel sizes are products of 16- and 32-bit values: no wrap-around.
  f.stream->handler.size = [](StreamHandler&) {
    // The largest counts that fit 16 bits with a cell size close to the 32-bit limit: 4000000000 x
    // 65535 = 262140000000000, which needs 64-bit arithmetic.
    return std::optional<SizeReportInfo>(SizeReportInfo{4'000'000'000u, 4'000'000'000u, 65535, 65535});
  };
  f.feed("\x1b[14t");
  EXPECT_EQ(f.takeReplies(), std::vector<std::string>{"\x1b[4;262140000000000;262140000000000t"});
  // A callback that is present but returns no value must be as silent as a missing one.
  f.stream->handler.size = [](StreamHandler&) { return std::optional<SizeReportInfo>(); };
  f.feed("\x1b[14t");
  EXPECT_TRUE(f.replies().empty());
}

} // namespace
} // namespace tolvik::emulation
