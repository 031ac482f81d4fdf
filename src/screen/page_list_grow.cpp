// Growth at the bottom of the list, pruning at the byte budget (the oldest
// page recycled as the newest), erasure of the history and removal of one
// node. Growth runs for every line a shell prints: a row that fits the last
// page is a counter increment; a full last page at the budget is recycled in
// place, so steady scrolling allocates nothing once the pools are warm.
#include "core/assert.h"
#include "screen/page_list.h"

#include <algorithm>

namespace tolvik::screen {

namespace {

// The row taken into use by growth must be blank: rows out of use are kept
// blank by every operation that gives one up.
void assertBlankRow(const Page& page, std::uint16_t y) noexcept {
  if constexpr (kChecksEnabled) {
    const Row* row = page.getRow(y);
    TOLVIK_ASSERT((row->bits & Row::kFlagsMask) == 0);
    const std::span<const Cell> cells = page.getCells(row);
    TOLVIK_ASSERT(std::all_of(cells.begin(), cells.end(), [](const Cell& cell) { return cell == Cell{}; }));
    page.assertRowIntegrity(row);
  }
}

// Takes the next row of `page` into use: blank, or, when `stale` is set,
// left for the caller to write (the columns it must still clear in `stale`).
void takeRow(Page& page, std::uint16_t* stale) noexcept {
  if (stale != nullptr) {
    TOLVIK_ASSERT((page.getRow(page.size.rows)->bits & Row::kFlagsMask) == 0);
    *stale = page.appendRowUncleared();
    return;
  }
  page.appendRow();
  assertBlankRow(page, static_cast<std::uint16_t>(page.size.rows - 1));
}

} // namespace

void PageList::raiseSerialFloor(std::uint64_t floor) noexcept {
  // Serials do not always increase down the list: a node re-created for more
  // capacity, or split off, gets the newest serial wherever it lies. The
  // floor must stay at or below every node's serial, or the next check ends
  // the process.
  for (const Node* n = first; n != nullptr; n = n->next) floor = std::min(floor, n->serial);
  page_serial_min = std::max(page_serial_min, floor);
}

void PageList::linkLast(Node* node) noexcept {
  node->prev = last;
  node->next = nullptr;
  last->next = node;
  last = node;
}

void PageList::unlink(Node* node) noexcept {
  if (node->prev != nullptr) node->prev->next = node->next;
  else first = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  else last = node->prev;
  node->prev = nullptr;
  node->next = nullptr;
}

void PageList::detachFirst() noexcept {
  Node* f = first;
  const std::uint16_t f_rows = f->page.size.rows;
  unlink(f);
  total_rows -= f_rows;
  if (viewport == Viewport::pin && viewport_pin_row_offset) {
    if (*viewport_pin_row_offset < f_rows) viewport = Viewport::top;
    else *viewport_pin_row_offset -= f_rows;
  }
  for (Pin* p : tracked_pins) {
    if (p->node == f) *p = Pin{first, 0, 0, true};
  }
  viewport_pin->garbage = false; // the viewport pin is never garbage
}

Result<PageListNode*> PageList::growRow(std::uint16_t* stale) noexcept {
  const std::uint64_t budget = std::max(scrollback_budget, min_budget);
  // Whether `f`, the first page of a list of `size` bytes and `rows_now`
  // rows, goes before a new page is made: the new page would take the list
  // past its budget, and the list keeps its active area and the new row
  // without f.
  const auto prunes = [this, budget](const Node* f, std::uint64_t size, std::uint64_t rows_now) {
    return f != last && size + kStandardPageSize > budget && rows_now - f->page.size.rows + 1 >= rows;
  };

  Page& tail = last->page;
  // A last page grown past a share of the budget that took the list past it
  // takes no more rows once a page above it can go (or it is the only page):
  // its rows go to a new page, and the older pages are pruned. Otherwise one
  // page could grow far past the budget (long link addresses make rows of
  // tens of kilobytes), with no older page left to prune. A page grown less
  // fills up as any other: closing every grown page at once would make pages
  // of a few rows on colourful output, each laid out and grown afresh, and
  // leave a history of a few hundred rows.
  const bool tail_over = !isPooled(tail) && blockSize(tail) > budget / kOversizedTailShare &&
                         page_size > budget && (first == last || prunes(first, page_size, total_rows));
  if (tail.size.rows < tail.capacity.rows && !tail_over) {
    takeRow(tail, stale);
    total_rows += 1;
    assertIntegrity();
    return nullptr;
  }

  const Capacity cap = standardCapacityFor(cols);
  const bool pooled_cap = pageLayout(cap).total_size <= kStandardPageSize;
  if (prunes(first, page_size, total_rows)) {
    // Oversized pages count their whole size, so one new page may need more
    // than one old page to go: the last of them (f) is recycled or replaced,
    // the ones above it are only freed.
    Node* f = first;
    std::uint64_t size = page_size;
    std::uint64_t rows_now = total_rows;
    while (prunes(f->next, size - blockSize(f->page), rows_now - f->page.size.rows)) {
      size -= blockSize(f->page);
      rows_now -= f->page.size.rows;
      f = f->next;
    }
    const bool reusable = isPooled(f->page) && pooled_cap;
    // A page that cannot be reused is replaced: the replacement is had
    // before anything changes, so a failure leaves the list as it was.
    Node* fresh = nullptr;
    if (!reusable) {
      auto made = createNodeForAppend(cap);
      if (!made) {
        assertIntegrity();
        return fail(made.error());
      }
      fresh = *made;
    }

    while (first != f) {
      Node* dropped = first;
      detachFirst();
      raiseSerialFloor(first->serial);
      destroyNodeMemory(dropped);
    }
    detachFirst();

    Node* grown = fresh;
    if (reusable) {
      // Laid out once over the whole pooled block: the layout of the new
      // width may be larger than the layout the page had.
      // Its rows are cleared as they come into use (appendRow).
      f->page = Page::reinit(f->page, {f->page.memory.data(), kStandardPageSize}, cap);
      const std::uint64_t old_serial = f->serial;
      f->serial = page_serial++;
      grown = f;
      linkLast(f);
      raiseSerialFloor(old_serial + 1);
    } else {
      destroyNodeMemory(f);
      linkLast(fresh);
    }
    grown->page.size.rows = 0;
    takeRow(grown->page, stale);
    // An uncleared row is the caller's to check once written.
    if (stale == nullptr) grown->page.assertIntegrity();
    total_rows += 1;
    assertIntegrity();
    return grown;
  }

  // Its rows are cleared as they come into use, as a recycled page's are:
  // a block from the pool that was used before is not zeroed whole first.
  auto made = createNodeForAppend(cap);
  if (!made) {
    assertIntegrity();
    return fail(made.error());
  }
  Node* node = *made;
  linkLast(node);
  node->page.size.rows = 0;
  takeRow(node->page, stale);
  if (stale == nullptr) node->page.assertIntegrity();
  total_rows += 1;
  assertIntegrity();
  return node;
}

void PageList::destroyNode(Node* node) noexcept {
  TOLVIK_ASSERT(first != last); // never the only node
  Node* heir = node->prev != nullptr ? node->prev : node->next;
  for (Pin* p : tracked_pins) {
    if (p->node == node) {
      p->node = heir;
      p->y = 0;
      p->x = 0;
    }
  }
  const bool was_first = node == first;
  unlink(node);
  // The first node's serial bounds the serials any holder may still meet.
  if (was_first) raiseSerialFloor(first->serial);
  destroyNodeMemory(node);
}

void PageList::eraseRows() noexcept {
  const Pin top = activeTop();
  std::uint64_t erased = 0;
  // Whole pages above the active area go.
  while (first != top.node) {
    erased += first->page.size.rows;
    destroyNode(first);
  }
  const std::uint16_t e = top.y;
  if (e > 0) {
    Page& page = top.node->page;
    // The kept rows move up by swapping headers; the cells follow them.
    Row* rows_base = page.getRow(0);
    for (std::uint32_t i = 0; i + e < page.size.rows; ++i) {
      std::swap(rows_base[i], rows_base[i + e]);
      rows_base[i].setDirty(true);
    }
    // The erased rows, now at the bottom, are given up blank.
    page.resetRows(static_cast<std::uint16_t>(page.size.rows - e), page.size.rows);
    for (Pin* p : tracked_pins) {
      if (p->node != top.node) continue;
      if (p->y < e) {
        p->y = 0;
        p->x = 0;
      } else {
        p->y = static_cast<std::uint16_t>(p->y - e);
      }
    }
    page.size.rows = static_cast<std::uint16_t>(page.size.rows - e);
    erased += e;
    page.assertIntegrity();
  }
  total_rows -= erased;
  fixupViewport(erased);
  assertIntegrity();
}

} // namespace tolvik::screen
