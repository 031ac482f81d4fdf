/*
 * Grows, fills and gives up one heap block, moving it to a new block only when the capacity falls
 * short. No allocator is stored, so each call must pass the one that made the current block.
 */
#include "graphics/byte_buffer.h"

#include <cstring>

namespace tolvik::graphics {

// The capacity must be at least len_; both callers only ask for more than cap_. Fields change
// after the allocation succeeds, so a failure keeps the old block.
Result<void> ByteBuffer::reallocate(Allocator& alloc, std::size_t capacity) noexcept {
  auto bytes = alloc.allocBytes(capacity, 1);
  if (!bytes) return fail(bytes.error());
  auto* fresh = static_cast<std::uint8_t*>(*bytes);
  if (len_ != 0) std::memcpy(fresh, ptr_, len_);
  if (ptr_ != nullptr) alloc.freeBytes(ptr_, cap_, 1);
  ptr_ = fresh;
  cap_ = capacity;
  return {};
}

Result<void> ByteBuffer::ensureCapacity(Allocator& alloc, std::size_t needed) noexcept {
  if (needed <= cap_) return {};
  std::size_t capacity = 0;
  // Needing 100 bytes with none held allocates 100 + 50 + 128 = 278.
  if (!grownCapacity(needed, capacity)) return fail(Error::OutOfMemory);
  return reallocate(alloc, capacity);
}

Result<void> ByteBuffer::ensureCapacityExact(Allocator& alloc, std::size_t needed) noexcept {
  if (needed <= cap_) return {};
  return reallocate(alloc, needed);
}

// The bytes must not lie in this buffer, as growth frees the old block before they are copied.
Result<void> ByteBuffer::append(Allocator& alloc, std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.empty()) return {};
  // A wrapped sum would pass the capacity check and let the copy overrun.
  if (bytes.size() > static_cast<std::size_t>(-1) - len_) return fail(Error::OutOfMemory);
  TOLVIK_TRY(ensureCapacity(alloc, len_ + bytes.size()));
  std::memcpy(ptr_ + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
  return {};
}

Result<std::span<std::uint8_t>> ByteBuffer::releaseExact(Allocator& alloc) noexcept {
  if (len_ == 0) {
    deinit(alloc);
    return std::span<std::uint8_t>{};
  }
  // The receiver gets no capacity, so the span's size must equal the size to free.
  if (len_ != cap_) {
    auto bytes = alloc.allocBytes(len_, 1);
    if (!bytes) return fail(bytes.error());
    std::memcpy(*bytes, ptr_, len_);
    alloc.freeBytes(ptr_, cap_, 1);
    ptr_ = static_cast<std::uint8_t*>(*bytes);
    cap_ = len_;
  }
  const std::span<std::uint8_t> owned(std::exchange(ptr_, nullptr), len_);
  len_ = 0;
  cap_ = 0;
  return owned;
}

void ByteBuffer::deinit(Allocator& alloc) noexcept {
  if (ptr_ != nullptr) alloc.freeBytes(ptr_, cap_, 1);
  // Clearing the pointer makes a repeated call harmless and allows move assignment into the
  // buffer.
  ptr_ = nullptr;
  len_ = 0;
  cap_ = 0;
}

} // namespace tolvik::graphics
