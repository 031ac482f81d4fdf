#include "emulation/codepoint_properties.h"

namespace tolvik::emulation {

namespace {

using C = GraphemeBreakClass;

// The carried states (see GraphemeBreakState).
constexpr std::uint8_t kNone = 0;
constexpr std::uint8_t kRegionalPair = 1;
constexpr std::uint8_t kEmojiSequence = 2;
constexpr std::uint8_t kConjunct = 4;
constexpr std::uint8_t kConjunctLinked = 6;

// Grapheme_Cluster_Break Extend, which the classes split up.
constexpr bool isExtend(C c) noexcept {
  return c == C::extend || c == C::emoji_modifier || c == C::zwnj || c == C::linker;
}
constexpr bool isPictograph(C c) noexcept {
  return c == C::extended_pictographic || c == C::emoji_modifier_base;
}
// What may stand between the consonants of an Indic conjunct.
constexpr bool isConjunctJoiner(C c) noexcept { return c == C::extend || c == C::zwj || c == C::linker; }

struct Transition {
  bool boundary;
  std::uint8_t next_state;
};

// The extended grapheme cluster rules for one pair of adjacent code points;
// `state` describes the sequence that ends with `prev`.
constexpr Transition rule(std::uint8_t state, C prev, C next) noexcept {
  const bool in_emoji = isPictograph(prev) || (state == kEmojiSequence && (isExtend(prev) || prev == C::zwj));
  const bool in_conjunct =
      prev == C::consonant || ((state == kConjunct || state == kConjunctLinked) && isConjunctJoiner(prev));
  const bool conjunct_linked = in_conjunct && (state == kConjunctLinked || prev == C::linker);

  // The state of the sequence that ends with `next`.
  std::uint8_t after = kNone;
  if (isPictograph(next)) {
    after = kEmojiSequence;
  } else if (in_emoji && prev != C::zwj && (isExtend(next) || next == C::zwj)) {
    after = kEmojiSequence;
  } else if (in_conjunct && isConjunctJoiner(next)) {
    after = conjunct_linked || next == C::linker ? kConjunctLinked : kConjunct;
  } else if (prev == C::regional_indicator && next == C::regional_indicator && state != kRegionalPair) {
    after = kRegionalPair;
  }

  const Transition join{false, after};
  const Transition split{true, after};
  if (prev == C::l && (next == C::l || next == C::v || next == C::lv || next == C::lvt)) return join; // GB6
  if ((prev == C::lv || prev == C::v) && (next == C::v || next == C::t)) return join;                 // GB7
  if ((prev == C::lvt || prev == C::t) && next == C::t) return join;                                  // GB8
  if (isExtend(next) || next == C::zwj) return join;                                                  // GB9
  if (next == C::spacing_mark) return join;                                                           // GB9a
  if (prev == C::prepend) return join;                                                                // GB9b
  if (conjunct_linked && next == C::consonant) return join;                                           // GB9c
  if (in_emoji && prev == C::zwj && isPictograph(next)) return join;                                  // GB11
  if (prev == C::regional_indicator && next == C::regional_indicator) // GB12, GB13
    return state == kRegionalPair ? split : join;
  return split; // GB999
}

constexpr std::array<std::uint8_t, detail::kGraphemeBreakTableSize> buildTable() noexcept {
  std::array<std::uint8_t, detail::kGraphemeBreakTableSize> table{};
  // Class values past the 17 and states the rules never produce still get an
  // entry (a boundary), so every index of the table is defined.
  for (unsigned second = 0; second < 32; ++second)
    for (unsigned first = 0; first < 32; ++first)
      for (unsigned state = 0; state < 8; ++state) {
        Transition t{true, kNone};
        if (first < kGraphemeBreakClassCount && second < kGraphemeBreakClassCount)
          t = rule(static_cast<std::uint8_t>(state), static_cast<C>(first), static_cast<C>(second));
        table[second << 8 | first << 3 | state] =
            static_cast<std::uint8_t>((t.boundary ? 1u : 0u) | static_cast<unsigned>(t.next_state) << 1);
      }
  return table;
}

} // namespace

namespace detail {
constinit const std::array<std::uint8_t, kGraphemeBreakTableSize> kGraphemeBreakTable = buildTable();
} // namespace detail

} // namespace tolvik::emulation
