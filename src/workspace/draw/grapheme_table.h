#pragma once
// The map entries of the clusters in a pane's visible rows, found in one
// pass over a page's grapheme map rather than one probe of it a cluster.
//
// A probe hashes the cell's offset and lands anywhere in the map, so a
// frame of many clusters waits on a line of the map for most of them; one
// pass reads the map in order and keeps the entries whose cells lie in the
// rows asked for. Worth it where those rows hold a fair share of the
// page's clusters.

#include "core/allocator.h"
#include "core/expected.h"
#include "screen/page.h"

#include <cstdint>
#include <optional>
#include <span>

namespace tolvik::workspace::draw {

class GraphemeTable {
public:
  GraphemeTable() = default;
  GraphemeTable(const GraphemeTable&) = delete;
  GraphemeTable& operator=(const GraphemeTable&) = delete;

  // Room for `rows` rows of `cols` columns, every entry none.
  Result<void> reserve(Allocator& alloc, std::uint16_t rows, std::uint16_t cols) noexcept;
  void deinit(Allocator& alloc) noexcept;

  // The entries of `page`'s map whose cells lie in `rows` (table rows from
  // `first_row` on; null: a row not asked for), each a page row of `page`. False, nothing
  // set, where the rows' cells do not lie on the page's cell grid, so
  // that a key cannot be placed by its offset alone, or out of memory.
  // Every entry set stays until `clear`; a row is filled at most once
  // between clears.
  bool fill(Allocator& alloc, const screen::Page& page, std::span<const screen::Row* const> rows,
            std::size_t first_row) noexcept;
  // The code points of the cluster at (`row`, `col`), as the page's map
  // gives them, when `fill` covered the row.
  std::optional<std::span<const std::uint32_t>> at(const screen::Page& page, std::size_t row,
                                                   std::size_t col) const noexcept {
    const screen::CodepointSlice* slice = entries_[row * cols_ + col];
    if (slice == nullptr) return std::nullopt;
    return slice->in(page.base());
  }
  // Every entry back to none.
  void clear() noexcept;

private:
  std::span<const screen::CodepointSlice*> entries_; // rows_ x cols_
  std::span<std::uint32_t> set_;                     // the entries set since the last clear
  std::size_t set_count_ = 0;
  std::span<std::uint16_t> slot_rows_; // scratch: by cell-grid slot, the table row or none
  std::uint16_t rows_ = 0;
  std::uint16_t cols_ = 0;
};

} // namespace tolvik::workspace::draw
