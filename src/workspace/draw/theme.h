#pragma once
// The two colour themes every drawing step reads, and the colours that do
// not depend on the theme. `theme_index` (app.h) picks the theme; NextColor
// flips it.

#include "host/host_screen.h"
#include "screen/style.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvik::workspace {

using screen::RGB;

// Roles of a theme's interface colours, in table order.
enum class Ui : std::uint8_t {
  tag_background = 0, // tags and the top bar
  tag_text = 1,
  keyword = 2, // drawn bold
  string = 3,
  number = 4,
  comment = 5, // drawn bold
  line_number = 6,
  screen_background = 7, // also the scrollbar track
  scrollbar_thumb = 8,
};
inline constexpr std::size_t kUiColors = 9;
inline constexpr std::size_t kThemePaletteSize = 16;

struct Theme {
  std::string_view name;
  std::optional<RGB> background; // absent: the host terminal's default
  std::optional<RGB> foreground;
  std::array<RGB, kUiColors> ui;
  // Replaces the 16 standard colours of terminal cells; absent: the host's own.
  std::optional<std::array<RGB, kThemePaletteSize>> palette;

  host::HostColor uiColor(Ui role) const noexcept;
  // The body colours as cell colours: `default` when the theme has none.
  host::HostColor foregroundColor() const noexcept;
  host::HostColor backgroundColor() const noexcept;
  // A palette colour of terminal output: the theme's own entry for the 16
  // standard colours when it has a palette, else the host's index.
  host::HostColor paletteColor(std::uint8_t index) const noexcept;
};

inline constexpr std::size_t kThemeCount = 2;
extern const std::array<Theme, kThemeCount> kThemes;

// The theme `theme_index` names (an index out of range counts as dark).
const Theme& currentTheme() noexcept;

constexpr host::HostColor hostRgb(RGB c) noexcept { return host::HostColor::rgb(c.r, c.g, c.b); }

// Colours that stay the same in both themes.
inline constexpr RGB kAccentActive{0x6e, 0x4f, 0xd0};
inline constexpr RGB kAccentInactive{0x38, 0x3c, 0x54};
// Tag, line and character selections.
inline constexpr RGB kSelectionText{0xd8, 0xc8, 0xa8};
inline constexpr RGB kSelectionBackground{0x4a, 0x3a, 0x1e};
// A mouse selection while its button is held; backgrounds by button (left,
// middle, right).
inline constexpr RGB kDragSelectionText{0xd2, 0xd2, 0xd2};
inline constexpr std::array<RGB, 3> kDragSelectionBackground{RGB{0x2c, 0x46, 0x74}, RGB{0x2c, 0x60, 0x38},
                                                             RGB{0x64, 0x2c, 0x58}};

} // namespace tolvik::workspace
