#pragma once
// A growable byte list with an explicit allocator: a terminal's title and
// working directory, a graphics command's payload and an image being loaded,
// the workspace's texts, tags and frame keys. Clearing keeps the capacity, so
// a text that is set again and again stops allocating once it has room.

#include "core/allocator.h"
#include "core/expected.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tolvik {

struct ByteList {
  std::span<std::uint8_t> buffer{}; // capacity
  std::size_t len = 0;

  ByteList() = default;
  ByteList(const ByteList&) = delete;
  ByteList& operator=(const ByteList&) = delete;
  ByteList(ByteList&& other) noexcept : buffer(other.buffer), len(other.len) {
    other.buffer = {};
    other.len = 0;
  }
  // Only into a list that holds no memory: nothing is freed here.
  ByteList& operator=(ByteList&& other) noexcept;

  std::span<const std::uint8_t> items() const noexcept { return buffer.first(len); }
  std::span<std::uint8_t> items() noexcept { return buffer.first(len); }
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(buffer.data()), len}; }
  std::uint8_t* data() noexcept { return buffer.data(); }
  const std::uint8_t* data() const noexcept { return buffer.data(); }
  std::size_t size() const noexcept { return len; }
  bool empty() const noexcept { return len == 0; }
  std::size_t capacity() const noexcept { return buffer.size(); }

  // Appends `bytes`, growing the buffer (at least doubling) when needed.
  // OutOfMemory leaves the list as it was.
  Result<void> append(Allocator& alloc, std::span<const std::uint8_t> bytes) noexcept;
  Result<void> append(Allocator& alloc, std::string_view text) noexcept {
    return append(alloc, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  Result<void> push(Allocator& alloc, std::uint8_t byte) noexcept {
    if (len == buffer.size()) return append(alloc, std::span(&byte, 1));
    buffer[len++] = byte;
    return {};
  }
  // Grows the buffer to exactly `capacity` bytes when it holds fewer.
  // OutOfMemory leaves the list as it was.
  Result<void> ensureCapacity(Allocator& alloc, std::size_t capacity) noexcept;
  // Bytes written directly into data() count from here on (at most the
  // capacity).
  void setSize(std::size_t size) noexcept { len = size <= buffer.size() ? size : buffer.size(); }
  void clear() noexcept { len = 0; }
  // Hands the bytes over as an owned allocation of exactly size() bytes
  // (copied only when the capacity is larger) and leaves the list empty.
  // OutOfMemory leaves the list as it was.
  Result<std::span<std::uint8_t>> releaseExact(Allocator& alloc) noexcept;
  void deinit(Allocator& alloc) noexcept;
};

} // namespace tolvik
