/*
 * Builds, moves and edits a bitmap of tab stops split between an inline array and a heap span.
 * Single-stop access goes through byteOf, which picks the part, and maskOf, which picks the bit.
 * No destructor frees the span, so the owner must call deinit.
 */
#include "emulation/tabstops.h"

#include "core/assert.h"

#include <algorithm>
#include <bit>

namespace tolvik::emulation {

Tabstops& Tabstops::operator=(Tabstops&& other) noexcept {
  if (this == &other) return *this;
  // A live heap part here would be lost: the owner frees it before moving in.
  TOLVIK_ASSERT(dynamic_stops.empty());
  cols = other.cols;
  dynamic_stops = other.dynamic_stops;
  prealloc_stops = other.prealloc_stops;
  // The span is only a view, so the source is emptied to leave one record that frees the bytes.
  other.cols = 0;
  other.dynamic_stops = {};
  other.prealloc_stops = {};
  return *this;
}

Result<Tabstops> Tabstops::init(Allocator& alloc, std::size_t cols) noexcept {
  TOLVIK_ASSERT(cols >= 1);
  Tabstops stops;
  stops.cols = cols;
  if (cols > kPreallocColumns) {
    // Value-initialised: the heap part starts zero-filled.
    auto bytes = alloc.alloc<std::uint8_t>(cols - kPreallocColumns);
    if (!bytes) return fail(bytes.error());
    stops.dynamic_stops = *bytes;
  }
  // Comes after cols and the heap part are in place, since set reaches both through byteOf.
  stops.reset();
  return stops;
}

void Tabstops::deinit(Allocator& alloc) noexcept {
  alloc.free(dynamic_stops);
  dynamic_stops = {};
  prealloc_stops = {};
  cols = 0;
}

std::uint8_t& Tabstops::byteOf(std::size_t col) noexcept {
  TOLVIK_ASSERT(col < cols);
  if (col < kPreallocColumns) return prealloc_stops[col / 8];
  // Column 520 gives 65 - 64, so byte 1 of the heap part.
  const std::size_t index = col / 8 - kPreallocColumns / 8;
  TOLVIK_ASSERT(index < dynamic_stops.size());
  return dynamic_stops[index];
}

namespace {
std::uint8_t maskOf(std::size_t col) noexcept { return static_cast<std::uint8_t>(1u << (col % 8)); }
} // namespace

bool Tabstops::get(std::size_t col) const noexcept { return (byteOf(col) & maskOf(col)) != 0; }

void Tabstops::set(std::size_t col) noexcept { byteOf(col) |= maskOf(col); }

void Tabstops::unset(std::size_t col) noexcept { byteOf(col) &= static_cast<std::uint8_t>(~maskOf(col)); }

void Tabstops::clearAll() noexcept {
  prealloc_stops.fill(0);
  std::fill(dynamic_stops.begin(), dynamic_stops.end(), std::uint8_t{0});
}

void Tabstops::reset() noexcept {
  clearAll();
  // 80 columns get stops 8 to 72. Writing col + 1 instead of cols - 1 avoids wrapping at cols 0.
  for (std::size_t col = kInterval; col + 1 < cols; col += kInterval) set(col);
}

} // namespace tolvik::emulation
