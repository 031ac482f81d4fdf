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

// What one list of a run of SGR sequences hands the next.
struct SgrRunStep {
  // The cursor's style was passed (Screen::passStyle): current though not
  // stored, since the next list's store would have undone its store.
  bool passed = false;
  // `style` is what the next list makes of the cursor's style.
  bool known = false;
  screen::Style style{};
};

// One colon-free list of a run of SGR sequences that follow each other with
// nothing in between, `next` the list of the sequence after it (none for the
// last of the run), `step` what the list before handed on (nothing for the
// first) and, on return, what this one hands on. Each list ends as
// setAttributes would leave it, down to the ids, counts and table of the
// page's style set: a style is passed only when the next list changes it to
// another style that is not the default one, so the next update would drop
// it again, and only when that drop would undo its store exactly.
void setAttributesInRun(screen::Screen& screen, std::span<const std::uint16_t> params,
                        const std::span<const std::uint16_t>* next, SgrRunStep& step) noexcept;

} // namespace tolvik::emulation
