#include "workspace/text/tutor_text.h"

#include "workspace/editor/support/editor_fixture.h"
#include "workspace/pane/pane.h"
#include "workspace/syntax/highlight.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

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
    for (const char c : line) ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "line " << number;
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

// ---- the exercises, replayed through the editor ----

using testing::EditorPane;

std::vector<std::string> tutorLines() {
  std::vector<std::string> out;
  const std::string_view text = tutorText();
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The text an exercise shows after a label ("BEFORE:" or "AFTER:"): from
// column 12 of the label's line on, with the lines below it that are
// indented as far, a trailing remark in parentheses dropped.
constexpr std::size_t kBlockColumn = 12;
std::string blockAt(const std::vector<std::string>& lines, std::size_t row) {
  std::string out;
  for (std::size_t r = row; r < lines.size(); ++r) {
    const std::string& l = lines[r];
    if (r > row &&
        !(l.size() > kBlockColumn && l.compare(0, kBlockColumn, std::string(kBlockColumn, ' ')) == 0))
      break;
    std::string part = l.substr(std::min(l.size(), kBlockColumn));
    if (const std::size_t remark = part.find("  ("); remark != std::string::npos) part.resize(remark);
    while (!part.empty() && part.back() == ' ') part.pop_back();
    if (r > row) out += "\n";
    out += part;
  }
  return out;
}

std::size_t rowOf(const std::vector<std::string>& lines, std::string_view piece, std::size_t from = 0) {
  for (std::size_t r = from; r < lines.size(); ++r)
    if (lines[r].find(piece) != std::string::npos) return r;
  ADD_FAILURE() << "the tutor has no line with " << piece;
  return lines.size();
}

TEST(TutorText, EveryBeforeAndAfterExerciseHolds) {
  struct Exercise {
    const char* before;    // the first line of its BEFORE text
    const char* cursor_on; // the cursor's first place in it ("" = its start)
    const char* keys;
    int after;        // which AFTER below it the keys give (1, 2)
    const char* says; // how the tutor names the keys, above the AFTER
  };
  const Exercise exercises[] = {
      {"hello world", "world", "ibig <Esc>", 1, "press i, type"},
      {"say it", "", "A again<Esc>", 1, "press A, type \" again\" and press Escape"},
      {"top", "", "omiddle<Esc>", 1, "press o, type \"middle\""},
      {"fixx the typoo", "x", "d", 1, "first \"x\" below and press d once."},
      {"fixx the typoo", "x", "d$d", 2, "last \"o\" of \"typoo\" and press d once."},
      {"a bad day", "bad", "vecgood<Esc>", 1, "with v and e, press c, type \"good\""},
      {"gone again", "", "ved", 1, "first word with v e d"},
      {"gone again", "", "veduU", 1, "press u to get"},
  };
  const std::vector<std::string> lines = tutorLines();
  for (const Exercise& x : exercises) {
    const std::size_t row = rowOf(lines, std::string("BEFORE: ") + x.before);
    ASSERT_LT(row, lines.size());
    const std::string before = blockAt(lines, row);
    std::size_t after_row = row;
    for (int k = 0; k < x.after; ++k) after_row = rowOf(lines, "AFTER:", after_row + 1);
    ASSERT_LT(after_row, lines.size());
    std::string told;
    for (std::size_t r = row >= 4 ? row - 4 : 0; r < after_row; ++r) told += lines[r] + " ";
    EXPECT_NE(told.find(x.says), std::string::npos) << x.before << ": the tutor does not say " << x.says;
    EditorPane e = EditorPane::file(before, 10);
    e.at(0, static_cast<std::int32_t>(before.find(x.cursor_on)));
    e.keys(x.keys);
    EXPECT_EQ(e.text(), blockAt(lines, after_row)) << x.before << " with " << x.keys;
  }
}

// Stops and selections the tutor names, on the tutor's own text.
TEST(TutorText, MotionAndSelectionExercisesHold) {
  const std::vector<std::string> lines = tutorLines();
  auto at = [&](EditorPane& e, std::size_t row, std::size_t col) {
    e.at(static_cast<std::int32_t>(row), static_cast<std::int32_t>(col));
  };
  auto from = [&](EditorPane& e) {
    return lines[static_cast<std::size_t>(e->cursor_row)].substr(static_cast<std::size_t>(e->cursor_col));
  };
  EditorPane e = EditorPane::file(tutorText(), 20);

  // "w N times. It stops at "...", ...": one stop per quoted word, in order.
  const std::size_t said = rowOf(lines, "It stops at");
  const std::size_t sample = rowOf(lines, "    some path.to.file");
  std::vector<std::string> stops;
  const std::regex quoted("\"([^\"]*)\"");
  for (std::sregex_iterator it(lines[said].begin(), lines[said].end(), quoted), end; it != end; ++it)
    stops.push_back((*it)[1]);
  ASSERT_EQ(stops.size(), 5u);
  EXPECT_NE(lines[said - 1].find("press"), std::string::npos);
  EXPECT_EQ(lines[said].rfind("w five times", 0), 0u) << "one press per stop";
  at(e, sample, lines[sample].find("some"));
  for (const std::string& stop : stops) {
    e.keys("w");
    EXPECT_EQ(from(e).rfind(stop, 0), 0u) << "w stops at " << stop;
  }
  // "0 and press W twice: "path.to.file" is one word."
  e.keys("0WW");
  EXPECT_EQ(from(e).rfind("path.to.file ", 0), 0u);

  // "press ^ on the next line: the cursor lands on the "x"".
  at(e, rowOf(lines, "        x marks the spot"), 0);
  e.keys("^");
  EXPECT_EQ(from(e).rfind("x marks", 0), 0u);

  // "G to reach the end of the tutor, then gg to the first line".
  e.keys("G");
  EXPECT_EQ(e->cursor_row, static_cast<std::int32_t>(lines.size()));
  e.keys("gg");
  EXPECT_EQ(e->cursor_row, 0);

  // "on "bottom" press O instead: the new line opens above."
  {
    EditorPane o = EditorPane::file("top\nbottom", 10);
    o.at(1, 0).keys("O<Esc>");
    EXPECT_EQ(o.text(), "top\n\nbottom");
    EXPECT_EQ(o.cursor(), (testing::Cur{1, 0}));
  }

  // "press x three times. Three lines are selected."
  const std::size_t one = rowOf(lines, "    one");
  at(e, one, 0);
  e.keys("xxx");
  Arena arena(heapAllocator());
  auto selected = e->selectionText(arena);
  ASSERT_TRUE(selected && *selected);
  EXPECT_EQ(**selected, "    one\n    two\n    three");
  e.keys("<Esc>");

  // "select the two lines below with x x and press d. Both go."
  const std::size_t first = rowOf(lines, "    delete this line");
  at(e, first, 0);
  e.keys("xxd");
  const std::string expected = [&] {
    std::string t(tutorText());
    const std::string gone = lines[first] + "\n" + lines[first + 1] + "\n";
    return t.replace(t.find(gone), gone.size(), "");
  }();
  EXPECT_EQ(e.text(), expected);
}

// "click on the tag of a terminal pane, press A and type " make" then
// press Escape twice": the tag's BEFORE and AFTER.
TEST(TutorText, TheTagExerciseHolds) {
  const std::vector<std::string> lines = tutorLines();
  const std::size_t row = rowOf(lines, "BEFORE: nm /home/you");
  ASSERT_LT(row + 1, lines.size());
  const std::string prefix = "nm /home/you";
  const std::string before = lines[row].substr(lines[row].find(prefix) + prefix.size());
  const std::string after = lines[row + 1].substr(lines[row + 1].find(prefix) + prefix.size());
  EditorPane t = EditorPane::terminal(20, 3);
  t.pane.setTagText(before);
  t->tag_edited = true;
  t->tag_edit = true;
  t.keys("A make<Esc><Esc>");
  EXPECT_EQ(t->tag_text.view(), after);
  EXPECT_FALSE(t->tag_edit) << "the second Escape ends tag editing";
}

} // namespace
} // namespace tolvik::workspace
