/*
 * Checks the word motions and the first non-blank column on small in-memory line lists. A table
 * pairs each start position with the stop expected, and one loop runs the motion a row selects.
 * Separate tests cover blank or empty lines and a list without lines.
 */
#include "workspace/text/motions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvik::workspace {
namespace {

enum class M { w, b, e };

struct MotionCase {
  const char* name;
  std::vector<std::string_view> lines;
  // May lie past the last line: {5, 0} in a two-line list must give {1, 0}.
  TextPos from;
  M motion;
  // True counts punctuation as part of the word: from column 0 of "foo.bar baz", w stops at 3
  // without it and at 8 with it.
  bool big;
  // Columns count bytes, so in "a\xc3\xa9 z" the z is at column 4, not 3.
  TextPos want;
};

TEST(Motions, Table) {
  const std::vector<MotionCase> cases = {
      {"w stops at punctuation", {"foo.bar baz"}, {0, 0}, M::w, false, {0, 3}},
      {"w from punctuation to word", {"foo.bar baz"}, {0, 3}, M::w, false, {0, 4}},
      {"W skips the dotted word", {"foo.bar baz"}, {0, 0}, M::w, true, {0, 8}},
      {"w on the last word stays on the last byte", {"a bc"}, {0, 2}, M::w, false, {0, 3}},
      {"w crosses empty lines", {"x", "", "  y"}, {0, 0}, M::w, false, {2, 2}},
      {"w: a UTF-8 byte is punctuation", {"a\xc3\xa9"}, {0, 0}, M::w, false, {0, 1}},
      {"W: a UTF-8 byte is a word byte", {"a\xc3\xa9 z"}, {0, 0}, M::w, true, {0, 4}},
      {"b at the start stays", {"abc"}, {0, 0}, M::b, false, {0, 0}},
      {"b to the word start", {"foo  bar"}, {0, 5}, M::b, false, {0, 0}},
      {"b crosses lines back", {"x", "", "  y"}, {2, 2}, M::b, false, {0, 0}},
      {"b from blanks at the top gives (0, 0)", {"   ", "a"}, {1, 0}, M::b, false, {0, 0}},
      {"B over punctuation", {"x foo.bar"}, {0, 8}, M::b, true, {0, 2}},
      {"b from inside a word", {"x foo.bar"}, {0, 8}, M::b, false, {0, 6}},
      {"e to the word end", {"foo bar"}, {0, 0}, M::e, false, {0, 2}},
      {"e from a word end to the next", {"foo bar"}, {0, 2}, M::e, false, {0, 6}},
      {"e at the last byte stays", {"ab"}, {0, 1}, M::e, false, {0, 1}},
      {"e crosses lines", {"ab", "  cd"}, {0, 1}, M::e, false, {1, 3}},
      {"E over punctuation", {"a.b c"}, {0, 0}, M::e, true, {0, 2}},
      {"w past the last line is clamped", {"ab", "cd"}, {5, 0}, M::w, false, {1, 0}},
  };
  for (const MotionCase& c : cases) {
    SpanLines lines{c.lines};
    TextPos got{};
    // A new M value needs a case here, or got stays at {0, 0}.
    switch (c.motion) {
    case M::w: got = nextWordStart(lines, c.from, c.big); break;
    case M::b: got = previousWordStart(lines, c.from, c.big); break;
    case M::e: got = wordEnd(lines, c.from, c.big); break;
    }
    EXPECT_EQ(got.line, c.want.line) << c.name;
    EXPECT_EQ(got.col, c.want.col) << c.name;
  }
}

TEST(Motions, FirstNonBlank) {
  EXPECT_EQ(firstNonBlankCol("    "), 4u); // just past the last byte
  // The tab counts as one byte and is not expanded to a tab stop.
  EXPECT_EQ(firstNonBlankCol(" \tx"), 2u);
  EXPECT_EQ(firstNonBlankCol(""), 0u);
  EXPECT_EQ(firstNonBlankCol("x  "), 0u);
}

TEST(Motions, EmptyListStaysAtOrigin) {
  SpanLines none{};
  EXPECT_EQ(nextWordStart(none, {0, 0}, false), (TextPos{0, 0}));
  // With no line to clamp to, even a start of {3, 3} must give the origin.
  EXPECT_EQ(previousWordStart(none, {3, 3}, false), (TextPos{0, 0}));
  EXPECT_EQ(wordEnd(none, {0, 0}, true), (TextPos{0, 0}));
}

} // namespace
} // namespace tolvik::workspace
