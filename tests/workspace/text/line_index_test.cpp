#include "workspace/text/line_index.h"

#include "core/allocator.h"
#include "workspace/syntax/highlight.h"
#include "workspace/text/text_edits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tolvik::workspace {
namespace {

// Every answer of the index against a scan of the same text.
void expectLikeScan(const LineIndex& index, std::string_view text) {
  const std::uint64_t lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  ASSERT_EQ(index.lineCount(text), lines);
  for (std::uint64_t n = 0; n <= lines; ++n) {
    ASSERT_EQ(index.lineStart(text, n), lineStart(text, n)) << n;
    ASSERT_EQ(index.line(text, n), textLine(text, n)) << n;
  }
  for (std::uint64_t at = 0; at <= text.size(); ++at)
    ASSERT_EQ(index.lineOf(text, at),
              static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + at, '\n')))
        << at;
}

TEST(LineIndex, BuiltAndScannedAgree) {
  for (const std::string& text : std::vector<std::string>{"", "\n", "a", "a\n", "\n\n\n", "ab\ncd\n\nef",
                                                          std::string(3000, 'x') + "\ny"}) {
    SCOPED_TRACE(text.substr(0, 12));
    LineIndex index;
    ASSERT_TRUE(index.build(heapAllocator(), text).has_value());
    EXPECT_TRUE(index.covers(text));
    expectLikeScan(index, text);
  }
}

// Random replacements, lines added and removed among them, each followed
// by an update from the change alone; a text the index was not made for is
// answered by scanning it.
TEST(LineIndex, FollowsEdits) {
  std::mt19937 rng(69);
  auto below = [&rng](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  const std::string pieces[] = {"", "\n", "x", "\n\n", "ab\ncd", "long line without feeds", "\nz\n"};
  // Each text a string of its own that stays where it is while the index
  // answers for it (a short one keeps its bytes inside the string object).
  auto text = std::make_unique<std::string>("one\ntwo\n\nfour\n");
  LineIndex index;
  ASSERT_TRUE(index.build(heapAllocator(), *text).has_value());
  for (int step = 0; step < 400; ++step) {
    const std::size_t at = below(text->size() + 1);
    const std::size_t removed = std::min(below(6), text->size() - at);
    const std::string& piece = pieces[below(std::size(pieces))];
    auto next = std::make_unique<std::string>(text->substr(0, at) + piece + text->substr(at + removed));
    const bool indexed = index.covers(*text);
    ASSERT_TRUE(indexed);
    index.update(indexed, *next, TextChange{at, at + removed, at + piece.size()});
    text = std::move(next);
    ASSERT_TRUE(index.covers(*text));
    ASSERT_NO_FATAL_FAILURE(expectLikeScan(index, *text)) << "step " << step;
    if (step % 50 == 0) {
      const std::string other = *text + "\nmore";
      ASSERT_FALSE(index.covers(other));
      ASSERT_NO_FATAL_FAILURE(expectLikeScan(index, other));
    }
  }
  // An update without the old index indexes the new text whole.
  const std::string fresh = "a\nb";
  index.update(false, fresh, TextChange{0, 0, 0});
  EXPECT_TRUE(index.covers(fresh));
  expectLikeScan(index, fresh);
}

} // namespace
} // namespace tolvik::workspace
