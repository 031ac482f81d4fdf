#pragma once
// A `Point` names a cell by a region of the page list and a column and row
// counted from that region's top-left cell. It is what code outside the page
// list speaks (cursor coordinates, the viewport, formatter ranges); the tag
// always travels with the coordinates so rows of different regions are never
// mixed up.

#include <cstdint>
#include <string_view>

namespace tolvik::screen {

enum class PointTag : std::uint8_t {
  active = 0,   // the last `rows` rows: the terminal's addressable screen
  viewport = 1, // the `rows` rows currently shown
  screen = 2,   // the whole list, from its first row
  history = 3,  // the rows above the active area, from the first row
};

constexpr std::string_view pointTagName(PointTag tag) noexcept {
  switch (tag) {
  case PointTag::active: return "active";
  case PointTag::viewport: return "viewport";
  case PointTag::screen: return "screen";
  case PointTag::history: return "history";
  }
  return "";
}

struct Point {
  PointTag tag = PointTag::active;
  std::uint16_t x = 0; // column
  std::uint32_t y = 0; // row from the top of the tagged region

  friend constexpr bool operator==(const Point&, const Point&) noexcept = default;
};

} // namespace tolvik::screen
