#include "core/allocator.h"

#include <cstring>
#include <mutex>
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

// Mapped blocks given back are kept, up to kHeapZeroedKeepBytes in all, and
// handed out again before anything new is mapped: filled with zeros then, as
// a block reused from the heap would be. A page list fully reset and filled
// again (or a screen closed and another opened) thus writes memory already
// backed and warm, where fresh mappings would fault in every page it writes
// and miss the cache on every line. Kept blocks of any size are matched by
// size exactly: the page pool's are all of one size.
class KeptBlocks {
public:
  void* take(std::size_t size) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Kept** at = &head_; *at != nullptr; at = &(*at)->next) {
      Kept* k = *at;
      if (k->size != size) continue;
      *at = k->next;
      bytes_ -= size;
      return k;
    }
    return nullptr;
  }
  // False when the block does not fit under the bound.
  bool keep(void* ptr, std::size_t size) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (size < sizeof(Kept) || size > kHeapZeroedKeepBytes - bytes_) return false;
    head_ = new (ptr) Kept{head_, size};
    bytes_ += size;
    return true;
  }

private:
  struct Kept {
    Kept* next;
    std::size_t size;
  };
  std::mutex mutex_;
  Kept* head_ = nullptr;
  std::size_t bytes_ = 0;
};

class HeapAllocator final : public Allocator {
public:
  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    return ::operator new (size, std::align_val_t{alignment}, std::nothrow);
  }
  void deallocate(void* ptr, std::size_t, std::size_t alignment) noexcept override {
    ::operator delete (ptr, std::align_val_t{alignment});
  }
  // An anonymous private mapping is zero from the kernel, and a page of it
  // takes memory only when first written.
  void* allocateZeroed(std::size_t size, std::size_t alignment) noexcept override {
    if (!mapsZeroed(size, alignment)) return Allocator::allocateZeroed(size, alignment);
    if (void* kept = kept_.take(size)) {
      std::memset(kept, 0, size);
      return kept;
    }
    void* ptr = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return ptr == MAP_FAILED ? nullptr : ptr;
  }
  void deallocateZeroed(void* ptr, std::size_t size, std::size_t alignment) noexcept override {
    if (!mapsZeroed(size, alignment)) {
      deallocate(ptr, size, alignment);
      return;
    }
    if (!kept_.keep(ptr, size)) ::munmap(ptr, size);
  }
  // Never kept: blocks of this kind vary in size, so a kept one would seldom
  // be taken again, and its reuse would write (and back) all of it.
  void* allocateMapped(std::size_t size, std::size_t alignment) noexcept override {
    if (!mapsZeroed(size, alignment)) return Allocator::allocateZeroed(size, alignment);
    void* ptr = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return ptr == MAP_FAILED ? nullptr : ptr;
  }
  void deallocateMapped(void* ptr, std::size_t size, std::size_t alignment) noexcept override {
    if (!mapsZeroed(size, alignment)) {
      deallocate(ptr, size, alignment);
      return;
    }
    ::munmap(ptr, size);
  }
  void* resizeMapped(void* ptr, std::size_t old_size, std::size_t new_size,
                     std::size_t alignment) noexcept override {
    if (!mapsZeroed(old_size, alignment) || !mapsZeroed(new_size, alignment))
      return Allocator::resizeMapped(ptr, old_size, new_size, alignment);
    void* resized = ::mremap(ptr, old_size, new_size, MREMAP_MAYMOVE);
    return resized == MAP_FAILED ? nullptr : resized;
  }

private:
  KeptBlocks kept_;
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

void* FailingAllocator::allocateMapped(std::size_t size, std::size_t alignment) noexcept {
  if (remaining_ == 0) return nullptr;
  void* ptr = backing_.allocateMapped(size, alignment);
  if (ptr == nullptr) return nullptr;
  --remaining_;
  ++allocations_;
  live_bytes_ += size;
  return ptr;
}

void FailingAllocator::deallocateMapped(void* ptr, std::size_t size, std::size_t alignment) noexcept {
  ++frees_;
  live_bytes_ -= size;
  backing_.deallocateMapped(ptr, size, alignment);
}

void FailingAllocator::deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept {
  ++frees_;
  live_bytes_ -= size;
  backing_.deallocate(ptr, size, alignment);
}

} // namespace tolvik
