// The grid size and rectangle of a placement.
#include "graphics/image_storage.h"
#include "graphics/terminal_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvik::graphics {

namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Rounded to the nearest integer, halves away from zero, and held inside the
// 32-bit range: hostile sizes saturate instead of wrapping.
std::uint32_t roundToU32(double v) noexcept {
  if (!(v > 0)) return 0; // also NaN
  const double r = std::round(v);
  if (r >= static_cast<double>(kU32Max)) return kU32Max;
  return static_cast<std::uint32_t>(r);
}

std::uint32_t addSaturating(std::uint32_t a, std::uint32_t b) noexcept {
  return a > kU32Max - b ? kU32Max : a + b;
}

// Cells needed for `px` pixels of cells `cell_px` wide (rounded up).
std::uint32_t cellsFor(std::uint32_t px, std::uint32_t cell_px) noexcept {
  if (cell_px == 0 || px == 0) return 0;
  return (px - 1) / cell_px + 1;
}

} // namespace

Placement::GridSize Placement::gridSize(const Image& image, const TerminalView& terminal) const noexcept {
  if (columns != 0 && rows != 0) return {columns, rows};

  const std::uint32_t cell_w = terminal.width_px / terminal.cols();
  const std::uint32_t cell_h = terminal.height_px / terminal.rows();
  const double w = source_width != 0 ? source_width : image.width;
  const double h = source_height != 0 ? source_height : image.height;

  double pw = 0;
  double ph = 0;
  if (columns != 0) {
    pw = static_cast<double>(columns) * cell_w;
    ph = w != 0 ? h / w * pw : 0;
  } else if (rows != 0) {
    ph = static_cast<double>(rows) * cell_h;
    pw = h != 0 ? w / h * ph : 0;
  } else {
    pw = w;
    ph = h;
  }
  const std::uint32_t px_w = addSaturating(roundToU32(pw), x_offset);
  const std::uint32_t px_h = addSaturating(roundToU32(ph), y_offset);
  return {cellsFor(px_w, cell_w), cellsFor(px_h, cell_h)};
}

std::optional<Placement::Rect> Placement::rect(const Image& image,
                                               const TerminalView& terminal) const noexcept {
  if (!location.isPin()) return std::nullopt;
  const GridSize size = gridSize(image, terminal);
  const std::uint32_t c = std::max<std::uint32_t>(size.columns, 1);
  const std::uint32_t r = std::max<std::uint32_t>(size.rows, 1);

  const screen::Pin top_left = *location.pin;
  // Past the end of the list, the last row (down() reports it either way).
  screen::Pin bottom_right = top_left.down(r - 1).pin;
  const std::uint64_t last_col = std::uint64_t{top_left.x} + c - 1;
  bottom_right.x = static_cast<std::uint16_t>(std::min<std::uint64_t>(last_col, terminal.cols() - 1u));
  return Rect{top_left, bottom_right};
}

} // namespace tolvik::graphics
