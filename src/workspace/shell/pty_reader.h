#pragma once
// A terminal pane's reader thread and its outgoing bytes (private to the
// pane's files and their tests).
//
// The reader polls the master descriptor and a wake pipe. It posts each read
// (at most 4096 bytes, one heap copy in a block of `ptyOutputAllocator`) as
// `pty_output` with its slot and
// generation, and at end of file waits briefly for the shell to become
// reapable before it posts `pty_exit`. Stopping sets `stop`, writes to the
// wake pipe and wakes a post blocked on a full queue: a stopped reader posts
// nothing, and no lock is left held, whatever it was doing.
//
// The main thread never blocks on the shell: the master is non-blocking, and
// the units the pty does not take at once wait in `outbox` (pty_outbox.h),
// which the reader flushes in order when the master becomes writable.

#include "core/expected.h"
#include "host/event_loop.h"
#include "workspace/shell/pty_outbox.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace tolvik::workspace {

// How long the reader waits, after end of file, for the shell to exit.
inline constexpr int kShellExitWaitMs = 1000;

// How long a new shell's first prompt mark is waited for before the "ls"
// typed into it goes anyway (a shell that never sends one).
inline constexpr int kFirstPromptWaitMs = 2000;

// CLOCK_MONOTONIC in milliseconds.
std::int64_t monotonicMs() noexcept;

// Up to this many freed output blocks are kept for the next reads (one
// 4 KiB block each, process-wide); the rest go back to the heap.
inline constexpr std::size_t kPtyBlocksKept = 64;

// What pty output is allocated and freed with: the heap, except that
// blocks of up to `host::kPtyOutputMax` bytes are all that size and a
// freed one is kept for the next read, so a flood of output does not
// allocate and free a block per read. Any thread.
Allocator& ptyOutputAllocator() noexcept;

struct PtyReader {
  host::EventLoop* loop = nullptr;
  int master_fd = -1;
  int pid_fd = -1; // readable once the shell exited; -1 when unknown
  std::size_t slot = 0;
  std::uint32_t generation = 0;
  int wake_fds[2] = {-1, -1};
  std::atomic<bool> stop{false};
  // When not 0 (a CLOCK_MONOTONIC time in ms, set before the thread starts):
  // the reader posts one empty `pty_output` then, so that the main loop,
  // which has no timer, looks at the deadline of a fresh shell's "ls".
  std::int64_t wake_at_ms = 0;
  pthread_t thread{};
  bool running = false;
  PtyOutbox outbox;

  // Makes the thread look at `stop` and the outbox again.
  void wake() noexcept;
};

} // namespace tolvik::workspace
