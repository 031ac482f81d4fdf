/*
 * Maps a failed row copy's error to the growth or rebuild the destination page needs, and supplies
 * the fallback for a page that can get neither. The fallback copies one cell per call, so a
 * failure costs only that cell a part, then rebuilds a whole row's summary flags from what
 * arrived.
 */
#include "screen/row_copy.h"

#include "core/assert.h"

#include <algorithm>

namespace tolvik::screen {

std::optional<CapacityAdjustment> capacityAdjustmentFor(Error err) noexcept {
  switch (err) {
  case Error::StyleSetOutOfMemory: return CapacityAdjustment{false, CapacityField::styles};
  case Error::StringAllocOutOfMemory: return CapacityAdjustment{false, CapacityField::string_bytes};
  case Error::HyperlinkSetOutOfMemory:
  case Error::HyperlinkMapOutOfMemory: return CapacityAdjustment{false, CapacityField::hyperlink_bytes};
  case Error::GraphemeMapOutOfMemory:
  case Error::GraphemeAllocOutOfMemory: return CapacityAdjustment{false, CapacityField::grapheme_bytes};
  // The field is only a filler here: adjustment() returns none when rebuild_only is set.
  case Error::StyleSetNeedsRehash:
  case Error::HyperlinkSetNeedsRehash: return CapacityAdjustment{true, CapacityField::styles};
  default: return std::nullopt;
  }
}

bool clonePartialRowLossy(Page& dst, const Page& src, Row* dst_row, const Row* src_row, std::uint16_t x_start,
                          std::uint16_t x_end) noexcept {
  x_end = std::min({x_end, dst.size.cols, src.size.cols});
  // Clamped after x_end, so a start past the edge gives an empty range: 90 to 100 on 80 columns
  // becomes 80 to 80, and the result is true.
  x_start = std::min(x_start, x_end);
  // Needs the destination's full width: 60 source columns into 80 leave this false, and the row
  // flags are not taken over.
  const bool whole_row = x_end - x_start >= dst.size.cols;
  constexpr std::uint64_t managed = std::uint64_t{1} << Row::kGrapheme | std::uint64_t{1} << Row::kStyled |
                                    std::uint64_t{1} << Row::kHyperlink;

  bool complete = true;
  // A wide character is two cells: between them the row is not whole.
  dst.pause_integrity_checks += 1;
  if (whole_row) {
    // The source's flags, but the summaries of what the cells hold are the
    // cells' own: they are set again as the cells come in.
    dst_row->bits =
        (src_row->bits & Row::kFlagsMask & ~managed) | (dst_row->bits & (managed | ~Row::kFlagsMask));
  }
  for (std::uint16_t x = x_start; x < x_end; ++x) {
    if (!dst.clonePartialRowFrom(src, dst_row, src_row, x, static_cast<std::uint16_t>(x + 1)))
      complete = false;
  }
  if (whole_row) {
    const std::span<const Cell> cells = dst.getCells(dst_row);
    // Read from the destination cells, since a part lost in the copy must not stay flagged.
    dst_row->setGrapheme(
        std::any_of(cells.begin(), cells.end(), [](const Cell& c) { return c.hasGrapheme(); }));
    dst_row->setHyperlink(
        std::any_of(cells.begin(), cells.end(), [](const Cell& c) { return c.hyperlink(); }));
    dst_row->setStyled(
        std::any_of(cells.begin(), cells.end(), [](const Cell& c) { return c.styleId() != 0; }));
  }
  dst.pause_integrity_checks -= 1;
  dst.assertRowIntegrity(dst_row);
  return complete;
}

} // namespace tolvik::screen
