#pragma once
// SGR (CSI Pm m): the parameter list of one sequence read as attributes, and
// their effect on the cursor style of a screen.
//
// The list comes from the escape parser as it stands: at most 24 unsigned
// 16-bit values (an empty parameter is 0) and a separator set in which bit i
// says that parameter i was followed by ":" rather than ";" or the end. The
// colon marks sub-parameters (4:3 curly underline, 38:2::r:g:b direct
// colour); attributes that take none swallow their whole colon group.

#include "screen/screen.h"
#include "screen/style.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tolvik::emulation {

// Bits of the separator set; parameters past it never carry a colon.
inline constexpr std::size_t kSgrSeparatorBits = 24;

struct SgrAttribute {
  enum class Kind : std::uint8_t {
    unset,        // the default style
    unrecognized, // no effect; the parameters it covers are consumed
    bold,
    reset_bold, // clears bold and faint
    faint,
    italic,
    reset_italic,
    underline, // payload: underline
    blink,
    reset_blink,
    inverse,
    reset_inverse,
    invisible,
    reset_invisible,
    strikethrough,
    reset_strikethrough,
    overline,
    reset_overline,
    fg_8,      // payload: index 0..7
    fg_bright, // payload: index 8..15
    fg_256,    // payload: index
    bg_8,
    bg_bright,
    bg_256,
    fg_direct, // payload: rgb
    bg_direct,
    underline_color_256,    // payload: index
    underline_color_direct, // payload: rgb
    reset_fg,
    reset_bg,
    reset_underline_color,
  };

  // Only the kind's own payload field is meaningful; the others stay zero so
  // that equal attributes compare equal.
  Kind kind = Kind::unrecognized;
  screen::Underline underline = screen::Underline::none;
  std::uint8_t index = 0;
  screen::RGB rgb{};

  static constexpr SgrAttribute of(Kind kind) noexcept { return {kind, screen::Underline::none, 0, {}}; }
  static constexpr SgrAttribute ofUnderline(screen::Underline kind) noexcept {
    return {Kind::underline, kind, 0, {}};
  }
  static constexpr SgrAttribute ofIndex(Kind kind, std::uint8_t index) noexcept {
    return {kind, screen::Underline::none, index, {}};
  }
  static constexpr SgrAttribute ofRgb(Kind kind, screen::RGB rgb) noexcept {
    return {kind, screen::Underline::none, 0, rgb};
  }

  friend constexpr bool operator==(const SgrAttribute&, const SgrAttribute&) noexcept = default;
};

// Reads one SGR parameter list front to back. Allocates nothing and never
// fails: whatever it cannot read becomes `unrecognized`.
struct SgrParser {
  std::span<const std::uint16_t> params; // not owned
  std::uint32_t params_sep = 0;
  std::size_t idx = 0; // the next parameter to read; only moves forward

  // The next attribute, or none when the list is used up. An empty list
  // yields one `unset` (CSI m is CSI 0 m).
  std::optional<SgrAttribute> next() noexcept;

private:
  bool colonAfter(std::size_t i) const noexcept {
    return i < kSgrSeparatorBits && (params_sep >> i & 1u) != 0;
  }
  // Consumes the colon group whose sub-parameters start at `from`.
  SgrAttribute skipColonGroup(std::size_t from) noexcept;
  SgrAttribute underline(std::size_t i, bool colon) noexcept;
  SgrAttribute extendedColor(std::size_t i, bool colon, SgrAttribute::Kind indexed,
                             SgrAttribute::Kind direct) noexcept;
};

// The attribute's change of a style (nothing for `unrecognized`).
void applyAttribute(screen::Style& style, const SgrAttribute& attr) noexcept;

// The change of a style by every attribute of a list in which no parameter
// carries a colon, applied straight from the values: the same as applying
// what SgrParser yields for the list, one attribute after another.
void applyColonFreeList(screen::Style& style, std::span<const std::uint16_t> params) noexcept;

// applyColonFreeList with the lists most lists of a run of SGR sequences
// are, one colour or a reset, or a reset to bold, taken inline.
inline void applyShortColonFreeList(screen::Style& style, std::span<const std::uint16_t> params) noexcept {
  if (params.size() == 1) {
    const unsigned v = params[0];
    if (const unsigned c = v - 30u; c <= 7) {
      style.fg_color = screen::Style::Color::palette(static_cast<std::uint8_t>(c));
      return;
    }
    if (const unsigned c = v - 40u; c <= 7) {
      style.bg_color = screen::Style::Color::palette(static_cast<std::uint8_t>(c));
      return;
    }
    if (v == 0) {
      style = screen::Style{};
      return;
    }
  } else if (params.size() == 2 && params[0] == 0 && params[1] == 1) {
    style = screen::Style{};
    style.set(screen::Style::bold, true);
    return;
  }
  applyColonFreeList(style, params);
}

// Screen.setAttribute: applies one attribute to the cursor style and makes
// the result current in the cursor's page. When the page cannot store it the
// attribute is dropped and the previous style put back; when even that fails
// the cursor falls back to the default style (logged), which always fits.
// The cursor style is never left one its page does not hold.
void setAttribute(screen::Screen& screen, const SgrAttribute& attr) noexcept;

// The whole list of one CSI m: every attribute of `parser` applied to the
// cursor style with one style update at the end (none when the style is
// unchanged and already current). Same outcome as `setAttribute` for each
// attribute in turn: should the final style not fit, the old one is put back
// and the attributes are applied again one at a time.
void setAttributes(screen::Screen& screen, const SgrParser& parser) noexcept;
// The same for the whole list `params` with its separator set.
void setAttributes(screen::Screen& screen, std::span<const std::uint16_t> params,
                   std::uint32_t params_sep) noexcept;

// The cursor's style is current in its page: stored under its id, or the
// default style, which needs no entry.
inline bool styleIsCurrent(const screen::Cursor& cursor) noexcept {
  return cursor.style_id != 0 || cursor.style.isDefault();
}

// After the page refused the style of one colon-free list, which differs
// from `old` or leaves a style not current: puts `old` back and applies the
// list attribute by attribute, as the lists applied one at a time would.
void replayRefusedList(screen::Screen& screen, const screen::Style& old, bool old_current,
                       std::span<const std::uint16_t> params) noexcept;

// The store of one colon-free list's style (see replayRefusedList); true
// when the style was stored as it is.
inline bool storeListOrReplay(screen::Screen& screen, const screen::Style& old, bool old_current,
                              std::span<const std::uint16_t> params) noexcept {
  if (screen.manualStyleUpdate()) [[likely]]
    return true;
  replayRefusedList(screen, old, old_current, params);
  return false;
}

// A run of colon-free SGR lists that follow each other with nothing in
// between: `list` the first, `next_list()` each one after it (an optional
// span, none when the run ends). Each list ends as setAttributes would
// leave it, down to the ids, counts and table of the page's style set: a
// style is passed (Screen::passStyle), current though not stored, only when
// the next list changes it to another style that is not the default one, so
// the next update would drop it again, and only when that drop would undo
// its store exactly. One loop for the run: each list's style is built once,
// and no record of a step is written and read back between lists.
// `next_list` may reuse the array of the list before the last one it handed
// on: that one is done with.
template <class NextList>
inline void setAttributesRun(screen::Screen& screen, std::span<const std::uint16_t> list,
                             NextList&& next_list) noexcept {
  screen::Cursor& cursor = screen.cursor;
  screen::Style style = cursor.style;
  applyShortColonFreeList(style, list);
  bool passed = false;
  for (;;) {
    const std::optional<std::span<const std::uint16_t>> next = next_list();
    const screen::Style old = cursor.style;
    const bool old_current = passed || styleIsCurrent(cursor);
    cursor.style = style;
    // A style is passed only for a next one that differs from it.
    const bool changed = passed || !old_current || style != old;
    passed = false;
    if (!next) {
      if (changed) storeListOrReplay(screen, old, old_current, list);
      return;
    }
    screen::Style after = style;
    applyShortColonFreeList(after, *next);
    if (changed) {
      // The next list's update releases this style and adds that one.
      if (!after.isDefault() && after != style && screen.passStyle()) {
        passed = true;
      } else if (!storeListOrReplay(screen, old, old_current, list)) {
        // A style that did not fit leaves another one, which the next
        // list starts from.
        after = cursor.style;
        applyShortColonFreeList(after, *next);
      }
    }
    style = after;
    list = *next;
  }
}

} // namespace tolvik::emulation
