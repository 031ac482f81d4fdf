// Page cell operations: clearing, copying and moving cells together with the
// side data they hold (grapheme slices, hyperlink entries, style references)
// and the row flags that summarise it. Rows without those flags take the
// fast path: a plain memory copy or fill.
#include "core/assert.h"
#include "screen/page.h"

#include <algorithm>
#include <cstring>

namespace tolvik::screen {

namespace {

// Raises a page's pause counter for the lifetime of the guard: the
// operation's intermediate states are not checked.
class PauseChecks {
public:
  explicit PauseChecks(Page& page) noexcept : page_(page) { page_.pause_integrity_checks += 1; }
  PauseChecks(const PauseChecks&) = delete;
  PauseChecks& operator=(const PauseChecks&) = delete;
  ~PauseChecks() { page_.pause_integrity_checks -= 1; }

private:
  Page& page_;
};

// Zero blanks (the default background, nearly every erase) go through
// memset, which stores wider than the fill loop the compiler makes of a
// word pattern.
void fillCells(std::span<Cell> cells, Cell blank) noexcept {
  if (blank == Cell{}) {
    std::memset(static_cast<void*>(cells.data()), 0, cells.size_bytes());
    return;
  }
  // A background colour (erasing in colour): four stores a step, where the
  // plain loop spends a compare and a branch on each.
  Cell* c = cells.data();
  Cell* const end = c + cells.size();
  for (; end - c >= 4; c += 4) {
    c[0] = blank;
    c[1] = blank;
    c[2] = blank;
    c[3] = blank;
  }
  for (; c != end; ++c) *c = blank;
}

constexpr std::uint64_t kStyleBits = std::uint64_t{0xFFFF} << Cell::kStyleId;

// The row flags releaseCells acts on.
constexpr std::uint64_t kReleasedFlags =
    std::uint64_t{1} << Row::kGrapheme | std::uint64_t{1} << Row::kStyled |
    std::uint64_t{1} << Row::kHyperlink | std::uint64_t{1} << Row::kKittyVirtualPlaceholder;

constexpr std::size_t kBlock = 8;

// The words of the kBlock cells from `c`, ORed: a bit none of them has is
// clear, so one test passes over a block without the cells it looks for.
[[gnu::always_inline]] inline std::uint64_t blockWords(const Cell* c) noexcept {
  std::uint64_t words = 0;
  for (std::size_t k = 0; k < kBlock; ++k) words |= c[k].bits;
  return words;
}

// Whether any of `cells` holds what `holds` tests for. Every cell that does
// has one of the bits of `hint` set, so a block of cells whose words OR to
// none of them is passed over with one test: erases look over the whole
// row after clearing part of it.
template <std::uint64_t hint, class Holds>
[[gnu::always_inline]] inline bool anyCell(std::span<const Cell> cells, Holds holds) noexcept {
  const Cell* c = cells.data();
  const Cell* const end = c + cells.size();
  for (; end - c >= static_cast<std::ptrdiff_t>(kBlock); c += kBlock) {
    if ((blockWords(c) & hint) != 0 && std::any_of(c, c + kBlock, holds)) return true;
  }
  return std::any_of(c, end, holds);
}

// A grapheme's tag (1 of 0-3) has its low bit set.
static_assert(static_cast<int>(ContentTag::codepoint_grapheme) == 1);

// Kept inline in releaseCells, which every erase in a row with side data
// goes through: out of line, where the compiler leaves them for their two
// callers, redraws ran 3-5 % slower.
[[gnu::always_inline]] inline bool anyGrapheme(std::span<const Cell> cells) noexcept {
  return anyCell<1u>(cells, [](const Cell& c) { return c.hasGrapheme(); });
}
[[gnu::always_inline]] inline bool anyHyperlink(std::span<const Cell> cells) noexcept {
  return anyCell<Cell::kHyperlinkBit>(cells, [](const Cell& c) { return c.hyperlink(); });
}

// Whether any of the kBlock cells from `c` has a style: one OR over the words
// instead of a branch per cell.
bool blockStyled(const Cell* c) noexcept { return (blockWords(c) & kStyleBits) != 0; }

// Bits one of which any cell with a grapheme or a link, or the placeholder,
// holds: a block whose words OR to none of them has nothing but cells to
// move. (A background colour or a code point of plane 16 may hold one too
// and takes the cell-by-cell look.)
constexpr std::uint64_t kSideDataHint = 1u | Cell::kHyperlinkBit | std::uint64_t{0x100000} << Cell::kContent;
static_assert((kKittyPlaceholder & 0x100000u) != 0);

bool anyStyled(std::span<const Cell> cells) noexcept {
  const Cell* c = cells.data();
  const Cell* const end = c + cells.size();
  for (; end - c >= static_cast<std::ptrdiff_t>(kBlock); c += kBlock) {
    if (blockStyled(c)) return true;
  }
  for (; c != end; ++c) {
    if (c->styleId() != 0) return true;
  }
  return false;
}

// Lets go of the style references of `cells`, one release per run of cells
// with the same id; whether any cell held one.
bool releaseStyles(StyleSet& styles, std::byte* base, std::span<const Cell> cells) noexcept {
  const Cell* c = cells.data();
  const Cell* const end = c + cells.size();
  bool any = false;
  while (c != end) {
    // Unstyled stretches go a block at a time.
    while (end - c >= static_cast<std::ptrdiff_t>(kBlock) && !blockStyled(c)) c += kBlock;
    if (c == end) break;
    // A block that holds a style is gone through cell by cell, runs going
    // on past it, before blocks are tested again.
    const Cell* const block_end = end - c >= static_cast<std::ptrdiff_t>(kBlock) ? c + kBlock : end;
    while (c < block_end) {
      const std::uint16_t id = c->styleId();
      if (id == 0) {
        ++c;
        continue;
      }
      const Cell* run_end = c + 1;
      while (run_end != end && run_end->styleId() == id) ++run_end;
      styles.releaseMany(base, id, static_cast<std::uint32_t>(run_end - c));
      any = true;
      c = run_end;
    }
  }
  return any;
}

bool anyKittyPlaceholder(std::span<const Cell> cells) noexcept {
  return std::any_of(cells.begin(), cells.end(), [](const Cell& c) { return c.isKittyPlaceholder(); });
}

} // namespace

void Page::releaseCells(Row* row, std::uint16_t x_start, std::uint16_t x_end, bool whole_row) noexcept {
  TOLVIK_ASSERT(x_start <= x_end && x_end <= size.cols);
  PauseChecks pause(*this);
  const std::span<Cell> all = cellsOf(row);
  const std::span<Cell> range = all.subspan(x_start, x_end - x_start);

  if (row->grapheme()) {
    for (Cell& c : range) {
      if (c.hasGrapheme()) clearGrapheme(&c);
    }
    if (whole_row || !anyGrapheme(all)) row->setGrapheme(false);
  }
  if (row->hyperlink()) {
    for (Cell& c : range) {
      if (c.hyperlink()) clearHyperlink(&c);
    }
    if (whole_row || !anyHyperlink(all)) row->setHyperlink(false);
  }
  if (row->styled()) {
    // The cells keep their ids until the caller fills them, so a partial
    // range that held a styled cell leaves the flag set: only a range with
    // none needs the rest of the row looked at.
    const bool range_styled = releaseStyles(styles, base(), range);
    if (whole_row || (!range_styled && !anyStyled(all.first(x_start)) && !anyStyled(all.subspan(x_end))))
      row->setStyled(false);
  }
  if (row->kittyVirtualPlaceholder() && whole_row && !anyKittyPlaceholder(range)) {
    row->setKittyVirtualPlaceholder(false);
  }
}

void Page::clearCells(Row* row, std::uint16_t x_start, std::uint16_t x_end, bool whole_row,
                      Cell blank) noexcept {
  TOLVIK_ASSERT(blank.styleId() == 0 && !blank.hyperlink() && !blank.hasGrapheme());
  {
    PauseChecks pause(*this);
    // A row none of whose summary flags is set holds nothing to release
    // (erasing redraws clears many such rows).
    if (x_end > x_start && (row->bits & kReleasedFlags) != 0) releaseCells(row, x_start, x_end, whole_row);
    // Zeros keep a page that was never written blank; a background colour
    // is content a recycled page has to clear.
    if (blank != Cell{}) noteCellsWritten();
    fillCells(cellsOf(row).subspan(x_start, x_end - x_start), blank);
  }
  assertRowIntegrity(row);
}

void Page::clearCells(Row* row, std::uint16_t x_start, std::uint16_t x_end) noexcept {
  clearCells(row, x_start, x_end, x_end - x_start == size.cols, Cell{});
}

void Page::clearGrapheme(Cell* cell) noexcept {
  TOLVIK_ASSERT(cell->hasGrapheme());
  const auto slot = grapheme_map.find(base(), cellOffset(cell));
  TOLVIK_ASSERT(slot.has_value()); // a grapheme cell always has its entry
  if (slot) {
    grapheme_alloc.free(base(), grapheme_map.valueAt(base(), *slot));
    grapheme_map.removeAt(base(), *slot);
  }
  cell->setContentTag(ContentTag::codepoint);
  checkRowOf(cell);
}

void Page::clearHyperlink(Cell* cell) noexcept {
  if (const auto slot = hyperlink_map.find(base(), cellOffset(cell))) {
    hyperlink_set.release(base(), hyperlink_map.valueAt(base(), *slot));
    hyperlink_map.removeAt(base(), *slot);
    cell->setHyperlink(false);
  }
  checkRowOf(cell);
}

inline void Page::rekeyGrapheme(const Cell* from, const Cell* to) noexcept {
  std::byte* const b = base();
  const auto slot = grapheme_map.find(b, cellOffset(from));
  TOLVIK_ASSERT(slot.has_value());
  if (!slot) return;
  const CodepointSlice slice = grapheme_map.valueAt(b, *slot);
  grapheme_map.removeAt(b, *slot);
  grapheme_map.findOrInsert(b, cellOffset(to), slice);
}

inline void Page::rekeyHyperlink(const Cell* from, const Cell* to) noexcept {
  std::byte* const b = base();
  const auto slot = hyperlink_map.find(b, cellOffset(from));
  TOLVIK_ASSERT(slot.has_value());
  if (!slot) return;
  const std::uint16_t id = hyperlink_map.valueAt(b, *slot);
  hyperlink_map.removeAt(b, *slot);
  const auto entry = hyperlink_map.findOrInsertUnchecked(b, cellOffset(to));
  hyperlink_map.valueAt(b, entry.slot) = id;
}

void Page::checkRowOf(const Cell* cell) noexcept {
  // Inside a paused operation the row is not looked for at all.
  if constexpr (kChecksEnabled) {
    if (pause_integrity_checks == 0) assertRowIntegrity(rowOfCell(cell));
  }
}

void Page::resetRows(std::uint16_t y_start, std::uint16_t y_end) noexcept {
  TOLVIK_ASSERT(y_start <= y_end && y_end <= size.rows);
  for (std::uint16_t y = y_start; y < y_end; ++y) {
    Row* row = getRow(y);
    clearCells(row, 0, size.cols, true, Cell{});
    row->bits &= ~Row::kFlagsMask;
  }
}

Result<void> Page::appendGrapheme(Row* row, Cell* cell, std::uint32_t cp) noexcept {
  auto added = appendGraphemeUpTo(row, cell, cp, ~std::uint64_t{0});
  if (!added) return fail(added.error());
  return {};
}

Result<bool> Page::appendGraphemeUpTo(Row* row, Cell* cell, std::uint32_t cp,
                                      std::uint64_t max_extra) noexcept {
  TOLVIK_ASSERT(cell->contentTag() == ContentTag::codepoint || cell->hasGrapheme());
  TOLVIK_ASSERT(cell->codepoint() != 0);
  std::byte* b = base();
  if (cell->hasGrapheme()) {
    TOLVIK_ASSERT(row->grapheme());
    const auto slot = grapheme_map.find(b, cellOffset(cell));
    TOLVIK_ASSERT(slot.has_value());
    if (!slot) return fail(Error::OutOfMemory);
    CodepointSlice& entry = grapheme_map.valueAt(b, *slot);
    const std::uint64_t n = entry.len;
    if (n >= max_extra) return false;
    noteCellsWritten();
    // A chunk holds four code points: until it is full the slice grows in place.
    if (n % 4 != 0) {
      entry.offset.ptr(b)[n] = cp;
      entry.len = n + 1;
    } else {
      auto grown = grapheme_alloc.alloc(b, n + 1);
      if (!grown) return fail(Error::OutOfMemory);
      std::uint32_t* cps = grown->offset.ptr(b);
      std::memcpy(cps, entry.offset.ptr(b), n * sizeof(std::uint32_t));
      cps[n] = cp;
      const CodepointSlice old = entry;
      entry = *grown;
      grapheme_alloc.free(b, old);
    }
  } else {
    if (max_extra == 0) return false;
    noteCellsWritten();
    auto slice = grapheme_alloc.alloc(b, 1);
    if (!slice) return fail(Error::OutOfMemory);
    slice->offset.ptr(b)[0] = cp;
    if (!grapheme_map.insertNew(b, cellOffset(cell), *slice)) {
      grapheme_alloc.free(b, *slice);
      return fail(Error::OutOfMemory);
    }
    cell->setContentTag(ContentTag::codepoint_grapheme);
    row->setGrapheme(true);
  }
  assertRowIntegrity(row);
  return true;
}

std::size_t Page::appendGraphemesUpTo(Row* row, Cell* cell, std::span<const std::uint32_t> cps,
                                      std::uint64_t max_extra) noexcept {
  TOLVIK_ASSERT(cell->contentTag() == ContentTag::codepoint || cell->hasGrapheme());
  TOLVIK_ASSERT(cell->codepoint() != 0);
  if (cps.empty()) return 0;
  std::byte* b = base();
  // The cluster's entry is found (or made) once for the whole run of code
  // points: the steps below, those of appendGraphemeUpTo for each, move
  // chunks but no map entry.
  std::size_t done = 0;
  std::uint32_t slot = 0;
  if (!cell->hasGrapheme()) {
    if (max_extra == 0) return cps.size();
    noteCellsWritten();
    auto slice = grapheme_alloc.alloc(b, 1);
    if (!slice) return 0;
    // The code points that fill the first chunk go in at once: one by one
    // they would take the same chunk and no other.
    const std::size_t first = std::min<std::size_t>({cps.size(), 4, max_extra});
    std::uint32_t* to = slice->offset.ptr(b);
    for (std::size_t k = 0; k < first; ++k) to[k] = cps[k];
    slice->len = first;
    const auto inserted = grapheme_map.insertNew(b, cellOffset(cell), *slice);
    if (!inserted) {
      grapheme_alloc.free(b, *slice);
      return 0;
    }
    cell->setContentTag(ContentTag::codepoint_grapheme);
    row->setGrapheme(true);
    slot = *inserted;
    done = first;
  } else {
    TOLVIK_ASSERT(row->grapheme());
    const auto found = grapheme_map.find(b, cellOffset(cell));
    TOLVIK_ASSERT(found.has_value());
    if (!found) return 0;
    slot = *found;
    if (grapheme_map.valueAt(b, slot).len >= max_extra) return cps.size();
    noteCellsWritten();
  }
  CodepointSlice& entry = grapheme_map.valueAt(b, slot);
  for (; done < cps.size(); ++done) {
    const std::uint64_t n = entry.len;
    if (n >= max_extra) {
      done = cps.size(); // the cluster is at its bound: the rest are dropped
      break;
    }
    if (n % 4 != 0) {
      entry.offset.ptr(b)[n] = cps[done];
      entry.len = n + 1;
      continue;
    }
    auto grown = grapheme_alloc.alloc(b, n + 1);
    if (!grown) break;
    std::uint32_t* to = grown->offset.ptr(b);
    const std::uint32_t* from = entry.offset.ptr(b);
    for (std::uint64_t k = 0; k < n; ++k) to[k] = from[k];
    to[n] = cps[done];
    const CodepointSlice old = entry;
    entry = *grown;
    grapheme_alloc.free(b, old);
  }
  assertRowIntegrity(row);
  return done;
}

Result<void> Page::setGraphemes(Row* row, Cell* cell, std::span<const std::uint32_t> cps) noexcept {
  TOLVIK_ASSERT(!cps.empty() && !cell->hasGrapheme());
  noteCellsWritten();
  std::byte* b = base();
  auto slice = grapheme_alloc.alloc(b, cps.size());
  if (!slice) return fail(Error::GraphemeAllocOutOfMemory);
  storeGraphemes(slice->offset.ptr(b), cps);
  if (!grapheme_map.insertNew(b, cellOffset(cell), *slice)) {
    grapheme_alloc.free(b, *slice);
    return fail(Error::GraphemeMapOutOfMemory);
  }
  cell->setContentTag(ContentTag::codepoint_grapheme);
  row->setGrapheme(true);
  assertRowIntegrity(row);
  return {};
}

Result<void> Page::setHyperlink(Row* row, Cell* cell, std::uint16_t id) noexcept {
  noteCellsWritten();
  std::byte* b = base();
  auto entry = hyperlink_map.findOrInsert(b, cellOffset(cell));
  if (!entry) return fail(Error::HyperlinkMapOutOfMemory);
  std::uint16_t& stored = hyperlink_map.valueAt(b, entry->slot);
  if (entry->found_existing) {
    const std::uint16_t old = stored;
    hyperlink_set.release(b, old);
    if (old == id) {
      // The row already carries the flag for the cell's old link.
      cell->setHyperlink(true);
      assertRowIntegrity(row);
      return {};
    }
  }
  stored = id;
  cell->setHyperlink(true);
  row->setHyperlink(true);
  assertRowIntegrity(row);
  return {};
}

namespace {

// The id in `page` for a cell copied from `other` with style `src_id`
// (non-zero): the same id counted once more when the pages are one, else
// the id the style got under addWithId.
Result<std::uint16_t> cloneStyleId(Page& page, const Page& other, std::uint16_t src_id) noexcept {
  std::byte* b = page.base();
  if (&other == &page) {
    if (!page.styles.use(b, src_id)) return fail(Error::StyleSetOutOfMemory);
    return src_id;
  }
  auto added = page.styles.addWithId(b, other.styleOf(src_id), src_id);
  if (!added) {
    return fail(added.error() == Error::NeedsRehash ? Error::StyleSetNeedsRehash
                                                    : Error::StyleSetOutOfMemory);
  }
  return *added ? **added : src_id;
}

} // namespace

Result<void> Page::clonePartialRowFrom(const Page& other, Row* dst_row, const Row* src_row,
                                       std::uint16_t x_start, std::uint16_t x_end) noexcept {
  TOLVIK_ASSERT(&other != this || dst_row != src_row);
  Result<void> result{};
  {
    PauseChecks pause(*this);
    x_end = std::min({x_end, size.cols, other.size.cols});
    // A start past the narrower row is an empty copy, not a wrapped length.
    x_start = std::min(x_start, x_end);
    const std::uint16_t len = static_cast<std::uint16_t>(x_end - x_start);
    const std::span<Cell> dst = getCells(dst_row).subspan(x_start, len);
    const std::span<const Cell> src = other.getCells(src_row).subspan(x_start, len);

    if (dst_row->managedMemory()) {
      releaseCells(dst_row, x_start, x_end, len == size.cols);
      fillCells(dst, Cell{});
    }

    if (len >= size.cols) {
      dst_row->bits = (src_row->bits & Row::kFlagsMask) | (dst_row->bits & ~Row::kFlagsMask);
    } else {
      const bool was_dirty = dst_row->dirty() || src_row->dirty();
      dst_row->setSemanticPrompt(src_row->semanticPrompt());
      dst_row->setKittyVirtualPlaceholder(src_row->kittyVirtualPlaceholder());
      dst_row->setDirty(was_dirty);
    }

    if (!src_row->managedMemory()) {
      std::copy(src.begin(), src.end(), dst.begin());
    } else {
      const bool same_page = &other == this;
      std::byte* b = base();
      // The other page's style id of the cell before and the id it became
      // here (0: none to reuse). Cells of one run of a style repeat that
      // addition, which then only raises the count.
      std::uint16_t run_src = 0;
      std::uint16_t run_dst = 0;
      for (std::uint16_t i = 0; i < len && result; ++i) {
        const Cell cell = src[i];
        const std::uint16_t style_id = cell.styleId();
        if (cell.hasGrapheme() || cell.hyperlink()) {
          result = cloneCell(other, dst_row, &dst[i], &src[i]);
          run_src = result && !same_page ? style_id : 0;
          run_dst = dst[i].styleId();
        } else if (style_id == 0) {
          dst[i] = cell;
          if (cell.isKittyPlaceholder()) dst_row->setKittyVirtualPlaceholder(true);
        } else {
          dst_row->setStyled(true);
          Cell plain = cell;
          if (style_id == run_src && styles.addWithIdAgain(b, style_id, run_dst)) {
            plain.setStyleId(run_dst);
          } else {
            plain.setStyleId(0);
            dst[i] = plain;
            const auto cloned = cloneStyleId(*this, other, style_id);
            if (!cloned) {
              result = fail(cloned.error());
            } else {
              plain.setStyleId(*cloned);
              if (!same_page) {
                run_src = style_id;
                run_dst = *cloned;
              }
            }
          }
          if (result) {
            dst[i] = plain;
            if (plain.isKittyPlaceholder()) dst_row->setKittyVirtualPlaceholder(true);
          }
        }
        if (!result) {
          // The callers drop this page and copy again into a larger one;
          // meanwhile the cells not reached must not keep old contents that
          // no longer fit their neighbours (a spacer tail after a narrow cell).
          fillCells(dst.subspan(i + 1u), Cell{});
          // Nor may the cell after the range: the tail of a wide character
          // whose head, the range's last cell, was just blanked.
          const std::span<Cell> row_cells = getCells(dst_row);
          if (x_end < size.cols && row_cells[x_end].wide() == Wide::spacer_tail &&
              row_cells[x_end - 1u].wide() != Wide::wide) {
            releaseCells(dst_row, x_end, static_cast<std::uint16_t>(x_end + 1u), false);
            row_cells[x_end] = Cell{};
          }
        }
      }
    }

    // The other page's last column ends its rows; here it is not the last.
    if (size.cols > other.size.cols && len > 0 && x_end == other.size.cols) {
      Cell& last = dst[len - 1u];
      if (last.wide() == Wide::spacer_head) last.setWide(Wide::narrow);
    }
  }
  assertRowIntegrity(dst_row);
  return result;
}

Result<void> Page::cloneRowFrom(const Page& other, Row* dst_row, const Row* src_row) noexcept {
  return clonePartialRowFrom(other, dst_row, src_row, 0, size.cols);
}

Result<void> Page::cloneCell(const Page& other, Row* dst_row, Cell* dst, const Cell* src) noexcept {
  const bool same_page = &other == this;
  std::byte* b = base();

  Cell plain = *src;
  plain.setStyleId(0);
  plain.setHyperlink(false);
  if (plain.hasGrapheme()) plain.setContentTag(ContentTag::codepoint);
  *dst = plain;

  if (src->hasGrapheme()) {
    const auto cps = other.lookupGrapheme(src);
    TOLVIK_ASSERT(cps.has_value());
    if (cps && !cps->empty()) TOLVIK_TRY(setGraphemes(dst_row, dst, *cps));
  }

  if (src->hyperlink()) {
    const auto src_id = other.lookupHyperlink(src);
    TOLVIK_ASSERT(src_id.has_value());
    if (src_id) {
      std::uint16_t id = *src_id;
      if (same_page) {
        if (!hyperlink_set.use(b, id)) return fail(Error::HyperlinkSetOutOfMemory);
      } else {
        if (hyperlink_map.count(b) == hyperlink_map.capacity(b)) return fail(Error::HyperlinkMapOutOfMemory);
        const HyperlinkEntry& entry = other.hyperlinkEntry(id);
        if (const auto found = hyperlink_set.lookup(hyperlinkContext(&other), entry)) {
          if (!hyperlink_set.use(b, *found)) return fail(Error::HyperlinkSetOutOfMemory);
          id = *found;
        } else {
          auto copy = entry.dupe(other, *this);
          if (!copy) return fail(Error::StringAllocOutOfMemory);
          auto added = hyperlink_set.addWithId(hyperlinkContext(), *copy, id);
          if (!added) {
            // The set did not take the copy: its strings would otherwise
            // stay allocated with nothing naming them.
            copy->free(*this);
            return fail(added.error() == Error::NeedsRehash ? Error::HyperlinkSetNeedsRehash
                                                            : Error::HyperlinkSetOutOfMemory);
          }
          if (*added) id = **added;
        }
      }
      TOLVIK_TRY(setHyperlink(dst_row, dst, id));
    }
  }

  if (const std::uint16_t style_id = src->styleId(); style_id != 0) {
    dst_row->setStyled(true);
    const auto cloned = cloneStyleId(*this, other, style_id);
    if (!cloned) return fail(cloned.error());
    dst->setStyleId(*cloned);
  }

  if (dst->isKittyPlaceholder()) dst_row->setKittyVirtualPlaceholder(true);
  return {};
}

void Page::moveCells(Row* src_row, std::uint16_t src_x, Row* dst_row, std::uint16_t dst_x,
                     std::uint16_t len) noexcept {
  TOLVIK_ASSERT(src_x + len <= size.cols && dst_x + len <= size.cols);
  TOLVIK_ASSERT(src_row != dst_row || src_x + len <= dst_x || dst_x + len <= src_x);
  const bool whole_row = len == size.cols;
  {
    // Checked once with the source row below, not in between.
    PauseChecks pause(*this);
    clearCells(dst_row, dst_x, static_cast<std::uint16_t>(dst_x + len), whole_row, Cell{});
  }

  {
    PauseChecks pause(*this);
    const std::span<Cell> src = getCells(src_row).subspan(src_x, len);
    const std::span<Cell> dst = getCells(dst_row).subspan(dst_x, len);

    if (src_row->grapheme() || src_row->hyperlink()) {
      for (std::uint16_t i = 0; i < len; ++i) {
        Cell& s = src[i];
        Cell& d = dst[i];
        d = s;
        if (s.hasGrapheme()) {
          rekeyGrapheme(&s, &d);
          s.setContentTag(ContentTag::codepoint);
          dst_row->setGrapheme(true);
        }
        if (s.hyperlink()) {
          rekeyHyperlink(&s, &d);
          dst_row->setHyperlink(true);
        }
        if (d.isKittyPlaceholder()) dst_row->setKittyVirtualPlaceholder(true);
      }
    } else {
      std::copy(src.begin(), src.end(), dst.begin());
      // A moved placeholder must keep its row marked, or its image is not
      // drawn. Style references move with the cells, no side data with them.
      if ((src_row->styled() || src_row->kittyVirtualPlaceholder()) && anyKittyPlaceholder(dst))
        dst_row->setKittyVirtualPlaceholder(true);
    }

    // Style ids move with the cells; their counts do not change.
    if (!dst_row->styled() && anyStyled(dst)) dst_row->setStyled(true);

    fillCells(src, Cell{});
    if (whole_row) {
      src_row->setGrapheme(false);
      src_row->setStyled(false);
      src_row->setHyperlink(false);
      src_row->setKittyVirtualPlaceholder(false);
    }
  }
  assertRowIntegrity(src_row);
  if (dst_row != src_row) assertRowIntegrity(dst_row);
}

void Page::shiftCells(Row* row, std::uint16_t src_x, std::uint16_t dst_x, std::uint16_t len) noexcept {
  TOLVIK_ASSERT(src_x + len <= size.cols && dst_x + len <= size.cols);
  if (len == 0 || src_x == dst_x) return;
  // What moveCells of a whole row does differs; a row of one column has
  // no room to move a cell in.
  TOLVIK_ASSERT(size.cols > 1);
  noteCellsWritten();
  PauseChecks pause(*this);
  std::byte* const b = base();
  const std::span<Cell> row_cells = cellsOf(row);
  // Whether the row still holds a cell of each kind of side data, which a
  // single move's clear looks up over the row to settle its flag: known
  // from one look until a cell of that kind is let go. A cell a move lands
  // on is neither moved nor written again in this shift, so one that lands
  // holding a kind settles it for good (`landed`).
  enum class Left : std::uint8_t { unknown, none, some, landed };
  Left graphemes = Left::unknown;
  Left links = Left::unknown;
  Left styled = Left::unknown;
  const auto holds = [](Left& known, auto look) noexcept {
    if (known == Left::unknown) known = look() ? Left::some : Left::none;
    return known != Left::none;
  };
  const auto forget = [](Left& known) noexcept {
    if (known != Left::landed) known = Left::unknown;
  };
  // The style half of a destination's clear, and the flags a landed cell
  // sets: the same for every move.
  const auto releaseStyle = [&](const Cell& dst) noexcept {
    const std::uint16_t old_style = dst.styleId();
    if (row->styled()) {
      // A cell that held a style keeps its id until it is overwritten, and
      // leaves the flag alone.
      if (old_style != 0) styles.releaseMany(b, old_style, 1);
      else if (!holds(styled, [&] { return anyStyled(row_cells); })) row->setStyled(false);
    }
    // Its style goes once the source lands on it.
    if (old_style != 0) forget(styled);
  };
  const auto landStyle = [&](const Cell& dst) noexcept {
    if (dst.styleId() == 0) return;
    row->setStyled(true);
    styled = Left::landed;
  };
  const auto landPlaceholder = [&](const Cell& dst) noexcept {
    if (dst.isKittyPlaceholder() && (row->managedMemory() || row->kittyVirtualPlaceholder()))
      row->setKittyVirtualPlaceholder(true);
  };
  // The side data of a cell that moved from `src` to `dst` (which holds
  // its bits now) re-keyed to its new place.
  const auto rekey = [&](const Cell& src, Cell& dst) noexcept {
    if (!row->grapheme() && !row->hyperlink()) return;
    if (dst.hasGrapheme()) {
      rekeyGrapheme(&src, &dst);
      row->setGrapheme(true);
      graphemes = Left::landed;
    }
    if (dst.hyperlink()) {
      rekeyHyperlink(&src, &dst);
      row->setHyperlink(true);
      links = Left::landed;
    }
  };
  const auto moveOne = [&](Cell& src, Cell& dst) noexcept {
    // The destination's clear, as releaseCells has it for one cell.
    const bool had_grapheme = dst.hasGrapheme();
    const bool had_link = dst.hyperlink();
    if (row->grapheme()) {
      if (had_grapheme) {
        clearGrapheme(&dst);
        forget(graphemes);
      }
      if (!holds(graphemes, [&] { return anyGrapheme(row_cells); })) row->setGrapheme(false);
    }
    if (row->hyperlink()) {
      if (had_link) {
        clearHyperlink(&dst);
        forget(links);
      }
      if (!holds(links, [&] { return anyHyperlink(row_cells); })) row->setHyperlink(false);
    }
    releaseStyle(dst);
    // The move itself.
    dst = src;
    rekey(src, dst);
    landPlaceholder(dst);
    landStyle(dst);
    src = Cell{};
  };
  // Every source is moved before a cell lands on it.
  const bool rightwards = dst_x > src_x;
  const std::size_t last = std::size_t{len} - 1;
  Cell* src = &row_cells[rightwards ? src_x + last : src_x];
  Cell* dst = &row_cells[rightwards ? dst_x + last : dst_x];
  const std::ptrdiff_t step = rightwards ? -1 : 1;
  // The first moves land beyond the cells that move and let go of what is
  // there; every later one lands on a cell an earlier move left blank.
  const auto distance = static_cast<std::uint16_t>(rightwards ? dst_x - src_x : src_x - dst_x);
  const std::uint16_t onto_old = std::min(distance, len);
  std::uint16_t k = 0;
  for (; k < onto_old; ++k, src += step, dst += step) moveOne(*src, *dst);
  if (k == len) return;
  // The rest land on blanks. A blank's clear lets nothing go, so what the
  // first of them settles holds for all: a row left with no cell of a kind
  // has none of it to move either.
  if (row->grapheme() && !holds(graphemes, [&] { return anyGrapheme(row_cells); })) row->setGrapheme(false);
  if (row->hyperlink() && !holds(links, [&] { return anyHyperlink(row_cells); })) row->setHyperlink(false);
  if (row->styled() && !holds(styled, [&] { return anyStyled(row_cells); })) row->setStyled(false);
  // The rest move as one block, and the sources none of them lands on are
  // left blank. The side data of the moved cells follows in the moves'
  // order. The flags settled above already say whether any of them holds a
  // style, so a stretch of cells without side data has nothing more to do.
  const auto rest = static_cast<std::uint16_t>(len - k);
  Cell* const src_lo = rightwards ? src - (rest - 1) : src;
  Cell* const dst_lo = rightwards ? dst - (rest - 1) : dst;
  std::memmove(static_cast<void*>(dst_lo), src_lo, rest * sizeof(Cell));
  if (rightwards) fillCells({src_lo, std::min(src_lo + rest, dst_lo)}, Cell{});
  else fillCells({std::max(src_lo, dst_lo + rest), src_lo + rest}, Cell{});
  const std::ptrdiff_t moved_by = dst - src;
  const auto land = [&](Cell& moved) noexcept {
    if (moved.hasGrapheme() || moved.hyperlink()) rekey(*(&moved - moved_by), moved);
    landPlaceholder(moved);
  };
  for (std::uint16_t done = 0; done < rest;) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(kBlock, rest - done));
    Cell* const first = rightwards ? dst_lo + (rest - done - n) : dst_lo + done;
    const std::uint64_t words = n == kBlock ? blockWords(first) : kSideDataHint;
    if ((words & kSideDataHint) == 0) {
      // Nothing but cells.
    } else if (rightwards) {
      for (Cell* c = first + n; c-- != first;) land(*c);
    } else {
      for (Cell* c = first; c != first + n; ++c) land(*c);
    }
    done = static_cast<std::uint16_t>(done + n);
  }
}

} // namespace tolvik::screen
