#pragma once
// The renderer's record of what the host terminal shows: one `LastCell` and
// one `LastText` per frame cell, holding what was last written there. The
// renderer itself is `HostTerminal::render` and `HostTerminal::resize`
// (renderer.cpp): it diffs the frame against these cells and writes only
// what changed.
//
// Text copies live in the host terminal's frame arena, which a resize drops
// whole; a copy is overwritten in place when the new bytes fit its block and
// moves to a new arena block only when they do not, so steady rendering
// allocates nothing.

#include "host/host_screen.h"

#include <cstddef>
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
    if (bytes.size() != size) return false;
    // Most texts are one byte: no call for them.
    if (size <= 1) return size == 0 || bytes[0] == data[0];
    return std::memcmp(bytes.data(), data, size) == 0;
  }
};

// A text of up to 7 bytes as one word: the bytes in order from the low end
// and the length in the top byte, so that equal keys mean equal texts.
// Longer texts all share `kLongTextKey`, which no short text has; their
// bytes must be compared.
inline constexpr std::size_t kShortTextMax = 7;
inline constexpr std::uint64_t kLongTextKey = ~std::uint64_t{0};

inline std::uint64_t textKey(std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n > kShortTextMax) return kLongTextKey;
  std::uint64_t word = static_cast<std::uint64_t>(n) << 56;
  if (n >= 4) {
    // Two overlapping loads: the first four bytes and the last four, of
    // which the bytes past the fourth are shifted into place.
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    return word | head | (static_cast<std::uint64_t>(tail) >> (8 * (8 - n))) << 32;
  }
  if (n >= 2) {
    // The same for two bytes: the first two and the last two, which for a
    // text of two are the same.
    std::uint16_t head;
    std::uint16_t tail;
    std::memcpy(&head, p, 2);
    std::memcpy(&tail, p + n - 2, 2);
    return word | head | static_cast<std::uint64_t>(tail) << (8 * (n - 2));
  }
  if (n == 1) word |= static_cast<unsigned char>(p[0]);
  return word;
}

// What the renderer last wrote into one cell, in the 24 bytes it compares
// the frame cell with; the copies of the bytes live apart, in `LastText`, and
// are read only where the key cannot decide. Change the flags through the
// setters, which keep `match_key` in step.
struct LastCell {
  // `textKey` of the grapheme copy, its top bit flipped while the cell is
  // skipped, covered or linked or its text is long: such a cell then never
  // matches the key of a frame cell (whose top byte is a length up to 7 or
  // all ones), so the run loop decides on the key alone without looking at
  // the flags, and long texts go on to have their bytes compared.
  std::uint64_t match_key = textKey(" ");
  HostStyle style;
  // Always 1, right after the style as in a frame cell.
  std::uint8_t width = 1;
  // The flags share the byte that follows the width, as a frame cell's
  // `is_default` does: `is_default` in the low bit, the others above it.
  // The run loop compares style, width and this byte of a one-column cell
  // as one run of bytes, so a cell whose other flags are set never matches
  // there either.
  bool is_default : 1 = true;
  // Covered by a wide cell to its left and not examined: the next render
  // writes whatever the frame has here.
  bool skipped : 1 = false;
  // Under a scaled cell written in this render; cleared at the start of each.
  bool covered : 1 = false;
  // Either link copy holds bytes.
  bool linked : 1 = false;
  // The grapheme copy is longer than a key holds.
  bool long_text : 1 = false;

  static constexpr std::uint64_t kFlagged = std::uint64_t{1} << 63;
  // The bits of the flag byte, as the bit-fields above lie from its low
  // end (a test checks them), for loops that test one flag with one
  // instruction.
  static constexpr std::uint8_t kSkippedBit = 1 << 1;
  static constexpr std::uint8_t kCoveredBit = 1 << 2;
  static constexpr std::uint8_t kLinkedBit = 1 << 3;
  static constexpr std::uint8_t kLongTextBit = 1 << 4;

  std::uint8_t flagBits() const noexcept {
    std::uint8_t bits;
    std::memcpy(&bits, reinterpret_cast<const char*>(this) + offsetof(LastCell, width) + 1, sizeof bits);
    return bits;
  }

  std::uint64_t graphemeKey() const noexcept { return match_key ^ flaggedBit(); }
  // Marks the cell skipped; its key keeps the flag bit if another flag had
  // set it already.
  void skip() noexcept {
    if ((flagBits() & (kSkippedBit | kCoveredBit | kLinkedBit | kLongTextBit)) == 0) match_key ^= kFlagged;
    skipped = true;
  }
  void setCovered(bool value) noexcept { update(skipped, value, linked); }
  void set(std::uint64_t grapheme_key, bool is_linked) noexcept {
    skipped = false;
    linked = is_linked;
    long_text = grapheme_key == kLongTextKey;
    match_key = grapheme_key ^ flaggedBit();
  }

private:
  std::uint64_t flaggedBit() const noexcept {
    return skipped || covered || linked || long_text ? kFlagged : 0;
  }
  void update(bool is_skipped, bool is_covered, bool is_linked) noexcept {
    const std::uint64_t key = graphemeKey();
    skipped = is_skipped;
    covered = is_covered;
    linked = is_linked;
    match_key = key ^ flaggedBit();
  }
};
static_assert(sizeof(LastCell) == 24 && std::is_trivially_destructible_v<LastCell>,
              "last cells live in an arena");
static_assert(offsetof(LastCell, width) == offsetof(LastCell, style) + sizeof(HostStyle));
static_assert(offsetof(LastCell, width) + 2 == sizeof(LastCell), "the flags are the byte after the width");
static_assert(offsetof(HostCell, width) == offsetof(HostCell, style) + sizeof(HostStyle));
static_assert(offsetof(HostCell, is_default) == offsetof(HostCell, width) + 1);

// The copies of the bytes last written into one cell, beside its `LastCell`.
// A text no longer than a key is held by the key itself, so the grapheme
// copy is read only for longer texts and may lag behind a short one.
struct LastText {
  LastBytes grapheme = LastBytes::literal(" ");
  LastBytes uri;
  LastBytes uri_id;
  // Kept at the default: the scale is not compared.
  HostCellScale scale;
};
static_assert(std::is_trivially_destructible_v<LastText>, "last cells live in an arena");

} // namespace tolvik::host
