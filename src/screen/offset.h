#pragma once
// Addresses inside a page block are never stored: every reference is a 32-bit
// byte offset from the block's base, so a block copied byte for byte (together
// with the small record describing it) is a valid page at its new address.

#include <cstddef>
#include <cstdint>

namespace tolvik::screen {

// A byte offset from a page block's base to a `T`. Turned into an address only
// for the moment of an access.
template <class T> struct Offset {
  std::uint32_t offset = 0;

  T* ptr(std::byte* base) const noexcept { return reinterpret_cast<T*>(base + offset); }
  const T* ptr(const std::byte* base) const noexcept { return reinterpret_cast<const T*>(base + offset); }

  friend constexpr bool operator==(Offset, Offset) noexcept = default;
};

// The offset of `p` from `base`; `p` must lie inside the block.
template <class T> Offset<T> offsetOf(const std::byte* base, const T* p) noexcept {
  return Offset<T>{static_cast<std::uint32_t>(reinterpret_cast<const std::byte*>(p) - base)};
}

// `value` raised to the next multiple of the power of two `align`.
constexpr std::uint64_t alignForward(std::uint64_t value, std::uint64_t align) noexcept {
  return (value + align - 1) & ~(align - 1);
}

} // namespace tolvik::screen
