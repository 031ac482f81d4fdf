#include "core/allocator.h"

#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace tolvik {

namespace {
std::size_t systemPageSize() noexcept {
  static const std::size_t size = [] {
    const long n = ::sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
  }();
  return size;
}

// A mapping is aligned to the system page, so only alignments up to it can
// be had this way; smaller ones stay with the heap, whose small blocks
// would waste most of a mapping.
bool mapped(std::size_t size, std::size_t alignment) noexcept {
  return size >= kHeapMapMin && alignment >= 4096 && alignment <= systemPageSize();
}

void* mapBlock(std::size_t size) noexcept {
  void* ptr = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return ptr == MAP_FAILED ? nullptr : ptr;
}

class HeapAllocator final : public Allocator {
public:
  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    if (mapped(size, alignment)) return mapBlock(size);
    return ::operator new(size, std::align_val_t{alignment}, std::nothrow);
  }
  // An anonymous mapping is zero from the kernel and costs nothing until it
  // is written.
  void* allocateZeroed(std::size_t size, std::size_t alignment) noexcept override {
    if (mapped(size, alignment)) return mapBlock(size);
    return Allocator::allocateZeroed(size, alignment);
  }
  void deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept override {
    if (mapped(size, alignment)) {
      ::munmap(ptr, size);
      return;
    }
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

void* FailingAllocator::allocateZeroed(std::size_t size, std::size_t alignment) noexcept {
  if (remaining_ == 0) return nullptr;
  void* ptr = backing_.allocateZeroed(size, alignment);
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
