#pragma once
// The pointer shape a program asks for with OSC 22. A tag here is the CSS
// cursor name with "-" written "_"; requests may also use the X cursor-font
// names and a few aliases, which `mouseShapeFromName` maps onto these.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvik::emulation {

enum class MouseShape : std::uint8_t {
  default_ = 0,
  context_menu = 1,
  help = 2,
  pointer = 3,
  progress = 4,
  wait = 5,
  cell = 6,
  crosshair = 7,
  text = 8,
  vertical_text = 9,
  alias = 10,
  copy = 11,
  move = 12,
  no_drop = 13,
  not_allowed = 14,
  grab = 15,
  grabbing = 16,
  all_scroll = 17,
  col_resize = 18,
  row_resize = 19,
  n_resize = 20,
  e_resize = 21,
  s_resize = 22,
  w_resize = 23,
  ne_resize = 24,
  nw_resize = 25,
  se_resize = 26,
  sw_resize = 27,
  ew_resize = 28,
  ns_resize = 29,
  nesw_resize = 30,
  nwse_resize = 31,
  zoom_in = 32,
  zoom_out = 33,
};

// Lengths outside these bounds name no shape and are refused before any
// table search.
inline constexpr std::size_t kMouseShapeNameMin = 4;
inline constexpr std::size_t kMouseShapeNameMax = 19;

// The shape an OSC 22 name stands for: exact, case-sensitive match against
// the 56 accepted names; none for anything else.
std::optional<MouseShape> mouseShapeFromName(std::string_view name) noexcept;

} // namespace tolvik::emulation
