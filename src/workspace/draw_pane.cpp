// One pane into the frame, every frame: the tag, the body, the selections,
// the cursor and the gutter with its accent box and scrollbar. Nothing is
// kept between frames; all text lives in the frame arena.

#include "workspace/app.h"
#include "workspace/draw_internal.h"
#include "workspace/gutter.h"

#include "screen/page_list.h"
#include "screen/screen.h"

#include <algorithm>
#include <array>

namespace tolvik::workspace {

namespace {

using host::HostCell;
using host::HostColor;
using host::Window;

// For themes with no background of their own. A step that later gives such a cell colours must
// also clear is_default, as overlayColors and the line number step do.
HostCell defaultBlank() noexcept {
  HostCell cell{};
  cell.is_default = true;
  return cell;
}

HostCell blank(HostColor bg) noexcept {
  HostCell cell{};
  cell.style.bg = bg;
  return cell;
}

// Recolours columns [from, to] of a pane-window row, clipped to the text
// area (`width` columns) and to rows [0, height) in the mask.
void recolorSpan(const Window& window, std::int64_t row, std::int64_t from, std::int64_t to, HostColor fg,
                 HostColor bg, RowMask mask = {}) noexcept {
  // The row is tested as a 64-bit value before the narrowing cast below; cast first, a row of
  // 65536 would land on row 0.
  if (row < 0 || row >= window.height || !mask(row)) return;
  // Both ends are inclusive. With a width of 80, a span of -3 to 200 becomes 0 to 79; a span
  // wholly outside leaves first above last, so the loop does nothing.
  const std::int64_t first = std::max<std::int64_t>(from, 0);
  const std::int64_t last = std::min<std::int64_t>(to, window.width - 1);
  for (std::int64_t c = first; c <= last; ++c) {
    draw::recolor(window, static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(row), fg, bg);
  }
}

// n × a ÷ b without overflow (b > 0).
std::uint64_t scaled(std::uint64_t n, std::uint64_t a, std::uint64_t b) noexcept {
  // The 128-bit product holds any two 64-bit factors, and multiplying before dividing keeps the
  // fraction: 24 × 50 ÷ 200 gives 6, where 50 ÷ 200 first would give 0. The quotient is rounded
  // down.
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::uint64_t>(static_cast<Wide>(n) * a / b);
}

// Paints the accent on the tag row, then track and thumb over the rows below. The height must be
// at least one, which drawPane checks, or the subtraction for n would wrap around.
void drawGutter(const Window& root, const Pane& pane, Rect rect, bool active, std::uint32_t top,
                const Theme& theme) noexcept {
  const Window gutter = root.child(host::ChildOptions{rect.x, rect.y, kPaneGutterColumns, rect.height, {}});
  const HostCell accent = blank(hostRgb(active ? kAccentActive : kAccentInactive));
  gutter.writeCell(0, 0, accent);
  gutter.writeCell(1, 0, accent);
  const std::uint64_t n = rect.height - 1u;
  if (n == 0) return;
  const HostCell track = blank(theme.uiColor(Ui::screen_background));
  if (pane.is_image) {
    for (std::uint64_t i = 0; i < n; ++i) {
      gutter.writeCell(0, static_cast<std::uint16_t>(i + 1), track);
      gutter.writeCell(1, static_cast<std::uint16_t>(i + 1), track);
    }
    return;
  }
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::uint64_t visible = 0;
  if (pane.is_file) {
    total = pane.textLineCount();
    offset = top;
    visible = pane.rows;
  } else if (pane.terminal.screens.active_screen != nullptr) {
    const screen::ScrollPosition position = pane.terminal.activeScreen().pages.scrollPosition();
    total = position.total;
    offset = position.offset;
    visible = position.len;
  }
  // With n 24, total 200, offset 50 and 24 rows visible, the thumb starts at 24 × 50 ÷ 200 = 6 and
  // is 24 × 24 ÷ 200 = 2 rows long. Raising the total to 1 keeps the division defined for empty
  // content; raising the length to 1 keeps very long content from giving an empty thumb.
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
  return pane.is_file ? gutterWidthForLine(text_row) : 0;
}

// Gives the cells of inserted runs the plain body style again. It must run after the syntax and
// terminal colours, which would otherwise paint over it, and before the selections, whose colours
// it would replace.
void overlayColors(const Window& pane_window, const Pane& pane, std::uint32_t top, const Theme& theme,
                   RowMask mask) noexcept {
  const std::size_t runs = std::min<std::uint64_t>(pane.overlay_count, kOverlayRuns);
  for (std::size_t i = 0; i < runs; ++i) {
    const InsertionRun& run = pane.overlay_runs[i];
    if (run.len == 0) continue;
    const std::int64_t row = windowRow(run.row, top);
    if (row < 1) continue;
    // Where the merged row put the run's text: after the runs left of it.
    const std::int64_t start =
        std::int64_t{pane.overlayColumn(run.row, run.col, 0)} - run.col + std::max(run.col, 0);
    const std::int64_t end = start + std::min<std::int64_t>(run.len, static_cast<std::int64_t>(kOverlayRunBytes));
    if (row >= pane_window.height || !mask(row)) continue;
    for (std::int64_t c = start; c < end && c < pane_window.width; ++c) {
      if (HostCell* cell = pane_window.cellAt(static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(row))) {
        // The whole style is replaced, not just the colours, so the bold that syntaxColors sets on
        // keywords and comments goes too.
        cell->style = host::HostStyle{theme.foregroundColor(), theme.backgroundColor(), {}};
        cell->is_default = false;
      }
    }
  }
}

// The selection's rows are already pane-window rows, so top serves only to find line number
// widths. The button's index also picks the background, so button_selections must not outgrow
// kDragSelectionBackground.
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
      // Window row 1 shows text row top, so the formula would give row 0 the text row top - 1,
      // which is -1 at the start of the text; the tag row takes the width for text row 0 instead.
      const std::int64_t start = r == 0 ? textStart(pane, 0) : textStart(pane, text_row);
      recolorSpan(pane_window, r, std::max(first, start), last, hostRgb(kDragSelectionText),
                  hostRgb(kDragSelectionBackground[button]), mask);
    }
  }
}

// Colours the line selection first and the character selection over it. Rows here are text rows,
// so windowRow shifts them, and each is indented by the width of its own line number.
void editorSelections(const Window& pane_window, const Pane& pane, std::uint32_t top, RowMask mask) noexcept {
  if (pane.mode != PaneMode::normal) return;
  const std::int64_t right = pane_window.width - 1;
  const HostColor fg = hostRgb(kSelectionText);
  const HostColor bg = hostRgb(kSelectionBackground);
  // Only the text rows in view: a selection may span far more.
  const std::int64_t first_visible = top;
  // The tag takes one row of the height: with top 100 and height 24, window rows 1 to 23 show text
  // rows 100 to 122.
  const std::int64_t last_visible = static_cast<std::int64_t>(top) + pane_window.height - 2;
  if (pane.line_selection_active) {
    const std::int64_t from = std::max<std::int64_t>(std::min(pane.line_selection_anchor, pane.line_selection_end),
                                                     first_visible);
    const std::int64_t to = std::min<std::int64_t>(std::max(pane.line_selection_anchor, pane.line_selection_end),
                                                   last_visible);
    for (std::int64_t r = from; r <= to; ++r)
      recolorSpan(pane_window, windowRow(r, top), textStart(pane, r), right, fg, bg, mask);
  }
  if (pane.char_selection_active) {
    CellPos start = pane.char_selection_anchor;
    CellPos end{pane.cursor_row, pane.cursor_col};
    // The cursor is the moving end and may lie before the anchor; the code below needs start first
    // in reading order.
    if (end.row < start.row || (end.row == start.row && end.col < start.col)) std::swap(start, end);
    const std::int64_t start_col = start.col + textStart(pane, start.row);
    const std::int64_t end_col = end.col + textStart(pane, end.row);
    const std::int64_t from = std::max<std::int64_t>(start.row, first_visible);
    const std::int64_t to = std::min<std::int64_t>(end.row, last_visible);
    for (std::int64_t r = from; r <= to; ++r) {
      const std::int64_t base = textStart(pane, r);
      // Rows between the ends are coloured to the right edge, and end_col is inclusive. Without
      // line numbers, an anchor at row 5, column 8 and a cursor at row 3, column 2 colour row 3
      // from column 2 on, all of row 4, and row 5 from 0 to 8.
      const std::int64_t c0 = r == start.row ? std::max(start_col, base) : base;
      const std::int64_t c1 = r == end.row ? end_col : right;
      recolorSpan(pane_window, windowRow(r, top), c0, c1, fg, bg, mask);
    }
  }
}

// Takes the emulated screen's own position in tty mode; otherwise the editor's position when
// cursor_placed is set, else the screen's shifted by top. A position outside the window shows no
// cursor.
void editorCursor(const Window& pane_window, const Pane& pane, std::uint32_t top) noexcept {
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
    // A file row starts after its line number. In insert mode elsewhere, overlayColumn gives the
    // column in the merged row, and the clamps keep the narrowing to 32 bits in range.
    if (pane.is_file) col = text_col + textStart(pane, text_row) + extra;
    else if (pane.mode == PaneMode::insert)
      col = pane.overlayColumn(static_cast<std::int32_t>(std::clamp<std::int64_t>(text_row, INT32_MIN, INT32_MAX)),
                               static_cast<std::int32_t>(std::clamp<std::int64_t>(text_col, INT32_MIN, INT32_MAX)),
                               extra);
    else col = text_col;
    // Without this return, text row top - 1 would pass the range check below and put the cursor on
    // the tag.
    if (row < 1) return; // above the view: row 0 is the tag
  }
  if (row >= 0 && row < pane_window.height && col >= 0 && col < pane_window.width) {
    pane_window.showCursor(static_cast<std::uint16_t>(col), static_cast<std::uint16_t>(row));
  }
}

} // namespace

Result<void> drawPane(host::Window& root, Arena& arena, Pane& pane, Rect rect, bool active) noexcept {
  return drawPane(root, arena, pane, rect, active, nullptr, nullptr);
}

// Later steps paint over earlier ones, so their order matters: blank fill, tag, body text,
// colours, overlay, selections. A step that fails returns its error at once, with the earlier
// steps already in the frame.
Result<void> drawPane(host::Window& root, Arena& arena, Pane& pane, Rect rect, bool active, FrameReuse* reuse,
                      PaneRows* kept) noexcept {
  if (rect.width < 3 || rect.height == 0) return {};
  const Theme& theme = currentTheme();
  const auto text_width = static_cast<std::uint16_t>(rect.width - kPaneGutterColumns);

  // 2: the pane window, blank in the theme's body colours (the tag row is
  // filled again below). Of a terminal pane whose rows are kept between
  // frames, only the body rows that changed are drawn.
  const Window pane_window = root.child(host::ChildOptions{rect.x + kPaneGutterColumns, rect.y, text_width, rect.height, {}});
  const bool reusing = reuse != nullptr && kept != nullptr && pane.isTerminal() &&
                       pane.terminal.screens.active_screen != nullptr;
  RowMask mask;
  if (reusing) {
    auto changed = draw::changedRows(*reuse, *kept, arena, pane, rect, pane_window);
    if (!changed) return fail(changed.error());
    mask = *changed;
  }
  const HostCell body_blank = theme.background ? blank(theme.backgroundColor()) : defaultBlank();
  // No row list means a full redraw, so one fill covers the tag row too. Otherwise only changed
  // body rows are blanked, starting at 1 because the tag is redrawn on each call.
  if (mask.rows == nullptr) {
    pane_window.fill(body_blank);
  } else {
    for (std::uint16_t row = 1; row < rect.height; ++row)
      if (mask(row)) pane_window.child(host::ChildOptions{0, row, text_width, 1, {}}).fill(body_blank);
  }

  // 3-5: the tag, its selection and its cursor.
  auto tag = pane.tagLine(arena);
  if (!tag) return fail(tag.error());
  const Window tag_window = pane_window.child(host::ChildOptions{0, 0, text_width, 1, {}});
  tag_window.fill(blank(theme.uiColor(Ui::tag_background)));
  draw::printTextLine(tag_window, 0, *tag,
                      host::HostStyle{theme.uiColor(Ui::tag_text), theme.uiColor(Ui::tag_background), {}});
  if (pane.tag_edit) {
    auto prefix = pane.tagPrefix(arena);
    if (!prefix) return fail(prefix.error());
    // Tag cursor and anchor count from the end of the prefix: with a prefix of 10, an anchor of 2
    // and a cursor of 5 colour columns 12 to 15, the cursor's own cell included.
    const std::int64_t p = static_cast<std::int64_t>(prefix->size());
    if (pane.tag_selection_active) {
      recolorSpan(tag_window, 0, p + std::min(pane.tag_cursor, pane.tag_anchor),
                  p + std::max(pane.tag_cursor, pane.tag_anchor), hostRgb(kSelectionText),
                  hostRgb(kSelectionBackground));
    }
    if (active && p + pane.tag_cursor < text_width) {
      pane_window.showCursor(static_cast<std::uint16_t>(p + pane.tag_cursor), 0);
    }
  }

  // An image pane skips the text, selection and body cursor steps; drawGutter paints only track
  // for it and never reads the 0 passed as top.
  if (pane.is_image) {
    if (auto drawn = draw::imageBody(pane_window, arena, pane); !drawn) return drawn;
    drawGutter(root, pane, rect, active, 0, theme);
    return {};
  }

  // 7: the body text.
  const std::uint32_t top = pane.topLine();
  const host::HostStyle body_style{theme.foregroundColor(), theme.backgroundColor(), {}};
  if (reusing) TOLVIK_TRY(draw::terminalBodyRows(pane_window, arena, *reuse->allocator, pane, *kept, mask, body_style));
  auto body = reusing ? Result<std::string_view>(std::string_view{}) : pane.bodyText(arena);
  if (!body) return fail(body.error());
  std::string_view rest = *body;
  for (std::uint32_t row = 1; row < rect.height && !reusing; ++row) {
    // On the last line find gives npos, which substr takes as the rest of the text. Empty lines
    // need no printing, as the fill already left blanks.
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    if (!line.empty()) draw::printTextLine(pane_window, static_cast<std::uint16_t>(row), line, body_style);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }

  // 8: line numbers, each row as wide as its own.
  if (pane.is_file) {
    for (std::uint16_t row = 1; row < rect.height; ++row) {
      // Window row 1 shows text row top, hence the - 1. The cap keeps the loop inside a pane
      // narrower than its line numbers.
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
    if (pane.is_file) {
      pane.settleVisibleKinds(top, rect.height);
      draw::syntaxColors(pane_window, pane, theme, top);
    }
    else draw::terminalColors(pane_window, pane, theme, mask);
  }
  if (pane.mode != PaneMode::tty) overlayColors(pane_window, pane, top, theme, mask);

  // 11-13: selections.
  mouseSelections(pane_window, pane, top, mask);
  editorSelections(pane_window, pane, top, mask);

  // 14: the cursor of the active pane.
  if (active && !pane.tag_edit) editorCursor(pane_window, pane, top);

  // 15: the gutter.
  drawGutter(root, pane, rect, active, top, theme);
  return {};
}

} // namespace tolvik::workspace
