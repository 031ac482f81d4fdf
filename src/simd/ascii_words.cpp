#include "simd/ascii_words.h"

#include <algorithm>

// The store is the inner loop of printing plain text, so it is compiled for
// the wider targets as well and the widest the machine runs is chosen when
// it is first called; the build's fixed target stays the floor.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/ascii_words.cpp"
#if !defined(HWY_TARGETS) && (defined(__x86_64__) || defined(__i386__))
#define HWY_TARGETS (HWY_STATIC_TARGET | HWY_AVX2 | HWY_AVX3)
#endif
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace tolvik::simd {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

inline bool storable(std::uint8_t b, std::uint64_t old, std::uint64_t mask, std::uint64_t expect) noexcept {
  return b >= 0x20 && b <= 0x7F && (old & mask) == expect;
}

#if HWY_TARGET != HWY_SCALAR && HWY_MAX_BYTES == 16
// 16 bytes at a time while the whole chunk passes; returns the bytes done
// (the chunk that fails is left to the byte loop). Without kOld (a zero
// mask) no old word can stop the run, and none is read.
template <bool kOld>
std::size_t storeChunks(const std::uint8_t* src, std::size_t length, std::uint64_t* words, std::uint64_t base,
                        unsigned shift, std::uint64_t mask, std::uint64_t expect) noexcept {
  // A byte shifted by up to 8 bits still fits the 16-bit lanes it is
  // shifted in.
  if (shift > 8) return 0;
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
    if constexpr (kOld) {
      // Each old word against `expect`, the differences gathered and masked
      // once for one test (`expect` lies inside `mask`).
      auto diff = hn::Xor(hn::LoadU(d64, out), expect_v);
      for (std::size_t q = 2; q < kChunk; q += 2)
        diff = hn::Or(diff, hn::Xor(hn::LoadU(d64, out + q), expect_v));
      if (!hn::AllTrue(d64, hn::Eq(hn::And(diff, mask_v), hn::Zero(d64)))) break;
    }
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
#elif HWY_TARGET != HWY_SCALAR
// Tags for a vector of words and the bytes that widen to them, one byte
// per word. (Plain functions rather than lambdas: a lambda does not take on
// the target of the function around it with every compiler.)
using D64 = hn::ScalableTag<std::uint64_t>;
using D32 = hn::Rebind<std::uint32_t, D64>;
using D8W = hn::Rebind<std::uint8_t, D32>;
using DI8W = hn::Rebind<std::int8_t, D32>;

// base | byte << shift for each byte at `at`, zero-extended straight to its
// word: a few instructions per vector of words.
inline hn::Vec<D64> widened(const std::uint8_t* at, hn::Vec<D64> base_v, int shift_by) {
  const D64 d64;
  return hn::Or(base_v,
                hn::ShiftLeftSame(hn::PromoteTo(d64, hn::PromoteTo(D32(), hn::LoadU(D8W(), at))), shift_by));
}

// Old words xor `expect`, gathered: true when none has a `mask` bit set
// (`expect` lies inside `mask`).
inline bool unchanged(hn::Vec<D64> diff, hn::Vec<D64> mask_v) {
  const D64 d64;
  return hn::AllTrue(d64, hn::Eq(hn::And(diff, mask_v), hn::Zero(d64)));
}

// One vector of bytes (eight vectors of words) at a time while the whole
// chunk passes, then one vector of words at a time; returns the bytes done
// (the vector that fails is left to the byte loop). Without kOld (a zero
// mask) no old word can stop the run, and none is read.
template <bool kOld>
std::size_t storeChunks(const std::uint8_t* src, std::size_t length, std::uint64_t* words, std::uint64_t base,
                        unsigned shift, std::uint64_t mask, std::uint64_t expect) noexcept {
  const D64 d64;
  const DI8W di8w;
  const hn::ScalableTag<std::uint8_t> d8;
  const hn::ScalableTag<std::int8_t> di8;
  const std::size_t n = hn::Lanes(d64);
  const std::size_t chunk = hn::Lanes(d8); // 8 * n
  const auto mask_v = hn::Set(d64, mask);
  const auto expect_v = hn::Set(d64, expect);
  const auto base_v = hn::Set(d64, base);
  const int shift_by = static_cast<int>(shift);

  std::size_t k = 0;
  for (; k + chunk <= length; k += chunk) {
    // As signed bytes, 0x80..0xFF are below 0x20 too.
    const auto printable = hn::Gt(hn::BitCast(di8, hn::LoadU(d8, src + k)), hn::Set(di8, 0x1F));
    std::uint64_t* const out = words + k;
    auto diff = hn::Zero(d64);
    if constexpr (kOld) {
      diff = hn::Xor(hn::LoadU(d64, out), expect_v);
      for (std::size_t q = 1; q < 8; ++q) diff = hn::Or(diff, hn::Xor(hn::LoadU(d64, out + q * n), expect_v));
    }
    if (!hn::AllTrue(di8, printable)) {
      // The run ends inside this chunk, where text usually meets its line's
      // CR: its words are stored with the chunk's eight vector stores, the
      // ones past its end moved back to end with it (over words just
      // written, with the same values), rather than by the narrower loops
      // below, whose exits would each be a mispredicted branch. Nothing past
      // the run is stored: the next run loads those words (blended or masked
      // stores there cost more than they save).
      const std::size_t end = hn::FindKnownFirstTrue(di8, hn::Not(printable));
      // Too short, or an old word may stop it.
      if (k + end < n || (kOld && !unchanged(diff, mask_v))) break;
      const std::size_t last = k + end - n;
      for (std::size_t q = 0; q < 8; ++q) {
        const std::size_t from = std::min(k + q * n, last);
        hn::StoreU(widened(src + from, base_v, shift_by), d64, words + from);
      }
      return k + end;
    }
    if (kOld && !unchanged(diff, mask_v)) break;
    for (std::size_t q = 0; q < 8; ++q)
      hn::StoreU(widened(src + k + q * n, base_v, shift_by), d64, out + q * n);
  }
  for (; k + n <= length; k += n) {
    if (!hn::AllTrue(di8w, hn::Gt(hn::BitCast(di8w, hn::LoadU(D8W(), src + k)), hn::Set(di8w, 0x1F)))) break;
    if (kOld && !unchanged(hn::Xor(hn::LoadU(d64, words + k), expect_v), mask_v)) break;
    hn::StoreU(widened(src + k, base_v, shift_by), d64, words + k);
  }
  return k;
}
#endif

std::size_t storeAsciiWords(const std::uint8_t* src, std::size_t length, std::uint64_t* words,
                            std::uint64_t base, unsigned shift, std::uint64_t mask,
                            std::uint64_t expect) noexcept {
  std::size_t k = 0;
#if HWY_TARGET != HWY_SCALAR
  // A zero mask (stores over cells known blank) reads no old word.
  k = mask == 0 ? storeChunks<false>(src, length, words, base, shift, mask, expect)
                : storeChunks<true>(src, length, words, base, shift, mask, expect);
#endif
  for (; k < length && storable(src[k], words[k], mask, expect); ++k)
    words[k] = base | std::uint64_t{src[k]} << shift;
  return k;
}

} // namespace
} // namespace HWY_NAMESPACE
} // namespace tolvik::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tolvik::simd {

AsciiWordsForms simd_ascii_words_forms() noexcept {
  // The widest compiled target this machine (and its kernel, which must
  // save the wider registers) runs is the one the store uses. Chosen here
  // rather than by the vector library's own dispatch, which needs its
  // run-time library and the start-up probes that come with it.
  AsciiWordsForms out{{&HWY_STATIC_DISPATCH(storeAsciiWords)}, 1};
#if HWY_ARCH_X86 && (HWY_TARGETS & HWY_AVX2) && HWY_STATIC_TARGET != HWY_AVX2 && HWY_STATIC_TARGET != HWY_AVX3
  // The target also assumes F16C, which every processor with AVX2, BMI2
  // and FMA has (and which clang 14 cannot ask about).
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma"))
    out.forms[out.count++] = &N_AVX2::storeAsciiWords;
#endif
#if HWY_ARCH_X86 && (HWY_TARGETS & HWY_AVX3) && HWY_STATIC_TARGET != HWY_AVX3
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw"))
    out.forms[out.count++] = &N_AVX3::storeAsciiWords;
#endif
  return out;
}

namespace {

std::size_t chooseAndStore(const std::uint8_t* src, std::size_t length, std::uint64_t* words,
                           std::uint64_t base, unsigned shift, std::uint64_t mask,
                           std::uint64_t expect) noexcept {
  const AsciiWordsForms f = simd_ascii_words_forms();
  const AsciiWordsStore chosen = f.forms[f.count - 1];
  // Every thread that gets here chooses the same form.
  detail::ascii_words_store.store(chosen, std::memory_order_relaxed);
  return chosen(src, length, words, base, shift, mask, expect);
}

} // namespace

std::atomic<AsciiWordsStore> detail::ascii_words_store{&chooseAndStore};

} // namespace tolvik::simd
#endif
