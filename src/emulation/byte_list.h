#pragma once
// A growable byte list with an explicit allocator (the terminal's title and
// working directory). Clearing keeps the capacity, so a text that a program
// sets again and again stops allocating once it has room.

#include "core/allocator.h"
#include "core/expected.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tolvik::emulation {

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
  ByteList& operator=(ByteList&& other) noexcept;

  std::span<const std::uint8_t> items() const noexcept { return buffer.first(len); }
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(buffer.data()), len}; }
  bool empty() const noexcept { return len == 0; }
  std::size_t capacity() const noexcept { return buffer.size(); }

  // Appends `bytes`, growing the buffer (at least doubling) when needed.
  // OutOfMemory leaves the list as it was.
  Result<void> append(Allocator& alloc, std::span<const std::uint8_t> bytes) noexcept;
  Result<void> append(Allocator& alloc, std::string_view text) noexcept {
    return append(alloc, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // Grows the buffer to exactly `capacity` bytes when it holds fewer.
  // OutOfMemory leaves the list as it was.
  Result<void> ensureCapacity(Allocator& alloc, std::size_t capacity) noexcept;
  void clear() noexcept { len = 0; }
  void deinit(Allocator& alloc) noexcept;
};

} // namespace tolvik::emulation
