/*
 * Turns SIGWINCH into ordinary calls on a separate thread: the handler puts a byte in a pipe, and
 * the dispatcher wakes on it and runs the table's callbacks. Installing creates the pipe and
 * thread before setting the signal action, so the first signal already finds a reader. Restoring
 * the default action leaves both in place, and a later install only sets the action again.
 */
#include "host/sigwinch.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace tolvik::host {

Result<void> SigwinchHandlers::registerHandler(void* context, SigwinchCallback callback) noexcept {
  std::lock_guard guard(lock_);
  if (count_ == kMaxEntries) return fail(Error::OutOfMemory);
  entries_[count_++] = Entry{context, callback};
  return {};
}

void SigwinchHandlers::unregisterHandler(void* context) noexcept {
  std::lock_guard guard(lock_);
  // Closes the gaps in place, keeping the order: with contexts A, B, A and A removed, B moves to
  // slot 0, `kept` ends at 1 and slots 1 and 2 are cleared.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (entries_[i].context != context) entries_[kept++] = entries_[i];
  }
  for (std::size_t i = kept; i < count_; ++i) entries_[i] = Entry{};
  count_ = kept;
}

void SigwinchHandlers::runAll() noexcept {
  // The mutex is not recursive, so a callback must not register, unregister or count here.
  std::lock_guard guard(lock_);
  for (std::size_t i = 0; i < count_; ++i) entries_[i].callback(entries_[i].context);
}

std::size_t SigwinchHandlers::count() noexcept {
  std::lock_guard guard(lock_);
  return count_;
}

SigwinchHandlers& sigwinchHandlers() noexcept {
  static SigwinchHandlers handlers;
  return handlers;
}

namespace {

std::atomic<bool> sigwinch_installed{false};
// The self-pipe; the write end is non-blocking. Created once, kept for the
// whole process together with its dispatcher thread.
std::atomic<int> wake_write_fd{-1};
int wake_read_fd = -1;
bool dispatcher_started = false; // main thread only (installation)

void* dispatcherMain(void*) {
  std::array<char, 64> drained{};
  for (;;) {
    // Up to 64 pending bytes collapse into one run; a 65th takes a second read and run.
    ssize_t n = ::read(wake_read_fd, drained.data(), drained.size());
    if (n > 0) {
      sigwinchHandlers().runAll();
    } else if (n < 0 && errno != EINTR) {
      return nullptr;
    }
  }
}

Result<void> startDispatcher() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::SystemResources);
  if (::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(Error::Unexpected);
  }
  wake_read_fd = fds[0];

  // The dispatcher takes no signals, so the signal always interrupts a
  // thread that is not the one it wakes.
  sigset_t all, previous;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so signals are blocked just around the creation.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  int rc = pthread_create(&thread, nullptr, dispatcherMain, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (rc != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    wake_read_fd = -1;
    return fail(Error::SystemResources);
  }
  pthread_detach(thread);
  wake_write_fd.store(fds[1]);
  return {};
}

Result<void> setAction(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  if (::sigaction(SIGWINCH, &action, nullptr) != 0) return fail(Error::Unexpected);
  return {};
}

} // namespace

void handleSigwinch(int) noexcept {
  // A failed write sets errno, which the interrupted code may be about to read.
  const int saved_errno = errno;
  const int fd = wake_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

Result<void> installSigwinchHook() noexcept {
  if (sigwinch_installed.load()) return {};
  if (!dispatcher_started) {
    TOLVIK_TRY(startDispatcher());
    // Stays true when setting the action fails, so a retry starts no second thread.
    dispatcher_started = true;
  }
  TOLVIK_TRY(setAction(handleSigwinch));
  sigwinch_installed.store(true);
  return {};
}

void restoreDefaultSigwinch() noexcept {
  if (sigwinch_installed.exchange(false)) (void)setAction(SIG_DFL);
}

bool sigwinchInstalled() noexcept { return sigwinch_installed.load(); }

static_assert(std::atomic<int>::is_always_lock_free, "read from the signal handler");

} // namespace tolvik::host
