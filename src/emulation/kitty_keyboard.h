#pragma once
// The kitty keyboard protocol's flag stack of a screen (CSI ? u, CSI > u,
// CSI < u, CSI = u). The terminal only keeps and reports the flags; keys are
// encoded by whoever sends them to the program. The dispatch calls these
// with the active screen's stack and the sequence; refused parameters are
// logged (scope `stream`) and change nothing.

#include "emulation/parser.h"
#include "screen/screen.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace tolvik::emulation {

// The answer to CSI ? u: ESC [ ? flags u, written in one piece.
struct KittyKeyboardReply {
  static constexpr std::size_t kCapacity = 8;
  std::array<char, kCapacity> bytes{};
  std::uint8_t len = 0;

  std::string_view view() const noexcept { return {bytes.data(), len}; }
};
KittyKeyboardReply kittyKeyboardQuery(const screen::KeyFlagStack& stack) noexcept;

// CSI > flags u: a new entry on top (the oldest of eight is overwritten);
// no parameter, or two or more, push 0.
void kittyKeyboardPush(screen::KeyFlagStack& stack, const CsiCommand& cmd) noexcept;
// CSI < n u: n entries (1 without exactly one parameter) cleared and
// dropped; eight or more clear the whole stack.
void kittyKeyboardPop(screen::KeyFlagStack& stack, const CsiCommand& cmd) noexcept;
// CSI = flags ; mode u: the current entry replaced (mode 1 or none), OR-ed
// (2) or cleared of the flags (3).
void kittyKeyboardSet(screen::KeyFlagStack& stack, const CsiCommand& cmd) noexcept;

} // namespace tolvik::emulation
