#include "host/host_terminal.h"

#include "host/emergency_restore.h"
#include "host/support/pty_pair.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tolvik::host {
namespace {

using testing::PtyPair;

constexpr std::string_view kEnd = "<end>";

class HostTerminalTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto opened = Tty::open(buffer, pty.slavePath().c_str());
    ASSERT_TRUE(opened) << errorName(opened.error());
    tty = *opened;
  }
  void TearDown() override { tty.deinit(); }

  // Everything written through the tty since the last call.
  std::string written() {
    EXPECT_TRUE(tty.writer.write(kEnd));
    EXPECT_TRUE(tty.writer.flush());
    return pty.readUntil(kEnd);
  }

  PtyPair pty;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kTtyWriterBufferSize);
  Tty tty;
  HostTerminal host{heapAllocator(), nullptr, HostTerminalOptions{29, &heapAllocator()}};
};

TEST_F(HostTerminalTest, InitWritesNothingAndStartsWithEveryFlagClear) {
  EXPECT_EQ(written(), "");
  EXPECT_FALSE(host.mouse_enabled);
  EXPECT_FALSE(host.alt_screen);
  EXPECT_FALSE(host.kitty_keyboard_pushed);
  EXPECT_FALSE(host.in_band_resize);
  EXPECT_EQ(host.options.kitty_keyboard_flags, 29);
}

TEST_F(HostTerminalTest, StartUpSequences) {
  ASSERT_TRUE(host.enableMouse(tty.writer));
  EXPECT_TRUE(host.mouse_enabled);
  EXPECT_EQ(written(), "\x1b[?1002;1003;1004;1006h");
  ASSERT_TRUE(host.enterAltScreen(tty.writer));
  EXPECT_TRUE(host.alt_screen);
  EXPECT_EQ(written(), "\x1b[?1049h");
  host.exitAltScreen(tty.writer);
  EXPECT_FALSE(host.alt_screen);
  EXPECT_EQ(written(), "\x1b[?1049l");
}

// A hang-up that lands once the terminal has switched, but before the write
// returns, must still bring the terminal back to its main screen: the
// restore word holds the alternate screen while the switch is being
// written. The write is held up by a terminal that reads nothing yet.
TEST_F(HostTerminalTest, TheAlternateScreenIsRecordedBeforeItsSwitchIsWritten) {
  const int flags = ::fcntl(tty.fd, F_GETFL);
  ASSERT_EQ(::fcntl(tty.fd, F_SETFL, flags | O_NONBLOCK), 0);
  std::array<char, 4096> filler;
  filler.fill('x');
  for (;;) {
    while (::write(tty.fd, filler.data(), filler.size()) > 0) {
    }
    while (::write(tty.fd, filler.data(), 1) > 0) {
    }
    struct pollfd room {
      tty.fd, POLLOUT, 0
    };
    if (::poll(&room, 1, 50) == 0) break;
  }
  ASSERT_EQ(::fcntl(tty.fd, F_SETFL, flags), 0);
  ASSERT_EQ(restoreModes() & static_cast<std::uint32_t>(RestoreMode::alt_screen), 0u);

  std::atomic<bool> returned{false};
  std::thread writer([&] {
    EXPECT_TRUE(host.enterAltScreen(tty.writer));
    returned = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((restoreModes() & static_cast<std::uint32_t>(RestoreMode::alt_screen)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_NE(restoreModes() & static_cast<std::uint32_t>(RestoreMode::alt_screen), 0u);
  EXPECT_FALSE(returned) << "the terminal has read nothing: the write cannot have returned";
  // The emergency restore of that word leaves the alternate screen.
  std::array<char, kEmergencySequenceMax> bytes;
  const std::string_view restore(bytes.data(), emergencyRestoreSequence(restoreModes(), bytes));
  EXPECT_NE(restore.find("\x1b[?1049l"), std::string_view::npos);

  const std::string out = pty.readUntil("\x1b[?1049h");
  writer.join();
  EXPECT_TRUE(host.alt_screen);
  host.exitAltScreen(tty.writer);
  EXPECT_EQ(restoreModes() & static_cast<std::uint32_t>(RestoreMode::alt_screen), 0u);
}

// The shapes are those the terminal was sent (the renderer's record).
struct RestoreCase {
  const char* name;
  bool kitty, mouse, alt, in_band;
  std::string_view expected;
  HostCursorShape shape = HostCursorShape::default_;
  HostMouseShape pointer = HostMouseShape::default_;
  bool paste = false;
};

TEST_F(HostTerminalTest, RestoreSwitchesOffExactlyTheFlaggedModesInOrder) {
  const RestoreCase cases[] = {
      {"nothing", false, false, false, false, "\x1b[?25h\x1b[m"},
      {"kitty", true, false, false, false, "\x1b[?25h\x1b[m\x1b[<u"},
      {"mouse", false, true, false, false, "\x1b[?25h\x1b[m\x1b[?1002;1003;1004;1006;1016l"},
      {"alt", false, false, true, false, "\x1b[?25h\x1b[m\x1b[H\x1b[J\x1b[?1049l"},
      {"in band", false, false, false, true, "\x1b[?25h\x1b[m\x1b[?2048l"},
      {"paste", false, false, false, false, "\x1b[?25h\x1b[m\x1b[?2004l", {}, {}, true},
      {"cursor shape", false, false, false, false, "\x1b[?25h\x1b[m\x1b[0 q", HostCursorShape::beam},
      {"pointer shape", false, false, false, false, "\x1b[?25h\x1b[m\x1b]22;default\x1b\\",
       HostCursorShape::default_, HostMouseShape::text},
      {"all", true, true, true, true,
       "\x1b[?25h\x1b[m\x1b[0 "
       "q\x1b]22;default\x1b\\\x1b[<u\x1b[?1002;1003;1004;1006;1016l\x1b[?2004l\x1b[H\x1b[J"
       "\x1b[?1049l\x1b[?2048l",
       HostCursorShape::underline_blink, HostMouseShape::ew_resize, true},
  };
  for (const RestoreCase& c : cases) {
    HostTerminal h(heapAllocator(), nullptr, {});
    h.kitty_keyboard_pushed = c.kitty;
    h.mouse_enabled = c.mouse;
    h.alt_screen = c.alt;
    h.in_band_resize = c.in_band;
    h.bracketed_paste = c.paste;
    h.last_cursor_shape = c.shape;
    h.last_mouse_shape = c.pointer;
    // What the frame asks for now was never sent, and is not undone.
    h.frame.cursor_shape = HostCursorShape::block;
    h.frame.mouse_shape = HostMouseShape::wait;
    h.deinit(&heapAllocator(), tty.writer);
    EXPECT_EQ(written(), c.expected) << c.name;
    EXPECT_FALSE(h.kitty_keyboard_pushed || h.mouse_enabled || h.alt_screen || h.in_band_resize ||
                 h.bracketed_paste)
        << c.name;
  }
}

TEST_F(HostTerminalTest, FullSessionLeavesTheTerminalAsItFoundIt) {
  ASSERT_TRUE(host.enableMouse(tty.writer));
  ASSERT_TRUE(host.enableBracketedPaste(tty.writer));
  ASSERT_TRUE(host.enterAltScreen(tty.writer));
  EXPECT_EQ(written(), "\x1b[?1002;1003;1004;1006h\x1b[?2004h\x1b[?1049h");
  EXPECT_NE(restoreModes() & static_cast<std::uint32_t>(RestoreMode::bracketed_paste), 0u);
  auto frame = HostScreen::init(heapAllocator(), 100, 30, 0, 0, WidthMethod::wcwidth);
  ASSERT_TRUE(frame);
  host.frame = *frame; // released by deinit (the sanitizer build catches a leak)
  host.deinit(&heapAllocator(), tty.writer);
  EXPECT_TRUE(host.frame.cells.empty());
  EXPECT_EQ(written(), "\x1b[?25h\x1b[m\x1b[?1002;1003;1004;1006;1016l\x1b[?2004l\x1b[H\x1b[J\x1b[?1049l");
  EXPECT_EQ(restoreModes() & static_cast<std::uint32_t>(RestoreMode::bracketed_paste), 0u);
  struct termios saved = tty.saved_attributes;
  tty.deinit();
  struct termios now {};
  ASSERT_EQ(::tcgetattr(pty.slave(), &now), 0);
  EXPECT_EQ(now.c_lflag, saved.c_lflag);
  EXPECT_EQ(now.c_iflag, saved.c_iflag);
  EXPECT_EQ(now.c_oflag, saved.c_oflag);
}

// The emergency restore writes what the mode word flags; the host terminal
// keeps the word in step with the modes it switches on and off.
TEST_F(HostTerminalTest, ModeWordFollowsTheModesSwitchedOnAndOff) {
  auto has = [](RestoreMode mode) { return (restoreModes() & static_cast<std::uint32_t>(mode)) != 0; };
  ASSERT_TRUE(host.enableMouse(tty.writer));
  ASSERT_TRUE(host.enterAltScreen(tty.writer));
  EXPECT_TRUE(has(RestoreMode::mouse));
  EXPECT_TRUE(has(RestoreMode::alt_screen));
  struct winsize size {};
  size.ws_col = 4;
  size.ws_row = 2;
  ASSERT_TRUE(host.resize(tty.writer, size));
  host.frame.cursor_shape = HostCursorShape::beam;
  ASSERT_TRUE(host.render(tty.writer));
  EXPECT_TRUE(has(RestoreMode::cursor_shape));
  EXPECT_FALSE(has(RestoreMode::mouse_shape));
  host.deinit(&heapAllocator(), tty.writer);
  EXPECT_EQ(restoreModes(), 0u);
  written();
}

// A terminal that takes no bytes at all: whatever is only buffered succeeds,
// every drain fails.
TEST(HostTerminalFailures, FlagsFollowTheFailureRules) {
  std::vector<std::uint8_t> buffer(kTtyWriterBufferSize);
  TtyWriter broken(-1, buffer);
  HostTerminal host(heapAllocator(), nullptr, {});

  // The mouse flag is set before the write, so a failed switch-on is still
  // switched off at the end; the alternate screen only counts once entered.
  EXPECT_FALSE(host.enableMouse(broken));
  EXPECT_TRUE(host.mouse_enabled);
  EXPECT_FALSE(host.enterAltScreen(broken));
  EXPECT_FALSE(host.alt_screen);
  EXPECT_EQ(restoreModes() & static_cast<std::uint32_t>(RestoreMode::alt_screen), 0u)
      << "a failed switch is not restored";

  host.alt_screen = true;
  host.exitAltScreen(broken);
  EXPECT_TRUE(host.alt_screen) << "a failed flush leaves the flag set";

  // From the keyboard pop on, the first failure ends the sequence: the pop is
  // only buffered (flag cleared), the mouse switch-off's flush fails, and
  // nothing after it is attempted.
  host.kitty_keyboard_pushed = true;
  host.in_band_resize = true;
  host.deinit(&heapAllocator(), broken);
  EXPECT_FALSE(host.kitty_keyboard_pushed);
  EXPECT_TRUE(host.mouse_enabled);
  EXPECT_TRUE(host.alt_screen);
  EXPECT_TRUE(host.in_band_resize);
}

} // namespace
} // namespace tolvik::host
