#pragma once
// A heap allocator for the graphics tests that counts what is live, the
// peak of it and the largest single block, and can be told to fail every
// allocation after a number of further successes.

#include "core/allocator.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace tolvik::graphics::testing {

class TestAllocator final : public Allocator {
public:
  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    if (successes_left_ == 0) return nullptr;
    void* ptr = heapAllocator().allocate(size, alignment);
    if (ptr == nullptr) return nullptr;
    if (successes_left_ != kUnlimited) --successes_left_;
    live_ += size;
    peak_ = std::max(peak_, live_);
    largest_ = std::max(largest_, size);
    return ptr;
  }
  void deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept override {
    live_ -= size;
    heapAllocator().deallocate(ptr, size, alignment);
  }

  // Every allocation after the next `n` fails.
  void failAfter(std::size_t n) noexcept { successes_left_ = n; }
  void neverFail() noexcept { successes_left_ = kUnlimited; }
  // Peak and largest count from here on.
  void resetPeak() noexcept {
    peak_ = live_;
    largest_ = 0;
  }

  std::size_t liveBytes() const noexcept { return live_; }
  std::size_t peakBytes() const noexcept { return peak_; }
  std::size_t largestBlock() const noexcept { return largest_; }

private:
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
  std::size_t successes_left_ = kUnlimited;
  std::size_t live_ = 0;
  std::size_t peak_ = 0;
  std::size_t largest_ = 0;
};

} // namespace tolvik::graphics::testing
