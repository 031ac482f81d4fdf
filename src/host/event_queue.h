#pragma once
// The bounded queue between the producers (tty reader, pane readers, the
// SIGWINCH callbacks) and the main thread, its only consumer.
//
//   slots:  [ 0 | 1 | ... | 511 ]      slot of a counter = counter % 512
//   head:   next to take  } both counted modulo 1024, so that full
//   tail:   next to fill  } ((tail + 512) % 1024 == head) and empty
//                           (tail == head) differ without a count.
//
// One mutex guards the counters and the slots and is held only to move one
// event. `not_empty` is signalled on the transition empty -> not empty;
// `not_full` once for each slot freed that no producer already woken will
// take.

#include "core/expected.h"
#include "host/event.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tolvik::host {

class EventQueue {
public:
  static constexpr std::size_t kCapacity = 512;
  static constexpr std::size_t kCounterModulus = 1024;

  EventQueue() = default;
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Blocks while the queue is full. When `cancel` is given and becomes true
  // (followed by wakeProducers), a blocked push gives up with `Interrupted`.
  Result<void> push(const Event& event, const std::atomic<bool>* cancel = nullptr) noexcept;
  // Blocks while the queue is empty. Single consumer.
  Result<Event> pop() noexcept;

  // Makes blocked producers look at their cancel flag again.
  void wakeProducers() noexcept;

  std::size_t size() noexcept;
  // Producers waiting for room, for tests that need to know one is blocked.
  std::size_t blockedProducers() noexcept;
  // Holds the queue's mutex for as long as the returned lock lives: tests use
  // it to show that nothing in signal context needs it.
  std::unique_lock<std::mutex> holdForTesting() noexcept { return std::unique_lock(mutex_); }

private:
  bool emptyLocked() const noexcept { return head_ == tail_; }
  bool fullLocked() const noexcept { return (tail_ + kCapacity) % kCounterModulus == head_; }

  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  std::size_t blocked_producers_ = 0;
  std::array<Event, kCapacity> slots_{};
};

} // namespace tolvik::host
