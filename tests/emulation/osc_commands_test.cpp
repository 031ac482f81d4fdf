// The OSC command builders, driven through the escape-sequence parser:
// bytes in, the command (in its text form) and the log lines out.

#include "emulation/osc_parser.h"

#include "core/allocator.h"
#include "support/log_capture.h"
#include "support/parser_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvik::emulation {
namespace {

using testing::LogCapture;
using testing::ParserDriver;

// Runs OSC strings through the escape-sequence parser and compares the commands and log lines with
// tables of cases. The function check feeds the bytes whole to one driver, then one at a time to
// two drivers in turn, where state shared between parsers would mix their text. The log is
// compared only in the first pass. An empty command expects no OSC entry in the driver's record,
// and a case that gives no log expects no lines, so silent refusals are covered too.
struct Case {
  std::string body;    // between ESC ] and the terminator
  std::string command; // text form, "" for no command
  std::vector<std::string> log = {};
  std::string terminator = "\x07";
};

std::vector<std::string> oscOf(const std::vector<std::string>& record) {
  std::vector<std::string> out;
  for (const std::string& r : record)
    if (r.starts_with("osc ")) out.push_back(r.substr(4));
  return out;
}

// Whole through one parser, and byte by byte through two parsers in turn.
void check(const std::vector<Case>& cases, Allocator* alloc = &heapAllocator()) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string bytes = "\x1b]" + c.body + c.terminator;
    const std::vector<std::string> want =
        c.command.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.command};
    {
      LogCapture log;
      ParserDriver d(alloc);
      d.feed(bytes);
      EXPECT_EQ(oscOf(d.record), want);
      EXPECT_EQ(log.lines(), c.log);
    }
    LogCapture quiet;
    ParserDriver a(alloc), b(alloc);
    // Both parsers are inside the same string at once; with a shared buffer the title x would
    // arrive as xx.
    for (char ch : bytes) {
      a.feed(static_cast<std::uint8_t>(ch));
      b.feed(static_cast<std::uint8_t>(ch));
    }
    EXPECT_EQ(oscOf(a.record), want);
    EXPECT_EQ(oscOf(b.record), want);
  }
}

TEST(OscCommands, TitleIconDirectoryAndPointerShape) {
  check({
      {"0;", "title="},
      {"0", ""},
      {"2;a b\xc3\xa9", "title=a b\xc3\xa9"},
      {"2;a\x01\x1f"
       "b",
       "title=ab"}, // controls inside are dropped, not captured
      {"1;icon", "icon=icon"},
      {"7;file:///tmp", "pwd=file:///tmp"},
      {"22;pointer", "shape=pointer"},
      {"2;x", "title=x", {}, "\x1b\\"},
      {"2;x", "title=x", {}, "\x18"},
  });
}

TEST(OscCommands, TitleLimitCountsTheNul) {
  // 2047 bytes and the NUL make 2048, the most that fits. One byte more and the whole title is
  // dropped without a log line, not cut.
  check({
      {"2;" + std::string(2047, 't'), "title=" + std::string(2047, 't')},
      {"2;" + std::string(2048, 't'), ""},
      {"2;" + std::string(2049, 't'), ""},
  });
}

TEST(OscCommands, Hyperlinks) {
  // The URI keeps its own semicolons, as in u;v. A repeated id takes the last value, and an empty
  // id counts as none. An empty URI ends the link only without an id; with one, nothing is
  // delivered.
  check({
      {"8;;file:///tmp/a", "link id=- uri=file:///tmp/a"},
      {"8;;", "link_end"},
      {"8;id=a;", ""},
      {"8;foo=1:id=x;u", "link id=x uri=u", {"[warn] osc_hyperlink: unknown hyperlink option: 'foo'"}},
      {"8;id=a:id=b;u;v", "link id=b uri=u;v"},
      {"8;id=;u", "link id=- uri=u"},
      {"8;bare:id=x;u", "link id=- uri=u"}, // an option without "=" ends the reading
      {"8;no-separator", ""},
  });
}

TEST(OscCommands, ClipboardAndKittyClipboard) {
  // An empty kind becomes c, and the two-character kind is refused. The data is passed on still
  // encoded. For 5522 a missing payload is shown as a dash, distinct from an empty one, and the
  // terminator is part of the command.
  check({
      {"52;;QQ==", "clipboard c QQ=="},
      {"52;c;YQ==", "clipboard c YQ=="},
      {"52;s;?", "clipboard s ?"},
      {"52;c;", "clipboard c "},
      {"52;pc;QQ==", ""},
      {"52;c", ""},
      {"52;", ""},
      {"5522;type=read;eA==", "kitty_clipboard meta=type=read payload=eA== bel"},
      {"5522;type=write", "kitty_clipboard meta=type=write payload=- st", {}, "\x1b\\"},
      {"5522;m;", "kitty_clipboard meta=m payload= bel"},
  });
}

TEST(OscCommands, LargeClipboardNeedsTheAllocator) {
  const std::string data(100000, 'Q');
  check({{"52;c;" + data, "clipboard c " + data}});
  // Without an allocator short data still parses, but the large string yields no command and no
  // warning.
  check({{"52;c;YQ==", "clipboard c YQ=="}, {"52;c;" + data, ""}}, nullptr);
}

TEST(OscCommands, SemanticPrompt) {
  // The letter selects the number and must be followed by a semicolon or the end, so Ax is
  // refused. L refuses options, while A, P and D pass theirs on as raw text.
  check({
      {"133;L", "prompt 0 opts="},
      {"133;L;x", ""},
      {"133;A;cl=line", "prompt 1 opts=cl=line"},
      {"133;A", "prompt 1 opts="},
      {"133;N", "prompt 2 opts="},
      {"133;P;k=s", "prompt 3 opts=k=s"},
      {"133;B", "prompt 4 opts="},
      {"133;I", "prompt 5 opts="},
      {"133;C;", "prompt 6 opts="},
      {"133;D;0", "prompt 7 opts=0"},
      {"133;Ax", ""},
      {"133;Z", ""},
      {"133;", ""},
  });
}

TEST(OscCommands, ConemuSubcommandsAndNotifications) {
  // Text that fits no subcommand becomes a notification whose body is everything after "9;", as
  // with 4;7 or 10x. A sleep of 20000 is held to 10000 and a progress of 250 to 100, but a sleep
  // of 99999 falls back to 100. Progress states 0 and 3 drop their value; without one, state 1
  // gets 0 and state 2 gets none.
  check({
      {"9;1;99999", "sleep 100"},
      {"9;1;20000", "sleep 10000"},
      {"9;1;50", "sleep 50"},
      {"9;1;", "sleep 100"},
      {"9;1;5x", "sleep 100"},
      {"9;4;1", "progress 1 0"},
      {"9;4;1;250", "progress 1 100"},
      {"9;4;1;x", "progress 1 -"},
      {"9;4;3;50", "progress 3 -"},
      {"9;4;0;50", "progress 0 -"},
      {"9;4;2", "progress 2 -"},
      {"9;4;4;30", "progress 4 30"},
      {"9;4;7", "notify title= body=4;7"},
      {"9;4", "notify title= body=4"},
      {"9;hello", "notify title= body=hello"},
      {"9;", "notify title= body="},
      {"9;10", "xterm_emulation kb=1 out=1"},
      {"9;10;0", "xterm_emulation kb=0 out=0"},
      {"9;10;1", "xterm_emulation kb=1 out=1"},
      {"9;10;2", "xterm_emulation kb=- out=0"},
      {"9;10;3x", "xterm_emulation kb=- out=1"},
      {"9;10;9", "notify title= body=10;9"},
      {"9;10x", "notify title= body=10x"},
      {"9;11;note", "comment=note"},
      {"9;12", "prompt 1 opts="},
      {"9;12;x", "prompt 1 opts="},
      {"9;13", "notify title= body=13"},
      {"9;1", "notify title= body=1"},
      {"9;2;msg", "message=msg"},
      {"9;2", "notify title= body=2"},
      {"9;3;", "tab_title reset"},
      {"9;3;Tab", "tab_title=Tab"},
      {"9;5", "wait_input"},
      {"9;5x", "wait_input"},
      {"9;6;macro", "guimacro=macro"},
      {"9;7;cmd /c", "run=cmd /c"},
      {"9;8;PATH", "env=PATH"},
      {"9;9;/tmp", "pwd=/tmp"},
  });
}

TEST(OscCommands, TextSizing) {
  const std::string warn = "[warn] kitty_text_sizing: ";
  // A bad option is logged and leaves its default while later ones are still read: s refuses 0 and
  // 8 but takes 7. A bad payload instead drops the command. The refused bytes are DEL, a C1
  // control, a cut sequence and an encoded surrogate.
  check({
      {"66;s=2:w=9:q=1;ab",
       "sizing s=2 w=0 n=0 d=0 v=0 h=0 text=ab",
       {warn + "invalid value for key 'w': error.InvalidValue", warn + "unknown key: 'q'"}},
      {"66;;ab", "sizing s=1 w=0 n=0 d=0 v=0 h=0 text=ab"},
      {"66;v=2:h=1:n=3:d=15:w=7:s=7;\xc3\xa9", "sizing s=7 w=7 n=3 d=15 v=2 h=1 text=\xc3\xa9"},
      {"66;s=3=9;x", "sizing s=3 w=0 n=0 d=0 v=0 h=0 text=x"}, // the value ends at the next "="
      {"66;s=0:s=8:v=3:n=16:d=:w=x;x",
       "sizing s=1 w=0 n=0 d=0 v=0 h=0 text=x",
       {warn + "invalid value for key 's': error.InvalidValue",
        warn + "invalid value for key 's': error.InvalidValue",
        warn + "invalid value for key 'v': error.InvalidValue",
        warn + "invalid value for key 'n': error.InvalidValue",
        warn + "invalid value for key 'd': error.InvalidValue",
        warn + "invalid value for key 'w': error.InvalidValue"}},
      {"66;s:ss=1::w=1;x",
       "sizing s=1 w=1 n=0 d=0 v=0 h=0 text=x",
       {warn + "missing value", warn + "key must be a single character",
        warn + "key must be a single character"}},
      {"66;s=2", "", {warn + "missing semicolon before payload"}},
      {"66;;a\x7f"
       "b",
       "",
       {warn + "payload is not escape code safe UTF-8"}},
      {"66;;\xc2\x85", "", {warn + "payload is not escape code safe UTF-8"}},
      {"66;;\xc3", "", {warn + "payload is not escape code safe UTF-8"}},
      {"66;;\xed\xa0\x80", "", {warn + "payload is not escape code safe UTF-8"}},
      {"66;;" + std::string(4096, 'a'), "sizing s=1 w=0 n=0 d=0 v=0 h=0 text=" + std::string(4096, 'a')},
      {"66;;" + std::string(4097, 'a'), "", {warn + "payload is too long"}},
      {"66;;" + std::string(8000, 'a'), ""}, // past the capture limit: dropped silently
  });
}

TEST(OscCommands, ItermAndRxvtAndContextSignal) {
  const std::string ctx = "[warn] osc_context_signal: OSC 3008: ";
  // The 1337 keys ignore case, and Copy wants a colon before its data. For 777 the semicolon after
  // the title starts the body, which keeps later ones. For 3008 the ID ends at the first
  // semicolon, and the prefix warning quotes at most ten characters, abcdefghij out of sixteen.
  check({
      {"1337;currentdir=/tmp", "pwd=/tmp"},
      {"1337;CurrentDir=", ""},
      {"1337;CurrentDir", ""},
      {"1337;Copy=:YQ==", "clipboard c YQ=="},
      {"1337;COPY=:?", ""},
      {"1337;Copy=:", ""},
      {"1337;Copy=YQ==", ""},
      {"1337;SetMark", ""},
      {"777;notify;T", "", {"[warn] osc_rxvt_extension: rxvt notify extension is missing the title"}},
      {"777;notify;T;B;C", "notify title=T body=B;C"},
      {"777;notify;;", "notify title= body="},
      {"777;other;x", "", {"[warn] osc_rxvt_extension: unknown rxvt extension: other"}},
      {"777;notify", ""},
      {"3008;start=abc;k=v", "context start id=abc meta=k=v"},
      {"3008;end=x", "context end id=x meta="},
      {"3008;start=" + std::string(64, 'i'), "context start id=" + std::string(64, 'i') + " meta="},
      {"3008;start=" + std::string(65, 'i'), "", {ctx + "context ID length 65 out of range (1-64)"}},
      {"3008;start=;m", "", {ctx + "context ID length 0 out of range (1-64)"}},
      {"3008;start=", "", {ctx + "missing context ID"}},
      {"3008;start=a\x7f"
       "b",
       "",
       {ctx + "invalid character 0x7f in context ID"}},
      {"3008;stop=abc", "", {ctx + "expected 'start=' or 'end=' prefix, got: stop=abc"}},
      {"3008;abcdefghijklmnop", "", {ctx + "expected 'start=' or 'end=' prefix, got: abcdefghij"}},
      {"3008;", ""},
  });
}

// A refused string leaves the parser ready: the next string parses.
TEST(OscCommands, ARefusalLeavesTheParserUsable) {
  LogCapture log;
  ParserDriver d(&heapAllocator());
  // The first string is refused for an empty URI with an id, the second for a missing payload
  // separator; nothing of either may reach the title that follows.
  d.feed("\x1b]8;id=a;\x07\x1b]66;x\x07\x1b]2;ok\x07");
  EXPECT_EQ(oscOf(d.record), std::vector<std::string>{"title=ok"});
}

} // namespace
} // namespace tolvik::emulation
