/*
 * Gives nested rectangular views onto one shared HostScreen. A Window keeps a pointer to the
 * screen, its position on that screen and its size. Single cells go through cellAt, which turns
 * window coordinates into screen ones and yields null outside the clip, while fill works out the
 * clip once for the whole rectangle. child places a rectangle in its parent, draws the border
 * through it and returns the area inside.
 */
#include "host/window.h"

#include <algorithm>

namespace tolvik::host {

namespace {

constexpr BorderGlyphSet kRounded{"╭", "─", "╮", "│", "╯", "╰"};
constexpr BorderGlyphSet kSquare{"┌", "─", "┐", "│", "┘", "└"};

// Room left in a parent dimension for a child starting at `offset`, which
// may be negative; saturated to what a 16-bit size can hold.
std::uint16_t room(std::uint16_t parent_size, std::int32_t offset) noexcept {
  // A negative offset adds room: in a parent of 80, a child at -5 may be 85 wide. An offset past
  // the far edge leaves 0.
  const std::int32_t left =
      std::clamp<std::int32_t>(static_cast<std::int32_t>(parent_size) - offset, 0, 0xFFFF);
  return static_cast<std::uint16_t>(left);
}

std::uint16_t childSize(std::uint16_t parent_size, std::int32_t offset,
                        std::optional<std::uint16_t> requested) noexcept {
  const std::uint16_t available = room(parent_size, offset);
  // A request can only make the child smaller; a missing or too large one gives all the room there
  // is.
  return requested && *requested < available ? *requested : available;
}

std::uint8_t borderSides(const BorderOptions& border) noexcept {
  switch (border.where) {
  case BorderLocation::none: return 0;
  case BorderLocation::all: return border_side::all;
  case BorderLocation::top: return border_side::top;
  case BorderLocation::right: return border_side::right;
  case BorderLocation::bottom: return border_side::bottom;
  case BorderLocation::left: return border_side::left;
  case BorderLocation::other: return static_cast<std::uint8_t>(border.sides & border_side::all);
  }
  return 0;
}

} // namespace

BorderGlyphSet BorderGlyphs::resolve() const noexcept {
  switch (kind) {
  case Kind::rounded: return kRounded;
  case Kind::square: return kSquare;
  case Kind::custom: return custom;
  }
  return kRounded;
}

// The window keeps the address of frame, so frame must outlive it and the children made from it.
// The size is copied, and a later resize of the frame does not reach it.
Window Window::root(HostScreen& frame) noexcept {
  Window window;
  window.screen = &frame;
  window.width = frame.width;
  window.height = frame.height;
  return window;
}

// Offsets are signed, so a valid column can still be cut off on the left: with parent_x_offset at
// -3, columns 0 to 2 are hidden and 3 is the first that can show. The frame's far edges are left
// to cellAt.
bool Window::visible(std::uint16_t col, std::uint16_t row) const noexcept {
  if (row >= height || col >= width) return false;
  if (x_offset + col < 0 || y_offset + row < 0) return false;
  return parent_x_offset + col >= 0 && parent_y_offset + row >= 0;
}

// A position outside the window leaves the cursor state as it was; it does not hide the cursor.
void Window::showCursor(std::uint16_t col, std::uint16_t row) const noexcept {
  const std::int32_t x = x_offset + col;
  const std::int32_t y = y_offset + row;
  if (x < 0 || y < 0 || row >= height || col >= width) return;
  screen->cursor_visible = true;
  // Capped so that a position above 65535 cannot wrap round to a small column.
  screen->cursor_col = static_cast<std::uint16_t>(std::min<std::int32_t>(x, 0xFFFF));
  screen->cursor_row = static_cast<std::uint16_t>(std::min<std::int32_t>(y, 0xFFFF));
}

HostCell* Window::cellAt(std::uint16_t col, std::uint16_t row) const noexcept {
  if (!visible(col, row)) return nullptr;
  const std::int32_t x = x_offset + col;
  const std::int32_t y = y_offset + row;
  if (x >= screen->width || y >= screen->height) return nullptr;
  // Neither coordinate is negative here, since visible has turned such positions down, and both
  // are below the screen's size.
  return &screen->cellAt(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
}

void Window::writeCell(std::uint16_t col, std::uint16_t row, const HostCell& cell) const noexcept {
  if (HostCell* target = cellAt(col, row)) *target = cell;
}

std::optional<HostCell> Window::readCell(std::uint16_t col, std::uint16_t row) const noexcept {
  if (const HostCell* source = cellAt(col, row)) return *source;
  return std::nullopt;
}

void Window::fill(const HostCell& cell) const noexcept {
  // The same positions writeCell accepts: the window's rectangle cut by the
  // frame's top-left edge, by the ancestors' left and top edges and by the
  // frame's far edges.
  const std::int32_t x0 = x_offset + std::max({0, -x_offset, -parent_x_offset});
  const std::int32_t y0 = y_offset + std::max({0, -y_offset, -parent_y_offset});
  const std::int32_t x1 = std::min<std::int32_t>(x_offset + width, screen->width);
  const std::int32_t y1 = std::min<std::int32_t>(y_offset + height, screen->height);
  // x1 and y1 can be negative when the window lies wholly left of or above the frame; leaving here
  // keeps them out of the unsigned casts below.
  if (x0 >= x1 || y0 >= y1) return;

  screen->touchCells(static_cast<std::size_t>(y0), static_cast<std::size_t>(y1),
                     static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(x1));
  const auto frame_width = static_cast<std::size_t>(screen->width);
  HostCell* cells = screen->cells.data();
  // Rows follow one another in the array, so an area of full width is a single run: with 80
  // columns, y0 = 2 and y1 = 5 cover cells 160 to 399.
  if (x0 == 0 && x1 == screen->width) {
    std::fill(cells + static_cast<std::size_t>(y0) * frame_width,
              cells + static_cast<std::size_t>(y1) * frame_width, cell);
    return;
  }
  for (std::int32_t y = y0; y < y1; ++y) {
    HostCell* row = cells + static_cast<std::size_t>(y) * frame_width;
    std::fill(row + x0, row + x1, cell);
  }
}

Window Window::initChild(std::int32_t x, std::int32_t y, std::optional<std::uint16_t> child_width,
                         std::optional<std::uint16_t> child_height) const noexcept {
  Window child_window;
  child_window.screen = screen;
  child_window.x_offset = x_offset + x;
  child_window.y_offset = y_offset + y;
  // Carries the cut at the ancestors' left edges down to the child. If the parent is at 10 with 0
  // here, a child at -4 gets x_offset 6 and -4 here, so its columns 0 to 3, left of column 10,
  // stay hidden. The cap at 0 keeps a child placed to the right from passing on spare room that
  // would undo a later cut.
  child_window.parent_x_offset = std::min(parent_x_offset + x, 0);
  child_window.parent_y_offset = std::min(parent_y_offset + y, 0);
  // Both x and width are relative to the parent, so a child that is not empty ends at or before
  // the parent's far edge.
  child_window.width = childSize(width, x, child_width);
  child_window.height = childSize(height, y, child_height);
  return child_window;
}

Window Window::child(const ChildOptions& options) const noexcept {
  // The requested size includes the border: a width of 10 with left and right sides leaves 8
  // inside.
  const Window bordered = initChild(options.x_offset, options.y_offset, options.width, options.height);
  if (options.border.where == BorderLocation::none) return bordered;

  const std::uint8_t sides = borderSides(options.border);
  const bool top = (sides & border_side::top) != 0;
  const bool right = (sides & border_side::right) != 0;
  const bool bottom = (sides & border_side::bottom) != 0;
  const bool left = (sides & border_side::left) != 0;
  const BorderGlyphSet glyphs = options.border.glyphs.resolve();

  const std::uint16_t w = bordered.width;
  const std::uint16_t h = bordered.height;
  // An empty window gets 0 instead of wrapping to 65535; writeCell then turns the position down,
  // as no column is below a width of 0.
  const auto last_col = static_cast<std::uint16_t>(w == 0 ? 0 : w - 1);
  const auto last_row = static_cast<std::uint16_t>(h == 0 ? 0 : h - 1);

  HostCell cell;
  cell.style = options.border.style;
  auto put = [&](std::uint16_t col, std::uint16_t row, std::string_view text) {
    cell.grapheme = text;
    bordered.writeCell(col, row, cell);
  };

  // Sides first, corners over them.
  if (top && w > 0)
    for (std::uint16_t col = 0; col < w; ++col) put(col, 0, glyphs.horizontal);
  if (bottom && w > 0)
    for (std::uint16_t col = 0; col < w; ++col) put(col, last_row, glyphs.horizontal);
  if (left && h > 0)
    for (std::uint16_t row = 0; row < h; ++row) put(0, row, glyphs.vertical);
  if (right && h > 0)
    for (std::uint16_t row = 0; row < h; ++row) put(last_col, row, glyphs.vertical);
  // A corner needs both of its sides; otherwise the straight glyph runs on to the edge. In a
  // window one column wide last_col is 0, so a right corner replaces the left one.
  if (top && left) put(0, 0, glyphs.top_left);
  if (top && right) put(last_col, 0, glyphs.top_right);
  if (bottom && left) put(0, last_row, glyphs.bottom_left);
  if (bottom && right) put(last_col, last_row, glyphs.bottom_right);

  const int horizontal_sides = int{left} + int{right};
  const int vertical_sides = int{top} + int{bottom};
  // Subtracted as int and floored, so a width of 1 with both sides gives 0.
  const auto inner_width = static_cast<std::uint16_t>(std::max(w - horizontal_sides, 0));
  const auto inner_height = static_cast<std::uint16_t>(std::max(h - vertical_sides, 0));
  // Only the left and top sides move the inner origin; the right and bottom ones just take from
  // the size.
  return bordered.initChild(left ? 1 : 0, top ? 1 : 0, inner_width, inner_height);
}

} // namespace tolvik::host
