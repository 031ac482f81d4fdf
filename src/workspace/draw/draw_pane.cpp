// One pane into the frame, every frame: the tag, the body, the selections,
// the cursor and the gutter with its accent box and scrollbar. Nothing is
// kept between frames; all text lives in the frame arena.

#include "workspace/draw/draw_internal.h"
#include "workspace/pane/switches.h"
#include "workspace/text/gutter.h"
#include "workspace/text/line_cells.h"

#include "screen/page_list.h"
#include "screen/screen.h"

#include <algorithm>
#include <array>

namespace tolvik::workspace {

namespace {

using host::HostCell;
using host::HostColor;
using host::Window;

HostCell defaultBlank() noexcept {
  HostCell cell{};
  cell.is_default = true;
  cell.plain_ascii = ' ';
  return cell;
}

HostCell blank(HostColor bg) noexcept {
  HostCell cell{};
  cell.style.bg = bg;
  cell.plain_ascii = ' ';
  return cell;
}

// Recolours columns [from, to] of a pane-window row, clipped to the text
// area (`width` columns) and to rows [0, height) in the mask.
void recolorSpan(const Window& window, std::int64_t row, std::int64_t from, std::int64_t to, HostColor fg,
                 HostColor bg, RowMask mask = {}) noexcept {
  if (row < 0 || row >= window.height || !mask(row)) return;
  const std::int64_t first = std::max<std::int64_t>(from, 0);
  const std::int64_t last = std::min<std::int64_t>(to, window.width - 1);
  for (std::int64_t c = first; c <= last; ++c) {
    draw::recolor(window, static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(row), fg, bg);
  }
}

// n × a ÷ b without overflow (b > 0).
std::uint64_t scaled(std::uint64_t n, std::uint64_t a, std::uint64_t b) noexcept {
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::uint64_t>(static_cast<Wide>(n) * a / b);
}

void drawGutter(const Window& root, const Pane& pane, Rect rect, bool active, std::uint32_t top,
                const Theme& theme) noexcept {
  const Window gutter = root.child(host::ChildOptions{rect.x, rect.y, kPaneGutterColumns, rect.height, {}});
  const HostCell accent = blank(hostRgb(active ? kAccentActive : kAccentInactive));
  gutter.writeCell(0, 0, accent);
  gutter.writeCell(1, 0, accent);
  const std::uint64_t n = rect.height - 1u;
  if (n == 0) return;
  const HostCell track = blank(theme.uiColor(Ui::screen_background));
  if (pane.is_image()) {
    for (std::uint64_t i = 0; i < n; ++i) {
      gutter.writeCell(0, static_cast<std::uint16_t>(i + 1), track);
      gutter.writeCell(1, static_cast<std::uint16_t>(i + 1), track);
    }
    return;
  }
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::uint64_t visible = 0;
  if (pane.is_file()) {
    total = pane.textLineCount();
    offset = top;
    visible = pane.rows;
  } else if (pane.terminal.screens.active_screen != nullptr) {
    const screen::ScrollPosition position = pane.terminal.activeScreen().pages.scrollPosition();
    total = position.total;
    offset = position.offset;
    visible = position.len;
  }
  const std::uint64_t t = std::max<std::uint64_t>(total, 1);
  const std::uint64_t start = scaled(n, offset, t);
  const std::uint64_t length = std::max<std::uint64_t>(scaled(n, visible, t), 1);
  const HostCell thumb = blank(theme.uiColor(Ui::scrollbar_thumb));
  for (std::uint64_t i = 0; i < n; ++i) {
    const HostCell& cell = i >= start && i - start < length ? thumb : track;
    gutter.writeCell(0, static_cast<std::uint16_t>(i + 1), cell);
    gutter.writeCell(1, static_cast<std::uint16_t>(i + 1), cell);
  }
}

// Text rows of files and terminals show in pane-window row r − top + 1; only
// the body rows (1 and below) show text, row 0 being the tag.
std::int64_t windowRow(std::int64_t text_row, std::uint32_t top) noexcept {
  return text_row - static_cast<std::int64_t>(top) + 1;
}

// The pane-window column where text row `text_row` starts: after its own
// line number in a file pane.
std::int64_t textStart(const Pane& pane, std::int64_t text_row) noexcept {
  return pane.is_file() ? gutterWidthForLine(text_row) : 0;
}

// The body's rows as drawn, for mapping a byte of a row to its cells:
// row r of the pane window (1 and below) is `lines[r - 1]`, a file row
// beginning with its line number. Rows not in it are empty.
struct BodyRows {
  std::span<std::string_view> lines;
  host::WidthMethod method = host::WidthMethod::wcwidth;

  std::string_view at(std::int64_t window_row) const noexcept {
    if (window_row < 1 || static_cast<std::uint64_t>(window_row) > lines.size()) return {};
    return lines[static_cast<std::size_t>(window_row - 1)];
  }
  // The cells of the character holding byte `byte` of a row whose text
  // starts at column `start` (after its line number): tab stops count from
  // there. Bytes before `start` are one column each.
  LineCluster cluster(std::int64_t window_row, std::int64_t start, std::int64_t byte) const noexcept {
    if (byte < start) return {0, 0, static_cast<std::uint32_t>(std::max<std::int64_t>(byte, 0)), 1, {}};
    const std::string_view row = at(window_row);
    const auto from = static_cast<std::size_t>(start);
    const std::string_view text = from < row.size() ? row.substr(from) : std::string_view{};
    LineCluster c = clusterAtByte(text, static_cast<std::size_t>(byte - start), method);
    c.cell += static_cast<std::uint32_t>(start);
    return c;
  }
  std::int64_t firstCell(std::int64_t window_row, std::int64_t start, std::int64_t byte) const noexcept {
    return cluster(window_row, start, byte).cell;
  }
  std::int64_t lastCell(std::int64_t window_row, std::int64_t start, std::int64_t byte) const noexcept {
    const LineCluster c = cluster(window_row, start, byte);
    return std::int64_t{c.cell} + std::max<std::int64_t>(c.cells, 1) - 1;
  }
};

Result<BodyRows> splitRows(Arena& arena, std::string_view body, std::uint16_t height,
                           host::WidthMethod method) noexcept {
  const std::size_t count = height > 0 ? height - 1u : 0u;
  void* memory =
      arena.allocate(sizeof(std::string_view) * std::max<std::size_t>(count, 1), alignof(std::string_view));
  if (memory == nullptr) return fail(Error::OutOfMemory);
  auto* lines = static_cast<std::string_view*>(memory);
  std::string_view rest = body;
  bool done = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (done) {
      lines[i] = {};
      continue;
    }
    const std::size_t lf = rest.find('\n');
    lines[i] = rest.substr(0, lf);
    if (lf == std::string_view::npos) done = true;
    else rest.remove_prefix(lf + 1);
  }
  return BodyRows{std::span<std::string_view>(lines, count), method};
}

void overlayColors(const Window& pane_window, const Pane& pane, std::uint32_t top, const Theme& theme,
                   RowMask mask, const BodyRows& rows) noexcept {
  const std::size_t runs = std::min<std::uint64_t>(pane.overlay_count, kOverlayRuns);
  for (std::size_t i = 0; i < runs; ++i) {
    const InsertionRun& run = pane.overlay_runs[i];
    if (run.len == 0) continue;
    const std::int64_t row = windowRow(run.row, top);
    if (row < 1) continue;
    // Where the merged row put the run's text: after the runs left of it.
    const std::int64_t start =
        std::int64_t{pane.overlayColumn(run.row, run.col, 0)} - run.col + std::max(run.col, 0);
    const std::int64_t end =
        start + std::min<std::int64_t>(run.len, static_cast<std::int64_t>(kOverlayRunBytes));
    if (row >= pane_window.height || !mask(row)) continue;
    const std::int64_t base = textStart(pane, run.row);
    const std::int64_t first_cell = rows.firstCell(row, base, start + base);
    const std::int64_t end_cell = end > start ? rows.lastCell(row, base, end - 1 + base) + 1 : first_cell;
    for (std::int64_t c = first_cell; c < end_cell && c < pane_window.width; ++c) {
      if (HostCell* cell =
              pane_window.cellAt(static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(row))) {
        cell->style = host::HostStyle{theme.foregroundColor(), theme.backgroundColor(), {}};
        cell->is_default = false;
      }
    }
  }
}

void mouseSelections(const Window& pane_window, const Pane& pane, std::uint32_t top, RowMask mask) noexcept {
  for (std::size_t button = 0; button < pane.button_selections.size(); ++button) {
    const ButtonSelection& sel = pane.button_selections[button];
    if (sel.state != SelectionState::dragging) continue;
    const std::int64_t first = std::max(std::min(sel.start_col, sel.end_col), 0);
    const std::int64_t last = std::max(std::max(sel.start_col, sel.end_col), 0);
    const std::int64_t top_row = std::min(sel.start_row, sel.end_row);
    const std::int64_t bottom_row = std::max(sel.start_row, sel.end_row);
    for (std::int64_t r = std::max<std::int64_t>(top_row, 0);
         r <= std::min<std::int64_t>(bottom_row, pane_window.height - 1); ++r) {
      // Never over a file row's line number; the tag row as over a short one.
      const std::int64_t text_row = r - 1 + static_cast<std::int64_t>(top);
      const std::int64_t start = r == 0 ? textStart(pane, 0) : textStart(pane, text_row);
      recolorSpan(pane_window, r, std::max(first, start), last, hostRgb(kDragSelectionText),
                  hostRgb(kDragSelectionBackground[button]), mask);
    }
  }
}

void editorSelections(const Window& pane_window, const Pane& pane, std::uint32_t top, RowMask mask,
                      const BodyRows& rows) noexcept {
  if (pane.mode != PaneMode::normal) return;
  const std::int64_t right = pane_window.width - 1;
  const HostColor fg = hostRgb(kSelectionText);
  const HostColor bg = hostRgb(kSelectionBackground);
  // Only the text rows in view: a selection may span far more.
  const std::int64_t first_visible = top;
  const std::int64_t last_visible = static_cast<std::int64_t>(top) + pane_window.height - 2;
  if (pane.line_selection_active) {
    const std::int64_t from =
        std::max<std::int64_t>(std::min(pane.line_selection_anchor, pane.line_selection_end), first_visible);
    const std::int64_t to =
        std::min<std::int64_t>(std::max(pane.line_selection_anchor, pane.line_selection_end), last_visible);
    for (std::int64_t r = from; r <= to; ++r)
      recolorSpan(pane_window, windowRow(r, top), textStart(pane, r), right, fg, bg, mask);
  }
  if (pane.char_selection_active) {
    CellPos start = pane.char_selection_anchor;
    CellPos end{pane.cursor_row, pane.cursor_col};
    if (end.row < start.row || (end.row == start.row && end.col < start.col)) std::swap(start, end);
    const std::int64_t start_base = textStart(pane, start.row);
    const std::int64_t end_base = textStart(pane, end.row);
    const std::int64_t start_col =
        rows.firstCell(windowRow(start.row, top), start_base, start.col + start_base);
    const std::int64_t end_col = rows.lastCell(windowRow(end.row, top), end_base, end.col + end_base);
    const std::int64_t from = std::max<std::int64_t>(start.row, first_visible);
    const std::int64_t to = std::min<std::int64_t>(end.row, last_visible);
    for (std::int64_t r = from; r <= to; ++r) {
      const std::int64_t base = textStart(pane, r);
      const std::int64_t c0 = r == start.row ? std::max(start_col, base) : base;
      const std::int64_t c1 = r == end.row ? end_col : right;
      recolorSpan(pane_window, windowRow(r, top), c0, c1, fg, bg, mask);
    }
  }
}

void editorCursor(const Window& pane_window, const Pane& pane, std::uint32_t top,
                  const BodyRows& rows) noexcept {
  const screen::Screen* screen = pane.terminal.screens.active_screen;
  const std::int64_t screen_x = screen != nullptr ? screen->cursor.x : 0;
  const std::int64_t screen_y = screen != nullptr ? screen->cursor.y : 0;
  std::int64_t row = 0;
  std::int64_t col = 0;
  if (pane.mode == PaneMode::tty) {
    row = screen_y + 1;
    col = screen_x;
  } else {
    std::int64_t text_row = screen_y + top;
    std::int64_t text_col = screen_x;
    std::uint16_t extra = 0;
    if (pane.cursor_placed) {
      text_row = pane.cursor_row;
      text_col = pane.cursor_col;
      extra = pane.overlay_cursor;
    }
    row = windowRow(text_row, top);
    const std::int64_t base = textStart(pane, text_row);
    if (pane.is_file()) col = text_col + base + extra;
    else if (pane.mode == PaneMode::insert)
      col = pane.overlayColumn(
          static_cast<std::int32_t>(std::clamp<std::int64_t>(text_row, INT32_MIN, INT32_MAX)),
          static_cast<std::int32_t>(std::clamp<std::int64_t>(text_col, INT32_MIN, INT32_MAX)), extra);
    else col = text_col;
    if (row < 1) return; // above the view: row 0 is the tag
    // The byte in the row as drawn, to the cell that shows it.
    col = rows.firstCell(row, base, col);
  }
  if (row >= 0 && row < pane_window.height && col >= 0 && col < pane_window.width) {
    pane_window.showCursor(static_cast<std::uint16_t>(col), static_cast<std::uint16_t>(row));
  }
}

// The cursor of the active pane as drawPane places it: in the tag while it
// is edited, else in the body.
Result<void> paneCursor(const Window& pane_window, Arena& arena, const Pane& pane, std::uint16_t text_width,
                        host::WidthMethod method) noexcept {
  if (!pane.tag_edit) {
    // In tty mode the cursor is the shell's own; otherwise it stands on the
    // cells of its byte in the rows as drawn.
    auto body =
        pane.mode == PaneMode::tty ? Result<std::string_view>(std::string_view{}) : pane.bodyText(arena);
    if (!body) return fail(body.error());
    auto rows = splitRows(arena, *body, pane_window.height, method);
    if (!rows) return fail(rows.error());
    editorCursor(pane_window, pane, pane.topLine(), *rows);
    return {};
  }
  auto tag = pane.tagLine(arena);
  if (!tag) return fail(tag.error());
  auto prefix = pane.tagPrefix(arena);
  if (!prefix) return fail(prefix.error());
  const std::uint32_t cursor = cellOfByte(*tag, prefix->size() + pane.tag_cursor, method);
  if (cursor < text_width) pane_window.showCursor(static_cast<std::uint16_t>(cursor), 0);
  return {};
}

} // namespace

Result<void> drawPane(host::Window& root, Arena& arena, Pane& pane, Rect rect, bool active) noexcept {
  return drawPane(root, arena, pane, rect, active, nullptr, nullptr);
}

Result<void> drawPane(host::Window& root, Arena& arena, Pane& pane, Rect rect, bool active, FrameReuse* reuse,
                      PaneRows* kept) noexcept {
  if (rect.width < 3 || rect.height == 0) return {};
  const Theme& theme = currentTheme();
  const auto text_width = static_cast<std::uint16_t>(rect.width - kPaneGutterColumns);

  // 2: the pane window, blank in the theme's body colours (the tag row is
  // filled again below). Of a terminal pane whose rows are kept between
  // frames, only the body rows that changed are drawn.
  const Window pane_window =
      root.child(host::ChildOptions{rect.x + kPaneGutterColumns, rect.y, text_width, rect.height, {}});
  const bool reusing = reuse != nullptr && kept != nullptr && pane.isTerminal() &&
                       pane.terminal.screens.active_screen != nullptr;
  std::optional<PaneStamp> stamp;
  if (reusing) {
    stamp = draw::paneStamp(pane, rect, active, pane_window);
    // Left as the last frame drew it; only the cursor is placed again.
    if (draw::keptOnStamp(*reuse, *kept, pane, rect, pane_window, stamp))
      return active ? paneCursor(pane_window, arena, pane, text_width, root.screen->width_method)
                    : Result<void>{};
  }
  auto tag = pane.tagLine(arena);
  if (!tag) return fail(tag.error());
  draw::PaneParts kept_parts;
  if (reusing) {
    auto parts = draw::unchangedParts(*reuse, *kept, pane, rect, active, pane_window, *tag);
    if (!parts) return fail(parts.error());
    kept_parts = *parts;
    kept->stamp = stamp;
    if (kept_parts.whole)
      return active ? paneCursor(pane_window, arena, pane, text_width, root.screen->width_method)
                    : Result<void>{};
  }
  RowMask mask;
  if (reusing) {
    auto changed = draw::changedRows(*reuse, *kept, arena, pane, rect, pane_window);
    if (!changed) return fail(changed.error());
    mask = *changed;
  }
  const HostCell body_blank = theme.background ? blank(theme.backgroundColor()) : defaultBlank();
  // Kept terminal rows drawn again are blanked (or drawn whole) row by row
  // with their text below.
  const bool fill_rows = reusing && syntax_colors;
  if (!fill_rows && mask.rows == nullptr) {
    pane_window.fill(body_blank);
  } else if (!fill_rows) {
    for (std::uint16_t row = 1; row < rect.height; ++row)
      if (mask(row)) pane_window.child(host::ChildOptions{0, row, text_width, 1, {}}).fill(body_blank);
  }

  // 3-5: the tag, its selection and its cursor. Of a pane that may be left
  // as drawn, the cells point into the tag's own copy.
  std::string_view tag_text = *tag;
  if (reusing && !kept_parts.tag) {
    kept->tag.clear();
    TOLVIK_TRY(kept->tag.append(*reuse->allocator, tag_text));
    tag_text = kept->tag.view();
  }
  const Window tag_window = pane_window.child(host::ChildOptions{0, 0, text_width, 1, {}});
  if (!kept_parts.tag) {
    tag_window.fill(blank(theme.uiColor(Ui::tag_background)));
    draw::printTextLine(tag_window, 0, tag_text,
                        host::HostStyle{theme.uiColor(Ui::tag_text), theme.uiColor(Ui::tag_background), {}});
  }
  const host::WidthMethod method = root.screen->width_method;
  if (pane.tag_edit) {
    auto prefix = pane.tagPrefix(arena);
    if (!prefix) return fail(prefix.error());
    const std::size_t p = prefix->size();
    if (pane.tag_selection_active && !kept_parts.tag) {
      const LineCluster first =
          clusterAtByte(tag_text, p + std::min(pane.tag_cursor, pane.tag_anchor), method);
      const LineCluster last =
          clusterAtByte(tag_text, p + std::max(pane.tag_cursor, pane.tag_anchor), method);
      recolorSpan(tag_window, 0, first.cell,
                  std::int64_t{last.cell} + std::max<std::uint32_t>(last.cells, 1) - 1,
                  hostRgb(kSelectionText), hostRgb(kSelectionBackground));
    }
    const std::uint32_t cursor = cellOfByte(tag_text, p + pane.tag_cursor, method);
    if (active && cursor < text_width) pane_window.showCursor(static_cast<std::uint16_t>(cursor), 0);
  }

  if (pane.is_image()) {
    if (auto drawn = draw::imageBody(pane_window, arena, pane); !drawn) return drawn;
    drawGutter(root, pane, rect, active, 0, theme);
    return {};
  }

  // 7: the body text.
  const std::uint32_t top = pane.topLine();
  const host::HostStyle body_style{theme.foregroundColor(), theme.backgroundColor(), {}};
  bool* drawn_rows = nullptr;
  if (fill_rows) {
    auto drawn = arena.alloc<bool>(rect.height);
    if (!drawn) return fail(drawn.error());
    drawn_rows = drawn->data();
    std::fill(drawn->begin(), drawn->end(), false);
    const draw::BodyColors colors(theme);
    const draw::BodyFill fill{body_blank, colors, drawn_rows};
    TOLVIK_TRY(
        draw::terminalBodyRows(pane_window, arena, *reuse->allocator, pane, *kept, mask, body_style, &fill));
  } else if (reusing) {
    TOLVIK_TRY(draw::terminalBodyRows(pane_window, arena, *reuse->allocator, pane, *kept, mask, body_style));
  }
  // Kept rows are not printed again, but the editor's cursor, selections
  // and overlay still find their cells in the rows' text.
  const bool editing = pane.mode != PaneMode::tty;
  const bool rows_read =
      (active && !pane.tag_edit) || pane.overlay_count > 0 ||
      (pane.mode == PaneMode::normal && (pane.line_selection_active || pane.char_selection_active));
  auto body = reusing && !(editing && rows_read) ? Result<std::string_view>(std::string_view{})
                                                 : pane.bodyText(arena);
  if (!body) return fail(body.error());
  auto rows = splitRows(arena, *body, rect.height, method);
  if (!rows) return fail(rows.error());
  for (std::uint32_t row = 1; row < rect.height && !reusing; ++row) {
    const std::string_view line = rows->at(row);
    if (!line.empty())
      draw::printTextLine(pane_window, static_cast<std::uint16_t>(row), line, body_style,
                          static_cast<std::uint16_t>(textStart(pane, std::int64_t{top} + row - 1)));
  }

  // 8: line numbers, each row as wide as its own.
  if (pane.is_file()) {
    for (std::uint16_t row = 1; row < rect.height; ++row) {
      const auto gutter_cols =
          static_cast<std::uint16_t>(std::min<std::int64_t>(textStart(pane, top + row - 1), text_width));
      for (std::uint16_t col = 0; col < gutter_cols; ++col) {
        if (HostCell* cell = pane_window.cellAt(col, row)) {
          cell->style.fg = theme.uiColor(Ui::line_number);
          cell->is_default = false;
        }
      }
    }
  }

  // 9-10: syntax and terminal colours, then the overlay back in plain colours.
  if (syntax_colors) {
    if (pane.is_file()) {
      pane.settleVisibleKinds(top, rect.height);
      draw::syntaxColors(pane_window, pane, theme, top);
    } else draw::terminalColors(pane_window, pane, theme, mask, drawn_rows);
  }
  if (pane.mode != PaneMode::tty) overlayColors(pane_window, pane, top, theme, mask, *rows);

  // 11-13: selections.
  mouseSelections(pane_window, pane, top, mask);
  editorSelections(pane_window, pane, top, mask, *rows);

  // 14: the cursor of the active pane.
  if (active && !pane.tag_edit) editorCursor(pane_window, pane, top, *rows);

  // 15: the gutter.
  if (!kept_parts.gutter) drawGutter(root, pane, rect, active, top, theme);
  if (reusing) kept->whole_valid = true;
  return {};
}

} // namespace tolvik::workspace
