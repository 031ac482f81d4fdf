#pragma once
// Small state of a terminal packed into one 24-bit word, low bits first:
//
//   bits 0-1  shell_redraw         the redraw option of the last prompt mark
//   bit  2    modify_other_keys_2  modifyOtherKeys format 2 selected
//   bits 3-5  mouse_event          mouse tracking asked for
//   bits 6-8  mouse_format         mouse report encoding asked for
//   bits 9-10 mouse_shift_capture  XTSHIFTESCAPE
//
// The all-zero word is the initial value. The last four fields only record
// what the program asked for: panes are not sent mouse input or keyboard
// modifiers in those encodings.

#include <cstdint>

namespace tolvik::emulation {

// The "redraw" option of a semantic-prompt mark: "1" true, "0" false, "last".
enum class ShellRedraw : std::uint8_t { true_ = 0, false_ = 1, last = 2 };

enum class MouseEvent : std::uint8_t { none = 0, x10 = 1, normal = 2, button = 3, any = 4 };

enum class MouseFormat : std::uint8_t { x10 = 0, utf8 = 1, sgr = 2, urxvt = 3, sgr_pixels = 4 };

enum class MouseShiftCapture : std::uint8_t { unset = 0, false_ = 1, true_ = 2 };

struct TerminalFlags {
  ShellRedraw shell_redraw : 2 = ShellRedraw::true_;
  bool modify_other_keys_2 : 1 = false;
  MouseEvent mouse_event : 3 = MouseEvent::none;
  MouseFormat mouse_format : 3 = MouseFormat::x10;
  MouseShiftCapture mouse_shift_capture : 2 = MouseShiftCapture::unset;

  friend constexpr bool operator==(const TerminalFlags&, const TerminalFlags&) noexcept = default;
};
static_assert(sizeof(TerminalFlags) <= 4);

} // namespace tolvik::emulation
