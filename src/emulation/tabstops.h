#pragma once
// Tab stops of a terminal, one bit per column.
//
// The first 512 columns live inside the record, so common grids never
// allocate for their stops; wider grids keep the rest in a heap array made
// once, when the width is set:
//
//   column c < 512:  bit c % 8 of prealloc_stops[c / 8]
//   column c >= 512: bit c % 8 of dynamic_stops[c / 8 - 64]
//
// The default stops are every multiple of 8 from 8 up to, but excluding,
// cols - 1: column 0 and the last column never get one.

#include "core/allocator.h"
#include "core/assert.h"
#include "core/expected.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tolvik::emulation {

struct Tabstops {
  static constexpr std::size_t kPreallocColumns = 512;
  static constexpr std::size_t kInterval = 8;

  std::size_t cols = 0;
  std::span<std::uint8_t> dynamic_stops{}; // cols - 512 bytes when cols > 512, else empty
  std::array<std::uint8_t, kPreallocColumns / 8> prealloc_stops{};

  Tabstops() = default;
  Tabstops(const Tabstops&) = delete;
  Tabstops& operator=(const Tabstops&) = delete;
  Tabstops(Tabstops&& other) noexcept { *this = static_cast<Tabstops&&>(other); }
  // The target holds no heap part (released with deinit, or never made).
  Tabstops& operator=(Tabstops&& other) noexcept;

  // The default stops of a grid of `cols` columns (at least 1). OutOfMemory,
  // with nothing allocated, when the heap part cannot be had.
  static Result<Tabstops> init(Allocator& alloc, std::size_t cols) noexcept;
  // Frees the heap part; the record is empty afterwards.
  void deinit(Allocator& alloc) noexcept;

  // `col` is below `cols`.
  bool get(std::size_t col) const noexcept;
  // The first stop right of `col` and left of `limit` (at most `cols`), or
  // `limit` when there is none: a byte of stops at a time, for HT. Inline:
  // text laid out with tabs runs it once a field.
  std::size_t next(std::size_t col, std::size_t limit) const noexcept {
    TOLVIK_ASSERT(limit <= cols);
    std::size_t c = col + 1;
    if constexpr (std::endian::native == std::endian::little) {
      // In the record's columns the bytes read as words of 64 stops, bit k
      // column k of the word: the next stop is one word and a bit count away.
      while (c < limit && c < kPreallocColumns) {
        std::uint64_t word = 0;
        std::memcpy(&word, prealloc_stops.data() + c / 64 * 8, sizeof word);
        word >>= c % 64;
        if (word != 0) return std::min(c + static_cast<std::size_t>(std::countr_zero(word)), limit);
        c = (c / 64 + 1) * 64;
      }
    }
    for (; c < limit; c = (c / 8 + 1) * 8) {
      const unsigned bits = unsigned{byteOf(c)} >> (c % 8);
      if (bits != 0) return std::min(c + static_cast<std::size_t>(std::countr_zero(bits)), limit);
    }
    return limit;
  }
  void set(std::size_t col) noexcept;
  void unset(std::size_t col) noexcept;
  // Every stop cleared, in place.
  void clearAll() noexcept;
  // Every stop cleared and the default stops set again, in place.
  void reset() noexcept;

private:
  std::uint8_t& byteOf(std::size_t col) noexcept;
  std::uint8_t byteOf(std::size_t col) const noexcept {
    TOLVIK_ASSERT(col < cols);
    if (col < kPreallocColumns) [[likely]]
      return prealloc_stops[col / 8];
    const std::size_t index = col / 8 - kPreallocColumns / 8;
    TOLVIK_ASSERT(index < dynamic_stops.size());
    return dynamic_stops[index];
  }
};

} // namespace tolvik::emulation
