#pragma once
// What a terminal pane sends to its shell, in units (private to the pane's
// files and their tests).
//
// A unit is what the shell must get whole or not at all: one key's encoding,
// one reply of the terminal, an executed text with its carriage returns, a
// paste with its bracketed-paste markers. Half a unit is worse than none: an
// executed text cut short and followed by its carriage return runs a prefix
// the user never chose. The master is non-blocking, so the main thread
// writes what the pty takes at once and queues the rest of the unit whole
// behind it; the pane's reader thread flushes the queue in order as the
// shell reads. A unit that would take the queue past its bound is refused
// whole, with one log line until the queue drains again.

#include "workspace/pane/pane.h"

#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>

namespace tolvik::workspace {

// The bytes a unit may carry beside its text: a carriage return for every
// row of the largest pane (to bring the prompt down to the overlay), the one
// that runs the text, and the two bracketed-paste markers.
inline constexpr std::size_t kPtyUnitFrameMax = 65535 + 1 + 12;
// The most bytes waiting for one shell: room for the largest text a file
// pane can hold, executed or pasted whole.
inline constexpr std::size_t kPtyQueuedMax = Pane::kMaxFileBytes + kPtyUnitFrameMax;
// Queue storage kept once drained; a larger ring goes back to the heap.
inline constexpr std::size_t kPtyOutboxKeep = 64 * 1024;

// One unit, in parts that go out back to back.
using PtyUnit = std::span<const std::string_view>;

struct PtyOutbox {
  std::mutex mutex;
  std::span<char> ring; // grows as units wait, never past kPtyQueuedMax
  std::size_t head = 0; // first unwritten byte
  std::size_t len = 0;
  bool refused = false; // a unit was refused since the queue last drained

  PtyOutbox() = default;
  PtyOutbox(const PtyOutbox&) = delete;
  PtyOutbox& operator=(const PtyOutbox&) = delete;
  ~PtyOutbox();

  // Makes room for `count` more bytes; false when that would pass the bound
  // or memory runs short. Lock held.
  bool reserve(std::size_t count) noexcept;
  // Appends the unit's bytes from `skip` on; room must have been reserved.
  // Lock held.
  void append(PtyUnit unit, std::size_t skip) noexcept;
  // Writes to `fd` until it would block or the queue is empty. Lock held.
  void flushTo(int fd) noexcept;
};

struct PtyReader;

// Sends one unit to the shell behind what already waits, whole or not at
// all, never blocking. Without a reader (`reader` null) nothing can flush a
// queue: what the pty does not take at once is dropped and logged.
void queuePtyUnit(int master_fd, PtyReader* reader, PtyUnit unit) noexcept;

} // namespace tolvik::workspace
