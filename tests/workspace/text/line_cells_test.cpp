// Where the bytes of a line stand on the screen, and the editor's steps by
// the same characters: one table of lines (CJK, emoji, zero-width-joiner
// sequences, combining marks, tabs, control bytes, cut UTF-8 sequences),
// checked through the mapping, the drawn frame (cursor, text, colours,
// selections) and mouse clicks. Cursors in marked texts are "|" before the
// byte the cursor is on.

#include "workspace/draw/theme.h"
#include "workspace/text/line_cells.h"
#include "workspace/text/utf8_steps.h"

#include "workspace/app/support/app_fixture.h"
#include "workspace/draw/support/draw_fixture.h"
#include "workspace/editor/support/editor_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tolvik::workspace {
namespace {

using host::WidthMethod;
using testing::DrawFrame;
using testing::DrawPane;
using testing::unmark;

// One drawn character. Its end is not stored: it is the start of the next entry, or the end of the
// line for the last.
struct Cluster {
  std::size_t start; // first byte
  std::uint32_t cell;
};

// Clusters stand in byte order and begin at byte 0, which the lookup in clusterIndex relies on.
// The total is given apart from them because the last cluster's width cannot be read off the
// starts.
struct LineCase {
  const char* name;
  std::string_view line;
  std::vector<Cluster> clusters;
  std::uint32_t cells; // of the whole line
  // The joiner sequence overrides this: under unicode its 18 bytes take two cells, so the z after
  // it stands on cell 3.
  WidthMethod method = WidthMethod::wcwidth;
};

const std::vector<LineCase>& lineCases() {
  // A literal is split after a hex escape when the next letter is itself a hex digit, since
  // "\x7fb" would be read as one escape. Being static, the table is built once and the returned
  // reference stays valid.
  static const std::vector<LineCase> cases = {
      {"printable ASCII", "ab c", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 4},
      {"CJK: two cells each",
       "漢字かな end",
       {{0, 0}, {3, 2}, {6, 4}, {9, 6}, {12, 8}, {13, 9}, {14, 10}, {15, 11}},
       12},
      {"one- two- and four-byte characters", "ü€😀x", {{0, 0}, {2, 1}, {5, 2}, {9, 4}}, 5},
      {"a combining mark stays with its letter",
       "Comb: e\xcc\x81x",
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {9, 7}},
       8},
      {"a zero-width-joiner sequence is one character",
       "a\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7z",
       {{0, 0}, {1, 1}, {19, 3}},
       4,
       WidthMethod::unicode},
      {"a cut sequence is one cell and the next byte starts afresh",
       "x \xc3( y \xf0\x9f\x98 end",
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {10, 8}, {11, 9}, {12, 10}, {13, 11}},
       12},
      {"stray bytes: one cell per maximal subpart", "\x80\xff\xe6\x97", {{0, 0}, {1, 1}, {2, 2}}, 3},
      {"a control byte is one cell",
       "a\x01\x7f"
       "b",
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
       4},
      {"a tab reaches the next stop", "\tgcc", {{0, 0}, {1, 8}, {2, 9}, {3, 10}}, 11},
      {"a tab after a wide character", "漢\tb", {{0, 0}, {3, 2}, {4, 8}}, 9},
      {"a lone mark after a tab takes no cell", "\t\xcc\x81x", {{0, 0}, {1, 8}, {3, 8}}, 9},
  };
  return cases;
}

// The cluster of the table that holds byte `b`.
std::size_t clusterIndex(const LineCase& c, std::size_t b) {
  // Goes on while the next cluster starts at or before b, so a byte inside a character finds that
  // character. With starts 0, 2, 5 and 9, byte 3 gives index 1. A byte past the end gives the last
  // cluster.
  std::size_t i = 0;
  while (i + 1 < c.clusters.size() && c.clusters[i + 1].start <= b) ++i;
  return i;
}
// The end is exclusive, so end minus start is the character's length in bytes.
std::size_t clusterEnd(const LineCase& c, std::size_t i) {
  return i + 1 < c.clusters.size() ? c.clusters[i + 1].start : c.line.size();
}

TEST(LineCells, BytesAndCellsBothWays) {
  for (const LineCase& c : lineCases()) {
    SCOPED_TRACE(c.name);
    std::vector<Cluster> found;
    LineCells cells(c.line, c.method);
    while (const auto cluster = cells.next()) found.push_back({cluster->start, cluster->cell});
    // Must stop the test on a mismatch, because the loop below indexes both vectors with one
    // counter.
    ASSERT_EQ(found.size(), c.clusters.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].start, c.clusters[i].start) << i;
      EXPECT_EQ(found[i].cell, c.clusters[i].cell) << i;
    }
    EXPECT_EQ(lineCells(c.line, c.method), c.cells);
    // Goes through the bytes inside a character too: they map to the cell where that character
    // starts.
    for (std::size_t b = 0; b < c.line.size(); ++b)
      EXPECT_EQ(cellOfByte(c.line, b, c.method), c.clusters[clusterIndex(c, b)].cell) << "byte " << b;
    // Past the end a byte is a cell, as a cursor after the text stands.
    EXPECT_EQ(cellOfByte(c.line, c.line.size() + 2, c.method), c.cells + 2);
    // The way back: the second cell of a wide character, or a cell in the middle of a tab, must
    // give the character's first byte.
    for (std::uint32_t cell = 0; cell < c.cells; ++cell) {
      const std::size_t b = byteOfCell(c.line, cell, c.method);
      const std::size_t i = clusterIndex(c, b);
      EXPECT_EQ(b, c.clusters[i].start) << "cell " << cell;
      const std::uint32_t next = i + 1 < c.clusters.size() ? c.clusters[i + 1].cell : c.cells;
      // The strict upper bound rules out clusters without a cell. In "\t\xcc\x81x" the mark and
      // the x both start on cell 8, and cell 8 has to give the x at byte 3, since for the mark the
      // range from 8 to 8 is empty.
      EXPECT_TRUE(c.clusters[i].cell <= cell && cell < next) << "cell " << cell << " shows byte " << b;
    }
    // Beyond the text one cell counts as one byte, the inverse of the check past the end above.
    EXPECT_EQ(byteOfCell(c.line, c.cells + 3, c.method), c.line.size() + 3);
  }
}

// The step functions take no width method, so they have to group the bytes of the joiner sequence
// just as the unicode mapping does, or the cursor could stop inside a drawn character.
TEST(LineCells, StepsGoByTheCharactersDrawn) {
  for (const LineCase& c : lineCases()) {
    SCOPED_TRACE(c.name);
    for (std::size_t b = 0; b < c.line.size(); ++b) {
      const std::size_t i = clusterIndex(c, b);
      EXPECT_EQ(sequenceStart(c.line, b), c.clusters[i].start) << "byte " << b;
      EXPECT_EQ(sequenceEnd(c.line, b), clusterEnd(c, i)) << "byte " << b;
      // Length is asked from the cluster's start, while the two checks before it begin at any byte
      // of the cluster.
      EXPECT_EQ(sequenceLength(c.line, c.clusters[i].start), clusterEnd(c, i) - c.clusters[i].start);
    }
    EXPECT_EQ(lastSequenceStart(c.line), c.clusters.back().start);
    // In a whole text the line feeds around a line are characters of their own.
    const std::string text = "z\n" + std::string(c.line) + "\n";
    // Offsets are shifted by 2 for the "z\n" in front.
    for (const Cluster& cluster : c.clusters) {
      EXPECT_EQ(sequenceStart(text, 2 + cluster.start), 2 + cluster.start);
      // Before the first cluster stands the line feed at byte 1. For a later one, the byte just
      // before its start is looked up to find the cluster it belongs to.
      EXPECT_EQ(previousSequence(text, 2 + cluster.start),
                cluster.start == 0 ? 1 : 2 + c.clusters[clusterIndex(c, cluster.start - 1)].start);
    }
    EXPECT_EQ(sequenceEnd(text, text.size() - 1), text.size());
  }
}

TEST(LineCells, TabsAtEveryColumn) {
  // Runs past two tab stops, so the tab is met just before, on and just after a stop.
  for (std::size_t k = 0; k < 17; ++k) {
    const std::string line = std::string(k, 'a') + "\tb";
    // The division rounds down and the 1 moves on to the next stop, so a tab that already stands
    // on a stop fills a whole step: with stops 8 apart, k = 7 gives 8 and k = 8 gives 16.
    const auto stop = static_cast<std::uint32_t>((k / kTabStop + 1) * kTabStop);
    EXPECT_EQ(cellOfByte(line, k, WidthMethod::wcwidth), k) << k;
    EXPECT_EQ(cellOfByte(line, k + 1, WidthMethod::wcwidth), stop) << k;
    // For k = 7 this is also the tab's first cell, as the tab is then one cell wide.
    EXPECT_EQ(byteOfCell(line, stop - 1, WidthMethod::wcwidth), k) << "the tab's last cell, " << k;
  }
}

// --- the drawn frame ---

// A file pane in a 40 × 6 frame at (0, 0): its text row r is frame row
// r + 1, and text cell c frame column 2 + 5 + c (gutter, line number).
constexpr Rect kRect{0, 0, 40, 6};
constexpr std::uint16_t kText = 2 + 5;

// The cell counts from the start of the text but the row is the frame's own, so the first text row
// is passed as 1.
const host::HostCell& textCell(const DrawFrame& frame, int cell, int row) {
  return frame.cell(static_cast<std::uint16_t>(kText + cell), static_cast<std::uint16_t>(row));
}

TEST(LineCellsDrawn, CursorStandsOnTheCellOfItsCharacter) {
  struct Case {
    const char* name;
    std::string_view marked;
    std::uint16_t cell;
  };
  // The expected cells differ from the byte offsets: the cursor after four CJK characters is at
  // byte 12 but on cell 8, and the one after "ab\t" is at byte 3 but on cell 8.
  const Case cases[] = {
      {"after four CJK characters", "漢字かな| end", 8},
      {"after ü€😀", "ü€😀|x", 4},
      {"on a letter with its mark", "Comb: |e\xcc\x81x", 6},
      {"after a letter with its mark", "Comb: e\xcc\x81|x", 7},
      {"after a cut sequence", "x \xc3(| y \xf0\x9f\x98 end", 4},
      {"after a cut four-byte sequence", "x \xc3( y \xf0\x9f\x98 |end", 9},
      {"on a tab", "ab|\tc", 2},
      {"after a tab", "ab\t|c", 8},
      {"past the end of a CJK line", "漢字|", 4},
  };
  for (const Case& c : cases) {
    const testing::Marked m = unmark(c.marked);
    DrawPane pane = DrawPane::file("/u.txt", m.text + "\nnext\n", 5);
    pane->cursor_placed = true;
    // Row and column come from the marker, and the column is a byte offset, so turning it into a
    // cell is left to the drawing.
    pane->cursor_row = static_cast<std::int32_t>(m.cursor.row);
    pane->cursor_col = static_cast<std::int32_t>(m.cursor.col);
    DrawFrame frame(40, 6);
    ASSERT_TRUE(frame.draw(pane, kRect, true));
    EXPECT_TRUE(frame.screen().cursor_visible) << c.name;
    EXPECT_EQ(frame.screen().cursor_col, kText + c.cell) << c.name;
    EXPECT_EQ(frame.screen().cursor_row, 1) << c.name;
  }
}

TEST(LineCellsDrawn, EveryByteIsShownWhereTheMappingPutsIt) {
  struct Case {
    std::string_view line;
    std::vector<std::pair<std::uint16_t, std::string_view>> cells; // text cell, what it shows
  };
  // A cut sequence shows one U+FFFD however many bytes it has: the three bytes from byte 7 fill
  // cell 7 and the space follows on 8. The control byte 0x01 shows its picture U+2401, and the
  // cells of a tab show spaces.
  const Case cases[] = {
      {"x \xc3( y \xf0\x9f\x98 end",
       {{0, "x"},
        {2, "\xef\xbf\xbd"},
        {3, "("},
        {4, " "},
        {5, "y"},
        {7, "\xef\xbf\xbd"},
        {8, " "},
        {9, "e"}}},
      {"\tgcc", {{0, " "}, {7, " "}, {8, "g"}, {10, "c"}}},
      {"a\tb\tc", {{1, " "}, {8, "b"}, {16, "c"}}},
      {"漢\tb", {{0, "漢"}, {8, "b"}}},
      {"Comb: e\xcc\x81x", {{6, "e\xcc\x81"}, {7, "x"}}},
      {"a\x01"
       "b",
       {{1, "\xe2\x90\x81"}, {2, "b"}}},
  };
  for (const Case& c : cases) {
    DrawPane pane = DrawPane::file("/u.txt", c.line, 5);
    DrawFrame frame(40, 6);
    ASSERT_TRUE(frame.draw(pane, kRect, true));
    for (const auto& [cell, shown] : c.cells)
      EXPECT_EQ(frame.text(static_cast<std::uint16_t>(kText + cell), 1), shown)
          << ::testing::PrintToString(std::string(c.line)) << " cell " << cell;
  }
}

TEST(LineCellsDrawn, ColoursAndSelectionsCoverTheirCharactersCells) {
  syntax_colors = true;
  const Theme& theme = currentTheme();
  // A string of two CJK characters, then a keyword; a tab, then a keyword.
  DrawPane pane = DrawPane::file("/u.c", "\"日本\" int\n\tint\n", 5);
  // One digit for each byte, not each cell: 2 is string and 1 is keyword. The quotes and the two
  // three-byte characters make the eight 2s, and the line feed and the tab are the two 0s between
  // the keywords.
  pane.setHighlight("22222222011100111");
  DrawFrame frame(40, 6);
  ASSERT_TRUE(frame.draw(pane, kRect, false));
  // The string is 8 bytes but 6 cells: a quote on 0, the characters from 1 and 3, and the closing
  // quote on 5. Colours laid out by bytes would run over the space on cell 6.
  for (const int cell : {0, 1, 3, 5})
    EXPECT_EQ(textCell(frame, cell, 1).style.fg, theme.uiColor(Ui::string)) << cell;
  for (const int cell : {7, 8, 9})
    EXPECT_EQ(textCell(frame, cell, 1).style.fg, theme.uiColor(Ui::keyword)) << cell;
  EXPECT_NE(textCell(frame, 6, 1).style.fg, theme.uiColor(Ui::string));
  for (const int cell : {8, 9, 10})
    EXPECT_EQ(textCell(frame, cell, 2).style.fg, theme.uiColor(Ui::keyword)) << cell;
  EXPECT_NE(textCell(frame, 7, 2).style.fg, theme.uiColor(Ui::keyword));

  // From 字 to か: both cells of each, nothing of 漢 or な.
  DrawPane sel = DrawPane::file("/u.txt", "漢字かな\n", 5);
  sel->char_selection_active = true;
  // Row and byte, as for the cursor. The character under the cursor is part of the selection, so
  // bytes 3 to 8 are covered, which are cells 2 to 5.
  sel->char_selection_anchor = {0, 3};
  sel->cursor_placed = true;
  sel->cursor_row = 0;
  sel->cursor_col = 6;
  DrawFrame selected(40, 6);
  ASSERT_TRUE(selected.draw(sel, kRect, true));
  const host::HostColor bg = hostRgb(kSelectionBackground);
  // Compares for equality with the expected truth value, so a cell wrongly left out and one
  // wrongly covered both fail.
  for (std::uint16_t cell = 0; cell < 8; ++cell)
    EXPECT_EQ(textCell(selected, cell, 1).style.bg == bg, cell >= 2 && cell <= 5) << cell;
}

TEST(LineCellsDrawn, TheTagCursorAndSelectionStandOnTheirCharacters) {
  DrawPane pane = DrawPane::file("/u.txt", "", 5);
  pane.setTagText(" 日本 x");
  pane->tag_edited = true;
  pane->tag_edit = true;
  pane->tag_cursor = 7; // the space after 本
  DrawFrame frame(40, 6);
  ASSERT_TRUE(frame.draw(pane, kRect, true));
  // The name and path are drawn before the editable text, and tag_cursor does not count them. Byte
  // 7 comes after a space and two wide characters, so it stands 5 cells into the text.
  const std::size_t prefix = std::string_view("nm /u.txt").size();
  EXPECT_EQ(frame.screen().cursor_col, 2 + prefix + 5);
  pane->tag_selection_active = true;
  pane->tag_anchor = 1;
  // The cursor is on the first byte of 本, and the selection still takes in both of its cells: 1 to
  // 4 in all.
  pane->tag_cursor = 4; // 日 and 本
  frame.resetArena();
  ASSERT_TRUE(frame.draw(pane, kRect, true));
  const host::HostColor bg = hostRgb(kSelectionBackground);
  for (std::size_t cell = 0; cell < 7; ++cell)
    EXPECT_EQ(frame.cell(static_cast<std::uint16_t>(2 + prefix + cell), 0).style.bg == bg,
              cell >= 1 && cell <= 4)
        << cell;
}

TEST(LineCellsClicks, AClickLandsOnTheCharacterDrawnThere) {
  testing::AppFixture f;
  Pane* doc = f.file(0, "/nowhere/u.txt", "漢字かな end\n\tx\nx \xc3( y\n");
  f.columns({{0}});
  f.layout(80, 24);
  // Read after the layout call, which needs the columns set first; the click positions are worked
  // out from this rectangle.
  const Rect r = f.app->window_rects[0];
  // A cell of the body's text, after the gutter and the 5-column line numbers.
  auto click = [&](int col, int row) { f.click(r.x + 2 + 5 + col, r.y + 1 + row); };
  struct Case {
    int cell;
    int row;
    std::int32_t byte;
  };
  // Either cell of a wide character gives its first byte: な covers cells 6 and 7 and starts at
  // byte 9. The tab's cells 0 to 7 give byte 0, and the text after it begins on cell 8 at byte 1.
  const Case cases[] = {
      {0, 0, 0}, {1, 0, 0}, {2, 0, 3}, {7, 0, 9}, {8, 0, 12}, {9, 0, 13}, // 漢字かな end
      {0, 1, 0}, {7, 1, 0}, {8, 1, 1},                                    // \tx
      {2, 2, 2}, {3, 2, 3}, {5, 2, 5},                                    // x \xc3( y
  };
  // The clicks share one pane, so each case starts from the cursor the one before it left.
  for (const Case& c : cases) {
    click(c.cell, c.row);
    EXPECT_EQ(doc->cursor_row, c.row) << c.cell;
    EXPECT_EQ(doc->cursor_col, c.byte) << "row " << c.row << " cell " << c.cell;
  }
}

TEST(LineCellsEditing, UpAndDownKeepTheCellColumn) {
  struct Case {
    const char* name;
    std::string_view before;
    std::string_view keys;
    std::string_view after;
  };
  // The cell is kept, not the byte: e on cell 4 leads to か at byte 6, and back from there to byte
  // 4. In "jj" the wanted cell 6 outlasts the stop on the short line, while in "jhj" the h sets it
  // to 0.
  const Case cases[] = {
      {"ASCII to CJK: the character on that cell", "abcd|e\n漢字かな", "j", "abcde\n漢字|かな"},
      {"CJK to ASCII", "漢字|かな\nabcdefgh", "j", "漢字かな\nabcd|efgh"},
      {"a tab's cells land on the tab", "abc|d\n\tx", "j", "abcd\n|\tx"},
      {"after a tab", "\t|x\n12345678901", "j", "\tx\n12345678|901"},
      {"the column is kept across a shorter line", "abcdef|g\nab\nabcdefgh", "jj", "abcdefg\nab\nabcdef|gh"},
      {"and forgotten after a sideways move", "abcdef|g\nab\nabcdefgh", "jhj", "abcdefg\nab\n|abcdefgh"},
  };
  for (const Case& c : cases) {
    testing::EditorPane e = testing::EditorPane::marked(c.before);
    e.keys(c.keys);
    EXPECT_EQ(e.markedText(), c.after) << c.name;
  }
}

} // namespace
} // namespace tolvik::workspace
