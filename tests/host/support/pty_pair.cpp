/*
 * Test support that gives a test both ends of a pseudo-terminal, or runs code in a child process
 * with or without a controlling terminal. A pair holds two descriptors, with -1 meaning closed,
 * and a buffer of bytes read from the master but not yet returned. Both child runners fork, leave
 * the child through `_exit` and turn its wait status into one int.
 */
#include "host/support/pty_pair.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvik::host::testing {

PtyPair::PtyPair(unsigned short rows, unsigned short cols) {
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = cols;
  std::array<char, 128> name{};
  if (::openpty(&master_, &slave_, name.data(), nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty failed: errno " << errno;
    return;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  slave_path_ = name.data();
}

PtyPair::~PtyPair() {
  closeSlave();
  closeMaster();
}

void PtyPair::closeMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void PtyPair::closeSlave() {
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
}

void PtyPair::setSize(unsigned short rows, unsigned short cols, unsigned short xpixel,
                      unsigned short ypixel) {
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = cols;
  size.ws_xpixel = xpixel;
  size.ws_ypixel = ypixel;
  // Setting the size through the master changes it for the slave too; the kernel signals SIGWINCH
  // to the terminal's foreground process group if it differs.
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
}

void PtyPair::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << "write to the pty master failed: errno " << errno;
    // A write may take only part of the bytes, so the rest goes round again.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string PtyPair::readUntil(std::string_view marker, int safety_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(safety_ms);
  for (;;) {
    // The whole buffer is searched before each read, so a marker split across two reads is still
    // found. With "ab>cd" buffered and marker ">", this returns "ab" and keeps "cd".
    if (auto at = pending_.find(marker); at != std::string::npos) {
      std::string before = pending_.substr(0, at);
      pending_.erase(0, at + marker.size());
      return before;
    }
    // Recomputed each round, so that many small reads share one deadline instead of each
    // restarting it.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    struct pollfd pfd {
      master_, POLLIN, 0
    };
    int ready = left.count() > 0 ? ::poll(&pfd, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    std::array<char, 4096> chunk;
    ssize_t n = ready > 0 ? ::read(master_, chunk.data(), chunk.size()) : -1;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "marker never arrived; read so far: " << ::testing::PrintToString(pending_);
      return std::exchange(pending_, {});
    }
    pending_.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

namespace {

int waitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal has no exit code and yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int runWithControllingTerminal(const std::function<int()>& body) {
  int master = -1;
  struct winsize size {};
  size.ws_row = 24;
  size.ws_col = 80;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return -1;
  // `_exit` keeps the child from running the parent's atexit handlers or flushing its copied stdio
  // buffers. Only the low 8 bits of the result survive: 256 reads as 0.
  if (pid == 0) ::_exit(body());
  // The master stays open until the child is done, or its terminal would be
  // hung up under it.
  int status = waitForChild(pid);
  ::close(master);
  return status;
}

int runWithoutControllingTerminal(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // A just-forked child leads no process group, which setsid requires.
    if (::setsid() < 0) ::_exit(126);
    ::_exit(body());
  }
  return waitForChild(pid);
}

} // namespace tolvik::host::testing
