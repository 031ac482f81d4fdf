#include "host/event_queue.h"

#include <algorithm>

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
  // The batch's events stay in their slots until the whole batch has been
  // handed out, so producers still see those slots taken: the queue never
  // holds more than its capacity, counting what the consumer has not seen.
  if (next_ < batch_len_) return slots_[(head_ + next_++) % kCapacity];
  std::unique_lock lock(mutex_);
  head_ = (head_ + batch_len_) % kCounterModulus;
  // Every blocked producer is woken when there is a freed slot for each,
  // else one per freed slot. A producer woken before and not back yet still
  // counts as blocked and takes one of them.
  const std::size_t wake = std::min(batch_len_, blocked_producers_);
  const bool all = wake == blocked_producers_;
  batch_len_ = 0;
  next_ = 0;
  if (wake > 0) {
    // After the unlock, so that the woken do not at once block again on
    // the mutex this thread holds.
    lock.unlock();
    if (all) not_full_.notify_all();
    else
      for (std::size_t i = 0; i < wake; ++i) not_full_.notify_one();
    lock.lock();
  }
  while (emptyLocked()) not_empty_.wait(lock);
  batch_len_ = std::min((tail_ + kCounterModulus - head_) % kCounterModulus, kTakeBatch);
  lock.unlock();
  return slots_[(head_ + next_++) % kCapacity];
}

void EventQueue::wakeProducers() noexcept {
  std::lock_guard lock(mutex_);
  not_full_.notify_all();
}

std::size_t EventQueue::size() noexcept {
  std::lock_guard lock(mutex_);
  return (tail_ + kCounterModulus - head_) % kCounterModulus - next_;
}

std::size_t EventQueue::blockedProducers() noexcept {
  std::lock_guard lock(mutex_);
  return blocked_producers_;
}

} // namespace tolvik::host
