// Colours laid over a pane body's printed text: syntax kinds for file panes,
// the emulated cells' styles for terminal panes. Text, width and link stay
// as printing left them, so only the style of a frame cell changes here.

#include "workspace/draw_internal.h"
#include "workspace/gutter.h"
#include "workspace/line_cells.h"

#include "host/grapheme.h"
#include "host/utf8.h"
#include "host/width.h"
#include "screen/page_list.h"
#include "screen/screen.h"

#include <algorithm>
#include <array>

namespace tolvik::workspace::draw {

namespace {

enum class HighlightKind : std::uint8_t { plain = 0, keyword = 1, string = 2, number = 3, comment = 4 };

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

// Every ASCII byte as a one-byte text of static storage, so that a cell
// drawn from a page row points at text that outlives every render.
constexpr auto kAsciiBytes = [] {
  std::array<char, 128> bytes{};
  for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>(b);
  return bytes;
}();

// What the row's formatted text holds for a code point: controls as U+FFFD.
constexpr char32_t shownCodepoint(std::uint32_t cp) noexcept {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ? char32_t{0xFFFD} : static_cast<char32_t>(cp);
}

// The break rule `Window.print` applies between two adjacent code points of
// the text it lays out (the fast path for ASCII pairs included), with the
// carried state.
struct ClusterWalk {
  host::BreakState state = host::BreakState::none;
  host::GraphemeBreakProperty previous = host::GraphemeBreakProperty::other;
  char32_t previous_cp = 0;
  bool started = false;

  // Whether a cluster boundary lies before `cp`.
  bool boundaryBefore(char32_t cp) noexcept {
    const host::GraphemeBreakProperty property =
        cp < 0x80 ? host::GraphemeBreakProperty::other : host::graphemeBreakProperty(cp);
    bool boundary = true;
    if (!started) {
      started = true;
    } else if (previous_cp >= 0x20 && previous_cp < 0x7f && cp < 0x80) {
      state = host::BreakState::none;
    } else {
      const std::uint8_t entry = host::graphemeBreakEntry(state, previous, property);
      state = static_cast<host::BreakState>(entry >> 1);
      boundary = (entry & 1) != 0;
    }
    previous = property;
    previous_cp = cp;
    return boundary;
  }
};

} // namespace

bool terminalRowCells(const host::Window& pane_window, std::uint16_t frame_row, const screen::Page& page,
                      const screen::Row& row, bool show_text, Allocator& alloc, ByteList& text,
                      const BodyColors& colors, const host::HostCell& body_blank) noexcept {
  const RowCells out = rowCells(pane_window, frame_row);
  if (out.cells == nullptr) return true;
  const std::span<const screen::Cell> cells = page.getCells(&row);
  const std::size_t cols = std::min<std::size_t>(cells.size(), out.end);
  const host::WidthMethod method = pane_window.screen->width_method;
  text.clear();
  // Room for every code point the row can show, so the texts of the cells
  // never move while the row is laid out.
  std::size_t room = 0;
  if (show_text) {
    for (std::size_t c = 0; c < cols; ++c) {
      const screen::Cell cell = cells[c];
      if (cell.contentTag() == screen::ContentTag::codepoint && cell.codepoint() < 0x80) continue;
      room += 4;
      if (cell.hasGrapheme())
        if (const auto extra = page.lookupGrapheme(&cells[c])) room += 4 * extra->size();
    }
    if (room > 0 && !text.ensureCapacity(alloc, room)) return false;
  }
  auto* bytes = reinterpret_cast<char*>(text.buffer.data());

  ClusterWalk walk;
  bool tail_due = false;   // the cell before was a wide character
  bool after_head = false; // a spacer head takes a column the text does not
  std::size_t pending_blanks = 0; // blanks written as spaces once text follows them
  const host::HostBytes kSpace(std::string_view(kAsciiBytes.data() + ' ', 1));
  std::uint32_t run_id = UINT32_MAX;
  host::HostCell run_cell{};   // the cells of the current run of one style id
  host::HostCell other_cell{}; // a cell holding a background colour
  // Columns before `first` are not on the frame but still lay out the text.
  for (std::size_t c = 0; c < cols; ++c) {
    const screen::Cell cell = cells[c];
    const screen::Wide wide = cell.wide();
    host::HostCell* target = c >= out.first ? &out.cells[c - out.first] : nullptr;
    // Printing moves on by the columns of the text: a tail only right after
    // its wide character keeps the page's columns and the frame's in step.
    if (wide == screen::Wide::spacer_tail) {
      if (!tail_due && show_text) return false;
      tail_due = false;
      if (target != nullptr) *target = body_blank;
      continue;
    }
    if (tail_due && show_text) return false;
    const screen::ContentTag tag = cell.contentTag();
    const bool text_cell = tag == screen::ContentTag::codepoint || tag == screen::ContentTag::codepoint_grapheme;
    // The cell's style; its text and width are set on the copy, so the
    // template is never read back right after a partial write.
    const host::HostCell* style_of = &run_cell;
    if (!text_cell) {
      applyTerminalStyle(other_cell, page.styleOf(cell.styleId()), cell, colors);
      style_of = &other_cell;
    } else if (cell.styleId() != run_id) {
      run_id = cell.styleId();
      applyTerminalStyle(run_cell, page.styleOf(cell.styleId()), cell, colors);
    }
    auto put_cell = [&](host::HostBytes grapheme, std::uint8_t width) {
      if (target == nullptr) return;
      *target = *style_of;
      target->grapheme = grapheme;
      target->width = width;
    };
    const std::uint32_t cp = text_cell ? cell.codepoint() : 0;
    if (!show_text || wide == screen::Wide::spacer_head || cp == 0) {
      // A spacer head is not in the text; a blank is a space only before
      // text, and a cell printing leaves alone looks the same.
      if (show_text && wide != screen::Wide::spacer_head) ++pending_blanks;
      if (wide == screen::Wide::spacer_head) after_head = true;
      put_cell(kSpace, 1);
      continue;
    }
    if (after_head) return false;
    for (; pending_blanks > 0; --pending_blanks)
      if (!walk.boundaryBefore(U' ')) return false;
    const char32_t first = shownCodepoint(cp);
    if (!walk.boundaryBefore(first)) return false;
    const std::uint8_t width = wide == screen::Wide::wide ? 2 : 1;
    host::HostBytes grapheme;
    if (first < 0x80 && tag == screen::ContentTag::codepoint) {
      // ASCII lays out one column wide under every width method.
      if (width != 1) return false;
      grapheme = host::HostBytes(std::string_view(kAsciiBytes.data() + first, 1));
    } else {
      const std::size_t start = text.len;
      auto put = [&](char32_t shown) {
        if ((shown >= 0xD800 && shown <= 0xDFFF) || shown > 0x10FFFF) return false;
        text.len += host::utf8Encode(shown, std::span<char, 4>(bytes + text.len, 4));
        return true;
      };
      if (!put(first)) return false;
      if (tag == screen::ContentTag::codepoint_grapheme) {
        if (const auto extra = page.lookupGrapheme(&cells[c])) {
          for (const std::uint32_t g : *extra) {
            const char32_t shown = shownCodepoint(g);
            if (walk.boundaryBefore(shown) || !put(shown)) return false;
          }
        }
      }
      const std::string_view cluster(bytes + start, text.len - start);
      // The cluster must take the columns the page gives it, and be text the
      // host terminal shows as it is.
      if (host::stringWidth(cluster, method) != width || !host::isPrintableText(cluster)) return false;
      grapheme = host::HostBytes(cluster);
    }
    if (c + width > pane_window.width) {
      // Printing stops at a cluster wider than the room left: the cell
      // keeps its blank.
      put_cell(kSpace, 1);
      show_text = false;
      continue;
    }
    tail_due = width == 2;
    put_cell(grapheme, width);
  }
  for (std::size_t c = std::max<std::size_t>(cols, out.first); c < out.end; ++c) out.cells[c - out.first] = body_blank;
  return true;
}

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
    const auto frame_row = static_cast<std::uint16_t>(r + 1);
    if (!mask(frame_row) || (drawn != nullptr && drawn[frame_row])) continue;
    const RowCells out = rowCells(pane_window, frame_row);
    if (out.cells == nullptr) continue;
    const std::optional<screen::Pin> pin = pages.pin(screen::Point{screen::PointTag::viewport, 0, r});
    if (!pin) continue;
    const screen::Page& page = pin->node->page;
    const std::span<const screen::Cell> cells = page.getCells(page.getRow(pin->y));
    const std::size_t cols = std::min<std::size_t>(cells.size(), out.end);
    // Runs of one style id give one frame style: converted once per run
    // (a cell holding a background colour is converted on its own).
    std::uint32_t run_id = UINT32_MAX;
    host::HostStyle run_style{};
    for (std::size_t c = out.first; c < cols; ++c) {
      const screen::Cell cell = cells[c];
      // The right half of a wide character keeps what printing its left half gave it.
      if (cell.wide() == screen::Wide::spacer_tail) continue;
      host::HostCell& target = out.cells[c - out.first];
      const screen::ContentTag tag = cell.contentTag();
      if (tag == screen::ContentTag::codepoint || tag == screen::ContentTag::codepoint_grapheme) {
        if (cell.styleId() != run_id) {
          run_id = cell.styleId();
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
}

void syntaxColors(const host::Window& pane_window, const Pane& pane, const Theme& theme, std::uint32_t top) noexcept {
  const std::string_view text = pane.text.view();
  const std::string_view kinds = pane.highlight_kinds.view();
  if (kinds.empty() || pane_window.height < 2) return;
  const LineIndex& index = pane.lineIndex();
  if (top >= index.lineCount(text)) return;
  std::size_t pos = index.lineStart(text, top);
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
      case HighlightKind::keyword: cell->style.fg = theme.uiColor(Ui::keyword); cell->style.bold = true; break;
      case HighlightKind::string: cell->style.fg = theme.uiColor(Ui::string); cell->style.bold = false; break;
      case HighlightKind::number: cell->style.fg = theme.uiColor(Ui::number); cell->style.bold = false; break;
      case HighlightKind::comment: cell->style.fg = theme.uiColor(Ui::comment); cell->style.bold = true; break;
      case HighlightKind::plain:
      default: return;
      }
      cell->is_default = false;
    };
    const std::string_view line = text.substr(pos, end - pos);
    const std::string_view shown = line.substr(0, std::min<std::size_t>(line.size(), pane_window.width));
    if (printableAsciiPrefix(shown) == shown.size()) {
      for (std::size_t i = pos; i < end && i < kinds.size(); ++i) {
        const std::size_t col = numbers + (i - pos);
        if (col >= pane_window.width) break;
        paint(col, kinds[i]);
      }
    } else {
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
