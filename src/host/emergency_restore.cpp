#include "host/emergency_restore.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tolvik::host {

namespace {

constexpr std::size_t kSignalCount = std::size(kRestoreSignals);
// A terminal that stopped reading (a frozen pane, a stalled connection) must
// not keep a dying process alive: the restore waits at most this many times
// this long for room in the output queue, then gives up what is left.
constexpr int kWriteStallMs = 100;
constexpr int kMaxWriteStalls = 5;

std::atomic<std::uint32_t> restore_modes{0};

// Published with `armed_fd`: the attributes are written before the
// descriptor, which the handler reads first.
std::atomic<int> armed_fd{-1};
struct termios armed_attributes {};
// Handlers between their look at `armed_fd` and the end of their writes.
std::atomic<int> handlers_writing{0};
// 0: not restored yet; 1: one handler is writing; 2: restored. The restore
// runs once even when several threads take signals at the same time.
std::atomic<int> restore_state{0};

// Removed by the handler; exchanged for null so that a path is removed once.
std::atomic<const char*> removal_file{nullptr};
std::atomic<const char*> removal_directory{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read from signal handlers");

struct sigaction previous_actions[kSignalCount];
bool installed[kSignalCount] = {};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free,
              "read from signal handlers");

std::size_t append(std::span<char> out, std::size_t at, std::string_view bytes) noexcept {
  std::memcpy(out.data() + at, bytes.data(), bytes.size());
  return at + bytes.size();
}

void writeAll(int fd, const char* bytes, std::size_t size) noexcept {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int stalls = 0;
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && stalls++ < kMaxWriteStalls) {
      struct pollfd writable {
        fd, POLLOUT, 0
      };
      (void)::poll(&writable, 1, kWriteStallMs);
      continue;
    }
    return;
  }
}

void restoreOnce() noexcept {
  const int fd = armed_fd.load();
  if (fd < 0) return;
  int expected = 0;
  if (!restore_state.compare_exchange_strong(expected, 1)) {
    // Another thread is restoring: end only once it is done, or this
    // signal's default action would cut its writes short.
    while (restore_state.load() == 1) {
    }
    return;
  }
  char bytes[kEmergencySequenceMax];
  const std::size_t size = emergencyRestoreSequence(restore_modes.load(), bytes);
  writeAll(fd, bytes, size);
  // TCSANOW and a flush of the input instead of TCSAFLUSH, which would wait
  // for a terminal that may never read its output again.
  (void)::tcsetattr(fd, TCSANOW, &armed_attributes);
  (void)::tcflush(fd, TCIFLUSH);
  restore_state.store(2);
}

void handleRestoreSignal(int signal) noexcept {
  const int saved_errno = errno;
  handlers_writing.fetch_add(1);
  restoreOnce();
  handlers_writing.fetch_sub(1);
  removeEmergencyFiles();
  // The signal's default action: it is blocked while this handler runs, so
  // the raise takes effect as the handler returns.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  (void)::sigaction(signal, &default_action, nullptr);
  (void)::raise(signal);
  errno = saved_errno;
}

void putBack(std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    if (installed[i]) (void)::sigaction(kRestoreSignals[i], &previous_actions[i], nullptr);
    installed[i] = false;
  }
}

} // namespace

void markRestoreMode(RestoreMode mode, bool on) noexcept {
  const auto bit = static_cast<std::uint32_t>(mode);
  if (on) restore_modes.fetch_or(bit);
  else restore_modes.fetch_and(~bit);
}

std::uint32_t restoreModes() noexcept { return restore_modes.load(); }

std::size_t emergencyRestoreSequence(std::uint32_t modes, std::span<char> out) noexcept {
  using namespace restore_bytes;
  auto has = [modes](RestoreMode mode) { return (modes & static_cast<std::uint32_t>(mode)) != 0; };
  std::size_t at = 0;
  // A frame cut off by the signal may have left the terminal holding back
  // its display; ending the update is harmless when none is open.
  at = append(out, at, kSyncOutputOff);
  at = append(out, at, kShowCursor);
  at = append(out, at, kResetRendition);
  if (has(RestoreMode::cursor_shape)) at = append(out, at, kDefaultCursorShape);
  if (has(RestoreMode::mouse_shape)) at = append(out, at, kDefaultPointerShape);
  if (has(RestoreMode::kitty_keyboard)) at = append(out, at, kPopKeyboardFlags);
  if (has(RestoreMode::mouse)) at = append(out, at, kMouseOff);
  if (has(RestoreMode::bracketed_paste)) at = append(out, at, kBracketedPasteOff);
  if (has(RestoreMode::alt_screen)) {
    at = append(out, at, kEraseAltScreen);
    at = append(out, at, kAltScreenOff);
  }
  if (has(RestoreMode::in_band_resize)) at = append(out, at, kInBandResizeOff);
  return at;
}

static_assert(restore_bytes::kSyncOutputOff.size() + restore_bytes::kShowCursor.size() +
                      restore_bytes::kResetRendition.size() + restore_bytes::kDefaultCursorShape.size() +
                      restore_bytes::kDefaultPointerShape.size() + restore_bytes::kPopKeyboardFlags.size() +
                      restore_bytes::kMouseOff.size() + restore_bytes::kBracketedPasteOff.size() +
                      restore_bytes::kEraseAltScreen.size() + restore_bytes::kAltScreenOff.size() +
                      restore_bytes::kInBandResizeOff.size() <=
                  kEmergencySequenceMax,
              "the whole sequence fits the handler's buffer");

Result<void> armEmergencyRestore(int fd, const struct termios& saved_attributes) noexcept {
  disarmEmergencyRestore(armed_fd.load());
  armed_attributes = saved_attributes;
  restore_state.store(0);
  armed_fd.store(fd);

  struct sigaction action {};
  action.sa_handler = handleRestoreSignal;
  sigemptyset(&action.sa_mask);
  // One restore signal at a time per thread.
  for (int signal : kRestoreSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = 0;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (::sigaction(kRestoreSignals[i], nullptr, &previous_actions[i]) != 0 ||
        (previous_actions[i].sa_handler != SIG_IGN &&
         ::sigaction(kRestoreSignals[i], &action, nullptr) != 0)) {
      putBack(i);
      armed_fd.store(-1);
      return fail(Error::Unexpected);
    }
    // A signal the process was started with ignored stays ignored.
    installed[i] = previous_actions[i].sa_handler != SIG_IGN;
  }
  return {};
}

void disarmEmergencyRestore(int fd) noexcept {
  if (fd < 0 || armed_fd.load() != fd) return;
  putBack(kSignalCount);
  armed_fd.store(-1);
  while (handlers_writing.load() != 0) {
  }
}

bool emergencyRestoreArmed() noexcept { return armed_fd.load() >= 0; }

void setEmergencyRemoval(const char* file, const char* directory) noexcept {
  removal_file.store(file);
  removal_directory.store(directory);
}

void removeEmergencyFiles() noexcept {
  if (const char* file = removal_file.exchange(nullptr)) (void)::unlink(file);
  if (const char* directory = removal_directory.exchange(nullptr)) (void)::rmdir(directory);
}

} // namespace tolvik::host
