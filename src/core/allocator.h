#pragma once
// The explicit allocator every constructor takes. Allocation failure is a
// value (`Error::OutOfMemory`), never an exception, so out-of-memory paths can
// be exercised with `FailingAllocator` in tests.

#include "core/expected.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace tolvik {

class Allocator {
public:
  // Returns nullptr when the memory cannot be had. `alignment` is a power of two.
  virtual void* allocate(std::size_t size, std::size_t alignment) noexcept = 0;
  // `size` and `alignment` are those the block was allocated with.
  virtual void deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept = 0;
  // Like allocate, with every byte zero; such a block goes back through
  // deallocateZeroed, never deallocate. An allocator that can have memory
  // already zero (fresh pages from the kernel) overrides the pair, so a large
  // block is neither written nor backed by memory before it is used.
  virtual void* allocateZeroed(std::size_t size, std::size_t alignment) noexcept {
    void* ptr = allocate(size, alignment);
    if (ptr != nullptr) std::memset(ptr, 0, size);
    return ptr;
  }
  virtual void deallocateZeroed(void* ptr, std::size_t size, std::size_t alignment) noexcept {
    deallocate(ptr, size, alignment);
  }
  // Like allocateZeroed, for a large block of varying size that its holder
  // frees whole: it goes back through deallocateMapped, never another free.
  // An allocator that maps memory gives each such block a mapping of its own
  // and unmaps it when it comes back, so the memory returns to the system at
  // once and the parts never written are never backed. A general heap would
  // keep freed large blocks for blocks of other sizes and hold them resident.
  virtual void* allocateMapped(std::size_t size, std::size_t alignment) noexcept {
    return allocateZeroed(size, alignment);
  }
  virtual void deallocateMapped(void* ptr, std::size_t size, std::size_t alignment) noexcept {
    deallocateZeroed(ptr, size, alignment);
  }
  // A block from allocateMapped made `new_size` bytes long, its contents
  // undefined: the block to use from then on (it may have moved), or nullptr
  // with the old block still whole and the caller's. An allocator that maps
  // memory resizes the mapping, so the pages the block keeps stay backed and
  // only those it gains are faulted in when written; here a new block is
  // had and the old one freed.
  virtual void* resizeMapped(void* ptr, std::size_t old_size, std::size_t new_size,
                             std::size_t alignment) noexcept {
    void* resized = allocateMapped(new_size, alignment);
    if (resized != nullptr) deallocateMapped(ptr, old_size, alignment);
    return resized;
  }

  Result<void*> allocBytes(std::size_t size, std::size_t alignment = alignof(std::max_align_t)) noexcept {
    void* ptr = allocate(size == 0 ? 1 : size, alignment);
    if (ptr == nullptr) return fail(Error::OutOfMemory);
    return ptr;
  }
  void freeBytes(void* ptr, std::size_t size, std::size_t alignment = alignof(std::max_align_t)) noexcept {
    if (ptr != nullptr) deallocate(ptr, size == 0 ? 1 : size, alignment);
  }
  Result<void*> allocZeroedBytes(std::size_t size,
                                 std::size_t alignment = alignof(std::max_align_t)) noexcept {
    void* ptr = allocateZeroed(size == 0 ? 1 : size, alignment);
    if (ptr == nullptr) return fail(Error::OutOfMemory);
    return ptr;
  }
  void freeZeroedBytes(void* ptr, std::size_t size,
                       std::size_t alignment = alignof(std::max_align_t)) noexcept {
    if (ptr != nullptr) deallocateZeroed(ptr, size == 0 ? 1 : size, alignment);
  }
  Result<void*> allocMappedBytes(std::size_t size,
                                 std::size_t alignment = alignof(std::max_align_t)) noexcept {
    void* ptr = allocateMapped(size == 0 ? 1 : size, alignment);
    if (ptr == nullptr) return fail(Error::OutOfMemory);
    return ptr;
  }
  void freeMappedBytes(void* ptr, std::size_t size,
                       std::size_t alignment = alignof(std::max_align_t)) noexcept {
    if (ptr != nullptr) deallocateMapped(ptr, size == 0 ? 1 : size, alignment);
  }

  // An uninitialised-then-value-initialised array of `count` trivially
  // destructible elements; an empty span, allocating nothing, for 0.
  template <class T> Result<std::span<T>> alloc(std::size_t count) noexcept {
    static_assert(std::is_trivially_destructible_v<T>, "alloc() is for plain records");
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) return fail(Error::OutOfMemory);
    // An empty array holds no memory, so that `free` of it (which frees
    // nothing for an empty span) cannot leak.
    if (count == 0) return std::span<T>();
    auto bytes = allocBytes(count * sizeof(T), alignof(T));
    if (!bytes) return fail(bytes.error());
    T* items = static_cast<T*>(*bytes);
    for (std::size_t i = 0; i < count; ++i) new (items + i) T();
    return std::span<T>(items, count);
  }
  template <class T> void free(std::span<T> items) noexcept {
    if (!items.empty()) freeBytes(items.data(), items.size() * sizeof(T), alignof(T));
  }

  // One object, constructed in place; pair with destroy().
  template <class T, class... Args> Result<T*> create(Args&&... args) noexcept {
    auto bytes = allocBytes(sizeof(T), alignof(T));
    if (!bytes) return fail(bytes.error());
    return new (*bytes) T(std::forward<Args>(args)...);
  }
  template <class T> void destroy(T* object) noexcept {
    if (object == nullptr) return;
    object->~T();
    freeBytes(object, sizeof(T), alignof(T));
  }

protected:
  ~Allocator() = default;
};

// The process heap (aligned operator new without exceptions). Its zeroed
// blocks of at least `kHeapZeroMapMin` bytes, aligned to no more than the
// system page, are mapped from the kernel instead: they arrive zero and cost
// nothing until written; given back, they are kept for reuse (see below) or
// unmapped. Only the holders
// of long-lived blocks should ask for them (the page pool's standard blocks):
// a block taken and freed often would pay a map, an unmap and a fault for
// every page it touches each time. Its mapped blocks (allocateMapped) of
// that size and alignment are mapped the same way and always unmapped when
// given back, never kept.
inline constexpr std::size_t kHeapZeroMapMin = std::size_t{64} << 10;
// Mapped zeroed blocks given back are kept for reuse up to this many bytes in
// all (a default scrollback's worth of page blocks), process-wide; the rest
// are unmapped. Memory the process holds, as the heap would hold freed blocks.
inline constexpr std::size_t kHeapZeroedKeepBytes = std::size_t{16} << 20;
Allocator& heapAllocator() noexcept;

// Forwards to a backing allocator until a chosen number of allocations has
// succeeded, then fails every further one. For tests of out-of-memory paths.
class FailingAllocator final : public Allocator {
public:
  FailingAllocator(Allocator& backing, std::size_t successes) noexcept
      : backing_(backing), remaining_(successes) {}

  void* allocate(std::size_t size, std::size_t alignment) noexcept override;
  void deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept override;
  // Forwarded to the backing allocator's own pairs; counted and failed like
  // allocate and deallocate.
  void* allocateZeroed(std::size_t size, std::size_t alignment) noexcept override;
  void deallocateZeroed(void* ptr, std::size_t size, std::size_t alignment) noexcept override;
  void* allocateMapped(std::size_t size, std::size_t alignment) noexcept override;
  void deallocateMapped(void* ptr, std::size_t size, std::size_t alignment) noexcept override;

  std::size_t allocations() const noexcept { return allocations_; }
  std::size_t frees() const noexcept { return frees_; }
  std::size_t liveBytes() const noexcept { return live_bytes_; }

private:
  Allocator& backing_;
  std::size_t remaining_;
  std::size_t allocations_ = 0;
  std::size_t frees_ = 0;
  std::size_t live_bytes_ = 0;
};

} // namespace tolvik
