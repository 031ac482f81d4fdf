#include "host/printable_text.h"

#include "host/renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvik::host {
namespace {

// Well-formed sequences at the ends of their ranges.
const std::vector<std::string> kWellFormed = {" ",
                                              "~",
                                              "\xc2\xa0",
                                              "\xc3\x80",
                                              "\xdf\xbf",
                                              "\xe0\xa0\x80",
                                              "\xed\x9f\xbf",
                                              "\xef\xbf\xbf",
                                              "\xf0\x90\x80\x80",
                                              "\xf4\x8f\xbf\xbf",
                                              "\xf3\xbf\xbf\xbf"};

// Those and what lies just past them: controls, DEL, C1, stray leads and
// continuations, overlong and surrogate forms, sequences cut short.
const std::vector<std::string> kEdges = [] {
  std::vector<std::string> all = kWellFormed;
  for (const char* broken :
       {"\x1f", "\x7f", "\x80", "\xbf", "\xc2", "\xe0", "\xf0", "\xff", "\xc2\x9f", "\xc3\x7f", "\xc3\xc0",
        "\xc1\xbf", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xe1\x80\x7f", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80",
        "\xf1\x80\x80\xc0", "\xf5\x80\x80\x80"})
    all.emplace_back(broken);
  return all;
}();

// Every text of exactly `length` bytes made of `pieces`.
void join(const std::vector<std::string>& pieces, std::size_t length, std::string& text,
          std::vector<std::string>& out) {
  if (text.size() == length) {
    out.push_back(text);
    return;
  }
  for (const std::string& piece : pieces) {
    if (text.size() + piece.size() > length) continue;
    text += piece;
    join(pieces, length, text, out);
    text.resize(text.size() - piece.size());
  }
}

std::vector<std::string> textsOf(const std::vector<std::string>& pieces, std::size_t length) {
  std::vector<std::string> out;
  std::string text;
  join(pieces, length, text, out);
  return out;
}

std::string hex(const std::string& text) {
  std::string out;
  for (const char c : text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    out += ' ';
  }
  return out;
}

// The masks decide exactly as the full check on every text of two bytes, on
// texts of three and four bytes joined from the edge pieces, and on every
// well-formed short text with any one of its bytes replaced by any other: a
// mask that let one more byte value through anywhere fails.
TEST(PrintableTextTest, MasksDecideAsTheFullCheck) {
  std::size_t wrong = 0;
  std::string first_wrong;
  const auto check = [&](const std::string& text) {
    if (printableShortText(text, textKey(text)) == isPrintableCluster(text)) return;
    if (wrong++ == 0) first_wrong = hex(text);
  };
  for (unsigned word = 0; word < 0x10000; ++word)
    check(std::string{static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)});
  for (std::size_t length = 3; length <= kShortTextMax; ++length) {
    SCOPED_TRACE(length);
    if (length <= 4) {
      for (const std::string& t : textsOf(kEdges, length)) check(t);
    }
    for (std::string& t : textsOf(kWellFormed, length)) {
      check(t);
      for (std::size_t at = 0; at < length; ++at) {
        const char kept = t[at];
        for (unsigned b = 0; b < 256; ++b) {
          t[at] = static_cast<char>(b);
          check(t);
        }
        t[at] = kept;
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << "first: " << first_wrong;
}

} // namespace
} // namespace tolvik::host
