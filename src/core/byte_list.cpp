/*
 * Grows, fills and hands over one buffer whose first `len` bytes are in use. The list stores no
 * allocator, so its calls must all be given the same one. Growth allocates and copies before it
 * frees the old buffer, which is why a failure changes nothing.
 */
#include "core/byte_list.h"

#include "core/assert.h"

#include <cstring>

namespace tolvik {

ByteList& ByteList::operator=(ByteList&& other) noexcept {
  if (this == &other) return *this;
  // Moving over a live buffer would lose it: the owner frees it first.
  TOLVIK_ASSERT(buffer.empty());
  buffer = other.buffer;
  len = other.len;
  other.buffer = {};
  other.len = 0;
  return *this;
}

Result<void> ByteList::append(Allocator& alloc, std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.empty()) return {};
  // `len` never exceeds the buffer size, so this subtraction cannot wrap.
  if (bytes.size() > buffer.size() - len) {
    // Holds `needed` to half the size range, so the doubling below cannot overflow.
    if (bytes.size() > static_cast<std::size_t>(-1) / 2 - len) return fail(Error::OutOfMemory);
    const std::size_t needed = len + bytes.size();
    // With 10 bytes in a buffer of 16, appending 30 needs 40: 16 doubles to 32, then 64.
    std::size_t capacity = buffer.size() < 16 ? 16 : buffer.size();
    while (capacity < needed) capacity *= 2;
    auto grown = alloc.alloc<std::uint8_t>(capacity);
    if (!grown) return fail(grown.error());
    if (len != 0) std::memcpy(grown->data(), buffer.data(), len);
    alloc.free(buffer);
    buffer = *grown;
  }
  std::memcpy(buffer.data() + len, bytes.data(), bytes.size());
  len += bytes.size();
  return {};
}

Result<void> ByteList::ensureCapacity(Allocator& alloc, std::size_t capacity) noexcept {
  if (capacity <= buffer.size()) return {};
  auto grown = alloc.alloc<std::uint8_t>(capacity);
  if (!grown) return fail(grown.error());
  if (len != 0) std::memcpy(grown->data(), buffer.data(), len);
  alloc.free(buffer);
  buffer = *grown;
  return {};
}

Result<std::span<std::uint8_t>> ByteList::releaseExact(Allocator& alloc) noexcept {
  if (len == 0) {
    deinit(alloc);
    return std::span<std::uint8_t>{};
  }
  // The new owner frees by the span's size, so that must match the allocation.
  if (len != buffer.size()) {
    auto exact = alloc.alloc<std::uint8_t>(len);
    if (!exact) return fail(exact.error());
    std::memcpy(exact->data(), buffer.data(), len);
    alloc.free(buffer);
    buffer = *exact;
  }
  const std::span<std::uint8_t> owned = buffer;
  buffer = {};
  len = 0;
  return owned;
}

void ByteList::deinit(Allocator& alloc) noexcept {
  alloc.free(buffer);
  buffer = {};
  len = 0;
}

} // namespace tolvik
