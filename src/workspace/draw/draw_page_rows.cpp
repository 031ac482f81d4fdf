// A terminal pane's body row drawn straight from its page row: the cells
// that filling the row, printing its formatted text and laying the page's
// styles over it give. Where each host cluster is one page cell of the
// page's width, in one pass over the page cells without the text; where the
// host lays the text out apart from the page (clusters it joins or splits,
// widths it counts otherwise), from the text built from the cells and cut
// as `Window.print` cuts it. Only text that cannot be built here is left to
// the formatter.

#include "workspace/draw/draw_internal.h"

#include "host/grapheme.h"
#include "host/utf8.h"
#include "host/width.h"
#include "screen/page.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace tolvik::workspace::draw {

namespace {

// Every ASCII byte as a one-byte text of static storage, so that a cell
// drawn from a page row points at text that outlives every render.
constexpr auto kAsciiBytes = [] {
  std::array<char, 128> bytes{};
  for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>(b);
  return bytes;
}();

// Bytes of text kept for a row drawn from its page row, per column.
constexpr std::size_t kTextBytesPerColumn = 8;

// What the row's formatted text holds for a code point: controls as U+FFFD.
constexpr char32_t shownCodepoint(std::uint32_t cp) noexcept {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ? char32_t{0xFFFD} : static_cast<char32_t>(cp);
}

// The break property `Window.print` takes for a code point (every ASCII
// character it meets here is printable), from its property record.
inline host::GraphemeBreakProperty breakPropertyOf(char32_t cp, std::uint16_t record) noexcept {
  return cp < 0x80 ? host::GraphemeBreakProperty::other
                   : static_cast<host::GraphemeBreakProperty>((record >> host::detail::kGbpShift) & 0x1f);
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
    return boundaryBefore(cp, breakPropertyOf(cp, cp < 0x80 ? 0 : host::detail::propertyRecord(cp)));
  }
  // The same for a code point whose property is known.
  bool boundaryBefore(char32_t cp, host::GraphemeBreakProperty property) noexcept {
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

// The code points of a row's clusters beyond their first, by column in
// increasing order: from the row's signature, where `rowSignature` put them
// (after the flags, the cells and the count of their bytes, each as column,
// count and code points), or else from the page's map.
class RowGraphemes {
public:
  RowGraphemes(const screen::Page& page, const screen::Row& row, std::span<const screen::Cell> cells,
               std::span<const std::uint8_t> signature) noexcept
      : page_(page) {
    const std::size_t at = sizeof(std::uint64_t) + cells.size_bytes();
    std::uint32_t size = 0;
    if (!row.grapheme() || signature.size() < at + sizeof size) return;
    std::memcpy(&size, signature.data() + at, sizeof size);
    if (signature.size() - at - sizeof size < size) return;
    entries_ = signature.subspan(at + sizeof size, size);
    // Every part before an entry's code points is a multiple of four bytes
    // long, so they are aligned where the entries start aligned.
    if (reinterpret_cast<std::uintptr_t>(entries_.data()) % alignof(std::uint32_t) != 0) return;
    from_signature_ = true;
  }

  std::optional<std::span<const std::uint32_t>> of(const screen::Cell* cell, std::uint32_t col) noexcept {
    if (!from_signature_) return page_.lookupGrapheme(cell);
    while (entries_.size() >= 2 * sizeof(std::uint32_t)) {
      std::uint32_t head[2];
      std::memcpy(head, entries_.data(), sizeof head);
      const std::size_t bytes = sizeof head + std::size_t{head[1]} * sizeof(std::uint32_t);
      if (head[0] > col || entries_.size() < bytes) return std::nullopt;
      const std::span<const std::uint8_t> entry = entries_.first(bytes);
      entries_ = entries_.subspan(bytes);
      if (head[0] == col)
        return std::span<const std::uint32_t>(
            reinterpret_cast<const std::uint32_t*>(entry.data() + sizeof head), head[1]);
    }
    return std::nullopt;
  }

private:
  const screen::Page& page_;
  std::span<const std::uint8_t> entries_;
  bool from_signature_ = false;
};

// Where the one pass over the page cells stopped at a cluster of the page
// that the host lays out otherwise: the cells before `cell` are drawn as
// the long way draws them, one column each; the text they point into is
// the first `text_len` bytes of the row's text, whose room is the long
// way's; `walk` is the break state before the cluster's first code point.
struct LaidSoFar {
  std::size_t cell = 0;
  std::size_t text_len = 0;
  ClusterWalk walk;
};

// Where a page row does not fall one host cluster to a page cell: the cells
// the long way leaves, built straight from the page. Its formatted text is
// cut into the clusters `Window.print` finds, each placed where printing
// without wrapping puts it over the blank row (printing stops at the first
// that does not fit), then the page's styles are laid over the row column by
// column. The text is printable as built (controls shown as U+FFFD, no
// surrogates), so it is not checked again. False where the text cannot be
// built here. With `so_far`, from where the one pass stopped.
bool hostLaidRowCells(const host::Window& pane_window, std::uint16_t frame_row, const screen::Page& page,
                      const screen::Row& row, bool show_text, Allocator& alloc, ByteList& text,
                      const BodyColors& colors, const host::HostCell& body_blank,
                      const host::HostStyle& text_style, std::span<const std::uint8_t> signature,
                      const LaidSoFar& so_far = {}) noexcept {
  const std::span<const screen::Cell> cells = page.getCells(&row);
  RowGraphemes graphemes(page, row, cells, signature);
  // The whole text is in place before a cell points into it: the buffer is
  // made large enough first and never grows.
  const std::size_t room = cells.size() * kTextBytesPerColumn;
  if (so_far.cell == 0) {
    text.clear();
    if (show_text && text.capacity() < room && !text.ensureCapacity(alloc, room)) return false;
  } else {
    text.len = so_far.text_len;
  }
  const RowCells out = rowCells(pane_window, frame_row);
  // The blank row with the page's styles laid over it in one pass; the
  // clusters printed below keep the style of their column.
  styledBlankRow(out, page, cells, colors, body_blank, so_far.cell);
  const std::size_t styled_cols = std::min<std::size_t>(cells.size(), out.end);
  char* bytes = reinterpret_cast<char*>(text.buffer.data());
  const host::WidthMethod method = pane_window.screen->width_method;
  host::HostCell printed{};
  printed.style = text_style;
  ClusterWalk walk = so_far.walk;
  // The columns of the cluster being built, counted as its code points come.
  host::ClusterColumns columns(method);
  std::size_t cluster_start = text.len;
  auto col = static_cast<std::uint32_t>(so_far.cell);
  bool printing = show_text;
  // Ends the cluster before `end`: placed, or printing stops at it.
  auto place = [&](std::size_t end) {
    if (!printing || end == cluster_start) return;
    const std::string_view cluster(bytes + cluster_start, end - cluster_start);
    cluster_start = end;
    const bool exact = columns.exact();
    const std::uint16_t counted = columns.take();
    const std::uint16_t width = exact ? counted : host::stringWidth(cluster, method);
    if (col >= pane_window.width || width > pane_window.width - col) {
      printing = false;
      return;
    }
    if (width > 0 && col >= out.first && col < out.end) {
      host::HostCell& target = out.cells[col - out.first];
      // The page's style of the column, already laid, stays over the
      // printed one; the right half of a wide page character takes what
      // printing gives.
      // Field by field: reading the laid style back to keep it would wait
      // on the stores just made.
      const auto cell_width = static_cast<std::uint8_t>(std::min<std::uint16_t>(width, 255));
      // Selected, not branched on: clusters of every kind come in any order.
      const auto lead = static_cast<unsigned char>(cluster[0]);
      const bool one_ascii =
          (cluster.size() == 1) & (cell_width == 1) & (static_cast<unsigned char>(lead - 0x20) < 0x5f);
      const std::uint8_t plain = one_ascii ? lead : 0;
      if (col < styled_cols && cells[col].wide() != screen::Wide::spacer_tail) {
        target.grapheme = host::HostBytes(cluster);
        target.width = cell_width;
        target.is_default = false;
        target.link = printed.link;
        target.image = printed.image;
        target.scale = printed.scale;
        target.wrapped = printed.wrapped;
        target.plain_ascii = plain;
      } else {
        target = printed;
        target.grapheme = host::HostBytes(cluster);
        target.width = cell_width;
        target.plain_ascii = plain;
      }
    }
    col += width;
  };
  auto put = [&](char32_t shown) {
    if ((shown >= 0xD800 && shown <= 0xDFFF) || shown > 0x10FFFF || text.len + 4 > text.capacity())
      return false;
    const std::uint16_t record = host::detail::propertyRecord(shown);
    if (walk.boundaryBefore(shown, breakPropertyOf(shown, record))) place(text.len);
    columns.add(shown, record);
    text.len += host::encodeScalar(shown, bytes + text.len);
    return true;
  };
  std::size_t pending_blanks = 0; // blanks are spaces only before text
  for (std::size_t c = so_far.cell; c < cells.size() && printing; ++c) {
    const screen::Cell cell = cells[c];
    const screen::Wide wide = cell.wide();
    if (wide == screen::Wide::spacer_tail || wide == screen::Wide::spacer_head) continue;
    const screen::ContentTag tag = cell.contentTag();
    const bool text_cell =
        tag == screen::ContentTag::codepoint || tag == screen::ContentTag::codepoint_grapheme;
    const std::uint32_t cp = text_cell ? cell.codepoint() : 0;
    if (cp == 0) {
      ++pending_blanks;
      continue;
    }
    for (; pending_blanks > 0; --pending_blanks)
      if (!put(U' ')) return false;
    if (!put(shownCodepoint(cp))) return false;
    if (tag != screen::ContentTag::codepoint_grapheme) continue;
    if (const auto extra = graphemes.of(&cells[c], static_cast<std::uint32_t>(c)))
      for (const std::uint32_t g : *extra)
        if (!put(shownCodepoint(g))) return false;
  }
  place(text.len);
  return true;
}

// A narrow cell holding a code point (or none) in the current run's
// style: its bits under `kPlainMask` equal the run's key.
constexpr std::uint64_t kPlainMask = std::uint64_t{0x3} | std::uint64_t{0xFFFF} << screen::Cell::kStyleId |
                                     std::uint64_t{0x3} << screen::Cell::kWide;

// Where a run of plain cells stopped: the cell after it, the last ASCII
// character in it (0: none) and the blanks after that.
struct PlainRun {
  std::size_t end = 0;
  std::uint32_t last_cp = 0;
  std::size_t blanks = 0;
};

// Cells from `c` on while they are printable ASCII or blanks of the run's style, into the frame cells from
// `target` on (column c): a loop of its own, so that it keeps its state in
// registers.
PlainRun plainRun(const screen::Cell* cells, std::size_t c, std::size_t cols, std::uint64_t run_key,
                  const host::HostCell& run_cell, host::HostCell* target) noexcept {
  // Never written to: a template read right after a partial write of its
  // own would stall every copy. Every cell of the run is one column wide.
  const host::HostCell cell = [&] {
    host::HostCell one_column = run_cell;
    one_column.width = 1;
    return one_column;
  }();
  PlainRun run;
  for (; c < cols; ++c, ++target) {
    const std::uint64_t bits = cells[c].bits;
    if ((bits & kPlainMask) != run_key) break;
    const auto cp = static_cast<std::uint32_t>(bits >> screen::Cell::kContent & 0x1FFFFF);
    const bool blank = cp == 0;
    if (!blank && cp - 0x20 >= 0x5f) break;
    // Blanks come between words at random: selected, not branched on.
    run.last_cp = blank ? run.last_cp : cp;
    run.blanks = blank ? run.blanks + 1 : 0;
    *target = cell;
    const std::uint32_t shown = blank ? ' ' : cp;
    target->grapheme = host::HostBytes(std::string_view(&kAsciiBytes[shown], 1));
    target->plain_ascii = static_cast<std::uint8_t>(shown);
  }
  run.end = c;
  return run;
}

// A cell of code point text (narrow or wide) in the current run's style:
// its bits under `kTextMask` equal the run's key.
constexpr std::uint64_t kTextMask = std::uint64_t{0x3} | std::uint64_t{0xFFFF} << screen::Cell::kStyleId;

// Where a run of single code point clusters stopped: the cell after it, the
// length of the text after it, the blanks that ended it, and the last
// cluster when it was built in the text (`open`, else null) with where its
// text starts, its columns and its code point with its property record.
struct TextRun {
  std::size_t end = 0;
  std::size_t text_len = 0;
  std::size_t blanks = 0;
  host::HostCell* open = nullptr;
  std::size_t open_start = 0;
  std::uint8_t open_cols = 0;
  char32_t open_cp = 0;
  std::uint16_t open_record = 0;
};

// Cells from `c` on while each holds one code point of the run's style that
// the host takes as a cluster of its own of the page's width, into the
// frame cells from `target` on (column c), their text after the first
// `len` bytes of `bytes` (null: no room made yet, so the run stops at the
// first text that is not ASCII). A wide character's tail is drawn with it.
// It ends after narrow blanks, drawn as the spaces they are before text
// (whether text follows, and breaks after them, is the caller's to see).
// The run leaves everything else to the cell by cell steps, `walk` as it
// was before the cell it stops at: clusters the page or the host joins,
// widths they count otherwise, the right edge, and printable ASCII right
// after printable ASCII, which `plainRun` draws for less.
TextRun textRun(const screen::Cell* cells, std::size_t c, std::size_t cols, std::uint64_t run_key,
                const host::HostCell& run_cell, const host::HostCell& tail_cell, host::HostCell* target,
                ClusterWalk& walk, host::WidthMethod method, char* bytes, std::size_t len,
                std::size_t capacity, std::size_t window_width) noexcept {
  TextRun run;
  while (c < cols) {
    const std::uint64_t bits = cells[c].bits;
    const auto wide = static_cast<std::uint32_t>(bits >> screen::Cell::kWide & 0x3);
    const auto cp = static_cast<std::uint32_t>(bits >> screen::Cell::kContent & 0x1FFFFF);
    if ((bits & kTextMask) != run_key || wide > 1) break;
    if (cp == 0) {
      if (wide != 0) break;
      const host::HostCell blank = [&] {
        host::HostCell space = run_cell;
        space.grapheme = host::HostBytes(std::string_view(&kAsciiBytes[' '], 1));
        space.width = 1;
        space.plain_ascii = ' ';
        return space;
      }();
      for (; c < cols && cells[c].bits == bits; ++c, ++target, ++run.blanks) *target = blank;
      run.open = nullptr;
      break;
    }
    const std::size_t width = 1 + wide;
    if (c + width > window_width ||
        (width == 2 && (c + 1 >= cols || cells[c + 1].wide() != screen::Wide::spacer_tail)))
      break;
    const char32_t shown = shownCodepoint(cp);
    const bool ascii = shown < 0x80;
    if (ascii ? width != 1 || (walk.previous_cp >= 0x20 && walk.previous_cp < 0x7f)
              : bytes == nullptr || len + 4 > capacity || (shown >= 0xD800 && shown <= 0xDFFF) ||
                    shown > 0x10FFFF)
      break;
    const std::uint16_t record = ascii ? 0 : host::detail::propertyRecord(shown);
    const ClusterWalk before = walk;
    if (!walk.boundaryBefore(shown, breakPropertyOf(shown, record))) {
      walk = before;
      break;
    }
    if (ascii) {
      *target = run_cell;
      target->grapheme = host::HostBytes(std::string_view(&kAsciiBytes[shown], 1));
      target->width = 1;
      target->plain_ascii = static_cast<std::uint8_t>(shown);
      run.open = nullptr;
    } else {
      host::ClusterColumns columns(method);
      columns.add(shown, record);
      if (!columns.exact() || columns.take() != width) {
        walk = before;
        break;
      }
      const std::size_t start = len;
      len += host::encodeScalar(shown, bytes + len);
      *target = run_cell;
      target->grapheme = host::HostBytes(std::string_view(bytes + start, len - start));
      target->width = static_cast<std::uint8_t>(width);
      target->plain_ascii = 0;
      run.open = target;
      run.open_start = start;
      run.open_cols = static_cast<std::uint8_t>(width);
      run.open_cp = shown;
      run.open_record = record;
    }
    if (width == 2) target[1] = tail_cell;
    c += width;
    target += width;
  }
  run.end = c;
  run.text_len = len;
  return run;
}

} // namespace

bool terminalRowCells(const host::Window& pane_window, std::uint16_t frame_row, const screen::Page& page,
                      const screen::Row& row, bool show_text, Allocator& alloc, ByteList& text,
                      const BodyColors& colors, const host::HostCell& body_blank,
                      const host::HostStyle& text_style, std::span<const std::uint8_t> signature) noexcept {
  const RowCells out = rowCells(pane_window, frame_row);
  if (out.cells == nullptr) return true;
  // The host lays this row's text out apart from the page.
  auto apart = [&] {
    return hostLaidRowCells(pane_window, frame_row, page, row, show_text, alloc, text, colors, body_blank,
                            text_style, signature);
  };
  const std::span<const screen::Cell> cells = page.getCells(&row);
  RowGraphemes graphemes(page, row, cells, signature);
  const std::size_t cols = std::min<std::size_t>(cells.size(), out.end);
  // The text's room is the long way's, so that it can go on from a cluster
  // this pass stops at, with the text so far in place.
  const std::size_t room = cells.size() * kTextBytesPerColumn;
  char* bytes = nullptr;
  // The same from the cluster at cell `c` on, the cells before it drawn:
  // its text starts at `text_len`, the break state before it is `before`.
  auto apart_from = [&](std::size_t c, std::size_t text_len, const ClusterWalk& before) {
    if (bytes == nullptr && text.capacity() < room && !text.ensureCapacity(alloc, room)) return false;
    return hostLaidRowCells(pane_window, frame_row, page, row, show_text, alloc, text, colors, body_blank,
                            text_style, signature, LaidSoFar{c, text_len, before});
  };
  const host::WidthMethod method = pane_window.screen->width_method;
  text.clear();
  // The texts that are not ASCII go into `text`, which never grows while
  // cells point into it: its room is made before the first, and a row that
  // needs more is drawn the long way.

  ClusterWalk walk;
  bool tail_due = false;          // the cell before was a wide character
  bool after_head = false;        // a spacer head takes a column the text does not
  std::size_t pending_blanks = 0; // blanks written as spaces once text follows them
  const host::HostBytes kSpace(std::string_view(&kAsciiBytes[' '], 1));
  std::uint32_t run_id = UINT32_MAX;
  host::HostCell run_cell{};   // the cells of the current run of one style id
  host::HostCell other_cell{}; // a cell holding a background colour
  // The bits `other_cell` was made from: a run of the same coloured blank
  // (an erased row) copies it as it is, not just after rewriting it.
  std::uint64_t other_bits = 0;
  bool other_made = false;
  // Columns before `first` are not on the frame but still lay out the text.
  std::uint64_t run_key = ~std::uint64_t{0};
  // The last cluster, when it was built in `text`, which a cell after it
  // the host joins to it goes on: its first frame cell, where its text
  // starts, the page columns it spans and its code points' columns.
  host::HostCell* open_target = nullptr;
  std::size_t open_start = 0;
  std::uint32_t open_cols = 0;
  host::ClusterColumns open_columns(method);
  for (std::size_t c = 0; c < cols; ++c) {
    const screen::Cell cell = cells[c];
    host::HostCell* target = c >= out.first ? &out.cells[c - out.first] : nullptr;
    // Right after printable ASCII, printable ASCII characters and blanks of
    // the run's style are clusters of their own and take what the steps
    // below give them, without them: the break between two ASCII
    // characters carries no state, and blanks between them are spaces that
    // break the same way.
    if ((cell.bits & kPlainMask) == run_key && target != nullptr && show_text && !after_head && !tail_due &&
        walk.previous_cp >= 0x20 && walk.previous_cp < 0x7f) {
      const PlainRun run = plainRun(cells.data(), c, cols, run_key, run_cell, target);
      if (run.end != c) {
        open_target = nullptr;
        if (run.last_cp != 0) {
          walk.state = host::BreakState::none;
          walk.previous = host::GraphemeBreakProperty::other;
          walk.previous_cp = run.last_cp;
          pending_blanks = 0;
        }
        pending_blanks += run.blanks;
        c = run.end - 1;
        continue;
      }
    }
    // Code point text the host takes cluster for cluster as the page does,
    // at the page's widths, in a loop of its own.
    if (pending_blanks == 0 && (cell.bits & kTextMask) == run_key && target != nullptr && show_text &&
        !after_head && !tail_due) {
      const TextRun run = textRun(cells.data(), c, cols, run_key, run_cell, body_blank, target, walk, method,
                                  bytes, text.len, text.capacity(), pane_window.width);
      if (run.end != c) {
        text.len = run.text_len;
        pending_blanks = run.blanks;
        open_target = run.open;
        if (run.open != nullptr) {
          open_start = run.open_start;
          open_cols = run.open_cols;
          open_columns = host::ClusterColumns(method);
          open_columns.add(run.open_cp, run.open_record);
        }
        c = run.end - 1;
        continue;
      }
    }
    const screen::Wide wide = cell.wide();
    // Printing moves on by the columns of the text: a tail only right after
    // its wide character keeps the page's columns and the frame's in step.
    if (wide == screen::Wide::spacer_tail) {
      if (!tail_due && show_text) return apart();
      tail_due = false;
      if (target != nullptr) *target = body_blank;
      continue;
    }
    if (tail_due && show_text) return apart();
    const screen::ContentTag tag = cell.contentTag();
    const bool text_cell =
        tag == screen::ContentTag::codepoint || tag == screen::ContentTag::codepoint_grapheme;
    // The cell's style; its text and width are set on the copy, so the
    // template is never read back right after a partial write.
    const host::HostCell* style_of = &run_cell;
    if (!text_cell) {
      if (!other_made || cell.bits != other_bits) {
        other_made = true;
        other_bits = cell.bits;
        applyTerminalStyle(other_cell, page.styleOf(cell.styleId()), cell, colors);
      }
      style_of = &other_cell;
    } else if (cell.styleId() != run_id) {
      run_id = cell.styleId();
      run_key = std::uint64_t{run_id} << screen::Cell::kStyleId;
      applyTerminalStyle(run_cell, page.styleOf(cell.styleId()), cell, colors);
    }
    // `plain` is the byte of a one-column text of printable ASCII, else 0.
    auto put_cell = [&](host::HostBytes grapheme, std::uint8_t width, std::uint8_t plain = 0) {
      if (target == nullptr) return;
      *target = *style_of;
      target->grapheme = grapheme;
      target->width = width;
      target->plain_ascii = plain;
    };
    const std::uint32_t cp = text_cell ? cell.codepoint() : 0;
    if (!show_text || wide == screen::Wide::spacer_head || cp == 0) {
      // A spacer head is not in the text; a blank is a space only before
      // text, and a cell printing leaves alone looks the same.
      if (show_text && wide != screen::Wide::spacer_head) ++pending_blanks;
      if (wide == screen::Wide::spacer_head) after_head = true;
      put_cell(kSpace, 1, ' ');
      continue;
    }
    if (after_head) return apart();
    // Blanks before the text are clusters of their own: nothing goes on
    // the cluster before them.
    if (pending_blanks > 0) open_target = nullptr;
    for (; pending_blanks > 0; --pending_blanks)
      if (!walk.boundaryBefore(U' ')) return apart();
    const char32_t first = shownCodepoint(cp);
    // Looked up once for the break and the columns (ASCII breaks without it).
    const std::uint16_t first_record = first < 0x80 ? 0 : host::detail::propertyRecord(first);
    const ClusterWalk before = walk;
    const bool joined = !walk.boundaryBefore(first, breakPropertyOf(first, first_record));
    const std::uint8_t width = wide == screen::Wide::wide ? 2 : 1;
    // The cell's code points into `text` after what is there, counted in
    // `columns`; false where they do not fit or the host cuts a cluster
    // inside the cell.
    auto put_text = [&](host::ClusterColumns & columns) __attribute__((always_inline)) {
      auto put = [&](char32_t shown, std::uint16_t record) {
        if ((shown >= 0xD800 && shown <= 0xDFFF) || shown > 0x10FFFF || text.len + 4 > text.capacity())
          return false;
        columns.add(shown, record);
        text.len += host::encodeScalar(shown, bytes + text.len);
        return true;
      };
      if (!put(first, first < 0x80 ? host::detail::propertyRecord(first) : first_record)) return false;
      if (tag != screen::ContentTag::codepoint_grapheme) return true;
      if (const auto extra = graphemes.of(&cells[c], static_cast<std::uint32_t>(c))) {
        for (const std::uint32_t g : *extra) {
          const char32_t shown = shownCodepoint(g);
          const std::uint16_t record = host::detail::propertyRecord(shown);
          if (walk.boundaryBefore(shown, breakPropertyOf(shown, record)) || !put(shown, record)) return false;
        }
      }
      return true;
    };
    // The columns the host gives the cluster `columns` counted, whose text
    // starts at `start`. It is text the host terminal shows as it is by
    // construction: controls are U+FFFD and only scalar values are encoded.
    auto host_columns = [&](host::ClusterColumns columns, std::size_t start) {
      const bool exact = columns.exact();
      const std::uint16_t counted = columns.take();
      return exact ? counted : host::stringWidth(std::string_view(bytes + start, text.len - start), method);
    };
    if (joined) {
      // The host joins this cell to the cluster before it (a modifier, a
      // joined pictograph, a spacing mark, a conjunct the page keeps in
      // cells of their own). Where that cluster was built here, fits, and
      // still takes the page's columns with this cell's, its first cell
      // takes the joined text and this cell stays blank, as the long way
      // leaves them; the cells after it keep their columns.
      if (open_target == nullptr || target == nullptr || c + width > pane_window.width ||
          !put_text(open_columns))
        return apart();
      open_cols += width;
      if (open_cols > UINT8_MAX || host_columns(open_columns, open_start) != open_cols) return apart();
      open_target->grapheme = host::HostBytes(std::string_view(bytes + open_start, text.len - open_start));
      open_target->width = static_cast<std::uint8_t>(open_cols);
      tail_due = width == 2;
      put_cell(kSpace, 1, ' ');
      continue;
    }
    host::HostBytes grapheme;
    std::uint8_t plain = 0;
    std::size_t start = 0;
    host::ClusterColumns columns(method);
    if (first < 0x80 && tag == screen::ContentTag::codepoint) {
      // ASCII lays out one column wide under every width method.
      if (width != 1) return apart_from(c, text.len, before);
      grapheme = host::HostBytes(std::string_view(&kAsciiBytes[first], 1));
      plain = static_cast<std::uint8_t>(first);
    } else {
      if (bytes == nullptr) {
        if (text.capacity() < room && !text.ensureCapacity(alloc, room)) return false;
        bytes = reinterpret_cast<char*>(text.buffer.data());
      }
      start = text.len;
      // The cluster must take the columns the page gives it.
      if (!put_text(columns) || host_columns(columns, start) != width) return apart_from(c, start, before);
      grapheme = host::HostBytes(std::string_view(bytes + start, text.len - start));
    }
    open_target = nullptr;
    if (c + width > pane_window.width) {
      // Printing stops at a cluster wider than the room left: the cell
      // keeps its blank.
      put_cell(kSpace, 1, ' ');
      show_text = false;
      continue;
    }
    if (bytes != nullptr && grapheme.data() == bytes + start) {
      open_target = target;
      open_start = start;
      open_cols = width;
      open_columns = columns;
    }
    tail_due = width == 2;
    put_cell(grapheme, width, plain);
  }
  for (std::size_t c = std::max<std::size_t>(cols, out.first); c < out.end; ++c)
    out.cells[c - out.first] = body_blank;
  return true;
}

} // namespace tolvik::workspace::draw
