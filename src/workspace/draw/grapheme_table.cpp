#include "workspace/draw/grapheme_table.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

namespace tolvik::workspace::draw {

namespace {
constexpr std::uint16_t kNoRow = UINT16_MAX;
} // namespace

Result<void> GraphemeTable::reserve(Allocator& alloc, std::uint16_t rows, std::uint16_t cols) noexcept {
  if (rows == rows_ && cols == cols_) return {};
  alloc.free(entries_);
  alloc.free(set_);
  entries_ = {};
  set_ = {};
  set_count_ = 0;
  rows_ = cols_ = 0;
  const std::size_t count = std::size_t{rows} * cols;
  auto entries = alloc.alloc<const screen::CodepointSlice*>(count);
  if (!entries) return fail(entries.error());
  auto set = alloc.alloc<std::uint32_t>(count);
  if (!set) {
    alloc.free(*entries);
    return fail(set.error());
  }
  entries_ = *entries;
  set_ = *set;
  rows_ = rows;
  cols_ = cols;
  return {};
}

void GraphemeTable::deinit(Allocator& alloc) noexcept {
  alloc.free(entries_);
  alloc.free(set_);
  alloc.free(slot_rows_);
  entries_ = {};
  set_ = {};
  slot_rows_ = {};
  set_count_ = 0;
  rows_ = cols_ = 0;
}

bool GraphemeTable::fill(Allocator& alloc, const screen::Page& page, std::span<const screen::Row* const> rows,
                         std::size_t first_row) noexcept {
  const std::uint32_t cols = page.size.cols;
  const std::uint32_t stride = std::uint32_t{page.capacity.cols} * sizeof(screen::Cell);
  if (stride == 0 || cols > page.capacity.cols || cols > cols_ || first_row > rows_ ||
      rows.size() > rows_ - first_row)
    return false;
  if (slot_rows_.size() < page.capacity.rows) {
    auto made = alloc.alloc<std::uint16_t>(page.capacity.rows);
    if (!made) return false;
    alloc.free(slot_rows_);
    slot_rows_ = *made;
  }
  std::fill_n(slot_rows_.data(), page.capacity.rows, kNoRow);
  // Each row's cells must start on a slot of the grid, a slot of their own:
  // then a key names the cell of one row and column, found by division.
  const std::uint32_t grid = page.cells.offset;
  std::uint32_t lo = UINT32_MAX;
  std::uint32_t hi = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (rows[k] == nullptr) continue;
    const std::uint32_t at = rows[k]->cells().offset;
    if (at < grid || (at - grid) % stride != 0) return false;
    const std::uint32_t slot = (at - grid) / stride;
    if (slot >= page.capacity.rows || slot_rows_[slot] != kNoRow) return false;
    slot_rows_[slot] = static_cast<std::uint16_t>(first_row + k);
    lo = std::min(lo, at);
    hi = std::max(hi, at + stride);
  }
  if (lo >= hi) return true;
  const std::size_t set_before = set_count_;
  bool overflowed = false;
  const std::uint32_t span = hi - lo;
  // 2^32 / stride, rounded up: x * reciprocal / 2^32 exceeds x / stride by
  // less than one for every 32-bit x.
  const std::uint64_t reciprocal = (std::uint64_t{1} << 32) / stride + 1;
  const std::byte* base = page.base();
  auto take = [&](std::uint32_t key, const screen::CodepointSlice& slice) __attribute__((always_inline)) {
    const std::uint32_t from_grid = key - grid;
    // The quotient by the stride through a multiply: it is the quotient or
    // one more, which the remainder tells.
    auto slot = static_cast<std::uint32_t>((std::uint64_t{from_grid} * reciprocal) >> 32);
    if (std::uint64_t{slot} * stride > from_grid) --slot;
    const std::uint32_t byte = from_grid - slot * stride;
    if (byte % sizeof(screen::Cell) != 0 || byte / sizeof(screen::Cell) >= cols) return;
    const std::uint16_t row = slot_rows_[slot];
    if (row == kNoRow) return;
    const std::size_t i = std::size_t{row} * cols_ + byte / sizeof(screen::Cell);
    // Every key names a cell of its own, so no entry is set twice and the
    // list has room for all; the entry is not read first, which would wait
    // on a line of the table for each.
    if (set_count_ == set_.size()) {
      overflowed = true;
      return;
    }
    set_[set_count_++] = static_cast<std::uint32_t>(i);
    entries_[i] = &slice;
    // The signature reads the entry soon after, in another order.
    __builtin_prefetch(&slice);
  };
  const screen::GraphemeMap& map = page.grapheme_map;
  const std::uint32_t n = map.capacity(base);
  if (n == 0 || map.count(base) == 0) return true;
  const std::uint8_t* meta = map.metadata.ptr(base);
  // The map's key and value arrays, read only.
  const std::uint32_t* keys = &map.keyAt(const_cast<std::byte*>(base), 0);
  const screen::CodepointSlice* values = &map.valueAt(base, 0);
  std::uint32_t slot = 0;
#if defined(__SSE4_1__)
  // Sixteen slots a step: the used ones (the metadata's high bit) whose key
  // lies in the rows' span, found without a branch a slot, since most keys
  // lie in rows not asked for. Keys of slots not used are read, never taken.
  const __m128i low = _mm_set1_epi32(static_cast<int>(lo));
  const __m128i last = _mm_set1_epi32(static_cast<int>(span - 1));
  auto inSpan = [&](std::uint32_t at) {
    const __m128i from = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + at)), low);
    const __m128i in = _mm_cmpeq_epi32(_mm_min_epu32(from, last), from);
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(in)));
  };
  for (; slot + 16 <= n; slot += 16) {
    auto taken = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(meta + slot))));
    if (taken == 0) continue;
    taken &= inSpan(slot) | inSpan(slot + 4) << 4 | inSpan(slot + 8) << 8 | inSpan(slot + 12) << 12;
    for (; taken != 0; taken &= taken - 1) {
      const std::uint32_t at = slot + static_cast<std::uint32_t>(std::countr_zero(taken));
      take(keys[at], values[at]);
    }
  }
#endif
  for (; slot < n; ++slot)
    if ((meta[slot] & screen::GraphemeMap::kUsed) != 0 && keys[slot] - lo < span)
      take(keys[slot], values[slot]);
  if (overflowed) {
    // Not reached (see above); were it, the rows are left to lookups.
    for (std::size_t i = set_before; i < set_count_; ++i) entries_[set_[i]] = nullptr;
    set_count_ = set_before;
    return false;
  }
  return true;
}

void GraphemeTable::clear() noexcept {
  for (std::size_t i = 0; i < set_count_; ++i) entries_[set_[i]] = nullptr;
  set_count_ = 0;
}

} // namespace tolvik::workspace::draw
