// A window's text: the tag line, a line feed and the body, rebuilt whenever it
// is needed. Every text is built in the allocator the caller gives, which is
// meant to be the frame arena: the views handed back are not sized for
// freeing one by one.

#include "workspace/pane/pane.h"

#include "screen/formatter.h"
#include "screen/page_list.h"
#include "screen/screen.h"
#include "workspace/text/gutter.h"
#include "workspace/text/line_cells.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tolvik::workspace {

namespace {

// Overlay columns are byte offsets into a row that a terminal at most 65535
// columns wide printed; padding towards a run never goes further.
constexpr std::int64_t kMaxOverlayColumn = std::numeric_limits<std::uint16_t>::max();

// Overlay runs key their rows by a signed 32-bit number, so larger rows saturate: row 3000000000
// becomes 2147483647 instead of turning negative in the cast.
constexpr std::int32_t clampRowKey(std::uint64_t row) noexcept {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(row, std::numeric_limits<std::int32_t>::max()));
}

// Normal mode leaves the switch and shares the last return, so a value that matches no enumerator
// also reads "nm".
std::string_view modeWord(PaneMode mode) noexcept {
  switch (mode) {
  case PaneMode::insert: return "in";
  case PaneMode::tty: return "sy";
  case PaneMode::normal: break;
  }
  return "nm";
}

// The set is ASCII, so a byte of a multi-byte UTF-8 character ends a word just as a space does.
// The punctuation keeps paths, URLs and user@host whole when tagWordAt grows a click.
bool isWordChar(char c) noexcept {
  const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return alnum || c == '+' || c == '-' || c == '.' || c == '/' || c == ':' || c == '@' || c == '_' ||
         c == '~';
}

// Line `index` of `text` split at line feeds; none past the last line.
std::optional<std::string_view> lineAt(std::string_view text, std::size_t index) noexcept {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) return std::nullopt;
    start = lf + 1;
  }
  const std::size_t lf = text.find('\n', start);
  return text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
}

// Splits off the next line of `rest`; none once the text is used up.
std::optional<std::string_view> nextLine(std::string_view& rest, bool& done) noexcept {
  // `done` is what tells an empty last line from no line at all: "a\n" yields "a", then "", then
  // none. A caller that starts with `done` set gets no lines, not even one empty one.
  if (done) return std::nullopt;
  const std::size_t lf = rest.find('\n');
  if (lf == std::string_view::npos) {
    done = true;
    return rest;
  }
  const std::string_view line = rest.substr(0, lf);
  rest.remove_prefix(lf + 1);
  return line;
}

// Common end of the text builders here. A failed build frees what was gathered so far; a good one
// hands out a view into the list's buffer, which nothing here frees afterwards, so it lives as
// long as the caller's allocator keeps it.
Result<std::string_view> finish(Allocator& alloc, ByteList& out, Result<void> built) noexcept {
  if (!built) {
    out.deinit(alloc);
    return fail(built.error());
  }
  return out.view();
}

Result<void> appendSpaces(Allocator& alloc, ByteList& out, std::size_t count) noexcept {
  static constexpr std::string_view kSpaces =
      "                                                                ";
  while (count > 0) {
    const std::size_t n = std::min(count, kSpaces.size());
    TOLVIK_TRY(out.append(alloc, kSpaces.substr(0, n)));
    count -= n;
  }
  return {};
}

} // namespace

// The result points either into `buffer` or at the literal "?"; shownCwd tells the two apart by
// the data pointer, so a third source would need care there.
std::string_view Pane::cwd(std::span<char, kShellDirectoryMax> buffer) const noexcept {
  if (!isTerminal() || child_pid <= 0) return "?";
  char link[64];
  const int made = std::snprintf(link, sizeof link, "/proc/%d/cwd", child_pid);
  if (made <= 0 || static_cast<std::size_t>(made) >= sizeof link) return "?";
  // readlinkat writes no terminating zero, so the length comes from its return value alone. The
  // path is absolute, which makes the directory argument irrelevant.
  const ssize_t n = ::readlinkat(AT_FDCWD, link, buffer.data(), buffer.size());
  // A link that fills the buffer may have been cut: it cannot be told.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return "?";
  return {buffer.data(), static_cast<std::size_t>(n)};
}

std::string_view Pane::shownCwd() const noexcept {
  // The link is read again only after the output serial or the child's pid has moved on, which
  // saves a system call per tag line built. A directory change that alters neither is shown at the
  // next change of one of them. The view returned points into the pane's own cache, and a later
  // refresh overwrites it.
  ShownDirectory& shown = shown_directory;
  if (!shown.read || shown.serial != output_serial || shown.pid != child_pid) {
    const std::string_view now = cwd(shown.bytes);
    // cwd was given the cache itself as its buffer, so a real directory is already in place, and
    // copying it onto itself would break memcpy's rule against overlap.
    if (now.data() != shown.bytes.data()) std::memcpy(shown.bytes.data(), now.data(), now.size()); // "?"
    shown.len = now.size();
    shown.serial = output_serial;
    shown.pid = child_pid;
    shown.read = true;
  }
  return {shown.bytes.data(), shown.len};
}

Result<std::string_view> Pane::tagPrefix(Allocator& alloc) const noexcept {
  ByteList out;
  auto build = [&]() -> Result<void> {
    // An image pane's tag is complete here; tagLine adds no ending to it.
    if (is_image()) {
      TOLVIK_TRY(out.append(alloc, "img "));
      TOLVIK_TRY(out.append(alloc, image_path.view()));
      TOLVIK_TRY(out.append(alloc, " Petscii "));
      TOLVIK_TRY(out.append(alloc, term_palette ? "Term" : "C64"));
      TOLVIK_TRY(out.append(alloc, " Ascii Del"));
      return {};
    }
    // A file pane has no shell to type to, so the tty mode is shown as normal: "nm notes.txt", not
    // "sy notes.txt".
    TOLVIK_TRY(out.append(alloc, modeWord(is_file() && mode == PaneMode::tty ? PaneMode::normal : mode)));
    TOLVIK_TRY(out.append(alloc, " "));
    if (is_file()) return out.append(alloc, path.view());
    return out.append(alloc, shownCwd());
  };
  return finish(alloc, out, build());
}

Result<std::string_view> Pane::tagLine(Allocator& alloc) const noexcept {
  auto prefix = tagPrefix(alloc);
  if (!prefix) return prefix;
  // A tag the user edited replaces the generated words outright, even when it was edited down to
  // nothing; then the prefix stands alone.
  std::string_view ending;
  if (is_image()) ending = {};
  else if (tag_edited) ending = tag_text.view();
  else ending = tagWords();
  // With nothing to add, the prefix is returned as it is, without a second copy.
  if (ending.empty()) return prefix;
  ByteList out;
  auto build = [&]() -> Result<void> {
    TOLVIK_TRY(out.append(alloc, *prefix));
    return out.append(alloc, ending);
  };
  return finish(alloc, out, build());
}

Result<std::string_view> Pane::windowText(Allocator& alloc) const noexcept {
  auto tag = tagLine(alloc);
  if (!tag) return tag;
  auto body = bodyText(alloc);
  if (!body) return body;
  ByteList out;
  auto build = [&]() -> Result<void> {
    // Reserves the exact total, so the three appends need no regrowth: a tag of 20 bytes and a
    // body of 100 take 121.
    TOLVIK_TRY(out.ensureCapacity(alloc, tag->size() + 1 + body->size()));
    TOLVIK_TRY(out.append(alloc, *tag));
    TOLVIK_TRY(out.append(alloc, "\n"));
    return out.append(alloc, *body);
  };
  return finish(alloc, out, build());
}

Result<std::string_view> Pane::screenText(Allocator& alloc, screen::Screen& screen,
                                          screen::PointTag tag) noexcept {
  // Selects the whole area `tag` names, from its top left to its bottom right. An area without a
  // bottom right corner gives UnknownPoint rather than an empty text.
  const screen::Pin tl = screen.pages.topLeftPin(tag);
  const std::optional<screen::Pin> br = screen.pages.bottomRightPin(tag);
  if (!br) return fail(Error::UnknownPoint);
  screen::ScreenFormatter formatter{&screen};
  formatter.content = screen::ScreenFormatter::Content::of(screen::Selection::byValue(tl, *br));
  screen::BufferWriter out(alloc);
  if (auto written = formatter.format(out); !written) {
    out.deinit();
    return fail(written.error());
  }
  return out.bytes();
}

// Inserts the overlay runs of row `row_key` into `row` without replacing any of its bytes:
// "abcdef" with "XY" at column 2 gives "abXYcdef". Columns refer to the row before insertion, so
// one run does not shift the place of the next.
Result<void> Pane::terminalLine(Allocator& alloc, ByteList& out, std::int32_t row_key,
                                std::string_view row) const noexcept {
  // The row's runs in column order; equal columns keep overlay order.
  std::array<std::size_t, kOverlayRuns> order{};
  std::size_t count = 0;
  const std::size_t runs = std::min<std::uint64_t>(overlay_count, kOverlayRuns);
  for (std::size_t i = 0; i < runs; ++i) {
    if (overlay_runs[i].row != row_key || overlay_runs[i].len == 0) continue;
    // Insertion sort over indices. The strict comparison leaves runs of equal column in the order
    // they were found, so text composed in pieces at one spot stays in sequence.
    std::size_t at = count++;
    while (at > 0 && overlay_runs[order[at - 1]].col > overlay_runs[i].col) {
      order[at] = order[at - 1];
      --at;
    }
    order[at] = i;
  }
  // The column of `row` reached so far: bytes already copied or, beyond its end, spaces already
  // written. Inserted run text does not count.
  std::size_t done = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const InsertionRun& run = overlay_runs[order[k]];
    const auto c = static_cast<std::size_t>(std::clamp<std::int64_t>(run.col, 0, kMaxOverlayColumn));
    if (c > row.size()) {
      // Past the end: the row reaches the run through spaces.
      if (done < row.size()) TOLVIK_TRY(out.append(alloc, row.substr(done)));
      // For the row "ab" and a run at column 5, "ab" is followed by three spaces. A further run at
      // column 7 gets two more, counted from `done` because that is already past the row.
      TOLVIK_TRY(appendSpaces(alloc, out, c - std::max(done, row.size())));
      done = c;
    } else {
      if (done < c) TOLVIK_TRY(out.append(alloc, row.substr(done, c - done)));
      done = std::max(done, c);
    }
    TOLVIK_TRY(out.append(
        alloc, std::string_view(run.text.data(), std::min<std::size_t>(run.len, kOverlayRunBytes))));
  }
  if (done < row.size()) TOLVIK_TRY(out.append(alloc, row.substr(done)));
  return {};
}

// Builds what stands below the tag, one line per row drawn, with no feed after the last. Rows
// without content still take their line, since windowText's users find a row by counting feeds.
Result<std::string_view> Pane::bodyText(Allocator& alloc) const noexcept {
  ByteList out;
  if (is_image()) {
    // `rows` empty lines.
    Result<void> built{};
    // Lines are separated, not terminated, so the count starts at 1: 24 rows take 23 feeds, and 0
    // or 1 row none.
    for (std::uint16_t i = 1; built && i < rows; ++i) built = out.append(alloc, "\n");
    return finish(alloc, out, built);
  }
  if (is_file()) {
    auto build = [&]() -> Result<void> {
      std::string_view rest = text.view();
      // The first line in view straight from the index.
      const LineIndex& index = lineIndex();
      // A view scrolled past the last line starts out done, and its rows come out blank without
      // line numbers.
      bool done = view_top >= index.lineCount(rest);
      if (!done) rest.remove_prefix(index.lineStart(rest, view_top));
      for (std::uint16_t j = 0; j < rows; ++j) {
        if (j > 0) TOLVIK_TRY(out.append(alloc, "\n"));
        const std::optional<std::string_view> line = nextLine(rest, done);
        if (!line) continue;
        char number[32];
        // The number is one-based: view_top 10 and j 0 print 11. rowBytes later skips this prefix
        // by gutterWidthForLine, so the width printed here and that one must agree.
        const int n = std::snprintf(number, sizeof number, "%*llu ", kLineNumberDigits,
                                    static_cast<unsigned long long>(view_top + j + 1));
        TOLVIK_TRY(out.append(alloc, std::string_view(number, static_cast<std::size_t>(std::max(n, 0)))));
        // The key is the line's index in the text, not the window row, so runs stay with their
        // line while the view scrolls. The number is already written, so run columns count from
        // the start of the text.
        TOLVIK_TRY(terminalLine(alloc, out, clampRowKey(view_top + j), *line));
      }
      return {};
    };
    return finish(alloc, out, build());
  }

  // A terminal pane.
  if (terminal.screens.active_screen == nullptr) return std::string_view{};
  screen::Screen& screen = terminal.activeScreen();
  // Terminal runs are keyed by scroll position too: with offset 100, the viewport's row 3 has key
  // 103.
  const std::int32_t offset = clampRowKey(screen.pages.scrollPosition().offset);
  auto exported = screenText(alloc, screen, screen::PointTag::viewport);
  if (!exported) return fail(exported.error());
  // Bounded by the fixed `prompt` array, so a pane with more rows than that gets a shorter body.
  const std::size_t n = std::min<std::size_t>(rows, kMaxTerminalBodyRows);

  // The shell's prompt rows are left to the editor's own view in normal and
  // insert mode: what the user composes sits in the overlay instead.
  std::array<bool, kMaxTerminalBodyRows> prompt{};
  const bool tty = mode == PaneMode::tty;
  if (!tty) {
    // Walks the viewport from its first row, in step with the exported lines below: prompt[k]
    // belongs to line k.
    screen::RowIterator it = screen.pages.rowIterator(screen::Point{screen::PointTag::viewport, 0, 0});
    for (std::size_t k = 0; k < n; ++k) {
      const std::optional<screen::Pin> pin = it.next();
      if (!pin) break;
      prompt[k] = pin->node->page.getRow(pin->y)->semanticPrompt() != screen::SemanticPrompt::none;
    }
  }

  auto build = [&]() -> Result<void> {
    std::string_view rest = *exported;
    bool done = exported->empty();
    for (std::size_t k = 0; k < n; ++k) {
      if (k > 0) TOLVIK_TRY(out.append(alloc, "\n"));
      // The exported text may run out before the rows do; the remaining rows are empty, yet
      // overlay runs on them are still written.
      std::string_view line = nextLine(rest, done).value_or(std::string_view{});
      if (prompt[k]) line = {};
      // In tty mode the row goes out untouched, prompt included, and the overlay is left out.
      if (tty) TOLVIK_TRY(out.append(alloc, line));
      else TOLVIK_TRY(terminalLine(alloc, out, clampRowKey(static_cast<std::uint64_t>(offset) + k), line));
    }
    return {};
  };
  return finish(alloc, out, build());
}

namespace {

// The window text as lines: the tag line whole, then the body's lines. A
// path or working directory may hold a line feed; split there, the tag's
// end (its Save and Del) would become the first body row and every body
// row would move one down from where it is drawn.
struct WindowLines {
  std::string_view tag;
  std::string_view body;
};

// A window row's bytes and cells, the row as drawn: a file row's text
// starts after its line number, where its tab stops count from.
struct RowBytes {
  // The gutter is plain ASCII, one byte per cell, so before `origin` a byte offset and a cell
  // number are the same; past it the two part ways with wide characters, tabs and multi-byte text.
  std::string_view line;
  std::size_t origin;

  std::string_view text() const noexcept {
    return origin < line.size() ? line.substr(origin) : std::string_view{};
  }
  // The first byte of the character on cell `cell`.
  std::size_t byteAt(std::size_t cell) const noexcept {
    if (cell < origin) return cell;
    return origin + byteOfCell(text(),
                               static_cast<std::uint32_t>(std::min<std::size_t>(cell - origin, UINT32_MAX)),
                               editorWidthMethod());
  }
  // Just past the character on cell `cell`.
  std::size_t byteAfter(std::size_t cell) const noexcept {
    // The result may lie past the end of the line, since at least one byte is added even where no
    // character is; rectText cuts it to the line's size.
    const std::size_t at = byteAt(cell);
    if (at < origin) return at + 1;
    const std::size_t length = clusterLength(text(), at - origin);
    return at + std::max<std::size_t>(length, 1);
  }
  std::size_t firstCell(std::size_t byte) const noexcept {
    if (byte < origin) return byte;
    return origin + cellOfByte(text(), byte - origin, editorWidthMethod());
  }
  // Differs from firstCell for characters wider than one cell. With origin 5, a two-cell character
  // at text cell 2 has first cell 7 and last cell 5 + 2 + 2 - 1 = 8. A cluster of no width counts
  // as one cell.
  std::size_t lastCell(std::size_t byte) const noexcept {
    if (byte < origin) return byte;
    const LineCluster c = clusterAtByte(text(), byte - origin, editorWidthMethod());
    return origin + c.cell + std::max<std::uint32_t>(c.cells, 1) - 1;
  }
};

// Row `index` of the window: 0 the tag, then the body's rows.
RowBytes rowBytes(const Pane& pane, std::int64_t index, std::string_view line) noexcept {
  const bool numbered = pane.is_file() && index > 0;
  const std::int64_t text_row =
      static_cast<std::int64_t>(std::min<std::uint64_t>(pane.view_top, INT32_MAX)) + index - 1;
  return {line, numbered ? static_cast<std::size_t>(gutterWidthForLine(text_row)) : 0};
}

Result<WindowLines> windowLines(Allocator& alloc, const Pane& pane) noexcept {
  auto tag = pane.tagLine(alloc);
  if (!tag) return fail(tag.error());
  auto body = pane.bodyText(alloc);
  if (!body) return fail(body.error());
  return WindowLines{*tag, *body};
}

} // namespace

Result<std::string_view> Pane::rectText(Allocator& alloc, const ButtonSelection& rect) const noexcept {
  auto lines = windowLines(alloc, *this);
  if (!lines) return fail(lines.error());
  // The corners may come in either order, as a drag up or to the left gives them. Both ends are
  // inclusive, and negative columns count as 0.
  const std::int64_t first_row = std::min(rect.start_row, rect.end_row);
  const std::int64_t last_row = std::max(rect.start_row, rect.end_row);
  const auto first_col = static_cast<std::size_t>(std::max(std::min(rect.start_col, rect.end_col), 0));
  const auto last_col = static_cast<std::size_t>(std::max(std::max(rect.start_col, rect.end_col), 0));
  ByteList out;
  auto build = [&]() -> Result<void> {
    std::string_view rest = lines->body;
    bool done = false;
    bool first = true;
    // Starts at the tag even when the selection begins lower, because body lines can only be
    // reached by splitting off those before them.
    for (std::int64_t index = 0; index <= last_row; ++index) {
      const std::optional<std::string_view> line = index == 0 ? lines->tag : nextLine(rest, done);
      if (!line) break;
      if (index < first_row) continue;
      // A row too short to reach the rectangle still gets its feed: columns 2 to 4 over "abcdef"
      // and "a" give "cde", a feed and nothing more.
      if (!first) TOLVIK_TRY(out.append(alloc, "\n"));
      first = false;
      const RowBytes cells = rowBytes(*this, index, *line);
      const std::size_t from = std::min(cells.byteAt(first_col), line->size());
      const std::size_t to = std::min(cells.byteAfter(last_col), line->size());
      if (to > from) TOLVIK_TRY(out.append(alloc, line->substr(from, to - from)));
    }
    return {};
  };
  return finish(alloc, out, build());
}

// Grows a click on a single cell to the word around it. A selection already wider than a cell is
// left as it is, and so is one where no text or no word is found; none of these is reported as an
// error.
Result<void> Pane::tagWordAt(Allocator& alloc, ButtonSelection& rect) const noexcept {
  if (rect.start_col != rect.end_col || rect.start_row != rect.end_row || rect.start_row < 0) return {};
  auto lines = windowLines(alloc, *this);
  if (!lines) return {};
  const std::optional<std::string_view> line =
      rect.start_row == 0 ? lines->tag : lineAt(lines->body, static_cast<std::size_t>(rect.start_row) - 1);
  if (!line) return {};
  const RowBytes cells = rowBytes(*this, rect.start_row, *line);
  const std::size_t c = cells.byteAt(static_cast<std::size_t>(std::max(rect.start_col, 0)));
  // An offset equal to the size is let through: a click right after the last character can still
  // take the word ending there.
  if (c > line->size()) return {};
  std::size_t end = c;
  while (end < line->size() && isWordChar((*line)[end])) ++end;
  std::size_t start = c;
  if (rect.start_col > 0) {
    while (start > 0 && isWordChar((*line)[start - 1])) --start;
  }
  // In "nm /tmp/a Del" a click on cell 5 runs to bytes 3 and 9 and selects cells 3 to 8, the end
  // being inclusive. A click on the space at cell 9 takes the same word, since the search to the
  // left starts just before it.
  if (end > start) {
    rect.start_col = static_cast<std::int32_t>(std::min<std::size_t>(cells.firstCell(start), INT32_MAX));
    rect.end_col = static_cast<std::int32_t>(std::min<std::size_t>(cells.lastCell(end - 1), INT32_MAX));
  }
  return {};
}

// Turns a byte offset in a window row into the cell it is drawn on. When the row does not exist or
// the text cannot be built, the offset itself is returned.
std::int64_t Pane::drawnColumn(Allocator& alloc, std::int64_t row, std::int64_t byte) const noexcept {
  if (row < 0 || byte < 0) return byte;
  auto lines = windowLines(alloc, *this);
  if (!lines) return byte;
  const std::optional<std::string_view> line =
      row == 0 ? lines->tag : lineAt(lines->body, static_cast<std::size_t>(row) - 1);
  if (!line) return byte;
  const std::size_t cell = rowBytes(*this, row, *line).firstCell(static_cast<std::size_t>(byte));
  return static_cast<std::int64_t>(std::min<std::size_t>(cell, INT64_MAX));
}

// Where text column `col` lands once the row's runs are inserted. A run exactly at `col` does not
// push it; `extra` says how far into such a run to go. With col 5, extra 2 and runs of 3 bytes at
// column 1 and 4 bytes at column 5, the result is 5 + 2 + 3 = 10.
std::int32_t Pane::overlayColumn(std::int32_t row_key, std::int32_t col, std::uint16_t extra) const noexcept {
  std::int64_t column = static_cast<std::int64_t>(col) + extra;
  const std::size_t runs = std::min<std::uint64_t>(overlay_count, kOverlayRuns);
  for (std::size_t i = 0; i < runs; ++i) {
    const InsertionRun& run = overlay_runs[i];
    if (run.row == row_key && run.col < col) column += run.len;
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(column, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The row key of the first body row, counted the same way bodyText keys overlay runs, so adding a
// body row's index gives that row's key.
std::uint32_t Pane::topLine() const noexcept {
  if (is_image()) return 0;
  if (is_file()) return static_cast<std::uint32_t>(clampRowKey(view_top));
  if (terminal.screens.active_screen == nullptr) return 0;
  return static_cast<std::uint32_t>(clampRowKey(terminal.activeScreen().pages.scrollPosition().offset));
}

} // namespace tolvik::workspace
