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
  if (next_ < batch_len_) return batch_[next_++];
  std::unique_lock lock(mutex_);
  while (emptyLocked()) not_empty_.wait(lock);
  const std::size_t queued = (tail_ + kCounterModulus - head_) % kCounterModulus;
  batch_len_ = std::min(queued, kTakeBatch);
  for (std::size_t i = 0; i < batch_len_; ++i) {
    batch_[i] = slots_[head_ % kCapacity];
    head_ = (head_ + 1) % kCounterModulus;
  }
  next_ = 0;
  // Every blocked producer is woken when there is a freed slot for each,
  // else one per freed slot. A producer woken before and not back yet still
  // counts as blocked and takes one of them.
  const std::size_t wake = std::min(batch_len_, blocked_producers_);
  const bool all = wake == blocked_producers_;
  lock.unlock();
  // After the unlock, so that the woken do not at once block again on the
  // mutex this thread still holds.
  if (all && wake > 0) not_full_.notify_all();
  else
    for (std::size_t i = 0; i < wake; ++i) not_full_.notify_one();
  return batch_[next_++];
}

void EventQueue::wakeProducers() noexcept {
  std::lock_guard lock(mutex_);
  not_full_.notify_all();
}

std::size_t EventQueue::size() noexcept {
  std::lock_guard lock(mutex_);
  return (tail_ + kCounterModulus - head_) % kCounterModulus + (batch_len_ - next_);
}

std::size_t EventQueue::blockedProducers() noexcept {
  std::lock_guard lock(mutex_);
  return blocked_producers_;
}

} // namespace tolvik::host
