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
  if (was_empty) not_empty_.notify_one(); // the only consumer
  return {};
}

Result<Event> EventQueue::pop() noexcept {
  std::unique_lock lock(mutex_);
  while (emptyLocked()) not_empty_.wait(lock);
  const bool was_full = fullLocked();
  Event event = slots_[head_ % kCapacity];
  head_ = (head_ + 1) % kCounterModulus;
  // Every blocked producer is woken, not one: with the signal given only on
  // this transition, waking one would strand the others when the consumer
  // takes a second event before the woken producer refills the slot.
  if (was_full) not_full_.notify_all();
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
