#include "host/tty.h"

#include "host/emergency_restore.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tolvik::host {

static_assert(kRawInputMask ==
              static_cast<tcflag_t>(~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON)));
static_assert(kRawLocalMask == static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN)));

Result<void> TtyWriter::writeToFile(const std::uint8_t* bytes, std::size_t size) noexcept {
  while (size > 0) {
    ssize_t n = ::write(fd_, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue; // SIGWINCH is installed without SA_RESTART
      return fail(Error::WriteFailed);
    }
    if (n == 0) return fail(Error::WriteFailed);
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> TtyWriter::write(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.empty()) return {}; // an empty view may have no data to copy from
  if (bytes.size() > buffer_.size() - used_) {
    TOLVIK_TRY(flush());
    if (bytes.size() > buffer_.size()) return writeToFile(bytes.data(), bytes.size());
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

Result<void> TtyWriter::write(std::string_view text) noexcept {
  return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<void> TtyWriter::flush() noexcept {
  std::size_t size = used_;
  // The buffered bytes are given up whether or not they got out: a terminal
  // that refused them once gets no half-sequence glued to the next write.
  used_ = 0;
  return writeToFile(buffer_.data(), size);
}

struct termios rawAttributes(const struct termios& attributes) noexcept {
  struct termios raw = attributes;
  raw.c_iflag &= kRawInputMask;
  raw.c_oflag &= static_cast<tcflag_t>(~OPOST);
  raw.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB));
  raw.c_cflag |= CS8;
  raw.c_lflag &= kRawLocalMask;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

namespace {

Error openError(int error) {
  switch (error) {
  case ENXIO: // no controlling terminal
  case ENODEV: return Error::NoDevice;
  case ENOENT: return Error::FileNotFound;
  case EACCES:
  case EPERM: return Error::AccessDenied;
  case EISDIR: return Error::IsDir;
  case EMFILE:
  case ENFILE:
  case ENOMEM: return Error::SystemResources;
  default: return Error::OpenFailed;
  }
}

} // namespace

Result<Tty> Tty::open(std::span<std::uint8_t> writer_buffer, const char* path) noexcept {
  // Close-on-exec: the shells of the panes must not inherit the host
  // terminal. No controlling-terminal grab when a test passes another path.
  int fd;
  do fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(openError(errno));

  Tty tty;
  tty.fd = fd;
  int rc;
  do rc = ::tcgetattr(fd, &tty.saved_attributes);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    Error error = errno == ENOTTY ? Error::NotATerminal : Error::Unexpected;
    ::close(fd);
    return fail(error);
  }

  struct termios raw = rawAttributes(tty.saved_attributes);
  do rc = ::tcsetattr(fd, TCSAFLUSH, &raw);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    Error error = errno == EIO      ? Error::ProcessOrphaned
                  : errno == ENOTTY ? Error::NotATerminal
                                    : Error::Unexpected;
    ::close(fd);
    return fail(error);
  }

  tty.writer = TtyWriter(fd, writer_buffer);
  return tty;
}

void Tty::discardLateAnswers() noexcept {
  if (fd < 0) return;
  // Answers to queries the program sent (capabilities, the reader's wake-up
  // report) may still be on their way; they would land at the shell prompt
  // as junk. Read them away until the terminal has been quiet for a moment,
  // never longer than a bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLateAnswerMaxMs);
  std::array<std::uint8_t, 4096> sink;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    struct pollfd readable {
      fd, POLLIN, 0
    };
    const int wait = static_cast<int>(std::min<std::int64_t>(left.count(), kLateAnswerQuietMs));
    const int ready = ::poll(&readable, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (readable.revents & POLLIN) == 0) return;
    const ssize_t n = ::read(fd, sink.data(), sink.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

void Tty::deinit() noexcept {
  if (fd < 0) return;
  int rc;
  do rc = ::tcsetattr(fd, TCSAFLUSH, &saved_attributes);
  while (rc != 0 && errno == EINTR);
  // TCSAFLUSH discards what had arrived when the attributes changed; what
  // the terminal sends while they change goes too, so the next reader of
  // the terminal (the shell) never sees it.
  (void)::tcflush(fd, TCIFLUSH);
  // Only once the attributes are back: a signal until then still restores.
  // And before the close: a handler must never write to a descriptor that
  // may already name another file.
  disarmEmergencyRestore(fd);
  ::close(fd);
  fd = -1;
  writer = TtyWriter();
}

} // namespace tolvik::host
