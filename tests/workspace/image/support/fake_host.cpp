/*
 * Plays the terminal's side of a pty pair. The constructor opens both ends and starts a thread
 * that moves whatever is written to the slave into bytes_, and takeUntil() waits there for a
 * marker. The mutex guards bytes_ and closed_, which both threads use.
 */
#include "workspace/image/support/fake_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace tolvik::workspace::testing {

FakeHost::FakeHost() : writer_buffer_(host::kTtyWriterBufferSize) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    ADD_FAILURE() << "no pty";
    return;
  }
  slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    ADD_FAILURE() << "no pty slave";
    return;
  }
  struct termios attrs {};
  ::tcgetattr(slave_, &attrs);
  ::cfmakeraw(&attrs); // the bytes arrive as written
  ::tcsetattr(slave_, TCSANOW, &attrs);
  reader_ = std::thread([this] { drain(); });
}

FakeHost::~FakeHost() {
  // The order matters: closing the slave ends the thread's blocking read, the join waits for it,
  // and only then does the master it reads from go away.
  if (slave_ >= 0) ::close(slave_); // the master's read then ends with EIO
  if (reader_.joinable()) reader_.join();
  if (master_ >= 0) ::close(master_);
}

host::Tty FakeHost::tty() {
  host::Tty t;
  t.fd = slave_;
  ::tcgetattr(slave_, &t.saved_attributes);
  t.writer = host::TtyWriter(slave_, writer_buffer_);
  return t;
}

void FakeHost::drain() {
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    // Taken after the read, so a waiting test is not locked out while no output comes.
    const std::lock_guard lock(mutex_);
    if (n <= 0) {
      closed_ = true;
      arrived_.notify_all();
      return;
    }
    bytes_.append(chunk, static_cast<std::size_t>(n));
    arrived_.notify_all();
  }
}

std::string FakeHost::takeUntil(std::string_view marker) {
  std::unique_lock lock(mutex_);
  const bool found = arrived_.wait_for(lock, std::chrono::seconds(10),
                                       [&] { return closed_ || bytes_.find(marker) != std::string::npos; });
  // Searched again, because the wait also ends on closed_, with or without the marker.
  const std::size_t at = bytes_.find(marker);
  if (!found || at == std::string::npos) {
    ADD_FAILURE() << "no " << marker << " after: " << bytes_.size() << " bytes";
    return std::exchange(bytes_, std::string());
  }
  std::string before = bytes_.substr(0, at);
  bytes_.erase(0, at + marker.size());
  return before;
}

} // namespace tolvik::workspace::testing
