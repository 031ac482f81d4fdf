#pragma once
// The colours a program can change in its terminal: the 256-entry palette
// (OSC 4, 104) and the dynamic foreground, background and cursor colours
// (OSC 10, 11, 12). The operations that change them belong to the OSC
// handlers; this is the record and its built-in starting value.

#include "emulation/rgb.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <optional>

namespace tolvik::emulation {

struct Palette {
  static constexpr std::size_t kSize = 256;

  std::bitset<kSize> mask{};        // entries a program changed since they were last reset
  std::array<RGB, kSize> current{}; // what is in force
  std::array<RGB, kSize> initial{}; // what resetting an entry restores

  friend bool operator==(const Palette&, const Palette&) noexcept = default;
};

// The 16 base colours, the 6x6x6 cube (levels 0, 95, 135, 175, 215, 255 at
// index 16 + 36r + 6g + b) and 24 greys 8 + 10k.
std::array<RGB, Palette::kSize> builtinPaletteColors() noexcept;

struct DynamicRGB {
  std::optional<RGB> override{}; // the value a program set
  std::optional<RGB> default_{}; // what a reset restores

  void reset() noexcept { override = default_; }

  friend bool operator==(const DynamicRGB&, const DynamicRGB&) noexcept = default;
};

struct TerminalColors {
  Palette palette{};
  DynamicRGB background{};
  DynamicRGB foreground{};
  DynamicRGB cursor{};

  // The built-in colours: the built-in palette as current and initial, no
  // entry marked, no dynamic colour overridden nor defaulted.
  static TerminalColors builtin() noexcept;

  friend bool operator==(const TerminalColors&, const TerminalColors&) noexcept = default;
};

} // namespace tolvik::emulation
