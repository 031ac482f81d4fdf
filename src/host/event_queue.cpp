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
  // One blocked producer per slot freed. Signalling only on the full -> not
  // full transition would strand the others when the consumer takes a second
  // event before the woken producer refills the slot; waking all of them at
  // every pop of a queue kept full by busy panes costs each pop a storm of
  // wake-ups that mostly go back to sleep.
  const bool wake = blocked_producers_ > 0;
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
