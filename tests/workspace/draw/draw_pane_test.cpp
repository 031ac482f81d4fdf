#include "host/utf8.h"
#include "workspace/app/app.h"
#include "workspace/draw/theme.h"
#include "workspace/text/gutter.h"

#include "workspace/draw/support/draw_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvik::workspace {
namespace {

using host::HostCell;
using host::HostColor;
using host::HostUnderline;
using testing::DrawFrame;
using testing::DrawPane;

using namespace std::string_literals;

// Whether every cell of the frame holds text the host terminal shows as
// text: no control byte, no ill-formed UTF-8.
::testing::AssertionResult onlyPrintableText(const host::HostScreen& screen) {
  for (std::size_t i = 0; i < screen.cells.size(); ++i) {
    const std::string_view text = screen.cells[i].grapheme.view();
    if (!host::isPrintableText(text)) {
      return ::testing::AssertionFailure() << "cell " << i % screen.width << "," << i / screen.width
                                           << " holds " << ::testing::PrintToString(std::string(text));
    }
  }
  return ::testing::AssertionSuccess();
}

HostColor rgb(std::uint32_t v) {
  return HostColor::rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                        static_cast<std::uint8_t>(v));
}

// Every test runs in both themes. Panes sit at (0, 1) in a 24 × 7 frame: the
// pane window starts at frame column 2, its tag on frame row 1.
class DrawPaneTest : public ::testing::TestWithParam<std::uint64_t> {
protected:
  static constexpr Rect kRect{0, 1, 24, 6};

  void SetUp() override {
    theme_index = GetParam();
    syntax_colors = true;
  }
  void TearDown() override {
    theme_index = 0;
    syntax_colors = true;
  }
  const Theme& theme() const { return kThemes[GetParam()]; }
  HostColor fg() const { return theme().foregroundColor(); }
  HostColor bg() const { return theme().backgroundColor(); }
  HostColor ui(Ui role) const { return theme().uiColor(role); }
  // The palette rule: loam's own colours for the 16 standard ones.
  HostColor palette(std::uint8_t i, std::uint32_t loam) const {
    return GetParam() == 1 && i < 16 ? rgb(loam) : HostColor::indexed(i);
  }

  // A cell in pane-window coordinates (row 0 the tag).
  const HostCell& at(std::uint16_t col, std::uint16_t row) const { return frame.cell(col + 2, row + 1); }
  std::string text(std::uint16_t row, std::uint16_t len) const { return frame.rowText(row + 1, 2, len); }
  void draw(DrawPane& pane, bool active = true, Rect rect = kRect) {
    ASSERT_TRUE(frame.draw(pane, rect, active));
  }

  DrawFrame frame{24, 7};
};

INSTANTIATE_TEST_SUITE_P(Themes, DrawPaneTest, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<std::uint64_t>& param) {
                           return std::string(kThemes[param.param].name);
                         });

TEST_P(DrawPaneTest, TagBodyGutterAndCursor) {
  DrawPane pane = DrawPane::terminal(22, 5);
  pane.feed("hello");
  draw(pane);

  EXPECT_EQ(text(0, 10), "nm ? Del  ");
  for (std::uint16_t c = 0; c < 22; ++c) {
    const HostColor tag_fg = c < 8 ? ui(Ui::tag_text) : HostColor{};
    EXPECT_EQ(at(c, 0).style, (host::HostStyle{tag_fg, ui(Ui::tag_background), {}})) << c;
  }
  EXPECT_EQ(text(1, 6), "hello ");
  EXPECT_EQ(at(0, 1).style, (host::HostStyle{fg(), bg(), {}}));
  EXPECT_FALSE(at(0, 1).is_default);
  // Accent box, then a thumb over the whole track: everything is visible.
  for (std::uint16_t c = 0; c < 2; ++c) {
    EXPECT_EQ(frame.cell(c, 1).style.bg, rgb(0x6e4fd0));
    for (std::uint16_t r = 2; r < 7; ++r) EXPECT_EQ(frame.cell(c, r).style.bg, ui(Ui::scrollbar_thumb)) << r;
  }
  // The shell's cursor, as the editor starts there.
  EXPECT_TRUE(frame.screen().cursor_visible);
  EXPECT_EQ(frame.screen().cursor_col, 2 + 5);
  EXPECT_EQ(frame.screen().cursor_row, 1 + 1);

  DrawFrame other(24, 7);
  ASSERT_TRUE(other.draw(pane, kRect, false));
  EXPECT_EQ(other.cell(0, 1).style.bg, rgb(0x383c54));
  EXPECT_FALSE(other.screen().cursor_visible);
}

TEST_P(DrawPaneTest, RowsBelowTheTerminalKeepTheBlankFill) {
  DrawPane pane = DrawPane::terminal(22, 2);
  draw(pane);
  // Row 3 of the pane window lies below the terminal's two rows.
  const HostCell& below = at(4, 3);
  EXPECT_EQ(below.is_default, !theme().background.has_value());
  EXPECT_EQ(below.style.bg, bg());
  EXPECT_EQ(below.grapheme, " ");
}

TEST_P(DrawPaneTest, TooSmallRectanglesDrawLittleOrNothing) {
  DrawPane pane = DrawPane::terminal(22, 5);
  draw(pane, true, Rect{0, 1, 2, 6});
  draw(pane, true, Rect{0, 1, 24, 0});
  for (const HostCell& cell : frame.screen().cells) EXPECT_EQ(cell, HostCell{});

  draw(pane, true, Rect{0, 1, 24, 1});
  EXPECT_EQ(text(0, 4), "nm ?");
  EXPECT_EQ(frame.cell(0, 1).style.bg, rgb(0x6e4fd0));
  EXPECT_EQ(frame.cell(0, 2), HostCell{});
  EXPECT_EQ(frame.cell(2, 2), HostCell{});
}

TEST_P(DrawPaneTest, TerminalCellStyles) {
  DrawPane pane = DrawPane::terminal(22, 5);
  pane.feed("\x1b[31mR\x1b[42mG\x1b[0;1;3;4mB\x1b[m\x1b[38;2;1;2;3mT\x1b[m\x1b[91mH\x1b[38;5;200mX\x1b[m"
            "\x1b[2;7;9;5;8;4:3mF\x1b[m\r\n"
            "\x1b[44m\x1b[K\x1b[m\r\n"
            "ab\x1b[48;2;9;8;7m\x1b[K\x1b[m");
  draw(pane);
  struct Case {
    std::uint16_t col, row;
    const char* text;
    host::HostStyle style;
  };
  host::HostStyle bold_italic{fg(), bg(), {}, HostUnderline::single};
  bold_italic.bold = true;
  bold_italic.italic = true;
  host::HostStyle flags{fg(), bg(), {}, HostUnderline::curly};
  flags.dim = flags.reverse = flags.strikethrough = flags.blink = flags.invisible = true;
  const std::vector<Case> cases = {
      {0, 1, "R", {palette(1, 0xaa2222), bg(), {}}},
      {1, 1, "G", {palette(1, 0xaa2222), palette(2, 0x228022), {}}},
      {2, 1, "B", bold_italic},
      {3, 1, "T", {rgb(0x010203), bg(), {}}},
      {4, 1, "H", {palette(9, 0xcc3333), bg(), {}}},
      {5, 1, "X", {HostColor::indexed(200), bg(), {}}},
      {6, 1, "F", flags},
      {7, 1, " ", {fg(), bg(), {}}},
      // Erased in colour: the cells carry only a background.
      {0, 2, " ", {fg(), palette(4, 0x2244bb), {}}},
      {21, 2, " ", {fg(), palette(4, 0x2244bb), {}}},
      {1, 3, "b", {fg(), bg(), {}}},
      {2, 3, " ", {fg(), rgb(0x090807), {}}},
      {21, 3, " ", {fg(), rgb(0x090807), {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(at(c.col, c.row).grapheme, c.text) << c.col << "," << c.row;
    EXPECT_EQ(at(c.col, c.row).style, c.style) << c.col << "," << c.row;
    EXPECT_FALSE(at(c.col, c.row).is_default);
  }

  // Colors off: the theme's colours only, no attributes.
  syntax_colors = false;
  DrawFrame plain(24, 7);
  ASSERT_TRUE(plain.draw(pane, kRect, true));
  for (const Case& c : cases) {
    // Blanks past the printed text keep the pane window's fill.
    const bool printed = c.row == 3 ? c.col < 2 : c.row == 1 && c.col < 7;
    EXPECT_EQ(plain.cell(c.col + 2, c.row + 1).style,
              (host::HostStyle{printed ? fg() : HostColor{}, bg(), {}}))
        << c.col << "," << c.row;
  }
}

TEST_P(DrawPaneTest, WideCharactersAreStyledByTheirLeftHalf) {
  DrawPane pane = DrawPane::terminal(22, 5);
  pane.feed("\x1b[31m\xe4\xb8\xad\x1b[mz");
  draw(pane);
  EXPECT_EQ(at(0, 1).grapheme, "\xe4\xb8\xad");
  EXPECT_EQ(at(0, 1).width, 2);
  EXPECT_EQ(at(0, 1).style.fg, palette(1, 0xaa2222));
  // The right half is what the pane window's fill left there.
  EXPECT_EQ(at(1, 1).style.fg, HostColor{});
  EXPECT_EQ(at(1, 1).is_default, !theme().background.has_value());
  EXPECT_EQ(at(2, 1).grapheme, "z");
}

TEST_P(DrawPaneTest, PromptRowsShowOnlyInTtyMode) {
  DrawPane pane = DrawPane::terminal(22, 5);
  pane.feed("\x1b]133;A;cl=line\x07\x1b[32m$ \x1b[m\x1b]133;B\x07ls\r\n\x1b]133;C\x07out\r\n");
  draw(pane);
  EXPECT_EQ(text(1, 4), "    ");
  EXPECT_EQ(text(2, 3), "out");
  // The row's cells keep their colours; only the text is gone.
  EXPECT_EQ(at(0, 1).style.fg, palette(2, 0x228022));
  pane->mode = PaneMode::tty;
  draw(pane);
  EXPECT_EQ(text(0, 2), "sy");
  EXPECT_EQ(text(1, 4), "$ ls");
}

TEST_P(DrawPaneTest, OverlayTextInPlainColoursAndTheRowKeepsItsColumns) {
  DrawPane pane = DrawPane::terminal(22, 5);
  pane.feed("\x1b[31mabcdef\x1b[m");
  pane.addRun(0, 2, "XY");
  pane->mode = PaneMode::insert;
  pane->cursor_placed = true;
  pane->cursor_row = 0;
  pane->cursor_col = 4;
  draw(pane);
  EXPECT_EQ(text(1, 8), "abXYcdef");
  // Colours stay with the terminal's columns: "ef" moved onto the blank
  // columns 6 and 7, and "cd" shows in the red of "ef".
  for (std::uint16_t c = 0; c < 8; ++c) {
    const bool red = c < 2 || c == 4 || c == 5;
    EXPECT_EQ(at(c, 1).style.fg, red ? palette(1, 0xaa2222) : fg()) << c;
  }
  // Insert mode: after the run left of the cursor; normal mode: the column itself.
  EXPECT_EQ(frame.screen().cursor_col, 2 + 6);
  pane->mode = PaneMode::normal;
  draw(pane);
  EXPECT_EQ(frame.screen().cursor_col, 2 + 4);
  EXPECT_EQ(frame.screen().cursor_row, 1 + 1);
  pane->mode = PaneMode::tty;
  draw(pane);
  EXPECT_EQ(text(1, 8), "abcdef  ");
  EXPECT_EQ(frame.screen().cursor_col, 2 + 6);
}

TEST_P(DrawPaneTest, Selections) {
  DrawPane pane = DrawPane::terminal(22, 5);
  pane.feed("\x1b[1mbold\x1b[m\r\nline2\r\nline3");
  pane->button_selections[0] = {3, 1, 0, 1, SelectionState::dragging};
  pane->button_selections[2] = {9, 9, 3, 3, SelectionState::released};
  draw(pane);
  for (std::uint16_t r = 0; r < 2; ++r) {
    for (std::uint16_t c = 0; c < 6; ++c) {
      const bool in = c >= 1 && c <= 3;
      EXPECT_EQ(at(c, r).style.bg == rgb(0x2c4674), in) << c << "," << r;
      if (in) {
        EXPECT_EQ(at(c, r).style.fg, rgb(0xd2d2d2));
      }
    }
  }
  EXPECT_TRUE(at(1, 1).style.bold);
  EXPECT_NE(at(9, 3).style.bg, rgb(0x642c58));

  // Line and character selections show in normal mode only.
  pane->button_selections[0].state = SelectionState::none;
  pane->line_selection_active = true;
  pane->line_selection_anchor = 2;
  pane->line_selection_end = 1;
  pane->char_selection_active = true;
  pane->char_selection_anchor = {0, 3};
  pane->cursor_row = 0;
  pane->cursor_col = 1;
  pane->cursor_placed = true;
  draw(pane);
  const HostColor sel = rgb(0x4a3a1e);
  for (std::uint16_t c = 0; c < 22; ++c) {
    EXPECT_EQ(at(c, 1).style.bg == sel, c >= 1 && c <= 3) << c;
    EXPECT_EQ(at(c, 2).style.bg, sel) << c;
    EXPECT_EQ(at(c, 3).style.bg, sel) << c;
    EXPECT_NE(at(c, 4).style.bg, sel) << c;
  }
  EXPECT_EQ(at(2, 1).style.fg, rgb(0xd8c8a8));
  pane->mode = PaneMode::insert;
  draw(pane);
  EXPECT_NE(at(2, 2).style.bg, sel);

  // The row just above the view is not shown, so nothing of it lands on the tag.
  pane->mode = PaneMode::normal;
  pane->line_selection_anchor = pane->line_selection_end = -1;
  pane->char_selection_anchor = {-1, 0};
  pane->cursor_row = -1;
  pane.addRun(-1, 0, "zz");
  draw(pane);
  for (std::uint16_t c = 0; c < 22; ++c) EXPECT_EQ(at(c, 0).style.bg, ui(Ui::tag_background)) << c;
  EXPECT_NE(frame.screen().cursor_row, 1);
}

TEST_P(DrawPaneTest, TagSelectionAndCursor) {
  DrawPane pane = DrawPane::terminal(22, 5);
  pane.setTagText(" Look here");
  pane->tag_edit = true;
  pane->tag_selection_active = true;
  pane->tag_anchor = 3;
  pane->tag_cursor = 1;
  draw(pane);
  // "nm ?" is the prefix (4 bytes): its ending starts at column 4.
  EXPECT_EQ(text(0, 14), "nm ? Look here");
  for (std::uint16_t c = 0; c < 12; ++c) {
    EXPECT_EQ(at(c, 0).style.bg == rgb(0x4a3a1e), c >= 5 && c <= 7) << c;
  }
  EXPECT_EQ(frame.screen().cursor_col, 2 + 5);
  EXPECT_EQ(frame.screen().cursor_row, 1);
}

TEST_P(DrawPaneTest, FilePaneGutterSyntaxAndDrag) {
  DrawPane pane = DrawPane::file("/src/a.c", "int x = 1; // c\n\"s\"\n", 5);
  pane.setHighlight("1110000030044440222000");
  draw(pane, false);
  EXPECT_EQ(text(0, 24).substr(0, 21), "nm /src/a.c Save Del ");
  EXPECT_EQ(text(1, 20), "   1 int x = 1; // c");
  EXPECT_EQ(text(3, 6), "   3  ");
  EXPECT_EQ(at(4, 3).style.fg, ui(Ui::line_number));
  EXPECT_EQ(at(0, 4).style.fg, ui(Ui::line_number)); // no line 4, the gutter colour all the same
  struct Case {
    std::uint16_t col, row;
    HostColor fg;
    bool bold;
  };
  for (const Case& c : {Case{5, 1, ui(Ui::keyword), true}, Case{7, 1, ui(Ui::keyword), true},
                        Case{8, 1, fg(), false}, Case{13, 1, ui(Ui::number), false},
                        Case{17, 1, ui(Ui::comment), true}, Case{19, 1, ui(Ui::comment), true},
                        Case{5, 2, ui(Ui::string), false}, Case{7, 2, ui(Ui::string), false}}) {
    EXPECT_EQ(at(c.col, c.row).style.fg, c.fg) << c.col << "," << c.row;
    EXPECT_EQ(at(c.col, c.row).style.bold, c.bold) << c.col << "," << c.row;
  }
  EXPECT_EQ(at(1, 3).style.fg, ui(Ui::line_number));
  // The middle drag starts after the line numbers, on the tag row too.
  pane->button_selections[1] = {0, 7, 0, 1, SelectionState::dragging};
  draw(pane, false);
  for (std::uint16_t r = 0; r < 2; ++r) {
    EXPECT_NE(at(4, r).style.bg, rgb(0x2c6038)) << r;
    EXPECT_EQ(at(5, r).style.bg, rgb(0x2c6038)) << r;
    EXPECT_EQ(at(7, r).style.bg, rgb(0x2c6038)) << r;
    EXPECT_NE(at(8, r).style.bg, rgb(0x2c6038)) << r;
  }
  syntax_colors = false;
  draw(pane, false);
  EXPECT_EQ(at(8, 1).style.fg, fg());
  EXPECT_FALSE(at(8, 1).style.bold);
}

TEST_P(DrawPaneTest, FilePaneBodyColoursAndCursor) {
  DrawPane pane = DrawPane::file("/a", "ab\ncd\n", 5);
  pane->view_top = 1;
  draw(pane);
  EXPECT_EQ(text(1, 7), "   2 cd");
  EXPECT_EQ(at(6, 1).style, (host::HostStyle{fg(), bg(), {}}));
  EXPECT_EQ(at(10, 4).style.bg, bg());
  // Not placed: the first visible line, column 0, after the line numbers.
  EXPECT_EQ(frame.screen().cursor_col, 2 + 5);
  EXPECT_EQ(frame.screen().cursor_row, 1 + 1);
  pane->cursor_placed = true;
  pane->cursor_row = 2;
  pane->cursor_col = 1;
  pane->overlay_cursor = 0;
  draw(pane);
  EXPECT_EQ(frame.screen().cursor_col, 2 + 6);
  EXPECT_EQ(frame.screen().cursor_row, 1 + 2);
}

TEST_P(DrawPaneTest, ScrollbarThumb) {
  struct Case {
    std::uint64_t lines;
    std::uint16_t height;
    std::uint64_t top;
    std::vector<bool> thumb; // per track row
  };
  const std::vector<Case> cases = {
      {1000, 2, 0, {true}},
      {3, 7, 0, {true, true, true, true, true, true}},
      {100, 11, 50, {false, false, false, false, false, true, false, false, false, false}},
  };
  for (const Case& c : cases) {
    std::string text_;
    for (std::uint64_t i = 1; i < c.lines; ++i) text_ += "x\n";
    DrawPane pane = DrawPane::file("/f", text_, static_cast<std::uint16_t>(c.height - 1));
    pane->view_top = c.top;
    DrawFrame tall(24, 12);
    ASSERT_TRUE(tall.draw(pane, Rect{0, 1, 24, c.height}, true));
    for (std::size_t i = 0; i < c.thumb.size(); ++i) {
      const HostColor expected = c.thumb[i] ? ui(Ui::scrollbar_thumb) : ui(Ui::screen_background);
      EXPECT_EQ(tall.cell(0, static_cast<std::uint16_t>(i + 2)).style.bg, expected)
          << c.lines << " row " << i;
      EXPECT_EQ(tall.cell(1, static_cast<std::uint16_t>(i + 2)).style.bg, expected)
          << c.lines << " row " << i;
    }
  }
}

TEST_P(DrawPaneTest, TerminalScrollbarFollowsTheScrollback) {
  DrawPane pane = DrawPane::terminal(22, 5);
  for (int i = 0; i < 15; ++i) pane.feed("line\r\n");
  // 16 rows, the last 5 visible: 8 track rows, thumb 8·11/16 = 5, 8·5/16 = 2 long.
  DrawFrame tall(24, 10);
  ASSERT_TRUE(tall.draw(pane, Rect{0, 1, 24, 9}, true));
  for (std::uint16_t i = 0; i < 8; ++i) {
    EXPECT_EQ(tall.cell(0, static_cast<std::uint16_t>(i + 2)).style.bg,
              i == 5 || i == 6 ? ui(Ui::scrollbar_thumb) : ui(Ui::screen_background))
        << i;
  }
}

TEST_P(DrawPaneTest, ImageMosaicCentredInEitherPalette) {
  DrawPane pane = DrawPane::image("/p.png", 5);
  std::vector<MosaicCell> cells(4);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    cells[i].glyph = {'A', static_cast<char>('0' + i), 0, 0};
    cells[i].glyph[0] = static_cast<char>('a' + i);
    cells[i].glyph_len = 1;
    cells[i].fg = static_cast<std::uint8_t>(i);
    cells[i].bg = static_cast<std::uint8_t>(15 - i);
  }
  cells[3].glyph = {'\x1b', 0, 0, 0}; // never written raw
  pane.setMosaic(cells, 2, 2);
  draw(pane);
  EXPECT_EQ(text(0, 34 - 24), "img /p.png");
  // Body 22 × 5: left margin 10, top margin 1.
  EXPECT_EQ(at(10, 2).grapheme, "a");
  EXPECT_EQ(at(11, 2).grapheme, "b");
  EXPECT_EQ(at(10, 3).grapheme, "c");
  EXPECT_EQ(at(11, 3).grapheme, "\xef\xbf\xbd");
  EXPECT_EQ(at(11, 2).style, (host::HostStyle{rgb(0xffffff), rgb(0x6c5eb5), {}}));
  EXPECT_EQ(at(11, 2).width, 1);
  EXPECT_EQ(frame.cell(0, 3).style.bg, ui(Ui::screen_background));
  pane->term_palette = true;
  draw(pane);
  EXPECT_EQ(at(11, 2).style, (host::HostStyle{HostColor::indexed(1), HostColor::indexed(14), {}}));
  EXPECT_EQ(at(10, 1).style.bg, bg());
}

TEST_P(DrawPaneTest, ImagePlacementSize) {
  struct Case {
    std::uint16_t width, height;
    std::optional<host::HostImagePlacement::Size> size;
  };
  // A 24 × 7 frame of 240 × 140 pixels: 10 × 20 pixel cells; the body is
  // 22 × 5 cells, 220 × 100 pixels.
  const std::vector<Case> cases = {
      {200, 100, std::nullopt},
      {900, 100, host::HostImagePlacement::Size{std::nullopt, 22}},
      {100, 300, host::HostImagePlacement::Size{5, std::nullopt}},
      {400, 400, host::HostImagePlacement::Size{5, std::nullopt}},
      {900, 200, host::HostImagePlacement::Size{std::nullopt, 22}},
  };
  for (const Case& c : cases) {
    DrawFrame pix(24, 7, 240, 140);
    DrawPane pane = DrawPane::image("/p.png", 5);
    pane->host_image = HostImage{7, c.width, c.height};
    ASSERT_TRUE(pix.draw(pane, kRect, true));
    const HostCell& cell = pix.cell(2, 2);
    ASSERT_TRUE(cell.image.has_value()) << c.width;
    EXPECT_EQ(cell.image->image_id, 7u);
    EXPECT_EQ(cell.image->size, c.size) << c.width << "x" << c.height;
    EXPECT_EQ(cell.grapheme, " ");
  }
  // Mosaic on, but no cells: the placement all the same.
  DrawPane pane = DrawPane::image("/p.png", 5);
  pane->host_image = HostImage{3, 10, 10};
  pane->mosaic = true;
  draw(pane);
  ASSERT_TRUE(at(0, 1).image.has_value());
  EXPECT_EQ(at(0, 1).image->image_id, 3u);
}

// Control bytes of a file's text take one cell each, as printable ASCII
// does, and show as their control picture; a tab reaches the next multiple
// of 8 columns of the text. Colours, the cursor and the word picked at it
// stay on the characters they name.
TEST_P(DrawPaneTest, EveryControlByteOfAFileTakesOneCell) {
  struct Case {
    std::string line;
    std::vector<std::string> cells;
  };
  const std::vector<std::string> seven(7, " ");
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  const std::vector<Case> cases = {
      {"a\tb\tc", join({{"a"}, seven, {"b"}, seven, {"c"}})},
      {"\t\tx", join({seven, {" "}, seven, {" ", "x"}})},
      {"x\r", {"x", "\u240d"}},
      {"\x1b[31m", {"\u241b", "[", "3", "1", "m"}},
      {"\0\x7f\x01\x1f"s, {"\u2400", "\u2421", "\u2401", "\u241f"}},
      {"\xc3\xa9\tz", join({{"\xc3\xa9"}, seven, {"z"}})}, // a character of two bytes takes one cell
      {"1234\t9ab\x7f", {"1", "2", "3", "4", " ", " ", " ", " ", "9", "a", "b", "\u2421"}},
  };
  for (const Case& c : cases) {
    DrawPane pane = DrawPane::file("/f", c.line, 5);
    draw(pane);
    for (std::size_t i = 0; i < c.cells.size(); ++i) {
      EXPECT_EQ(at(static_cast<std::uint16_t>(5 + i), 1).grapheme, c.cells[i])
          << ::testing::PrintToString(c.line) << i;
      EXPECT_EQ(at(static_cast<std::uint16_t>(5 + i), 1).width, 1);
    }
    EXPECT_EQ(at(static_cast<std::uint16_t>(5 + c.cells.size()), 1).grapheme, " ");
    EXPECT_TRUE(onlyPrintableText(frame.screen()));
  }

  // A highlighted word between a tab, a carriage return and an escape.
  DrawPane pane = DrawPane::file("/f.c", "\tif\r\x1b x;\n", 5);
  pane.setHighlight("01100000");
  pane->cursor_placed = true;
  pane->cursor_row = 0;
  pane->cursor_col = 2;
  draw(pane);
  EXPECT_EQ(text(1, 20), "   1         if\u240d\u241b x;");
  for (std::uint16_t c = 5; c < 22; ++c) {
    const bool keyword = c == 13 || c == 14;
    EXPECT_EQ(at(c, 1).style.fg == ui(Ui::keyword) && at(c, 1).style.bold, keyword) << c;
  }
  EXPECT_EQ(frame.screen().cursor_col, 2 + 14);
  EXPECT_EQ(at(14, 1).grapheme, "f");
  ButtonSelection word = pane->cursorRect(frame.arena());
  ASSERT_TRUE(pane->tagWordAt(frame.arena(), word));
  EXPECT_EQ(*pane->rectText(frame.arena(), word), "if");
  EXPECT_TRUE(onlyPrintableText(frame.screen()));
}

// A line feed or tab in a file's name neither hides the rest of the tag nor
// moves its words: Save and Del stay where they show, and still execute.
TEST_P(DrawPaneTest, ControlBytesInTheTagTakeOneCellEach) {
  DrawPane pane = DrawPane::file("/a\nb\tc", "body\n", 5);
  draw(pane);
  EXPECT_EQ(text(0, 18), "nm /a\u240ab c Save Del");
  EXPECT_TRUE(onlyPrintableText(frame.screen()));
  for (const auto& [col, word] : {std::pair{10, "Save"}, std::pair{15, "Del"}}) {
    EXPECT_EQ(at(static_cast<std::uint16_t>(col), 0).grapheme, std::string(1, word[0]));
    ButtonSelection point{col, col, 0, 0};
    ASSERT_TRUE(pane->tagWordAt(frame.arena(), point));
    EXPECT_EQ(*pane->rectText(frame.arena(), point), word);
  }
  // The body keeps its rows, and a selection over the tag keeps its bytes.
  EXPECT_EQ(*pane->rectText(frame.arena(), ButtonSelection{5, 8, 1, 1}), "body");
  EXPECT_EQ(*pane->rectText(frame.arena(), ButtonSelection{3, 7, 0, 0}), "/a\nb\t");
}

// From line 10000 on the line number is wider and the text starts further
// right; colours, selections, the cursor and the word at the cursor follow
// the row's own width.
TEST_P(DrawPaneTest, FiveAndSixDigitLineNumbersKeepColoursAndCursorOnTheirText) {
  std::string text_;
  std::string kinds;
  const auto keyword_line = [](std::uint64_t n) { return n == 9999 || n == 10000 || n == 100000; };
  for (std::uint64_t n = 1; n <= 100005; ++n) {
    text_ += keyword_line(n) ? "  if (x)\n" : "x = 1;\n";
    kinds += keyword_line(n) ? "001100000" : "0000000";
  }
  DrawPane pane = DrawPane::file("/big.c", text_, 5);
  pane.setHighlight(kinds);
  for (const std::uint64_t line : {9999u, 10000u, 100000u}) {
    // The keyword's line shows in body row 3.
    pane->view_top = line - 3;
    pane->cursor_placed = true;
    pane->cursor_row = static_cast<std::int32_t>(line - 1);
    pane->cursor_col = 3; // the "f"
    pane->char_selection_active = false;
    draw(pane);
    for (std::uint16_t row = 1; row <= 5; ++row) {
      const std::uint64_t shown = pane->view_top + row; // its line number
      const std::string number = std::to_string(shown);
      const auto numbers = static_cast<std::uint16_t>(std::max<std::size_t>(number.size(), 4) + 1);
      ASSERT_EQ(numbers, gutterWidthForLine(static_cast<std::int64_t>(shown - 1)));
      const std::string body = keyword_line(shown) ? "  if (x)" : "x = 1;";
      EXPECT_EQ(text(row, static_cast<std::uint16_t>(numbers + body.size())),
                std::string(numbers - 1 - number.size(), ' ') + number + " " + body)
          << shown;
      for (std::uint16_t c = 0; c < 22; ++c) {
        EXPECT_EQ(at(c, row).style.fg == ui(Ui::line_number), c < numbers) << shown << " col " << c;
        const bool keyword = keyword_line(shown) && (c == numbers + 2 || c == numbers + 3);
        EXPECT_EQ(at(c, row).style.fg == ui(Ui::keyword) && at(c, row).style.bold, keyword)
            << shown << " col " << c;
      }
    }
    const auto numbers = static_cast<std::uint16_t>(gutterWidthForLine(static_cast<std::int64_t>(line - 1)));
    EXPECT_EQ(at(numbers + 3, 3).grapheme, "f") << line;
    EXPECT_EQ(frame.screen().cursor_col, 2 + numbers + 3) << line;
    EXPECT_EQ(frame.screen().cursor_row, 1 + 3) << line;
    ButtonSelection word = pane->cursorRect(frame.arena());
    EXPECT_EQ(word.start_col, numbers + 3);
    ASSERT_TRUE(pane->tagWordAt(frame.arena(), word));
    EXPECT_EQ(*pane->rectText(frame.arena(), word), "if") << line;

    // A character selection over the keyword, a middle drag over the rows.
    pane->char_selection_active = true;
    pane->char_selection_anchor = {static_cast<std::int32_t>(line - 1), 2};
    pane->button_selections[1] = {0, 30, 2, 4, SelectionState::dragging};
    draw(pane);
    pane->button_selections[1].state = SelectionState::none;
    for (std::uint16_t c = 0; c < 22; ++c) {
      EXPECT_EQ(at(c, 3).style.bg == rgb(0x4a3a1e), c == numbers + 2 || c == numbers + 3)
          << line << " col " << c;
      for (const std::uint16_t row : {std::uint16_t{2}, std::uint16_t{4}}) {
        const auto row_numbers = static_cast<std::uint16_t>(
            gutterWidthForLine(static_cast<std::int64_t>(pane->view_top + row - 1)));
        EXPECT_EQ(at(c, row).style.bg == rgb(0x2c6038), c >= row_numbers)
            << line << " row " << row << " col " << c;
      }
    }
  }
}

} // namespace
} // namespace tolvik::workspace
