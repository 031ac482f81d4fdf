#pragma once
// The byte-level state machine that recognises escape sequences in pane
// output (the DEC-compatible parser's 14 states). It is driven one byte at a
// time, only inside escape sequences; each byte yields up to three actions
// (exit, transition, entry) for the caller to carry out. It knows nothing of
// screens. OSC string bytes go to the separate OscParser, whose finished
// command comes back as an `osc_dispatch` action.

#include "emulation/osc_parser.h"
#include "emulation/parser_transitions.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <type_traits>
#include <variant>

namespace tolvik::emulation {

inline constexpr std::size_t kMaxIntermediates = 4;
inline constexpr std::size_t kMaxParams = 24;
inline constexpr std::uint16_t kParamMax = 65535;

// Views point into the Parser and are valid only until its next byte.
struct CsiCommand {
  std::span<const std::uint8_t> intermediates;
  std::span<const std::uint16_t> params;
  std::uint32_t params_sep = 0; // 24-bit set: bit i when parameter i ended with ":"
  std::uint8_t final = 0;
};

struct EscCommand {
  std::span<const std::uint8_t> intermediates;
  std::uint8_t final = 0;
};

// What a parser step yields; alternative index == tag value. (Outside the
// Parser so the variant sees complete default-constructible types.)
namespace parser_action {
struct Print {
  char32_t codepoint = 0;
};
struct Execute {
  std::uint8_t byte = 0;
};
struct OscDispatch {
  OscCommand* command = nullptr; // owned by the OscParser, valid until its next reset
};
struct DcsHook {
  std::span<const std::uint8_t> intermediates;
  std::span<const std::uint16_t> params;
  std::uint8_t final = 0;
};
struct DcsPut {
  std::uint8_t byte = 0;
};
struct DcsUnhook {};
struct ApcStart {};
struct ApcPut {
  std::uint8_t byte = 0;
};
struct ApcEnd {};

using Action = std::variant<Print, Execute, CsiCommand, EscCommand, OscDispatch, DcsHook, DcsPut, DcsUnhook,
                            ApcStart, ApcPut, ApcEnd>;
enum class Tag : std::uint8_t {
  print = 0,
  execute = 1,
  csi_dispatch = 2,
  esc_dispatch = 3,
  osc_dispatch = 4,
  dcs_hook = 5,
  dcs_put = 6,
  dcs_unhook = 7,
  apc_start = 8,
  apc_put = 9,
  apc_end = 10,
};

static_assert(std::is_trivially_copyable_v<Action> && std::is_trivially_destructible_v<Action>);

// At most three, in the order to carry them out. The room past `count` is
// left uninitialised: every byte of a sequence returns one of these, and
// clearing three actions costs more than the step itself.
struct Actions {
  alignas(Action) std::byte storage[3 * sizeof(Action)];
  std::uint8_t count = 0;

  void push(const Action& action) noexcept { ::new (storage + count++ * sizeof(Action)) Action(action); }
  std::size_t size() const noexcept { return count; }
  const Action& operator[](std::size_t i) const noexcept { return begin()[i]; }
  const Action* begin() const noexcept { return std::launder(reinterpret_cast<const Action*>(storage)); }
  const Action* end() const noexcept { return begin() + count; }
};
} // namespace parser_action

struct Parser {
  using State = ParserState;
  using TransitionAction = emulation::TransitionAction;
  using Print = parser_action::Print;
  using Execute = parser_action::Execute;
  using OscDispatch = parser_action::OscDispatch;
  using DcsHook = parser_action::DcsHook;
  using DcsPut = parser_action::DcsPut;
  using DcsUnhook = parser_action::DcsUnhook;
  using ApcStart = parser_action::ApcStart;
  using ApcPut = parser_action::ApcPut;
  using ApcEnd = parser_action::ApcEnd;
  using Action = parser_action::Action;
  using ActionTag = parser_action::Tag;
  using Actions = parser_action::Actions;
  static ActionTag tagOf(const Action& action) noexcept { return static_cast<ActionTag>(action.index()); }

  State state = State::ground;
  std::array<std::uint8_t, kMaxIntermediates> intermediates{};
  std::uint8_t intermediate_count = 0;
  std::array<std::uint16_t, kMaxParams> params{};
  std::uint8_t param_count = 0;
  std::uint32_t params_sep = 0; // 24-bit set
  std::uint16_t accumulator = 0;
  std::uint8_t digits_seen = 0;

  // One byte of an escape sequence. OSC string bytes, and the reset and end
  // of each OSC string, go to `osc`. One table lookup, no allocation.
  Actions next(std::uint8_t c, OscParser& osc) noexcept;

  // The entry action of escape, CSI entry and DCS entry; the slice loop also
  // uses it when it enters escape directly.
  void clear() noexcept {
    intermediate_count = 0;
    param_count = 0;
    params_sep = 0;
    accumulator = 0;
    digits_seen = 0;
  }

private:
  void collect(std::uint8_t c) noexcept;
  void param(std::uint8_t c) noexcept;
  void finishLastParam() noexcept;
  bool csiDispatch(std::uint8_t c, Actions& out) noexcept;
  std::span<const std::uint8_t> intermediateView() const noexcept {
    return {intermediates.data(), intermediate_count};
  }
  std::span<const std::uint16_t> paramView() const noexcept { return {params.data(), param_count}; }
};

} // namespace tolvik::emulation
