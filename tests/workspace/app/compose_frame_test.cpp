// The composed frame of an App of shell-less panes: the top bar and the
// screen outside panes in both themes, border feedback while hovering and
// dragging, and the stats box.

#include "workspace/app/app.h"
#include "workspace/app/support/app_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvik::workspace {
namespace {

using host::HostColor;
using testing::AppFixture;

// Feedback marks drawn over borders. Each is several bytes of UTF-8 but fills one cell, so the
// tests count cells, not bytes.
constexpr std::string_view kVertical = "\u254e";
constexpr std::string_view kHorizontal = "\u254c";

// Tests change the App's state, call compose(), then read cells back from the host frame. A
// reference from cell() points into that frame, so copy what must outlive the next compose().
class Compose : public ::testing::Test {
protected:
  AppFixture f;

  void compose() {
    // Each frame starts with an empty arena, so nothing allocated for the previous frame may be
    // used afterwards.
    f.app->frame_arena.reset();
    // A fatal assertion in a helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(composeFrame(*f.app, f.app->frame_arena));
  }
  const host::HostCell& cell(int col, int row) {
    return f.app->host.frame.cellAt(static_cast<std::uint16_t>(col), static_cast<std::uint16_t>(row));
  }
  std::string text(int col, int row) { return std::string(cell(col, row).grapheme.view()); }
  // Takes the row first, unlike text() and cell(), and `len` counts cells.
  std::string row(int r, int col, int len) {
    std::string out;
    for (int c = col; c < col + len; ++c) out += text(c, r);
    return out;
  }
  // Cells of `row` (or of `col`) holding the glyph.
  int countInRow(int r, std::string_view glyph) {
    int n = 0;
    for (int c = 0; c < f.app->screen_cols; ++c) n += text(c, r) == glyph ? 1 : 0;
    return n;
  }
  int countInColumn(int c, std::string_view glyph) {
    int n = 0;
    for (int r = 0; r < f.app->screen_rows; ++r) n += text(c, r) == glyph ? 1 : 0;
    return n;
  }
  // Two columns of 40: terminals 0 over 1, terminal 2 alone.
  void twoColumns() {
    // Column 0 covers cells 0 to 39 and column 1 cells 40 to 79. Row 0 belongs to the top bar,
    // which leaves 23 rows for panes.
    f.terminal(0);
    f.terminal(1);
    f.terminal(2);
    f.columns({{0, 1}, {2}});
    f.layout(80, 24);
  }
};

TEST_F(Compose, TopBarAndBackgroundInBothThemes) {
  struct Case {
    std::uint64_t theme;
    HostColor bar_bg, bar_fg, screen;
  };
  const Case cases[] = {
      {0, HostColor::rgb(0x2c, 0x2a, 0x3e), HostColor::rgb(0x96, 0x96, 0x96),
       HostColor::rgb(0x2a, 0x2a, 0x2a)},
      {1, HostColor::rgb(0xea, 0xff, 0xff), HostColor::rgb(0x00, 0x00, 0x00),
       HostColor::rgb(0x99, 0x99, 0x4c)},
  };
  f.layout(60, 10); // no pane: the whole screen is outside panes
  for (const Case& c : cases) {
    // The theme is a global, not part of the App, so it is set before each frame.
    theme_index = c.theme;
    compose();
    EXPECT_EQ(row(0, 0, 40), "Kill Newcol Tutor Debug Colors NextColor") << c.theme;
    // The first letter, the gap after "Kill" and the last letter: gaps between words carry the
    // bar's colours too.
    for (const int col : {0, 4, 39}) {
      EXPECT_EQ(cell(col, 0).style.bg, c.bar_bg) << c.theme << " " << col;
      EXPECT_EQ(cell(col, 0).style.fg, c.bar_fg) << c.theme << " " << col;
    }
    EXPECT_EQ(text(50, 0), " ");
    EXPECT_EQ(cell(59, 0).style.bg, c.bar_bg) << "the bar spans the screen";
    for (const auto& [col, r] : {std::pair{0, 1}, {30, 5}, {59, 9}}) {
      EXPECT_EQ(cell(col, r).style.bg, c.screen) << c.theme << " " << col << "," << r;
      EXPECT_EQ(text(col, r), " ");
    }
  }
}

TEST_F(Compose, HoverFeedbackOnBordersThatCanBeDragged) {
  twoColumns();
  const Rect upper = f.app->window_rects[0];
  const int upper_last = upper.y + upper.height - 1;
  struct Case {
    const char* name;
    int col, row;
    int vertical_col;   // -1: none
    int horizontal_row; // -1: none
  };
  // A border reacts only if something lies beyond it: the right edge of the last column and the
  // bottom of the lowest window show nothing.
  const Case cases[] = {
      {"last cell of the first column", 39, 10, 39, -1},
      {"last cell of the last column", 79, 10, -1, -1},
      {"last row of an upper window", 10, upper_last, -1, upper_last},
      {"last row of the lowest window", 10, 23, -1, -1},
      {"last row of the only window of column 1", 50, 23, -1, -1},
      {"inside a body", 20, 5, -1, -1},
  };
  for (const Case& c : cases) {
    f.app->pointer_col = static_cast<std::uint16_t>(c.col);
    f.app->pointer_row = static_cast<std::uint16_t>(c.row);
    compose();
    for (int col = 0; col < 80; ++col) {
      // Every column is counted, so a stray mark elsewhere fails as well. A full vertical line is
      // 23 cells, the 24 rows less the bar.
      const int want = col == c.vertical_col ? 23 : 0;
      const int got = countInColumn(col, kVertical);
      if (got != want) ADD_FAILURE() << c.name << ": column " << col << " holds " << got;
    }
    for (int r = 1; r < 24; ++r) {
      // The line spans only the window's own column, 40 of the 80 cells.
      const int want = r == c.horizontal_row ? 40 : 0;
      EXPECT_EQ(countInRow(r, kHorizontal), want) << c.name << ": row " << r;
    }
  }
}

TEST_F(Compose, FeedbackGlyphsKeepTheCellsColours) {
  twoColumns();
  compose();
  // Copied by value, because the next compose() redraws the cell.
  const host::HostStyle before = cell(39, 5).style;
  f.app->pointer_col = 39;
  f.app->pointer_row = 5;
  compose();
  EXPECT_EQ(text(39, 5), kVertical);
  EXPECT_EQ(cell(39, 5).style, before);
  EXPECT_EQ(cell(39, 5).width, 1u);
  EXPECT_FALSE(cell(39, 5).is_default);
}

TEST_F(Compose, DragFeedback) {
  twoColumns();
  // The pointer rests inside a body, so that hover feedback cannot be mistaken for drag feedback.
  f.app->pointer_col = 5;
  f.app->pointer_row = 5;
  f.app->drag = Drag{.kind = DragKind::column_border, .index = 0, .col = 25};
  compose();
  EXPECT_EQ(countInColumn(25, kVertical), 23);
  // The line follows the dragged position, and the border's present place at column 39 stays
  // unmarked.
  EXPECT_EQ(countInColumn(39, kVertical), 0);

  f.app->drag = Drag{.kind = DragKind::window_border, .index = 0, .position = 0, .border_row = 7};
  compose();
  EXPECT_EQ(countInRow(7, kHorizontal), 40);
  // The count alone would not show where the 40 marks are; this pins them to cells 0 to 39.
  EXPECT_EQ(row(7, 0, 40), [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += kHorizontal;
    return s;
  }());

  // Dragged right of every column: the marker goes to the last column.
  f.app->drag = Drag{.kind = DragKind::move_window, .index = 1, .col = 85, .row = 12};
  compose();
  // Column 85 is past the 80-cell screen, yet the line fills cells 40 to 79.
  EXPECT_EQ(countInRow(12, kHorizontal), 40);
  EXPECT_EQ(text(40, 12), kHorizontal);
  EXPECT_EQ(text(39, 12) == kHorizontal, false);
  // Unlike border feedback, the move marker brings its own colours.
  EXPECT_EQ(cell(60, 12).style.fg, HostColor::rgb(0x52, 0x52, 0x52));
  EXPECT_TRUE(cell(60, 12).style.bg.isDefault());

  f.app->drag = Drag{.kind = DragKind::move_window, .index = 1, .col = 10, .row = 12};
  compose();
  // Inside a column, the cell at the dragged position shows a half block in place of the line's
  // glyph.
  EXPECT_EQ(text(10, 12), "\u258c");
  EXPECT_EQ(cell(10, 12).style.fg, HostColor::rgb(0x52, 0x52, 0x52));
  EXPECT_EQ(text(0, 12), kHorizontal);
  EXPECT_EQ(text(39, 12), kHorizontal);
  EXPECT_EQ(text(40, 12) == kHorizontal, false);
}

TEST_F(Compose, StatsBox) {
  Pane* shell = f.terminal(0, nullptr, false, 78, 23);
  f.columns({{0}});
  f.layout(80, 24);
  f.app->resize_count = 3;
  compose();
  EXPECT_EQ(text(54, 1) == "\u256d", false) << "off until Debug";
  show_debug = true;
  compose();
  // The corners give a box of 26 by 6 cells against the right edge, just below the bar. Its four
  // lines of text start at column 55, in rows 2 to 5.
  EXPECT_EQ(text(54, 1), "\u256d");
  EXPECT_EQ(text(79, 1), "\u256e");
  EXPECT_EQ(text(54, 6), "\u2570");
  EXPECT_EQ(text(79, 6), "\u256f");
  // Read from the terminal itself, so the test does not depend on how many rows its scrollback
  // holds.
  const auto pos = shell->terminal.activeScreen().pages.scrollPosition();
  const std::string scroll = "scroll " + std::to_string(pos.offset) + "/" + std::to_string(pos.total);
  const std::string want[] = {"tolvik  resizes=3", "terms 1  cols 1", "active #0  78x23", scroll};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(row(2 + r, 55, static_cast<int>(want[r].size())), want[r]) << r;
    // A blank right after the text shows that the line ends there, with no further digits.
    EXPECT_EQ(text(55 + static_cast<int>(want[r].size()), 2 + r), " ") << r;
    EXPECT_EQ(cell(55, 2 + r).style.fg, HostColor::rgb(0x96, 0x96, 0x96));
  }
  EXPECT_EQ(cell(78, 3).style.bg, HostColor::rgb(0x2a, 0x2a, 0x2a)) << "the interior";

  // A file pane counts its lines.
  Pane* doc = f.file(1, "/x/y.txt", "a\nb\nc\n");
  // Three newlines make four lines, the last one empty, so the box must say 2/4.
  doc->view_top = 2;
  f.app->layout.insert(0, 1, 1);
  f.layout(80, 24);
  // The scroll line describes the active pane, so the file has to be made active first.
  f.app->active = 1;
  compose();
  // A file pane counts among the "terms" as well.
  EXPECT_EQ(row(3, 55, 15), "terms 2  cols 1");
  EXPECT_EQ(row(5, 55, 10), "scroll 2/4");
}

TEST_F(Compose, StatsBoxOnANarrowScreenStartsAtColumnZero) {
  f.terminal(0, nullptr, false, 18, 8);
  f.columns({{0}});
  f.layout(20, 10);
  show_debug = true;
  compose();
  // The box is 26 cells wide and the screen 20, so right alignment would start it at -6; it is
  // held at column 0 instead.
  EXPECT_EQ(text(0, 1), "\u256d");
  // The number after the equals sign is left out, as this test does not set the resize count.
  EXPECT_EQ(row(2, 1, 16), "tolvik  resizes=");
  EXPECT_EQ(row(3, 1, 15), "terms 1  cols 1");
}

} // namespace
} // namespace tolvik::workspace
