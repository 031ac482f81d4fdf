#pragma once
// What tests of the tty reader share: an allocator that counts across
// threads.

#include "core/allocator.h"
#include "host/event_loop.h"

#include <atomic>
#include <cstddef>

namespace tolvik::host::testing {

// Counts live bytes and allocations across threads (the reader allocates,
// the test frees); FailingAllocator is not thread-safe.
class CountingAllocator final : public Allocator {
public:
  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    void* ptr = heapAllocator().allocate(size, alignment);
    if (ptr != nullptr) {
      live_ += size;
      ++allocations_;
    }
    return ptr;
  }
  void deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept override {
    live_ -= size;
    heapAllocator().deallocate(ptr, size, alignment);
  }
  std::size_t liveBytes() const noexcept { return live_.load(); }
  std::size_t allocations() const noexcept { return allocations_.load(); }

private:
  std::atomic<std::size_t> live_{0};
  std::atomic<std::size_t> allocations_{0};
};

} // namespace tolvik::host::testing
