/*
 * Turns width and height shares into window rectangles in cells, and edits which pane slot stands
 * in which column. The editing methods change only the columns; compute then derives the
 * rectangles, which neighbor and moveToPointer take as input, so both go by the geometry of the
 * last compute. Shares need not add up to 1, since each is divided by the sum of its row or
 * column. Removing a slot leaves height shares alone, so giveShare has to run first, while the
 * slot can still be found.
 */
#include "workspace/layout/layout.h"

#include "screen/screen.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tolvik::workspace {

namespace {

constexpr std::uint16_t kMaxCell = std::numeric_limits<std::uint16_t>::max();

// A share's cell count: the nearest integer, halves away from zero, at least
// one cell. Shares come from drags and divisions, so a NaN or an absurd value
// must still give a count in range rather than an undefined conversion.
std::uint16_t shareCells(std::uint16_t room, float share, float divisor) noexcept {
  // A share of 1 out of 3 in 80 cells gives 26.67, so 27. Rounded counts may not add up to the
  // room, which is why compute gives the last one the remainder.
  const float exact = std::round(static_cast<float>(room) * share / divisor);
  if (!(exact >= 1.0f)) return 1; // also NaN
  if (exact >= static_cast<float>(kMaxCell)) return kMaxCell;
  return static_cast<std::uint16_t>(exact);
}

// Stops at the largest cell instead of wrapping: 65530 plus 10 gives 65535, not 4.
std::uint16_t advance(std::uint16_t at, std::uint16_t by) noexcept {
  const std::uint32_t next = std::uint32_t{at} + by;
  return next > kMaxCell ? kMaxCell : static_cast<std::uint16_t>(next);
}

// Gives 0 when earlier windows have used up all the room, where a plain subtraction would wrap.
std::uint16_t remainder(std::uint16_t total, std::uint16_t used) noexcept {
  return used >= total ? 0 : static_cast<std::uint16_t>(total - used);
}

} // namespace

// With no columns the outputs are left as they were, and spans past the last column in use are not
// written.
void Layout::compute(const PaneSlots& panes, std::uint16_t width, std::uint16_t height,
                     WindowRects& window_rects, ColumnSpans& column_x, ColumnSpans& column_w) const noexcept {
  if (column_count == 0) return;
  // A slot that is not placed keeps no stale rectangle for the mouse or the
  // focus keys to find.
  window_rects.fill(Rect{});

  float width_sum = 0.0f;
  for (std::size_t c = 0; c < column_count; ++c) width_sum += column_width[c];
  // A sum of zero is replaced by 1 to avoid dividing by zero. Each column but the last then gets
  // one cell.
  const float width_divisor = width_sum > 0.0f ? width_sum : 1.0f;
  const std::uint16_t available = height == 0 ? 0 : static_cast<std::uint16_t>(height - 1);

  std::uint16_t x = 0;
  for (std::size_t c = 0; c < column_count; ++c) {
    const bool last_column = c + 1 == column_count;
    // Three equal columns in 80 cells get 27, 27 and the remaining 26, so the width is filled
    // exactly.
    const std::uint16_t w =
        last_column ? remainder(width, x) : shareCells(width, column_width[c], width_divisor);
    column_x[c] = x;
    column_w[c] = w;
    x = advance(x, w);

    const std::size_t len = column_len[c];
    float height_sum = 0.0f;
    for (std::size_t i = 0; i < len; ++i) {
      const Pane* pane = panes[columns[c][i]];
      if (pane != nullptr) height_sum += pane->height_share;
    }
    const float height_divisor = height_sum > 0.0f ? height_sum : 1.0f;

    std::uint16_t y = 1; // row 0 is the top bar
    for (std::size_t i = 0; i < len; ++i) {
      const std::size_t slot = columns[c][i];
      const Pane* pane = panes[slot];
      if (pane == nullptr) continue;
      const bool last_window = i + 1 == len;
      // In a height of 25, two equal shares split the 24 rows below the bar: 12 rows from row 1,
      // then 25 - 13 = 12 rows from row 13.
      const std::uint16_t h =
          last_window ? remainder(height, y) : shareCells(available, pane->height_share, height_divisor);
      window_rects[slot] = Rect{column_x[c], y, w, h};
      y = advance(y, h);
    }
  }
}

// Nothing is checked here: the position must not exceed the column's length, and the column needs
// a free entry. Entries shift from the end, so none is overwritten before it is copied.
void Layout::insert(std::size_t column, std::size_t position, std::size_t slot) noexcept {
  auto& entries = columns[column];
  const std::size_t len = column_len[column];
  for (std::size_t i = len; i > position; --i) entries[i] = entries[i - 1];
  entries[position] = slot;
  column_len[column] = len + 1;
}

// The slot must have left its old column first, because find returns only the first place that
// holds it.
void Layout::appendColumn(std::size_t slot) noexcept {
  const std::size_t column = column_count;
  column_len[column] = 0;
  column_width[column] = 1.0f;
  ++column_count;
  insert(column, 0, slot);
}

void Layout::remove(std::size_t slot) noexcept {
  const auto place = find(slot);
  if (!place) return;
  const std::size_t c = place->column;
  auto& entries = columns[c];
  const std::size_t len = column_len[c];
  for (std::size_t i = place->position; i + 1 < len; ++i) entries[i] = entries[i + 1];
  column_len[c] = len - 1;
  if (column_len[c] != 0) return;

  // An emptied column goes at once; its room goes to its left neighbour (or
  // to the right one when it was the first).
  if (column_count > 1) column_width[c == 0 ? 1 : c - 1] += column_width[c];
  // The neighbour's width was raised before this shift, so it moves along with its column. Every
  // column right of the removed one drops by one index, so indices held by callers need adjusting.
  for (std::size_t k = c; k + 1 < column_count; ++k) {
    columns[k] = columns[k + 1];
    column_len[k] = column_len[k + 1];
    column_width[k] = column_width[k + 1];
  }
  --column_count;
  column_len[column_count] = 0;
  column_width[column_count] = 1.0f;
}

std::optional<LayoutPlace> Layout::find(std::size_t slot) const noexcept {
  for (std::size_t c = 0; c < column_count; ++c)
    for (std::size_t i = 0; i < column_len[c]; ++i)
      if (columns[c][i] == slot) return LayoutPlace{c, i};
  return std::nullopt;
}

// The window above takes the share, or the one below when the slot is at the top. The column's sum
// thus stays the same after removal: shares 1, 1, 2 become 1, 3 when the last goes, and the first
// window keeps its height.
void Layout::giveShare(const PaneSlots& panes, std::size_t slot) const noexcept {
  const auto place = find(slot);
  if (!place || column_len[place->column] < 2 || slot >= kPaneSlots || panes[slot] == nullptr) return;
  const std::size_t receiver_position = place->position == 0 ? 1 : place->position - 1;
  Pane* receiver = panes[columns[place->column][receiver_position]];
  if (receiver != nullptr) receiver->height_share += panes[slot]->height_share;
}

// The two new shares add up to the old one, so other windows in the column keep their size.
void Layout::splitShare(Pane& old_pane, Pane& new_pane, std::uint16_t old_height) noexcept {
  const float share = old_pane.height_share;
  old_pane.height_share = keptShare(old_pane, old_height);
  new_pane.height_share = share - old_pane.height_share;
}

// A file window of 20 rows keeps 10/20 of its share. A terminal with its cursor on row 3 keeps
// 5/20, and with the cursor far down at most 19/20, which leaves the new pane one row. Below 3
// rows the old pane keeps the whole share.
float Layout::keptShare(const Pane& old_pane, std::uint16_t old_height) noexcept {
  const std::uint32_t c = old_height >= 3 ? old_height : 2;
  std::uint32_t b = (c - 1) / 2;
  if (old_pane.kind() != PaneKind::file) {
    // A terminal window keeps its rows down to its shell's cursor.
    const screen::Screen* active = old_pane.terminal.screens.active_screen;
    b = (active != nullptr ? std::uint32_t{active->cursor.y} : 0) + 1;
  }
  const std::uint32_t rows_left = c - 2 == 0 ? 1 : c - 2;
  const std::uint32_t k = b < rows_left ? b : rows_left;
  const std::uint32_t kept = k == 0 ? 2 : k + 1;
  return old_pane.height_share * static_cast<float>(kept) / static_cast<float>(c);
}

// Picks the window with the smallest gap on the wanted side, among those that share a row or
// column with the active one.
void Layout::neighbor(std::size_t& active, const PaneSlots& panes, const WindowRects& window_rects,
                      Direction direction) noexcept {
  if (active >= kPaneSlots) return;
  const Rect& from = window_rects[active];
  // Widened to signed 32 bits, so that sums of position and size cannot overflow 16 bits.
  const std::int32_t x0 = from.x, y0 = from.y, w0 = from.width, h0 = from.height;
  std::optional<std::size_t> best;
  std::int32_t best_distance = 0;
  for (std::size_t slot = 0; slot < kPaneSlots; ++slot) {
    if (slot == active || panes[slot] == nullptr) continue;
    const Rect& r = window_rects[slot];
    const std::int32_t x = r.x, y = r.y, w = r.width, h = r.height;
    // Windows that merely touch do not overlap: rows 1 to 12 and rows from 13 on share none. A
    // rectangle of all zeros overlaps nothing, so an unplaced slot is not chosen.
    const bool rows_overlap = y0 < y + h && y < y0 + h0;
    const bool cols_overlap = x0 < x + w && x < x0 + w0;
    std::optional<std::int32_t> distance;
    switch (direction) {
    case Direction::left:
      if (x + w <= x0 && rows_overlap) distance = x0 - (x + w);
      break;
    case Direction::right:
      if (x >= x0 + w0 && rows_overlap) distance = x - (x0 + w0);
      break;
    case Direction::up:
      if (y + h <= y0 && cols_overlap) distance = y0 - (y + h);
      break;
    case Direction::down:
      if (y >= y0 + h0 && cols_overlap) distance = y - (y0 + h0);
      break;
    }
    // Slots are walked upwards, so a tie keeps the lower slot.
    if (distance && (!best || *distance < best_distance)) {
      best = slot;
      best_distance = *distance;
    }
  }
  if (best) active = *best;
}

void Layout::moveToPointer(const WindowRects& window_rects, const ColumnSpans& column_x,
                           const ColumnSpans& column_w, std::size_t slot, std::uint16_t pointer_col,
                           std::uint16_t pointer_row) noexcept {
  const auto place = find(slot);
  if (!place) return;

  // A pointer outside every column falls back to the last one.
  std::size_t target = column_count - 1;
  for (std::size_t c = 0; c < column_count; ++c) {
    if (column_x[c] <= pointer_col && std::uint32_t{pointer_col} < std::uint32_t{column_x[c]} + column_w[c]) {
      target = c;
      break;
    }
  }

  // Counted without the moved slot, so the position already fits the column as it is after the
  // removal.
  std::size_t position = 0;
  for (std::size_t i = 0; i < column_len[target]; ++i) {
    const std::size_t entry = columns[target][i];
    if (entry == slot) continue;
    const Rect& r = window_rects[entry];
    // The upper half of a window means before it, the rest after it: for row 1 and height 12 the
    // middle is row 7, so pointer row 6 goes before and row 7 after.
    if (r.y + r.height / 2 > pointer_row) break;
    ++position;
  }

  const bool alone = column_len[place->column] == 1;
  if (alone && target == place->column) return;
  remove(slot);
  // Removing a lone pane also removed its column, so targets to its right moved down by one: from
  // column 0 to column 2 becomes column 1.
  if (alone && place->column < target) --target;
  if (target >= column_count) target = column_count - 1;
  if (position > column_len[target]) position = column_len[target];
  insert(target, position, slot);
}

// Acts only when the first column holds exactly one pane that is not a file; with two, neither is
// closed. The caller passes in new_active a slot that stays live.
void Layout::closeIdleTerminal(PaneSlots& panes, Allocator& alloc, std::size_t new_active,
                               std::size_t& active) noexcept {
  if (column_count == 0) return;
  std::size_t counted = 0;
  std::size_t candidate = 0;
  for (std::size_t i = 0; i < column_len[0]; ++i) {
    const std::size_t slot = columns[0][i];
    const Pane* pane = panes[slot];
    if (pane == nullptr || pane->kind() == PaneKind::file) continue;
    ++counted;
    candidate = slot;
  }
  if (counted != 1) return;

  // Idle: a shell that has shown nothing but its first prompt.
  Pane* pane = panes[candidate];
  // Text waiting in the overlay would be lost with the pane, so such a terminal does not count as
  // idle.
  if (!pane->isTerminal() || pane->overlay_count != 0) return;
  screen::Screen* screen = pane->terminal.screens.active_screen;
  if (screen == nullptr || screen->cursor.y != 0 || screen->pages.scrollPosition().total > pane->rows) return;

  // The order matters: the share is handed on while the slot is still placed and the pane alive,
  // and the pointer is cleared once the pane is destroyed, so nothing follows it later.
  giveShare(panes, candidate);
  remove(candidate);
  pane->deinit(alloc);
  Pane::destroy(alloc, pane);
  panes[candidate] = nullptr;
  if (active == candidate) active = new_active;
}

} // namespace tolvik::workspace
