#pragma once
// Keys and mouse reports as the workspace sees them, whatever encoding the
// host terminal used (legacy bytes, kitty keyboard protocol, SGR mouse).

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvik::host {

// The kitty keyboard protocol's modifier bits (its reported value less one).
struct Modifiers {
  std::uint8_t bits = 0;

  static constexpr std::uint8_t shift = 1;
  static constexpr std::uint8_t alt = 2;
  static constexpr std::uint8_t ctrl = 4;
  static constexpr std::uint8_t super = 8;
  static constexpr std::uint8_t hyper = 16;
  static constexpr std::uint8_t meta = 32;
  static constexpr std::uint8_t caps_lock = 64;
  static constexpr std::uint8_t num_lock = 128;

  constexpr bool has(std::uint8_t bit) const { return (bits & bit) != 0; }
  friend constexpr bool operator==(Modifiers, Modifiers) = default;
};

// Codes of keys without a character (kitty functional-key codes).
namespace keycode {
inline constexpr std::uint32_t enter = 13;
inline constexpr std::uint32_t tab = 9;
inline constexpr std::uint32_t escape = 27;
inline constexpr std::uint32_t backspace = 127;
inline constexpr std::uint32_t insert = 57348;
inline constexpr std::uint32_t delete_ = 57349;
inline constexpr std::uint32_t left = 57350;
inline constexpr std::uint32_t right = 57351;
inline constexpr std::uint32_t up = 57352;
inline constexpr std::uint32_t down = 57353;
inline constexpr std::uint32_t page_up = 57354;
inline constexpr std::uint32_t page_down = 57355;
inline constexpr std::uint32_t home = 57356;
inline constexpr std::uint32_t end = 57357;
inline constexpr std::uint32_t f1 = 57364; // F1..F12 are consecutive
inline constexpr std::uint32_t f12 = 57375;
inline constexpr std::uint32_t keypad_begin = 57427;
// `Key::codepoint` when `text` holds a cluster of several code points.
inline constexpr std::uint32_t multicodepoint = 0x110001;
} // namespace keycode

struct Key {
  // UTF-8 the key produced; owned by the event carrying the key. Absent for
  // control and functional keys.
  std::optional<std::string_view> text;
  std::uint32_t codepoint = 0; // 21 bits used
  std::optional<std::uint32_t> shifted_codepoint;
  std::optional<std::uint32_t> base_layout_codepoint;
  Modifiers mods;

  // How the workspace recognises a binding whatever encoding arrived: by code
  // point and modifiers, by the text the key typed, or by its shifted code point.
  bool matches(std::uint32_t codepoint, Modifiers mods) const noexcept;
};

enum class MouseButton : std::uint8_t {
  left = 0,
  middle = 1,
  right = 2,
  none = 3,
  wheel_up = 64,
  wheel_down = 65,
  wheel_right = 66,
  wheel_left = 67,
  button_8 = 128,
  button_9 = 129,
  button_10 = 130,
  button_11 = 131,
};

enum class MouseAction : std::uint8_t { press = 0, release = 1, motion = 2, drag = 3 };

struct Mouse {
  std::int16_t col = 0; // zero-based cells
  std::int16_t row = 0;
  std::int16_t x_offset = 0; // pixels inside the cell
  std::int16_t y_offset = 0;
  MouseButton button = MouseButton::none;
  Modifiers mods; // only shift, alt and ctrl occur
  MouseAction action = MouseAction::press;
};

} // namespace tolvik::host
