#pragma once
#include "core/allocator.h"

namespace tolvik::emulation::testing {

// Forwards to the heap until `failing` is set, then fails every allocation:
// an out-of-memory failure in the middle of a run, with no count to guess.
class SwitchAllocator final : public Allocator {
public:
  bool failing = false;

  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    return failing ? nullptr : heapAllocator().allocate(size, alignment);
  }
  void deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept override {
    heapAllocator().deallocate(ptr, size, alignment);
  }
};

} // namespace tolvik::emulation::testing
