#include "workspace/tutor_text.h"

#include "workspace/highlight.h"
#include "workspace/pane.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvik::workspace {
namespace {

TEST(TutorText, ShapeAndSize) {
  const std::string_view text = tutorText();
  EXPECT_EQ(text.size(), 14'951u);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(lineCount(text), 413u); // 412 lines, each ending in a line feed
  // Plain ASCII lines that fit a pane of 80 columns beside the line numbers.
  std::size_t start = 0;
  std::size_t number = 1;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string_view::npos);
    const std::string_view line = text.substr(start, end - start);
    EXPECT_LE(line.size(), 73u) << "line " << number;
    for (const char c : line)
      ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "line " << number;
    start = end + 1;
    ++number;
  }
}

// It teaches this program's keys and words, not another editor's.
TEST(TutorText, TeachesTheWorkspace) {
  const std::string_view text = tutorText();
  for (const char* piece :
       {"Kill Newcol Tutor Debug Colors NextColor", "x   select the cursor line", "U   redo", "Ctrl-c",
        "Tab     execute", "Enter   look", "Ctrl-b   enter and leave tty mode", "p   paste", "LEFT", "MIDDLE",
        "RIGHT", "Save Del", "Delcol", "gutter"})
    EXPECT_NE(text.find(piece), std::string_view::npos) << piece;
}

TEST(TutorText, NeverColoured) {
  auto kinds = highlight(heapAllocator(), kTutorPath, tutorText());
  ASSERT_TRUE(kinds.has_value());
  EXPECT_TRUE(kinds->empty());
}

} // namespace
} // namespace tolvik::workspace
