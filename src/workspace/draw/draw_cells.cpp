// Colours laid over a pane body's printed text: syntax kinds for file panes,
// the emulated cells' styles for terminal panes. Text, width and link stay
// as printing left them, so only the style of a frame cell changes here.

#include "workspace/draw/draw_internal.h"
#include "workspace/text/gutter.h"
#include "workspace/text/line_cells.h"

#include "screen/page_list.h"
#include "screen/screen.h"

#include <algorithm>

namespace tolvik::workspace::draw {

namespace {

// These numbers are the bytes stored in a pane's highlight_kinds, which syntaxColors casts
// straight to this type, so renumbering them changes the meaning of stored kinds. A byte above 4
// paints nothing, like plain.
enum class HighlightKind : std::uint8_t { plain = 0, keyword = 1, string = 2, number = 3, comment = 4 };

// A colour the style leaves unset falls back to `theme_default`, which the caller picks for
// foreground or background.
host::HostColor styleColor(const screen::Style::Color& color, host::HostColor theme_default,
                           const Theme& theme) noexcept {
  switch (color.tag) {
  case screen::Style::Color::Tag::palette: return theme.paletteColor(color.paletteIndex());
  case screen::Style::Color::Tag::rgb: return hostRgb(color.rgbValue());
  case screen::Style::Color::Tag::none: break;
  }
  return theme_default;
}

host::HostUnderline underlineOf(screen::Underline kind) noexcept {
  switch (kind) {
  case screen::Underline::single: return host::HostUnderline::single;
  case screen::Underline::double_: return host::HostUnderline::double_;
  case screen::Underline::curly: return host::HostUnderline::curly;
  case screen::Underline::dotted: return host::HostUnderline::dotted;
  case screen::Underline::dashed: return host::HostUnderline::dashed;
  case screen::Underline::none: break;
  }
  return host::HostUnderline::off;
}

} // namespace

// Colours and attributes are assigned, not merged, so a flag the terminal style lacks is switched
// off even if printing had set it. The background is settled in two steps, as the cell's own
// colour has to win over the one from its style.
void applyTerminalStyle(host::HostCell& cell, const screen::Style& style, const screen::Cell& term_cell,
                        const BodyColors& colors) noexcept {
  using screen::Style;
  const Theme& theme = colors.theme;
  host::HostStyle& out = cell.style;
  out.fg = styleColor(style.fg_color, colors.fg, theme);
  out.bg = styleColor(style.bg_color, colors.bg, theme);
  // A blank an erase left behind carries its colour in the cell itself.
  switch (term_cell.contentTag()) {
  case screen::ContentTag::bg_color_palette: out.bg = theme.paletteColor(term_cell.colorPalette()); break;
  case screen::ContentTag::bg_color_rgb: out.bg = hostRgb(term_cell.colorRgb()); break;
  case screen::ContentTag::codepoint:
  case screen::ContentTag::codepoint_grapheme: break;
  }
  out.ul = host::HostColor{};
  out.ul_style = underlineOf(style.underline());
  out.bold = style.has(Style::bold);
  out.dim = style.has(Style::faint);
  out.italic = style.has(Style::italic);
  out.blink = style.has(Style::blink);
  out.reverse = style.has(Style::inverse);
  out.invisible = style.has(Style::invisible);
  out.strikethrough = style.has(Style::strikethrough);
  cell.is_default = false;
}

void terminalColors(const host::Window& pane_window, const Pane& pane, const Theme& theme, RowMask mask,
                    const bool* drawn) noexcept {
  if (pane.terminal.screens.active_screen == nullptr || pane_window.height < 2) return;
  const screen::PageList& pages = pane.terminal.activeScreen().pages;
  const BodyColors colors(theme);
  // `PageList.pin` does not stop at the end of the viewport: the pane's rows bound it.
  const std::uint32_t rows = std::min<std::uint32_t>(pane.rows, pane_window.height - 1u);
  for (std::uint32_t r = 0; r < rows; ++r) {
    // Window row 0 is the tag, so viewport row r lands one lower. In a window 24 high r ends at 22
    // at the latest, and frame_row at 23.
    const auto frame_row = static_cast<std::uint16_t>(r + 1);
    if (!mask(frame_row) || (drawn != nullptr && drawn[frame_row])) continue;
    const RowCells out = rowCells(pane_window, frame_row);
    if (out.cells == nullptr) continue;
    // Each row is pinned afresh because neighbouring rows may lie in different pages, and a style
    // id has to be looked up in the page its cell came from. A row without a pin keeps its printed
    // look.
    const std::optional<screen::Pin> pin = pages.pin(screen::Point{screen::PointTag::viewport, 0, r});
    if (!pin) continue;
    const screen::Page& page = pin->node->page;
    layPageStyles(out, page, page.getCells(page.getRow(pin->y)), colors);
  }
}

void layPageStyles(const RowCells& out, const screen::Page& page, std::span<const screen::Cell> cells,
                   const BodyColors& colors) noexcept {
  if (out.cells == nullptr) return;
  // Both limits are columns counted from the window's left edge. Where the page row is shorter
  // than the window, the cells beyond it stay as printed.
  const std::size_t cols = std::min<std::size_t>(cells.size(), out.end);
  // Runs of one style id give one frame style: converted once per run
  // (a cell holding a background colour is converted on its own).
  std::uint32_t run_id = UINT32_MAX;
  host::HostStyle run_style{};
  for (std::size_t c = out.first; c < cols; ++c) {
    const screen::Cell cell = cells[c];
    // The right half of a wide character keeps what printing its left half gave it.
    if (cell.wide() == screen::Wide::spacer_tail) continue;
    // `out.cells` begins at column `out.first`, not at 0: with first 3, column 5 is element 2.
    host::HostCell& target = out.cells[c - out.first];
    const screen::ContentTag tag = cell.contentTag();
    // For these two tags the result depends on the style id alone, so it can be reused. A cell
    // holding a background colour leaves run_id untouched, and the run carries on behind it: ids
    // 4, 4, a colour cell, then 4 convert id 4 once.
    if (tag == screen::ContentTag::codepoint || tag == screen::ContentTag::codepoint_grapheme) {
      if (cell.styleId() != run_id) {
        run_id = cell.styleId();
        // The conversion goes into a scratch cell and its style alone is copied out, which keeps
        // the target's text, width and link.
        host::HostCell probe{};
        applyTerminalStyle(probe, page.styleOf(cell.styleId()), cell, colors);
        run_style = probe.style;
      }
      target.style = run_style;
      target.is_default = false;
      continue;
    }
    applyTerminalStyle(target, page.styleOf(cell.styleId()), cell, colors);
  }
}

void styledBlankRow(const RowCells& out, const screen::Page& page, std::span<const screen::Cell> cells,
                    const BodyColors& colors, const host::HostCell& blank, std::size_t first) noexcept {
  if (out.cells == nullptr) return;
  const std::size_t cols = std::min<std::size_t>(cells.size(), out.end);
  // As `layPageStyles` over a row filled with `blank`, without writing each
  // cell twice: a run of one style id copies one prepared cell.
  std::uint32_t run_id = UINT32_MAX;
  host::HostCell run_cell = blank;
  // `first` is a window column like `out.first`; the larger one wins, and columns before it are
  // not written.
  std::size_t c = std::max<std::size_t>(out.first, first);
  for (; c < cols; ++c) {
    const screen::Cell cell = cells[c];
    host::HostCell& target = out.cells[c - out.first];
    if (cell.wide() == screen::Wide::spacer_tail) {
      // Nothing was printed under this row, so the right half gets the blank here, where
      // layPageStyles would leave the cell alone.
      target = blank;
      continue;
    }
    const screen::ContentTag tag = cell.contentTag();
    if (tag == screen::ContentTag::codepoint || tag == screen::ContentTag::codepoint_grapheme) {
      if (cell.styleId() != run_id) {
        run_id = cell.styleId();
        // Starting again from `blank` gives the new run its text and the other fields
        // applyTerminalStyle does not set.
        run_cell = blank;
        applyTerminalStyle(run_cell, page.styleOf(cell.styleId()), cell, colors);
      }
      target = run_cell;
      continue;
    }
    target = blank;
    applyTerminalStyle(target, page.styleOf(cell.styleId()), cell, colors);
  }
  // `c` carries on from the loop above. With a page row of 80 cells and an end of 100, columns 80
  // to 99 become plain blanks.
  for (; c < out.end; ++c) out.cells[c - out.first] = blank;
}

// Walks the text from line `top`, one line to a body row, with no wrapping. `kinds` is read at the
// same byte offsets as the text; bytes past its end keep their printed colours.
void syntaxColors(const host::Window& pane_window, const Pane& pane, const Theme& theme,
                  std::uint32_t top) noexcept {
  const std::string_view text = pane.text.view();
  const std::string_view kinds = pane.highlight_kinds.view();
  if (kinds.empty() || pane_window.height < 2) return;
  const LineIndex& index = pane.lineIndex();
  if (top >= index.lineCount(text)) return;
  std::size_t pos = index.lineStart(text, top);
  // `pos` may equal the text's size: that is the empty line after a final line feed. For "ab\n"
  // the starts are 0 and 3, and the step to 4 ends the loop.
  for (std::uint32_t k = 0; k + 1u < pane_window.height && pos <= text.size(); ++k) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const auto row = static_cast<std::uint16_t>(k + 1);
    // Each byte's kind colours the cells of the character it starts, after
    // the row's own line number.
    const auto numbers = static_cast<std::size_t>(gutterWidthForLine(std::int64_t{top} + k));
    auto paint = [&](std::size_t col, char kind) {
      host::HostCell* cell = pane_window.cellAt(static_cast<std::uint16_t>(col), row);
      if (cell == nullptr) return;
      switch (static_cast<HighlightKind>(kind)) {
      case HighlightKind::keyword:
        cell->style.fg = theme.uiColor(Ui::keyword);
        cell->style.bold = true;
        break;
      case HighlightKind::string:
        cell->style.fg = theme.uiColor(Ui::string);
        // Bold is written for both outcomes, so it does not depend on the style the text was
        // printed in.
        cell->style.bold = false;
        break;
      case HighlightKind::number:
        cell->style.fg = theme.uiColor(Ui::number);
        cell->style.bold = false;
        break;
      case HighlightKind::comment:
        cell->style.fg = theme.uiColor(Ui::comment);
        cell->style.bold = true;
        break;
      case HighlightKind::plain:
      default: return;
      }
      cell->is_default = false;
    };
    const std::string_view line = text.substr(pos, end - pos);
    const std::string_view shown = line.substr(0, std::min<std::size_t>(line.size(), pane_window.width));
    // Printable ASCII takes one cell per byte, so the column follows from the byte offset: with a
    // gutter of 4, byte 3 is at column 7. Testing as many bytes as the window is wide is enough,
    // since later ones fall beyond the right edge.
    if (printableAsciiPrefix(shown) == shown.size()) {
      for (std::size_t i = pos; i < end && i < kinds.size(); ++i) {
        const std::size_t col = numbers + (i - pos);
        if (col >= pane_window.width) break;
        paint(col, kinds[i]);
      }
    } else {
      // Here bytes and columns part ways, so LineCells supplies both. A character that covers
      // several cells is painted across them in the kind of its first byte, cut at the window's
      // edge.
      LineCells cells(line, pane_window.screen->width_method);
      while (const auto c = cells.next()) {
        const std::size_t i = pos + c->start;
        if (i >= kinds.size() || numbers + c->cell >= pane_window.width) break;
        for (std::uint32_t j = 0; j < c->cells && numbers + c->cell + j < pane_window.width; ++j)
          paint(numbers + c->cell + j, kinds[i]);
      }
    }
    pos = end + 1;
  }
}

} // namespace tolvik::workspace::draw
