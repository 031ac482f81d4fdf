// The whole frame after every event: background, panes, the top bar, the
// feedback glyphs of a border being hovered or dragged, and the stats box.

#include "workspace/app/app.h"
#include "workspace/draw/theme.h"

#include "host/window.h"
#include "screen/page_list.h"
#include "screen/screen.h"

#include <cstdio>

namespace tolvik::workspace {

namespace {

constexpr std::string_view kTopBarText = "Kill Newcol Tutor Debug Colors NextColor";
constexpr std::string_view kVerticalGlyph = "\u254e";    // ╎
constexpr std::string_view kHorizontalGlyph = "\u254c";  // ╌
constexpr std::string_view kMovePointerGlyph = "\u258c"; // ▌
constexpr std::uint16_t kStatsWidth = 26;
constexpr std::uint16_t kStatsHeight = 6;
constexpr std::size_t kStatsTextMax = 128;

constexpr host::HostColor kMarkerColor = host::HostColor::rgb(0x52, 0x52, 0x52);
constexpr host::HostColor kStatsBackground = host::HostColor::rgb(0x2a, 0x2a, 0x2a);
constexpr host::HostColor kStatsText = host::HostColor::rgb(0x96, 0x96, 0x96);

host::HostCell blank(host::HostColor bg) noexcept {
  host::HostCell cell{};
  cell.style.bg = bg;
  return cell;
}

// Replaces only the text of the cell; its colours stay.
void putGlyph(const host::Window& root, std::uint16_t col, std::uint16_t row, std::string_view glyph,
              FrameReuse& reuse) noexcept {
  host::HostCell* cell = root.cellAt(col, row);
  if (cell == nullptr) return;
  reuse.markWritten(row);
  cell->grapheme = glyph;
  cell->width = 1;
  cell->is_default = false;
}

void verticalLine(const host::Window& root, std::uint16_t col, std::uint16_t screen_rows,
                  FrameReuse& reuse) noexcept {
  for (std::uint16_t row = 1; row < screen_rows; ++row) putGlyph(root, col, row, kVerticalGlyph, reuse);
}

void horizontalLine(const host::Window& root, std::uint16_t x, std::uint16_t width, std::uint16_t row,
                    FrameReuse& reuse) noexcept {
  for (std::uint32_t col = x; col < std::uint32_t{x} + width && col <= 65535; ++col)
    putGlyph(root, static_cast<std::uint16_t>(col), row, kHorizontalGlyph, reuse);
}

std::uint16_t lastCell(std::uint16_t x, std::uint16_t width) noexcept {
  return width == 0 ? 0 : static_cast<std::uint16_t>(x + width - 1);
}

void borderFeedback(App& app, const host::Window& root) noexcept {
  FrameReuse& reuse = app.frame_reuse;
  const Layout& layout = app.layout;
  const Drag& drag = app.drag;
  switch (drag.kind) {
  case DragKind::column_border: verticalLine(root, drag.col, app.screen_rows, reuse); return;
  case DragKind::window_border:
    if (drag.index < kMaxColumns)
      horizontalLine(root, app.column_x[drag.index], app.column_w[drag.index],
                     static_cast<std::uint16_t>(std::min<std::uint32_t>(drag.border_row, 65535)), reuse);
    return;
  case DragKind::move_window: {
    if (layout.column_count == 0) return;
    std::size_t column = layout.column_count - 1;
    for (std::size_t c = 0; c < layout.column_count; ++c) {
      if (app.column_x[c] <= drag.col && drag.col < app.column_x[c] + app.column_w[c]) {
        column = c;
        break;
      }
    }
    reuse.markWritten(drag.row);
    host::HostCell line{};
    line.grapheme = kHorizontalGlyph;
    line.style.fg = kMarkerColor;
    for (std::uint32_t col = app.column_x[column];
         col < std::uint32_t{app.column_x[column]} + app.column_w[column]; ++col)
      root.writeCell(static_cast<std::uint16_t>(col), drag.row, line);
    host::HostCell pointer{};
    pointer.grapheme = kMovePointerGlyph;
    pointer.style.fg = kMarkerColor;
    root.writeCell(drag.col, drag.row, pointer);
    return;
  }
  case DragKind::none:
  case DragKind::select: break;
  }
  // Hovering: the border under the pointer shows where a drag would start.
  for (std::size_t c = 0; c + 1 < layout.column_count; ++c) {
    if (app.screen_rows >= 2 && app.pointer_col == lastCell(app.column_x[c], app.column_w[c]))
      verticalLine(root, app.pointer_col, app.screen_rows, reuse);
  }
  for (std::size_t c = 0; c < layout.column_count; ++c) {
    if (!(app.column_x[c] <= app.pointer_col && app.pointer_col < app.column_x[c] + app.column_w[c]))
      continue;
    for (std::size_t j = 0; j + 1 < layout.column_len[c]; ++j) {
      const std::size_t slot = layout.columns[c][j];
      if (slot >= kPaneSlots || app.panes[slot] == nullptr) continue;
      const Rect& r = app.window_rects[slot];
      if (app.pointer_row == r.y + r.height - 1)
        horizontalLine(root, app.column_x[c], app.column_w[c], app.pointer_row, reuse);
    }
    break;
  }
}

// The four lines of the stats box, or nothing when they do not fit.
std::string_view statsText(const App& app, std::span<char, kStatsTextMax> buffer) noexcept {
  const Pane& pane = *app.panes[app.active];
  std::size_t terms = 0;
  for (const Pane* p : app.panes) terms += p != nullptr ? 1 : 0;
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
  if (pane.is_file()) {
    offset = pane.view_top;
    total = pane.textLineCount();
  } else {
    const screen::ScrollPosition position = pane.terminal.activeScreen().pages.scrollPosition();
    offset = position.offset;
    total = position.total;
  }
  const int length =
      std::snprintf(buffer.data(), buffer.size(),
                    "tolvik  resizes=%llu\nterms %zu  cols %llu\nactive #%llu  %ux%u\nscroll %llu/%llu",
                    static_cast<unsigned long long>(app.resize_count), terms,
                    static_cast<unsigned long long>(app.layout.column_count),
                    static_cast<unsigned long long>(app.active), unsigned{pane.cols}, unsigned{pane.rows},
                    static_cast<unsigned long long>(offset), static_cast<unsigned long long>(total));
  if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
  return {buffer.data(), static_cast<std::size_t>(length)};
}

void statsBox(App& app, const host::Window& root, Arena& arena) noexcept {
  if (app.active >= kPaneSlots || app.panes[app.active] == nullptr) return;
  for (std::uint32_t row = 1; row < 1u + kStatsHeight; ++row) app.frame_reuse.markWritten(row);
  const int x = app.screen_cols > kStatsWidth ? app.screen_cols - kStatsWidth : 0;
  const host::Window box = root.child(host::ChildOptions{
      .x_offset = x,
      .y_offset = 1,
      .width = kStatsWidth,
      .height = kStatsHeight,
      .border =
          host::BorderOptions{host::BorderLocation::all, 0, host::BorderGlyphs::rounded(), host::HostStyle{}},
  });
  box.fill(blank(kStatsBackground));
  // The cells point into the text until the render: it lives in the arena.
  auto storage = arena.alloc<char>(kStatsTextMax);
  if (!storage) return;
  const std::string_view text =
      statsText(app, std::span<char, kStatsTextMax>(storage->data(), kStatsTextMax));
  if (text.empty()) return;
  host::HostStyle style{};
  style.fg = kStatsText;
  // The host layer's print takes one segment and no line breaks: one line
  // each, wrapped at grapheme boundaries, what does not fit dropped.
  std::uint16_t row = 0;
  std::size_t start = 0;
  while (start <= text.size() && row < box.height) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const host::PrintResult printed =
        box.print(host::Segment{text.substr(start, end - start), style, {}},
                  host::PrintOptions{.row_offset = row, .col_offset = 0, .wrap = host::WrapMode::grapheme});
    row = static_cast<std::uint16_t>(printed.row + 1);
    if (end == text.size()) break;
    start = end + 1;
  }
}

// Readies the record of the last frame for this one. True when its kept
// cells still stand for what they were drawn for: the same frame, theme,
// switches, measuring and panes in the same places.
bool prepareReuse(App& app) noexcept {
  FrameReuse& reuse = app.frame_reuse;
  if (reuse.allocator == nullptr) reuse.allocator = &app.allocator;
  Allocator& alloc = app.allocator;
  const host::HostScreen& frame = app.host.frame;
  ByteList& key = reuse.scratch;
  key.clear();
  auto put = [&](const auto& value) {
    return key.append(alloc, std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
  };
  bool built = put(app.host.frame_generation) && put(frame.width) && put(frame.height) && put(theme_index) &&
               put(syntax_colors) && put(static_cast<std::uint8_t>(frame.width_method));
  for (std::size_t slot = 0; built && slot < kPaneSlots; ++slot) {
    const Pane* pane = app.panes[slot];
    const Rect& r = app.window_rects[slot];
    built = put(reinterpret_cast<std::uintptr_t>(pane)) && put(pane != nullptr ? pane->generation : 0u) &&
            put(r.x) && put(r.y) && put(r.width) && put(r.height);
  }
  built = built && reuse.written.ensureCapacity(alloc, frame.height) &&
          reuse.forced.ensureCapacity(alloc, frame.height);
  const bool same = built && reuse.enabled && reuse.valid && key.view() == reuse.key.view();
  std::swap(reuse.key.buffer, key.buffer);
  std::swap(reuse.key.len, key.len);
  reuse.valid = false;
  if (!built) return false;
  reuse.written.len = frame.height;
  std::fill_n(reuse.written.buffer.data(), frame.height, std::uint8_t{0});
  if (!same) {
    reuse.invalidate();
    reuse.forced.len = 0;
  }
  return same;
}

} // namespace

Result<void> composeFrame(App& app, Arena& arena) noexcept {
  const Theme& theme = currentTheme();
  host::Window root = host::Window::root(app.host.frame);
  FrameReuse& reuse = app.frame_reuse;
  const bool keep = prepareReuse(app);
  const bool reusing =
      reuse.enabled && reuse.allocator != nullptr && reuse.written.len == app.host.frame.height;
  // Cells no pane covers keep the theme's screen background. (Filling with
  // the host's default blank first, as one might, is overwritten at once.)
  // Kept from the last frame they still hold it, but for the rows the
  // layers above the panes wrote over.
  const host::HostCell background = blank(theme.uiColor(Ui::screen_background));
  if (!keep) {
    root.fill(background);
  } else {
    for (std::uint16_t row = 0; row < app.host.frame.height; ++row)
      if (reuse.forcedRow(row))
        root.child(host::ChildOptions{0, row, app.host.frame.width, 1, {}}).fill(background);
  }

  for (std::size_t slot = 0; slot < kPaneSlots; ++slot) {
    Pane* pane = app.panes[slot];
    if (pane == nullptr) continue;
    if (pane->is_image()) app.prepareImage(*pane, app.window_rects[slot]);
    auto drawn = drawPane(root, arena, *pane, app.window_rects[slot], slot == app.active,
                          reusing ? &reuse : nullptr, reusing ? &reuse.panes[slot] : nullptr);
    if (!drawn) {
      reuse.invalidate();
      return drawn;
    }
  }

  // The top bar lies over no pane (they start on row 1). Without a notice
  // it is the same words every frame: kept as the last frame drew them
  // unless a layer wrote over it.
  const std::string_view notice = app.confirm.noticeText();
  const bool bar_kept =
      keep && reuse.plain_bar && notice.empty() && reuse.bar_cols == app.screen_cols && !reuse.forcedRow(0);
  if (!bar_kept) {
    const host::Window bar = root.child(host::ChildOptions{
        .x_offset = 0, .y_offset = 0, .width = app.screen_cols, .height = std::uint16_t{1}, .border = {}});
    bar.fill(blank(theme.uiColor(Ui::tag_background)));
    host::HostStyle bar_style{};
    bar_style.fg = theme.uiColor(Ui::tag_text);
    bar_style.bg = theme.uiColor(Ui::tag_background);
    bar.print(host::Segment{kTopBarText, bar_style, {}}, host::PrintOptions{.wrap = host::WrapMode::none});
    // A refused gesture says why right after the words, where the user looks.
    if (!notice.empty()) {
      host::HostStyle notice_style = bar_style;
      notice_style.bold = true;
      bar.print(host::Segment{notice, notice_style, {}},
                host::PrintOptions{.col_offset = static_cast<std::uint16_t>(kTopBarText.size() + 2),
                                   .wrap = host::WrapMode::none});
    }
  }
  reuse.plain_bar = notice.empty();
  reuse.bar_cols = app.screen_cols;

  borderFeedback(app, root);
  if (show_debug) statsBox(app, root, arena);
  if (reusing) {
    std::swap(reuse.forced.buffer, reuse.written.buffer);
    std::swap(reuse.forced.len, reuse.written.len);
    reuse.valid = true;
  }
  return {};
}

} // namespace tolvik::workspace
