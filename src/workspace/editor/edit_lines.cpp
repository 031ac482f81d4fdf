/*
 * Gives the editor a pane's content as numbered lines. A pane that is not a terminal is answered
 * from its line index; a terminal pane has its rows exported, merged with the overlay and split at
 * line feeds. `Pane::editLines` picks the route: usually a view that builds a window of rows when
 * `line` first needs one, otherwise all rows at once. Views point into the arena and the pane, so
 * both must outlive them, and `freeEditLines` ends their use.
 */
#include "workspace/editor/edit_lines.h"

#include "workspace/text/utf8_steps.h"

#include "screen/formatter.h"
#include "screen/page_iterators.h"
#include "screen/screen.h"

#include <algorithm>
#include <limits>

namespace tolvik::workspace {

namespace {

using screen::Point;
using screen::PointTag;

// Overlay runs are keyed by 32-bit rows, so a larger row is clamped rather than wrapped negative:
// 3,000,000,000 becomes 2,147,483,647.
std::int32_t rowKey(std::uint64_t row) noexcept {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(std::min(row, kMax));
}

// Plain text of rows first..last of the whole list, one line per row up to
// the last row holding text.
Result<std::string_view> exportRows(Arena& arena, const screen::Screen& scr, std::uint64_t first,
                                    std::uint64_t last) noexcept {
  const screen::PageList& pages = scr.pages;
  const auto tl = pages.pin(Point{PointTag::screen, 0, static_cast<std::uint32_t>(first)});
  const auto br = pages.pin(
      Point{PointTag::screen, static_cast<std::uint16_t>(pages.cols - 1), static_cast<std::uint32_t>(last)});
  if (!tl || !br) return fail(Error::Unexpected);
  screen::ScreenFormatter f{&scr};
  f.content = screen::ScreenFormatter::Content::of(screen::Selection::byValue(*tl, *br));
  screen::BufferWriter out(arena);
  if (auto r = f.format(out); !r) return fail(r.error());
  return out.bytes();
}

// Rows first..last as the editor sees them, joined by line feeds: the
// exported line of each row (`exported` holds rows from `first` on), empty
// for a prompt row, with the overlay runs of the row merged in.
Result<std::string_view> editorRows(Arena& arena, const Pane& pane, std::uint64_t first, std::uint64_t last,
                                    std::string_view exported) noexcept {
  const screen::PageList& pages = pane.terminal.activeScreen().pages;
  screen::RowIterator it = pages.rowIterator(Point{PointTag::screen, 0, static_cast<std::uint32_t>(first)});
  ByteList out;
  if (auto r = out.ensureCapacity(arena, exported.size() + (last - first) + 1); !r) return fail(r.error());
  std::size_t pos = 0;
  for (std::uint64_t row = first; row <= last; ++row) {
    std::string_view line;
    // The export may end before `last`. Once its final piece is taken, `pos` is one past the size
    // and later rows stay empty: "a\nb" over four rows moves `pos` 0, 2, 4 and gives "a", "b", "",
    // "".
    if (pos <= exported.size()) {
      const std::size_t lf = exported.find('\n', pos);
      line = exported.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
      pos = lf == std::string_view::npos ? exported.size() + 1 : lf + 1;
    }
    // The iterator must step once per row, and a prompt row is blanked only after `pos` has moved
    // past its text; otherwise later rows would pair with the wrong line.
    const auto pin = it.next();
    if (pin && pin->rowAndCell().row->semanticPrompt() != screen::SemanticPrompt::none) line = {};
    if (row > first) {
      if (auto r = out.append(arena, "\n"); !r) return fail(r.error());
    }
    if (auto r = pane.terminalLine(arena, out, rowKey(row), line); !r) return fail(r.error());
  }
  return out.view();
}

// A line feed inside a run makes one row several lines, so row numbers no longer serve as line
// numbers and the windowed view cannot be used.
bool overlayHasLineFeed(const Pane& pane) noexcept {
  for (std::size_t i = 0; i < pane.overlay_count && i < kOverlayRuns; ++i)
    if (pane.overlay_runs[i].view().find('\n') != std::string_view::npos) return true;
  return false;
}

// Makes the window of lines around line n.
Result<void> makeWindow(EditLines& view, std::uint64_t n) noexcept {
  const std::uint64_t first = n > kEditWindowRows / 2 ? n - kEditWindowRows / 2 : 0;
  const std::uint64_t last = std::min(first + kEditWindowRows - 1, view.count - 1);
  const screen::Screen& scr = view.source->terminal.activeScreen();
  auto exported = exportRows(*view.arena, scr, first, last);
  if (!exported) return fail(exported.error());
  auto text = editorRows(*view.arena, *view.source, first, last, *exported);
  if (!text) return fail(text.error());
  auto lines = splitLines(*view.arena, *text);
  if (!lines) return fail(lines.error());
  // Without a line feed in any run, a row gives exactly one line.
  if (lines->size() != last - first + 1) return fail(Error::Unexpected);
  // The old window is dropped only once the new one is complete, so a failure leaves it intact.
  // Just the array of slices is freed, not the text they point into.
  view.arena->free(view.lines);
  view.lines = *lines;
  view.window_first = first;
  return {};
}

} // namespace

// The result always has one line more than there are line feeds: empty text gives one empty line,
// and "a\n" gives "a" and "". The slices point into `text`, which must stay alive.
Result<std::span<std::string_view>> splitLines(Allocator& arena, std::string_view text) noexcept {
  const auto count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  auto lines = arena.alloc<std::string_view>(count);
  if (!lines) return fail(lines.error());
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    (*lines)[i] = text.substr(pos, end - pos);
    pos = end + 1;
  }
  return *lines;
}

// An empty result can mean an empty line, a line past the end or a failed build; a caller that
// must tell them apart reads `failed`. That flag also stops further build attempts, though lines
// in the current window are still served.
std::string_view EditLines::line(std::uint64_t n) noexcept {
  if (n >= count) return {};
  if (file_index != nullptr) return file_index->line(file_text, n);
  if (n >= window_first && n - window_first < lines.size()) return lines[n - window_first];
  if (source == nullptr || failed) return {};
  if (!makeWindow(*this, n)) {
    failed = true;
    return {};
  }
  return lines[n - window_first];
}

Result<EditLines> wholeEditLines(Arena& arena, Pane& pane) noexcept {
  EditLines view;
  if (!pane.isTerminal()) {
    auto lines = splitLines(arena, pane.text.view());
    if (!lines) return fail(lines.error());
    view.lines = *lines;
    view.count = lines->size();
    return view;
  }
  const screen::Screen& scr = pane.terminal.activeScreen();
  const std::uint64_t rows = scr.pages.total_rows;
  auto exported = exportRows(arena, scr, 0, rows - 1);
  if (!exported) return fail(exported.error());
  auto text = editorRows(arena, pane, 0, rows - 1, *exported);
  if (!text) return fail(text.error());
  auto lines = splitLines(arena, *text);
  if (!lines) return fail(lines.error());
  view.lines = *lines;
  // Counted from the split, not from `rows`, because a run holding line feeds adds lines.
  view.count = lines->size();
  view.owned_text = {const_cast<char*>(text->data()), text->size()};
  return view;
}

Result<EditLines> Pane::editLines(Arena& arena) noexcept {
  if (!isTerminal()) {
    // A file's lines come from its index: nothing is split per key.
    EditLines view;
    view.file_index = &lineIndex();
    view.file_text = text.view();
    view.count = view.file_index->lineCount(view.file_text);
    return view;
  }
  if (overlayHasLineFeed(*this)) return wholeEditLines(arena, *this);
  EditLines view;
  view.count = terminal.activeScreen().pages.total_rows;
  view.source = this;
  view.arena = &arena;
  return view;
}

std::int32_t characterStartAt(Pane& pane, Arena& arena, std::int32_t row, std::int32_t col) noexcept {
  if (row < 0 || col <= 0) return col;
  auto made = pane.editLines(arena);
  if (!made) return col;
  const std::string_view line = made->line(static_cast<std::uint64_t>(row));
  const auto start = static_cast<std::int32_t>(sequenceStart(line, static_cast<std::size_t>(col)));
  // `line` may point into memory the view owns, so `start` is worked out before this call.
  pane.freeEditLines(arena, *made);
  return start;
}

void Pane::freeEditLines(Arena& arena, EditLines& view) noexcept {
  arena.free(view.lines);
  arena.free(view.owned_text);
  // Resetting the view leaves no stale slices behind.
  view = EditLines{};
}

} // namespace tolvik::workspace
