#pragma once
// One page: a single block of memory holding a fixed number of rows of a
// fixed width, their cells, and all the side data the cells refer to
// (styles, grapheme code points, hyperlinks and their strings). `Page` is
// the small record describing the block; inside the block everything is
// found by 32-bit offsets from its base, so the block copied byte for byte,
// with a copy of this record pointed at the copy, is the same page.

#include "core/allocator.h"
#include "core/assert.h"
#include "core/expected.h"
#include "screen/bitmap_alloc.h"
#include "screen/cell.h"
#include "screen/hash_map.h"
#include "screen/hyperlink.h"
#include "screen/offset.h"
#include "screen/page_layout.h"
#include "screen/style_set.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace tolvik::screen {

struct PageSize {
  std::uint16_t cols = 0; // columns in use, <= capacity.cols
  std::uint16_t rows = 0; // rows in use, <= capacity.rows
  friend constexpr bool operator==(PageSize, PageSize) noexcept = default;
};

struct Page {
  std::span<std::byte> memory; // the block (base 4096-aligned), layout total bytes
  PageSize size{};
  Capacity capacity{};
  Offset<Row> rows{};   // always 0
  Offset<Cell> cells{}; // capacity.rows x 8
  StyleSet styles{};
  GraphemeAlloc grapheme_alloc{};
  GraphemeMap grapheme_map{};
  StringAlloc string_alloc{};
  HyperlinkSet hyperlink_set{};
  HyperlinkMap hyperlink_map{};
  std::uint64_t pause_integrity_checks = 0; // Page.verifyIntegrity does nothing while non-zero
  bool dirty = false;
  // The columns a cell may have been written in since the page was laid
  // out: every cell at or right of this column, in every row of the block's
  // cell area, is known to be zero. A recycled page clears only the columns
  // left of it, and nothing when it is 0 (a page only scrolled through).
  // Every mutable cell accessor below raises it to the whole width; code
  // that writes through the cursor's own references (printing) reports the
  // column it wrote with noteCellWritten().
  std::uint16_t written_cols = 0;
  // Rows out of use (at or past size.rows) of a recycled page, or of a page
  // grown over a block used before, may still hold cells of the block's last
  // use in the columns left of this one. Each is cleared
  // as it is taken into use (appendRow), just before printing writes it, so
  // the row is in the cache for the text rather than the whole block zeroed
  // at once and read back later. At most written_cols.
  std::uint16_t stale_cols = 0;

  static PageLayout layout(const Capacity& cap) noexcept { return pageLayout(cap); }

  // Lays a page out for `cap` in `block` (4096-aligned, at least the layout
  // total, which must be representable; its old contents do not matter):
  // every cell blank, every row header pointing at its cells, the sets,
  // allocators and maps empty. `size` is the whole capacity; callers lower
  // `size.rows` to the rows they put into use. `memory` is the first layout
  // total bytes of the block.
  static Page init(std::span<std::byte> block, const Capacity& cap) noexcept;
  // Page.init over the block of `old` (the same block, 4096-aligned and at
  // least the layout total of `cap`). With the capacity `old` had, the cell
  // area is not zero-filled: the columns `old` wrote in are left stale
  // (stale_cols) for appendRow to clear row by row. The result reads as the
  // page init makes once its rows are taken with appendRow.
  static Page reinit(const Page& old, std::span<std::byte> block, const Capacity& cap) noexcept;
  // Page.init over a block whose every byte is zero (fresh from a zeroed
  // allocation): the cell area is left alone, so only the row headers and
  // the regions' own fields are written. The result is the page init makes.
  static Page initZeroed(std::span<std::byte> block, const Capacity& cap) noexcept;
  // Page.init for a page whose first `rows` rows the caller copies into at
  // once over columns [0, `cols`): their cells there are left for the copy
  // to write, so a grown page is not zeroed only to be overwritten. Nothing
  // may read those cells before the copy. The rows past them are left stale
  // over the whole width (stale_cols) for appendRow to clear.
  static Page initForCopy(std::span<std::byte> block, const Capacity& cap, std::uint16_t rows,
                          std::uint16_t cols) noexcept;

  // A page-aligned block of `size` bytes from `alloc`, every byte zero: a
  // mapped block (Allocator::allocateMapped), so a page larger than the
  // pooled ones gives its memory back to the system when it is freed, and
  // the parts of its regions never written (most of its chunk areas) are
  // never backed. Pair with freeBlock.
  static Result<std::span<std::byte>> allocBlock(Allocator& alloc, std::uint64_t size) noexcept;
  static void freeBlock(Allocator& alloc, std::span<std::byte> block) noexcept;
  // A block from allocBlock made `size` bytes long (Allocator::resizeMapped),
  // its contents undefined; OutOfMemory leaves `block` whole.
  static Result<std::span<std::byte>> resizeBlock(Allocator& alloc, std::span<std::byte> block,
                                                  std::uint64_t size) noexcept;

  // A page in a block of exactly its layout total from `alloc`; OutOfMemory
  // also when the capacity is not representable. Pair with deinit.
  static Result<Page> create(Allocator& alloc, const Capacity& cap) noexcept;
  // Frees a block that create() obtained.
  void deinit(Allocator& alloc) noexcept;

  // Takes the next row out of use into use (size.rows < capacity.rows),
  // blank: the only way rows are added to a page that may be recycled.
  Row* appendRow() noexcept;
  // appendRow without the clear, for a caller that writes the row at once:
  // the new row's cells left of the returned column may still hold cells of
  // the block's last use. The caller stores into or zeroes every one of
  // them before anything else reads the row.
  std::uint16_t appendRowUncleared() noexcept {
    size.rows = static_cast<std::uint16_t>(size.rows + 1);
    const std::uint16_t stale = stale_cols;
    if (size.rows == capacity.rows) stale_cols = 0;
    return stale;
  }

  std::byte* base() noexcept { return memory.data(); }
  const std::byte* base() const noexcept { return memory.data(); }

  Row* getRow(std::uint16_t y) noexcept { return rows.ptr(base()) + y; }
  const Row* getRow(std::uint16_t y) const noexcept { return rows.ptr(base()) + y; }
  // The `size.cols` cells of a row of this page. The mutable forms mark the
  // page as written in every column (written_cols).
  std::span<Cell> getCells(const Row* row) noexcept {
    noteCellsWritten();
    return cellsOf(row);
  }
  std::span<const Cell> getCells(const Row* row) const noexcept {
    return {row->cells().ptr(base()), size.cols};
  }

  struct RowAndCell {
    Row* row;
    Cell* cell;
  };
  RowAndCell getRowAndCell(std::uint16_t x, std::uint16_t y) noexcept {
    noteCellsWritten();
    return cursorRowAndCell(x, y);
  }
  // getRowAndCell without the mark, for the screen cursor: the cursor's
  // references are refreshed on every line feed, and whatever writes
  // through them marks the page itself.
  RowAndCell cursorRowAndCell(std::uint16_t x, std::uint16_t y) noexcept {
    Row* row = getRow(y);
    return {row, row->cells().ptr(base()) + x};
  }
  // What code writing through the cursor's references calls: a cell in
  // column x of some row, or (no column) cells anywhere.
  void noteCellWritten(std::uint16_t x) noexcept {
    if (x >= written_cols) written_cols = static_cast<std::uint16_t>(x + 1);
  }
  void noteCellsWritten() noexcept { written_cols = capacity.cols; }
  // Whether every cell of the cell area (all capacity rows) at or right of
  // column x is zero; a full scan, for checks.
  bool cellAreaBlankFrom(std::uint16_t x) const noexcept;

  // The offset that keys a cell in the grapheme and hyperlink maps.
  std::uint32_t cellOffset(const Cell* cell) const noexcept { return offsetOf(base(), cell).offset; }

  // The style a cell's id names (the default style for id 0).
  const Style& styleOf(std::uint16_t id) const noexcept;
  // The extra code points of a codepoint_grapheme cell.
  std::optional<std::span<const std::uint32_t>> lookupGrapheme(const Cell* cell) const noexcept;
  // The hyperlink id of a cell with the hyperlink flag.
  std::optional<std::uint16_t> lookupHyperlink(const Cell* cell) const noexcept;
  const HyperlinkEntry& hyperlinkEntry(std::uint16_t id) const noexcept {
    return hyperlink_set.get(base(), id);
  }
  // The bytes of a string this page's entries name.
  std::span<const std::uint8_t> string(StringSlice s) const noexcept {
    if (s.len == 0) return {};
    return s.in(base());
  }

  // The context of this page's hyperlink set; `src` names the page whose
  // strings a looked-up value still refers to.
  HyperlinkContext hyperlinkContext(const Page* src = nullptr) noexcept { return {this, src}; }

  // The smallest capacity that holds rows [y_start, y_end) with their styles,
  // graphemes and hyperlinks; y_start < y_end <= size.rows.
  Capacity exactRowCapacity(std::uint16_t y_start, std::uint16_t y_end) const noexcept;

  // Cell operations (page_cells.cpp). They keep every grapheme slice,
  // hyperlink entry and style reference a cell holds, and the row flags that
  // summarise them, consistent; each public one ends with assertRowIntegrity()
  // of the rows it changed.
  // Rows and cells passed in belong to the page named; ranges lie inside a row.

  // Copies cells [x_start, x_end) of `src_row` of `other` (this page or
  // another) into the same columns of `dst_row` of this page, re-creating
  // their graphemes, hyperlinks and styles here. x_end is clamped to both
  // pages' columns. On a page-capacity error (StyleSetOutOfMemory,
  // StyleSetNeedsRehash, StringAllocOutOfMemory, HyperlinkSetOutOfMemory,
  // HyperlinkSetNeedsRehash, HyperlinkMapOutOfMemory, GraphemeMapOutOfMemory,
  // GraphemeAllocOutOfMemory) the cells before the failing one are copied.
  Result<void> clonePartialRowFrom(const Page& other, Row* dst_row, const Row* src_row, std::uint16_t x_start,
                                   std::uint16_t x_end) noexcept;
  // The whole-row form: the narrower of the two rows, row header included.
  Result<void> cloneRowFrom(const Page& other, Row* dst_row, const Row* src_row) noexcept;

  // Releases the graphemes, hyperlinks and style references of cells
  // [x_start, x_end) of `row` and clears the row flags that no longer hold
  // (all of them when `whole_row`). The cells keep their old words: the
  // caller fills them before the page is verified again.
  void releaseCells(Row* row, std::uint16_t x_start, std::uint16_t x_end, bool whole_row) noexcept;
  // releaseCells, then every cell of the range set to `blank` (which holds no
  // style id, grapheme or link); then the row is checked.
  void clearCells(Row* row, std::uint16_t x_start, std::uint16_t x_end, bool whole_row, Cell blank) noexcept;
  // The same with the all-zero cell, whole_row when the range spans size.cols.
  void clearCells(Row* row, std::uint16_t x_start, std::uint16_t x_end) noexcept;

  // Drops a codepoint_grapheme cell's extra code points (tag becomes
  // codepoint); the row's grapheme flag is left as it is.
  void clearGrapheme(Cell* cell) noexcept;
  // Drops a cell's link, if it has one; the row's hyperlink flag is left.
  void clearHyperlink(Cell* cell) noexcept;
  // Adds `cp` to the cluster of a cell holding a non-zero code point.
  // OutOfMemory (nothing changed) when the grapheme memory or map is full.
  Result<void> appendGrapheme(Row* row, Cell* cell, std::uint32_t cp) noexcept;
  // appendGrapheme unless the cell already has `max_extra` extra code
  // points: false then, nothing changed.
  Result<bool> appendGraphemeUpTo(Row* row, Cell* cell, std::uint32_t cp, std::uint64_t max_extra) noexcept;
  // appendGraphemeUpTo of each of `cps` in order, as one call each would
  // do it: returns how many are done (appended, or dropped once the cluster
  // holds `max_extra`); fewer than all only when the grapheme memory is full
  // for the next one, of which nothing is done.
  std::size_t appendGraphemesUpTo(Row* row, Cell* cell, std::span<const std::uint32_t> cps,
                                  std::uint64_t max_extra) noexcept;
  // Gives a cell without a grapheme the extra code points `cps` (at least
  // one): GraphemeAllocOutOfMemory or GraphemeMapOutOfMemory, nothing changed.
  Result<void> setGraphemes(Row* row, Cell* cell, std::span<const std::uint32_t> cps) noexcept;
  // Writes a cluster's extra code points into the grapheme memory `to` that
  // was allocated for them. Every writer uses it, so that equal pages hold
  // equal bytes: a page that grows copies every cluster it holds, and a
  // library call (or a branch on the length) per cell would cost more than
  // filling the first chunk whole, which is the slice's own; its slots past
  // the length hold nothing anyone reads (here, the last code point again).
  static void storeGraphemes(std::uint32_t* to, std::span<const std::uint32_t> cps) noexcept {
    const std::size_t n = cps.size();
    if (n > 4) [[unlikely]] {
      std::memcpy(to, cps.data(), n * sizeof(std::uint32_t));
      return;
    }
    // Slot k takes code point min(k, n - 1), by arithmetic on n - 1 (0 to 3).
    const std::size_t last = n - 1;
    to[0] = cps[0];
    to[1] = cps[std::size_t{last != 0}];
    to[2] = cps[last - std::size_t{last == 3}];
    to[3] = cps[last];
  }
  // Points a cell at the live hyperlink `id`, taking over one reference the
  // caller already counted (an old link of the cell is released).
  // HyperlinkMapOutOfMemory when the map is full; the reference stays counted.
  Result<void> setHyperlink(Row* row, Cell* cell, std::uint16_t id) noexcept;
  // Moves `len` cells from `src_row` at src_x to `dst_row` at dst_x (rows of
  // this page, ranges not overlapping), re-keying their graphemes and links;
  // the source cells become blank.
  void moveCells(Row* src_row, std::uint16_t src_x, Row* dst_row, std::uint16_t dst_x,
                 std::uint16_t len) noexcept;
  // Moves `len` cells of `row` from src_x to dst_x (the ranges may overlap)
  // exactly as moveCells of one cell at a time does, starting at the end the
  // cells move towards: what the cells they land on held is let go, and the
  // row's flags come out as those moves leave them. Each move costs as much
  // as the cell it moves, not as the row.
  void shiftCells(Row* row, std::uint16_t src_x, std::uint16_t dst_x, std::uint16_t len) noexcept;

  // Clears rows [y_start, y_end) over their full width for reuse: their
  // side data released, every cell zero and the row flags cleared (the header
  // keeps only its cells offset). Rows a page gives up (its size.rows
  // lowered) go through this, so growth takes them into use blank.
  void resetRows(std::uint16_t y_start, std::uint16_t y_end) noexcept;
  // Rotates the row headers [y_start, y_end) by one: `down` moves the last
  // one to y_start, otherwise the one at y_start goes to the end. The cells
  // stay where they are; each header keeps pointing at its own.
  void rotateRows(std::uint16_t y_start, std::uint16_t y_end, bool down) noexcept;

  // The row whose cells hold `cell`.
  Row* rowOfCell(const Cell* cell) noexcept;

  // Integrity (page_integrity.cpp).

  // Checks that cells, row flags, maps and reference counts agree over the
  // whole page: nothing, a page integrity error (logged at warn first), or
  // OutOfMemory when `scratch` cannot hold the check's temporary tables.
  // Passes at once while pause_integrity_checks is non-zero. In builds with
  // checks, rows out of use that are not blank (flags, cells or map entries)
  // end the process.
  Result<void> verifyIntegrity(Allocator& scratch) const noexcept;
  // The same checks for the cells of one row in use: its flags, cells and
  // map entries, and each count at least the cells of this row holding it.
  // Allocates nothing.
  Result<void> verifyRowIntegrity(const Row* row) const noexcept;
  // verifyIntegrity with a fresh scratch allocator; a violation is logged
  // and ends the process (logPageIntegrityCrash). Structural operations run
  // it. Compiled out of builds without checks.
  void assertIntegrity() const noexcept {
    if constexpr (kChecksEnabled) verifyIntegrityOrCrash();
  }
  // What cell operations run: verifyRowIntegrity of the row they changed,
  // or the whole-page check while slow checks are on; a violation ends the
  // process. Compiled out of builds without checks.
  void assertRowIntegrity(const Row* row) const noexcept {
    if constexpr (kChecksEnabled) verifyRowIntegrityOrCrash(row);
  }

private:
  // The cells of a row without the mark, for operations that only zero
  // cells or release what they hold.
  std::span<Cell> cellsOf(const Row* row) noexcept { return {row->cells().ptr(base()), size.cols}; }
  // assertRowIntegrity of the row holding `cell`, unless paused.
  void checkRowOf(const Cell* cell) noexcept;
  // The cluster or link entry of the cell at `from`, whose bits moved to
  // `to`, keyed by `to` from now on.
  void rekeyGrapheme(const Cell* from, const Cell* to) noexcept;
  void rekeyHyperlink(const Cell* from, const Cell* to) noexcept;
  void verifyIntegrityOrCrash() const noexcept;
  void verifyRowIntegrityOrCrash(const Row* row) const noexcept;
  // One cell of clonePartialRowFrom with its grapheme, link and style.
  Result<void> cloneCell(const Page& other, Row* dst_row, Cell* dst, const Cell* src) noexcept;
};

// Logs "page integrity violation, crashing. err=error.<name>" at err under
// the scope "page" and ends the process.
[[noreturn]] void logPageIntegrityCrash(Error err) noexcept;

// The slow checks switch (checks builds only): while on, cell operations
// check their whole page instead of the rows they changed. Off at start;
// stress tests turn it on. Main thread only, like the pages.
void setSlowPageChecks(bool on) noexcept;
bool slowPageChecks() noexcept;

} // namespace tolvik::screen
