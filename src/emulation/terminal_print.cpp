// Printing: one code point at the cursor of the active screen.
//
// This is the path of nearly every byte a shell writes, so the common case
// stays short: a code point up to 255 is one column without a table lookup,
// and a narrow cell written over a narrow cell that holds no grapheme, no
// link and no other style is a single store. Only wide characters, clusters,
// links and style changes reach the page's sets.
//
// Widths are decided from the code point as the program wrote it; the
// character set in force is applied when the cell is written (printCell).

#include "core/assert.h"
#include "core/log.h"
#include "emulation/action_log.h"
#include "emulation/charsets.h"
#include "emulation/codepoint_properties.h"
#include "emulation/print_wide.h"
#include "emulation/terminal.h"
#include "simd/ascii_words.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

namespace tolvik::emulation {

using screen::Cell;
using screen::Cursor;
using screen::Page;
using screen::Row;
using screen::Screen;
using screen::Wide;

namespace {

constexpr std::uint64_t modeMask(Mode mode) noexcept {
  return std::uint64_t{1} << modeBit(mode).value_or(63);
}
constexpr std::uint64_t kAutowrap = modeMask(Mode::autowrap);
constexpr std::uint64_t kInsert = modeMask(Mode::character_insert);
constexpr std::uint64_t kClustering = modeMask(Mode::grapheme_clustering);
constexpr std::uint64_t kNewline = modeMask(Mode::linefeed_newline);

constexpr char32_t kVs15 = 0xFE0E; // text presentation
constexpr char32_t kVs16 = 0xFE0F; // emoji presentation

Page& cursorPage(Screen& s) noexcept { return s.cursor.page_pin->node->page; }

// Cell x of the cursor's row.
Cell* cellAt(Screen& s, std::uint16_t x) noexcept {
  TOLVIK_ASSERT(x < s.pages.cols);
  return s.cursor.page_cell - static_cast<std::ptrdiff_t>(s.cursor.x) + x;
}

// Whether a cell of the row holds what `test` (of the cell's bits, nonzero
// for such a cell) looks for. Eight cells at a time, without a branch
// between them: a row without one is read whole after every link or
// cluster an overwrite lets go.
template <class Test> bool rowHas(Page& page, const Row* row, Test test) noexcept {
  const std::span<const Cell> cells = page.getCells(row);
  std::size_t i = 0;
  for (; i + 8 <= cells.size(); i += 8) {
    std::uint64_t any = 0;
    for (std::size_t j = 0; j < 8; ++j) any |= test(cells[i + j].bits);
    if (any != 0) return true;
  }
  for (; i < cells.size(); ++i)
    if (test(cells[i].bits) != 0) return true;
  return false;
}
constexpr std::uint64_t linkBit(std::uint64_t bits) noexcept { return bits & Cell::kHyperlinkBit; }
// The content tag (bits 0-1) is codepoint_grapheme: bit 0 without bit 1.
constexpr std::uint64_t graphemeTag(std::uint64_t bits) noexcept {
  static_assert(static_cast<unsigned>(screen::ContentTag::codepoint_grapheme) == 1);
  return bits & ~(bits >> 1) & 1u;
}

// The columns printing may use end here: after the right margin while the
// cursor is at or left of it, at the edge of the screen when it is right of
// it.
std::uint16_t rightLimit(const Terminal& t) noexcept {
  const std::uint16_t x = t.screens.active_screen->cursor.x;
  return x <= t.scrolling_region.right ? static_cast<std::uint16_t>(t.scrolling_region.right + 1) : t.cols;
}

// After a cell is printed: the cursor moves on, or waits at the right limit
// for the next character to wrap.
void advance(Terminal& t) noexcept {
  Screen& s = *t.screens.active_screen;
  if (s.cursor.x == rightLimit(t) - 1) {
    s.cursor.pending_wrap = true;
  } else {
    s.cursorRight(1);
  }
}

// Blanks `count` cells of the cursor's row from column x, in the cursor's
// background colour.
void clearCellsAt(Screen& s, std::uint16_t x, std::uint16_t count) noexcept {
  s.clearCells(cursorPage(s), s.cursor.page_row, cellAt(s, x), count);
}

// writeCell for a cell whose old content or new attributes live in the
// page's sets and maps, or whose width changes.
[[gnu::noinline]] void writeCellSlow(Terminal& t, char32_t c, Wide wide, Cell fresh) noexcept {
  Screen& s = *t.screens.active_screen;
  Cursor& cur = s.cursor;
  Cell* cell = cur.page_cell;
  const Cell old = *cell;
  Page& page = cursorPage(s);
  Row* row = cur.page_row;

  // The other half of a wide character goes with it.
  if (old.wide() != wide) {
    switch (old.wide()) {
    case Wide::wide:
      // Clear the tail while this cell is still wide, so the row stays valid.
      if (cur.x + 1 < t.cols) clearCellsAt(s, static_cast<std::uint16_t>(cur.x + 1), 1);
      break;
    case Wide::spacer_tail: {
      TOLVIK_ASSERT(cur.x > 0);
      cell->setWide(Wide::narrow);
      clearCellsAt(s, static_cast<std::uint16_t>(cur.x - 1), 1);
      // The wide character this tail belonged to may have wrapped here,
      // leaving its spacer head at the end of the row above.
      if (cur.x <= 1 && cur.y > 0) {
        Cell* head = s.previousCell();
        if (head->wide() == Wide::spacer_head) head->setWide(Wide::narrow);
      }
      break;
    }
    case Wide::narrow:
    case Wide::spacer_head: break;
    }
  }

  if (cell->hasGrapheme()) {
    page.clearGrapheme(cell);
    if (!rowHas(page, row, graphemeTag)) row->setGrapheme(false);
  }

  const std::uint16_t old_style = cell->styleId();
  const bool style_changed = old_style != cur.style_id;
  if (style_changed && old_style != 0) page.styles.release(page.base(), old_style);

  // The link stays on the cell until it is released or replaced below.
  const bool had_link = cell->hyperlink();
  fresh.setHyperlink(had_link);
  *cell = fresh;

  if (style_changed && cur.style_id != 0) {
    if (page.styles.use(page.base(), cur.style_id)) {
      row->setStyled(true);
    } else {
      // The style's count is at its limit (a page wider than 65,534 cells
      // of one style): this cell goes without it rather than wrap the count.
      cell->setStyleId(0);
    }
  }
  if (c == screen::kKittyPlaceholder) row->setKittyVirtualPlaceholder(true);

  if (cur.hyperlink_id != 0) {
    if (auto linked = s.applyCursorHyperlink(); !linked) {
      const std::string_view name = errorName(linked.error());
      TOLVIK_LOG_WARN("terminal",
                      "error reallocating for more hyperlink space, ignoring hyperlink err=error.%.*s",
                      static_cast<int>(name.size()), name.data());
      // A rebuilt page moved the cell; the cursor names it again.
      Page& now = cursorPage(s);
      if (s.cursor.page_cell->hyperlink()) {
        now.clearHyperlink(s.cursor.page_cell);
        if (!rowHas(now, s.cursor.page_row, linkBit)) s.cursor.page_row->setHyperlink(false);
      }
    }
  } else if (had_link) {
    page.clearHyperlink(cell);
    if (!rowHas(page, row, linkBit)) row->setHyperlink(false);
  }

  s.assertIntegrity();
}

// Everything of printCell but the character set: the cell under the cursor
// becomes `c` in the cursor's style with the given width, and whatever the
// old cell held (its other half, grapheme, style reference, link) is let go.
inline void writeCell(Terminal& t, char32_t c, Wide wide) noexcept {
  Screen& s = *t.screens.active_screen;
  const Cursor& cur = s.cursor;
  Cell* cell = cur.page_cell;
  const Cell old = *cell;
  // The cursor's references do not mark the page on their own.
  cursorPage(s).noteCellWritten(cur.x);

  const Cell fresh = cursorCell(cur, static_cast<std::uint32_t>(c), wide);

  // In place: nothing of the old cell is held elsewhere, and nothing of the
  // new one needs to be.
  // A width change matters only when the old cell was half of a wide
  // character (its other half must go).
  const bool old_half = old.wide() != wide && (old.wide() == Wide::wide || old.wide() == Wide::spacer_tail);
  const bool old_plain = old.styleId() == cur.style_id && !old.hyperlink() && !old_half && !old.hasGrapheme();
  if (old_plain && cur.hyperlink_id == 0 && c != screen::kKittyPlaceholder) [[likely]] {
    *cell = fresh;
    s.assertIntegrity();
    return;
  }
  writeCellSlow(t, c, wide, fresh);
}

// The cell a zero-width or joining code point belongs to, as a column of the
// cursor's row: the cursor cell when the last print left the cursor on it
// (pending wrap; or, without autowrap, a character in the last usable
// column), else the cell to its left; the wide character when that is its
// spacer tail. None when it would lie left of column 0.
std::optional<std::uint16_t> previousCellX(Terminal& t) noexcept {
  Screen& s = *t.screens.active_screen;
  const Cursor& cur = s.cursor;
  const bool on_cursor = (t.modes.values.word & kAutowrap) != 0
                             ? cur.pending_wrap
                             : cur.x == rightLimit(t) - 1 && cur.page_cell->hasText();
  std::uint16_t x = cur.x;
  if (!on_cursor) {
    if (x == 0) return std::nullopt;
    x -= 1;
  }
  if (cellAt(s, x)->wide() == Wide::spacer_tail) {
    TOLVIK_ASSERT(x > 0); // a spacer tail always follows its wide cell
    x -= 1;
  }
  return x;
}

[[maybe_unused]] std::size_t clusterLength(Page& page, const Cell* cell) noexcept {
  if (!cell->hasGrapheme()) return 1;
  const auto cps = page.lookupGrapheme(cell);
  TOLVIK_ASSERT(cps.has_value());
  return 1 + (cps ? cps->size() : 0);
}

// Appends `c` to the cluster of the cell at column x of the cursor's row,
// whose length the caller may already know; a cluster already at its bound
// keeps what it has.
Result<void> appendToCell(Screen& s, std::uint16_t x, char32_t c, std::size_t known_len = 0) noexcept {
  Cell* cell = cellAt(s, x);
  if (known_len == 0) {
    // The bound is checked where the cluster is found for the append.
    const auto added = s.appendGraphemeUpTo(cell, static_cast<std::uint32_t>(c), kMaxClusterCodepoints);
    if (!added) return fail(added.error());
    return {};
  }
  TOLVIK_ASSERT(known_len == clusterLength(cursorPage(s), cell));
  if (known_len >= kMaxClusterCodepoints) return {};
  s.cursor.page_row->setDirty(true);
  return s.appendGrapheme(cell, static_cast<std::uint32_t>(c));
}

// A joining code point asked for a wide cluster in a narrow cell at column
// x, left of the cursor or under it. The cell takes the next column as its
// tail; without room for it in the row the cluster moves to the next row
// (autowrap) or the code point is dropped (false).
Result<bool> widenCell(Terminal& t, std::uint16_t& x) noexcept {
  Screen& s = *t.screens.active_screen;
  if (s.cursor.x > x) s.cursorLeft(static_cast<std::uint16_t>(s.cursor.x - x));
  const std::uint16_t limit = rightLimit(t);
  if (s.cursor.x == limit - 1) {
    // Without autowrap, or between margins one column apart (the next row
    // has no more room), the cluster stays as it is.
    if ((t.modes.values.word & kAutowrap) == 0 || limit - t.scrolling_region.left < 2) return false;
    // The cluster leaves this cell: keep its code points for the next row.
    std::array<std::uint32_t, kMaxClusterCodepoints> cluster{};
    std::size_t len = 0;
    const Cell* cell = s.cursor.page_cell;
    cluster[len++] = cell->codepoint();
    if (cell->hasGrapheme()) {
      if (const auto cps = cursorPage(s).lookupGrapheme(cell)) {
        for (std::uint32_t cp : *cps) {
          if (len == cluster.size()) break;
          cluster[len++] = cp;
        }
      }
    }
    s.cursor.page_row->setDirty(true);
    if (limit == t.cols) {
      s.cursor.page_row->setWrap(true);
      writeCell(t, 0, Wide::spacer_head);
    } else {
      writeCell(t, 0, Wide::narrow);
    }
    if (auto wrapped = t.printWrap(); !wrapped) return fail(wrapped.error());
    // The base was translated when it was first printed.
    s.cursor.page_row->setDirty(true);
    writeCell(t, cluster[0], Wide::wide);
    x = s.cursor.x;
    for (std::size_t i = 1; i < len; ++i) {
      if (auto added = s.appendGrapheme(s.cursor.page_cell, cluster[i]); !added) return fail(added.error());
    }
  } else {
    s.cursor.page_cell->setWide(Wide::wide);
  }
  s.cursorRight(1);
  t.printCell(0, Wide::spacer_tail);
  if (s.cursor.x == rightLimit(t) - 1) {
    s.cursor.pending_wrap = true;
  } else {
    s.cursorRight(1);
    s.cursor.pending_wrap = false;
  }
  return true;
}

// VS15 on a wide cluster at column x: the cell becomes narrow, its tail an
// empty cell the cursor then stands on.
void narrowCell(Terminal& t, std::uint16_t x) noexcept {
  Screen& s = *t.screens.active_screen;
  Cell* cell = cellAt(s, x);
  TOLVIK_ASSERT(x + 1 < t.cols);
  Cell* tail = cell + 1;
  TOLVIK_ASSERT(tail->wide() == Wide::spacer_tail);
  tail->setWide(Wide::narrow);
  cell->setWide(Wide::narrow);
  if (s.cursor.x == x + 1) {
    // The cursor waited on the tail at the right limit.
    s.cursor.pending_wrap = false;
  } else if (s.cursor.x > x + 1) {
    s.cursorLeft(1);
  }
  s.assertIntegrity();
}

// Joining with the grapheme clustering mode. False when `c` starts a cell
// of its own; otherwise true, with what joining it did in `result`.
bool printJoin(Terminal& t, char32_t c, Result<void>& result) noexcept {
  Screen& s = *t.screens.active_screen;
  const std::optional<std::uint16_t> at = previousCellX(t);
  if (!at) return false;
  std::uint16_t x = *at;
  Page& page = cursorPage(s);
  const Cell* cell = cellAt(s, x);
  if (!cell->hasText()) return false;

  const CodepointProperties base = codepointProperties(cell->codepoint());
  GraphemeBreakState state = 0;
  GraphemeBreakClass last = base.graphemeBreak();
  std::size_t len = 1;
  if (cell->hasGrapheme()) {
    const auto cps = page.lookupGrapheme(cell);
    TOLVIK_ASSERT(cps.has_value());
    if (cps) {
      for (std::uint32_t cp : *cps) {
        const GraphemeBreakClass next = codepointProperties(cp).graphemeBreak();
        // Joined while the mode was off, without the rules: the cluster is
        // closed, and `c` begins the next one.
        if (graphemeBreakClasses(last, next, state)) return false;
        last = next;
      }
      len += cps->size();
    }
  }
  const CodepointProperties props = codepointProperties(c);
  if (graphemeBreakClasses(last, props.graphemeBreak(), state)) return false;

  // `c` belongs to this cluster.
  result = {};
  if (len >= kMaxClusterCodepoints) return true;
  enum class Ask : std::uint8_t { keep, wide, narrow };
  Ask ask = props.joinsNarrow() ? Ask::keep : Ask::wide;
  if (c == kVs15 || c == kVs16) {
    if (!base.emojiVsBase()) return true;
    ask = c == kVs16 ? Ask::wide : Ask::narrow;
  }
  if (ask == Ask::wide && cell->wide() == Wide::narrow) {
    const Result<bool> widened = widenCell(t, x);
    if (!widened) {
      result = fail(widened.error());
      return true;
    }
    if (!*widened) return true;
  } else if (ask == Ask::narrow && cell->wide() == Wide::wide) {
    narrowCell(t, x);
  }
  // Widening or narrowing the cell moved or kept the whole cluster.
  result = appendToCell(s, x, c, len);
  return true;
}

// A code point of width 0 that joins nothing: with the clustering mode it
// is dropped; without it, it goes to the previous cell's cluster whatever
// the cluster rules say.
Result<void> printZeroWidth(Terminal& t, char32_t c, bool clustering) noexcept {
  if (clustering) return {};
  Screen& s = *t.screens.active_screen;
  const std::optional<std::uint16_t> x = previousCellX(t);
  if (!x || !cellAt(s, *x)->hasText()) {
    TOLVIK_LOG_WARN("terminal", "zero-width character with no prior character, ignoring");
    return {};
  }
  if (c == kVs15 || c == kVs16) {
    // The selector stays with pictographs only, and never changes the width here.
    const char32_t base = cellAt(s, *x)->codepoint();
    if (codepointProperties(base).graphemeBreak() != GraphemeBreakClass::extended_pictographic) return {};
  }
  return appendToCell(s, *x, c);
}

// `c` takes a cell (two for width 2) of its own at the cursor.
Result<void> printStart(Terminal& t, char32_t c, unsigned width) noexcept {
  Screen& s = *t.screens.active_screen;
  const std::uint64_t modes = t.modes.values.word;
  t.previous_char = c;

  if (s.cursor.pending_wrap && (modes & kAutowrap) != 0) {
    if (auto wrapped = t.printWrap(); !wrapped) return wrapped;
  }
  if ((modes & kInsert) != 0 && s.cursor.x + width < t.cols) {
    t.insertBlanks(static_cast<std::uint16_t>(width));
  }

  if (width == 1) [[likely]] {
    s.cursor.page_row->setDirty(true);
    t.printCell(c, Wide::narrow);
    advance(t);
    return {};
  }

  TOLVIK_ASSERT(width == 2);
  const std::uint16_t limit = rightLimit(t);
  if (limit - t.scrolling_region.left < 2) {
    // Not two columns between the margins: an empty cell stands for it.
    s.cursor.page_row->setDirty(true);
    t.printCell(0, Wide::narrow);
    advance(t);
    return {};
  }
  if (s.cursor.x == limit - 1) {
    if ((modes & kAutowrap) == 0) return {};
    s.cursor.page_row->setDirty(true);
    if (limit == t.cols) {
      s.cursor.page_row->setWrap(true);
      t.printCell(0, Wide::spacer_head);
    } else {
      t.printCell(0, Wide::narrow);
    }
    if (auto wrapped = t.printWrap(); !wrapped) return wrapped;
  }
  s.cursor.page_row->setDirty(true);
  if (writeWidePlain(s, c)) [[likely]] {
    s.cursorRight(1);
    s.assertIntegrity();
  } else {
    t.printCell(c, Wide::wide);
    s.cursorRight(1);
    t.printCell(0, Wide::spacer_tail);
  }
  advance(t);
  return {};
}

} // namespace

Result<void> Terminal::print(char32_t c) noexcept {
  if (status_display == StatusDisplay::status_line) [[unlikely]]
    return {};
  if (c <= 0xFF) [[likely]]
    return printStart(*this, c, 1);

  const bool clustering = (modes.values.word & kClustering) != 0;
  if (clustering && screens.active_screen->cursor.x > 0) {
    Result<void> joined;
    if (printJoin(*this, c, joined)) return joined;
  }
  const unsigned width = codepointProperties(c).width();
  if (width == 0) return printZeroWidth(*this, c, clustering);
  return printStart(*this, c, width);
}

namespace {

// A unit of a narrow run: a code point up to 255 from the decoder, or a
// byte of plain ASCII (up to DEL) read straight from the pane's output.
// Runs at least this long are worth the vector store's set-up.
constexpr std::size_t kVectorRun = 16;

template <class Unit> constexpr std::uint64_t kRunLast = sizeof(Unit) == 1 ? 0x7F : 0xFF;
template <class Unit> constexpr bool runUnit(Unit c) noexcept {
  return static_cast<std::uint64_t>(c) - 0x20u <= kRunLast<Unit> - 0x20u;
}

// The rest of a narrow run from cell i on, over old cells in other styles
// (or with an RGB background): each old style is let go and the cursor's
// taken, as writeCellSlow does. Stops where print has more to do (a link, a
// grapheme, half of a wide character, or the end of the narrow text).
// Returns the cells done, i included.
// What a cell holds for a unit of the run: the unit itself, or its entry in
// the translating character set in force.
struct Untranslated {
  constexpr std::uint64_t operator()(std::uint64_t c) const noexcept { return c; }
};
struct Translated {
  const CharsetTable* table;
  std::uint64_t operator()(std::uint64_t c) const noexcept { return (*table)[c]; }
};

// Decoded text takes also the code points past 255 up to `last` that are
// one column wide (none by default; the grapheme clustering mode leaves
// them to print).
template <class Unit, class Map = Untranslated>
[[gnu::always_inline]] inline std::size_t restyledCells(Screen& s, const Unit* cps, std::size_t todo,
                                                        std::size_t i, std::uint64_t base, Map map = {},
                                                        std::uint32_t last = 0xFF) noexcept {
  Cursor& cur = s.cursor;
  Page& page = cursorPage(s);
  Cell* const cells = cur.page_cell;
  Cell side_mask;
  side_mask.setWide(Wide::spacer_head); // both bits of the field
  const std::uint64_t side = side_mask.bits;
  // A linked old cell lets its link go as writeCellSlow has it do, or,
  // under the cursor's link, keeps its map entry for the run's links to
  // take over.
  const bool drops_links = cur.hyperlink_id == 0;
  bool dropped_link = false;
  Cell style_mask;
  style_mask.setStyleId(0xFFFF);
  const std::uint64_t style_bits = style_mask.bits;
  constexpr std::uint64_t kTagBits = 0x3;
  constexpr std::uint64_t kGraphemeTag = static_cast<std::uint64_t>(screen::ContentTag::codepoint_grapheme);

  // The counts change once per run of old cells with one style, and once
  // for all the cursor style's new references: the same counts as a release
  // and a use per cell, since the two ids differ.
  std::byte* const page_base = page.base();
  const std::uint16_t style_id = cur.style_id;
  const std::uint32_t uses_left =
      style_id == 0 ? 0 : screen::StyleSet::kMaxRefs - page.styles.refCount(page_base, style_id);
  std::uint32_t used = 0;
  std::uint16_t run_style = 0;
  std::uint32_t run_cells = 0;
  const std::size_t first = i;
  // The loop stops at a linked old cell; only then does it go on in the
  // variant that keeps the cell's link, sparing every other run the test.
  const auto cellsFrom = [&](auto keeps_links) noexcept {
    constexpr bool kKeepsLinks = decltype(keeps_links)::value;
    const std::uint64_t stops = kKeepsLinks ? side : side | Cell::kHyperlinkBit;
    for (; i < todo; ++i) {
      const Unit c = cps[i];
      const std::uint64_t old = cells[i].bits;
      if (!runUnit(c)) {
        // Line drawing and other one-column text past 255, redrawn in
        // another colour.
        const auto cp = static_cast<std::uint32_t>(c);
        if (cp <= 0xFF || cp > last || cp == screen::kKittyPlaceholder ||
            codepointProperties(cp).width() != 1)
          break;
      }
      if ((old & stops) != 0 || (old & kTagBits) == kGraphemeTag) break;
      std::uint64_t cell = base | map(static_cast<std::uint64_t>(c)) << Cell::kContent;
      const auto old_style = static_cast<std::uint16_t>((old & style_bits) >> Cell::kStyleId);
      if (old_style != style_id) {
        if (old_style != 0) {
          if (old_style != run_style) {
            if (run_cells != 0) page.styles.releaseMany(page_base, run_style, run_cells);
            run_style = old_style;
            run_cells = 0;
          }
          run_cells += 1;
        }
        if (style_id != 0) {
          if (used < uses_left) {
            used += 1;
          } else {
            // At the style's count limit the cell goes without it.
            cell &= ~style_bits;
          }
        }
      }
      if constexpr (kKeepsLinks) {
        if ((old & Cell::kHyperlinkBit) != 0) {
          // The link stays on the cell until the counts are settled below.
          cell |= Cell::kHyperlinkBit;
          dropped_link = drops_links;
        }
      }
      cells[i].bits = cell;
    }
  };
  cellsFrom(std::false_type{});
  if (i < todo && cells[i].hyperlink()) [[unlikely]]
    cellsFrom(std::true_type{});
  if (run_cells != 0) page.styles.releaseMany(page_base, run_style, run_cells);
  if (used != 0) {
    page.styles.useMany(page_base, style_id, used);
    cur.page_row->setStyled(true);
  }
  if (dropped_link) [[unlikely]] {
    // The new cells carry no link of their own: a linked one among them
    // holds an old link, let go in cell order. The row's flag is then as
    // the last release leaves it: links only went, so it is clear when no
    // cell holds one now.
    for (std::size_t k = first; k < i; ++k)
      if (cells[k].hyperlink()) page.clearHyperlink(&cells[k]);
    if (!rowHas(page, cur.page_row, linkBit)) cur.page_row->setHyperlink(false);
  }
  return i;
}

// Where restyledCells stopped at a wide character that the unit c, one of
// the run's, writes over, and the character holds no link or cluster (nor
// the cursor a link): blanks its tail as print does before it writes over
// the head, which lets the tail's style and link go and checks the row's
// flags, and leaves the head narrow for restyledCells to take. False, with
// nothing done, for any other stop.
template <class Unit> [[gnu::noinline]] bool blankWideTail(Screen& s, Unit c, Cell* head) noexcept {
  if (s.cursor.hyperlink_id != 0 || !runUnit(c) || head->wide() != Wide::wide || head->hyperlink() ||
      head->hasGrapheme())
    return false;
  // Print clears a tail only where a column follows the head: anything else
  // is its own to write.
  Page& page = cursorPage(s);
  if (head + 1 >= std::as_const(page).getCells(s.cursor.page_row).data() + page.size.cols) return false;
  s.clearCells(page, s.cursor.page_row, head + 1, 1);
  head->setWide(Wide::narrow);
  return true;
}

// restyledCells out of line, for the decoded text's run, whose loop is long
// enough without it, and after a wide character in either run: it goes on
// over wide characters that narrow text writes over.
template <class Unit, class Map = Untranslated>
[[gnu::noinline]] std::size_t restyledRun(Screen& s, const Unit* cps, std::size_t todo, std::size_t i,
                                          std::uint64_t base, std::uint32_t last, Map map = {}) noexcept {
  Cell* const cells = s.cursor.page_cell;
  for (;;) {
    i = restyledCells(s, cps, todo, i, base, map, last);
    if (i == todo || cells[i].wide() != Wide::wide || !blankWideTail(s, cps[i], cells + i)) return i;
  }
}

// The run of printNarrowRun, for either kind of unit.
// What print does besides writing cells in a row: a run leaves all of it to
// print.
// A translating set in GL is left to print for decoded text (a code point
// past 255 becomes a space there); bytes take the set's table in the run.
bool runBlocked(const Terminal& t) noexcept {
  const Screen& s = *t.screens.active_screen;
  return t.status_display == StatusDisplay::status_line || s.cursor.pending_wrap ||
         (t.modes.values.word & kInsert) != 0 || s.charset.single_shift;
}
bool glTranslates(const Terminal& t) noexcept {
  const screen::CharsetState& charsets = t.screens.active_screen->charset;
  return charsetTranslates(charsets.at(charsets.gl));
}

// After a run wrote `written` cells from the cursor on: the row is dirty, the
// last code point is remembered, and the cursor stands as print leaves it, on
// the last cell written waiting to wrap when that is the last column,
// otherwise after it.
void endRun(Terminal& t, Page& page, Row* row, char32_t previous, std::size_t written,
            std::uint16_t limit) noexcept {
  Screen& s = *t.screens.active_screen;
  Cursor& cur = s.cursor;
  row->setDirty(true);
  t.previous_char = previous;
  const std::size_t last = cur.x + written - 1;
  // A recycled page is cleared only as far as it was written.
  page.noteCellWritten(static_cast<std::uint16_t>(last));
  // The cursor moves inside its row: the column, the pin's column and the
  // cell (Screen::cursorRight, without the call).
  const bool at_limit = last == static_cast<std::size_t>(limit - 1);
  const auto moved = static_cast<std::uint16_t>(at_limit ? written - 1 : written);
  cur.x = static_cast<std::uint16_t>(cur.x + moved);
  cur.page_pin->x = cur.x;
  cur.page_cell += moved;
  if (at_limit) cur.pending_wrap = true;
  s.assertIntegrity();
}

// `map` gives each cell's code point: the byte itself, or its entry in the
// translating set in GL. Width, wrap and the cursor go by the byte, as print
// has them (every byte is one column), so only the stored code point differs.
template <class Unit, class Map = Untranslated>
std::size_t narrowRun(Terminal& t, const Unit* cps, std::size_t n, Map map = {}) noexcept {
  Screen& s = *t.screens.active_screen;
  Cursor& cur = s.cursor;
  if (runBlocked(t)) [[unlikely]]
    return 0;

  const std::uint16_t limit = rightLimit(t);
  const std::size_t room = static_cast<std::size_t>(limit - cur.x);
  std::size_t todo = std::min(n, room);
  // Under a link the run stops before the cell whose link would grow the
  // page: print takes that one.
  if (cur.hyperlink_id != 0) todo = std::min(todo, s.cursorHyperlinkRoom());

  // The code point is the only field that differs between the cells.
  const std::uint64_t base = cursorCell(cur, 0, Wide::narrow).bits;

  // The common case, all of the run at once: old cells that hold the
  // cursor's style and nothing else the new cell lacks in the page's sets:
  // narrow, no link, no grapheme (bit 0 of the tag stands for the grapheme
  // tag here, so a cell with an RGB background goes to restyledRun too).
  Cell plain_cell;
  plain_cell.setStyleId(0xFFFF);
  plain_cell.setWide(Wide::spacer_head); // both bits of the field
  plain_cell.setHyperlink(true);
  const std::uint64_t plain_mask = plain_cell.bits | 0x1u;
  Cell style_only;
  style_only.setStyleId(cur.style_id);
  const std::uint64_t plain = style_only.bits;

  Cell* const cells = cur.page_cell;
  Row* const row = cur.page_row;
  std::size_t i = 0;
  // Bytes go through the vector store first when there are enough for
  // it; what it leaves, and short runs, one cell at a time. Where an old
  // cell rather than the text stops that, restyledRun goes on.
  if constexpr (sizeof(Unit) == 1 && std::is_same_v<Map, Untranslated>) {
    if (todo >= kVectorRun)
      i = simd::simd_store_ascii_words(cps, todo, &cells->bits, base, Cell::kContent, plain_mask, plain);
  }
  for (; i < todo; ++i) {
    const std::uint64_t c = cps[i];
    if (!runUnit(cps[i])) break;
    if ((cells[i].bits & plain_mask) != plain) [[unlikely]] {
      // Inline: a redraw in colour reaches this for nearly every word.
      i = restyledCells(s, cps, todo, i, base, map);
      if (i < todo && cells[i].wide() == Wide::wide && blankWideTail(s, cps[i], cells + i))
        i = restyledRun(s, cps, todo, i, base, 0xFF, map);
      break;
    }
    cells[i].bits = base | map(c) << Cell::kContent;
  }
  if (i == 0) return 0;
  if (cur.hyperlink_id != 0) s.applyCursorHyperlinkRun(cells, i);

  endRun(t, cursorPage(s), row, static_cast<char32_t>(cps[i - 1]), i, limit);
  return i;
}

// Bits of an old cell that decide whether a new cell may simply be stored
// over it.
struct OldCellMasks {
  std::uint64_t style_link; // style id and link flag
  std::uint64_t wide;       // the wide field
  static constexpr std::uint64_t kTag = 0x3;
  static constexpr std::uint64_t kGraphemeTag =
      static_cast<std::uint64_t>(screen::ContentTag::codepoint_grapheme);

  static OldCellMasks make() noexcept {
    Cell style_link;
    style_link.setStyleId(0xFFFF);
    style_link.setHyperlink(true);
    Cell wide;
    wide.setWide(Wide::spacer_head); // both bits of the field
    return {style_link.bits, wide.bits};
  }
  static constexpr std::uint64_t wideBits(Wide w) noexcept {
    return static_cast<std::uint64_t>(w) << Cell::kWide;
  }
};

// `cell` becomes `fresh`, which holds the cursor's style `style_id`: a
// different old style is let go and the cursor's taken, as writeCellSlow
// does.
inline void storeRestyled(Page& page, Row* row, Cell& cell, std::uint64_t fresh,
                          std::uint16_t style_id) noexcept {
  const std::uint16_t old_style = cell.styleId();
  cell.bits = fresh;
  if (old_style == style_id) return;
  if (old_style != 0) page.styles.release(page.base(), old_style);
  if (style_id == 0) return;
  if (page.styles.use(page.base(), style_id)) {
    row->setStyled(true);
  } else {
    // At the style's count limit the cell goes without it.
    cell.setStyleId(0);
  }
}

// One narrow cell over an old narrow cell that differs from a plain store
// only in its style (or holds an RGB background): the old style is let go
// and the cursor's taken, as writeCellSlow does. False, with nothing done,
// when the old cell holds more (a link, a grapheme, half of a wide
// character).
[[gnu::noinline]] bool restyleNarrowCell(Screen& s, Page& page, Row* row, Cell& cell, std::uint64_t fresh,
                                         const OldCellMasks& m) noexcept {
  const std::uint64_t old = cell.bits;
  Cell link;
  link.setHyperlink(true);
  if ((old & (m.wide | link.bits)) != 0 || (old & m.kTag) == m.kGraphemeTag) return false;
  storeRestyled(page, row, cell, fresh, s.cursor.style_id);
  return true;
}

// A wide character and its tail over two old cells that differ from a plain
// store only in their styles: each old style is let go and the cursor's
// taken, head then tail, as the two writeCellSlow calls of print do. False,
// with nothing done, when either old cell holds a link or a grapheme, or is
// the half of a wide character whose other half lies outside the pair.
[[gnu::noinline]] bool restyleWidePair(Screen& s, Page& page, Row* row, Cell* pair, std::uint64_t head,
                                       std::uint64_t tail, const OldCellMasks& m) noexcept {
  const std::uint64_t old_head = pair[0].bits;
  const std::uint64_t old_tail = pair[1].bits;
  if (((old_head | old_tail) & Cell::kHyperlinkBit) != 0 || (old_head & m.kTag) == m.kGraphemeTag ||
      (old_tail & m.kTag) == m.kGraphemeTag || (old_head & m.wide) == m.wideBits(Wide::spacer_tail) ||
      (old_tail & m.wide) == m.wideBits(Wide::wide))
    return false;
  storeRestyled(page, row, pair[0], head, s.cursor.style_id);
  storeRestyled(page, row, pair[1], tail, s.cursor.style_id);
  return true;
}

// The run of printNarrowRun: text as the decoder left it, printed as long
// as every character is a plain store into the cursor's row. Besides the
// narrow code points (as printAsciiRun does them) it writes characters of
// one column, wide characters with their spacer tails where both fit, and
// zero-width code points joined to the cell written before them, each
// exactly as print would: whatever print would do more (a wrap, an old cell
// that holds a link, a grapheme or another style beyond the narrow text,
// the grapheme clustering mode, a cluster whose page memory is full) ends
// the run there, and print carries on with that code point.
std::size_t textRun(Terminal& t, const std::uint32_t* cps, std::size_t n) noexcept {
  Screen& s = *t.screens.active_screen;
  Cursor& cur = s.cursor;
  const std::uint64_t mode_word = t.modes.values.word;
  if (runBlocked(t) || glTranslates(t) || cur.hyperlink_id != 0) [[unlikely]]
    return 0;
  // With the clustering mode a code point past 255 may join the cell
  // before it by the cluster rules; only print decides that. Without it
  // the run takes everything below the Kitty placeholder (print's), so one
  // test of `c - 0x100` against the span also turns away C0 controls.
  const bool clustering = (mode_word & kClustering) != 0;
  const std::uint32_t run_last = clustering ? 0xFF : screen::kKittyPlaceholder - 1;
  const std::uint32_t run_span = clustering ? 0 : run_last - 0xFF;

  const std::uint16_t limit = rightLimit(t);
  const std::size_t room = static_cast<std::size_t>(limit - cur.x);
  // A wide character between margins less than two columns apart is an
  // empty cell (print's business): no room for one then.
  const std::size_t wide_room = limit - t.scrolling_region.left >= 2 ? room : 0;

  const std::uint64_t narrow_base = cursorCell(cur, 0, Wide::narrow).bits;
  const std::uint64_t wide_base = cursorCell(cur, 0, Wide::wide).bits;
  const std::uint64_t tail_bits = cursorCell(cur, 0, Wide::spacer_tail).bits;

  const OldCellMasks m = OldCellMasks::make();
  Cell style_only;
  style_only.setStyleId(cur.style_id);
  const std::uint64_t plain = style_only.bits;
  // The narrow store's test, as narrowRun's: the cursor's style and nothing
  // else in the page's sets, narrow, not an RGB blank.
  const std::uint64_t narrow_mask = m.style_link | m.wide | 0x1u;
  const std::uint64_t tail_wide = m.wideBits(Wide::spacer_tail);

  Page& page = cursorPage(s);
  Cell* const cells = cur.page_cell;
  Row* const row = cur.page_row;
  std::size_t k = 0; // code points done
  std::size_t x = 0; // cells written
  // The cell the last character that took cells starts at: the one before
  // x, or the wide cell before its tail. Everything before x is this run's.
  const auto lastStart = [&]() noexcept { return (cells[x - 1].bits & m.wide) == tail_wide ? x - 2 : x - 1; };
  // Old cells in other styles: restyledRun lets their styles go, as
  // narrowRun has it do, while code points and cells still line up. False
  // where it took none.
  const auto restyled = [&]() noexcept {
    const std::size_t done = restyledRun(s, cps, std::min(n, room), x, narrow_base, run_last);
    if (done == x) return false;
    k = x = done;
    return true;
  };
  while (k < n) {
    const std::uint32_t c = cps[k];
    unsigned width = 1;
    if (c - 0x20u > 0xFFu - 0x20u) {
      if (c - 0x100u >= run_span) break;
      width = codepointProperties(c).width();
    }
    if (width == 1) {
      if (x == room) break;
      const std::uint64_t fresh = narrow_base | std::uint64_t{c} << Cell::kContent;
      if ((cells[x].bits & narrow_mask) != plain) [[unlikely]] {
        // Old cells of another style (line drawing between runs of other
        // colours, a redraw in colour): taken as print would, if nothing
        // else differs; a run of them at once while code points and cells
        // line up.
        if (k == x) {
          if (!restyled()) break;
          continue;
        }
        if (!restyleNarrowCell(s, page, row, cells[x], fresh, m)) break;
      } else {
        cells[x].bits = fresh;
      }
      ++x;
      ++k;
      continue;
    }
    if (width == 2) {
      if (x + 2 > wide_room) break;
      // writeWidePlain's test: neither old cell holds a link, a grapheme or
      // another style, and neither is the half of a wide character whose
      // other half lies outside the pair. Two plain narrow cells pass it at
      // once.
      const std::uint64_t old_head = cells[x].bits;
      const std::uint64_t old_tail = cells[x + 1].bits;
      const std::uint64_t head = wide_base | std::uint64_t{c} << Cell::kContent;
      if ((((old_head & narrow_mask) ^ plain) | ((old_tail & narrow_mask) ^ plain)) != 0 &&
          (((old_head ^ plain) & m.style_link) != 0 || ((old_tail ^ plain) & m.style_link) != 0 ||
           (old_head & m.kTag) == m.kGraphemeTag || (old_tail & m.kTag) == m.kGraphemeTag ||
           (old_head & m.wide) == tail_wide || (old_tail & m.wide) == m.wideBits(Wide::wide))) {
        // Old cells in other styles (a redraw in colour) are restyled.
        if (!restyleWidePair(s, page, row, &cells[x], head, tail_bits, m)) break;
      } else {
        cells[x].bits = head;
        cells[x + 1].bits = tail_bits;
      }
      x += 2;
      ++k;
      continue;
    }
    // Zero width, without the clustering mode: to the cluster of the cell
    // before, which this run wrote.
    if (x == 0) break;
    Cell* const base = &cells[lastStart()];
    if (c == kVs15 || c == kVs16) {
      // The selector stays with pictographs only.
      if (codepointProperties(base->codepoint()).graphemeBreak() !=
          GraphemeBreakClass::extended_pictographic) {
        ++k;
        continue;
      }
    }
    // The marks that follow go to the same cluster in one call: the
    // selectors' test is on the base, so they are left to the next turn.
    std::size_t end = k + 1;
    if (c != kVs15 && c != kVs16) {
      while (end < n && cps[end] > 0xFF && cps[end] != kVs15 && cps[end] != kVs16 &&
             codepointProperties(cps[end]).width() == 0)
        ++end;
    }
    // A cluster at its bound keeps what it has; a full grapheme memory is
    // print's to grow.
    const std::size_t appended = page.appendGraphemesUpTo(
        row, base, std::span<const std::uint32_t>(cps + k, end - k), kMaxClusterCodepoints - 1);
    k += appended;
    if (k != end) break;
  }
  if (x == 0) return 0;

  // The cells hold the code points as written (no set translates here).
  endRun(t, page, row, static_cast<char32_t>(cells[lastStart()].codepoint()), x, limit);
  return k;
}

} // namespace

std::size_t Terminal::printNarrowRun(const std::uint32_t* cps, std::size_t n) noexcept {
  return textRun(*this, cps, n);
}

std::size_t Terminal::printAsciiRun(const std::uint8_t* bytes, std::size_t n) noexcept {
  const screen::CharsetState& charsets = screens.active_screen->charset;
  switch (charsets.at(charsets.gl)) {
  case Charset::utf8:
  case Charset::ascii: break;
  case Charset::british: return narrowRun(*this, bytes, n, Translated{&kCharsetBritish});
  case Charset::dec_special: return narrowRun(*this, bytes, n, Translated{&kCharsetDecSpecial});
  }
  return narrowRun(*this, bytes, n);
}

namespace {

// linefeedThenAscii once it is known to apply; out of line, so that the
// test, which fails for every line feed above the last row, saves no
// registers. Nothing it does changes what that test reads, so a line feed
// (or CR LF) right after the text takes the same step at once, as the next
// call would: a stream of plain lines stays in this loop, and what the
// lines share (the run's preconditions, the cell bits) is read once.
[[gnu::noinline]] std::size_t fusedLinefeed(Terminal& t, bool carriage_return, const std::uint8_t* bytes,
                                            std::size_t n) noexcept {
  Screen& s = *t.screens.active_screen;
  Cursor& cur = s.cursor;
  const std::uint16_t cols = t.cols;
  // The run of printAsciiRun, untranslated: the old cells are blank (or
  // about to be), so none of them stops it. Every line feed clears the
  // pending wrap, and nothing else runBlocked reads changes in the loop.
  cur.pending_wrap = false;
  const screen::CharsetState& charsets = s.charset;
  const Charset gl = charsets.at(charsets.gl);
  const bool stores = !runBlocked(t) && (gl == Charset::utf8 || gl == Charset::ascii);
  const std::uint64_t base = cursorCell(cur, 0, Wide::narrow).bits;
  std::size_t done = 0; // bytes taken after the first line feed
  for (;;) {
    cur.pending_wrap = false;
    // The carriage return, with no left margin: column 0.
    const Result<std::uint16_t> stale =
        s.scrollAtLastRowUncleared(carriage_return ? std::uint16_t{0} : cur.x);
    if (!stale) {
      logActionError("linefeed", stale.error());
      return done;
    }
    Page& page = cursorPage(s);
    Row* const row = cur.page_row;
    Cell* const cells = cur.page_cell - cur.x;
    const std::size_t x = cur.x;
    const std::uint8_t* const text = bytes + done;
    const std::size_t left = n - done;

    std::size_t k = 0;
    if (stores)
      k = simd::simd_store_ascii_words(text, std::min(left, cols - x), &cells[x].bits, base, Cell::kContent,
                                       0, 0);
    // What the text did not cover of the columns a former use may have left.
    if (*stale > x + k) std::memset(static_cast<void*>(cells + x + k), 0, (*stale - x - k) * sizeof(Cell));
    if (x != 0) std::memset(static_cast<void*>(cells), 0, std::min<std::size_t>(x, *stale) * sizeof(Cell));
    page.assertRowIntegrity(row);
    if (k != 0) endRun(t, page, row, static_cast<char32_t>(text[k - 1]), k, cols);
    done += k;
    if (done < n && bytes[done] == '\n') {
      carriage_return = false;
      done += 1;
    } else if (done + 1 < n && bytes[done] == '\r' && bytes[done + 1] == '\n') {
      carriage_return = true;
      done += 2;
    } else {
      return done;
    }
  }
}

} // namespace

bool Terminal::linefeedThenAscii(bool carriage_return, const std::uint8_t* bytes, std::size_t n,
                                 std::size_t& printed) noexcept {
  const Screen& s = *screens.active_screen;
  const Cursor& cur = s.cursor;
  const ScrollingRegion& r = scrolling_region;
  // What index() and linefeed() do besides scrolling at the last row, none
  // of which this does: another kind of scroll, a style or link for the new
  // page, a prompt row to continue, LNM's carriage return.
  if (cur.y + 1u != s.pages.rows || cur.y != r.bottom || r.top != 0 || r.left != 0 || r.right + 1u != cols ||
      s.no_scrollback || cur.style_id != 0 || cur.hyperlink_id != 0 || cur.hyperlink != nullptr ||
      cur.semantic_content == screen::SemanticContent::input ||
      cur.semantic_content == screen::SemanticContent::prompt || (modes.values.word & kNewline) != 0)
    return false;
  printed = fusedLinefeed(*this, carriage_return, bytes, n);
  return true;
}

void Terminal::printCell(char32_t c, Wide wide) noexcept {
  screen::CharsetState& charsets = screens.active_screen->charset;
  CharsetSlot slot = charsets.gl;
  if (charsets.single_shift) [[unlikely]] {
    slot = *charsets.single_shift;
    charsets.single_shift.reset();
  }
  const Charset set = charsets.at(slot);
  if (charsetTranslates(set)) [[unlikely]]
    c = charsetTranslate(set, c);
  writeCell(*this, c, wide);
}

Result<void> Terminal::printWrap() noexcept {
  Screen& s = *screens.active_screen;
  const bool at_edge = s.cursor.x == cols - 1;
  if (at_edge) s.cursor.page_row->setWrap(true);

  // Index may end the prompt's input; the wrapped line is still the same line.
  const screen::SemanticContent content = s.cursor.semantic_content;
  const bool clear_eol = s.cursor.semantic_content_clear_eol;
  if (auto moved = index(); !moved) return moved;
  s.cursorHorizontalAbsolute(scrolling_region.left);
  s.cursor.semantic_content = content;
  s.cursor.semantic_content_clear_eol = clear_eol;
  if (content == screen::SemanticContent::prompt) {
    s.cursor.page_row->setSemanticPrompt(screen::SemanticPrompt::prompt_continuation);
  }
  if (at_edge) s.cursor.page_row->setWrapContinuation(true);
  s.assertIntegrity();
  return {};
}

Result<void> Terminal::printRepeat(std::uint16_t count) noexcept {
  if (!previous_char) return {};
  const char32_t c = *previous_char;
  // Up to 65,535 copies for a few bytes of input: the copies go through the
  // text runs a row at a time, as the same characters written out would,
  // and print takes only what a run leaves to it (the wrap at the end of a
  // row, and anything a run does not do).
  constexpr std::size_t kBatch = 512;
  std::size_t left = std::max<std::size_t>(count, 1);
  const bool ascii = c >= 0x20 && c <= 0x7F;
  std::uint8_t bytes[kBatch];
  std::uint32_t cps[kBatch];
  if (ascii) std::fill_n(bytes, kBatch, static_cast<std::uint8_t>(c));
  else std::fill_n(cps, kBatch, static_cast<std::uint32_t>(c));
  while (left > 0) {
    const std::size_t n = std::min(left, kBatch);
    std::size_t done = ascii ? printAsciiRun(bytes, n) : printNarrowRun(cps, n);
    if (done == 0) {
      if (auto printed = print(c); !printed) return printed;
      done = 1;
    }
    left -= done;
  }
  return {};
}

} // namespace tolvik::emulation
