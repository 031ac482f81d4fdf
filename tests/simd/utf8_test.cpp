#include "simd/utf8.h"

#include "simd/support/utf8_reference.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tolvik::simd {
namespace {

using testing::utf8Encode;
using testing::Utf8Reference;
using CodePoints = std::vector<std::uint32_t>;

constexpr std::uint32_t R = kReplacementCharacter;

// "61 E0 80" → the bytes.
std::string hex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    ++i;
  }
  return out;
}

// The bytes at an offset inside an exact-size buffer, and an output array
// of exactly one entry per byte: a read or write past either is caught by
// the address sanitizer.
struct Buffers {
  std::vector<std::uint8_t> input;
  std::vector<std::uint32_t> output;
  const std::uint8_t* data;

  Buffers(std::string_view bytes, std::size_t alignment)
      : input(alignment + bytes.size()), output(bytes.size()), data(input.data() + alignment) {
    std::copy(bytes.begin(), bytes.end(), input.begin() + static_cast<std::ptrdiff_t>(alignment));
  }
};

std::pair<std::size_t, CodePoints> decodeToEsc(std::string_view bytes, std::size_t alignment = 0) {
  Buffers b(bytes, alignment);
  std::size_t count = 0;
  const std::size_t consumed = simd_utf8_decode_to_esc(b.data, bytes.size(), b.output.data(), &count);
  EXPECT_LE(count, consumed);
  return {consumed, CodePoints(b.output.begin(), b.output.begin() + static_cast<std::ptrdiff_t>(count))};
}

CodePoints decodeLossy(std::string_view bytes, std::size_t alignment = 0) {
  Buffers b(bytes, alignment);
  const std::size_t count = utf8_decode_lossy(b.data, bytes.size(), b.output.data());
  return CodePoints(b.output.begin(), b.output.begin() + static_cast<std::ptrdiff_t>(count));
}

std::size_t completePrefix(std::string_view bytes) {
  Buffers b(bytes, 0);
  return utf8_complete_prefix_len(b.data, bytes.size());
}

TEST(Utf8DecodeToEsc, StopsAtEscAndHoldsBackAnOpenSequence) {
  struct Case {
    std::string_view bytes;
    std::size_t consumed;
    CodePoints cps;
  };
  const Case cases[] = {
      {"", 0, {}},
      {"1B", 0, {}},
      {"61 62 1B 5B 6D", 2, {0x61, 0x62}},
      {"61 62 C3", 2, {0x61, 0x62}},       // C3 waits for more input
      {"61 62 C3 1B", 3, {0x61, 0x62, R}}, // ESC ends it
      {"F0 9F 98", 0, {}},                 // three of four bytes
      {"61 E0 80", 3, {0x61, R, R}},       // can never become valid
      {"E2 82 1B AC", 2, {R}},             // ESC inside a sequence
      {"C3 A9 E2 82 AC F0 9F 98 80", 9, {0xe9, 0x20ac, 0x1f600}},
      {"EF BF BF F4 8F BF BF", 7, {0xffff, 0x10ffff}},                     // the largest of each length
      {"7F C2 80 E0 A0 80 F0 90 80 80", 10, {0x7f, 0x80, 0x800, 0x10000}}, // the smallest
      // Unicode's own example of maximal subparts.
      {"61 F1 80 80 E1 80 C2 62 80 63 80 BF 64", 13, {0x61, R, R, R, 0x62, R, 0x63, R, R, 0x64}},
      {"ED A0 80", 3, {R, R, R}},             // an encoded surrogate
      {"ED 9F BF", 3, {0xd7ff}},              // just below them
      {"C0 AF E0 80 AF", 5, {R, R, R, R, R}}, // overlongs
      {"F0 80 80 AF", 4, {R, R, R, R}},
      {"F4 90 80 80", 4, {R, R, R, R}}, // above U+10FFFF
      {"F8 88 80 80 80 FF", 6, {R, R, R, R, R, R}},
      {"80 BF 61", 3, {R, R, 0x61}},    // stray continuations
      {"00 1A 7F", 3, {0, 0x1a, 0x7f}}, // controls pass as code points
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeToEsc(hex(c.bytes)), std::make_pair(c.consumed, c.cps)) << c.bytes;
    EXPECT_EQ(Utf8Reference::get().decodeToEsc(hex(c.bytes)), std::make_pair(c.consumed, c.cps)) << c.bytes;
  }
}

TEST(Utf8Measures, RunLengthAndCompletePrefix) {
  struct Run {
    std::string_view bytes;
    std::size_t length;
  };
  for (const Run& c : {Run{"", 0}, Run{"E0 80", 1}, Run{"E0 A0", 2}, Run{"F4 90", 1}, Run{"C0", 1},
                       Run{"80", 1}, Run{"61 80", 1}, Run{"F0 9F 98 80 80", 4}, Run{"F1 80 80 E1", 3},
                       Run{"ED A0", 1}, Run{"ED 9F", 2}, Run{"C2", 1}, Run{"F5 80", 1}}) {
    const std::string b = hex(c.bytes);
    EXPECT_EQ(utf8_invalid_run_length(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), c.length)
        << c.bytes;
  }
  struct Prefix {
    std::string_view bytes;
    std::size_t length;
  };
  for (const Prefix& c : {Prefix{"", 0}, Prefix{"80 80 80 80 80", 5}, Prefix{"61 C3", 1}, Prefix{"C3 A9", 2},
                          Prefix{"61 E2 82", 1}, Prefix{"F0 9F 98", 0}, Prefix{"F0 9F 98 80", 4},
                          Prefix{"61 E0 80", 3}, Prefix{"ED A0", 2}, Prefix{"61 C0", 2}, Prefix{"61 F5", 2},
                          Prefix{"61 62 63 F4 8F", 3}, Prefix{"61 62 63 F4 90", 5}}) {
    EXPECT_EQ(completePrefix(hex(c.bytes)), c.length) << c.bytes;
    EXPECT_EQ(Utf8Reference::get().completePrefix(hex(c.bytes)), c.length) << c.bytes;
  }
}

// Valid and ill-formed pieces, each placed at every offset of a longer text
// (so that the vector path meets it in every lane and across every chunk
// edge) amid ASCII, two-, three- or four-byte text.
const char* const kCorpus[] = {
    "",
    "C3 A9",
    "E2 82 AC",
    "F0 9F 98 80",
    "ED A0 80", // surrogates, high and low
    "ED BF BF",
    "ED A0 BD ED B8 80", // a surrogate pair, as CESU writes it
    "C0 80",             // overlong NUL
    "C1 BF",
    "E0 9F BF",
    "F0 8F BF BF",
    "F4 90 80 80",
    "F7 BF BF BF",
    "F8 88 80 80 80",
    "FC 84 80 80 80 80",
    "FE FF",
    "80", // stray continuations
    "BF 80 BF",
    "C3", // truncated sequences
    "E2 82",
    "F0 9F 98",
    "F0 9F",
    "C3 41",       // a sequence cut by a letter
    "E2 1B 82 AC", // by ESC
    "F0 9F 1B 98 80",
    "E2 82 C3 A9", // by another lead
    "EF BB BF",    // byte order mark (valid)
    "EF BF BE",    // noncharacter (valid)
    "1B 5B 6D",
};

std::string filler(int kind, std::size_t bytes) {
  const char* const kUnits[] = {"a", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80"};
  std::string out;
  while (out.size() < bytes) out += kUnits[kind];
  return out;
}

TEST(Utf8Decode, CorpusAtEveryOffsetMatchesReference) {
  const Utf8Reference& reference = Utf8Reference::get();
  for (const char* piece : kCorpus) {
    const std::string bytes = hex(piece);
    for (int kind = 0; kind < 4; ++kind) {
      for (std::size_t before = 0; before < 40; ++before) {
        std::string text = filler(kind, before);
        text.resize(before); // a filler cut short is one more ill-formed piece
        text += bytes + filler(kind, 40) + bytes + filler((kind + 1) % 4, 24);
        ASSERT_EQ(decodeLossy(text), reference.codePoints(text)) << piece << " after " << before;
        ASSERT_EQ(decodeToEsc(text), reference.decodeToEsc(text)) << piece << " after " << before;
      }
    }
  }
}

// Cutting a text anywhere and carrying the held-back bytes over to the next
// piece gives the code points of the whole text: what the stream relies on.
TEST(Utf8Decode, CutAnywhereGivesTheSameCodePoints) {
  for (const char* piece : kCorpus) {
    const std::string text = "ab" + hex(piece) + "\xc3\xa9" + hex(piece) + "\xf0\x9f\x98\x80" + hex(piece);
    if (text.find('\x1b') != std::string::npos) continue; // ESC is the caller's
    const CodePoints whole = decodeLossy(text);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      const auto [consumed, first] = decodeToEsc(std::string_view(text).substr(0, cut));
      ASSERT_GE(consumed + 3, cut);
      CodePoints joined = first;
      const CodePoints rest = decodeLossy(std::string_view(text).substr(consumed));
      joined.insert(joined.end(), rest.begin(), rest.end());
      ASSERT_EQ(joined, whole) << piece << " cut at " << cut;
    }
  }
}

// Random buffers of every length up to a few hundred bytes at every
// alignment: valid text of every width, valid text with a byte spoilt,
// random bytes, text with ESC here and there, and text dense with the
// edges of four-byte sequences: the first and last valid leads and second
// bytes next to overlongs, code points above U+10FFFF, surrogates, leads
// that start nothing and sequences cut short (also by the buffer's end),
// both among other text and among valid edges only, so that whole chunks
// of them pass validation.
const char* const kValidFourByteEdges[] = {
    "\xf0\x90\x80\x80",
    "\xf0\xbf\xbf\xbf",
    "\xf1\x80\x80\x80",
    "\xf3\xbf\xbf\xbf",
    "\xf4\x80\x80\x80",
    "\xf4\x8f\xbf\xbf",
    "\xf0\x9f\x98\x80",
    "\xee\x80\x80",
    "\xed\x9f\xbf",
    "\xef\xbf\xbf",
    "a",
};
const char* const kFourByteEdges[] = {
    "\xf0\x90\x80\x80",
    "\xf4\x8f\xbf\xbf",
    "\xf0\x9f\x98\x80",
    "\xf3\xbf\xbf\xbf",
    "\xf4\x90\x80\x80",
    "\xf4\xbf\xbf\xbf",
    "\xf0\x8f\xbf\xbf",
    "\xf0\x80\x80\x80",
    "\xed\xa0\x80",
    "\xed\xbf\xbf",
    "\xf5\x80\x80\x80",
    "\xf7\xbf\xbf\xbf",
    "\xf8\x88\x80\x80",
    "\xff",
    "\xf0\x9f\x98",
    "\xf0\x9f",
    "\xf4\x8f\xbf",
    "\xf1",
    "\xbf",
    "a",
};

TEST(Utf8Decode, RandomBuffersMatchReference) {
  const Utf8Reference& reference = Utf8Reference::get();
  std::mt19937 rng(101);
  const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const auto randomScalar = [&]() -> std::uint32_t {
    switch (below(4)) {
    case 0: return 0x20 + below(0x5f);
    case 1: return 0x80 + below(0x780);
    case 2: {
      const std::uint32_t cp = 0x800 + below(0xf800);
      return testing::isScalarValue(cp) ? cp : 0x4e2d;
    }
    default: return 0x10000 + below(0x100000);
    }
  };
  for (std::size_t length = 0; length <= 320; ++length) {
    for (std::size_t alignment = 0; alignment < 32; ++alignment) {
      std::string text;
      const std::uint32_t kind = below(7);
      while (text.size() < length) {
        if (kind == 5) {
          text += kFourByteEdges[below(static_cast<std::uint32_t>(std::size(kFourByteEdges)))];
        } else if (kind == 6) {
          if (below(2) == 0)
            text += kValidFourByteEdges[below(static_cast<std::uint32_t>(std::size(kValidFourByteEdges)))];
          else text += utf8Encode(randomScalar());
        } else if (kind == 2) {
          text.push_back(static_cast<char>(rng()));
        } else if (kind == 3 && below(16) == 0) {
          text.push_back('\x1b');
        } else {
          text += utf8Encode(kind == 4 && below(4) != 0 ? 0x61 : randomScalar());
        }
      }
      text.resize(length);
      if (kind == 1 && length > 0) text[below(static_cast<std::uint32_t>(length))] = static_cast<char>(rng());
      ASSERT_EQ(decodeLossy(text, alignment), reference.codePoints(text)) << "length " << length;
      ASSERT_EQ(decodeToEsc(text, alignment), reference.decodeToEsc(text)) << "length " << length;
      ASSERT_EQ(completePrefix(text), reference.completePrefix(text)) << "length " << length;
    }
  }
}

} // namespace
} // namespace tolvik::simd
