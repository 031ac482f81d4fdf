#pragma once
// The block and lane tests of the byte search, shared by simd_find_byte and
// the UTF-8 decoder's search for ESC. Internal: the arguments are vectors of
// the one target the library is built for.

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

namespace tolvik::simd::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

inline constexpr std::size_t kSearchBlock = 32;
// As many lanes as the target has, at most a block: a block is one AVX2
// vector, two SSE4 or NEON vectors, 32 lanes of the scalar fallback.
using BlockTag = hn::CappedTag<std::uint8_t, kSearchBlock>;
using LaneTag = hn::CappedTag<std::uint8_t, 1>;
using Needle = hn::Vec<BlockTag>;
using LaneNeedle = hn::Vec<LaneTag>;

// First lane of the 32 bytes at `block` equal to the needle, or -1.
HWY_INLINE std::intptr_t simd_block_match(const std::uint8_t* block, Needle needle) noexcept {
  const BlockTag d;
  constexpr std::size_t kLanes = hn::MaxLanes(BlockTag());
  constexpr std::size_t kVectors = kSearchBlock / kLanes;
  hn::Mask<BlockTag> found[kVectors];
  found[0] = hn::Eq(hn::LoadU(d, block), needle);
  hn::Mask<BlockTag> any = found[0];
  for (std::size_t k = 1; k < kVectors; ++k) {
    found[k] = hn::Eq(hn::LoadU(d, block + k * kLanes), needle);
    any = hn::Or(any, found[k]);
  }
  // Most blocks hold no match: one test for the whole block.
  if (hn::AllFalse(d, any)) return -1;
  for (std::size_t k = 0; k < kVectors; ++k) {
    const std::intptr_t lane = hn::FindFirstTrue(d, found[k]);
    if (lane >= 0) return static_cast<std::intptr_t>(k * kLanes) + lane;
  }
  return -1;
}

// 0 when the byte at `at` equals the needle, otherwise -1.
HWY_INLINE std::intptr_t simd_lane_match(const std::uint8_t* at, LaneNeedle needle) noexcept {
  const LaneTag d;
  return hn::AllTrue(d, hn::Eq(hn::LoadU(d, at), needle)) ? 0 : -1;
}

// Whole blocks, unaligned, then the bytes after the last whole block one
// lane at a time.
HWY_INLINE std::size_t findByte(std::uint8_t needle, const std::uint8_t* data, std::size_t length) noexcept {
  const Needle broadcast = hn::Set(BlockTag(), needle);
  std::size_t offset = 0;
  for (; offset + kSearchBlock <= length; offset += kSearchBlock) {
    const std::intptr_t lane = simd_block_match(data + offset, broadcast);
    if (lane >= 0) return offset + static_cast<std::size_t>(lane);
  }
  if (offset == length) return length;
  const LaneNeedle one = hn::Set(LaneTag(), hn::GetLane(broadcast));
  for (; offset < length; ++offset)
    if (simd_lane_match(data + offset, one) == 0) return offset;
  return length;
}

} // namespace tolvik::simd::HWY_NAMESPACE
