#pragma once
// The bounded queue between the producers (tty reader, pane readers, the
// SIGWINCH callbacks) and the main thread, its only consumer.
//
//   slots:  [ 0 | 1 | ... | 511 ]      slot of a counter = counter % 512
//   head:   next to take  } both counted modulo 1024, so that full
//   tail:   next to fill  } ((tail + 512) % 1024 == head) and empty
//                           (tail == head) differ without a count.
//
// One mutex guards the counters and the slots. A producer holds it to put
// one event in; the consumer to mark up to kTakeBatch of the oldest events
// as its batch, which the next pops hand out in order without the lock.
// The batch's slots are freed when the consumer comes back for more, so
// the queue with the batch never holds more than 512 events. `not_empty`
// is signalled on the transition empty -> not empty; `not_full` when the
// consumer frees a batch while producers wait. A queue that busy panes
// keep full so wakes its producers once a batch instead of once an event,
// and each wake is a system call of the consumer's.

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
  static constexpr std::size_t kTakeBatch = 16;

  EventQueue() = default;
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Blocks while the queue is full. When `cancel` is given and becomes true
  // (followed by wakeProducers), a blocked push gives up with `Interrupted`.
  Result<void> push(const Event& event, const std::atomic<bool>* cancel = nullptr) noexcept;
  // The oldest event not yet handed out; blocks while there is none.
  // Single consumer.
  Result<Event> pop() noexcept;

  // Makes blocked producers look at their cancel flag again.
  void wakeProducers() noexcept;

  // Events not yet handed out, the consumer's batch included. The
  // consumer's thread only.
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
  // The consumer's alone: its batch is the `batch_len_` slots from `head_`,
  // handed out up to `next_`.
  std::size_t batch_len_ = 0;
  std::size_t next_ = 0;
};

} // namespace tolvik::host
