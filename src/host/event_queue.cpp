#include "host/event_queue.h"

namespace tolvik::host {

Result<void> EventQueue::push(const Event& event, const std::atomic<bool>* cancel) noexcept {
  std::unique_lock lock(mutex_);
  while (fullLocked()) {
    if (cancel != nullptr && cancel->load()) return fail(Error::Interrupted);
    ++blocked_producers_;
    not_full_.wait(lock);
    --blocked_producers_;
  }
  const bool was_empty = emptyLocked();
  slots_[tail_ % kCapacity] = event;
  tail_ = (tail_ + 1) % kCounterModulus;
  lock.unlock();
  // Signalled after the unlock, so that the woken thread does not at once
  // block again on the mutex this thread still holds.
  if (was_empty) not_empty_.notify_one(); // the only consumer
  return {};
}

Result<Event> EventQueue::pop() noexcept {
  std::unique_lock lock(mutex_);
  while (emptyLocked()) not_empty_.wait(lock);
  Event event = slots_[head_ % kCapacity];
  head_ = (head_ + 1) % kCounterModulus;
  // One blocked producer woken for each slot freed that no woken producer
  // will take yet: the blocked count includes those woken but not yet back,
  // each of which takes one free slot. Signalling only on the full -> not
  // full transition would strand producers when the consumer takes a second
  // event before the woken one refills; waking all of them at every take
  // of a queue kept full by busy panes costs each take a storm of wake-ups,
  // and signalling at every take costs a system call each while the woken
  // producer is on its way.
  const std::size_t free_slots = kCapacity - (tail_ + kCounterModulus - head_) % kCounterModulus;
  const bool wake = blocked_producers_ > 0 && free_slots <= blocked_producers_;
  lock.unlock();
  if (wake) not_full_.notify_one();
  return event;
}

void EventQueue::wakeProducers() noexcept {
  std::lock_guard lock(mutex_);
  not_full_.notify_all();
}

std::size_t EventQueue::size() noexcept {
  std::lock_guard lock(mutex_);
  return (tail_ + kCounterModulus - head_) % kCounterModulus;
}

std::size_t EventQueue::blockedProducers() noexcept {
  std::lock_guard lock(mutex_);
  return blocked_producers_;
}

} // namespace tolvik::host
