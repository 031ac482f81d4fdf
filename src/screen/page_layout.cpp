/*
 * Computes where each region of a page's block lies, and how many rows fit once the column count
 * changes. pageLayout chains the regions, each starting at the end of the one before, rounded up
 * where alignment asks for it. Capacity::adjust works backwards from that result: it subtracts the
 * regions that depend on neither rows nor columns and divides the remainder into rows.
 */
#include "screen/page_layout.h"

#include "screen/cell.h"

namespace tolvik::screen {

namespace {
// Gives 1 for 0 and 8 for 5. `n` must not exceed 2^63, or `p` would shift out to 0 and the loop
// never end.
std::uint64_t ceilPowerOfTwo(std::uint64_t n) noexcept {
  std::uint64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

std::uint32_t graphemeMapCapacity(const Capacity& cap) noexcept {
  // Caught here because ceilPowerOfTwo would turn 0 into 1.
  if (cap.grapheme_bytes == 0) return 0;
  const std::uint64_t chunks =
      (std::uint64_t{cap.grapheme_bytes} + GraphemeAlloc::kChunkSize - 1) / GraphemeAlloc::kChunkSize;
  return static_cast<std::uint32_t>(ceilPowerOfTwo(chunks));
}

std::uint64_t hyperlinkEntries(const Capacity& cap) noexcept {
  return cap.hyperlink_bytes / kHyperlinkEntryBytes;
}

std::uint32_t hyperlinkMapCapacity(const Capacity& cap) noexcept {
  const std::uint64_t entries = hyperlinkEntries(cap);
  if (entries == 0) return 0;
  // Sixteen slots per entry: 192 bytes make 4 entries and 64 slots. The largest u16 budget makes
  // 1,365 entries and 32,768 slots, so the cast loses nothing.
  return static_cast<std::uint32_t>(ceilPowerOfTwo(16 * entries));
}
} // namespace

PageLayout pageLayout(const Capacity& cap) noexcept {
  PageLayout l;
  l.rows_start = 0;
  l.rows_size = std::uint64_t{cap.rows} * sizeof(Row);
  l.cells_start = l.rows_start + l.rows_size;
  // Widened before multiplying, as 65,535 x 65,535 cells do not fit 32-bit arithmetic.
  l.cells_size = std::uint64_t{cap.rows} * cap.cols * sizeof(Cell);

  l.styles_start = l.cells_start + l.cells_size;
  l.styles_layout = StyleSet::layout(cap.styles);

  // The style items are 36 bytes, so their region can end off a multiple of 8.
  l.grapheme_alloc_start = alignForward(l.styles_start + l.styles_layout.total_size, 8);
  l.grapheme_alloc_layout = GraphemeAlloc::layout(cap.grapheme_bytes);

  l.grapheme_map_start = l.grapheme_alloc_start + l.grapheme_alloc_layout.total_size;
  l.grapheme_map_layout = GraphemeMap::layout(graphemeMapCapacity(cap));

  l.string_alloc_start = l.grapheme_map_start + l.grapheme_map_layout.total_size;
  l.string_alloc_layout = StringAlloc::layout(cap.string_bytes);

  l.hyperlink_set_start = l.string_alloc_start + l.string_alloc_layout.total_size;
  l.hyperlink_set_layout = HyperlinkSet::layout(hyperlinkEntries(cap));

  l.hyperlink_map_start = alignForward(l.hyperlink_set_start + l.hyperlink_set_layout.total_size, 4);
  l.hyperlink_map_layout = HyperlinkMap::layout(hyperlinkMapCapacity(cap));

  l.total_size = alignForward(l.hyperlink_map_start + l.hyperlink_map_layout.total_size, kPageAlign);
  return l;
}

Result<Capacity> Capacity::adjust(Adjustment adjustment) const noexcept {
  if (!adjustment.cols) return *this;
  const PageLayout l = pageLayout(*this);
  // What is left for row headers and cells once every other region of the
  // same block is set aside.
  std::uint64_t available =
      l.total_size - l.hyperlink_map_layout.total_size - l.hyperlink_set_layout.total_size;
  available &= ~std::uint64_t{7};
  available -= l.string_alloc_layout.total_size + l.grapheme_map_layout.total_size +
               l.grapheme_alloc_layout.total_size + l.styles_layout.total_size;
  const std::uint64_t new_cols = *adjustment.cols;
  // A row costs one 8-byte header plus 8 bytes per cell: at 80 columns that is 81 words, so
  // 100,000 bytes hold 154 rows.
  const std::uint64_t new_rows = available / 8 / (new_cols + 1);
  if (new_rows == 0) return fail(Error::OutOfMemory);
  Capacity adjusted = *this;
  adjusted.cols = *adjustment.cols;
  // More rows than a u16 can count still fit the block; the page holds the most it can count.
  adjusted.rows = new_rows > 0xFFFF ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(new_rows);
  return adjusted;
}

} // namespace tolvik::screen
