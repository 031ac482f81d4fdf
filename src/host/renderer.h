#pragma once
// The renderer's record of what the host terminal shows: one `LastCell` per
// frame cell, holding copies of the bytes last written there. The renderer
// itself is `HostTerminal::render` and `HostTerminal::resize`
// (renderer.cpp): it diffs the frame against these cells and writes only
// what changed.
//
// Text copies live in the host terminal's frame arena, which a resize drops
// whole; a copy is overwritten in place when the new bytes fit its block and
// moves to a new arena block only when they do not, so steady rendering
// allocates nothing.

#include "host/host_screen.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace tolvik::host {

// A byte list owned through the frame arena.
//
//   data ──> [ bytes ... size | spare ... capacity ]   (capacity 0: static text,
//                                                        never written through)
struct LastBytes {
  const char* data = nullptr;
  std::uint32_t size = 0;
  std::uint32_t capacity = 0;

  static LastBytes literal(std::string_view text) noexcept {
    return {text.data(), static_cast<std::uint32_t>(text.size()), 0};
  }
  std::string_view view() const noexcept { return {data, size}; }
  bool equals(std::string_view bytes) const noexcept {
    return bytes.size() == size && (size == 0 || std::memcmp(bytes.data(), data, size) == 0);
  }
};

// A short text packed into one word, for comparing a cell's text without
// touching the copy: with up to 8 bytes the word and the length together
// determine the text (the first and the last four bytes overlap); longer
// texts share words, so equal words then still need the bytes compared.
inline std::uint64_t packedText(std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  auto byte = [p](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
  if (n >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    return static_cast<std::uint64_t>(head) | static_cast<std::uint64_t>(tail) << 32;
  }
  // Most cells hold one byte: it alone is the word.
  std::uint64_t word = n == 0 ? 0 : byte(0);
  if (n > 1) word |= byte(1) << 8;
  if (n > 2) word |= byte(2) << 16;
  return word;
}
inline constexpr std::size_t kPackedTextMax = 8;

struct LastCell {
  // `packedText` of `grapheme`.
  std::uint64_t grapheme_word = ' ';
  LastBytes grapheme = LastBytes::literal(" ");
  LastBytes uri;
  LastBytes uri_id;
  // Kept at the default: the scale is not compared.
  HostCellScale scale;
  HostStyle style;
  // Covered by a wide cell to its left and not examined: the next render
  // writes whatever the frame has here.
  bool skipped = false;
  bool is_default = true;
  // Under a scaled cell written in this render; cleared at the start of each.
  bool covered = false;
};
static_assert(std::is_trivially_destructible_v<LastCell>, "last cells live in an arena");

} // namespace tolvik::host
