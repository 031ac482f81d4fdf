#include "simd/base64.h"

#include "simd/support/base64_reference.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tolvik::simd {
namespace {

using testing::base64DecodeReference;
using testing::base64Encode;

const std::uint8_t* bytesOf(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Decodes into a buffer of exactly the promised bound, so that a write past
// it is caught by the address sanitizer; nullopt for -1.
std::optional<std::string> decode(std::string_view text, std::size_t alignment = 0) {
  const std::uint64_t bound = base64_decoded_len_max(bytesOf(text), text.size());
  std::vector<std::uint8_t> out(alignment + bound);
  const std::int64_t n = base64_decode_bytes(bytesOf(text), text.size(), out.data() + alignment);
  if (n < 0) {
    EXPECT_EQ(n, -1);
    return std::nullopt;
  }
  EXPECT_LE(static_cast<std::uint64_t>(n), bound) << text;
  return std::string(reinterpret_cast<const char*>(out.data() + alignment), static_cast<std::size_t>(n));
}

// Decodes in place in a buffer holding exactly the text.
std::optional<std::string> decodeInPlace(std::string_view text, std::size_t alignment = 0) {
  std::vector<std::uint8_t> buffer(alignment + text.size());
  std::copy(text.begin(), text.end(), buffer.begin() + static_cast<std::ptrdiff_t>(alignment));
  std::uint8_t* data = buffer.data() + alignment;
  const std::int64_t n = base64_decode_bytes(data, text.size(), data);
  if (n < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
}

TEST(Base64Decode, KnownTexts) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"Zg", "f"}, // the last group may lack its padding
      {"Zm8", "fo"},
      {"Zm9vYg", "foob"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zh==", "f"}, // the unused bits of a short group are not checked
      {"Zm9v\nYmFy\r\n", "foobar"},
      {" Z m 9 v ", "foo"},
      {"Zg= =", "f"}, // white space may sit inside the padding
      {"Zg==\n", "f"},
      {"Z", std::nullopt},     // one character cannot make a byte
      {"Zm9vY", std::nullopt}, // nor can a last group of one
      {"Zg=", std::nullopt},   // padding must complete the group
      {"Zm8==", std::nullopt},
      {"Zg===", std::nullopt},
      {"Zm9v====", std::nullopt},
      {"====", std::nullopt},
      {"=", std::nullopt},
      {"Zg==Zg==", std::nullopt}, // padding ends the text
      {"Zm=v", std::nullopt},
      {"Zm9v-_", std::nullopt}, // the URL alphabet is another alphabet
      {"Zm9v\v", std::nullopt}, // vertical tab is not white space here
      {"Zm9v\x80", std::nullopt},
      {std::string_view("Zm\0v", 4), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    const std::optional<std::string> expected =
        c.bytes ? std::optional<std::string>(std::string(*c.bytes)) : std::nullopt;
    EXPECT_EQ(decode(c.text), expected);
    EXPECT_EQ(decodeInPlace(c.text), expected);
    EXPECT_EQ(base64DecodeReference(c.text), expected); // the reference agrees
  }
}

TEST(Base64Decode, BoundIsExactForCompleteTexts) {
  for (std::size_t n = 0; n < 64; ++n) {
    const std::string bytes(n, 'x');
    for (bool pad : {true, false}) {
      const std::string text = base64Encode(bytes, pad);
      EXPECT_EQ(base64_decoded_len_max(bytesOf(text), text.size()), n) << text;
    }
  }
}

// Random texts of every length up to a few hundred characters, at every
// alignment of input and output, valid or spoilt one way or another: the
// vector decoder, out of place and in place, agrees with the reference.
TEST(Base64Decode, MatchesReferenceOnRandomTexts) {
  std::mt19937 rng(29);
  const auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (std::size_t n = 0; n < 320; ++n) {
    for (std::size_t alignment = 0; alignment < 16; ++alignment) {
      std::string bytes(n, '\0');
      for (char& b : bytes) b = static_cast<char>(rng());
      std::string text = base64Encode(bytes, below(2) == 0);
      switch (below(6)) {
      case 0: break;
      case 1: // line breaks, as mail and some encoders write them
        for (std::size_t at = 76; at < text.size(); at += 77) text.insert(at, "\n");
        break;
      case 2: // white space anywhere
        for (int k = 0; k < 3 && !text.empty(); ++k)
          text.insert(below(text.size() + 1), 1, " \t\r\n\f"[below(5)]);
        break;
      case 3: // one character replaced by any byte
        if (!text.empty()) text[below(text.size())] = static_cast<char>(rng());
        break;
      case 4: // cut anywhere
        text.resize(below(text.size() + 1));
        break;
      case 5: // a stray "=" anywhere
        text.insert(below(text.size() + 1), "=");
        break;
      }
      const std::optional<std::string> expected = base64DecodeReference(text);
      ASSERT_EQ(decode(text, alignment), expected) << "length " << n << " alignment " << alignment;
      ASSERT_EQ(decodeInPlace(text, alignment), expected) << "length " << n << " alignment " << alignment;
    }
  }
}

// A long payload decoded in place, alternating between whole blocks and the
// character-by-character path at every line break.
TEST(Base64Decode, LongPayloadInPlace) {
  std::string bytes(200'000, '\0');
  std::mt19937 rng(7);
  for (char& b : bytes) b = static_cast<char>(rng());
  std::string text = base64Encode(bytes);
  for (std::size_t at = 76; at < text.size(); at += 77) text.insert(at, "\r\n");
  EXPECT_EQ(decodeInPlace(text), bytes);
  EXPECT_EQ(decodeInPlace(base64Encode(bytes, false)), bytes);
}

} // namespace
} // namespace tolvik::simd
