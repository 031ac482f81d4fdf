/*
 * Checks the parser's transition table and then the actions it produces from real byte sequences.
 * The rule function states the transitions a second time as plain conditions, and the table test
 * compares both for each state and byte. The sequence cases go further, covering parameters,
 * separators, warnings and the hook, start and end actions that come from entering or leaving a
 * state. ParserDriver feeds the bytes and writes each action into record as text, while LogCapture
 * holds the warnings. The last tests follow OSC strings from the parser into the OSC parser.
 */
#include "emulation/parser.h"

#include "support/log_capture.h"
#include "support/parser_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvik::emulation {
namespace {

using testing::LogCapture;
using testing::ParserDriver;
using S = ParserState;
using A = TransitionAction;

// ---- the table against the rules, written out a second way ----

struct Expected {
  S next;
  A action;
};

// Leaves out 0x18, 0x1A and 0x1B, which abandon or restart a sequence from any state and are
// handled before this is asked.
bool isC0(unsigned b) { return b <= 0x17 || b == 0x19 || (b >= 0x1C && b <= 0x1F); }

// The order of the checks is part of the rule. OSC data comes first, or a byte such as 0x9C would
// end the string; then come the bytes that act alike in the other states. Past those, b is below
// 0x80 and is not CAN, SUB or ESC, which the switch relies on.
Expected rule(S s, unsigned b) {
  // Inside an OSC string every byte from 0x20 is data, C1 and high bytes too.
  if (s == S::osc_string && b >= 0x20) return {s, A::osc_put};
  if (b == 0x18 || b == 0x1A) return {S::ground, A::execute};
  if (b == 0x1B) return {S::escape, A::none};
  if (b >= 0x80 && b <= 0x9F) {
    // Each introducer here equals its two-byte ESC form plus 0x40: 'P' is 0x50, so 0x90 opens a
    // DCS just as ESC P does.
    switch (b) {
    case 0x90: return {S::dcs_entry, A::none};
    case 0x98:
    case 0x9E:
    case 0x9F: return {S::sos_pm_apc_string, A::none};
    case 0x9B: return {S::csi_entry, A::none};
    case 0x9C: return {S::ground, A::none};
    case 0x9D: return {S::osc_string, A::none};
    default: return {S::ground, A::execute};
    }
  }
  // High bytes neither change the state nor act, even in DCS data and APC strings; only an OSC
  // string keeps them, and it returned above.
  if (b >= 0xA0) return {s, A::none};

  const bool c0 = isC0(b);
  const bool inter = b >= 0x20 && b <= 0x2F;
  const bool del = b == 0x7F;
  const bool final = b >= 0x40 && b <= 0x7E;
  switch (s) {
  // DEL is not a C0 byte here, so ground prints it, while the escape and CSI states ignore it.
  case S::ground: return {s, c0 ? A::execute : A::print};
  case S::escape:
    if (c0) return {s, A::execute};
    if (inter) return {S::escape_intermediate, A::collect};
    if (del) return {s, A::ignore};
    if (b == '[') return {S::csi_entry, A::none};
    if (b == ']') return {S::osc_string, A::none};
    if (b == 'P') return {S::dcs_entry, A::none};
    if (b == 'X' || b == '^' || b == '_') return {S::sos_pm_apc_string, A::none};
    // What remains is 0x30 to 0x7E without the introducers above, and each such byte finishes the
    // escape.
    return {S::ground, A::esc_dispatch};
  case S::escape_intermediate:
    if (c0) return {s, A::execute};
    if (inter) return {s, A::collect};
    if (del) return {s, A::ignore};
    return {S::ground, A::esc_dispatch};
  case S::csi_entry:
    if (c0) return {s, A::execute};
    if (inter) return {S::csi_intermediate, A::collect};
    if (del) return {s, A::ignore};
    // A colon is refused only as the first byte. Once in csi_param it counts as a separator, so
    // "[:m" is ignored but "[4:3m" is dispatched.
    if (b == ':') return {S::csi_ignore, A::none};
    if ((b >= '0' && b <= '9') || b == ';') return {S::csi_param, A::param};
    if (b >= 0x3C && b <= 0x3F) return {S::csi_param, A::collect};
    return {S::ground, A::csi_dispatch};
  case S::csi_param:
    // The table asks for execution of each C0 byte, yet the sequence cases expect 0x10, 0x19, 0x1C
    // and 0x1F to vanish here. The table entry alone therefore does not tell what the parser emits
    // in this state.
    if (c0) return {s, A::execute};
    if (inter) return {S::csi_intermediate, A::collect};
    if (del) return {s, A::ignore};
    if (b >= 0x30 && b <= 0x3B) return {s, A::param};
    // The markers '<' to '?' are valid only directly after the introducer; after a parameter they
    // spoil the sequence.
    if (b >= 0x3C && b <= 0x3F) return {S::csi_ignore, A::none};
    return {S::ground, A::csi_dispatch};
  case S::csi_intermediate:
    if (c0) return {s, A::execute};
    if (inter) return {s, A::collect};
    if (del) return {s, A::ignore};
    if (b >= 0x30 && b <= 0x3F) return {S::csi_ignore, A::none};
    return {S::ground, A::csi_dispatch};
  case S::csi_ignore:
    if (c0) return {s, A::execute};
    // The final byte still has to end the sequence, or the text after it would be swallowed too;
    // it just dispatches nothing.
    if (final) return {S::ground, A::none};
    return {s, A::ignore};
  case S::dcs_entry:
    // Unlike in CSI, control bytes inside a DCS header are dropped and not executed.
    if (c0 || del) return {s, A::ignore};
    if (inter) return {S::dcs_intermediate, A::collect};
    if (b == ':') return {S::dcs_ignore, A::none};
    if ((b >= '0' && b <= '9') || b == ';') return {S::dcs_param, A::param};
    if (b >= 0x3C && b <= 0x3F) return {S::dcs_param, A::collect};
    // No action is attached to the final byte. The hook comes from entering dcs_passthrough, so
    // "P1;2|ab" records a hook with final '|' before the first put.
    return {S::dcs_passthrough, A::none};
  case S::dcs_param:
    if (c0 || del) return {s, A::ignore};
    if (inter) return {S::dcs_intermediate, A::collect};
    if ((b >= '0' && b <= '9') || b == ';') return {s, A::param};
    // The range includes ';' (0x3B), but the line above has already taken it. A colon does end up
    // here, unlike in csi_param.
    if (b >= 0x3A && b <= 0x3F) return {S::dcs_ignore, A::none};
    return {S::dcs_passthrough, A::none};
  case S::dcs_intermediate:
    if (c0 || del) return {s, A::ignore};
    if (inter) return {s, A::collect};
    if (b >= 0x30 && b <= 0x3F) return {S::dcs_ignore, A::none};
    return {S::dcs_passthrough, A::none};
  // Control bytes count as data, so BEL is put and does not end the string; DEL is the one byte
  // below 0x80 reaching this case that is dropped.
  case S::dcs_passthrough: return {s, del ? A::ignore : A::put};
  case S::dcs_ignore: return {s, c0 ? A::ignore : A::none};
  // Only controls below 0x20 get this far. BEL ends the string and the others are left out of the
  // data.
  case S::osc_string: return b == 0x07 ? Expected{S::ground, A::none} : Expected{s, A::ignore};
  case S::sos_pm_apc_string: return {s, A::apc_put};
  }
  // Each case returns, so only a state without a case comes here, and it would show up as a
  // mismatch in the table test.
  return {s, A::none};
}

TEST(ParserTable, EveryStateAndByteHasExactlyOneTransitionAndItIsTheRule) {
  const auto coverage = transitions::coverage();
  for (unsigned s = 0; s < kParserStateCount; ++s) {
    for (unsigned b = 0; b < 256; ++b) {
      const auto state = static_cast<S>(s);
      const Expected want = rule(state, b);
      const Transition got = kTransitionTable[b][s];
      // A count of 0 would be a cell that no rule fills, and 2 a cell where one rule overwrites
      // another, which comparing the final value alone could miss.
      EXPECT_EQ(coverage[b][s], 1) << "state " << s << " byte " << b;
      EXPECT_EQ(got.next(), want.next) << "state " << s << " byte " << b;
      EXPECT_EQ(got.action(), want.action) << "state " << s << " byte " << b;
    }
  }
}

// ---- sequences: bytes in, actions out ----

struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> actions;
  // Left empty, it demands that nothing is logged, so an unexpected warning fails the case as
  // well.
  std::vector<std::string> log = {};
};

// For n = 3 this gives "1;2;3", the form sent to the parser; listUpTo gives "1,2,3", the form the
// driver records.
std::string repeatParams(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += (i > 1 ? ";" : "") + std::to_string(i);
  return s;
}

std::string listUpTo(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += (i > 1 ? "," : "") + std::to_string(i);
  return s;
}

const std::string kColonWarning =
    "[warn] parser: CSI colon or mixed separators only allowed for 'm' command, got: ";

// Bit i of sep is set when a colon follows parameter i. "4:3" sets bit 0, giving 1; "38:2::1:2:3"
// has five colons, bits 0 to 4, giving 31, and its empty field reads as 0. Parameters stop at
// 65535 instead of wrapping. A separator after the 24th parameter drops the sequence just as a
// 25th value does, although after fewer it adds nothing.
std::vector<Case> sequenceCases() {
  // Some literals are split because a hex escape takes in all hex digits that follow: "\x18"
  // joined to "A" would be read as one escape. Of five intermediates the first four are kept and
  // the sequence is still dispatched, with a warning.
  return {
      {"empty middle parameter", "\x1b[1;;3H", {"csi i= p=1,0,3 f=H"}},
      {"trailing separator adds nothing", "\x1b[1;H", {"csi i= p=1 f=H"}},
      {"no parameters", "\x1b[H", {"csi i= p= f=H"}},
      {"saturation",
       "\x1b[99999m\x1b[65535m\x1b[65536;0006553600m",
       {"csi i= p=65535 f=m", "csi i= p=65535 f=m", "csi i= p=65535,65535 f=m"}},
      {"24 parameters are dispatched",
       "\x1b[" + repeatParams(24) + "m",
       {"csi i= p=" + listUpTo(24) + " f=m"}},
      {"a 25th drops the sequence silently",
       "\x1b[" + repeatParams(25) + "m\x1b[" + repeatParams(24) + ";m",
       {}},
      {"private marker and intermediate",
       "\x1b[?1049h\x1b[>4;2m\x1b[1 q\x1b[?$p",
       {"csi i=? p=1049 f=h", "csi i=> p=4,2 f=m", "csi i=  p=1 f=q", "csi i=?$ p= f=p"}},
      {"colon for m",
       "\x1b[4:3m\x1b[38:2::1:2:3m",
       {"csi i= p=4,3 f=m sep=1", "csi i= p=38,2,0,1,2,3 f=m sep=31"}},
      {"colon elsewhere is dropped with its warning",
       "\x1b[?1:2h\x1b[1:2H",
       {},
       {kColonWarning +
            "terminal.Parser.Action{ .csi_dispatch = .{ .intermediates = { 63 }, .params = { 1, 2 }, "
            ".params_sep = .{ .mask = 1 }, .final = 104 } }",
        kColonWarning +
            "terminal.Parser.Action{ .csi_dispatch = .{ .intermediates = {  }, .params = { 1, 2 }, "
            ".params_sep = .{ .mask = 1 }, .final = 72 } }"}},
      {"colon first ignores the sequence", "\x1b[:m\x1b[1<m\x1b[1 2m", {}},
      {"five intermediates",
       "\x1b(((((B",
       {"esc i=(((( f=B"},
       {"[warn] parser: invalid intermediates count"}},
      {"five CSI intermediates",
       "\x1b[1 !\"#$p",
       {"csi i= !\"# p=1 f=p"},
       {"[warn] parser: invalid intermediates count"}},
      {"BEL inside CSI runs and the sequence goes on",
       "\x1b[1\x07;2H\x1b[\x07H",
       {"exec 0x07", "csi i= p=1,2 f=H", "exec 0x07", "csi i= p= f=H"}},
      {"C0 in CSI parameters: low ones run, the rest are dropped",
       "\x1b[1\x0d\x10\x19\x1c\x1f\x7f;2H",
       {"exec 0x0d", "csi i= p=1,2 f=H"}},
      {"CAN and SUB abandon CSI parameters quietly",
       "\x1b[1\x18"
       "A\x1b[2\x1a"
       "B",
       {"print A", "print B"}},
      {"CAN elsewhere abandons and executes",
       "\x1b[\x18\x1b(\x1a\x1b\x18",
       {"exec 0x18", "exec 0x1a", "exec 0x18"}},
      {"ESC restarts a sequence",
       "\x1b[1;\x1b[2m\x1b(\x1b"
       "c",
       {"csi i= p=2 f=m", "esc i= f=c"}},
      {"C1 controls inside a sequence",
       "\x1b[1\x85\x1b[1\x9b"
       "2m\x1b(\x90q\x9c\x1b[\x9d\x07",
       {"exec 0x85", "csi i= p=2 f=m", "dcs_hook i= p= f=q", "dcs_unhook"}},
      {"high bytes inside a sequence are nothing", "\x1b[1\xc3\xa9m", {"csi i= p=1 f=m"}},
      {"ESC final bytes",
       "\x1b"
       "7\x1b#8\x1b\\\x1b\x7f"
       "D",
       {"esc i= f=7", "esc i=# f=8", "esc i= f=\\", "esc i= f=D"}},
      {"DCS with parameters and data",
       "\x1bP1;2|ab\x07\x7f"
       "c\x1b\\",
       {"dcs_hook i= p=1,2 f=|", "dcs_put a", "dcs_put b", "dcs_put 0x07", "dcs_put c", "dcs_unhook",
        "esc i= f=\\"}},
      {"DCS private marker, intermediate, and the ignore state",
       "\x1bP>1$qx\x9c\x1bP1:2qzz\x1b\\\x1bP1;=q\x07\x1b\\",
       {"dcs_hook i=>$ p=1 f=q", "dcs_put x", "dcs_unhook", "esc i= f=\\", "esc i= f=\\"}},
      {"APC with DEL, ended by ST",
       "\x1b_Ga\x7f\x01\x1b\\",
       {"apc_start", "apc_put G", "apc_put a", "apc_put 0x7f", "apc_put 0x01", "apc_end", "esc i= f=\\"}},
      {"SOS and PM take the APC path and C1 ST ends them",
       "\x1bXs\x9c\x1b^p\x9c",
       {"apc_start", "apc_put s", "apc_end", "apc_start", "apc_put p", "apc_end"}},
      {"CAN ends an APC string and runs", "\x1b_G\x18", {"apc_start", "apc_put G", "apc_end", "exec 0x18"}},
  };
}

// Every case is fed to one parser, and to two parsers byte by byte in turn,
// which must not see each other.
TEST(Parser, SequencesFedToOneParserAndToTwoInTurn) {
  for (const Case& c : sequenceCases()) {
    SCOPED_TRACE(c.name);
    {
      LogCapture log;
      ParserDriver driver(nullptr);
      driver.feed(c.bytes);
      EXPECT_EQ(driver.record, c.actions);
      EXPECT_EQ(log.lines(), c.log);
      // Each case has to finish its last sequence, so a parser stuck in the middle of one fails
      // even when its actions match.
      EXPECT_EQ(driver.parser.state, S::ground);
    }
    ParserDriver first(nullptr), second(nullptr);
    for (char ch : c.bytes) {
      first.feed(static_cast<std::uint8_t>(ch));
      second.feed(static_cast<std::uint8_t>(ch));
    }
    EXPECT_EQ(first.record, c.actions);
    EXPECT_EQ(second.record, c.actions);
  }
}

TEST(Parser, OscStringsEndOnEveryTerminatorAndTellTheOscParserWhich) {
  // Only BEL reports bel; ESC, CAN and SUB all report st. ESC already ends the string, so the
  // backslash after it arrives as an escape dispatch of its own, and CAN and SUB are executed
  // after the command is delivered.
  struct OscCase {
    std::string bytes;
    OscTerminator terminator;
    std::vector<std::string> actions; // from the byte that ends the string on
  };
  const OscCase cases[] = {
      {"\x1b]2;title\x07", OscTerminator::bel, {"osc title=title"}},
      {"\x1b]2;title\x1b\\", OscTerminator::st, {"osc title=title", "esc i= f=\\"}},
      {"\x1b]2;title\x18", OscTerminator::st, {"osc title=title", "exec 0x18"}},
      {"\x1b]2;title\x1a", OscTerminator::st, {"osc title=title", "exec 0x1a"}},
      {"\x1b]2;ti\x9ctle\x07", OscTerminator::bel, {"osc title=ti\x9ctle"}}, // C1 bytes are string data here
  };
  for (const OscCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    ParserDriver driver(nullptr);
    driver.feed(c.bytes);
    EXPECT_EQ(driver.record, c.actions);
    EXPECT_EQ(driver.osc.terminator, c.terminator);
    EXPECT_EQ(driver.parser.state, S::ground);
  }
}

TEST(Parser, OscStringDataReachesTheOscParserWithoutControls) {
  ParserDriver driver(nullptr);
  // 0x01 is dropped, while DEL and the bytes from 0x80 up are kept. The closing 0x9C is data too,
  // so the string is still open afterwards.
  driver.feed("\x1b]7;a\x01\x7f\xc3\xa9\x9c");
  EXPECT_EQ(driver.parser.state, S::osc_string);
  std::span<char> text = driver.osc.text();
  EXPECT_EQ(std::string(text.begin(), text.end()), "a\x7f\xc3\xa9\x9c");
  // A new OSC string starts from a reset parser.
  driver.feed("\x1b\\\x1b]");
  EXPECT_EQ(driver.osc.state, OscParser::State::start);
  EXPECT_TRUE(driver.osc.text().empty());
}

} // namespace
} // namespace tolvik::emulation
