#include "simd/utf8.h"

#include "simd/match-inl.h"

#include <array>
#include <bit>

namespace tolvik::simd {
namespace {

// What a byte starts (Unicode Table 3-7): the sequence length and the range
// allowed for the second byte; later bytes are always 80..BF. Length 1 for
// ASCII, 0 for bytes that start nothing (continuations, C0, C1, F5..FF).
struct Lead {
  std::uint8_t length;
  std::uint8_t low;
  std::uint8_t high;
};

constexpr std::array<Lead, 256> makeLeads() noexcept {
  std::array<Lead, 256> leads{};
  for (unsigned b = 0; b < 0x80; ++b) leads[b] = {1, 0, 0};
  for (unsigned b = 0xc2; b <= 0xdf; ++b) leads[b] = {2, 0x80, 0xbf};
  leads[0xe0] = {3, 0xa0, 0xbf};
  for (unsigned b = 0xe1; b <= 0xef; ++b) leads[b] = {3, 0x80, 0xbf};
  leads[0xed] = {3, 0x80, 0x9f}; // no surrogates
  leads[0xf0] = {4, 0x90, 0xbf};
  for (unsigned b = 0xf1; b <= 0xf3; ++b) leads[b] = {4, 0x80, 0xbf};
  leads[0xf4] = {4, 0x80, 0x8f}; // nothing above U+10FFFF
  return leads;
}
constexpr std::array<Lead, 256> kLeads = makeLeads();

constexpr bool isContinuation(std::uint8_t b) noexcept { return (b & 0xc0) == 0x80; }

// One sequence, or one maximal ill-formed subpart, at p (length ≥ 1).
// Returns the bytes it takes.
inline std::size_t decodeOne(const std::uint8_t* p, std::size_t length, std::uint32_t& out) noexcept {
  const std::uint8_t b = p[0];
  if (b < 0x80) {
    out = b;
    return 1;
  }
  const std::size_t n = utf8_invalid_run_length(p, length);
  const Lead lead = kLeads[b];
  if (lead.length < 2 || n != lead.length) {
    out = kReplacementCharacter;
    return n;
  }
  std::uint32_t cp = b & (0x7fu >> lead.length);
  for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (p[k] & 0x3fu);
  out = cp;
  return n;
}

} // namespace

namespace HWY_NAMESPACE {
namespace {

#if HWY_TARGET != HWY_SCALAR
// Valid text goes 16 bytes at a time. A sequence that starts in a chunk may
// end up to three bytes after it; those are read through three more loads
// shifted by one byte each, so every lane sees the bytes of its own sequence.
constexpr std::size_t kChunk = 16;
constexpr std::size_t kLookahead = 3;

// Byte shuffles that move the lanes selected by a mask to the front, one
// per mask, for eight 16-bit lanes. (Highway's own
// Compress builds its table on the stack at every call with this compiler.)
template <std::size_t kLaneBytes> constexpr auto makeCompressTable() noexcept {
  constexpr std::size_t kLanes = 16 / kLaneBytes;
  std::array<std::array<std::uint8_t, 16>, std::size_t{1} << kLanes> table{};
  for (std::size_t mask = 0; mask < table.size(); ++mask) {
    std::size_t to = 0;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      if ((mask >> lane & 1) == 0) continue;
      for (std::size_t b = 0; b < kLaneBytes; ++b)
        table[mask][to * kLaneBytes + b] = static_cast<std::uint8_t>(lane * kLaneBytes + b);
      ++to;
    }
  }
  return table;
}
alignas(16) constexpr auto kCompress16 = makeCompressTable<2>();

using D8 = hn::Full128<std::uint8_t>;
using V8 = hn::Vec<D8>;
using D32 = hn::Full128<std::int32_t>;
using V32 = hn::Vec<D32>;

HWY_INLINE V32 widen(const std::uint8_t* p) noexcept {
  return hn::PromoteTo(D32(), hn::LoadU(hn::Full32<std::uint8_t>(), p));
}

HWY_INLINE bool isAscii(V8 bytes) noexcept {
  const hn::RebindToSigned<D8> di;
  return hn::AllFalse(di, hn::Lt(hn::BitCast(di, bytes), hn::Zero(di)));
}

HWY_INLINE void storeAscii(const std::uint8_t* p, std::uint32_t* out) noexcept {
  const hn::Full128<std::uint32_t> du;
  for (std::size_t q = 0; q < kChunk; q += 4) hn::StoreU(hn::BitCast(du, widen(p + q)), du, out + q);
}

enum class Chunk { ill_formed, bmp, astral };

struct Classified {
  Chunk kind;
  // Bytes past the chunk that belong to its last sequence (0 to 3).
  std::size_t overhang;
};

HWY_INLINE std::uint32_t maskBits(hn::Mask<D8> m) noexcept {
  std::uint8_t bits[8] = {};
  hn::StoreMaskBits(D8(), m, bits);
  return std::uint32_t{bits[0]} | std::uint32_t{bits[1]} << 8;
}

// Whether every sequence that starts in the 16 bytes at p is well formed,
// complete (reading up to three bytes past them) and starts where the one
// before ended (p itself is the start of a sequence); and if so, whether
// any of them lies beyond the Basic Multilingual Plane, and how far the last
// one reaches past the chunk.
HWY_INLINE Classified classifyChunk(const std::uint8_t* p) noexcept {
  const D8 d;
  const V8 b0 = hn::LoadU(d, p);
  const V8 b1 = hn::LoadU(d, p + 1);
  const V8 b2 = hn::LoadU(d, p + 2);
  const V8 b3 = hn::LoadU(d, p + 3);
  const auto continuation = [&](V8 v) { return hn::Eq(hn::And(v, hn::Set(d, 0xc0)), hn::Set(d, 0x80)); };
  const auto above = [&](V8 v, std::uint8_t limit) { return hn::Lt(hn::Set(d, limit), v); };
  const auto below = [&](V8 v, std::uint8_t limit) { return hn::Lt(v, hn::Set(d, limit)); };
  const auto is = [&](V8 v, std::uint8_t value) { return hn::Eq(v, hn::Set(d, value)); };
  const auto starts2 = above(b0, 0xbf);
  const auto starts3 = above(b0, 0xdf);
  const auto starts4 = above(b0, 0xef);
  // The lanes the leads before them in the chunk claim as continuations;
  // nothing before the chunk claims any.
  const V8 claimed = hn::Or(hn::Or(hn::ShiftLeftLanes<1>(d, hn::VecFromMask(d, starts2)),
                                   hn::ShiftLeftLanes<2>(d, hn::VecFromMask(d, starts3))),
                            hn::ShiftLeftLanes<3>(d, hn::VecFromMask(d, starts4)));
  // A continuation nobody claims, or a claimed byte that is no continuation.
  auto bad = hn::Xor(continuation(b0), hn::MaskFromVec(claimed));
  // Each lead's own continuations, also those past the chunk.
  bad = hn::Or(bad, hn::AndNot(continuation(b1), starts2));
  bad = hn::Or(bad, hn::AndNot(continuation(b2), starts3));
  bad = hn::Or(bad, hn::AndNot(continuation(b3), starts4));
  // Leads that start no sequence: C0, C1 (overlong) and F5..FF.
  bad = hn::Or(bad, hn::Or(below(hn::Sub(b0, hn::Set(d, 0xc0)), 2), above(b0, 0xf4)));
  // Second bytes of Table 3-7: overlong, surrogate, above U+10FFFF.
  bad = hn::Or(bad, hn::Or(hn::And(is(b0, 0xe0), below(b1, 0xa0)), hn::And(is(b0, 0xed), above(b1, 0x9f))));
  bad = hn::Or(bad, hn::Or(hn::And(is(b0, 0xf0), below(b1, 0x90)), hn::And(is(b0, 0xf4), above(b1, 0x8f))));
  if (!hn::AllFalse(d, bad)) return {Chunk::ill_formed, 0};
  // The bytes the leads claim, as bits, those past the chunk included: they
  // follow it without a gap, so their count is the overhang. Taken from the
  // masks, the next chunk's start waits on no load of the bytes themselves.
  const std::uint32_t s2 = maskBits(starts2);
  const std::uint32_t s3 = maskBits(starts3);
  const std::uint32_t s4 = maskBits(starts4);
  const auto overhang = static_cast<std::size_t>(std::popcount((s2 << 1 | s3 << 2 | s4 << 3) >> kChunk));
  return {s4 == 0 ? Chunk::bmp : Chunk::astral, overhang};
}

// Decodes a chunk of one- to three-byte sequences that classifyChunk
// accepted, eight lanes of 16 bits at a time (three-byte code points fit
// 16 bits exactly). Returns the code points written.
HWY_INLINE std::size_t decodeBmpChunk(const std::uint8_t* p, std::uint32_t* out) noexcept {
  const hn::Full128<std::uint16_t> d;
  const hn::Full128<std::uint32_t> d32;
  const hn::Full64<std::uint8_t> d8;
  const auto payload = hn::Set(d, 0x3f);
  std::size_t written = 0;
  for (std::size_t h = 0; h < kChunk; h += 8) {
    const auto b0 = hn::PromoteTo(d, hn::LoadU(d8, p + h));
    const auto b1 = hn::And(hn::PromoteTo(d, hn::LoadU(d8, p + h + 1)), payload);
    const auto b2 = hn::And(hn::PromoteTo(d, hn::LoadU(d8, p + h + 2)), payload);
    // As below: the lead's marker bits end up above the code point, and
    // for three bytes above the 16 bits.
    const auto two = hn::Or(hn::ShiftLeft<6>(b0), b1);
    const auto three = hn::Or(hn::ShiftLeft<6>(two), b2);
    auto cp = hn::IfThenElse(hn::Lt(b0, hn::Set(d, 0xe0)), hn::And(two, hn::Set(d, 0x7ff)), three);
    cp = hn::IfThenElse(hn::Lt(b0, hn::Set(d, 0x80)), b0, cp);
    const auto lead = hn::Ne(hn::And(b0, hn::Set(d, 0xc0)), hn::Set(d, 0x80));
    std::uint8_t bits[8] = {};
    hn::StoreMaskBits(d, lead, bits);
    const auto packed = hn::BitCast(
        d, hn::TableLookupBytes(hn::BitCast(D8(), cp), hn::Load(D8(), kCompress16[bits[0]].data())));
    // Eight lanes stored whatever the count: out + written is at most the
    // offset of these eight bytes, and the output holds one entry per byte.
    hn::StoreU(hn::PromoteTo(d32, hn::LowerHalf(packed)), d32, out + written);
    hn::StoreU(hn::PromoteTo(d32, hn::UpperHalf(hn::Half<decltype(d)>(), packed)), d32, out + written + 4);
    written += static_cast<std::size_t>(std::popcount(bits[0]));
  }
  return written;
}

// Decodes a chunk that classifyChunk accepted with four-byte sequences in
// it, eight lanes of 16 bits at a time like decodeBmpChunk: each lane
// computes the low 16 bits of its code point and, apart, the five above
// them (zero below U+10000); the lead lanes of both are compressed alike
// and interleaved into 32-bit code points. Returns the code points written.
HWY_INLINE std::size_t decodeAstralChunk(const std::uint8_t* p, std::uint32_t* out) noexcept {
  const hn::Full128<std::uint16_t> d;
  const hn::Full128<std::uint32_t> d32;
  const hn::Full64<std::uint8_t> d8;
  const auto payload = hn::Set(d, 0x3f);
  std::size_t written = 0;
  for (std::size_t h = 0; h < kChunk; h += 8) {
    const auto b0 = hn::PromoteTo(d, hn::LoadU(d8, p + h));
    const auto b1 = hn::And(hn::PromoteTo(d, hn::LoadU(d8, p + h + 1)), payload);
    const auto b2 = hn::And(hn::PromoteTo(d, hn::LoadU(d8, p + h + 2)), payload);
    const auto b3 = hn::And(hn::PromoteTo(d, hn::LoadU(d8, p + h + 3)), payload);
    const auto two = hn::Or(hn::ShiftLeft<6>(b0), b1);
    const auto three = hn::Or(hn::ShiftLeft<6>(two), b2);
    // Sixteen bits keep of four bytes just the low four of the second and
    // the two last whole: the low half of the code point.
    const auto four = hn::Or(hn::ShiftLeft<6>(three), b3);
    const auto starts4 = hn::Lt(hn::Set(d, 0xef), b0);
    auto low = hn::IfThenElse(starts4, four, three);
    low = hn::IfThenElse(hn::Lt(b0, hn::Set(d, 0xe0)), hn::And(two, hn::Set(d, 0x7ff)), low);
    low = hn::IfThenElse(hn::Lt(b0, hn::Set(d, 0x80)), b0, low);
    const auto high = hn::IfThenElseZero(
        starts4, hn::Or(hn::ShiftLeft<2>(hn::And(b0, hn::Set(d, 0x07))), hn::ShiftRight<4>(b1)));
    const auto lead = hn::Ne(hn::And(b0, hn::Set(d, 0xc0)), hn::Set(d, 0x80));
    std::uint8_t bits[8] = {};
    hn::StoreMaskBits(d, lead, bits);
    const auto compress = hn::Load(D8(), kCompress16[bits[0]].data());
    const auto packedLow = hn::BitCast(d, hn::TableLookupBytes(hn::BitCast(D8(), low), compress));
    const auto packedHigh = hn::BitCast(d, hn::TableLookupBytes(hn::BitCast(D8(), high), compress));
    // Eight entries stored whatever the count, as in decodeBmpChunk.
    hn::StoreU(hn::BitCast(d32, hn::InterleaveLower(d, packedLow, packedHigh)), d32, out + written);
    hn::StoreU(hn::BitCast(d32, hn::InterleaveUpper(d, packedLow, packedHigh)), d32, out + written + 4);
    written += static_cast<std::size_t>(std::popcount(bits[0]));
  }
  return written;
}

#endif

std::size_t decodeLossy(const std::uint8_t* input, std::size_t length, std::uint32_t* output) noexcept {
  std::size_t i = 0;
  std::size_t o = 0;
#if HWY_TARGET != HWY_SCALAR
  while (length - i >= kChunk) {
    if (isAscii(hn::LoadU(D8(), input + i))) {
      storeAscii(input + i, output + o);
      i += kChunk;
      o += kChunk;
      continue;
    }
    const Classified chunk =
        length - i >= kChunk + kLookahead ? classifyChunk(input + i) : Classified{Chunk::ill_formed, 0};
    if (chunk.kind != Chunk::ill_formed) {
      o += chunk.kind == Chunk::bmp ? decodeBmpChunk(input + i, output + o)
                                    : decodeAstralChunk(input + i, output + o);
      i += kChunk + chunk.overhang;
      continue;
    }
    // An ill-formed subpart (or the end) is near: sequence by sequence past
    // this chunk, then the vectors again.
    const std::size_t stop = i + kChunk;
    while (i < stop) i += decodeOne(input + i, length - i, output[o++]);
  }
#endif
  while (i < length) i += decodeOne(input + i, length - i, output[o++]);
  return o;
}

} // namespace
} // namespace HWY_NAMESPACE

std::size_t utf8_invalid_run_length(const std::uint8_t* p, std::size_t length) noexcept {
  if (length == 0) return 0;
  const Lead lead = kLeads[p[0]];
  if (lead.length < 2) return 1;
  std::size_t n = 1;
  while (n < lead.length && n < length) {
    const std::uint8_t low = n == 1 ? lead.low : 0x80;
    const std::uint8_t high = n == 1 ? lead.high : 0xbf;
    if (p[n] < low || p[n] > high) break;
    ++n;
  }
  return n;
}

std::size_t utf8_complete_prefix_len(const std::uint8_t* p, std::size_t length) noexcept {
  if (length == 0) return 0;
  // A sequence is at most four bytes: its lead is among the last four.
  const std::size_t floor = length > 4 ? length - 4 : 0;
  std::size_t j = length;
  while (j > floor && isContinuation(p[j - 1])) --j;
  if (j == floor) return length; // only continuation bytes: nothing to wait for
  --j;
  const Lead lead = kLeads[p[j]];
  if (lead.length < 2) return length; // ASCII or a byte that starts nothing
  if (length - j >= lead.length) return length;
  return utf8_invalid_run_length(p + j, length - j) == length - j ? j : length;
}

std::size_t utf8_decode_lossy(const std::uint8_t* input, std::size_t length, std::uint32_t* output) noexcept {
  return HWY_NAMESPACE::decodeLossy(input, length, output);
}

std::size_t simd_utf8_decode_to_esc(const std::uint8_t* input, std::size_t length, std::uint32_t* output,
                                    std::size_t* count) noexcept {
  const std::size_t esc = HWY_NAMESPACE::findByte(0x1b, input, length);
  const std::size_t end = esc < length ? esc : utf8_complete_prefix_len(input, length);
  *count = HWY_NAMESPACE::decodeLossy(input, end, output);
  return end;
}

} // namespace tolvik::simd
