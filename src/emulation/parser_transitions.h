#pragma once
// The escape-sequence parser's state diagram as data: one row per (state,
// byte range) with its transition action and next state, the "anywhere" rows
// written once. The 256 x 14 lookup table is built from these rows at compile
// time, and the build fails when a (state, byte) pair is left without a
// transition or given two.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tolvik::emulation {

enum class ParserState : std::uint8_t {
  ground = 0,
  escape = 1,
  escape_intermediate = 2,
  csi_entry = 3,
  csi_intermediate = 4,
  csi_param = 5,
  csi_ignore = 6,
  dcs_entry = 7,
  dcs_param = 8,
  dcs_intermediate = 9,
  dcs_passthrough = 10,
  dcs_ignore = 11,
  osc_string = 12,
  sos_pm_apc_string = 13,
};
inline constexpr std::size_t kParserStateCount = 14;

enum class TransitionAction : std::uint8_t {
  none = 0,
  ignore = 1,
  print = 2,
  execute = 3,
  collect = 4,
  param = 5,
  esc_dispatch = 6,
  csi_dispatch = 7,
  put = 8,
  osc_put = 9,
  apc_put = 10,
};

// One cell of the table: the next state in the low nibble, the action in the
// high nibble, so the whole table is 3.5 KiB.
struct Transition {
  std::uint8_t packed = 0;

  constexpr Transition() = default;
  constexpr Transition(ParserState next, TransitionAction action)
      : packed(static_cast<std::uint8_t>(static_cast<unsigned>(next) | static_cast<unsigned>(action) << 4)) {}
  constexpr ParserState next() const { return static_cast<ParserState>(packed & 0x0Fu); }
  constexpr TransitionAction action() const { return static_cast<TransitionAction>(packed >> 4); }
  friend constexpr bool operator==(Transition, Transition) = default;
};

namespace transitions {

// The bytes a row covers: an inclusive range, or the C0 controls that the
// anywhere rows leave to each state (0x00..0x17, 0x19, 0x1C..0x1F).
struct Bytes {
  std::uint8_t first = 0;
  std::uint8_t last = 0;
  bool c0 = false;

  constexpr bool contains(unsigned b) const {
    if (c0) return b <= 0x17 || b == 0x19 || (b >= 0x1C && b <= 0x1F);
    return b >= first && b <= last;
  }
};
inline constexpr Bytes C0{0, 0, true};
constexpr Bytes range(std::uint8_t first, std::uint8_t last) { return {first, last, false}; }
constexpr Bytes byte(std::uint8_t b) { return {b, b, false}; }

// A row's source: a state, or every state (`anywhere`). Its target: a state,
// or the state it was in (`stay`).
inline constexpr std::uint8_t kAnywhere = 0xFF;
inline constexpr std::uint8_t kStay = 0xFF;

struct Rule {
  std::uint8_t from;
  Bytes bytes;
  TransitionAction action;
  std::uint8_t to;
  // Set on the one row that takes bytes an anywhere row would otherwise
  // take: inside an OSC string the C1 and high bytes are string data.
  bool overrides_anywhere = false;
};

using S = ParserState;
using A = TransitionAction;
constexpr std::uint8_t st(S s) { return static_cast<std::uint8_t>(s); }

constexpr Rule row(std::uint8_t from, Bytes bytes, A action, std::uint8_t to, bool overrides = false) {
  return {from, bytes, action, to, overrides};
}
constexpr Rule row(S from, Bytes bytes, A action, S to, bool overrides = false) {
  return {st(from), bytes, action, st(to), overrides};
}
constexpr Rule row(S from, Bytes bytes, A action) { return {st(from), bytes, action, kStay, false}; }
constexpr Rule rowAnywhere(Bytes bytes, A action, S to) { return {kAnywhere, bytes, action, st(to), false}; }

// clang-format off
inline constexpr Rule kRules[] = {
  // anywhere
  rowAnywhere(byte(0x18),        A::execute, S::ground),             // CAN
  rowAnywhere(byte(0x1A),        A::execute, S::ground),             // SUB
  rowAnywhere(byte(0x1B),        A::none,    S::escape),             // ESC
  rowAnywhere(range(0x80, 0x8F), A::execute, S::ground),             // C1 controls
  rowAnywhere(byte(0x90),        A::none,    S::dcs_entry),          // DCS
  rowAnywhere(range(0x91, 0x97), A::execute, S::ground),
  rowAnywhere(byte(0x98),        A::none,    S::sos_pm_apc_string),  // SOS
  rowAnywhere(range(0x99, 0x9A), A::execute, S::ground),
  rowAnywhere(byte(0x9B),        A::none,    S::csi_entry),          // CSI
  rowAnywhere(byte(0x9C),        A::none,    S::ground),             // ST
  rowAnywhere(byte(0x9D),        A::none,    S::osc_string),         // OSC
  rowAnywhere(range(0x9E, 0x9F), A::none,    S::sos_pm_apc_string),  // PM, APC
  row(kAnywhere, range(0xA0, 0xFF), A::none, kStay),

  // ground
  row(S::ground, C0,                A::execute),
  row(S::ground, range(0x20, 0x7F), A::print),

  // escape
  row(S::escape, C0,                A::execute),
  row(S::escape, range(0x20, 0x2F), A::collect,      S::escape_intermediate),
  row(S::escape, range(0x30, 0x4F), A::esc_dispatch, S::ground),
  row(S::escape, byte(0x50),        A::none,         S::dcs_entry),          // P
  row(S::escape, range(0x51, 0x57), A::esc_dispatch, S::ground),
  row(S::escape, byte(0x58),        A::none,         S::sos_pm_apc_string),  // X
  row(S::escape, range(0x59, 0x5A), A::esc_dispatch, S::ground),
  row(S::escape, byte(0x5B),        A::none,         S::csi_entry),          // [
  row(S::escape, byte(0x5C),        A::esc_dispatch, S::ground),
  row(S::escape, byte(0x5D),        A::none,         S::osc_string),         // ]
  row(S::escape, range(0x5E, 0x5F), A::none,         S::sos_pm_apc_string),  // ^ _
  row(S::escape, range(0x60, 0x7E), A::esc_dispatch, S::ground),
  row(S::escape, byte(0x7F),        A::ignore),

  // escape_intermediate
  row(S::escape_intermediate, C0,                A::execute),
  row(S::escape_intermediate, range(0x20, 0x2F), A::collect),
  row(S::escape_intermediate, range(0x30, 0x7E), A::esc_dispatch, S::ground),
  row(S::escape_intermediate, byte(0x7F),        A::ignore),

  // csi_entry
  row(S::csi_entry, C0,                A::execute),
  row(S::csi_entry, range(0x20, 0x2F), A::collect,      S::csi_intermediate),
  row(S::csi_entry, range(0x30, 0x39), A::param,        S::csi_param),
  row(S::csi_entry, byte(0x3A),        A::none,         S::csi_ignore),
  row(S::csi_entry, byte(0x3B),        A::param,        S::csi_param),
  row(S::csi_entry, range(0x3C, 0x3F), A::collect,      S::csi_param),
  row(S::csi_entry, range(0x40, 0x7E), A::csi_dispatch, S::ground),
  row(S::csi_entry, byte(0x7F),        A::ignore),

  // csi_param
  row(S::csi_param, C0,                A::execute),
  row(S::csi_param, range(0x20, 0x2F), A::collect,      S::csi_intermediate),
  row(S::csi_param, range(0x30, 0x3B), A::param),
  row(S::csi_param, range(0x3C, 0x3F), A::none,         S::csi_ignore),
  row(S::csi_param, range(0x40, 0x7E), A::csi_dispatch, S::ground),
  row(S::csi_param, byte(0x7F),        A::ignore),

  // csi_intermediate
  row(S::csi_intermediate, C0,                A::execute),
  row(S::csi_intermediate, range(0x20, 0x2F), A::collect),
  row(S::csi_intermediate, range(0x30, 0x3F), A::none,         S::csi_ignore),
  row(S::csi_intermediate, range(0x40, 0x7E), A::csi_dispatch, S::ground),
  row(S::csi_intermediate, byte(0x7F),        A::ignore),

  // csi_ignore
  row(S::csi_ignore, C0,                A::execute),
  row(S::csi_ignore, range(0x20, 0x3F), A::ignore),
  row(S::csi_ignore, range(0x40, 0x7E), A::none, S::ground),
  row(S::csi_ignore, byte(0x7F),        A::ignore),

  // dcs_entry
  row(S::dcs_entry, C0,                A::ignore),
  row(S::dcs_entry, range(0x20, 0x2F), A::collect, S::dcs_intermediate),
  row(S::dcs_entry, range(0x30, 0x39), A::param,   S::dcs_param),
  row(S::dcs_entry, byte(0x3A),        A::none,    S::dcs_ignore),
  row(S::dcs_entry, byte(0x3B),        A::param,   S::dcs_param),
  row(S::dcs_entry, range(0x3C, 0x3F), A::collect, S::dcs_param),
  row(S::dcs_entry, range(0x40, 0x7E), A::none,    S::dcs_passthrough),
  row(S::dcs_entry, byte(0x7F),        A::ignore),

  // dcs_param
  row(S::dcs_param, C0,                A::ignore),
  row(S::dcs_param, range(0x20, 0x2F), A::collect, S::dcs_intermediate),
  row(S::dcs_param, range(0x30, 0x39), A::param),
  row(S::dcs_param, byte(0x3A),        A::none,    S::dcs_ignore),
  row(S::dcs_param, byte(0x3B),        A::param),
  row(S::dcs_param, range(0x3C, 0x3F), A::none,    S::dcs_ignore),
  row(S::dcs_param, range(0x40, 0x7E), A::none,    S::dcs_passthrough),
  row(S::dcs_param, byte(0x7F),        A::ignore),

  // dcs_intermediate
  row(S::dcs_intermediate, C0,                A::ignore),
  row(S::dcs_intermediate, range(0x20, 0x2F), A::collect),
  row(S::dcs_intermediate, range(0x30, 0x3F), A::none, S::dcs_ignore),
  row(S::dcs_intermediate, range(0x40, 0x7E), A::none, S::dcs_passthrough),
  row(S::dcs_intermediate, byte(0x7F),        A::ignore),

  // dcs_passthrough
  row(S::dcs_passthrough, C0,                A::put),
  row(S::dcs_passthrough, range(0x20, 0x7E), A::put),
  row(S::dcs_passthrough, byte(0x7F),        A::ignore),

  // dcs_ignore
  row(S::dcs_ignore, C0,                A::ignore),
  row(S::dcs_ignore, range(0x20, 0x7F), A::none),

  // osc_string: BEL ends the string; every byte from 0x20 on is string data
  row(S::osc_string, range(0x00, 0x06), A::ignore),
  row(S::osc_string, byte(0x07),        A::none, S::ground),
  row(S::osc_string, range(0x08, 0x17), A::ignore),
  row(S::osc_string, byte(0x19),        A::ignore),
  row(S::osc_string, range(0x1C, 0x1F), A::ignore),
  row(S::osc_string, range(0x20, 0xFF), A::osc_put, S::osc_string, true),

  // sos_pm_apc_string (DEL is data too)
  row(S::sos_pm_apc_string, C0,                A::apc_put),
  row(S::sos_pm_apc_string, range(0x20, 0x7F), A::apc_put),
};
// clang-format on

// For every (byte, state): how many rows give it a transition, an anywhere
// row counting only where no overriding row of the state takes the byte.
// A sound table has exactly one everywhere. Each row is walked once over its
// bytes, which keeps compile-time evaluation small.
using Coverage = std::array<std::array<std::uint8_t, kParserStateCount>, 256>;

template <class Visit> constexpr void forEachByte(const Bytes& bytes, Visit visit) {
  unsigned first = bytes.c0 ? 0x00 : bytes.first;
  unsigned last = bytes.c0 ? 0x1F : bytes.last;
  for (unsigned b = first; b <= last; ++b)
    if (bytes.contains(b)) visit(b);
}

constexpr Coverage coverage() {
  Coverage own{};
  std::array<std::array<bool, kParserStateCount>, 256> overridden{};
  std::array<std::uint8_t, 256> anywhere{};
  for (const Rule& r : kRules) {
    forEachByte(r.bytes, [&](unsigned b) {
      if (r.from == kAnywhere) {
        ++anywhere[b];
        return;
      }
      ++own[b][r.from];
      if (r.overrides_anywhere) overridden[b][r.from] = true;
    });
  }
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned s = 0; s < kParserStateCount; ++s)
      if (!overridden[b][s]) own[b][s] = static_cast<std::uint8_t>(own[b][s] + anywhere[b]);
  return own;
}

constexpr std::array<std::array<Transition, kParserStateCount>, 256> build() {
  std::array<std::array<Transition, kParserStateCount>, 256> table{};
  // Anywhere rows first; a state's own rows then take precedence.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Rule& r : kRules) {
      bool anywhere = r.from == kAnywhere;
      if ((pass == 0) != anywhere) continue;
      forEachByte(r.bytes, [&](unsigned b) {
        for (unsigned s = 0; s < kParserStateCount; ++s) {
          if (!anywhere && r.from != s) continue;
          auto to = r.to == kStay ? static_cast<ParserState>(s) : static_cast<ParserState>(r.to);
          table[b][s] = Transition(to, r.action);
        }
      });
    }
  }
  return table;
}

constexpr bool everyPairCoveredOnce() {
  Coverage count = coverage();
  for (const auto& states : count)
    for (std::uint8_t n : states)
      if (n != 1) return false;
  return true;
}

} // namespace transitions

// Indexed by byte, then by current state.
inline constexpr std::array<std::array<Transition, kParserStateCount>, 256> kTransitionTable =
    transitions::build();

static_assert(transitions::everyPairCoveredOnce(),
              "every (state, byte) pair needs exactly one transition row");

} // namespace tolvik::emulation
