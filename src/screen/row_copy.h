#pragma once
// Copying rows between pages when the destination page may be too small.
//
// A copy that fails for want of room in the destination (one of the page
// capacity errors) is answered by re-creating that page with more of what
// ran out and copying again. When the page cannot grow any further (a set at
// its 16-bit bound) or no memory is left, the caller may copy the row cell by
// cell instead, every cell keeping what fits: its character always, its
// grapheme, link and style while the page has room for them. A program can
// fill a page's link set on purpose, so that case must leave a consistent
// screen, not stop it.

#include "core/error.h"
#include "core/expected.h"
#include "screen/page.h"
#include "screen/page_list.h"

#include <cstdint>
#include <optional>

namespace tolvik::screen {

// What a failed row copy asks of the destination page: the field to grow,
// or none when the page only needs its sets rebuilt.
struct CapacityAdjustment {
  bool rebuild_only = false;
  CapacityField field = CapacityField::styles;

  std::optional<CapacityField> adjustment() const noexcept {
    if (rebuild_only) return std::nullopt;
    return field;
  }
};
// None when the error is not a page capacity error.
std::optional<CapacityAdjustment> capacityAdjustmentFor(Error err) noexcept;

// Copies cells [x_start, x_end) of `src_row` into `dst_row` one cell at a
// time; a cell that does not fit whole is copied without the part that
// failed (Page.clonePartialRowFrom's rule for its failing cell: its
// character stays). A whole-row copy takes the source's row flags. Never
// fails; false when some cell lost a part.
bool clonePartialRowLossy(Page& dst, const Page& src, Row* dst_row, const Row* src_row, std::uint16_t x_start,
                          std::uint16_t x_end) noexcept;

// Re-creating a page stops after this many attempts for one row copy (each
// doubles a field, so real growth ends far sooner).
inline constexpr int kMaxRowCopyGrowth = 40;

// Copies cells [x_start, x_end) of row `src_y` of `src` into row `dst_y` of
// `*dst`, re-creating the destination page through `grow(node, adjustment)`
// (→ Result<PageListNode*>) whenever the copy fails for want of room; `*dst`
// follows the re-created node. The error of a growth that failed
// (OutOfSpace, OutOfMemory) is returned with the row as the last copy left
// it: valid, the cells from the failing one on blank or partial.
template <class Grow>
Result<void> cloneRowGrowing(PageListNode** dst, std::uint16_t dst_y, const Page& src, std::uint16_t src_y,
                             std::uint16_t x_start, std::uint16_t x_end, Grow&& grow) noexcept {
  for (int attempt = 0;; ++attempt) {
    Page& page = (*dst)->page;
    const Result<void> copied =
        page.clonePartialRowFrom(src, page.getRow(dst_y), src.getRow(src_y), x_start, x_end);
    if (copied) return {};
    const std::optional<CapacityAdjustment> need = capacityAdjustmentFor(copied.error());
    if (!need) return copied; // not a capacity error: nothing to grow
    if (attempt == kMaxRowCopyGrowth) return fail(Error::OutOfSpace);
    Result<PageListNode*> grown = grow(*dst, need->adjustment());
    if (!grown) return fail(grown.error());
    *dst = *grown;
  }
}

} // namespace tolvik::screen
