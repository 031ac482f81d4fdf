#include "host/event_loop.h"

#include "core/assert.h"
#include "host/emergency_restore.h"
#include "host/input_parser.h"
#include "host/sigwinch.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <variant>

namespace tolvik::host {

namespace {
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;
} // namespace

Result<void> EventLoop::start(Allocator* paste_allocator) noexcept {
  if (reader_) return {};
  paste_allocator_ = paste_allocator;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail(Error::SystemResources);

  // The reader never takes SIGWINCH: its blocking read is not interrupted by
  // every resize (the handler is installed without SA_RESTART).
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGWINCH);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  pthread_t thread;
  wake_fds_[0] = wake[0];
  wake_fds_[1] = wake[1];
  int rc = pthread_create(&thread, nullptr, readerEntry, this);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (rc != 0) {
    closeWakePipe();
    return fail(rc == EAGAIN ? Error::SystemResources : Error::Unexpected);
  }
  reader_ = thread;
  return {};
}

void EventLoop::closeWakePipe() noexcept {
  for (int& fd : wake_fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

Result<void> EventLoop::postEvent(const Event& event) noexcept { return queue_.push(event); }

Result<Event> EventLoop::nextEvent() noexcept { return queue_.pop(); }

void EventLoop::stop() noexcept {
  // The SIGWINCH entries go first, reader or not: the terminal's descriptor
  // is closed soon after, and a callback must never reach it then. A
  // callback blocked on a full queue gives up, so that the table lock it
  // holds comes free.
  closing_.store(true);
  queue_.wakeProducers();
  sigwinchHandlers().unregisterHandler(this);
  closing_.store(false);

  if (!reader_) return;
  quit_requested_.store(true);
  queue_.wakeProducers(); // a reader stuck on a full queue gives up
  // The wake pipe ends the reader's wait without the terminal's help: one
  // that never answers cannot hold up the exit, and nothing is asked of it
  // whose answer could reach the user's shell after we are gone.
  const char byte = 1;
  (void)!::write(wake_fds_[1], &byte, 1);
  pthread_join(*reader_, nullptr);
  reader_.reset();
  closeWakePipe();
  quit_requested_.store(false);
}

void EventLoop::deinit() noexcept { stop(); }

void EventLoop::winsizeCallback(void* context) noexcept {
  auto* loop = static_cast<EventLoop*>(context);
  if (loop->host_->in_band_resize.load()) return;
  struct winsize size {};
  if (::ioctl(loop->tty_->fd, TIOCGWINSZ, &size) != 0) return;
  (void)loop->queue_.push(Event::windowSize(size), &loop->closing_);
}

void* EventLoop::readerEntry(void* context) noexcept {
  auto* loop = static_cast<EventLoop*>(context);
  loop->readerRun(loop->paste_allocator_);
  return nullptr;
}

Result<void> EventLoop::postFromReader(const Event& event) noexcept {
  return queue_.push(event, &quit_requested_);
}

// The reader ends silently on every failure: the workspace just gets no more
// input, as when the terminal goes away.
void EventLoop::readerRun(Allocator* paste_allocator) noexcept {
  // The real size first: the workspace starts out assuming 80 x 24.
  struct winsize size {};
  if (::ioctl(tty_->fd, TIOCGWINSZ, &size) != 0) return;
  if (!postFromReader(Event::windowSize(size))) return;

  InputReader input(paste_allocator, max_sequence_size, parser_);
  struct Context {
    EventLoop* loop;
    Allocator* paste_allocator;
  } context{this, paste_allocator};
  const InputSink sink = [](void* c, const ParseResult& result) noexcept {
    auto* ctx = static_cast<Context*>(c);
    return ctx->loop->handleInput(result, ctx->paste_allocator);
  };
  for (;;) {
    if (quit_requested_.load()) return;
    const std::span<std::uint8_t> space = input.space();
    // Inside a paste the wait is timed: a paste whose end marker never comes
    // ends once the terminal goes quiet, rather than taking every later key.
    ssize_t n = readInput(space.data(), space.size(), input.pasteOpen() ? paste_quiet_ms : -1);
    if (n == kQuiet) {
      if (!input.endOpenPaste(sink, &context)) return;
      continue;
    }
    if (n < 0) return; // a failed read, or stop()
    // With VMIN 1 a blocking read returns nothing only once the terminal has
    // hung up; every further read would return at once, so the reader ends
    // instead of spinning.
    if (n == 0) return;
    if (!input.feed(static_cast<std::size_t>(n), sink, &context)) return;
  }
}

ssize_t EventLoop::readInput(std::uint8_t* into, std::size_t room, int timeout_ms) noexcept {
  for (;;) {
    struct pollfd fds[2] = {{tty_->fd, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    // An interrupted wait starts its time again: a signal only delays the
    // end of a broken paste.
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready == 0) return kQuiet;
    if (fds[1].revents != 0) return -1;
    // Readable, hung up or failed: the read tells which.
    ssize_t n = ::read(tty_->fd, into, room);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n;
  }
}

bool EventLoop::handleInput(const ParseResult& result, Allocator* paste_allocator) noexcept {
  if (!result.event) return true;
  return std::visit(Overloaded{
                        [&](const Key& parsed) {
                          if (host_->recordProbeKey(parsed)) return true;
                          Key key = parsed;
                          std::span<char> copy;
                          // The parser's text points into the read buffer or its own
                          // scratch buffer; the event must carry a copy of its own.
                          if (key.text && !key.text->empty()) {
                            if (paste_allocator == nullptr) return true; // dropped
                            auto allocated = paste_allocator->alloc<char>(key.text->size());
                            if (!allocated) return true; // dropped
                            copy = *allocated;
                            std::memcpy(copy.data(), key.text->data(), copy.size());
                            key.text = std::string_view(copy.data(), copy.size());
                          } else if (key.text) {
                            key.text = std::string_view{}; // nothing of the read buffer leaves
                          }
                          if (!postFromReader(Event::keyPress(key))) {
                            if (paste_allocator != nullptr) paste_allocator->free(copy);
                            return false;
                          }
                          return true;
                        },
                        [&](const Mouse& mouse) { return bool(postFromReader(Event::mouseReport(mouse))); },
                        [&](const PasteText& paste) {
                          if (!postFromReader(Event::pasteText(paste.bytes, paste.bracketed))) {
                            if (paste_allocator != nullptr) paste_allocator->free(paste.bytes);
                            return false;
                          }
                          return true;
                        },
                        [&](const struct winsize& reported) {
                          // From now on every size change comes in band; SIGWINCH would
                          // only duplicate it with a possibly stale size.
                          host_->in_band_resize.store(true);
                          markRestoreMode(RestoreMode::in_band_resize, true);
                          restoreDefaultSigwinch();
                          return bool(postFromReader(Event::windowSize(reported)));
                        },
                        [&](CapabilityAnswer answer) {
                          host_->recordCapability(answer);
                          return true;
                        },
                    },
                    *result.event);
}

} // namespace tolvik::host
