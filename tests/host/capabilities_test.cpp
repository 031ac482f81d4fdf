// The capability query against a pty whose master side plays the host
// terminal: what is written, how answers (early, late, split) are recorded
// by the tty reader, the bounded wait, the environment overrides and what is
// switched on afterwards.

#include "host/capabilities.h"

#include "core/log.h"
#include "host/event_loop.h"
#include "host/host_terminal.h"
#include "host/support/loop_support.h"
#include "host/support/pty_pair.h"

#include "support/test_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tolvik::host {
namespace {

using testing::PtyPair;

constexpr std::string_view kEnd = "<end>";
constexpr std::uint32_t kF3 = keycode::f1 + 2;
// Long enough never to end a wait that an answer should end.
constexpr std::int64_t kGenerousWaitNs = 10'000'000'000;

// Answers of a terminal that supports everything asked, in query order.
constexpr std::string_view kFullAnswers = "\x1b[?1016;2$y"
                                          "\x1b[?2027;2$y"
                                          "\x1b[?2031;2$y"
                                          "\x1b[48;30;100;600;800t"
                                          "\x1b[1;2R"
                                          "\x1b[1;3R"
                                          "\x1b[>1;2q"
                                          "\x1bP>|someterm 1.0\x1b\\"
                                          "\x1b[?0u"
                                          "\x1b_Gi=1;OK\x1b\\"
                                          "\x1b[?62;22c";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class CapabilityTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Per process: parallel runs must not share a log.
    log_path = ::testing::TempDir() + "capabilities_test." + std::to_string(getpid()) + ".log";
    std::remove(log_path.c_str());
    setLogPathForTesting(log_path.c_str());
    pty.setSize(30, 100);
    auto opened = Tty::open(buffer, pty.slavePath().c_str());
    ASSERT_TRUE(opened) << errorName(opened.error());
    tty = *opened;
  }
  void TearDown() override {
    loop.stop();
    loop.deinit();
    drainEvents();
    tty.deinit();
    setLogPathForTesting(tolvik::test_support::testLogPath());
    std::remove(log_path.c_str());
  }

  void startReader() {
    ASSERT_TRUE(loop.start(&heapAllocator()));
    Event first = next();
    EXPECT_EQ(first.tag, EventTag::winsize);
  }

  // Runs the query while `terminal` plays the host terminal: it gets the
  // bytes that were written (checked to be exactly the query) and answers.
  Result<void> query(const std::function<void()>& terminal, std::int64_t wait_ns = kGenerousWaitNs) {
    std::thread host_side([&] {
      const std::string received = pty.readUntil("\x1b[c");
      EXPECT_EQ(received + "\x1b[c", kCapabilityQuery);
      terminal();
    });
    const auto begin = std::chrono::steady_clock::now();
    auto result = host.queryTerminal(tty.writer, wait_ns);
    waited = std::chrono::steady_clock::now() - begin;
    host_side.join();
    return result;
  }

  // Everything written through the tty since the last call.
  std::string written() {
    EXPECT_TRUE(tty.writer.write(kEnd));
    EXPECT_TRUE(tty.writer.flush());
    return pty.readUntil(kEnd);
  }

  Event next() {
    auto event = loop.nextEvent();
    EXPECT_TRUE(event);
    return event ? *event : Event{};
  }
  // The next event, which must be a key press of F3 with `mods`.
  // Waits for the key "z": everything the terminal sent before it has been
  // read and recorded. The tags of other events on the way are kept.
  void waitForZ() {
    for (;;) {
      Event event = next();
      const bool z = event.tag == EventTag::key_press && event.key.codepoint == 'z';
      if (!z) passed.push_back(event.tag);
      freeEventTexts(event, heapAllocator(), heapAllocator());
      if (z || event.tag == EventTag::quit) return;
    }
  }
  void drainEvents() {
    while (loop.queue().size() > 0) {
      Event event = next();
      freeEventTexts(event, heapAllocator(), heapAllocator());
    }
  }

  void expectDefaults() {
    const Capabilities& caps = host.capabilities;
    EXPECT_FALSE(caps.kitty_keyboard);
    EXPECT_FALSE(caps.kitty_graphics);
    EXPECT_EQ(caps.width_method, WidthMethod::wcwidth);
    EXPECT_FALSE(caps.pixel_mouse);
    EXPECT_FALSE(caps.color_scheme_updates);
    EXPECT_FALSE(caps.explicit_width);
    EXPECT_FALSE(caps.scaled_text);
    EXPECT_FALSE(caps.multi_cursor);
    EXPECT_FALSE(host.legacy_sgr);
  }

  std::string log_path;
  PtyPair pty;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kTtyWriterBufferSize);
  Tty tty;
  HostTerminal host{heapAllocator(), nullptr, HostTerminalOptions{29, &heapAllocator()}};
  EventLoop loop{tty, host};
  std::chrono::steady_clock::duration waited{};
  std::vector<EventTag> passed;
};

TEST_F(CapabilityTest, ConstructionStateIsEveryCapabilityAtItsDefault) {
  expectDefaults();
  EXPECT_TRUE(host.queries_done);
  EXPECT_EQ(host.frame.width_method, WidthMethod::wcwidth);
}

TEST_F(CapabilityTest, ATerminalThatAnswersEverything) {
  startReader();
  ASSERT_TRUE(query([&] { pty.send(kFullAnswers); }));
  EXPECT_LT(waited, std::chrono::seconds(5)) << "the device attributes answer ends the wait";
  EXPECT_TRUE(host.queries_done);

  const Capabilities& caps = host.capabilities;
  EXPECT_TRUE(caps.kitty_keyboard);
  EXPECT_TRUE(caps.kitty_graphics);
  EXPECT_EQ(caps.width_method, WidthMethod::unicode);
  EXPECT_EQ(host.frame.width_method, WidthMethod::unicode);
  EXPECT_TRUE(caps.pixel_mouse);
  EXPECT_TRUE(caps.color_scheme_updates);
  EXPECT_TRUE(caps.explicit_width);
  EXPECT_TRUE(caps.scaled_text);
  EXPECT_TRUE(caps.multi_cursor);

  // The probe answers were taken, not posted: only the in-band size came out.
  Event size = next();
  ASSERT_EQ(size.tag, EventTag::winsize);
  EXPECT_EQ(size.size.ws_row, 30);
  EXPECT_TRUE(host.in_band_resize);
  EXPECT_EQ(loop.queue().size(), 0u);

  host.applyEnvironment();
  ASSERT_TRUE(host.enableDetectedFeatures(tty.writer));
  EXPECT_TRUE(host.kitty_keyboard_pushed);
  // Explicit widths work, so mode 2027 is not asked for.
  EXPECT_EQ(written(), "\x1b[>29u");

  EXPECT_EQ(readFile(log_path), "[info] merlo: pixel mouse capability detected\n"
                                "[info] merlo: unicode capability detected\n"
                                "[info] merlo: color_scheme_updates capability detected\n"
                                "[info] merlo: explicit width capability detected\n"
                                "[info] merlo: scaled text capability detected\n"
                                "[info] merlo: multi cursor capability detected\n"
                                "[info] merlo: kitty keyboard capability detected\n"
                                "[info] merlo: kitty graphics capability detected\n");
}

TEST_F(CapabilityTest, ATerminalThatAnswersOnlyDeviceAttributes) {
  startReader();
  ASSERT_TRUE(query([&] { pty.send("\x1b[?62;22c"); }));
  EXPECT_LT(waited, std::chrono::seconds(5)) << "the answer ends the wait";
  EXPECT_TRUE(host.queries_done);
  host.applyEnvironment();
  expectDefaults();
  ASSERT_TRUE(host.enableDetectedFeatures(tty.writer));
  EXPECT_EQ(written(), "");
  EXPECT_EQ(loop.queue().size(), 0u);
}

TEST_F(CapabilityTest, ModeReportsOfUnsupportedModesCountForNothing) {
  // Value 0 (not recognised) and 4 (permanently reset) deny the mode.
  startReader();
  ASSERT_TRUE(query([&] { pty.send("\x1b[?1016;0$y\x1b[?2027;4$y\x1b[?2031;0$y\x1b[?62c"); }));
  expectDefaults();
}

TEST_F(CapabilityTest, ATerminalWithoutOsc66AnswersBothProbesWithColumnOne) {
  // A plain terminal: cursor reports and device attributes only. The
  // reports are the probes' answers, never F3 presses of the user's.
  startReader();
  ASSERT_TRUE(query([&] { pty.send("\x1b[1;1R\x1b[1;1R\x1b[?1;2c"); }));
  EXPECT_LT(waited, std::chrono::seconds(5));
  expectDefaults();
  pty.send("z");
  waitForZ();
  for (const EventTag tag : passed) EXPECT_NE(tag, EventTag::key_press);
  ASSERT_TRUE(host.enableDetectedFeatures(tty.writer));
  EXPECT_EQ(written(), "");
  EXPECT_EQ(readFile(log_path), "");
}

TEST_F(CapabilityTest, UnicodeWithoutExplicitWidthSwitchesOnMode2027) {
  startReader();
  ASSERT_TRUE(query([&] { pty.send("\x1b[?2027;2$y\x1b[1;1R\x1b[1;1R\x1b[?1;2c"); }));
  EXPECT_EQ(host.capabilities.width_method, WidthMethod::unicode);
  ASSERT_TRUE(host.enableDetectedFeatures(tty.writer));
  EXPECT_FALSE(host.kitty_keyboard_pushed);
  EXPECT_EQ(written(), "\x1b[?2027h");
}

TEST_F(CapabilityTest, ATerminalThatAnswersNothing) {
  // Start-up still completes: the wait ends at its bound, every capability
  // stays at its default and nothing is switched on.
  startReader();
  ASSERT_TRUE(query([] {}, kCapabilityWaitNs));
  EXPECT_GE(waited, std::chrono::nanoseconds(kCapabilityWaitNs));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_TRUE(host.queries_done);
  host.applyEnvironment();
  expectDefaults();
  ASSERT_TRUE(host.enableDetectedFeatures(tty.writer));
  EXPECT_FALSE(host.kitty_keyboard_pushed);
  EXPECT_EQ(written(), "");
}

TEST_F(CapabilityTest, AnswersAfterTheWaitStillCountAndLateProbeReportsAreTaken) {
  startReader();
  ASSERT_TRUE(query([] {}, kCapabilityWaitNs));
  ASSERT_TRUE(host.enableDetectedFeatures(tty.writer));
  EXPECT_EQ(written(), "") << "the push is decided right after the wait";

  pty.send("\x1b[1;2R\x1b[?2027;1$y\x1b[?5u\x1b_Gi=1;OK\x1b\\\x1b_Gi=1;EINVAL\x1b\\\x1b[?1;2cz");
  // A probe's report after the wait is still its answer, not a key.
  waitForZ();
  for (const EventTag tag : passed) EXPECT_NE(tag, EventTag::key_press);
  EXPECT_TRUE(host.capabilities.explicit_width);
  EXPECT_EQ(host.capabilities.width_method, WidthMethod::unicode);
  // The measuring method was fixed when the wait ended: the renderer and the
  // frame keep measuring alike, also in the frame of the next resize.
  EXPECT_EQ(host.width_method, WidthMethod::wcwidth);
  EXPECT_EQ(host.frame.width_method, WidthMethod::wcwidth);
  struct winsize size {};
  size.ws_col = 10;
  size.ws_row = 2;
  ASSERT_TRUE(host.resize(tty.writer, size));
  EXPECT_EQ(host.frame.width_method, WidthMethod::wcwidth);
  host.deinit(&heapAllocator(), tty.writer); // frees the frame
  (void)written();
  EXPECT_TRUE(host.capabilities.kitty_keyboard);
  EXPECT_TRUE(host.capabilities.kitty_graphics);
  EXPECT_FALSE(host.kitty_keyboard_pushed);
  // A second graphics answer logs nothing more.
  EXPECT_EQ(readFile(log_path), "[info] merlo: explicit width capability detected\n"
                                "[info] merlo: unicode capability detected\n"
                                "[info] merlo: kitty keyboard capability detected\n"
                                "[info] merlo: kitty graphics capability detected\n");
}

TEST_F(CapabilityTest, AnswersSplitAcrossReads) {
  // Each answer is cut in two; a "z" at a sequence boundary marks each cut,
  // and the next piece is sent only once the reader has read up to it.
  startReader();
  const std::string answers(kFullAnswers);
  std::vector<std::string> pieces;
  std::size_t from = 0;
  while (from < answers.size()) {
    std::size_t end = answers.find('\x1b', from + 1);
    if (end == std::string::npos) end = answers.size();
    // The DCS and APC strings hold an ESC of their own.
    if (answers.compare(from, 2, "\x1bP") == 0 || answers.compare(from, 2, "\x1b_") == 0)
      end = answers.find('\x1b', end + 1);
    const std::size_t cut = from + (end - from) / 2;
    pieces.push_back(answers.substr(from, cut - from));
    pieces.push_back(answers.substr(cut, end - cut));
    from = end;
  }
  ASSERT_TRUE(query([&] {
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
      pty.send("z" + pieces[i]);
      waitForZ();
      pty.send(pieces[i + 1]);
    }
  }));
  const Capabilities& caps = host.capabilities;
  EXPECT_TRUE(caps.kitty_keyboard);
  EXPECT_TRUE(caps.kitty_graphics);
  EXPECT_TRUE(caps.pixel_mouse);
  EXPECT_TRUE(caps.color_scheme_updates);
  EXPECT_TRUE(caps.explicit_width);
  EXPECT_TRUE(caps.scaled_text);
  EXPECT_TRUE(caps.multi_cursor);
  EXPECT_EQ(caps.width_method, WidthMethod::unicode);
  // Only the in-band size came out: no probe answer leaked out as a key.
  EXPECT_EQ(passed, std::vector<EventTag>{EventTag::winsize});
  EXPECT_EQ(loop.queue().size(), 0u);
}

TEST_F(CapabilityTest, AFailedQueryWriteSkipsTheWait) {
  // The descriptor no longer takes bytes: the query fails at once and
  // leaves the probe state in place.
  std::vector<std::uint8_t> broken_buffer(kTtyWriterBufferSize);
  TtyWriter broken(-1, std::span<std::uint8_t>(broken_buffer));
  auto result = host.queryTerminal(broken, kGenerousWaitNs);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::WriteFailed);
  EXPECT_FALSE(host.queries_done);
  host.detectCapabilities(broken); // must not block or crash either
  EXPECT_FALSE(host.kitty_keyboard_pushed);
}

// The environment overrides, applied over what the terminal answered.
struct EnvironmentCase {
  std::vector<const char*> env;
  WidthMethod detected;
  bool legacy_sgr;
  WidthMethod width;
  bool kitty_keyboard; // the terminal answered the flags query
};

TEST(CapabilityEnvironment, OverridesInTheirOrder) {
  using W = WidthMethod;
  const EnvironmentCase cases[] = {
      {{}, W::unicode, false, W::unicode, true},
      {{"HOME=/root", "TERM=xterm"}, W::unicode, false, W::unicode, true},
      {{"TERMUX_VERSION="}, W::unicode, true, W::unicode, true}, // empty counts as set
      {{"VHS_RECORD=1"}, W::unicode, true, W::wcwidth, false},
      {{"TERM_PROGRAM=vscode"}, W::unicode, true, W::unicode, true},
      {{"TERM_PROGRAM=VSCode"}, W::unicode, false, W::unicode, true},
      {{"TERM_PROGRAM=vscode2"}, W::unicode, false, W::unicode, true},
      {{"TERM_PROGRAM_VERSION=vscode"}, W::unicode, false, W::unicode, true},
      {{"MERLO_FORCE_LEGACY_SGR"}, W::unicode, false, W::unicode, true}, // no "=": not a variable
      {{"MERLO_FORCE_LEGACY_SGR=0"}, W::unicode, true, W::unicode, true},
      {{"MERLO_FORCE_WCWIDTH="}, W::unicode, false, W::wcwidth, true},
      {{"MERLO_FORCE_UNICODE="}, W::wcwidth, false, W::unicode, true},
      {{"MERLO_FORCE_UNICODE=1", "MERLO_FORCE_WCWIDTH=1"}, W::wcwidth, false, W::unicode, true},
      {{"VHS_RECORD=", "MERLO_FORCE_UNICODE="}, W::wcwidth, true, W::unicode, false},
  };
  for (const EnvironmentCase& c : cases) {
    std::vector<const char*> env = c.env;
    env.push_back(nullptr);
    HostTerminal host(heapAllocator(), env.data(), HostTerminalOptions{29, nullptr});
    host.width_method = c.detected;
    host.capabilities.kitty_keyboard = true;
    host.applyEnvironment();
    const std::string name = c.env.empty() ? "(empty)" : c.env.front();
    EXPECT_EQ(host.legacy_sgr, c.legacy_sgr) << name;
    EXPECT_EQ(host.width_method, c.width) << name;
    EXPECT_EQ(host.frame.width_method, c.width) << name;
    EXPECT_EQ(host.capabilities.kitty_keyboard, c.kitty_keyboard) << name;
  }
}

TEST(CapabilityEnvironment, NoEnvironmentAtAll) {
  HostTerminal host(heapAllocator(), nullptr, HostTerminalOptions{});
  host.applyEnvironment();
  EXPECT_FALSE(host.legacy_sgr);
  EXPECT_EQ(host.width_method, WidthMethod::wcwidth);
}

// An answer after the wait once undid the user's override.
TEST(CapabilityEnvironment, ALateAnswerUndoesNoOverride) {
  const char* env[] = {"MERLO_FORCE_WCWIDTH=", nullptr};
  HostTerminal host(heapAllocator(), env, HostTerminalOptions{});
  host.applyEnvironment();
  host.recordCapability(CapabilityAnswer::cap_unicode);
  EXPECT_EQ(host.capabilities.width_method, WidthMethod::unicode) << "the answer is recorded";
  EXPECT_EQ(host.width_method, WidthMethod::wcwidth);
  EXPECT_EQ(host.frame.width_method, WidthMethod::wcwidth);
}

// The overrides hold also when the query could not be written.
TEST(CapabilityEnvironment, OverridesApplyWhenTheQueryFails) {
  const char* env[] = {"MERLO_FORCE_UNICODE=", "TERM_PROGRAM=vscode", nullptr};
  HostTerminal host(heapAllocator(), env, HostTerminalOptions{});
  std::vector<std::uint8_t> broken_buffer(kTtyWriterBufferSize);
  TtyWriter broken(-1, std::span<std::uint8_t>(broken_buffer));
  host.detectCapabilities(broken);
  EXPECT_EQ(host.width_method, WidthMethod::unicode);
  EXPECT_TRUE(host.legacy_sgr);
  EXPECT_FALSE(host.queries_done);
}

TEST(CapabilityProbeKeys, OnlyWhileTheQueryIsOutstanding) {
  HostTerminal host(heapAllocator(), nullptr, HostTerminalOptions{});
  Key f3;
  f3.codepoint = kF3;
  f3.mods = Modifiers{Modifiers::shift};
  EXPECT_FALSE(host.recordProbeKey(f3)) << "no query: the user's Shift-F3";
  host.queries_done = false;
  Key other = f3;
  other.codepoint = keycode::f1;
  EXPECT_FALSE(host.recordProbeKey(other));
  f3.mods = Modifiers{};
  EXPECT_FALSE(host.recordProbeKey(f3)) << "column 1: OSC 66 not honoured";
  f3.mods = Modifiers{static_cast<std::uint8_t>(Modifiers::alt | Modifiers::ctrl)};
  EXPECT_TRUE(host.recordProbeKey(f3));
  EXPECT_TRUE(host.capabilities.scaled_text);
  EXPECT_FALSE(host.capabilities.explicit_width);
  f3.mods = Modifiers{static_cast<std::uint8_t>(Modifiers::shift | Modifiers::alt)};
  EXPECT_TRUE(host.recordProbeKey(f3));
  EXPECT_TRUE(host.capabilities.explicit_width);
  EXPECT_EQ(host.capabilities.width_method, WidthMethod::unicode);
}

} // namespace
} // namespace tolvik::host

namespace tolvik::host {
namespace {

// A terminal that ignores the width probes answers each with a plain
// cursor position report, which reads as F3; one arriving after the wait
// must not reach a pane as the user's key.
TEST(CapabilityProbeKeys, LateProbeReportsAreTakenNotPosted) {
  HostTerminal host(heapAllocator(), nullptr, HostTerminalOptions{});
  std::vector<std::uint8_t> buffer(kTtyWriterBufferSize);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  TtyWriter writer(fds[1], std::span<std::uint8_t>(buffer));
  ASSERT_TRUE(host.queryTerminal(writer, 1'000'000)); // nothing answers: the wait ends
  ASSERT_TRUE(host.queries_done);
  Key f3;
  f3.codepoint = keycode::f1 + 2;
  EXPECT_TRUE(host.recordProbeKey(f3)) << "first probe's plain report";
  f3.mods = Modifiers{Modifiers::shift};
  EXPECT_TRUE(host.recordProbeKey(f3)) << "second probe's report, late";
  EXPECT_TRUE(host.capabilities.explicit_width) << "a late answer is still recorded";
  f3.mods = Modifiers{};
  EXPECT_FALSE(host.recordProbeKey(f3)) << "both seen: the user's F3";

  // The device attributes answer ends the probes too.
  ASSERT_TRUE(host.queryTerminal(writer, 1'000'000));
  host.recordCapability(CapabilityAnswer::cap_da1);
  EXPECT_FALSE(host.recordProbeKey(f3));
  ::close(fds[0]);
  ::close(fds[1]);
}

} // namespace
} // namespace tolvik::host
