#include "host/tty.h"

#include "host/support/pty_pair.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string_view>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tolvik::host {
namespace {

using testing::PtyPair;

struct termios attributesOf(int fd) {
  struct termios t {};
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  return t;
}

bool sameAttributes(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Raw mode as the program needs it, checked against the attributes it started from.
void expectRaw(const struct termios& raw, const struct termios& before) {
  EXPECT_EQ(raw.c_iflag, before.c_iflag & 0xfffffa14u);
  EXPECT_EQ(raw.c_oflag, before.c_oflag & ~static_cast<tcflag_t>(OPOST));
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(raw.c_cflag & PARENB, 0u);
  EXPECT_EQ(raw.c_lflag, before.c_lflag & 0xffff7fb4u);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
}

class TtyTest : public ::testing::Test {
protected:
  PtyPair pty;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kTtyWriterBufferSize);
};

TEST_F(TtyTest, OpenSetsRawModeAndDeinitRestoresTheSavedAttributes) {
  // Flags raw mode must keep (INPCK, IUTF8) and clear (IXON, ICRNL, PARENB).
  struct termios before = attributesOf(pty.slave());
  before.c_iflag |= INPCK | IUTF8 | IXON | ICRNL | BRKINT;
  before.c_cflag |= PARENB;
  ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &before), 0);
  before = attributesOf(pty.slave());

  auto tty = Tty::open(buffer, pty.slavePath().c_str());
  ASSERT_TRUE(tty) << errorName(tty.error());
  EXPECT_TRUE(sameAttributes(tty->saved_attributes, before));
  struct termios raw = attributesOf(pty.slave());
  expectRaw(raw, before);
  EXPECT_TRUE(raw.c_iflag & INPCK);
  EXPECT_TRUE(raw.c_iflag & IUTF8);
  EXPECT_FALSE(raw.c_iflag & (IXON | ICRNL | BRKINT));

  tty->deinit();
  EXPECT_EQ(tty->fd, -1);
  EXPECT_TRUE(sameAttributes(attributesOf(pty.slave()), before));
}

TEST_F(TtyTest, BytesPassUnchangedBothWays) {
  auto tty = Tty::open(buffer, pty.slavePath().c_str());
  ASSERT_TRUE(tty);

  // Ctrl-C, Ctrl-Z, Ctrl-S and carriage return arrive as bytes, not as
  // signals, flow control or line feeds.
  const std::string typed = "\x03\x1a\x13\r\x7f";
  pty.send(typed);
  std::string got;
  while (got.size() < typed.size()) {
    std::array<char, 64> chunk;
    ssize_t n = ::read(tty->fd, chunk.data(), chunk.size());
    ASSERT_GT(n, 0);
    got.append(chunk.data(), static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, typed);

  // Output "\n" is not turned into "\r\n".
  ASSERT_TRUE(tty->writer.write("a\nb|"));
  ASSERT_TRUE(tty->writer.flush());
  EXPECT_EQ(pty.readUntil("|"), "a\nb");
  tty->deinit();
}

TEST_F(TtyTest, OpenFailuresNameTheirCause) {
  struct Case {
    const char* path;
    Error expected;
  } cases[] = {
      {"/dev/null", Error::NotATerminal},
      {"/nonexistent/tty", Error::FileNotFound},
      {"/", Error::IsDir},
  };
  for (const Case& c : cases) {
    auto tty = Tty::open(buffer, c.path);
    ASSERT_FALSE(tty) << c.path;
    EXPECT_EQ(tty.error(), c.expected) << c.path << ": " << errorName(tty.error());
  }
}

TEST_F(TtyTest, OpensTheControllingTerminalByDefault) {
  int status = testing::runWithControllingTerminal([this] {
    struct termios before {};
    if (::tcgetattr(STDIN_FILENO, &before) != 0) return 10;
    auto tty = Tty::open(buffer);
    if (!tty) return 11;
    struct termios raw {};
    if (::tcgetattr(STDIN_FILENO, &raw) != 0) return 12;
    if ((raw.c_lflag & (ICANON | ECHO | ISIG)) != 0 || (raw.c_oflag & OPOST) != 0) return 13;
    tty->deinit();
    struct termios after {};
    if (::tcgetattr(STDIN_FILENO, &after) != 0) return 14;
    return sameAttributes(before, after) ? 0 : 15;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(TtyTest, ProcessWithoutControllingTerminalFailsCleanly) {
  int status = testing::runWithoutControllingTerminal([this] {
    auto tty = Tty::open(buffer);
    if (tty) return 20;
    return tty.error() == Error::NoDevice ? 0 : 21;
  });
  EXPECT_EQ(status, 0);
}

// Bytes waiting in a terminal's input queue, read as raw input would see
// them (the canonical mode deinit restores hides an unfinished line).
int pendingInput(int slave) {
  struct termios raw = attributesOf(slave);
  ::cfmakeraw(&raw);
  EXPECT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
  int n = -1;
  EXPECT_EQ(::ioctl(slave, FIONREAD, &n), 0);
  return n;
}

// Late answers to the program's queries (a cursor report, a version, device
// attributes) must never reach the next reader of the terminal, the shell:
// on a normal exit they are read away while they keep coming, and whatever
// is still queued when the attributes go back is dropped.
TEST_F(TtyTest, AnswersArrivingAtTheExitNeverReachTheNextReader) {
  const std::string_view pieces[] = {"\x1b[1;1R", "\x1bP>|term 3.3a\x1b\\", "\x1b[?1;2c"};
  {
    auto opened = Tty::open(buffer, pty.slavePath().c_str());
    ASSERT_TRUE(opened) << errorName(opened.error());
    Tty tty = *opened;
    // The terminal answers piece by piece, each once the last was read.
    std::thread terminal([&] {
      for (std::string_view piece : pieces) {
        pty.send(piece);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int n = 1;
        while (::ioctl(pty.slave(), FIONREAD, &n) == 0 && n > 0 &&
               std::chrono::steady_clock::now() < deadline)
          std::this_thread::yield();
      }
    });
    tty.discardLateAnswers();
    terminal.join();
    tty.deinit();
    EXPECT_EQ(pendingInput(pty.slave()), 0);
  }
  {
    // An exit without the wait (a failed start) still drops what is queued.
    struct termios cooked = attributesOf(pty.slave());
    auto opened = Tty::open(buffer, pty.slavePath().c_str());
    ASSERT_TRUE(opened) << errorName(opened.error());
    Tty tty = *opened;
    pty.send(pieces[2]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int n = 0;
    while (::ioctl(pty.slave(), FIONREAD, &n) == 0 && n == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_GT(n, 0);
    tty.deinit();
    EXPECT_EQ(pendingInput(pty.slave()), 0);
    EXPECT_EQ(::tcsetattr(pty.slave(), TCSANOW, &cooked), 0);
  }
}

TEST(TtyWriter, BuffersDrainsWhenFullAndWritesOversizedDirectly) {
  PtyPair pty;
  std::vector<std::uint8_t> buffer(kTtyWriterBufferSize);
  auto tty = Tty::open(buffer, pty.slavePath().c_str());
  ASSERT_TRUE(tty);
  std::array<std::uint8_t, 8> small{};
  TtyWriter writer(tty->fd, small);

  ASSERT_TRUE(writer.write("abcde"));
  EXPECT_EQ(writer.buffered(), 5u);
  ASSERT_TRUE(writer.write("fghij")); // does not fit: "abcde" goes out first
  EXPECT_EQ(writer.buffered(), 5u);
  ASSERT_TRUE(writer.write("0123456789")); // larger than the buffer
  EXPECT_EQ(writer.buffered(), 0u);
  ASSERT_TRUE(writer.write("|"));
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(pty.readUntil("|"), "abcdefghij0123456789");
  tty->deinit();
}

TEST(TtyWriter, EveryFailureIsWriteFailed) {
  std::array<std::uint8_t, 8> small{};
  TtyWriter writer(-1, small);
  ASSERT_TRUE(writer.write("abc")); // only buffered
  auto flushed = writer.flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error(), Error::WriteFailed);
  auto oversized = writer.write("0123456789");
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error(), Error::WriteFailed);
}

} // namespace
} // namespace tolvik::host
