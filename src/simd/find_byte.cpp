/*
 * Wraps the inline vector search in a linkable function, so callers need not include Highway.
 */
#include "simd/find_byte.h"

#include "simd/match-inl.h"

namespace tolvik::simd {

std::size_t simd_find_byte(std::uint8_t needle, const std::uint8_t* data, std::size_t length) noexcept {
  return HWY_NAMESPACE::findByte(needle, data, length);
}

} // namespace tolvik::simd
