// Mouse gestures: wheel scrolling, the top bar, column and window borders,
// moving windows by their accent box, gutter scrolling, the editor cursor,
// tag editing and the per-button selections whose release executes (middle)
// or looks (right).

#include "workspace/app/app.h"
#include "workspace/editor/edit_lines.h"
#include "workspace/text/gutter.h"
#include "workspace/text/line_cells.h"
#include "workspace/text/utf8_steps.h"

#include <algorithm>

namespace tolvik::workspace {

namespace {

// Column n of the top row is read as byte n of this string, so every character must fill one cell,
// and spaces separate the words. Column 5 is the N of Newcol.
constexpr std::string_view kTopBar = "Kill Newcol Tutor Debug Colors NextColor";

// A negative position or an empty axis gives 0, anything too large the last cell: 95 on an 80
// column screen becomes 79.
std::uint16_t clampAxis(std::int16_t value, std::uint16_t size) noexcept {
  if (value < 0 || size == 0) return 0;
  return static_cast<std::uint16_t>(std::min<int>(value, size - 1));
}

// Added in 32 bits and capped, so a sum past 65535 does not wrap round to a small screen position.
std::uint16_t saturatingAdd(std::uint32_t a, std::uint32_t b) noexcept {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(a + b, 65535));
}
std::uint16_t saturatingSub(std::uint32_t a, std::uint32_t b) noexcept {
  return static_cast<std::uint16_t>(a > b ? a - b : 0);
}

// The first byte of the character drawn on cell `cell` of text row `row`;
// past the line's end one byte per cell, as a cursor there stands.
std::int32_t byteAtCell(Pane& pane, Arena& arena, std::int32_t row, std::int32_t cell) noexcept {
  // Rows above the text and cells at or before the left edge come back unchanged; this also keeps
  // a negative row out of the unsigned cast below.
  if (row < 0 || cell <= 0) return cell;
  auto made = pane.editLines(arena);
  if (!made) return cell;
  const std::string_view line = made->line(static_cast<std::uint64_t>(row));
  const std::size_t byte = byteOfCell(line, static_cast<std::uint32_t>(cell), editorWidthMethod());
  // The line is only a view, so the byte is worked out before the lines are given back.
  pane.freeEditLines(arena, *made);
  return static_cast<std::int32_t>(std::min<std::size_t>(byte, INT32_MAX));
}

// The right and bottom edges are exclusive: x 10 with width 5 holds columns 10 to 14, so
// neighbours never share a cell.
bool holds(const Rect& r, std::uint16_t col, std::uint16_t row) noexcept {
  return r.x <= col && col < r.x + r.width && r.y <= row && row < r.y + r.height;
}

// The index into a pane's button_selections. releaseSelection reads it back: 0 places the cursor,
// 1 executes, anything else looks.
std::size_t buttonIndex(host::MouseButton button) noexcept {
  switch (button) {
  case host::MouseButton::left: return 0;
  case host::MouseButton::middle: return 1;
  default: return 2;
  }
}

} // namespace

// Tests the stored pointer position, so handleMouse must update that first. If rectangles
// overlapped, the lowest slot would win.
std::optional<std::size_t> App::hitPane() const noexcept {
  for (std::size_t slot = 0; slot < kPaneSlots; ++slot)
    if (panes[slot] != nullptr && holds(window_rects[slot], pointer_col, pointer_row)) return slot;
  return std::nullopt;
}

// Passes on the result of executeOrLook, where true means quit, as in handleKey. Gestures that
// execute nothing return false.
bool App::handleMouse(const host::Mouse& mouse) noexcept {
  pointer_col = clampAxis(mouse.col, screen_cols);
  pointer_row = clampAxis(mouse.row, screen_rows);
  const std::optional<std::size_t> hit = hitPane();

  // The wheel is taken before the action is looked at, and scrolls the pane under the pointer
  // without making it active.
  if (mouse.button == host::MouseButton::wheel_up || mouse.button == host::MouseButton::wheel_down) {
    if (hit) panes[*hit]->scrollBy(mouse.button == host::MouseButton::wheel_up ? -1 : 1);
    return false;
  }
  switch (mouse.action) {
  case host::MouseAction::press:
    // Row 0 belongs to the top bar for every button, so a press there never reaches a border or a
    // pane.
    if (pointer_row == 0) return pressTopBar(mouse.button);
    if (mouse.button == host::MouseButton::left) pressLeft(hit);
    else if (mouse.button == host::MouseButton::middle || mouse.button == host::MouseButton::right)
      pressOther(hit, mouse.button);
    return false;
  case host::MouseAction::drag: dragTo(); return false;
  case host::MouseAction::release: return release();
  case host::MouseAction::motion: return false;
  }
  return false;
}

bool App::pressTopBar(host::MouseButton button) noexcept {
  if (button != host::MouseButton::middle) return false;
  if (pointer_col >= kTopBar.size() || kTopBar[pointer_col] == ' ') return false;
  // Widens from the pointer to the spaces on both sides. A press on column 7, the w of Newcol,
  // gives start 5 and end 11.
  std::size_t start = pointer_col;
  while (start > 0 && kTopBar[start - 1] != ' ') --start;
  std::size_t end = pointer_col;
  while (end < kTopBar.size() && kTopBar[end] != ' ') ++end;
  // The top bar belongs to no pane, so the word runs as if it came from the active one.
  return executeOrLook(TextCommand::execute, active, kTopBar.substr(start, end - start));
}

// The order of the tests decides who gets a shared cell: column border, window border, accent box,
// gutter, tag line, then body. Borders and the accent box return before the active pane changes.
void App::pressLeft(std::optional<std::size_t> hit) noexcept {
  // A column's border is its own last cell. The last column has no neighbour to trade width with,
  // so it is left out.
  for (std::size_t c = 0; c + 1 < layout.column_count; ++c) {
    if (pointer_col == column_x[c] + column_w[c] - 1) {
      drag = Drag{.kind = DragKind::column_border, .index = c, .col = pointer_col};
      return;
    }
  }
  for (std::size_t c = 0; c < layout.column_count; ++c) {
    if (!(column_x[c] <= pointer_col && pointer_col < column_x[c] + column_w[c])) continue;
    // The lowest window of a column is left out for the same reason: no window below it could give
    // or take rows.
    for (std::size_t j = 0; j + 1 < layout.column_len[c]; ++j) {
      const std::size_t slot = layout.columns[c][j];
      if (panes[slot] == nullptr) continue;
      const Rect& r = window_rects[slot];
      if (pointer_row == r.y + r.height - 1) {
        drag = Drag{.kind = DragKind::window_border, .index = c, .position = j, .border_row = pointer_row};
        return;
      }
    }
    break;
  }
  if (!hit) return;
  Pane& pane = *panes[*hit];
  const Rect& r = window_rects[*hit];
  const bool in_gutter = pointer_col < r.x + kPaneGutterColumns;
  if (in_gutter && pointer_row == r.y) {
    drag = Drag{.kind = DragKind::move_window, .index = *hit, .col = pointer_col, .row = pointer_row};
    return;
  }
  active = *hit;
  if (in_gutter) {
    // The further down the gutter, the bigger the step: the first text row scrolls by 0, the row
    // five below it by -5, which is upwards like the wheel's -1.
    pane.scrollBy(-(pointer_row - (r.y + 1)));
    return;
  }
  const std::int32_t col = pointer_col - (r.x + kPaneGutterColumns);
  // An image pane has no tag to edit, so a press on its top row goes on to start a selection.
  if (pointer_row == r.y && !pane.is_image()) {
    tagClick(pane, col, allocator);
    return;
  }
  pane.tag_edit = false;
  pane.tag_selection_active = false;
  startSelection(*hit, 0);
}

void App::pressOther(std::optional<std::size_t> hit, host::MouseButton button) noexcept {
  if (!hit) return;
  Pane& pane = *panes[*hit];
  const Rect& r = window_rects[*hit];
  const bool right = button == host::MouseButton::right;
  const bool in_gutter = pointer_col < r.x + kPaneGutterColumns;
  if (in_gutter && pointer_row == r.y) return;
  // A right press moves the focus, a middle press leaves it, so a word can be executed in another
  // pane while the active one stays active.
  if (right) active = *hit;
  if (in_gutter) {
    const std::int32_t distance = pointer_row - (r.y + 1);
    pane.scrollBy(right ? distance : -distance);
    return;
  }
  startSelection(*hit, buttonIndex(button));
}

void App::startSelection(std::size_t slot, std::size_t button) noexcept {
  const Rect& r = window_rects[slot];
  const std::int32_t col = pointer_col - (r.x + kPaneGutterColumns);
  const std::int32_t row = pointer_row - r.y;
  // Positions are relative to the pane: column 0 is the first cell after the gutter and row 0 the
  // tag line. Both corners start equal, which is how releaseSelection recognises a click without a
  // drag.
  panes[slot]->button_selections[button] = ButtonSelection{col, col, row, row, SelectionState::dragging};
  drag = Drag{.kind = DragKind::select, .index = slot, .button = static_cast<std::uint8_t>(button)};
}

// Borders and moved windows only update the drag record here; release changes the layout. A
// selection is written straight into its pane.
void App::dragTo() noexcept {
  switch (drag.kind) {
  case DragKind::column_border: {
    const std::size_t c = drag.index;
    drag.col = pointer_col;
    if (c + 1 >= layout.column_count) break;
    // Leaves 10 columns on each side. Two columns of 40 starting at 0 give a range of 10 to 70.
    const std::uint16_t lo = saturatingAdd(column_x[c], 10);
    const std::uint16_t hi =
        saturatingSub(saturatingAdd(saturatingAdd(column_x[c], column_w[c]), column_w[c + 1]), 10);
    // std::clamp needs lo <= hi. When the two columns are too narrow for that, the raw pointer
    // column stays.
    if (lo <= hi) drag.col = std::clamp(pointer_col, lo, hi);
    break;
  }
  case DragKind::window_border: {
    drag.border_row = pointer_row;
    const std::size_t c = drag.index;
    const std::size_t j = drag.position;
    if (j + 1 >= layout.column_len[c]) break;
    const Pane* upper = panes[layout.columns[c][j]];
    const Pane* lower = panes[layout.columns[c][j + 1]];
    if (upper == nullptr || lower == nullptr) break;
    const Rect& u = window_rects[layout.columns[c][j]];
    const Rect& d = window_rects[layout.columns[c][j + 1]];
    // The same for rows, with 3 left for each window.
    const std::uint16_t lo = saturatingAdd(u.y, 3);
    const std::uint16_t hi = saturatingSub(saturatingAdd(saturatingAdd(u.y, u.height), d.height), 3);
    if (lo <= hi) drag.border_row = std::clamp(pointer_row, lo, hi);
    break;
  }
  case DragKind::move_window:
    drag.col = pointer_col;
    drag.row = pointer_row;
    break;
  case DragKind::select: {
    // The pane may have gone since the press, so the slot is checked again on every step.
    Pane* pane = drag.index < kPaneSlots ? panes[drag.index] : nullptr;
    if (pane == nullptr) break;
    const Rect& r = window_rects[drag.index];
    ButtonSelection& sel = pane->button_selections[drag.button];
    // Not limited to the pane: left of the text or above the pane the end corner goes negative.
    sel.end_col = pointer_col - (r.x + kPaneGutterColumns);
    sel.end_row = pointer_row - r.y;
    break;
  }
  case DragKind::none: break;
  }
}

bool App::release() noexcept {
  // The drag is copied and cleared first, so it is over whichever return is taken below.
  const Drag done = drag;
  drag = Drag{};
  switch (done.kind) {
  case DragKind::column_border: {
    const std::size_t c = done.index;
    if (c + 1 >= layout.column_count) return false;
    const std::int64_t total = column_w[c] + column_w[c + 1];
    // The border is the column's last cell, hence the + 1. With two 40 wide columns from 0, shares
    // of 1.0 each and a release at column 29, the width is 30 of 80 and the shares become 0.75 and
    // 1.25.
    const std::int64_t wanted = std::max<std::int64_t>(done.col + 1 - column_x[c], 0);
    const std::int64_t width =
        std::max<std::int64_t>(std::min(wanted, std::max<std::int64_t>(total - 10, 10)), 10);
    if (total <= 0) return false;
    const float sum = layout.column_width[c] + layout.column_width[c + 1];
    layout.column_width[c] = sum * static_cast<float>(width) / static_cast<float>(total);
    // The neighbour gets the remainder, so the pair's sum, and with it the other columns' part of
    // the screen, stays the same.
    layout.column_width[c + 1] = sum - layout.column_width[c];
    return false;
  }
  case DragKind::window_border: {
    const std::size_t c = done.index;
    const std::size_t j = done.position;
    // The layout may have changed since the press, so the indices are checked again before use.
    if (c >= layout.column_count || j + 1 >= layout.column_len[c]) return false;
    Pane* upper = panes[layout.columns[c][j]];
    Pane* lower = panes[layout.columns[c][j + 1]];
    if (upper == nullptr || lower == nullptr) return false;
    const Rect& u = window_rects[layout.columns[c][j]];
    const Rect& d = window_rects[layout.columns[c][j + 1]];
    const std::int64_t total = u.height + d.height;
    if (total <= 0) return false;
    const std::int64_t wanted =
        std::max<std::int64_t>(static_cast<std::int64_t>(done.border_row) + 1 - u.y, 0);
    const std::int64_t height =
        std::max<std::int64_t>(std::min(wanted, std::max<std::int64_t>(total - 3, 3)), 3);
    const float sum = upper->height_share + lower->height_share;
    upper->height_share = sum * static_cast<float>(height) / static_cast<float>(total);
    lower->height_share = sum - upper->height_share;
    return false;
  }
  case DragKind::move_window: {
    const std::size_t slot = done.index;
    layout.moveToPointer(window_rects, column_x, column_w, slot, done.col, done.row);
    if (slot < kPaneSlots && panes[slot] != nullptr && panes[slot]->is_file()) {
      // Looked up after the move, since the new column counts. A file arriving in column 0 gets
      // the same treatment as a pane from placeAtTop, which sets close_idle.
      const auto place = layout.find(slot);
      if (place && place->column == 0) layout.closeIdleTerminal(panes, allocator, slot, active);
    }
    return false;
  }
  case DragKind::select: return releaseSelection(done.index, done.button);
  case DragKind::none: return false;
  }
  return false;
}

bool App::releaseSelection(std::size_t slot, std::uint8_t button) noexcept {
  if (slot >= kPaneSlots || panes[slot] == nullptr) return false;
  Pane& pane = *panes[slot];
  ButtonSelection& sel = pane.button_selections[button];
  sel.state = SelectionState::released;
  if (button == 0) {
    // Row 0 is the tag line, so there is no text row to put the cursor on; in tty mode a click
    // leaves cursor and mode alone.
    if (sel.end_row - 1 < 0 || pane.mode == PaneMode::tty) return false;
    pane.cursor_row = sel.end_row - 1 + static_cast<std::int32_t>(pane.topLine());
    // A file row's text starts after its own line number, wider from line 10000 on.
    const auto numbers = static_cast<std::int32_t>(gutterWidthForLine(pane.cursor_row));
    // A click on the line number itself would give a negative column and counts as column 0.
    pane.cursor_col = pane.is_file() ? std::max(sel.end_col - numbers, 0) : sel.end_col;
    pane.cursor_col = byteAtCell(pane, frame_arena, pane.cursor_row, pane.cursor_col);
    const auto run = pane.findRun(pane.cursor_row, pane.cursor_col);
    // On an overlay run the cursor goes behind its last byte, elsewhere to 0.
    pane.overlay_cursor = run ? pane.overlay_runs[*run].len : 0;
    pane.mode = PaneMode::normal;
    pane.cursor_placed = true;
    pane.line_selection_active = false;
    pane.pending_prefix = 0;
    return false;
  }
  if (sel.start_col == sel.end_col && sel.start_row == sel.end_row) {
    // A plain click has no extent, so tagWordAt widens sel in place to the word there; without a
    // word nothing is run.
    if (!pane.tagWordAt(frame_arena, sel)) return false;
  }
  auto text = pane.rectText(frame_arena, sel);
  if (!text) return false;
  // The slot is the pane where the drag began, which need not be the active one after a middle
  // press.
  return executeOrLook(button == 1 ? TextCommand::execute : TextCommand::look, slot, *text);
}

void tagClick(Pane& pane, std::int32_t col, Allocator& alloc) noexcept {
  if (pane.is_image()) return;
  Arena scratch(alloc, 4096);
  auto prefix = pane.tagPrefix(scratch);
  if (!prefix) return;
  const auto p = static_cast<std::int32_t>(prefix->size());
  // The first click copies the generated words into the pane's own text, which is edited from then
  // on. The flag is set only once the copy has worked, so a failed one can be tried again.
  if (!pane.tag_edited) {
    if (!pane.tag_text.append(alloc, pane.tagWords())) return;
    pane.tag_edited = true;
  }
  pane.tag_edit = true;
  pane.tag_selection_active = false;
  pane.mode = PaneMode::normal;
  pane.pending_prefix = 0;
  // The cell clicked to the byte of the character it shows, in the tag as
  // it is drawn (its prefix then its text).
  auto tag = pane.tagLine(scratch);
  // Editing is already on at this point; without the drawn line only the cursor stays where it
  // was.
  if (!tag) return;
  const std::size_t at = byteOfCell(*tag, static_cast<std::uint32_t>(std::max(col, 0)), editorWidthMethod());
  const auto length = static_cast<std::int32_t>(pane.tag_text.len);
  // The byte counts from the start of the prefix, so its length p is taken off. With a 12 byte
  // prefix, byte 15 gives 3; a click in the prefix gives 0, one past the end the text's length.
  pane.tag_cursor = static_cast<std::uint16_t>(std::clamp(
      static_cast<std::int32_t>(std::min<std::size_t>(at, INT32_MAX)) - p, 0, std::min(length, 65535)));
}

} // namespace tolvik::workspace
