#pragma once
// Every row of one screen: the scrollback (history) at the top and the
// active area, the last `rows` rows, at the bottom, on a doubly linked list
// of nodes that each own one page.
//
//   first ─▶ [node serial s0] ⇄ [node s1] ⇄ ... ⇄ [node sN] ◀─ last
//             history rows ...          ... | active area (rows) |
//
// Nodes, standard page blocks and pins come from pools that recycle them, so
// a screen that scrolls at its budget reuses its oldest page in place.
//
// Block rule: a page whose layout total is at most kStandardPageSize lives in
// a pooled standard block (its `memory` is the first layout-total bytes of
// it); a larger ("oversized") page gets a block of exactly its layout total
// from the page allocator. `page_size` counts kStandardPageSize for every
// pooled page and the layout total for every oversized one.
//
// The operations are split by concern: structure (page_list.cpp), growth,
// pruning and erasure (page_list_grow.cpp), capacity growth and split
// (page_list_capacity.cpp), scrolling inside the active area
// (page_list_scroll.cpp), resize (page_list_resize.cpp) and column reflow
// (page_list_reflow.cpp, reflow_cursor.cpp), pins and points (pin.cpp),
// iterators (page_iterators.cpp), viewport and scrolling (viewport.cpp) and
// the integrity check (page_list_integrity.cpp).

#include "core/allocator.h"
#include "core/expected.h"
#include "screen/memory_pool.h"
#include "screen/page.h"
#include "screen/page_iterators.h"
#include "screen/pin.h"
#include "screen/point.h"
#include "screen/viewport.h"

#include <cstdint>
#include <optional>

namespace tolvik::screen {

struct PageListNode {
  PageListNode* prev = nullptr; // the node above
  PageListNode* next = nullptr; // the node below
  Page page{};                  // its memory is the node's page block
  std::uint64_t serial = 0;     // taken from page_serial when the node got its page
};

// The capacity field a page re-created for more room doubles.
enum class CapacityField : std::uint8_t { styles, hyperlink_bytes, grapheme_bytes, string_bytes };

// The field a failed row copy ran out of; none for a set that needs a
// rehash (the same capacity laid out again).
inline std::optional<CapacityField> capacityFieldFor(Error err) noexcept {
  switch (err) {
  case Error::StyleSetOutOfMemory: return CapacityField::styles;
  case Error::StringAllocOutOfMemory: return CapacityField::string_bytes;
  case Error::HyperlinkSetOutOfMemory:
  case Error::HyperlinkMapOutOfMemory: return CapacityField::hyperlink_bytes;
  case Error::GraphemeMapOutOfMemory:
  case Error::GraphemeAllocOutOfMemory: return CapacityField::grapheme_bytes;
  default: return std::nullopt;
  }
}

// Rows per standard page when its capacity cannot be adjusted to the width.
inline constexpr std::uint16_t kFallbackPageRows = 215;
// The smallest budget: two standard blocks.
inline constexpr std::uint64_t kMinPageBudget = 2 * kStandardPageSize;

// What a page-list resize is asked to do.
struct ResizeOptions {
  // A cell of the active area (column, row).
  struct Cursor {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
  };
  std::optional<std::uint16_t> cols; // absent keeps the current column count
  std::optional<std::uint16_t> rows; // absent keeps the current row count
  // When the columns change, rewrap soft-wrapped rows instead of cutting
  // them or padding them with blank cells.
  bool reflow = false;
  // The screen cursor before the resize; the blank rows under it are kept.
  std::optional<Cursor> cursor;
};

struct PageList {
  PageList() noexcept = default;
  // A list owns its pools, pages and pins: a copy released as well would
  // free them twice. A moved-from list is empty; its deinit does nothing.
  PageList(const PageList&) = delete;
  PageList& operator=(const PageList&) = delete;
  PageList(PageList&& other) noexcept { takeFrom(other); }
  PageList& operator=(PageList&& other) noexcept;
  ~PageList() = default; // released by deinit, like every owning record

  using Node = PageListNode;
  using NodePool = ObjectPool<Node>;
  using PinPool = ObjectPool<Pin>;
  using PagePool = PageBlockPool;

  // What the pools hold right after init, so a new screen builds its first
  // pages and tracks its first pins without allocating.
  static constexpr std::size_t kPreheatNodes = 4;
  static constexpr std::size_t kPreheatPages = 4;
  static constexpr std::size_t kPreheatPins = 8;
  // Freed oversized blocks the page pool keeps for reuse, in shares (1/n) of
  // the effective budget: with the pages, at most the budget and one share
  // more, and always up to the floor share, even beside a full list.
  static constexpr std::uint64_t kKeptOversizedFloorShare = 2;
  static constexpr std::uint64_t kKeptOversizedShare = 4;
  // An oversized last page larger than this share (1/n) of the effective
  // budget takes no more rows while the list is past its budget.
  static constexpr std::uint64_t kOversizedTailShare = 8;

  Allocator* alloc = nullptr; // tracked-pin set, node and pin pools
  NodePool node_pool{};
  PagePool page_pool{}; // standard blocks from the page allocator; oversized blocks come from it too
  PinPool pin_pool{};
  Node* first = nullptr;
  Node* last = nullptr;
  std::uint64_t page_serial = 0; // serial of the next new node; only increases
  // This list among every list the process made (0: none): with a node's
  // serial it names one page's contents for good, where addresses and
  // serials come back in a later list.
  std::uint64_t identity = 0;
  std::uint64_t page_serial_min = 0; // lowest serial a node of the list may carry
  std::uint64_t page_size = 0;       // bytes of page memory held, by the block rule
  std::uint64_t scrollback_budget = 0;
  std::uint64_t min_budget = 0;
  std::uint64_t total_rows = 0; // sum of every page's size.rows
  PinSet tracked_pins{};
  Viewport viewport = Viewport::active;
  Pin* viewport_pin = nullptr; // tracked for the whole life of the list
  std::optional<std::uint64_t> viewport_pin_row_offset;
  std::uint64_t pause_integrity_checks = 0;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;

  // ---- structure (page_list.cpp) ----

  // A list of `rows` blank rows of `cols` columns. `max_scrollback` is the
  // page-memory budget in bytes (0: no scrollback). Page blocks come from
  // `page_alloc`. OutOfMemory with nothing leaked.
  static Result<PageList> init(Allocator& alloc, std::uint16_t cols, std::uint16_t rows,
                               std::uint64_t max_scrollback,
                               Allocator& page_alloc = heapAllocator()) noexcept;

  struct Pages {
    Node* first = nullptr;
    Node* last = nullptr;
    std::uint64_t page_size = 0;
  };
  // Builds the nodes and pages that hold exactly `rows` blank rows, giving
  // them serials from `serial` on. On failure oversized blocks are freed; the
  // pooled nodes and blocks stay in their pools.
  static Result<Pages> initPages(NodePool& node_pool, PagePool& page_pool, std::uint64_t& serial,
                                 std::uint16_t cols, std::uint16_t rows) noexcept;

  // Releases everything the list owns (checks its integrity first).
  void deinit() noexcept;
  // Throws every row away and lays out `rows` blank rows anew inside the
  // memory already held (page_list_reset.cpp). Oversized pages are freed;
  // the node and page pools keep what the new pages need and give the rest
  // back. Tracked pins move to the top-left cell and become garbage, except
  // the viewport pin; the viewport follows the active area. Never fails:
  // running out of memory here ends the process.
  void reset() noexcept;
  // Releases every item the three pools ever obtained.
  void deinitPools() noexcept;

  // The capacity of a new page of this list's width: the standard capacity
  // adjusted to `cols`, or the standard one with `cols` columns and 215 rows
  // (always oversized) when not one row fits a standard block.
  static Capacity standardCapacityFor(std::uint16_t cols) noexcept;
  // Bytes a page with this layout total takes by the block rule.
  static std::uint64_t blockSizeFor(std::uint64_t layout_total) noexcept {
    return layout_total <= kStandardPageSize ? kStandardPageSize : layout_total;
  }
  static bool isPooled(const Page& page) noexcept { return page.memory.size() <= kStandardPageSize; }
  static std::uint64_t blockSize(const Page& page) noexcept { return blockSizeFor(page.memory.size()); }

  // A node with a zero-filled page laid out for `cap` (size = its whole
  // capacity), serial page_serial (which advances) and its block counted in
  // page_size. Not linked. OutOfMemory with nothing changed.
  Result<Node*> createNode(const Capacity& cap) noexcept;
  // createNode for a page that the caller fills at once by copying rows
  // [0, copy_rows) over columns [0, copy_cols): those cells are not zeroed first
  // (Page.initForCopy).
  Result<Node*> createNodeForCopy(const Capacity& cap, std::uint16_t copy_rows,
                                  std::uint16_t copy_cols) noexcept;
  // createNode for a page whose rows the caller takes into use with
  // appendRow only, from none in use: no row is cleared before it is taken,
  // as in a recycled page (Page.initForCopy of no rows).
  Result<Node*> createNodeForAppend(const Capacity& cap) noexcept {
    return createNodeForCopy(cap, 0, cap.cols);
  }
  // Gives an unlinked node back: page_size drops by its block, a pooled
  // block and the node return to their pools, an oversized block is freed.
  void destroyNodeMemory(Node* node) noexcept;

  // ---- growth, pruning and erasure (page_list_grow.cpp) ----

  // One more blank row at the bottom: the last row of `last`. The node that
  // was added or recycled for it, or nullptr when the row went into the last
  // page. At the budget the oldest page is recycled as the newest, and as
  // many older pages go as the list needs to stay within its budget (an
  // oversized page counts its whole block); tracked pins in them move to the
  // top-left of the new first page, marked garbage (never the viewport pin).
  // An oversized last page larger than an eighth of the budget that took the
  // list past the budget takes no more rows. OutOfMemory with the list
  // unchanged.
  Result<Node*> grow() noexcept { return growRow(nullptr); }
  // grow for a caller that writes the new row at once: the row is not
  // cleared (Page::appendRowUncleared), and `stale` is set to the columns
  // from 0 that the caller must store into or zero before anything reads
  // the row (0 when it is blank already). Unchanged on failure.
  Result<Node*> growUncleared(std::uint16_t& stale) noexcept {
    // Nearly every line: a pooled last page with room takes the row (a
    // pooled page is never over its share of the budget).
    Page& tail = last->page;
    if (isPooled(tail) && tail.size.rows < tail.capacity.rows) [[likely]] {
      TOLVIK_ASSERT((tail.getRow(tail.size.rows)->bits & Row::kFlagsMask) == 0);
      stale = tail.appendRowUncleared();
      total_rows += 1;
      assertIntegrity();
      return nullptr;
    }
    return growRow(&stale);
  }
  // Unlinks the first node for pruning: its rows leave total_rows, the
  // viewport is fixed up, and its tracked pins move to the top-left of the
  // new first page, marked garbage (never the viewport pin). The node's
  // memory is the caller's.
  void detachFirst() noexcept;
  // Erases every row above the active area. The viewport is kept valid.
  void eraseRows() noexcept;
  // Unlinks and releases `node`, which is not the only node; its tracked
  // pins move to the top-left of the node above (or below, for the first).
  // total_rows is the caller's.
  void destroyNode(Node* node) noexcept;

  // ---- scrolling inside the active area (page_list_scroll.cpp) ----

  // Removes the row at `point` and moves the next `limit` rows up by one, so
  // that a blank row ends at point + limit; rows below it are untouched (the
  // scroll of a region that does not start at the top of the screen). Pins
  // on moved rows move with them; a pin on the removed row moves to the row
  // above it, or stays on its row with column 0 when that row is the first of
  // its page. A row copied up into another page that lacks room for it makes
  // that page grow (never the page holding point + limit); when it cannot,
  // the row is copied without what does not fit and a warning is logged.
  // Never fails.
  void eraseRowBounded(Point point, std::uint32_t limit) noexcept;
  // Pushes every row of the active area down to its last non-blank one into
  // the scrollback by growing the list, so the active area is left blank; a
  // blank active area is left alone. A row is blank when no cell holds a
  // character, a background colour or a wide value. OutOfMemory from growth.
  Result<void> scrollClear() noexcept;

  // ---- capacity growth and page split (page_list_capacity.cpp) ----

  // Re-creates `node`'s page with `adjustment` doubled (none: the same
  // capacity, to rehash its sets) and copies its rows over; the new node
  // takes the old one's place, tracked pins move with their cells. OutOfSpace
  // when the field is at its limit or the block would reach 4 GiB,
  // OutOfMemory when no block can be had; the list is unchanged then.
  Result<Node*> increaseCapacity(Node* node, std::optional<CapacityField> adjustment) noexcept;
  // Splits the page of `p` (the cursor's pin) in two around p's row, which
  // stays with the half whose exact needs are smaller; both halves keep the
  // full capacity. OutOfSpace for a page of one row, or when the lower half
  // does not fit a page of the same capacity; OutOfMemory. The screen moves
  // its cursor afterwards when the cursor's pin changed node.
  Result<void> split(Pin p) noexcept;

  // ---- resize (page_list_resize.cpp, page_list_reflow.cpp) ----

  // Takes a new grid: the column change and the row change in a fixed order
  // (the row change at the wider of the two widths), the budget floor for
  // the new grid, the viewport, then the list is verified. `cols` and `rows`,
  // when given, are at least 1. OutOfMemory, or the error of a growth.
  Result<void> resize(const ResizeOptions& opts) noexcept;
  // Columns cut or padded with blank cells, and every change of the row
  // count: rows added from the history or as blank rows, blank rows dropped
  // from the bottom first when rows are removed.
  Result<void> resizeWithoutReflow(const ResizeOptions& opts) noexcept;
  // Rewraps every row, scrollback included, into pages `new_cols` wide
  // (which differs from `cols`), moving every tracked pin with its cell.
  // `cursor` is the screen cursor's cell in the active area before the
  // reflow. OutOfMemory; the rows not reached are lost then, and the list
  // stays valid.
  Result<void> resizeCols(std::uint16_t new_cols, std::optional<ResizeOptions::Cursor> cursor) noexcept;
  // The lower bound of the page-memory budget for a grid: two standard
  // blocks, or enough blocks for `rows` rows of `cols` columns.
  static std::uint64_t minBudgetFor(std::uint16_t cols, std::uint16_t rows) noexcept;

  // ---- pins and points (pin.cpp) ----

  // The region's top-left cell (column 0).
  Pin topLeftPin(PointTag tag) const noexcept;
  // The region's bottom-right cell (last column of its page); none for
  // `history` when there is no history.
  std::optional<Pin> bottomRightPin(PointTag tag) const noexcept;
  // The cell of a point; none when outside the list.
  std::optional<Pin> pin(Point point) const noexcept;
  // The point of a pin relative to `tag`'s region; none when the pin lies
  // above the region or not in the list.
  std::optional<Point> pointFromPin(PointTag tag, Pin p) const noexcept;
  // A tracked copy of `p`, which must name a cell of the list.
  Result<Pin*> trackPin(Pin p) noexcept;
  // Stops tracking a pin (never the viewport pin); unknown pins are ignored.
  void untrackPin(Pin* p) noexcept;
  // The top row of the active area (column 0), found from the bottom.
  Pin activeTop() const noexcept;
  // Whether `node` is in the list.
  bool containsNode(const Node* node) const noexcept;

  // ---- iterators (page_iterators.cpp) ----

  // Chunks from `tl` to `br` (inclusive), or to the bottom-right of tl's
  // region, going down. Both points must exist, tl not after br.
  PageIterator pageIterator(Point tl, std::optional<Point> br = std::nullopt) const noexcept;
  // Rows from `tl` to the bottom-right of its region, going down.
  RowIterator rowIterator(Point tl) const noexcept;
  PromptIterator promptIterator(Pin start, std::optional<Pin> limit, Direction direction) const noexcept;

  // ---- viewport (viewport.cpp) ----

  // Applies the request (never fails), then verifies the list.
  void scroll(Scroll request) noexcept;
  // Where the visible rows are; caches the pin viewport's row offset.
  ScrollPosition scrollPosition() noexcept;
  // Keeps the viewport valid after `n` rows left the top of the list.
  void fixupViewport(std::uint64_t n) noexcept;
  // Whether row `y` of `node` lies inside the active area.
  bool pinIsActive(const Node* node, std::uint16_t y) const noexcept;

  // ---- integrity (page_list_integrity.cpp) ----

  // Checks the bookkeeping against the nodes; passes at once while
  // pause_integrity_checks is non-zero. Logs its own warnings.
  Result<void> verifyIntegrity() const noexcept;
  // verifyIntegrity; a violation is logged and ends the process. Compiled
  // out of builds without checks.
  void assertIntegrity() const noexcept {
    if constexpr (kChecksEnabled) verifyIntegrityOrCrash();
  }

private:
  // Every field of `other` taken over; `other` is left empty.
  void takeFrom(PageList& other) noexcept;
  // Raises page_serial_min towards `floor`, never above a node's serial.
  void raiseSerialFloor(std::uint64_t floor) noexcept;
  void linkLast(Node* node) noexcept;
  // grow and growUncleared: the row is left uncleared when `stale` is set.
  Result<Node*> growRow(std::uint16_t* stale) noexcept;
  void unlink(Node* node) noexcept;
  void verifyIntegrityOrCrash() const noexcept;
  void placeViewportAt(Pin p) noexcept;
  void scrollToRow(std::uint64_t n) noexcept;
  void scrollDeltaRow(std::int64_t d) noexcept;
  void scrollDeltaPrompt(std::int64_t d) noexcept;
  // The steps of resizeWithoutReflow (page_list_resize.cpp).
  void shrinkColsWithoutReflow(std::uint16_t new_cols) noexcept;
  Result<void> growColsWithoutReflow(std::uint16_t new_cols) noexcept;
  Result<void> rebuildPageWider(Node* node) noexcept;
  Result<void> growRows(std::uint16_t new_rows, std::optional<ResizeOptions::Cursor> cursor) noexcept;
  void shrinkRows(std::uint16_t new_rows) noexcept;
  // A pinned viewport whose pin now lies in the active area follows it.
  void fixupViewportAfterResize() noexcept;
};

// Logs "PageList integrity check failed: error.<name>" at err under the
// scope "page_list" and ends the process.
[[noreturn]] void logPageListIntegrityCrash(Error err) noexcept;

} // namespace tolvik::screen
