// Colour texts, the X11 name table, and the colour OSC commands with their
// request storage.

#include "emulation/color.h"

#include "core/allocator.h"
#include "emulation/x11_colors.h"
#include "support/log_capture.h"
#include "support/osc_text.h"
#include "support/parser_driver.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace tolvik::emulation {
namespace {

using testing::hex;
using testing::LogCapture;
using testing::ParserDriver;

// Flattens a parse result to one string so a table row can hold either outcome. An error other
// than InvalidFormat reads "other error", which no row expects, so the wrong kind of error fails
// too.
std::string spec(std::string_view text) {
  auto rgb = parseColorSpec(text);
  if (!rgb) return rgb.error() == Error::InvalidFormat ? "invalid" : "other error";
  return hex(*rgb);
}

TEST(ParseColorSpec, AcceptsAndRefuses) {
  // Each channel is scaled by its own digit count and truncated: 0x8 of 0xf gives 136 (88), 0x800
  // of 0xfff gives 127 (7f), and 0x8000 of 0xffff also gives 7f. Spaces around a name are dropped,
  // but a space before "rgb:" is refused, as is the prefix in capitals.
  const std::pair<std::string, std::string> cases[] = {
      {"#abc", "aabbcc"},
      {"#AbCdEf", "abcdef"},
      {"#fff", "ffffff"},
      {"#800", "880000"},
      {"#800000000000", "7f0000"},
      {"#123456789", "124578"},
      {"#abcd", "invalid"},
      {"#", "invalid"},
      {"#ggg", "invalid"},
      {"# fff", "invalid"},
      {"", "invalid"},
      {"bogus", "invalid"},
      {"  Ghost White ", "f8f8ff"},
      {"GHOSTWHITE", "f8f8ff"},
      {"gHoSt wHiTe", "f8f8ff"},
      {"ghost  white", "invalid"},
      {"tan", "d2b48c"},
      {"light goldenrod yellow", "fafad2"},
      {"rebecca purple", "663399"},
      {"RebeccaPurple", "663399"},
      {"web gray", "808080"},
      {"X11Grey", "bebebe"},
      {"grey", "bebebe"},
      {"WebMaroon", "800000"},
      {"rgb:ff/0/0", "ff0000"},
      {" rgb:ff/0/0", "invalid"},
      {"rgb:1/2", "invalid"},
      {"RGB:1/2/3", "invalid"},
      {"rgb:12345/0/0", "invalid"},
      {"rgb:f/80/800", "ff807f"},
      {"rgb:ffff/0/1", "ff0011"},
      {"rgb:1/2/3/4", "invalid"},
      {"rgb:ff/ff/", "invalid"},
      {"rgb:f/f", "invalid"},
      {"rgb:f/f/g", "invalid"},
      {"rgbi:1/0.5/0", "ff7f00"},
      {"rgbi:0/0/1", "0000ff"},
      {"rgbi:1.5/0/0", "invalid"},
      {"rgbi:nan/0/0", "invalid"},
      {"rgbi:-1/0/0", "invalid"},
      {"rgbi:0.5/0.5/x", "invalid"},
      {"rgbi:1/1/1 ", "invalid"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(spec(text), want) << text;
}

TEST(X11Colors, EveryListedNameIsFoundInAnyCaseAndNothingElse) {
  // Debian's list of 753 names and the 30 web additions.
  ASSERT_EQ(kX11ColorCount, 783u);
  for (std::size_t i = 0; i < kX11ColorCount; ++i) {
    const X11Color& c = kX11Colors[i];
    // Built from the stored length, so the copy does not depend on a terminator.
    std::string name(c.name, c.length);
    std::string upper = name;
    // std::toupper is undefined for negative values other than EOF, hence the cast through
    // unsigned char.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lookupX11Color(name), c.rgb) << name;
    EXPECT_EQ(lookupX11Color(upper), c.rgb) << upper;
    EXPECT_FALSE(lookupX11Color(name + "x")) << name;
  }
  // A listed name cut short ("red") and a long run of letters must both miss.
  EXPECT_FALSE(lookupX11Color("re"));
  EXPECT_FALSE(lookupX11Color(std::string(23, 'a')));
}

// ---- the colour commands ----

struct Case {
  // The bytes between ESC ] and the terminator.
  std::string body;
  // The expected description without its "osc " prefix; empty means that no command may come out.
  std::string command;
  // Compared exactly, so a row that leaves this out also asserts that nothing was logged.
  std::vector<std::string> log = {};
  std::string terminator = "\x07";
};

// Runs each row twice: the whole string in one call, checking commands and log, then one byte at a
// time, so that state has to survive a cut at every position.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string bytes = "\x1b]" + c.body + c.terminator;
    std::vector<std::string> want;
    if (!c.command.empty()) want.push_back("osc " + c.command);
    {
      // The enclosing block ends this capture before the second one starts, so only the
      // whole-string pass is held against the row's log.
      LogCapture log;
      ParserDriver d(&heapAllocator());
      d.feed(bytes);
      std::vector<std::string> got;
      // Records of other kinds are left out; only OSC commands count here.
      for (const std::string& r : d.record)
        if (r.starts_with("osc ")) got.push_back(r);
      EXPECT_EQ(got, want);
      EXPECT_EQ(log.lines(), c.log);
    }
    LogCapture quiet;
    ParserDriver a(&heapAllocator()), b(&heapAllocator());
    for (char ch : bytes) {
      a.feed(static_cast<std::uint8_t>(ch));
      b.feed(static_cast<std::uint8_t>(ch));
    }
    EXPECT_EQ(a.record, b.record);
    // Only the first record is compared, and an empty record stands for a row without a command.
    EXPECT_EQ(a.record.empty() ? std::vector<std::string>{} : std::vector<std::string>{a.record.front()},
              want);
  }
}

TEST(ColorCommands, PaletteAndSpecialColours) {
  // In OSC 4, indices 256 to 260 mean special colours 0 to 4 (260 becomes s4) and 261 is dropped;
  // OSC 5 counts them from 0. Empty fields are skipped, but a bad colour ends the list, so the
  // valid "2;red" after "bogus" is lost.
  check({
      {"4;1;red;300;?", "colors op=0 [set p1 ff0000] bel"},
      {"4;256;#00ff00", "colors op=0 [set s0 00ff00] bel"},
      {"4;1;bogus;2;red", "colors op=0 [] bel"},
      {"4;1;?;2;rgb:0/0/0;260;?", "colors op=0 [query p1, set p2 000000, query s4] bel"},
      {"4;261;red", "colors op=0 [] bel"},
      {"4;;1;;red;", "colors op=0 [set p1 ff0000] bel"},
      {"4;1", "colors op=0 [] bel"},
      {"4;x;red", "colors op=0 [] bel"},
      {"4", "colors op=0 [] bel"},
      {"5;0;red;4;?;5;blue", "colors op=1 [set s0 ff0000, query s4] bel"},
      {"4;1;red", "colors op=0 [set p1 ff0000] st", {}, "\x1b\\"},
  });
}

TEST(ColorCommands, ResetsAndDynamicColours) {
  // Bad indices are skipped, and a 104 without a single number resets the whole palette, while
  // "256;999" resets just s0. For 10 to 19 each further value goes to the next colour, so
  // "10;red;?" reaches d11, and "blue" after 19 has nowhere to go.
  check({
      {"104;3;x;5", "colors op=12 [reset p3, reset p5] bel"},
      {"104;256;999", "colors op=12 [reset s0] bel"},
      {"104;x", "colors op=12 [reset_palette] bel"},
      {"104", "colors op=12 [reset_palette] bel"},
      {"104;", "colors op=12 [reset_palette] bel"},
      {"112", "colors op=16 [reset d12] bel"},
      {"110;", "colors op=14 [reset d10] bel"},
      {"119", "colors op=23 [reset d19] bel"},
      {"112;x", "colors op=16 [] bel"},
      {"10;red;?", "colors op=2 [set d10 ff0000, query d11] bel"},
      {"19;red;blue", "colors op=11 [set d19 ff0000] bel"},
      {"11;bogus;red", "colors op=3 [] bel"},
      {"17;?", "colors op=9 [query d17] bel"},
      {"10", "colors op=2 [] bel"},
  });
}

TEST(ColorCommands, KittyColourProtocol) {
  const std::string warn = "[warn] osc_kitty_color: ";
  // A key with "?" queries, with a colour sets, and with an empty value or no "=" resets. Unlike
  // OSC 4, a bad field costs only itself and one log line. Keys are case-sensitive, and a bare
  // "21" yields no command where "21;" yields an empty one.
  check({
      {"21;foreground=?;1=#ff0000;cursor=;bogus=1",
       "kitty [query foreground, set p1 ff0000, reset cursor] bel",
       {warn + "unknown key in kitty color protocol: bogus"}},
      {"21;background= red ;selection_foreground;second_transparent_background=?",
       "kitty [set background ff0000, reset selection_foreground, query second_transparent_background] bel"},
      {"21;1=notacolour;256=?;=?;;Foreground=?",
       "kitty [] bel",
       {warn + "invalid color format in kitty color protocol: notacolour",
        warn + "unknown key in kitty color protocol: 256", warn + "zero length key in kitty color protocol",
        warn + "zero length key in kitty color protocol",
        warn + "unknown key in kitty color protocol: Foreground"}},
      {"21;", "kitty [] bel", {warn + "zero length key in kitty color protocol"}},
      {"21", ""},
      {"21;cursor_text=?", "kitty [query cursor_text] st", {}, "\x1b\\"},
  });
}

// Joins n resets of palette entry 1: fields(2) is "21;1=;1=". No semicolon trails, since an empty
// last field would log a zero length key.
std::string fields(int n) {
  std::string s = "21;";
  for (int i = 0; i < n; ++i) s += i ? ";1=" : "1=";
  return s;
}

TEST(ColorCommands, KittyRequestLimit) {
  LogCapture log;
  ParserDriver d(&heapAllocator());
  // 526 keys is the most that fits; one more discards the whole command instead of shortening the
  // list.
  d.feed("\x1b]" + fields(526) + "\x07");
  ASSERT_EQ(d.record.size(), 1u);
  auto* kitty = std::get_if<osc::KittyColorProtocol>(&d.osc.command.payload);
  ASSERT_NE(kitty, nullptr);
  EXPECT_EQ(kitty->list.size(), 526u);
  EXPECT_TRUE(log.lines().empty());

  // Cleared so that the check below sees only the second command.
  d.record.clear();
  d.feed("\x1b]" + fields(527) + "\x07");
  EXPECT_TRUE(d.record.empty());
  EXPECT_EQ(
      log.lines(),
      std::vector<std::string>{
          "[warn] osc_kitty_color: exceeded limit for number of keys in kitty color protocol, ignoring"});
}

// ---- request storage ----

TEST(ColorCommands, TwoRequestsAllocateNothingAndMoreAreReleasedAtResetAndDeinit) {
  // With the largest possible budget the allocator never fails here and serves only as a counter.
  FailingAllocator counting(heapAllocator(), static_cast<std::size_t>(-1));
  ParserDriver d(&counting);
  d.feed("\x1b]4;1;red;2;blue\x07");
  EXPECT_EQ(counting.allocations(), 0u);

  // The third request no longer fits without allocating. The CSI and ESC sequences that follow
  // must not release the list.
  d.feed("\x1b]4;1;red;2;blue;3;?\x07\x1b[1m\x1b(B");
  EXPECT_GT(counting.liveBytes(), 0u);
  // The command stays valid until the next OSC string begins.
  EXPECT_EQ(testing::describeCommand(d.osc.command),
            "colors op=0 [set p1 ff0000, set p2 0000ff, query p3] bel");
  // The introducer alone frees the old list, before any byte of the new body arrives.
  d.feed("\x1b]");
  EXPECT_EQ(counting.liveBytes(), 0u);

  // Continues the OSC string opened above, hence no introducer.
  d.feed("21;1=?;2=?;3=?\x07");
  EXPECT_GT(counting.liveBytes(), 0u);
  EXPECT_EQ(testing::describeCommand(d.osc.command), "kitty [query p1, query p2, query p3] bel");
  d.osc.deinit();
  EXPECT_EQ(counting.liveBytes(), 0u);
}

TEST(ColorCommands, OutOfMemoryGivesAnEmptyListAndItsLogLine) {
  FailingAllocator none(heapAllocator(), 0);
  LogCapture log;
  ParserDriver d(&none);
  // OSC 4 needs three requests here, as two would never reach the allocator. When the third fails,
  // the two before it are dropped as well.
  d.feed("\x1b]4;1;red;2;blue;3;?\x07\x1b]21;1=?;2=#000\x07\x1b]104;1;2;3\x07");
  EXPECT_EQ(d.record, (std::vector<std::string>{"osc colors op=0 [] bel", "osc kitty [] bel",
                                                "osc colors op=12 [] bel"}));
  const std::string oom =
      "[warn] osc_kitty_color: unable to append kitty color protocol option: error.OutOfMemory";
  // The palette commands log once per command, quoting the body after the number; the kitty one
  // logs once per option, hence two equal lines for its two keys.
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{
          "[info] osc_color: failed to parse OSC 4 color request err=error.OutOfMemory data=1;red;2;blue;3;?",
          oom, oom,
          "[info] osc_color: failed to parse OSC 104 color request err=error.OutOfMemory data=1;2;3"}));
  EXPECT_EQ(none.liveBytes(), 0u);
}

} // namespace
} // namespace tolvik::emulation
