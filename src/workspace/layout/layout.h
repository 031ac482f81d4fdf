#pragma once
// Up to six columns of pane slots with width shares; each pane carries its
// window's height share. `compute` turns the shares into window rectangles
// after every event; it allocates nothing.

#include "workspace/pane/pane.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tolvik::workspace {

inline constexpr std::size_t kMaxColumns = 6;

// The layout's own directions (not the screen iterators' up and down).
enum class Direction : std::uint8_t { left = 0, right = 1, up = 2, down = 3 };

using PaneSlots = std::array<Pane*, kPaneSlots>;
using WindowRects = std::array<Rect, kPaneSlots>;
using ColumnSpans = std::array<std::uint16_t, kMaxColumns>;

struct LayoutPlace {
  std::size_t column = 0;
  std::size_t position = 0;
};

struct Layout {
  std::uint64_t column_count = 0;
  std::array<std::array<std::uint64_t, kPaneSlots>, kMaxColumns> columns{};
  std::array<std::uint64_t, kMaxColumns> column_len{};
  std::array<float, kMaxColumns> column_width{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

  void compute(const PaneSlots& panes, std::uint16_t width, std::uint16_t height, WindowRects& window_rects,
               ColumnSpans& column_x, ColumnSpans& column_w) const noexcept;
  // Into a column in use; a new column comes with appendColumn.
  void insert(std::size_t column, std::size_t position, std::size_t slot) noexcept;
  // A new column at the right end, width share 1.0, holding only `slot`
  // (insert never adds a column). Callers make sure fewer than 6 are in use.
  void appendColumn(std::size_t slot) noexcept;
  // An emptied column is removed at once, its width share going to its left
  // neighbour (the right one for column 0). Height shares are not touched.
  void remove(std::size_t slot) noexcept;
  std::optional<LayoutPlace> find(std::size_t slot) const noexcept;
  void giveShare(const PaneSlots& panes, std::size_t slot) const noexcept;
  static void splitShare(Pane& old_pane, Pane& new_pane, std::uint16_t old_height) noexcept;
  // The old pane's height share after splitShare (the new pane gets the rest).
  static float keptShare(const Pane& old_pane, std::uint16_t old_height) noexcept;
  static void neighbor(std::size_t& active, const PaneSlots& panes, const WindowRects& window_rects,
                       Direction direction) noexcept;
  void moveToPointer(const WindowRects& window_rects, const ColumnSpans& column_x,
                     const ColumnSpans& column_w, std::size_t slot, std::uint16_t pointer_col,
                     std::uint16_t pointer_row) noexcept;
  // Closes the single idle terminal pane of the first column, if there is
  // one (releasing it), and keeps `active` on a live pane.
  void closeIdleTerminal(PaneSlots& panes, Allocator& alloc, std::size_t new_active,
                         std::size_t& active) noexcept;
};

} // namespace tolvik::workspace
