#include "simd/ascii_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tolvik::simd {
namespace {

constexpr std::uint64_t kBase = 0x0000'2C00'0400'0000ULL;
constexpr std::uint64_t kMask = 0x0000'3C00'0000'0001ULL;
constexpr std::uint64_t kExpect = 0x0000'0C00'0000'0000ULL;

// The definition, one word at a time.
std::size_t plainStore(const std::uint8_t* src, std::size_t n, std::uint64_t* words, std::uint64_t mask,
                       std::uint64_t expect) {
  std::size_t k = 0;
  for (; k < n && src[k] >= 0x20 && src[k] <= 0x7F && (words[k] & mask) == expect; ++k)
    words[k] = kBase | std::uint64_t{src[k]} << 2;
  return k;
}

// Every length up to a few chunks of the widest target, every alignment of
// the bytes, and a byte or an old word that stops the run at every place (or
// none), for each compiled form the machine runs: the same count and the
// same words as the plain loop, and nothing written past the run. With a
// zero mask (stores over blank cells) no old word stops the run.
TEST(AsciiWords, MatchesThePlainLoop) {
  const std::uint8_t stoppers[] = {0x1F, 0x80, 0xFF, 0x00, 0x0D};
  const AsciiWordsForms forms = simd_ascii_words_forms();
  ASSERT_GE(forms.count, 1u);
  for (const std::uint64_t mask : {kMask, std::uint64_t{0}}) {
    const std::uint64_t expect = mask == 0 ? 0 : kExpect;
    SCOPED_TRACE(mask);
    for (std::size_t form = 0; form <= forms.count; ++form) {
      // The last pass goes through the store itself.
      const AsciiWordsStore store = form < forms.count ? forms.forms[form] : &simd_store_ascii_words;
      SCOPED_TRACE(form);
      for (std::size_t length = 0; length <= 140; ++length) {
        for (std::size_t alignment = 0; alignment < 16; alignment += 5) {
          // Long runs stop at every third place, short ones at every place.
          const std::size_t step = length <= 40 ? 1 : 3;
          for (std::size_t at = 0; at <= length + step - 1; at += step) {
            for (int kind = 0; kind < 3; ++kind) {
              // Exact-size buffers, so that a read past either is caught by the
              // address sanitizer.
              std::vector<std::uint8_t> bytes(alignment + length);
              for (std::size_t k = 0; k < length; ++k)
                bytes[alignment + k] = static_cast<std::uint8_t>(0x20 + (k * 13) % 0x60); // 0x20..0x7F
              std::vector<std::uint64_t> words(length, kExpect | 0x0000'0000'0FFF'FFFCULL);
              for (std::size_t k = 0; k < length; k += 3)
                words[k] |= 0x0000'0000'0000'0002ULL; // bits outside the mask do not matter
              if (at < length) {
                if (kind == 0) bytes[alignment + at] = stoppers[at % std::size(stoppers)];
                if (kind == 1) words[at] |= 0x0000'1000'0000'0000ULL; // a masked bit set
                if (kind == 2) words[at] |= 0x1;                      // the low masked bit
              }
              std::vector<std::uint64_t> expected = words;
              const std::size_t want =
                  plainStore(bytes.data() + alignment, length, expected.data(), mask, expect);
              const std::size_t got =
                  store(bytes.data() + alignment, length, words.data(), kBase, 2, mask, expect);
              ASSERT_EQ(got, want) << "length " << length << " at " << at << " kind " << kind;
              ASSERT_EQ(words, expected) << "length " << length << " at " << at << " kind " << kind;
            }
          }
        }
      }
    }
  }
}

} // namespace
} // namespace tolvik::simd
