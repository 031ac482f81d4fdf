/*
 * Checks the base64 encoder against known pairs, its length helpers at group boundaries, and its
 * output against the input parser's separate decoder. Encodings go through one helper that sizes
 * the buffer with the length function, so a disagreement between the two fails there.
 */
#include "host/base64.h"

#include "host/input_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvik::host {
namespace {

std::string encode(std::string_view input) {
  std::string out(base64EncodedLength(input.size()), '\0');
  const std::size_t written = base64Encode(input, std::span<char>(out.data(), out.size()));
  EXPECT_EQ(written, out.size());
  return out;
}

TEST(Base64, KnownEncodings) {
  struct Case {
    std::string_view input, expected;
  };
  // One, two and three input bytes end in two, one and no padding signs. The NUL case passes its
  // length because a view made from a bare literal stops at the first NUL.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"hi", "aGk="},
      {std::string_view("\0\0\0", 3), "AAAA"},
      {"\xfb\xff\xbf", "+/+/"}, // the last two letters of the alphabet
      {"\xff", "/w=="},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.input), c.expected) << c.input;
}

TEST(Base64, EncodedLength) {
  EXPECT_EQ(base64EncodedLength(0), 0u);
  EXPECT_EQ(base64EncodedLength(1), 4u);
  EXPECT_EQ(base64EncodedLength(3), 4u);
  EXPECT_EQ(base64EncodedLength(4), 8u);
  EXPECT_TRUE(base64EncodedLengthFits(1u << 30));
  // Four characters per three bytes would exceed what size_t can hold.
  EXPECT_FALSE(base64EncodedLengthFits(static_cast<std::size_t>(-1)));
}

// The input parser decodes clipboard replies with a decoder of its own:
// every byte value and every tail length must survive the trip.
TEST(Base64, RoundTripsThroughTheReplyDecoder) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // 254, 255 and 256 leave 2, 0 and 1 bytes after full groups; only 256 includes byte 0xff.
  for (std::size_t length : {0u, 1u, 2u, 3u, 254u, 255u, 256u}) {
    const std::string input = all.substr(0, length);
    const std::string reply = "\x1b]52;c;" + encode(input) + "\x1b\\";
    KeyTextBuffer scratch{};
    ParseResult result = parseInput(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()),
        &heapAllocator(), scratch);
    EXPECT_EQ(result.consumed, reply.size());
    ASSERT_TRUE(result.event && std::holds_alternative<PasteText>(*result.event)) << length;
    std::span<char> text = std::get<PasteText>(*result.event).bytes;
    EXPECT_EQ(std::string(text.data(), text.size()), input);
    // The text belongs to the caller, so it is freed after the comparison.
    heapAllocator().free(text);
  }
}

} // namespace
} // namespace tolvik::host
