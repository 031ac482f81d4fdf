#include "host/emergency_restore.h"

#include "core/assert.h"
#include "host/event_loop.h"
#include "host/host_terminal.h"
#include "host/support/pty_pair.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace tolvik::host {
namespace {

using testing::PtyPair;

constexpr std::uint32_t bits(std::initializer_list<RestoreMode> modes) {
  std::uint32_t word = 0;
  for (RestoreMode mode : modes) word |= static_cast<std::uint32_t>(mode);
  return word;
}

std::string sequenceFor(std::uint32_t modes) {
  std::array<char, kEmergencySequenceMax> out{};
  return std::string(out.data(), emergencyRestoreSequence(modes, out));
}

TEST(EmergencyRestoreSequence, FollowsTheNormalRestoreAfterEndingAnOpenUpdate) {
  EXPECT_EQ(sequenceFor(0), "\x1b[?2026l\x1b[?25h\x1b[m");
  const std::uint32_t all = bits(
      {RestoreMode::cursor_shape, RestoreMode::mouse_shape, RestoreMode::kitty_keyboard, RestoreMode::mouse,
       RestoreMode::bracketed_paste, RestoreMode::alt_screen, RestoreMode::in_band_resize});
  EXPECT_EQ(sequenceFor(all), "\x1b[?2026l\x1b[?25h\x1b[m\x1b[0 q\x1b]22;default\x1b\\\x1b[<u"
                              "\x1b[?1002;1003;1004;1006;1016l\x1b[?2004l\x1b[H\x1b[J\x1b[?1049l\x1b[?2048l");
  EXPECT_EQ(sequenceFor(bits({RestoreMode::bracketed_paste})), "\x1b[?2026l\x1b[?25h\x1b[m\x1b[?2004l");
}

bool sameAttributes(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// What the child's terminal shows while it is being ended: the mouse on,
// bracketed paste, the alternate screen, a beam cursor and a text pointer sent by the renderer.
constexpr std::string_view kRestore = "\x1b[?2026l\x1b[?25h\x1b[m\x1b[0 q\x1b]22;default\x1b\\"
                                      "\x1b[?1002;1003;1004;1006;1016l\x1b[?2004l\x1b[H\x1b[J\x1b[?1049l";
constexpr std::string_view kReady = "<ready>";

// Exit codes of a child whose set-up failed (the test then sees an exit,
// not the signal).
enum SetupFailure {
  open_failed = 10,
  arm_failed,
  mouse_failed,
  alt_failed,
  resize_failed,
  render_failed,
  start_failed
};

struct Holder {
  pid_t pid = -1;
  int ready_fd = -1; // one byte once the child holds the terminal; EOF if it died first
};

// A child process that takes the pty's slave over as the program does
// (raw mode, armed restore, mouse, alternate screen, shapes, a tty reader
// thread), runs `prepare`, writes `kReady` through the terminal when
// `marker` is set, says it is ready, and runs `then`.
Holder spawnHolder(PtyPair& pty, bool marker, const std::function<void(Tty&)>& prepare,
                   const std::function<void()>& then) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid != 0) {
    ::close(ready[1]);
    return {pid, ready[0]};
  }
  // No core files from the default action of SIGQUIT and SIGABRT.
  struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);
  static std::array<std::uint8_t, kTtyWriterBufferSize> buffer;
  auto tty = Tty::open(buffer, pty.slavePath().c_str());
  if (!tty) ::_exit(open_failed);
  if (!armEmergencyRestore(tty->fd, tty->saved_attributes)) ::_exit(arm_failed);
  static HostTerminal host(heapAllocator(), nullptr, {});
  if (!host.enableMouse(tty->writer)) ::_exit(mouse_failed);
  if (!host.enableBracketedPaste(tty->writer)) ::_exit(mouse_failed);
  if (!host.enterAltScreen(tty->writer)) ::_exit(alt_failed);
  struct winsize size {};
  size.ws_col = 4;
  size.ws_row = 2;
  if (!host.resize(tty->writer, size)) ::_exit(resize_failed);
  host.frame.cursor_shape = HostCursorShape::beam;
  host.frame.mouse_shape = HostMouseShape::text;
  if (!host.render(tty->writer)) ::_exit(render_failed);
  // The signal may be taken by the reader thread as well as by this one.
  static EventLoop loop(*tty, host);
  if (!loop.start(nullptr)) ::_exit(start_failed);
  prepare(*tty);
  if (marker && (!tty->writer.write(kReady) || !tty->writer.flush())) ::_exit(render_failed);
  const char byte = 1;
  (void)!::write(ready[1], &byte, 1);
  then();
  for (;;) ::pause();
}

// The child's status, or -1 when it has not ended within `ms` (it is then
// killed), so that a restore that hangs fails instead of hanging the test.
int waitWithin(pid_t pid, int ms) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    struct pollfd ended {
      pidfd, POLLIN, 0
    };
    const int ready = ::poll(&ended, 1, ms);
    ::close(pidfd);
    if (ready != 1) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

class EmergencyRestoreTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0); }

  void awaitReady(const Holder& holder) {
    ASSERT_GT(holder.pid, 0);
    char byte = 0;
    const ssize_t n = ::read(holder.ready_fd, &byte, 1);
    ::close(holder.ready_fd);
    if (n != 1) {
      const int status = waitWithin(holder.pid, 10000);
      FAIL() << "the child ended before it was ready, exit status " << WEXITSTATUS(status);
    }
  }
  // The child ended by `signal` (the default action), after writing exactly
  // the restore, and the terminal's attributes are those it found.
  void expectRestoredAndEndedBy(pid_t pid, int signal) {
    EXPECT_EQ(pty.readUntil(kRestore), "") << "nothing but the restore after the set-up";
    const int status = waitWithin(pid, 10000);
    ASSERT_NE(status, -1) << "the child did not end";
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    struct termios now {};
    ASSERT_EQ(::tcgetattr(pty.master(), &now), 0);
    EXPECT_TRUE(sameAttributes(now, before));
  }

  PtyPair pty;
  struct termios before {};
};

TEST_F(EmergencyRestoreTest, EachEndingSignalRestoresThenTakesItsDefaultAction) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    const Holder child = spawnHolder(
        pty, true, [](Tty&) {}, [] {});
    ASSERT_NO_FATAL_FAILURE(awaitReady(child));
    pty.readUntil(kReady);
    ASSERT_EQ(::kill(child.pid, signal), 0);
    expectRestoredAndEndedBy(child.pid, signal);
  }
}

TEST_F(EmergencyRestoreTest, AFailedAssertionRestoresBeforeTheProcessEnds) {
  if constexpr (!kChecksEnabled) GTEST_SKIP() << "assertions are compiled out";
  const Holder child = spawnHolder(
      pty, true, [](Tty&) {},
      [] {
        // An integrity violation ends the same way, through abort().
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDERR_FILENO);
        volatile bool broken = true;
        TOLVIK_ASSERT(!broken);
      });
  ASSERT_NO_FATAL_FAILURE(awaitReady(child));
  pty.readUntil(kReady);
  expectRestoredAndEndedBy(child.pid, SIGABRT);
}

// A terminal that no longer reads its output (a frozen pane, a stalled
// connection) must not keep the process from ending; the attributes still
// go back.
TEST_F(EmergencyRestoreTest, AStalledTerminalDoesNotHoldTheProcess) {
  const Holder child = spawnHolder(
      pty, false,
      [](Tty& tty) {
        const int flags = ::fcntl(tty.fd, F_GETFL);
        ::fcntl(tty.fd, F_SETFL, flags | O_NONBLOCK);
        std::array<char, 4096> filler;
        filler.fill('x');
        // Full once no room comes back: the kernel moves some bytes on
        // after a write is refused.
        for (;;) {
          while (::write(tty.fd, filler.data(), filler.size()) > 0) {
          }
          while (::write(tty.fd, filler.data(), 1) > 0) {
          }
          struct pollfd room {
            tty.fd, POLLOUT, 0
          };
          if (::poll(&room, 1, 200) == 0) break;
        }
        ::fcntl(tty.fd, F_SETFL, flags);
      },
      [] {});
  ASSERT_NO_FATAL_FAILURE(awaitReady(child));
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  const int status = waitWithin(child.pid, 10000);
  ASSERT_NE(status, -1) << "the child did not end";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  struct termios now {};
  ASSERT_EQ(::tcgetattr(pty.master(), &now), 0);
  EXPECT_TRUE(sameAttributes(now, before));
}

TEST(EmergencyRestoreArming, KeepsIgnoredSignalsIgnoredAndTtyDeinitDisarms) {
  PtyPair pty;
  std::vector<std::uint8_t> buffer(kTtyWriterBufferSize);
  auto tty = Tty::open(buffer, pty.slavePath().c_str());
  ASSERT_TRUE(tty);
  struct sigaction ignore {
  }, hup_before{}, term_before{}, now{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &hup_before), 0);
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &term_before), 0);

  ASSERT_TRUE(armEmergencyRestore(tty->fd, tty->saved_attributes));
  EXPECT_TRUE(emergencyRestoreArmed());
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN) << "started under nohup: stays so";
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_NE(now.sa_handler, term_before.sa_handler);

  tty->deinit();
  EXPECT_FALSE(emergencyRestoreArmed());
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, term_before.sa_handler) << "the previous action is back";
  ::sigaction(SIGHUP, &hup_before, nullptr);
}

} // namespace
} // namespace tolvik::host
