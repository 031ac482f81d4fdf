#include "workspace/text/text_edits.h"

#include "workspace/text/line_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvik::workspace {
namespace {

std::string take(Result<ByteList> r) {
  EXPECT_TRUE(r.has_value());
  if (!r) return "<failed>";
  std::string s(r->view());
  r->deinit(heapAllocator());
  return s;
}

TEST(TextEdits, TextLine) {
  EXPECT_EQ(textLine("a\nbc\n", 0), "a");
  EXPECT_EQ(textLine("a\nbc\n", 1), "bc");
  EXPECT_EQ(textLine("a\nbc\n", 2), ""); // the line after a final line feed
  EXPECT_EQ(textLine("a\nbc\n", 7), "");
  EXPECT_EQ(textLine("", 0), "");
}

TEST(TextEdits, InsertAndDeleteAt) {
  Allocator& heap = heapAllocator();
  EXPECT_EQ(take(insertAt(heap, "ab\ncd", 1, 1, "X")), "ab\ncXd");
  EXPECT_EQ(take(insertAt(heap, "ab\ncd", 9, 9, "X")), "ab\ncdX"); // line and column clamped
  EXPECT_EQ(take(insertAt(heap, "ab\ncd", 0, 9, "\n")), "ab\n\ncd");
  EXPECT_EQ(take(insertAt(heap, "", 0, 0, "x")), "x");
  EXPECT_EQ(take(deleteAt(heap, "ab\ncd", 1, 1)), "ab\nc");
  EXPECT_EQ(take(deleteAt(heap, "ab\ncd", 0, 2)), "ab\ncd"); // at the line's end: nothing
  EXPECT_EQ(take(deleteAt(heap, "ab\ncd", 4, 0)), "ab\ncd");
}

TEST(TextEdits, SelectionRange) {
  EXPECT_EQ(selectionRange("abc\ndef", {0, 1}, {1, 1}), (ByteRange{1, 6}));
  EXPECT_EQ(selectionRange("abc\ndef", {1, 1}, {0, 1}), (ByteRange{1, 6})); // either order
  EXPECT_EQ(selectionRange("abc\ndef", {0, 9}, {0, 9}), (ByteRange{3, 4})); // clamped: the line feed
  EXPECT_EQ(selectionRange("abc", {0, 1}, {0, 7}), (ByteRange{1, 3}));      // the end at the text's end
  EXPECT_EQ(selectionRange("", {0, 0}, {0, 0}), (ByteRange{0, 0}));
}

TEST(TextEdits, DeleteLines) {
  struct Case {
    std::string_view text;
    std::uint64_t lo, hi;
    std::string_view kept, removed;
  };
  const Case cases[] = {
      {"A\nB\nC", 2, 2, "A\nB", "C"},
      {"A\nB\nC", 0, 0, "B\nC", "A"},
      {"A\nB\nC", 0, 2, "", "A\nB\nC"},
      {"A\nB\nC", 1, 1, "A\nC", "B"},
      {"A\nB\nC", 2, 0, "A\nB", "C"},   // hi below lo is raised to lo
      {"A\nB\nC", 1, 9, "A", "B\nC"},   // hi cut at the last line
      {"A\nB\nC", 5, 6, "A\nB\nC", ""}, // past the end: unchanged
      {"A\nB\n", 2, 2, "A\nB", ""},     // the empty last line goes with its line feed
      {"", 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    auto r = deleteLines(heapAllocator(), c.text, c.lo, c.hi);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text.view(), c.kept) << c.text << " " << c.lo << ".." << c.hi;
    EXPECT_EQ(r->removed.view(), c.removed) << c.text << " " << c.lo << ".." << c.hi;
    r->deinit(heapAllocator());
  }
}

TEST(TextEdits, DeleteRange) {
  auto r = deleteRange(heapAllocator(), "hello\nworld", {1, 1}, {0, 3});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->text.view(), "helrld");
  EXPECT_EQ(r->removed.view(), "lo\nwo");
  r->deinit(heapAllocator());
}

// A pane finds its positions through its line index; every answer equals
// the scanning one, for texts with and without a final line feed, empty
// lines, a cut character and positions past every end.
TEST(TextEdits, IndexedPositionsEqualScannedOnes) {
  const std::vector<std::string> texts = {
      "", "\n", "a", "ab\ncd", "ab\ncd\n", "\n\nx\n\n", "\xc3\xa9t\xc3\n\xe2\x82\xacz"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    LineIndex index;
    ASSERT_TRUE(index.build(heapAllocator(), text).has_value());
    for (std::uint64_t line = 0; line < 6; ++line) {
      for (std::uint64_t col = 0; col < 6; ++col) {
        const TextPos p{line, col};
        EXPECT_EQ(offsetOf(index, text, p), offsetOf(text, p));
        const TextPos a =
            clampToText(index, text, static_cast<std::int64_t>(line) - 1, static_cast<std::int64_t>(col));
        const TextPos b =
            clampToText(text, static_cast<std::int64_t>(line) - 1, static_cast<std::int64_t>(col));
        EXPECT_EQ(a.line, b.line);
        EXPECT_EQ(a.col, b.col);
        EXPECT_EQ(characterStart(index, text, line, col), characterStart(text, line, col));
        EXPECT_EQ(selectionRange(index, text, p, {1, 1}), selectionRange(text, p, {1, 1}));
        const ByteRange gone = characterRange(index, text, line, col);
        const std::string kept = text.substr(0, gone.from) + text.substr(gone.to);
        EXPECT_EQ(take(deleteAt(heapAllocator(), text, line, col)), kept);
        const LinesRange lines = linesRange(index, text, line, col);
        auto removed = deleteLines(heapAllocator(), text, line, col);
        ASSERT_TRUE(removed.has_value());
        EXPECT_EQ(removed->text.view(), text.substr(0, lines.gone.from) + text.substr(lines.gone.to));
        EXPECT_EQ(removed->removed.view(),
                  text.substr(lines.removed.from, lines.removed.to - lines.removed.from));
        removed->deinit(heapAllocator());
      }
    }
  }
}

TEST(TextEdits, OutOfMemoryBuildsNothing) {
  FailingAllocator none(heapAllocator(), 0);
  EXPECT_FALSE(insertAt(none, "ab", 0, 0, "x").has_value());
  EXPECT_FALSE(deleteRange(none, "ab", {0, 0}, {0, 0}).has_value());
  FailingAllocator one(heapAllocator(), 1);
  EXPECT_FALSE(deleteLines(one, "a\nb", 0, 0).has_value());
  EXPECT_EQ(one.liveBytes(), 0u); // the first part is freed again
}

} // namespace
} // namespace tolvik::workspace
