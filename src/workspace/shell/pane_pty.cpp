// A terminal pane's reader thread and the writes to its shell.

#include "workspace/pane/pane.h"

#include "core/allocator.h"
#include "core/log.h"
#include "host/event.h"
#include "host/event_loop.h"
#include "workspace/shell/pty_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace tolvik::workspace {

namespace {

constexpr std::uint16_t kDeviceFeatures[] = {22};

// Reads until the non-blocking pipe is empty, so several wakes collapse into one turn of the
// reader's loop.
void drainWake(int fd) noexcept {
  char sink[64];
  while (::read(fd, sink, sizeof sink) > 0) {
  }
}

// After end of file the shell is usually exiting but not yet reapable; the
// exit event waits for it (bounded, and cut short by a stop) so that the
// main thread's non-blocking reap finds it.
void waitForShellExit(PtyReader& reader) noexcept {
  // Without a pid descriptor there is nothing to wait on, and the exit event goes out at once.
  if (reader.pid_fd < 0) return;
  struct pollfd fds[2] = {{reader.pid_fd, POLLIN, 0}, {reader.wake_fds[0], POLLIN, 0}};
  while (::poll(fds, 2, kShellExitWaitMs) < 0 && errno == EINTR) {
  }
}

// Requests up to kPtyOutputMax all get a block of that full size, so a block that held a 10-byte
// read can later hold a full one. Up to kPtyBlocksKept idle blocks are kept for reuse. The mutex
// is needed because the readers of all panes share the pool.
class PtyBlockPool final : public Allocator {
public:
  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    if (!pooled(size, alignment)) return heapAllocator().allocate(size, alignment);
    {
      std::lock_guard lock(mutex_);
      if (count_ > 0) return blocks_[--count_];
    }
    return heapAllocator().allocate(host::kPtyOutputMax, kBlockAlignment);
  }
  void deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept override {
    if (!pooled(size, alignment)) return heapAllocator().deallocate(ptr, size, alignment);
    {
      std::lock_guard lock(mutex_);
      if (count_ < blocks_.size()) {
        blocks_[count_++] = ptr;
        return;
      }
    }
    // Freed with the size it was allocated with, not the caller's smaller one.
    heapAllocator().deallocate(ptr, host::kPtyOutputMax, kBlockAlignment);
  }

private:
  static constexpr std::size_t kBlockAlignment = alignof(std::max_align_t);
  static bool pooled(std::size_t size, std::size_t alignment) noexcept {
    return size <= host::kPtyOutputMax && alignment <= kBlockAlignment;
  }

  std::mutex mutex_;
  std::array<void*, kPtyBlocksKept> blocks_{};
  std::size_t count_ = 0;
};

// The reader thread: each turn polls the master and the wake pipe, flushes the outbox if the pty
// takes bytes, then reads once and pushes a copy to the event loop. A stop returns without an exit
// event; end of file or a failed descriptor leaves the loop and reports the exit.
void* readerMain(void* context) noexcept {
  auto& reader = *static_cast<PtyReader*>(context);
  Allocator& heap = ptyOutputAllocator();
  std::array<std::uint8_t, host::kPtyOutputMax> buffer;
  for (;;) {
    if (reader.stop.load()) return nullptr;
    bool pending;
    {
      // POLLOUT is asked for only while bytes wait: an idle pty is writable, and poll would return
      // at once, over and over.
      std::lock_guard lock(reader.outbox.mutex);
      pending = reader.outbox.len > 0;
    }
    const short wanted = static_cast<short>(POLLIN | (pending ? POLLOUT : 0));
    struct pollfd fds[2] = {{reader.master_fd, wanted, 0}, {reader.wake_fds[0], POLLIN, 0}};
    int timeout = -1;
    // Zero means no deadline, and poll waits without limit. A deadline of 1500 at time 1200 gives
    // a timeout of 300; one already past gives 0.
    if (reader.wake_at_ms != 0)
      timeout = static_cast<int>(std::clamp<std::int64_t>(reader.wake_at_ms - monotonicMs(), 0, INT32_MAX));
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      // Cleared first, or a passed deadline would give a zero timeout each turn. The empty output
      // event gives the main loop its turn even when the shell has printed nothing.
      reader.wake_at_ms = 0;
      if (!reader.loop->queue().push(host::Event::ptyOutput(reader.slot, reader.generation, {}),
                                     &reader.stop))
        return nullptr;
      continue;
    }
    if (fds[1].revents != 0) drainWake(reader.wake_fds[0]);
    if (reader.stop.load()) return nullptr;
    if ((fds[0].revents & POLLNVAL) != 0) break;
    if ((fds[0].revents & POLLOUT) != 0) {
      // Held across the flush, so a unit queued by queuePtyUnit cannot slip in between the waiting
      // bytes.
      std::lock_guard lock(reader.outbox.mutex);
      reader.outbox.flushTo(reader.master_fd);
    }
    // A hangup or error also goes on to the read, which delivers what is left before it reports
    // the end.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = ::read(reader.master_fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break; // end of file, or the shell's side is gone (EIO)
    auto copy = heap.alloc<std::uint8_t>(static_cast<std::size_t>(n));
    if (!copy) {
      TOLVIK_LOG_ERR("default", "pty reader of slot %zu: out of memory, stopping", reader.slot);
      return nullptr;
    }
    std::memcpy(copy->data(), buffer.data(), copy->size());
    if (!reader.loop->queue().push(host::Event::ptyOutput(reader.slot, reader.generation, *copy),
                                   &reader.stop)) {
      // A failed push leaves the copy with this thread, so it is freed here.
      heap.free(*copy);
      return nullptr; // stopped while the queue was full
    }
  }
  waitForShellExit(reader);
  if (!reader.stop.load())
    (void)reader.loop->queue().push(host::Event::ptyExit(reader.slot, reader.generation), &reader.stop);
  return nullptr;
}

} // namespace

std::int64_t monotonicMs() noexcept {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole milliseconds, rounded down: 2 s and 5,999,999 ns give 2005.
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

Allocator& ptyOutputAllocator() noexcept {
  static PtyBlockPool pool;
  return pool;
}

void PtyReader::wake() noexcept {
  const char byte = 1;
  (void)!::write(wake_fds[1], &byte, 1); // a full pipe already wakes it
}

// The reader's fields are filled in before the thread starts, since it uses them without a lock.
// The pane's reader pointer is set only on success; after a failure it stays null, and writes go
// straight to the pty with no queue behind them.
void Pane::startPtyReader(host::EventLoop& loop, std::size_t slot) noexcept {
  if (reader != nullptr || master_fd < 0) return;
  auto made = heapAllocator().create<PtyReader>();
  if (!made) return;
  PtyReader* r = *made;
  r->loop = &loop;
  r->master_fd = master_fd;
  r->pid_fd = pid_fd;
  r->slot = slot;
  r->generation = generation;
  if (fresh) {
    // Pane and reader share one deadline, so the reader's timed wake comes when the pane's wait is
    // over.
    first_prompt_deadline_ms = monotonicMs() + kFirstPromptWaitMs;
    r->wake_at_ms = first_prompt_deadline_ms;
  }
  if (::pipe2(r->wake_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    heapAllocator().destroy(r);
    return;
  }
  // Signals go to the main thread; the reader's poll is never interrupted.
  sigset_t all, previous;
  sigfillset(&all);
  // Faults raised by the thread itself stay unblocked, so that their handlers can still run.
  for (const int sync : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&all, sync);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  const int rc = pthread_create(&r->thread, nullptr, readerMain, r);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (rc != 0) {
    ::close(r->wake_fds[0]);
    ::close(r->wake_fds[1]);
    heapAllocator().destroy(r);
    return;
  }
  r->running = true;
  reader = r;
}

// The flag is set before either wake, so a thread that wakes finds it. It may be blocked in a push
// to a full queue or in poll, hence both wakes. Only after the join are the pipe closed and the
// reader destroyed; deinit calls this before closing the master, which the thread still polls.
void Pane::stopPtyReader() noexcept {
  if (reader == nullptr) return;
  reader->stop.store(true);
  reader->loop->queue().wakeProducers();
  reader->wake();
  pthread_join(reader->thread, nullptr);
  ::close(reader->wake_fds[0]);
  ::close(reader->wake_fds[1]);
  heapAllocator().destroy(reader);
  reader = nullptr;
}

// Sent as a unit of one part, so it is queued whole or refused whole like any other.
void Pane::writePty(std::string_view bytes) noexcept {
  const std::string_view unit[] = {bytes};
  queuePtyUnit(master_fd, reader, unit);
}

void Pane::writePty(std::span<const std::string_view> unit) noexcept {
  queuePtyUnit(master_fd, reader, unit);
}

// The terminal's own replies take the same path as keys, and so keep their order behind bytes
// already queued.
void Pane::writePtyCallback(emulation::StreamHandler& handler, std::string_view bytes) noexcept {
  if (handler.context == nullptr) return;
  static_cast<Pane*>(handler.context)->writePty(bytes);
}

emulation::DeviceAttributes Pane::deviceAttributesCallback(emulation::StreamHandler&) noexcept {
  emulation::DeviceAttributes attributes;
  attributes.primary.conformance_level = 62;
  attributes.primary.features = kDeviceFeatures;
  attributes.secondary = {1, 0, 0};
  attributes.tertiary.unit_id = 0;
  return attributes;
}

} // namespace tolvik::workspace
