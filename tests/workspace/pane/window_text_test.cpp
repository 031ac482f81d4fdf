/*
 * Checks the text a pane presents as a window: a tag line, then one line for each row of the body.
 * Panes are set up in memory, their fields changed by hand, and the exported strings compared
 * exactly, so that line feeds and padding count too. The rectangle and word tests address the same
 * text by column and row, where row 0 is the tag and the body starts at row 1. The working
 * directory tests let the test process stand in for the pane's shell, so they change its directory
 * and must put it back.
 */
#include "workspace/pane/pane.h"

#include "core/arena.h"
#include "screen/page_list.h"
#include "screen/screen.h"
#include "workspace/draw/support/draw_fixture.h"
#include "workspace/text/gutter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace tolvik::workspace {
namespace {

using testing::DrawPane;

class WindowText : public ::testing::Test {
protected:
  Arena arena{heapAllocator()};

  std::string body(const DrawPane& pane) {
    auto text = pane->bodyText(arena);
    EXPECT_TRUE(text.has_value());
    return text ? std::string(*text) : std::string("<error>");
  }
  std::string window(const DrawPane& pane) {
    auto text = pane->windowText(arena);
    EXPECT_TRUE(text.has_value());
    return text ? std::string(*text) : std::string("<error>");
  }
  // Merges the overlay into one given row, without any terminal content: `key` is the absolute row
  // that a run must carry to be taken.
  std::string merged(const DrawPane& pane, std::int32_t key, std::string_view row) {
    ByteList out;
    EXPECT_TRUE(pane->terminalLine(arena, out, key, row).has_value());
    return std::string(out.view());
  }
};

std::string currentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

TEST_F(WindowText, TagLinesByKindModeAndEdit) {
  const std::string here = currentDirectory();
  DrawPane term = DrawPane::terminal(20, 3);
  // With the test's own process as the shell, the directory in the tag is the one
  // `currentDirectory` reports.
  term->child_pid = static_cast<int>(getpid());
  EXPECT_EQ(window(term).substr(0, window(term).find('\n')), "nm " + here + " Del");
  term->mode = PaneMode::insert;
  EXPECT_EQ(*term->tagLine(arena), "in " + here + " Del");
  term->mode = PaneMode::tty;
  EXPECT_EQ(*term->tagPrefix(arena), "sy " + here);
  term.setTagText(" ls -l");
  EXPECT_EQ(*term->tagLine(arena), "sy " + here + " ls -l");
  // An empty text still counts as the tag's text: nothing follows the directory, not even a space.
  term.setTagText("");
  EXPECT_EQ(*term->tagLine(arena), "sy " + here);

  DrawPane no_shell = DrawPane::terminal(20, 3);
  EXPECT_EQ(*no_shell->tagLine(arena), "nm ? Del");

  DrawPane file = DrawPane::file("/tmp/notes.txt", "x", 2);
  EXPECT_EQ(*file->tagLine(arena), "nm /tmp/notes.txt Save Del");
  file->mode = PaneMode::insert;
  EXPECT_EQ(*file->tagLine(arena), "in /tmp/notes.txt Save Del");
  file.setTagText(" Look");
  EXPECT_EQ(*file->tagLine(arena), "in /tmp/notes.txt Look");

  DrawPane image = DrawPane::image("/pics/a.png", 1);
  EXPECT_EQ(window(image), "img /pics/a.png Petscii C64 Ascii Del\n");
  image->term_palette = true;
  // The tag text has no effect on an image pane; its words stay fixed, and only the palette word
  // follows `term_palette`.
  image.setTagText(" Save Del");
  EXPECT_EQ(*image->tagLine(arena), "img /pics/a.png Petscii Term Ascii Del");
  image->rows = 3;
  EXPECT_EQ(body(image), "\n\n");
}

// Makes a directory whose absolute path is exactly `length` bytes long.
std::string directoryOfLength(const std::string& base, std::size_t length) {
  std::string path = base;
  EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  while (path.size() < length) {
    const std::size_t left = length - path.size() - 1; // after the slash
    // What remains after this component must hold another slash and at least one letter. With 201
    // bytes left, taking 200 would leave room for a slash alone, so 150 are taken and 51 remain.
    // The base must therefore be of the wanted length already or at least two bytes shorter.
    const std::size_t take = left > 200 ? (left - 200 < 2 ? 150 : 200) : left;
    path += "/" + std::string(take, 'd');
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  }
  return path;
}

// Goes back to the directory it was made in and removes `base`, on every
// path out of a test.
struct BackHome {
  std::string here;
  std::string base;
  ~BackHome() {
    // Leaves the directory before it is removed. A failure here aborts, because later tests in
    // this process would otherwise run from the wrong place.
    if (!here.empty() && chdir(here.c_str()) != 0) std::abort();
    if (!base.empty()) (void)std::system(("rm -rf '" + base + "'").c_str());
  }
};

// A new directory under the test's temporary one, as the kernel tells it
// (without symbolic links); empty when it cannot be made.
std::string madeDirectory() {
  std::string base = ::testing::TempDir() + "tolvik-cwd-XXXXXX";
  if (mkdtemp(base.data()) == nullptr) return {};
  // The tests compare paths as strings with what the system reports for a working directory, which
  // has symbolic links resolved. If resolving fails, the unresolved path is returned.
  if (char* real = realpath(base.c_str(), nullptr)) {
    base = real;
    std::free(real);
  }
  return base;
}

TEST_F(WindowText, WorkingDirectoryThatFillsTheBufferCannotBeTold) {
  const std::string base = madeDirectory();
  const std::string here = currentDirectory();
  ASSERT_FALSE(base.empty() || here.empty());
  const BackHome back{here, base};
  DrawPane term = DrawPane::terminal(20, 3);
  term->child_pid = static_cast<int>(getpid());
  std::array<char, 1024> buffer;

  const std::string fits = directoryOfLength(base + "/fits", 1023);
  ASSERT_EQ(chdir(fits.c_str()), 0);
  // A path of 1023 bytes leaves one byte of the buffer unused and is told in full; one of 1024
  // bytes fills it and gives "?".
  EXPECT_EQ(term->cwd(buffer), fits);
  const std::string full = directoryOfLength(base + "/full", 1024);
  ASSERT_EQ(chdir(full.c_str()), 0);
  EXPECT_EQ(term->cwd(buffer), "?");
  ASSERT_EQ(chdir(here.c_str()), 0);

  DrawPane file = DrawPane::file("/a", "", 1);
  // A process id alone is not enough: a file pane has no working directory to tell.
  file->child_pid = static_cast<int>(getpid());
  EXPECT_EQ(file->cwd(buffer), "?");
}

TEST_F(WindowText, TheTagReadsTheShellsDirectoryAgainAfterItsOutput) {
  const std::string base = madeDirectory();
  const std::string here = currentDirectory();
  ASSERT_FALSE(base.empty() || here.empty());
  const BackHome back{here, base};
  const std::string first = base + "/first", second = base + "/second";
  ASSERT_EQ(mkdir(first.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(second.c_str(), 0700), 0);
  DrawPane term = DrawPane::terminal(20, 3);
  term->child_pid = static_cast<int>(getpid());
  auto prefix = [&] {
    auto text = term->tagPrefix(arena);
    EXPECT_TRUE(text);
    return text ? std::string(*text) : std::string();
  };

  ASSERT_EQ(chdir(first.c_str()), 0);
  EXPECT_EQ(prefix(), "nm " + first);
  // A shell changes its directory only in a command, and its next prompt
  // is output: until then the tag keeps what it read.
  ASSERT_EQ(chdir(second.c_str()), 0);
  EXPECT_EQ(prefix(), "nm " + first);
  // The counter alone triggers the new reading; no bytes have to be fed. `cwd`, by contrast, told
  // each new directory in the test above without any change to it.
  ++term->output_serial;
  EXPECT_EQ(prefix(), "nm " + second);
  ASSERT_EQ(chdir(here.c_str()), 0);
}

TEST_F(WindowText, PromptRowsAreBlankOutsideTtyMode) {
  DrawPane term = DrawPane::terminal(20, 5);
  // What the shell start-up file makes bash write around a command.
  term.feed("\x1b]133;A;cl=line\x07$ \x1b]133;B\x07ls\r\n\x1b]133;C\x07out\r\n"
            "\x1b]133;D;0\x07\x1b]133;A;cl=line\x07$ \x1b]133;B\x07");
  // Five rows give four line feeds. The two prompt rows, "$ ls" and "$ ", become empty but keep
  // their places, so the output stays on its row.
  EXPECT_EQ(body(term), "\nout\n\n\n");
  term->mode = PaneMode::insert;
  EXPECT_EQ(body(term), "\nout\n\n\n");
  term->mode = PaneMode::tty;
  EXPECT_EQ(body(term), "$ ls\nout\n$ \n\n");
}

TEST_F(WindowText, TerminalBodyMergesOverlayByAbsoluteRow) {
  DrawPane term = DrawPane::terminal(10, 3);
  term.feed("l0\r\nl1\r\nl2\r\nl3\r\nl4");
  // Two rows went to the scrollback: the viewport's first row is row 2.
  EXPECT_EQ(term->topLine(), 2u);
  // Runs name absolute rows: row 3 is the viewport's second, where "XY" goes in before column 1 of
  // "l3". Row 1 is in the scrollback, so its run does not show.
  term.addRun(3, 1, "XY").addRun(1, 0, "gone");
  EXPECT_EQ(body(term), "l2\nlXY3\nl4");
  term->mode = PaneMode::tty;
  EXPECT_EQ(body(term), "l2\nl3\nl4");
  // A taller pane than its export: the missing lines are empty rows.
  term->mode = PaneMode::normal;
  term->rows = 5;
  EXPECT_EQ(body(term), "l2\nlXY3\nl4\n\n");
}

TEST_F(WindowText, OverlayMergeTable) {
  struct Run {
    std::int32_t row;
    std::int32_t col;
    std::string_view text;
  };
  struct Case {
    const char* name;
    std::string_view row;
    std::vector<Run> runs;
    std::string expected;
  };
  // Columns count in the row's own text, not in the merged result. In "sorted by column", X goes
  // in before "c" and Y before "f", although X has already moved "f" by one. In "two past the
  // end", padding runs to column 4 for X, then two more spaces to column 6 for Y, which ends up in
  // cell 7. A negative column acts as 0.
  const std::vector<Case> cases = {
      {"past the end", "ab", {{7, 10, "X"}}, "ab        X"},
      {"sorted by column", "abcdefgh", {{7, 5, "Y"}, {7, 2, "X"}}, "abXcdeYfgh"},
      {"equal columns in overlay order", "abcd", {{7, 2, "1"}, {7, 2, "2"}}, "ab12cd"},
      {"two past the end", "ab", {{7, 6, "Y"}, {7, 4, "X"}}, "ab  X  Y"},
      {"at the end", "ab", {{7, 2, "X"}}, "abX"},
      {"negative column", "ab", {{7, -4, "X"}}, "Xab"},
      {"empty run and other rows ignored", "ab", {{7, 1, ""}, {8, 1, "Z"}, {-7, 1, "Z"}}, "ab"},
      {"empty row", "", {{7, 3, "X"}}, "   X"},
  };
  for (const Case& c : cases) {
    DrawPane pane = DrawPane::terminal(10, 2);
    for (const Run& r : c.runs) pane.addRun(r.row, r.col, r.text);
    EXPECT_EQ(merged(pane, 7, c.row), c.expected) << c.name;
  }
}

TEST_F(WindowText, OverlayPaddingStopsAtTheWidestRow) {
  DrawPane pane = DrawPane::terminal(10, 2);
  pane.addRun(0, INT32_MAX, "X");
  const std::string row = merged(pane, 0, "ab");
  // The two letters and 65533 spaces fill columns 0 to 65534, and the run takes the last byte.
  EXPECT_EQ(row.size(), 65536u);
  EXPECT_EQ(row.back(), 'X');
}

TEST_F(WindowText, OverlayColumnCountsRunsLeftOfTheColumn) {
  DrawPane pane = DrawPane::terminal(10, 2);
  pane.addRun(4, 2, "abc").addRun(4, 5, "de").addRun(9, 0, "zzzz");
  struct Case {
    std::int32_t row, col;
    std::uint16_t extra;
    std::int32_t expected;
  };
  // A run counts only when its column is strictly less than the one asked for, and `extra` is
  // added on top. Column 2 of row 4 stays 2, since "abc" starts there; column 6 with 2 extra gives
  // 6 + 3 + 2 + 2 = 13.
  for (const Case c : {Case{4, 2, 0, 2}, Case{4, 2, 1, 3}, Case{4, 3, 0, 6}, Case{4, 6, 2, 13},
                       Case{9, 0, 0, 0}, Case{9, 1, 0, 5}, Case{5, 8, 0, 8}}) {
    EXPECT_EQ(pane->overlayColumn(c.row, c.col, c.extra), c.expected) << c.row << "," << c.col;
  }
}

TEST_F(WindowText, FileBodyLineNumbers) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t top;
    std::uint16_t rows;
    std::string expected;
  };
  std::string many;
  for (int i = 1; i <= 10001; ++i) many += "L" + std::to_string(i) + "\n";
  // `top` counts from 0 while the printed numbers start at 1, so a top of 9998 shows 9999 first. A
  // final line feed opens one more, empty line with its own number; rows beyond that have no
  // number. Numbers are padded to four digits and grow wider when they need to.
  const std::vector<Case> cases = {
      {"letter and line feed", "a\n", 0, 3, "   1 a\n   2 \n"},
      {"empty file", "", 0, 2, "   1 \n"},
      {"scrolled past the end", "a\nb", 5, 2, "\n"},
      {"last line without line feed", "a\nb", 1, 2, "   2 b\n"},
      {"five digits", many, 9998, 3, "9999 L9999\n10000 L10000\n10001 L10001"},
      {"no rows", "abc", 0, 0, ""},
  };
  for (const Case& c : cases) {
    DrawPane pane = DrawPane::file("/f", c.text, c.rows);
    pane->view_top = c.top;
    EXPECT_EQ(body(pane), c.expected) << c.name;
    // A top beyond the last line is reported as it was set, not pulled back to the file's end.
    EXPECT_EQ(pane->topLine(), c.top) << c.name;
  }
}

// The line number of every row takes what the gutter width says, so text
// columns map to cells the same way in drawing, the cursor and the mouse.
TEST_F(WindowText, LineNumbersAreAsWideAsTheGutterOfTheirRow) {
  std::string many;
  for (int i = 1; i <= 100001; ++i) many += "x\n";
  DrawPane pane = DrawPane::file("/f", many, 4);
  // The last two tops put a change of digit count inside the four rows: 9997 shows the numbers
  // 9998 to 10001, and 99997 shows 99998 to 100001.
  for (const std::uint64_t top : {0u, 9997u, 99997u}) {
    pane->view_top = top;
    const std::string text = body(pane);
    std::size_t start = 0;
    for (std::uint64_t line = top; line < top + 4; ++line) {
      const std::size_t x = text.find('x', start);
      ASSERT_NE(x, std::string::npos);
      EXPECT_EQ(static_cast<std::int64_t>(x - start), gutterWidthForLine(static_cast<std::int64_t>(line)))
          << line;
      // Skips the letter and its line feed to reach the start of the next row.
      start = x + 2;
    }
  }
}

TEST_F(WindowText, RectangleTextInEitherOrder) {
  DrawPane pane = DrawPane::terminal(20, 3);
  pane->mode = PaneMode::tty;
  pane.feed("hello world\r\nsecond line\r\nx");
  // Window text: tag, "hello world", "second line", "x".
  struct Case {
    ButtonSelection rect;
    std::string expected;
  };
  // Each rectangle lists its two columns, then its two rows, with both ends included. Columns 6 to
  // 10 of rows 1 and 2 give "world" and " line". Columns left of 0 or past a line's end add
  // nothing, and rows after the last add no line feeds.
  const std::vector<Case> cases = {
      {{0, 4, 1, 1}, "hello"},   {{4, 0, 1, 1}, "hello"}, {{6, 10, 2, 1}, "world\n line"},
      {{-3, 1, 1, 2}, "he\nse"}, {{3, 3, 1, 1}, "l"},     {{0, 40, 3, 9}, "x"},
      {{2, 5, 7, 9}, ""},
  };
  for (const Case& c : cases) {
    auto text = pane->rectText(arena, c.rect);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.expected) << c.rect.start_col << "," << c.rect.end_col << " rows " << c.rect.start_row
                                 << "," << c.rect.end_row;
  }
}

TEST_F(WindowText, WordUnderAPoint) {
  DrawPane pane = DrawPane::terminal(30, 2);
  pane->mode = PaneMode::tty;
  pane.feed("ls /usr/bin;  echo a+b~c");
  struct Case {
    std::int32_t col;
    std::int32_t row;
    std::int32_t start, end; // expected columns
  };
  // The end column is the word's last character. A point on a separator takes the word that ends
  // just left of it, never one that starts to its right: column 11 selects 3 to 10, but column 13,
  // just before "echo", stays as it was.
  const std::vector<Case> cases = {
      {6, 1, 3, 10},                    // inside the path
      {3, 1, 3, 10},                    // on its first slash
      {11, 1, 3, 10},                   // the semicolon right after it
      {12, 1, 12, 12},                  // a space after the semicolon: nothing
      {13, 1, 13, 13},                  // a space before a word: nothing
      {18, 1, 14, 17},                  // the space right after "echo" selects it
      {20, 1, 19, 23},                  // plus and tilde are word characters
      {0, 1, 0, 1},    {40, 1, 40, 40}, // past the line
      {1, 0, 0, 1},                     // the tag's mode word
  };
  for (const Case& c : cases) {
    ButtonSelection rect{c.col, c.col, c.row, c.row};
    ASSERT_TRUE(pane->tagWordAt(arena, rect).has_value());
    EXPECT_EQ(rect.start_col, c.start) << c.col;
    EXPECT_EQ(rect.end_col, c.end) << c.col;
    EXPECT_EQ(rect.start_row, c.row);
    EXPECT_EQ(rect.end_row, c.row);
  }
  // Only a single point is widened.
  ButtonSelection drag{4, 6, 1, 1};
  ASSERT_TRUE(pane->tagWordAt(arena, drag).has_value());
  EXPECT_EQ(drag.start_col, 4);
  EXPECT_EQ(drag.end_col, 6);
}

TEST_F(WindowText, ScreenTextOfARegionWithoutRows) {
  DrawPane pane = DrawPane::terminal(10, 3);
  pane.feed("a\r\nb");
  screen::Screen& screen = pane->terminal.activeScreen();
  // Both lines fit on the screen, so nothing has scrolled off; a region without rows is an error,
  // not an empty text.
  auto history = Pane::screenText(arena, screen, screen::PointTag::history);
  ASSERT_FALSE(history.has_value());
  EXPECT_EQ(history.error(), Error::UnknownPoint);
  auto active = Pane::screenText(arena, screen, screen::PointTag::active);
  ASSERT_TRUE(active.has_value());
  // The unused third row is left out here, whereas `bodyText` fills up to the pane's height.
  EXPECT_EQ(*active, "a\nb");
}

} // namespace
} // namespace tolvik::workspace
