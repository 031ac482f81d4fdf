#pragma once
// A growable array of plain records with an explicit allocator: the undo and
// redo histories. Removing the first element shifts the rest down, which is
// what a bounded history does when it drops its oldest step.

#include "core/allocator.h"
#include "core/expected.h"

#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>

namespace tolvik::workspace {

template <class T> struct OwnedList {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved with memmove");

  std::span<T> buffer{}; // capacity
  std::size_t len = 0;

  OwnedList() = default;
  OwnedList(const OwnedList&) = delete;
  OwnedList& operator=(const OwnedList&) = delete;
  OwnedList(OwnedList&& other) noexcept : buffer(other.buffer), len(other.len) {
    other.buffer = {};
    other.len = 0;
  }

  std::span<T> items() noexcept { return buffer.first(len); }
  std::span<const T> items() const noexcept { return buffer.first(len); }
  bool empty() const noexcept { return len == 0; }
  T& back() noexcept { return buffer[len - 1]; }

  // OutOfMemory leaves the list as it was.
  Result<void> push(Allocator& alloc, const T& item) noexcept {
    if (len == buffer.size()) {
      const std::size_t capacity = buffer.empty() ? 4 : buffer.size() * 2;
      auto grown = alloc.alloc<T>(capacity);
      if (!grown) return fail(grown.error());
      if (len > 0) std::memcpy(static_cast<void*>(grown->data()), buffer.data(), len * sizeof(T));
      alloc.free(buffer);
      buffer = *grown;
    }
    buffer[len++] = item;
    return {};
  }
  T pop() noexcept { return buffer[--len]; }
  T removeFirst() noexcept {
    T first = buffer[0];
    std::memmove(static_cast<void*>(buffer.data()), buffer.data() + 1, (len - 1) * sizeof(T));
    --len;
    return first;
  }
  void clear() noexcept { len = 0; }
  void deinit(Allocator& alloc) noexcept {
    alloc.free(buffer);
    buffer = {};
    len = 0;
  }
};

} // namespace tolvik::workspace
