#include "simd/find_byte.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tolvik::simd {
namespace {

// The input at an offset inside an exact-size buffer, so that a read past
// its end is caught by the address sanitizer.
std::size_t find(std::uint8_t needle, const std::vector<std::uint8_t>& bytes, std::size_t alignment = 0) {
  std::vector<std::uint8_t> buffer(alignment + bytes.size());
  std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(alignment));
  return simd_find_byte(needle, buffer.data() + alignment, bytes.size());
}

TEST(FindByte, AroundTheBlockEdge) {
  EXPECT_EQ(simd_find_byte('x', nullptr, 0), 0u);
  for (std::size_t at : {0u, 1u, 30u, 31u, 32u, 33u, 39u}) {
    std::vector<std::uint8_t> bytes(40, 'a');
    bytes[at] = 'x';
    EXPECT_EQ(find('x', bytes), at);
  }
  EXPECT_EQ(find('x', std::vector<std::uint8_t>(40, 'a')), 40u);
  EXPECT_EQ(find(0, std::vector<std::uint8_t>(64, 0xff)), 64u);
  EXPECT_EQ(find(0xff, {0x7f, 0x80, 0xfe, 0xff}), 3u); // no sign trouble
}

// Every length and alignment, the needle at every place (or nowhere, or
// twice: the first one counts), against a plain search.
TEST(FindByte, MatchesPlainSearch) {
  for (std::size_t length = 0; length <= 100; ++length) {
    for (std::size_t alignment = 0; alignment < 32; ++alignment) {
      std::vector<std::uint8_t> bytes(length);
      for (std::size_t k = 0; k < length; ++k)
        bytes[k] = static_cast<std::uint8_t>(k * 7 + 1); // 0x1b appears only by the writes below
      for (std::size_t at = 0; at <= length; ++at) {
        std::vector<std::uint8_t> probe = bytes;
        std::replace(probe.begin(), probe.end(), std::uint8_t{0x1b}, std::uint8_t{0});
        if (at < length) probe[at] = 0x1b;
        if (at + 5 < length) probe[at + 5] = 0x1b;
        const auto expected =
            static_cast<std::size_t>(std::find(probe.begin(), probe.end(), 0x1b) - probe.begin());
        ASSERT_EQ(find(0x1b, probe, alignment), expected) << "length " << length << " at " << at;
      }
    }
  }
}

} // namespace
} // namespace tolvik::simd
