#pragma once
// An allocator that fails exactly one chosen allocation (counted from its
// construction, 0 = the first) and forwards every other one: a failure in
// the middle of an operation, with the next operation succeeding again.
#include "core/allocator.h"

#include <cstddef>
#include <limits>

namespace tolvik::screen::testing {

class FailOnceAllocator final : public Allocator {
public:
  explicit FailOnceAllocator(Allocator& backing) noexcept : backing_(backing) {}

  // The allocation `n` from now (0: the next one) fails.
  void failIn(std::size_t n) noexcept { fail_at_ = count_ + n; }

  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    if (count_++ == fail_at_) return nullptr;
    return backing_.allocate(size, alignment);
  }
  void deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept override {
    backing_.deallocate(ptr, size, alignment);
  }

private:
  Allocator& backing_;
  std::size_t count_ = 0;
  std::size_t fail_at_ = std::numeric_limits<std::size_t>::max();
};

} // namespace tolvik::screen::testing
