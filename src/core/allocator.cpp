#include "core/allocator.h"

#include <new>

namespace tolvik {

namespace {
class HeapAllocator final : public Allocator {
public:
  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    return ::operator new(size, std::align_val_t{alignment}, std::nothrow);
  }
  void deallocate(void* ptr, std::size_t, std::size_t alignment) noexcept override {
    ::operator delete(ptr, std::align_val_t{alignment});
  }
};
} // namespace

Allocator& heapAllocator() noexcept {
  static HeapAllocator heap;
  return heap;
}

void* FailingAllocator::allocate(std::size_t size, std::size_t alignment) noexcept {
  if (remaining_ == 0) return nullptr;
  void* ptr = backing_.allocate(size, alignment);
  if (ptr == nullptr) return nullptr;
  --remaining_;
  ++allocations_;
  live_bytes_ += size;
  return ptr;
}

void FailingAllocator::deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept {
  ++frees_;
  live_bytes_ -= size;
  backing_.deallocate(ptr, size, alignment);
}

} // namespace tolvik
