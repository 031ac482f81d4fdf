// The list-level check that every structural operation and scroll ends
// with: the hand-kept row total, the serial floor, the tracked pins and the
// viewport anchor against the nodes themselves.
#include "core/assert.h"
#include "core/log.h"
#include "screen/page_list.h"

#include <cstdio>
#include <cstdlib>

namespace tolvik::screen {

namespace {
using ull = unsigned long long;
} // namespace

// Stops at the first violation and returns its error, so later checks may rely on what earlier
// ones proved.
Result<void> PageList::verifyIntegrity() const noexcept {
  // A count rather than a flag, so pauses can nest. resizeCols raises it while the list is split
  // into old and new nodes, when the totals cannot agree; success then means only that nothing was
  // checked.
  if (pause_integrity_checks != 0) return {};
  TOLVIK_ASSERT(!viewport_pin->garbage); // the viewport pin is never garbage

  std::uint64_t sum = 0;
  for (const Node* node = first; node != nullptr; node = node->next) {
    if (node->serial < page_serial_min) {
      TOLVIK_LOG_WARN("page_list", "PageList integrity violation: page serial too low serial=%llu min=%llu",
                      static_cast<ull>(node->serial), static_cast<ull>(page_serial_min));
      return fail(Error::PageSerialInvalid);
    }
    sum += node->page.size.rows;
  }
  if (sum != total_rows) {
    TOLVIK_LOG_WARN("page_list", "PageList integrity violation: total_rows mismatch cached=%llu actual=%llu",
                    static_cast<ull>(total_rows), static_cast<ull>(sum));
    return fail(Error::TotalRowsMismatch);
  }

  // Garbage pins are held to the same bounds: the mark excuses a pin's lost text, not a position
  // outside the list.
  for (const Pin* p : tracked_pins) {
    // The node is looked for before it is read: a stale pin may point at a
    // node that was given back.
    if (!containsNode(p->node) || p->y >= p->node->page.size.rows || p->x >= p->node->page.size.cols)
      return fail(Error::TrackedPinInvalid);
  }

  if (viewport == Viewport::pin) {
    // Counting starts at the bottom and takes in the pin's whole page, so the rows above the pin
    // on that page come off afterwards.
    std::uint64_t rows_to_bottom = 0;
    bool found = false;
    for (const Node* node = last; node != nullptr; node = node->prev) {
      rows_to_bottom += node->page.size.rows;
      if (node == viewport_pin->node) {
        found = true;
        break;
      }
    }
    if (!found) {
      TOLVIK_LOG_WARN("page_list", "PageList integrity violation: viewport pin not in list");
      return fail(Error::ViewportPinOffsetMismatch);
    }
    // With pages of 60 and 40 rows and the pin at y 10 of the second, rows_below is 40 - 10 = 30
    // and offset is 100 - 30 = 70.
    const std::uint64_t rows_below = rows_to_bottom - viewport_pin->y;
    const std::uint64_t offset = total_rows - rows_below;
    // An empty cache is valid, since resizing and reset clear it; only a stored value can
    // disagree.
    if (viewport_pin_row_offset && *viewport_pin_row_offset != offset) {
      TOLVIK_LOG_WARN("page_list",
                      "PageList integrity violation: viewport pin offset mismatch cached=%llu actual=%llu",
                      static_cast<ull>(*viewport_pin_row_offset), static_cast<ull>(offset));
      return fail(Error::ViewportPinOffsetMismatch);
    }
    // rows_below includes the pin's own row, so equality passes: the viewport then ends exactly on
    // the last row.
    if (rows_below < rows) {
      TOLVIK_LOG_WARN("page_list",
                      "PageList integrity violation: viewport pin rows too small rows=%llu needed=%llu",
                      static_cast<ull>(rows_below), static_cast<ull>(rows));
      return fail(Error::ViewportPinInsufficientRows);
    }
  }
  return {};
}

void PageList::verifyIntegrityOrCrash() const noexcept {
  if (const Result<void> ok = verifyIntegrity(); !ok) logPageListIntegrityCrash(ok.error());
}

[[noreturn]] void logPageListIntegrityCrash(Error err) noexcept {
  const std::string_view name = errorName(err);
  // A string_view need not end in a null byte, hence the explicit length.
  TOLVIK_LOG_ERR("page_list", "PageList integrity check failed: error.%.*s", static_cast<int>(name.size()),
                 name.data());
  std::fprintf(stderr, "PageList integrity check failed\n");
  std::abort();
}

} // namespace tolvik::screen
