/*
 * Turns the text of a pointer shape request into a shape tag by a linear search of a constant
 * table of name and shape pairs. Several names may share one shape: "pointer" and "hand" both give
 * `pointer`. A compile-time check ties the table to the header's length limits, which the lookup
 * tests before it searches. Nothing here keeps state, so calls do not depend on each other.
 */
#include "emulation/mouse_shape.h"

#include <array>
#include <utility>

namespace tolvik::emulation {

namespace {

using enum MouseShape;

// The CSS names, then the X cursor-font names and the aliases programs send.
constexpr std::array<std::pair<std::string_view, MouseShape>, 56> kNames{{
    {"default", default_},
    {"context-menu", context_menu},
    {"help", help},
    {"pointer", pointer},
    {"progress", progress},
    {"wait", wait},
    {"cell", cell},
    {"crosshair", crosshair},
    {"text", text},
    {"vertical-text", vertical_text},
    {"alias", alias},
    {"copy", copy},
    {"move", move},
    {"no-drop", no_drop},
    {"not-allowed", not_allowed},
    {"grab", grab},
    {"grabbing", grabbing},
    {"all-scroll", all_scroll},
    {"col-resize", col_resize},
    {"row-resize", row_resize},
    {"n-resize", n_resize},
    {"e-resize", e_resize},
    {"s-resize", s_resize},
    {"w-resize", w_resize},
    {"ne-resize", ne_resize},
    {"nw-resize", nw_resize},
    {"se-resize", se_resize},
    {"sw-resize", sw_resize},
    {"ew-resize", ew_resize},
    {"ns-resize", ns_resize},
    {"nesw-resize", nesw_resize},
    {"nwse-resize", nwse_resize},
    {"zoom-in", zoom_in},
    {"zoom-out", zoom_out},
    {"hand", pointer},
    {"hand1", grab},
    {"fleur", all_scroll},
    {"xterm", text},
    {"cross", crosshair},
    {"watch", wait},
    {"left_ptr", default_},
    {"left_ptr_watch", progress},
    {"question_arrow", help},
    {"crossed_circle", not_allowed},
    {"dnd-copy", copy},
    {"dnd-move", move},
    {"dnd-link", alias},
    {"dnd-no-drop", no_drop},
    {"top_side", n_resize},
    {"right_side", e_resize},
    {"bottom_side", s_resize},
    {"left_side", w_resize},
    {"top_left_corner", nw_resize},
    {"top_right_corner", ne_resize},
    {"bottom_left_corner", sw_resize},
    {"bottom_right_corner", se_resize},
}};

// A name outside 4 to 19 bytes would sit in the table but never be found, because the lookup
// refuses it by length first. A row missing from the 56 would be filled with an empty name and
// fail here too.
consteval bool lengthsWithinBounds() {
  for (const auto& [name, shape] : kNames)
    if (name.size() < kMouseShapeNameMin || name.size() > kMouseShapeNameMax) return false;
  return true;
}
static_assert(lengthsWithinBounds(), "the length check must not refuse a name of the table");

} // namespace

std::optional<MouseShape> mouseShapeFromName(std::string_view name) noexcept {
  if (name.size() < kMouseShapeNameMin || name.size() > kMouseShapeNameMax) return std::nullopt;
  // The first equal name wins, so a name entered twice would make its later row unreachable.
  for (const auto& [known, shape] : kNames)
    if (known == name) return shape;
  return std::nullopt;
}

} // namespace tolvik::emulation
