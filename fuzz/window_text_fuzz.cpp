// A file pane's window text drawn into a frame: whatever the file holds
// (tabs, carriage returns, escapes and other control bytes, invalid UTF-8,
// long lines, line numbers of five and six digits), the frame holds only
// printable text, and where a line is ASCII each byte takes one cell, a tab
// up to the next multiple of 8 columns of the text: byte j of a row sits
// on its cell after the row's own line number, shows as itself (a tab as
// blanks, another control byte as its control picture) and carries the
// colour of its highlight kind; the cursor and the column that execute and
// look read at it land on that cell. On every line, ASCII or not, a byte's
// cell and the cell's byte agree with the character steps. The tag line, a
// file name with control bytes included, obeys the same mapping.
//
// Input: byte 0 holds flags (bits 0-2: the file's length, as is (0 to 4)
// or padded with empty lines in front so that the text ends on line 10,010
// (5, 6) or 100,005 (7; rarest, as every frame walks the lines above the
// view); bit 3: the theme; bit 4: syntax colours off; bit 5: the cursor
// placed; bits 6-7: the width method), byte 1 the pane's width, byte 2 its
// height, byte 3 the first line shown (counted back from the file's end
// when padded), bytes 4 and 5 the cursor's row in the view and its column;
// the rest is the file's text, then after a 0xFF byte (never part of UTF-8)
// the highlight kinds, one per byte and repeated over the text, then after
// another 0xFF the file's path. Without kinds, the text's letters are
// keywords or strings by their case, digits numbers and the rest plain.

#include "core/allocator.h"
#include "core/arena.h"
#include "host/host_screen.h"
#include "host/utf8.h"
#include "host/window.h"
#include "workspace/app/app.h"
#include "workspace/draw/theme.h"
#include "workspace/pane/pane.h"
#include "workspace/pane/pane_colors.h"
#include "workspace/text/gutter.h"
#include "workspace/text/line_cells.h"
#include "workspace/text/utf8_steps.h"

#include "support/fuzz_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tolvik;
using namespace tolvik::workspace;
using fuzzing::check;

constexpr std::size_t kHeader = 6;

// What a byte of ASCII text is drawn as, written out here rather than
// asked of the drawing code: itself, a blank for a tab, else the picture
// U+2400 + byte (U+2421 for DEL).
std::string expectedGlyph(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (c == '\t') return " ";
  if (byte >= 0x20 && byte < 0x7f) return std::string(1, c);
  const unsigned cp = byte == 0x7f ? 0x2421 : 0x2400 + byte;
  return {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
}

std::uint8_t syntheticKind(char c) {
  if (c >= 'a' && c <= 'z') return 1;
  if (c >= 'A' && c <= 'Z') return 2;
  if (c >= '0' && c <= '9') return 3;
  if (c == '#' || c == '/') return 4;
  return 0;
}

// The colours a cell of highlight kind `kind` carries (no selection drawn).
void checkKind(const host::HostCell& cell, std::uint8_t kind, const Theme& theme) {
  switch (kind) {
  case 1: check(cell.style.fg == theme.uiColor(Ui::keyword) && cell.style.bold); break;
  case 2: check(cell.style.fg == theme.uiColor(Ui::string) && !cell.style.bold); break;
  case 3: check(cell.style.fg == theme.uiColor(Ui::number) && !cell.style.bold); break;
  case 4: check(cell.style.fg == theme.uiColor(Ui::comment) && cell.style.bold); break;
  default: check(cell.style.fg == theme.foregroundColor() && !cell.style.bold); break;
  }
}

struct Input {
  std::uint8_t flags = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t top = 0;
  std::uint8_t cursor_row = 0;
  std::uint8_t cursor_col = 0;
  std::string_view text;
  std::string_view kinds;
  std::string_view path = "/f.c";
};

Input parse(const std::uint8_t* data, std::size_t size) {
  Input in;
  in.flags = data[0];
  in.width = static_cast<std::uint16_t>(3 + data[1] % 110);
  in.height = static_cast<std::uint16_t>(1 + data[2] % 40);
  in.top = data[3];
  in.cursor_row = data[4];
  in.cursor_col = data[5];
  std::string_view rest(reinterpret_cast<const char*>(data + kHeader), size - kHeader);
  const std::size_t split = rest.find('\xff');
  in.text = rest.substr(0, split);
  if (split != std::string_view::npos) {
    rest.remove_prefix(split + 1);
    const std::size_t second = rest.find('\xff');
    in.kinds = rest.substr(0, second);
    if (second != std::string_view::npos) in.path = rest.substr(second + 1);
  }
  return in;
}

bool isAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Checks row `row` of the pane window against `line`, whose text starts at
// column `start`: up to the first byte that is not ASCII, each byte takes
// one cell and a tab reaches the next multiple of 8 (a byte right before a
// non-ASCII one may begin a longer cluster, as "e" and a combining accent
// do, and ends the check). The cells of the bytes checked, in order.
std::vector<std::size_t> checkRow(const host::Window& pane_window, std::uint16_t row, std::string_view line,
                                  std::size_t start, std::string_view kinds, bool coloured,
                                  const Theme& theme) {
  std::vector<std::size_t> cells;
  std::size_t at = 0;
  for (std::size_t j = 0; j < line.size() && start + at < pane_window.width; ++j) {
    if (!isAscii(line[j]) || (j + 1 < line.size() && !isAscii(line[j + 1]))) break;
    const std::size_t span = line[j] == '\t' ? 8 - at % 8 : 1;
    for (std::size_t k = 0; k < span && start + at + k < pane_window.width; ++k) {
      const host::HostCell* cell = pane_window.cellAt(static_cast<std::uint16_t>(start + at + k), row);
      if (cell == nullptr) return cells;
      check(cell->grapheme.view() == expectedGlyph(line[j]));
      if (coloured && j < kinds.size()) checkKind(*cell, static_cast<std::uint8_t>(kinds[j]), theme);
    }
    cells.push_back(at);
    at += span;
  }
  return cells;
}

// Both ways between bytes and cells on any line: the cell of a byte shows
// the character holding it, whose first byte is what that cell gives back.
void checkMapping(std::string_view line, host::WidthMethod method) {
  for (std::size_t b = 0; b < line.size() && b < 512; ++b) {
    const LineCluster cluster = clusterAtByte(line, b, method);
    check(cluster.start == sequenceStart(line, b) && cluster.end == sequenceEnd(line, b));
    if (cluster.cells > 0) check(byteOfCell(line, cluster.cell, method) == cluster.start);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  fuzzing::silenceLogs();
  const Input in = parse(data, size);
  Allocator& heap = heapAllocator();

  // The file: padded in front so that its last line is 10,010 or 100,005.
  const std::uint64_t own_lines = lineCount(in.text);
  static constexpr std::uint64_t kTargets[] = {0, 0, 0, 0, 0, 10'010, 10'010, 100'005};
  const std::uint64_t target = kTargets[in.flags & 7];
  const std::uint64_t padding = target > own_lines ? target - own_lines : 0;
  std::string text(padding, '\n');
  text += in.text;
  std::string kinds;
  if (!in.kinds.empty()) {
    kinds.assign(padding, '\0');
    for (std::size_t i = 0; i < in.text.size(); ++i)
      kinds += static_cast<char>(static_cast<unsigned char>(in.kinds[i % in.kinds.size()]) % 5);
  } else {
    kinds.assign(padding, '\0');
    for (const char c : in.text) kinds += static_cast<char>(syntheticKind(c));
  }

  theme_index = (in.flags >> 3) & 1;
  syntax_colors = (in.flags & 16) == 0;
  const Theme& theme = currentTheme();
  auto made = Pane::create(heap, PaneKind::file, paneTerminalOptions(kShelllessPaneScrollback, 1, 1));
  if (!made) return 0;
  Pane& pane = **made;
  check(pane.path.append(heap, in.path).has_value());
  check(pane.text.append(heap, text).has_value());
  check(pane.highlight_kinds.append(heap, kinds).has_value());
  pane.rows = static_cast<std::uint16_t>(in.height > 1 ? in.height - 1 : 1);
  const std::uint64_t total_lines = own_lines + padding;
  pane.view_top = padding > 0 ? padding + in.top % (own_lines + 1) : in.top % (total_lines + 2);
  const bool placed = (in.flags & 32) != 0;
  if (placed) {
    pane.cursor_placed = true;
    pane.cursor_row = static_cast<std::int32_t>(pane.view_top + in.cursor_row % in.height);
    pane.cursor_col = in.cursor_col % 64;
  }

  static constexpr host::WidthMethod kMethods[] = {host::WidthMethod::wcwidth, host::WidthMethod::unicode,
                                                   host::WidthMethod::split_zwj, host::WidthMethod::wcwidth};
  const auto frame_width = static_cast<std::uint16_t>(in.width + 1);
  const auto frame_height = static_cast<std::uint16_t>(in.height + 1);
  // One frame kept from input to input while its size stays: a fresh one
  // costs more than most inputs' drawing.
  static std::optional<host::HostScreen> screen;
  if (!screen || screen->width != frame_width || screen->height != frame_height) {
    if (screen) screen->deinit(heap);
    auto fresh = host::HostScreen::init(heap, frame_width, frame_height, 0, 0, host::WidthMethod::wcwidth);
    check(fresh.has_value());
    screen = *fresh;
  }
  screen->width_method = kMethods[(in.flags >> 6) & 3];
  Arena arena(heap);
  host::Window root = host::Window::root(*screen);
  root.fill(host::HostCell{});
  screen->cursor_visible = false;
  const Rect rect{1, 1, in.width, in.height};
  check(drawPane(root, arena, pane, rect, true).has_value());

  // Nothing in the frame that the host terminal would act on.
  for (const host::HostCell& cell : screen->cells) check(host::isPrintableText(cell.grapheme.view()));

  const host::Window pane_window = root.child(host::ChildOptions{
      rect.x + kPaneGutterColumns, rect.y, static_cast<std::uint16_t>(in.width - 2), in.height, {}});
  auto tag = pane.tagLine(arena);
  check(tag.has_value());
  checkRow(pane_window, 0, *tag, 0, {}, false, theme);

  // Every body row: its line number's cells, then its text.
  const std::string_view all = text;
  std::size_t offset = 0;
  for (std::uint64_t skipped = 0; skipped < pane.view_top && offset <= text.size(); ++skipped) {
    const std::size_t lf = all.find('\n', offset);
    offset = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
  }
  for (std::uint16_t row = 1; row < in.height && offset <= text.size(); ++row) {
    std::size_t end = all.find('\n', offset);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = all.substr(offset, end - offset);
    const std::int64_t line_index = static_cast<std::int64_t>(pane.view_top) + row - 1;
    const auto start = static_cast<std::size_t>(gutterWidthForLine(line_index));
    for (std::size_t c = 0; c < start && c < pane_window.width; ++c) {
      const host::HostCell* cell = pane_window.cellAt(static_cast<std::uint16_t>(c), row);
      check(cell != nullptr && cell->style.fg == theme.uiColor(Ui::line_number));
    }
    const std::string_view line_kinds =
        offset < kinds.size() ? std::string_view(kinds).substr(offset, line.size()) : std::string_view{};
    const std::vector<std::size_t> cells =
        checkRow(pane_window, row, line, start, line_kinds, syntax_colors, theme);
    checkMapping(line, screen->width_method);

    // The cursor on this row, within its ASCII start: drawn on the cell of
    // its byte, and the window text's column there is that byte.
    if (placed && pane.cursor_row == line_index && static_cast<std::size_t>(pane.cursor_col) < cells.size()) {
      const auto col = static_cast<std::size_t>(pane.cursor_col);
      const std::size_t cell = cells[col];
      {
        check(screen->cursor_visible);
        check(screen->cursor_col == rect.x + kPaneGutterColumns + start + cell);
        check(screen->cursor_row == rect.y + row);
        const ButtonSelection point = pane.cursorRect(arena);
        check(point.start_col == static_cast<std::int32_t>(start + cell) && point.start_row == row);
        auto picked = pane.rectText(arena, point);
        check(picked.has_value() && *picked == line.substr(col, 1));
      }
    }
    offset = end + 1;
  }

  pane.deinit(heap);
  Pane::destroy(heap, &pane);
  return 0;
}
