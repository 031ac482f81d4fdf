#pragma once
// Clipped rectangular views on a frame. The workspace draws only through
// windows: a child window may hang partly outside its parent or the frame,
// and whatever would land outside the window, any of its ancestors or the
// frame is silently dropped. No window operation fails.

#include "host/host_screen.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvik::host {

enum class BorderLocation : std::uint8_t {
  none = 0,
  all = 1,
  top = 2,
  right = 3,
  bottom = 4,
  left = 5,
  other = 6, // use `BorderOptions::sides`
};

// Bits of `BorderOptions::sides`.
namespace border_side {
inline constexpr std::uint8_t top = 1;
inline constexpr std::uint8_t right = 2;
inline constexpr std::uint8_t bottom = 4;
inline constexpr std::uint8_t left = 8;
inline constexpr std::uint8_t all = top | right | bottom | left;
} // namespace border_side

// The six texts of a border, in the order callers give custom ones.
struct BorderGlyphSet {
  std::string_view top_left;
  std::string_view horizontal;
  std::string_view top_right;
  std::string_view vertical;
  std::string_view bottom_right;
  std::string_view bottom_left;
};

struct BorderGlyphs {
  enum class Kind : std::uint8_t { rounded = 0, square = 1, custom = 2 };

  Kind kind = Kind::rounded;
  BorderGlyphSet custom; // read for `Kind::custom` only; the texts must outlive the render

  static constexpr BorderGlyphs rounded() noexcept { return {Kind::rounded, {}}; }
  static constexpr BorderGlyphs square() noexcept { return {Kind::square, {}}; }
  static constexpr BorderGlyphs customSet(BorderGlyphSet set) noexcept { return {Kind::custom, set}; }

  BorderGlyphSet resolve() const noexcept;
};

struct BorderOptions {
  BorderLocation where = BorderLocation::none;
  std::uint8_t sides = 0; // side bits, read for `other`
  BorderGlyphs glyphs;
  HostStyle style;
};

struct ChildOptions {
  std::int32_t x_offset = 0; // relative to the parent
  std::int32_t y_offset = 0;
  std::optional<std::uint16_t> width;
  std::optional<std::uint16_t> height;
  BorderOptions border;
};

// One styled piece of text for `Window::print`. The text is not copied: the
// cells point into it, so it must outlive the render.
struct Segment {
  std::string_view text;
  HostStyle style;
  HostHyperlink link;
};

enum class WrapMode : std::uint8_t {
  grapheme = 0, // break lines anywhere between grapheme clusters
  word = 1,     // break lines between words
  none = 2,     // no wrapping; stop at the right edge
};

struct PrintOptions {
  std::uint16_t row_offset = 0;
  std::uint16_t col_offset = 0;
  WrapMode wrap = WrapMode::grapheme;
  bool commit = true; // false: only measure where the text would end
};

struct PrintResult {
  std::uint16_t col = 0;
  std::uint16_t row = 0;
  bool overflow = false;
  friend constexpr bool operator==(const PrintResult&, const PrintResult&) noexcept = default;
};

// Offsets are signed 17-bit values kept in 32 bits; callers keep every offset
// and every sum of an offset and a 16-bit coordinate within that range.
struct Window {
  HostScreen* screen = nullptr;
  // Frame position of the window's column 0 and row 0 (may be negative).
  std::int32_t x_offset = 0;
  std::int32_t y_offset = 0;
  // Zero or negative: how far the window's origin lies left of (above) the
  // visible part of its ancestors.
  std::int32_t parent_x_offset = 0;
  std::int32_t parent_y_offset = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  // The window covering the whole frame.
  static Window root(HostScreen& screen) noexcept;

  // Puts the host terminal's cursor at the window position (which may lie
  // outside the frame; only the window's own bounds are checked).
  void showCursor(std::uint16_t col, std::uint16_t row) const noexcept;
  void writeCell(std::uint16_t col, std::uint16_t row, const HostCell& cell) const noexcept;
  // None when the position is clipped or off the frame.
  std::optional<HostCell> readCell(std::uint16_t col, std::uint16_t row) const noexcept;
  // The frame cell `writeCell` would write at (col, row), or null when the
  // position is clipped or off the frame; for writers that fill a cell in place.
  HostCell* cellAt(std::uint16_t col, std::uint16_t row) const noexcept;
  // Copies the cell into every position `writeCell` would write.
  void fill(const HostCell& cell) const noexcept;

  Window initChild(std::int32_t x, std::int32_t y, std::optional<std::uint16_t> child_width,
                   std::optional<std::uint16_t> child_height) const noexcept;
  // A child window, after drawing its border (if any) into it; the returned
  // window is the area inside the border.
  Window child(const ChildOptions& options) const noexcept;

  // Lays the segment out grapheme cluster by grapheme cluster, measured with
  // the frame's width method; writes the cells only with `commit`.
  PrintResult print(const Segment& segment, const PrintOptions& options) const noexcept;

private:
  // Whether neither the window nor an ancestor clips (col, row); the frame's
  // own bounds are tested apart.
  bool visible(std::uint16_t col, std::uint16_t row) const noexcept;
};

} // namespace tolvik::host
