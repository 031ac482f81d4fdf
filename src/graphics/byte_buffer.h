#pragma once
// A growable byte buffer over an explicit allocator: the payload of a
// graphics command and the data of an image being loaded. Growth takes the
// capacity to n + n/2 + 128 bytes, n being the length needed, so byte-by-byte
// appends stay amortised linear while small chunks do not over-allocate.

#include "core/allocator.h"
#include "core/assert.h"
#include "core/expected.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace tolvik::graphics {

class ByteBuffer {
public:
  ByteBuffer() noexcept = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept
      : ptr_(std::exchange(other.ptr_, nullptr)), len_(std::exchange(other.len_, 0)),
        cap_(std::exchange(other.cap_, 0)) {}
  // Only into a buffer that holds no memory: nothing is freed here.
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    TOLVIK_ASSERT(ptr_ == nullptr);
    ptr_ = std::exchange(other.ptr_, nullptr);
    len_ = std::exchange(other.len_, 0);
    cap_ = std::exchange(other.cap_, 0);
    return *this;
  }
  // The memory must have been released with deinit.
  ~ByteBuffer() = default;

  std::uint8_t* data() noexcept { return ptr_; }
  const std::uint8_t* data() const noexcept { return ptr_; }
  std::size_t size() const noexcept { return len_; }
  std::size_t capacity() const noexcept { return cap_; }
  bool empty() const noexcept { return len_ == 0; }
  std::span<std::uint8_t> span() noexcept { return {ptr_, len_}; }
  std::span<const std::uint8_t> span() const noexcept { return {ptr_, len_}; }

  // The capacity rule for a buffer that must hold `needed` bytes; false when
  // the sum leaves the size range.
  static bool grownCapacity(std::size_t needed, std::size_t& out) noexcept {
    const std::size_t half = needed / 2;
    if (needed > static_cast<std::size_t>(-1) - half - 128) return false;
    out = needed + half + 128;
    return true;
  }

  // Makes room for `needed` bytes in total by the growth rule. OutOfMemory
  // when the memory cannot be had; the contents are kept either way.
  Result<void> ensureCapacity(Allocator& alloc, std::size_t needed) noexcept;
  // Makes room for exactly `needed` bytes in total (no growth margin).
  Result<void> ensureCapacityExact(Allocator& alloc, std::size_t needed) noexcept;

  Result<void> append(Allocator& alloc, std::span<const std::uint8_t> bytes) noexcept;
  Result<void> push(Allocator& alloc, std::uint8_t byte) noexcept {
    if (len_ == cap_) TOLVIK_TRY(ensureCapacity(alloc, len_ + 1));
    ptr_[len_++] = byte;
    return {};
  }
  // Bytes written directly into data() count from here on.
  void setSize(std::size_t size) noexcept { len_ = size <= cap_ ? size : cap_; }

  // Hands the bytes over as an owned allocation of exactly size() bytes
  // (copied only when the capacity is larger) and leaves the buffer empty.
  // OutOfMemory leaves the buffer as it was.
  Result<std::span<std::uint8_t>> releaseExact(Allocator& alloc) noexcept;

  void deinit(Allocator& alloc) noexcept;

private:
  Result<void> reallocate(Allocator& alloc, std::size_t capacity) noexcept;

  std::uint8_t* ptr_ = nullptr;
  std::size_t len_ = 0;
  std::size_t cap_ = 0;
};

} // namespace tolvik::graphics
