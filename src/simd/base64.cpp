#include "simd/base64.h"

#include <hwy/highway.h>

#include <array>
#include <cstring>

namespace tolvik::simd {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// Per character: its six-bit value, or one of the markers below.
constexpr std::uint8_t kSpace = 0xfd;
constexpr std::uint8_t kPad = 0xfe;
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> makeDigitTable() noexcept {
  std::array<std::uint8_t, 256> table{};
  for (std::uint8_t& entry : table) entry = kInvalid;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  for (char c : {'\t', '\n', '\f', '\r', ' '}) table[static_cast<unsigned char>(c)] = kSpace;
  table['='] = kPad;
  return table;
}
constexpr std::array<std::uint8_t, 256> kDigit = makeDigitTable();

constexpr std::size_t kBlockChars = 32;
constexpr std::size_t kBlockBytes = kBlockChars / 4 * 3;

#if HWY_TARGET != HWY_SCALAR
using D8 = hn::Full128<std::uint8_t>;
using V8 = hn::Vec<D8>;

// The six-bit values of 16 characters; false when one of them is not in the
// alphabet (white space, padding or an error: the scalar loop sorts it out).
HWY_INLINE bool sextets(V8 c, V8& out) noexcept {
  const D8 d;
  const auto upper = hn::Sub(c, hn::Set(d, 'A')) < hn::Set(d, 26);
  const auto lower = hn::Sub(c, hn::Set(d, 'a')) < hn::Set(d, 26);
  const auto digit = hn::Sub(c, hn::Set(d, '0')) < hn::Set(d, 10);
  const auto plus = c == hn::Set(d, '+');
  const auto slash = c == hn::Set(d, '/');
  const auto valid = hn::Or(hn::Or(upper, lower), hn::Or(digit, hn::Or(plus, slash)));
  if (!hn::AllTrue(d, valid)) return false;
  // Added modulo 256: 'A' → 0, 'a' → 26, '0' → 52, '+' → 62, '/' → 63.
  auto offset = hn::IfThenElseZero(upper, hn::Set(d, static_cast<std::uint8_t>(256 - 'A')));
  offset = hn::Or(offset, hn::IfThenElseZero(lower, hn::Set(d, static_cast<std::uint8_t>(256 - 'a' + 26))));
  offset = hn::Or(offset, hn::IfThenElseZero(digit, hn::Set(d, static_cast<std::uint8_t>(52 - '0'))));
  offset = hn::Or(offset, hn::IfThenElseZero(plus, hn::Set(d, static_cast<std::uint8_t>(62 - '+'))));
  offset = hn::Or(offset, hn::IfThenElseZero(slash, hn::Set(d, static_cast<std::uint8_t>(63 - '/'))));
  out = hn::Add(c, offset);
  return true;
}

// 16 six-bit values (a b c d per group) → 12 bytes in the first lanes.
HWY_INLINE V8 packSextets(V8 s) noexcept {
  const D8 d8;
  const hn::Repartition<std::uint16_t, D8> d16;
  const hn::Repartition<std::uint32_t, D8> d32;
  // Pairs: a | b << 8 → a << 6 | b (12 bits per 16-bit lane).
  const auto pairs = hn::BitCast(d16, s);
  const auto twelve =
      hn::Or(hn::ShiftLeft<6>(hn::And(pairs, hn::Set(d16, 0x00ff))), hn::ShiftRight<8>(pairs));
  // Groups: ab | cd << 16 → ab << 12 | cd (24 bits per 32-bit lane).
  const auto quads = hn::BitCast(d32, twelve);
  const auto group =
      hn::Or(hn::ShiftLeft<12>(hn::And(quads, hn::Set(d32, 0xffff))), hn::ShiftRight<16>(quads));
  // Each lane holds its three bytes little-endian; the text wants them
  // most significant first.
  alignas(16) static constexpr std::uint8_t kOrder[16] = {2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 0, 0, 0, 0};
  return hn::TableLookupBytes(hn::BitCast(d8, group), hn::Load(d8, kOrder));
}

// 32 characters of the alphabet → 24 bytes. Both loads happen before any
// byte is stored, and exactly 24 bytes are stored, so the block may decode
// in place.
bool decodeBlock(const std::uint8_t* in, std::uint8_t* out) noexcept {
  const D8 d;
  V8 first, second;
  if (!sextets(hn::LoadU(d, in), first) || !sextets(hn::LoadU(d, in + 16), second)) return false;
  alignas(16) std::uint8_t bytes[32];
  hn::Store(packSextets(first), d, bytes);
  hn::Store(packSextets(second), d, bytes + 16);
  std::memcpy(out, bytes, 12);
  std::memcpy(out + 12, bytes + 16, 12);
  return true;
}
#else
bool decodeBlock(const std::uint8_t*, std::uint8_t*) noexcept { return false; }
#endif

} // namespace

std::uint64_t base64_decoded_len_max(const std::uint8_t* input, std::size_t length) noexcept {
  std::uint64_t chars = length;
  for (int pad = 0; pad < 2 && chars > 0 && input[chars - 1] == '='; ++pad) --chars;
  return chars / 4 * 3 + chars % 4 * 3 / 4;
}

std::int64_t base64_decode_bytes(const std::uint8_t* input, std::size_t length,
                                 std::uint8_t* output) noexcept {
  std::size_t i = 0;
  std::size_t o = 0;
  std::uint32_t group = 0; // the six-bit values of the open group
  unsigned held = 0;       // how many: 0 to 3
  std::size_t pads = 0;
  while (i < length) {
    if (held == 0) {
      while (length - i >= kBlockChars && decodeBlock(input + i, output + o)) {
        i += kBlockChars;
        o += kBlockBytes;
      }
    }
    // Characters the blocks cannot take, one at a time, for a block's worth
    // or until white space leaves no group open (a line break: the blocks
    // can go on after it). The three bytes of a group are written only after
    // its fourth character is read, so in place is safe here too.
    const std::size_t stop = i + kBlockChars < length ? i + kBlockChars : length;
    while (i < stop) {
      const std::uint8_t digit = kDigit[input[i++]];
      if (digit < 64) {
        group = group << 6 | digit;
        if (++held == 4) {
          output[o++] = static_cast<std::uint8_t>(group >> 16);
          output[o++] = static_cast<std::uint8_t>(group >> 8);
          output[o++] = static_cast<std::uint8_t>(group);
          group = 0;
          held = 0;
        }
      } else if (digit == kPad) {
        pads = 1;
        break;
      } else if (digit != kSpace) {
        return -1;
      } else if (held == 0) {
        break;
      }
    }
    if (pads != 0) break;
  }
  // Padding ends the text: only white space and one more "=" may follow, and
  // the "=" must fill the open group to four.
  for (; i < length; ++i) {
    const std::uint8_t digit = kDigit[input[i]];
    if (digit == kPad) {
      ++pads;
    } else if (digit != kSpace) {
      return -1;
    }
  }
  if (pads > 2 || (pads != 0 && held + pads != 4)) return -1;
  switch (held) {
  case 1: return -1; // six bits cannot make a byte
  case 2: output[o++] = static_cast<std::uint8_t>(group >> 4); break;
  case 3:
    output[o++] = static_cast<std::uint8_t>(group >> 10);
    output[o++] = static_cast<std::uint8_t>(group >> 2);
    break;
  default: break;
  }
  return static_cast<std::int64_t>(o);
}

} // namespace tolvik::simd
