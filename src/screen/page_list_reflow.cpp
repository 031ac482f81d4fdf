// Column reflow: every row of the list, scrollback included, laid out again
// at a new width. Rows that a soft wrap joined form one logical line, which is
// rewrapped at the new width; cells are written straight into their final
// pages, and each old page goes back to the pools as soon as its last row is
// copied.
//
// A pane's width changes many times a second while a border is dragged, and
// each change rebuilds the whole scrollback, so the pass is linear in it: the
// tracked pins are sorted once by (node, row, column), each old page takes
// its run of them, each row its slice, and a pin moves when the copy reaches
// its column. Nothing walks the pin set per cell or per row.
#include "core/assert.h"
#include "core/log.h"
#include "screen/page_list.h"
#include "screen/reflow_cursor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>

namespace tolvik::screen {

namespace {

// A tracked pin as it was before the reflow. `pin` is cleared once the pin
// has been moved to its new cell.
struct PinEntry {
  PageListNode* node = nullptr;
  std::uint16_t y = 0;
  std::uint16_t x = 0;
  Pin* pin = nullptr;
};

bool entryBefore(const PinEntry& a, const PinEntry& b) noexcept {
  if (a.node != b.node) return std::less<>{}(a.node, b.node);
  if (a.y != b.y) return a.y < b.y;
  return a.x < b.x;
}

// A cell that trimming drops: no background tag, code point 0, narrow
// (bits 1-22 and 42-43 of the packed cell all zero). A cell with only a
// style counts as empty.
constexpr std::uint64_t kTextBits = ((std::uint64_t{1} << 22) - 1) << 1 | std::uint64_t{3} << Cell::kWide;
constexpr bool emptyForTrim(Cell c) noexcept { return (c.bits & kTextBits) == 0; }

// The capacity of pages built from `page`'s rows at `cols` columns: its
// capacity adjusted to the width, or, when not one row fits, its capacity
// with the new width and `fallback_rows` rows.
Capacity capacityAtWidth(const Page& page, std::uint16_t cols, std::uint16_t fallback_rows) noexcept {
  if (auto cap = page.capacity.adjust({cols})) return *cap;
  Capacity cap = page.capacity;
  cap.cols = cols;
  cap.rows = fallback_rows;
  return cap;
}

// Rows with wrap_continuation from `p`'s row up to the active area's top
// row, both included.
std::uint64_t continuationsUpToActiveTop(const PageList& list, Pin p) noexcept {
  const Pin top = list.activeTop();
  std::uint64_t n = 0;
  Pin at = p;
  for (;;) {
    if (at.node->page.getRow(at.y)->wrapContinuation()) n += 1;
    if (at.node == top.node && at.y == top.y) break;
    const auto up = at.up(1);
    if (!up) break;
    at = *up;
  }
  return n;
}

class ColumnReflow {
public:
  ColumnReflow(PageList& list, PageListNode* first_new, std::span<PinEntry> pins) noexcept
      : list_(list), cursor_(ReflowCursor::at(first_new)), pins_(pins) {}

  ReflowCursor& cursor() noexcept { return cursor_; }

  // Steps through every old row from `old_first` on, releasing each old page
  // after its last row. On an error `unread` is the first old node not yet
  // released.
  Result<void> run(PageListNode* old_first, PageListNode*& unread) noexcept {
    PageListNode* old = old_first;
    while (old != nullptr) {
      PageListNode* const next = old->next;
      takeNodePins(old);
      for (std::uint16_t y = 0; y < old->page.size.rows; ++y) {
        if (const auto row = reflowRow(*old, y); !row) {
          unread = old;
          return row;
        }
      }
      if (next != nullptr) next->prev = nullptr;
      old->next = nullptr;
      list_.destroyNodeMemory(old);
      old = next;
    }
    unread = nullptr;
    return {};
  }

private:
  // The pins of `node`, sorted by row and column.
  void takeNodePins(PageListNode* node) noexcept {
    PinEntry key;
    key.node = node;
    const auto same_node = [](const PinEntry& a, const PinEntry& b) { return std::less<>{}(a.node, b.node); };
    const auto range = std::equal_range(pins_.begin(), pins_.end(), key, same_node);
    node_pins_ = {range.first, range.second};
    node_next_ = 0;
  }

  // The slice of the current node's pins on row `y`.
  std::span<PinEntry> takeRowPins(std::uint16_t y) noexcept {
    std::size_t begin = node_next_;
    while (begin < node_pins_.size() && node_pins_[begin].y < y) ++begin;
    std::size_t end = begin;
    while (end < node_pins_.size() && node_pins_[end].y == y) ++end;
    node_next_ = end;
    return node_pins_.subspan(begin, end - begin);
  }

  // Moves the pins of the row up to column `d` to the reflow cursor.
  void movePinsUpTo(std::span<PinEntry> row_pins, std::size_t& next, std::uint32_t d) noexcept {
    while (next < row_pins.size() && row_pins[next].x <= d) {
      PinEntry& e = row_pins[next];
      e.pin->node = cursor_.node;
      e.pin->y = cursor_.y;
      e.pin->x = cursor_.x;
      e.pin = nullptr;
      ++next;
    }
  }

  // How far right a pin in the blank space after a row's `text` cells may
  // stay: on the last destination row the text takes, no further right than
  // its last column. The text starts at the cursor's column when it
  // continues the line being written, else at column 0 of a fresh row.
  std::uint64_t blankPinLimit(std::uint32_t text) const noexcept {
    const std::uint64_t cols = list_.cols;
    const std::uint64_t start = cursor_.pending_rows > 0 || cursor_.pending_wrap ? 0 : cursor_.x;
    const std::uint64_t last_row = text == 0 ? 0 : (start + text - 1) / cols;
    return (last_row + 1) * cols - 1 - start;
  }

  Result<void> reflowRow(const PageListNode& old_node, std::uint16_t y) noexcept {
    const Page& old_page = old_node.page;
    const Row* old_row = old_page.getRow(y);
    const std::span<const Cell> cells = old_page.getCells(old_row);
    const std::uint16_t cols = list_.cols;
    const std::span<PinEntry> row_pins = takeRowPins(y);
    std::size_t pin_next = 0;

    std::uint32_t len = static_cast<std::uint32_t>(cells.size());
    if (!old_row->wrap()) {
      while (len > 0 && emptyForTrim(cells[len - 1])) --len;
      // An empty prompt row survives as a row of one cell.
      if (len == 0 && old_row->semanticPrompt() != SemanticPrompt::none) len = 1;
    }
    // A pin in the blank space after the text (the screen cursor after a
    // prompt) keeps a cell of its own on a destination row of this row.
    if (!row_pins.empty() && row_pins.back().x >= len) {
      const std::uint64_t limit = blankPinLimit(len);
      for (PinEntry& e : row_pins) {
        if (e.x >= len && e.x > limit) e.x = static_cast<std::uint16_t>(limit);
      }
      len = std::max<std::uint32_t>(len, row_pins.back().x + 1u);
    }

    ReflowCursor& c = cursor_;
    if (len == 0) {
      // An empty row is never wrapped, so it ends its logical line even as a
      // continuation (readline's erased tail, a wide character emptied by a
      // narrow reflow): the row above counted no break at its end.
      c.pending_rows += 1;
      return {};
    }

    const Capacity cap =
        capacityAtWidth(old_page, cols, std::min<std::uint16_t>(old_page.size.rows, kFallbackPageRows));
    for (; c.pending_rows > 0; --c.pending_rows) TOLVIK_TRY(c.startNewRow(list_, cap));
    c.page_row->setSemanticPrompt(old_row->semanticPrompt());

    // Narrow cells without side data (the bulk of any scrollback) are copied
    // in runs: up to the end of the destination row or the next pin.
    const bool plain_row = !old_row->managedMemory() && !old_row->kittyVirtualPlaceholder();
    const auto plain = [plain_row](const Cell& cell) noexcept {
      if (cell.wide() != Wide::narrow) return false;
      return plain_row ||
             (!cell.hasGrapheme() && !cell.hyperlink() && cell.styleId() == 0 && !cell.isKittyPlaceholder());
    };

    for (std::uint32_t d = 0; d < len;) {
      if (c.pending_wrap) {
        c.page_row->setWrap(true);
        TOLVIK_TRY(c.startNewRow(list_, cap));
        c.page_row->setSemanticPrompt(old_row->semanticPrompt());
        c.page_row->setWrapContinuation(true);
      }
      movePinsUpTo(row_pins, pin_next, d);

      const Cell& cell = cells[d];
      if (plain(cell)) {
        std::uint32_t end = std::min<std::uint32_t>(len, d + (cols - c.x));
        if (pin_next < row_pins.size()) end = std::min<std::uint32_t>(end, row_pins[pin_next].x);
        std::uint32_t n = 1;
        while (d + n < end && plain(cells[d + n])) ++n;
        c.storeRun(cells.subspan(d, n));
        d += n;
        continue;
      }
      const ContentTag tag = cell.contentTag();
      if (tag == ContentTag::bg_color_palette || tag == ContentTag::bg_color_rgb) {
        c.storeCell(cell);
        c.advance();
        ++d;
        continue;
      }
      switch (cell.wide()) {
      case Wide::wide:
        if (cols < 2) {
          // Not even one wide character fits a row: an empty cell, and the
          // spacer tail goes with it.
          c.storeCell(Cell{});
          c.advance();
          movePinsUpTo(row_pins, pin_next, d + 1);
          d += 2;
          continue;
        }
        if (c.x + 1u == cols) {
          // The character moves whole to the next row; a spacer head fills
          // the last column of this one.
          Cell head;
          head.setWide(Wide::spacer_head);
          c.storeCell(head);
          c.pending_wrap = true;
          continue;
        }
        break;
      case Wide::spacer_tail:
        if (cols < 2) {
          ++d;
          continue;
        }
        break;
      case Wide::spacer_head:
        // Made again where the new layout needs one.
        ++d;
        continue;
      case Wide::narrow: break;
      }

      const auto copied = c.copyCell(list_, old_node, cell, cap);
      if (!copied) return fail(copied.error());
      if (*copied == ReflowCursor::CopyResult::moved) continue;
      c.advance();
      ++d;
    }
    // Every pin of the row was reached above; nothing may stay behind on a
    // page that is about to be released.
    movePinsUpTo(row_pins, pin_next, 0xFFFFFFFFu);

    if (!old_row->wrap()) c.pending_rows += 1;
    return {};
  }

  PageList& list_;
  ReflowCursor cursor_;
  std::span<PinEntry> pins_;        // every tracked pin, sorted
  std::span<PinEntry> node_pins_{}; // those of the old node being read
  std::size_t node_next_ = 0;       // the first of them not yet taken by a row
};

} // namespace

Result<void> PageList::resizeCols(std::uint16_t new_cols,
                                  std::optional<ResizeOptions::Cursor> cursor) noexcept {
  TOLVIK_ASSERT(new_cols != cols);
  const std::uint16_t old_cols = cols;
  // The cursor's cell is a point of the grid it was taken on.
  std::optional<Pin> cursor_cell;
  if (cursor) cursor_cell = pin({PointTag::active, cursor->x, cursor->y});
  cols = new_cols;
  // Every pin moves, the viewport's too: a cached row of it is stale.
  viewport_pin_row_offset.reset();

  Pin* cursor_pin = nullptr;
  std::uint64_t wraps_before = 0;
  std::uint64_t below_before = 0;
  if (cursor_cell) {
    wraps_before = continuationsUpToActiveTop(*this, *cursor_cell);
    auto tracked = trackPin(*cursor_cell);
    if (!tracked) {
      cols = old_cols;
      return fail(tracked.error());
    }
    cursor_pin = *tracked;
    below_before = rows - std::uint64_t{cursor->y} - 1;
  }
  const auto untrackCursor = [&]() noexcept {
    if (cursor_pin != nullptr) untrackPin(cursor_pin);
    cursor_pin = nullptr;
  };

  auto entries = alloc->alloc<PinEntry>(tracked_pins.count());
  if (!entries) {
    untrackCursor();
    cols = old_cols;
    return fail(Error::OutOfMemory);
  }
  const std::span<PinEntry> pins = *entries;
  {
    std::size_t i = 0;
    for (Pin* p : tracked_pins) pins[i++] = {p->node, p->y, p->x, p};
    std::sort(pins.begin(), pins.end(), entryBefore);
  }

  const Page& top_page = first->page;
  const Capacity first_cap =
      capacityAtWidth(top_page, new_cols, std::min(top_page.size.rows, top_page.capacity.rows));
  auto made = createNode(first_cap);
  if (!made) {
    alloc->free(pins);
    untrackCursor();
    cols = old_cols;
    return fail(Error::OutOfMemory);
  }
  Node* const fresh = *made;
  fresh->page.size.rows = 1;

  // From here the list has two parts: the new nodes, reachable from first
  // and last, and the old ones, reached only by the reflow. It is checked
  // once at the end.
  pause_integrity_checks += 1;
  Node* const old_first = first;
  first = fresh;
  last = fresh;

  ColumnReflow reflow(*this, fresh, pins);
  Node* unread = nullptr;
  Result<void> result = reflow.run(old_first, unread);
  total_rows = reflow.cursor().total_rows;

  if (result) {
    // Blank rows after the last text come back only through growth.
    while (result && total_rows < rows) {
      if (const auto grown = grow(); !grown) result = fail(grown.error());
    }
  }
  if (result && viewport == Viewport::pin && pinIsActive(viewport_pin->node, viewport_pin->y))
    viewport = Viewport::active;
  if (result && cursor_pin != nullptr) {
    // The blank rows under the screen cursor survive, less the rows that
    // wrapped lines above it took.
    if (const auto point = pointFromPin(PointTag::active, *cursor_pin)) {
      const std::uint64_t wraps_after = continuationsUpToActiveTop(*this, *cursor_pin);
      const std::uint64_t below_after = rows - std::uint64_t{point->y} - 1;
      const std::uint64_t added = wraps_after > wraps_before ? wraps_after - wraps_before : 0;
      const std::uint64_t needed = below_before > added ? below_before - added : 0;
      for (std::uint64_t n = below_after; result && n < needed; ++n) {
        if (const auto grown = grow(); !grown) result = fail(grown.error());
      }
    }
  }

  if (!result) {
    // The rows not reached are lost. The list is made whole again around the
    // rows copied so far: the old pages go, pins whose text went with them
    // wait at the bottom row marked garbage, and the active area is filled.
    for (Node* n = unread; n != nullptr;) {
      Node* const next = n->next;
      destroyNodeMemory(n);
      n = next;
    }
    const Pin bottom{last, static_cast<std::uint16_t>(last->page.size.rows - 1), 0, false};
    for (PinEntry& e : pins) {
      if (e.pin == nullptr) continue;
      *e.pin = bottom;
      if (e.pin == viewport_pin) viewport = Viewport::active;
      else e.pin->garbage = true;
    }
    while (total_rows < rows) {
      if (!grow()) {
        std::fputs("reflow could not rebuild the active area\n", stderr);
        std::abort();
      }
    }
    if (viewport == Viewport::pin && pinIsActive(viewport_pin->node, viewport_pin->y))
      viewport = Viewport::active;
  }

  untrackCursor();
  alloc->free(pins);
  pause_integrity_checks -= 1;
  return result;
}

} // namespace tolvik::screen
