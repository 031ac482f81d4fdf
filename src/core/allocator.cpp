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

// Which way a zeroed block goes follows from its size and alignment alone, so
// deallocateZeroed needs no record of it. A mapping is aligned to the system
// page, so larger alignments stay with the heap, and so do small blocks, which
// would waste most of a mapping.
bool mapsZeroed(std::size_t size, std::size_t alignment) noexcept {
  return size >= kHeapZeroMapMin && alignment <= systemPageSize();
}

class HeapAllocator final : public Allocator {
public:
  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    return ::operator new(size, std::align_val_t{alignment}, std::nothrow);
  }
  void deallocate(void* ptr, std::size_t, std::size_t alignment) noexcept override {
    ::operator delete(ptr, std::align_val_t{alignment});
  }
  // An anonymous private mapping is zero from the kernel, and a page of it
  // takes memory only when first written.
  void* allocateZeroed(std::size_t size, std::size_t alignment) noexcept override {
    if (!mapsZeroed(size, alignment)) return Allocator::allocateZeroed(size, alignment);
    void* ptr = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return ptr == MAP_FAILED ? nullptr : ptr;
  }
  void deallocateZeroed(void* ptr, std::size_t size, std::size_t alignment) noexcept override {
    if (!mapsZeroed(size, alignment)) {
      deallocate(ptr, size, alignment);
      return;
    }
    ::munmap(ptr, size);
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

void FailingAllocator::deallocateZeroed(void* ptr, std::size_t size, std::size_t alignment) noexcept {
  ++frees_;
  live_bytes_ -= size;
  backing_.deallocateZeroed(ptr, size, alignment);
}

void FailingAllocator::deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept {
  ++frees_;
  live_bytes_ -= size;
  backing_.deallocate(ptr, size, alignment);
}

} // namespace tolvik
