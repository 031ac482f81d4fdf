#include "emulation/simd/ascii_words.h"

#include <hwy/highway.h>

namespace tolvik::simd {

namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

inline bool storable(std::uint8_t b, std::uint64_t old, std::uint64_t mask, std::uint64_t expect) noexcept {
  return b >= 0x20 && b <= 0x7F && (old & mask) == expect;
}

#if HWY_TARGET != HWY_SCALAR
// 16 bytes at a time while the whole chunk passes; returns the bytes done
// (the chunk that fails is left to the byte loop).
std::size_t storeChunks(const std::uint8_t* src, std::size_t length, std::uint64_t* words, std::uint64_t base,
                        unsigned shift, std::uint64_t mask, std::uint64_t expect) noexcept {
  std::size_t k = 0;
  constexpr std::size_t kChunk = 16;
  const hn::Full128<std::uint8_t> d8;
  const hn::Full128<std::int8_t> di8;
  const hn::Full128<std::uint16_t> d16;
  const hn::Full128<std::uint32_t> d32;
  const hn::Full128<std::uint64_t> d64;
  const auto below = hn::Set(di8, 0x1F); // as signed bytes, 0x80..0xFF are below too
  const auto mask_v = hn::Set(d64, mask);
  const auto expect_v = hn::Set(d64, expect);
  const auto base_v = hn::Set(d64, base);
  const auto zero8 = hn::Zero(d8);
  const int shift_by = static_cast<int>(shift);
  for (; k + kChunk <= length; k += kChunk) {
    const auto bytes = hn::LoadU(d8, src + k);
    if (!hn::AllTrue(di8, hn::Gt(hn::BitCast(di8, bytes), below))) break;
    std::uint64_t* const out = words + k;
    // Each old word against `expect`, the differences gathered and masked
    // once for one test (`expect` lies inside `mask`).
    auto diff = hn::Xor(hn::LoadU(d64, out), expect_v);
    for (std::size_t q = 2; q < kChunk; q += 2)
      diff = hn::Or(diff, hn::Xor(hn::LoadU(d64, out + q), expect_v));
    if (!hn::AllTrue(d64, hn::Eq(hn::And(diff, mask_v), hn::Zero(d64)))) break;
    // Widened by interleaving with zeros: bytes to 16 bits (shifted there,
    // where a shifted byte still fits), then to 32 and 64 bits.
    const auto w16_lo = hn::ShiftLeftSame(hn::BitCast(d16, hn::InterleaveLower(d8, bytes, zero8)), shift_by);
    const auto w16_hi = hn::ShiftLeftSame(hn::BitCast(d16, hn::InterleaveUpper(d8, bytes, zero8)), shift_by);
    const hn::Vec<decltype(d16)> halves[2] = {w16_lo, w16_hi};
    for (std::size_t h = 0; h < 2; ++h) {
      const auto zero16 = hn::Zero(d16);
      const auto w32_lo = hn::BitCast(d32, hn::InterleaveLower(d16, halves[h], zero16));
      const auto w32_hi = hn::BitCast(d32, hn::InterleaveUpper(d16, halves[h], zero16));
      const hn::Vec<decltype(d32)> quarters[2] = {w32_lo, w32_hi};
      for (std::size_t q = 0; q < 2; ++q) {
        const auto zero32 = hn::Zero(d32);
        const auto lo = hn::BitCast(d64, hn::InterleaveLower(d32, quarters[q], zero32));
        const auto hi = hn::BitCast(d64, hn::InterleaveUpper(d32, quarters[q], zero32));
        std::uint64_t* at = out + h * 8 + q * 4;
        hn::StoreU(hn::Or(base_v, lo), d64, at);
        hn::StoreU(hn::Or(base_v, hi), d64, at + 2);
      }
    }
  }
  return k;
}
#endif

std::size_t storeAsciiWords(const std::uint8_t* src, std::size_t length, std::uint64_t* words, std::uint64_t base,
                            unsigned shift, std::uint64_t mask, std::uint64_t expect) noexcept {
  std::size_t k = 0;
#if HWY_TARGET != HWY_SCALAR
  // A byte shifted by up to 8 bits still fits the 16-bit lanes it is
  // shifted in.
  if (shift <= 8) k = storeChunks(src, length, words, base, shift, mask, expect);
#endif
  for (; k < length && storable(src[k], words[k], mask, expect); ++k)
    words[k] = base | std::uint64_t{src[k]} << shift;
  return k;
}

} // namespace
} // namespace HWY_NAMESPACE

std::size_t simd_store_ascii_words(const std::uint8_t* src, std::size_t length, std::uint64_t* words,
                                   std::uint64_t base, unsigned shift, std::uint64_t mask,
                                   std::uint64_t expect) noexcept {
  return HWY_NAMESPACE::storeAsciiWords(src, length, words, base, shift, mask, expect);
}

} // namespace tolvik::simd
