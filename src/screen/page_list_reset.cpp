#include "core/log.h"
#include "screen/page_list.h"

#include <cstdio>
#include <cstdlib>

namespace tolvik::screen {

void PageList::reset() noexcept {
  const auto per_page = kStandardCapacity.adjust({cols});
  const std::size_t rows_per_page = per_page ? per_page->rows : kFallbackPageRows;
  const std::size_t pages_needed = rows == 0 ? 0 : (rows - 1u) / rows_per_page + 1;

  // Blocks of their own go back to the system beyond the few the pool keeps
  // for the pages that grow again.
  for (Node* node = first; node != nullptr; node = node->next) {
    if (!isPooled(node->page)) page_pool.giveOversized(node->page.memory, 0);
  }
  // Every node and pooled block is free again at once; the pools keep what
  // the new pages take, so the rebuild below allocates nothing.
  page_pool.reset(pages_needed);
  node_pool.reset(pages_needed);
  first = nullptr;
  last = nullptr;
  page_size = 0;

  // New nodes get fresh serials and the floor follows, so a serial that a
  // holder kept from before the reset is recognisably stale.
  auto pages = initPages(node_pool, page_pool, page_serial, cols, rows);
  if (!pages) {
    std::fprintf(stderr, "initPages failed\n");
    std::abort();
  }
  first = pages->first;
  last = pages->last;
  page_size = pages->page_size;
  page_pool.trimOversized(page_size);
  page_serial_min = first->serial;
  total_rows = rows;

  // The text every pin followed is gone; the viewport pin alone stays valid.
  for (Pin* p : tracked_pins) {
    *p = Pin{first, 0, 0, p != viewport_pin};
  }
  viewport = Viewport::active;
  viewport_pin_row_offset.reset();

  if (const Result<void> ok = verifyIntegrity(); !ok) logPageListIntegrityCrash(ok.error());
}

} // namespace tolvik::screen
