/*
 * Splits UTF-8 text into extended grapheme clusters by table lookup. The pair rules are worked out
 * once, at compile time, into an array indexed by carried state, previous property and next
 * property; at run time each step decodes one code point ahead, looks up the pair and keeps the
 * new state. GraphemeIterator and graphemeBreak both advance through stepBreak, so they find the
 * same boundaries. A GraphemeBreakState must come from init, which decodes the first code point
 * before any step.
 */
#include "host/grapheme.h"

#include "host/unicode_tables.h"

namespace tolvik::host {

namespace {

using P = GraphemeBreakProperty;
using S = BreakState;

struct Transition {
  bool boundary;
  BreakState next_state;
};

constexpr bool isControlLike(P p) { return p == P::control || p == P::cr || p == P::lf; }
// Grapheme_Cluster_Break Extend, which the refined properties split up.
constexpr bool isExtend(P p) {
  // The zero-width joiner is left out on purpose: rule() tests it separately, because an emoji
  // sequence may go on with an extender only before its joiner.
  return p == P::extend || p == P::emoji_modifier || p == P::zwnj || p == P::indic_conjunct_linker ||
         p == P::indic_conjunct_extend;
}
constexpr bool isPictograph(P p) { return p == P::extended_pictographic || p == P::emoji_modifier_base; }
// What may stand between the consonants of an Indic conjunct.
constexpr bool isConjunctJoiner(P p) {
  return p == P::indic_conjunct_extend || p == P::zwj || p == P::indic_conjunct_linker;
}

// The extended grapheme cluster rules for one pair of adjacent code points.
// `state` describes the sequence that ends with `prev`.
constexpr Transition rule(S state, P prev, P next) {
  // Where the pair stands in the multi-code-point sequences.
  const bool in_emoji =
      isPictograph(prev) || (state == S::emoji_sequence && (isExtend(prev) || prev == P::zwj));
  // The state alone is not enough: the previous code point must itself be a consonant or a joiner,
  // or the conjunct has ended.
  const bool in_conjunct =
      prev == P::indic_conjunct_consonant ||
      ((state == S::conjunct_consonant || state == S::conjunct_linker) && isConjunctJoiner(prev));
  // Consonant, linker, consonant: the first pair stores conjunct_linker, so the second pair finds
  // the conjunct linked and joins under GB9c.
  const bool conjunct_linked =
      in_conjunct && (state == S::conjunct_linker || prev == P::indic_conjunct_linker);

  // The state for the sequence that ends with `next`.
  S after = S::none;
  if (isPictograph(next)) {
    after = S::emoji_sequence;
  } else if (in_emoji && prev != P::zwj && (isExtend(next) || next == P::zwj)) {
    // After a joiner only a pictograph continues the sequence. Pictograph, joiner, extender,
    // pictograph therefore falls back to none at the extender and splits before the last one.
    after = S::emoji_sequence;
  } else if (in_conjunct && isConjunctJoiner(next)) {
    after = conjunct_linked || next == P::indic_conjunct_linker ? S::conjunct_linker : S::conjunct_consonant;
  } else if (prev == P::regional_indicator && next == P::regional_indicator && state != S::regional_pair) {
    // Four regional indicators in a row give join, split, join: the second pair resets the state
    // to none, so the third starts a new pair.
    after = S::regional_pair;
  }

  // Both results carry the same next state, since a sequence can start at a code point that
  // follows a boundary.
  auto join = [after] { return Transition{false, after}; };
  auto split = [after] { return Transition{true, after}; };

  // The first matching rule wins, so the order matters: CR LF has to be tested before the control
  // rule that would split it, and that rule before the joins for extenders, spacing marks and
  // prepend.
  if (prev == P::cr && next == P::lf) return join();              // GB3
  if (isControlLike(prev) || isControlLike(next)) return split(); // GB4, GB5
  if (prev == P::l && (next == P::l || next == P::v || next == P::lv || next == P::lvt)) return join(); // GB6
  if ((prev == P::lv || prev == P::v) && (next == P::v || next == P::t)) return join();                 // GB7
  if ((prev == P::lvt || prev == P::t) && next == P::t) return join();                                  // GB8
  if (isExtend(next) || next == P::zwj) return join();                                                  // GB9
  if (next == P::spacing_mark) return join();                                // GB9a
  if (prev == P::prepend) return join();                                     // GB9b
  if (conjunct_linked && next == P::indic_conjunct_consonant) return join(); // GB9c
  if (in_emoji && prev == P::zwj && isPictograph(next)) return join();       // GB11
  if (prev == P::regional_indicator && next == P::regional_indicator)        // GB12, GB13
    return state == S::regional_pair ? split() : join();
  return split(); // GB999
}

constexpr std::array<std::uint8_t, kGraphemeBreakTableSize> buildTable() {
  std::array<std::uint8_t, kGraphemeBreakTableSize> table{};
  for (unsigned s = 0; s < kBreakStateCount; ++s)
    for (unsigned a = 0; a < kGraphemeBreakPropertyCount; ++a)
      for (unsigned b = 0; b < kGraphemeBreakPropertyCount; ++b) {
        Transition t = rule(static_cast<S>(s), static_cast<P>(a), static_cast<P>(b));
        // A joined regional pair is stored as 2 (state 1 shifted left, no boundary); a plain split
        // with state none is stored as 1.
        table[(s * kGraphemeBreakPropertyCount + a) * kGraphemeBreakPropertyCount + b] =
            static_cast<std::uint8_t>((t.boundary ? 1u : 0u) | (static_cast<unsigned>(t.next_state) << 1));
      }
  return table;
}

inline P breakPropertyOf(char32_t cp) noexcept { return graphemeBreakProperty(cp); }

} // namespace

// The header's earlier extern declaration gives this array external linkage; constexpr alone would
// make it local to this translation unit.
constexpr std::array<std::uint8_t, kGraphemeBreakTableSize> kGraphemeBreakTable = buildTable();

// Reads the packed record once and unpacks every field from it.
CodepointProperties codepointProperties(char32_t cp) noexcept {
  const std::uint16_t record = detail::propertyRecord(cp);
  CodepointProperties props;
  props.east_asian_width = static_cast<EastAsianWidth>((record >> detail::kEawShift) & 0x7);
  props.general_category = static_cast<GeneralCategory>((record >> detail::kGcShift) & 0x1f);
  props.grapheme_break = static_cast<P>((record >> detail::kGbpShift) & 0x1f);
  props.emoji_presentation = ((record >> detail::kEmojiPresentationShift) & 1) != 0;
  return props;
}

GraphemeBreakState GraphemeBreakState::init(std::string_view text) noexcept {
  GraphemeBreakState st;
  st.decoder = Utf8Decoder(text);
  st.current = utf8DecodeNext(st.decoder);
  // From here on the decoder stands just after the current code point, which stepBreak relies on.
  st.current_end = st.decoder.offset;
  if (st.current) st.current_property = breakPropertyOf(*st.current);
  return st;
}

namespace {

// graphemeBreak without the optional record, for the iterator's loop: false
// when there is no current code point; otherwise the boundary after it.
inline bool stepBreak(GraphemeBreakState& st, bool& boundary) noexcept {
  if (!st.current) return false;
  const char32_t cp = *st.current;
  // Saved before the next code point is decoded, because decoding moves the offset past the place
  // where a cluster would end.
  const std::size_t end_of_current = st.decoder.offset;
  st.current_end = end_of_current;
  // Two printable ASCII characters always part, whatever the carried state.
  if (cp >= 0x20 && cp < 0x7f && end_of_current < st.decoder.bytes.size()) {
    const auto byte = static_cast<unsigned char>(st.decoder.bytes[end_of_current]);
    // The lower bound keeps CR LF out of this shortcut, and the upper one DEL and the bytes of
    // multi-byte sequences; those take the table path.
    if (byte >= 0x20 && byte < 0x7f) {
      st.decoder.offset = end_of_current + 1;
      st.current = byte;
      st.current_property = P::other;
      st.state = S::none;
      boundary = true;
      return true;
    }
  }
  const std::optional<char32_t> next = utf8DecodeNext(st.decoder);
  if (!next) {
    // With no current code point left, the following call returns false.
    st.current.reset();
    boundary = true;
    return true;
  }
  const P next_property = breakPropertyOf(*next);
  const std::uint8_t entry = graphemeBreakEntry(st.state, st.current_property, next_property);
  st.state = static_cast<BreakState>(entry >> 1);
  st.current = next;
  st.current_property = next_property;
  boundary = (entry & 1) != 0;
  return true;
}

} // namespace

std::optional<GraphemeStep> graphemeBreak(GraphemeBreakState& st) noexcept {
  if (!st.current) return std::nullopt;
  // Copied first, because stepBreak replaces the current code point with the next one.
  const char32_t cp = *st.current;
  bool boundary = false;
  stepBreak(st, boundary);
  return GraphemeStep{cp, boundary};
}

// Only a view is kept, so the text's bytes must outlive the iterator and the slices it returns.
GraphemeIterator::GraphemeIterator(std::string_view text) noexcept
    : text_(text), break_(GraphemeBreakState::init(text)) {}

std::optional<std::string_view> GraphemeIterator::next() noexcept {
  if (finished_) return std::nullopt;
  bool boundary = false;
  // For "e", a two-byte combining accent and "a", the first step joins and the second ends at
  // offset 3, giving bytes 0 to 3; the next call returns the "a".
  while (stepBreak(break_, boundary)) {
    if (boundary) {
      const std::size_t start = cluster_start_;
      cluster_start_ = break_.current_end;
      return text_.substr(start, cluster_start_ - start);
    }
  }
  // Set before the tail is returned, so bytes left after the last boundary come out at most once.
  finished_ = true;
  if (cluster_start_ < text_.size()) return text_.substr(cluster_start_);
  return std::nullopt;
}

} // namespace tolvik::host
