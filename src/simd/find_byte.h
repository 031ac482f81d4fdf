#pragma once
// Byte search with the build's vector target: 32 bytes per step, then one
// byte at a time for the tail.

#include <cstddef>
#include <cstdint>

namespace tolvik::simd {

// Index of the first byte equal to `needle`, or `length` when there is none.
std::size_t simd_find_byte(std::uint8_t needle, const std::uint8_t* data, std::size_t length) noexcept;

} // namespace tolvik::simd
