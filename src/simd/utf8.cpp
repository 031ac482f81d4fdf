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
// Valid text goes 16 bytes at a time. A chunk takes the sequences that
// start and end in its 16 bytes; one cut by the chunk's end starts the next
// chunk. The decoders read up to three bytes past the chunk.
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

// Which pairs of adjacent bytes are ill formed, as three tables of 16 (the
// lookup validation of Keiser and Lemire): a pair is ill formed when the
// entries of the first byte's high nibble, its low nibble and the second
// byte's high nibble share a bit. Two continuations in a row pass only
// where a lead two or three bytes back claims the second.
constexpr std::uint8_t kTooShort = 1 << 0;     // a lead, then no continuation
constexpr std::uint8_t kTooLong = 1 << 1;      // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;    // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;     // F4 90..BF, F5..FF 90..BF
constexpr std::uint8_t kSurrogate = 1 << 4;    // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;    // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6; // F5..FF 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;    // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;     // continuation, continuation
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;
constexpr std::uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;

alignas(16) constexpr std::uint8_t kFirstHigh[16] = {kTooLong,
                                                     kTooLong,
                                                     kTooLong,
                                                     kTooLong,
                                                     kTooLong,
                                                     kTooLong,
                                                     kTooLong,
                                                     kTooLong,
                                                     kTwoConts,
                                                     kTwoConts,
                                                     kTwoConts,
                                                     kTwoConts,
                                                     kTooShort | kOverlong2,
                                                     kTooShort,
                                                     kTooShort | kOverlong3 | kSurrogate,
                                                     kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
alignas(16) constexpr std::uint8_t kFirstLow[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                                    kCarry | kOverlong2,
                                                    kCarry,
                                                    kCarry,
                                                    kCarry | kTooLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge | kSurrogate,
                                                    kLarge,
                                                    kLarge};
constexpr std::uint8_t kCont80 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
constexpr std::uint8_t kCont90 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
constexpr std::uint8_t kContA0 = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;
alignas(16) constexpr std::uint8_t kSecondHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kCont80,   kCont90,   kContA0,   kContA0,   kTooShort, kTooShort, kTooShort, kTooShort};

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
  // The bytes the chunk takes (13 to 16): its last sequence ends there.
  std::size_t length;
  // Bit i: a sequence starts at byte i and is taken.
  std::uint32_t leads;
};

template <class M> HWY_INLINE std::uint32_t maskBits(M m) noexcept {
  std::uint8_t bits[8] = {};
  hn::StoreMaskBits(D8(), hn::RebindMask(D8(), m), bits);
  return std::uint32_t{bits[0]} | std::uint32_t{bits[1]} << 8;
}

// Whether the sequences of the 16 bytes at p (the start of a sequence) are
// well formed, a sequence the chunk's end cuts aside; and if so, how many
// bytes the whole ones take, where they start and whether any lies beyond
// the Basic Multilingual Plane.
HWY_INLINE Classified classifyChunk(const std::uint8_t* p) noexcept {
  const D8 d;
  const V8 b0 = hn::LoadU(d, p);
  // The bytes before p end whole sequences: as ASCII, they claim nothing.
  const V8 prev1 = hn::ShiftLeftLanes<1>(d, b0);
  const V8 prev2 = hn::ShiftLeftLanes<2>(d, b0);
  const V8 prev3 = hn::ShiftLeftLanes<3>(d, b0);
  const V8 low_nibble = hn::Set(d, 0x0f);
  const V8 first_high = hn::TableLookupBytes(hn::Load(d, kFirstHigh), hn::ShiftRight<4>(prev1));
  const V8 first_low = hn::TableLookupBytes(hn::Load(d, kFirstLow), hn::And(prev1, low_nibble));
  const V8 second_high = hn::TableLookupBytes(hn::Load(d, kSecondHigh), hn::ShiftRight<4>(b0));
  const V8 pairs = hn::And(hn::And(first_high, first_low), second_high);
  // A third byte (a lead E0..FF two back) or fourth (F0..FF three back).
  const V8 claimed = hn::Or(hn::SaturatedSub(prev2, hn::Set(d, 0xe0 - 0x80)),
                            hn::SaturatedSub(prev3, hn::Set(d, 0xf0 - 0x80)));
  const V8 bad = hn::Xor(pairs, hn::And(claimed, hn::Set(d, 0x80)));
  if (!hn::AllTrue(d, hn::Eq(bad, hn::Zero(d)))) return {Chunk::ill_formed, 0, 0};

  // Leads of two, three and four bytes; compared as signed bytes with 0x80
  // flipped, C0..FF being 0x40..0x7f then.
  const hn::RebindToSigned<D8> di;
  const auto flipped = hn::BitCast(di, hn::Xor(b0, hn::Set(d, 0x80)));
  const std::uint32_t s2 = maskBits(hn::Gt(flipped, hn::Set(di, 0x3f)));
  const std::uint32_t s3 = maskBits(hn::Gt(flipped, hn::Set(di, 0x5f)));
  const std::uint32_t s4 = maskBits(hn::Gt(flipped, hn::Set(di, 0x6f)));
  const std::uint32_t ascii = ~maskBits(hn::Lt(hn::BitCast(di, b0), hn::Zero(di))) & 0xffffu;
  // A sequence that reaches past the chunk starts at the last lead of its
  // last three bytes (a later lead would have broken it).
  // Chosen without a branch: mixed text is cut at about every other chunk.
  const std::size_t cut = ((s2 << 1 | s3 << 2 | s4 << 3) >> kChunk) != 0 ? 1 : 0;
  const auto last_lead = static_cast<std::size_t>(31 - std::countl_zero((s2 & 0xe000u) | 1u));
  const std::size_t length = kChunk - cut * (kChunk - last_lead);
  const std::uint32_t taken = (std::uint32_t{1} << length) - 1;
  return {(s4 & taken) == 0 ? Chunk::bmp : Chunk::astral, length, (ascii | s2) & taken};
}

// Decodes a chunk of one- to three-byte sequences that classifyChunk
// accepted, eight lanes of 16 bits at a time (three-byte code points fit
// 16 bits exactly). Returns the code points written.
HWY_INLINE std::size_t decodeBmpChunk(const std::uint8_t* p, std::uint32_t leads,
                                      std::uint32_t* out) noexcept {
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
    const std::uint32_t bits = leads >> h & 0xffu;
    const auto packed =
        hn::BitCast(d, hn::TableLookupBytes(hn::BitCast(D8(), cp), hn::Load(D8(), kCompress16[bits].data())));
    // Eight lanes stored whatever the count: out + written is at most the
    // offset of these eight bytes, and the output holds one entry per byte.
    hn::StoreU(hn::PromoteTo(d32, hn::LowerHalf(packed)), d32, out + written);
    hn::StoreU(hn::PromoteTo(d32, hn::UpperHalf(hn::Half<decltype(d)>(), packed)), d32, out + written + 4);
    written += static_cast<std::size_t>(std::popcount(bits));
  }
  return written;
}

// Decodes a chunk that classifyChunk accepted with four-byte sequences in
// it, eight lanes of 16 bits at a time like decodeBmpChunk: each lane
// computes the low 16 bits of its code point and, apart, the five above
// them (zero below U+10000); the lead lanes of both are compressed alike
// and interleaved into 32-bit code points. Returns the code points written.
HWY_INLINE std::size_t decodeAstralChunk(const std::uint8_t* p, std::uint32_t leads,
                                         std::uint32_t* out) noexcept {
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
    const std::uint32_t bits = leads >> h & 0xffu;
    const auto compress = hn::Load(D8(), kCompress16[bits].data());
    const auto packedLow = hn::BitCast(d, hn::TableLookupBytes(hn::BitCast(D8(), low), compress));
    const auto packedHigh = hn::BitCast(d, hn::TableLookupBytes(hn::BitCast(D8(), high), compress));
    // Eight entries stored whatever the count, as in decodeBmpChunk.
    hn::StoreU(hn::BitCast(d32, hn::InterleaveLower(d, packedLow, packedHigh)), d32, out + written);
    hn::StoreU(hn::BitCast(d32, hn::InterleaveUpper(d, packedLow, packedHigh)), d32, out + written + 4);
    written += static_cast<std::size_t>(std::popcount(bits));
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
        length - i >= kChunk + kLookahead ? classifyChunk(input + i) : Classified{Chunk::ill_formed, 0, 0};
    if (chunk.kind != Chunk::ill_formed) {
      o += chunk.kind == Chunk::bmp ? decodeBmpChunk(input + i, chunk.leads, output + o)
                                    : decodeAstralChunk(input + i, chunk.leads, output + o);
      i += chunk.length;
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
