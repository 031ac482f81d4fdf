#pragma once
// The pieces drawPane is made of (draw_pane.cpp calls them in its order).
// Each takes the pane window: the pane's rectangle less its two-column
// gutter, row 0 the tag.

#include "core/arena.h"
#include "core/expected.h"
#include "host/window.h"
#include "workspace/draw/draw_reuse.h"
#include "workspace/draw/theme.h"
#include "workspace/pane/pane.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace tolvik::workspace::draw {

// Replaces the two colours of the cell at (col, row), when it is on screen;
// underline and attributes stay.
inline void recolor(const host::Window& window, std::uint16_t col, std::uint16_t row, host::HostColor fg,
                    host::HostColor bg) noexcept {
  if (host::HostCell* cell = window.cellAt(col, row)) {
    cell->style.fg = fg;
    cell->style.bg = bg;
    cell->is_default = false;
  }
}

// The frame cells of one window row that writes may touch: columns
// [first, end) of the window, `cells` at column `first`. Empty when the row
// is clipped or off the frame.
struct RowCells {
  host::HostCell* cells = nullptr;
  std::uint16_t first = 0;
  std::uint16_t end = 0;
};
inline RowCells rowCells(const host::Window& window, std::uint16_t row) noexcept {
  const host::HostScreen& screen = *window.screen;
  const std::int32_t y = window.y_offset + row;
  if (row >= window.height || y < 0 || window.parent_y_offset + row < 0 || y >= screen.height) return {};
  const std::int32_t first = std::max({0, -window.x_offset, -window.parent_x_offset});
  const std::int32_t end = std::min<std::int32_t>(window.width, screen.width - window.x_offset);
  if (first >= end) return {};
  window.screen->touchCells(static_cast<std::size_t>(y), static_cast<std::uint16_t>(window.x_offset + first),
                            static_cast<std::uint16_t>(window.x_offset + end));
  host::HostCell* base = window.screen->cells.data() + static_cast<std::size_t>(y) * screen.width;
  return {base + (window.x_offset + first), static_cast<std::uint16_t>(first),
          static_cast<std::uint16_t>(end)};
}

// One line of text at `row` from column 0, cut at the window's right edge,
// in the cells line_cells.h gives it: a tab blanks up to the next tab stop
// (counted from column `tab_origin`, where a file row's text starts after
// its line number), every other control byte (C0 and DEL) the glyph
// `controlByteGlyph` gives, each ill-formed subpart one U+FFFD. Nothing
// else differs from `Window.print` without wrapping.
void printTextLine(const host::Window& window, std::uint16_t row, std::string_view line,
                   const host::HostStyle& style, std::uint16_t tab_origin = 0) noexcept;
// What a control byte is drawn as: one column of printable text.
std::string_view controlByteGlyph(char c) noexcept;

// A file pane's syntax colours over the body text already printed.
void syntaxColors(const host::Window& pane_window, const Pane& pane, const Theme& theme,
                  std::uint32_t top) noexcept;
// A terminal pane's cell styles, read from page memory, over the body text.
// Only the rows in the mask, less those `drawn` marks (by pane-window row).
void terminalColors(const host::Window& pane_window, const Pane& pane, const Theme& theme, RowMask mask = {},
                    const bool* drawn = nullptr) noexcept;
// A theme's body colours, looked up once per pane rather than per cell.
struct BodyColors {
  const Theme& theme;
  host::HostColor fg;
  host::HostColor bg;
  explicit BodyColors(const Theme& t) noexcept : theme(t), fg(t.foregroundColor()), bg(t.backgroundColor()) {}
};
// The frame cell for a terminal cell's style (text, width and link stay).
void applyTerminalStyle(host::HostCell& cell, const screen::Style& style, const screen::Cell& term_cell,
                        const BodyColors& colors) noexcept;
// The styles of a page row's cells over the frame row `out`, by column:
// the right half of a wide character keeps what printing gave it.
void layPageStyles(const RowCells& out, const screen::Page& page, std::span<const screen::Cell> cells,
                   const BodyColors& colors) noexcept;
// The same over a row of `blank` cells, written in one pass: every frame
// cell of `out` from column `first` on is `blank`, with the page's style
// where that lays one.
void styledBlankRow(const RowCells& out, const screen::Page& page, std::span<const screen::Cell> cells,
                    const BodyColors& colors, const host::HostCell& blank, std::size_t first = 0) noexcept;
// One body row of a terminal pane straight from its page row, every cell
// of the row as filling it with `body_blank`, printing the row's formatted
// text (when `show_text`) in `text_style` and laying the page's styles over
// it would leave it. Texts that are not ASCII go into `text`, which the
// cells then point into. False, with the row's cells partly written, where
// that text cannot be built or stored: the row must then be drawn the long
// way.
// `signature`, when not empty, is the row's signature as `changedRows` made
// it this frame: the clusters' code points are read from it.
bool terminalRowCells(const host::Window& pane_window, std::uint16_t frame_row, const screen::Page& page,
                      const screen::Row& row, bool show_text, Allocator& alloc, ByteList& text,
                      const BodyColors& colors, const host::HostCell& body_blank,
                      const host::HostStyle& text_style,
                      std::span<const std::uint8_t> signature = {}) noexcept;
// An image pane's body: its mosaic or the placement of its transmitted picture.
Result<void> imageBody(const host::Window& pane_window, Arena& arena, const Pane& pane) noexcept;

} // namespace tolvik::workspace::draw
