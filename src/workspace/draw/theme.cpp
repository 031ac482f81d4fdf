/*
 * Holds the colour tables and turns their entries into host colours at the moment of drawing.
 * currentTheme reads the shared theme_index on each call, so a changed index takes effect with the
 * next call. Colours a theme leaves out fall back to the host's own.
 */
#include "workspace/draw/theme.h"

#include "workspace/pane/switches.h"

namespace tolvik::workspace {

namespace {

constexpr RGB hex(std::uint32_t v) noexcept {
  // Shifts bind tighter than the mask: 0x2c2a3e gives 0x2c, 0x2a, 0x3e.
  return {static_cast<std::uint8_t>(v >> 16 & 0xFFu), static_cast<std::uint8_t>(v >> 8 & 0xFFu),
          static_cast<std::uint8_t>(v & 0xFFu)};
}

} // namespace

// Entry 0 is also what currentTheme falls back to, and each ui list follows the order of Ui, whose
// values index it.
const std::array<Theme, kThemeCount> kThemes{
    Theme{"dark",
          std::nullopt,
          std::nullopt,
          {hex(0x2c2a3e), hex(0x969696), hex(0xcc70d8), hex(0x8ab87a), hex(0xd0c070), hex(0xf0f0f0),
           hex(0x5a5a5a), hex(0x2a2a2a), hex(0x525252)},
          std::nullopt},
    Theme{"loam",
          hex(0xffffea),
          hex(0x000000),
          {hex(0xeaffff), hex(0x000000), hex(0x882299), hex(0x007733), hex(0xa05200), hex(0x555555),
           hex(0x999980), hex(0x99994c), hex(0xffffea)},
          std::array<RGB, kThemePaletteSize>{hex(0x000000), hex(0xaa2222), hex(0x228022), hex(0x886600),
                                             hex(0x2244bb), hex(0x993399), hex(0x118888), hex(0x555555),
                                             hex(0x888888), hex(0xcc3333), hex(0x33aa33), hex(0xaa7700),
                                             hex(0x3355dd), hex(0xbb44bb), hex(0x22aaaa), hex(0x000000)}},
};

const Theme& currentTheme() noexcept { return kThemes[theme_index < kThemeCount ? theme_index : 0]; }

host::HostColor Theme::uiColor(Ui role) const noexcept { return hostRgb(ui[static_cast<std::size_t>(role)]); }

host::HostColor Theme::foregroundColor() const noexcept {
  return foreground ? hostRgb(*foreground) : host::HostColor{};
}

host::HostColor Theme::backgroundColor() const noexcept {
  return background ? hostRgb(*background) : host::HostColor{};
}

host::HostColor Theme::paletteColor(std::uint8_t index) const noexcept {
  // Index 15 reads the palette's last entry; from 16 on the host's index is used even when the
  // theme has a palette.
  if (palette && index < kThemePaletteSize) return hostRgb((*palette)[index]);
  return host::HostColor::indexed(index);
}

} // namespace tolvik::workspace
