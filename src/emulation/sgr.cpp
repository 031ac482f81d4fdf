#include "emulation/sgr.h"

#include "core/assert.h"
#include "core/error.h"
#include "core/log.h"

#include <algorithm>

namespace tolvik::emulation {

using Kind = SgrAttribute::Kind;
using screen::RGB;
using screen::Style;
using screen::Underline;

namespace {

constexpr std::uint8_t low8(std::uint16_t v) noexcept { return static_cast<std::uint8_t>(v & 0xFFu); }

} // namespace

SgrAttribute SgrParser::skipColonGroup(std::size_t from) noexcept {
  std::size_t j = from;
  while (colonAfter(j)) ++j;
  idx = j + 1;
  return SgrAttribute::of(Kind::unrecognized);
}

SgrAttribute SgrParser::underline(std::size_t i, bool colon) noexcept {
  if (!colon) return SgrAttribute::ofUnderline(Underline::single);
  if (i + 1 >= params.size()) return SgrAttribute::of(Kind::unrecognized); // "4:" at the end
  if (colonAfter(i + 1)) return skipColonGroup(i + 1);                     // 4:3:1 and longer
  idx = i + 2;
  const std::uint16_t k = params[i + 1];
  if (k > static_cast<std::uint16_t>(Underline::dashed)) return SgrAttribute::ofUnderline(Underline::single);
  return SgrAttribute::ofUnderline(static_cast<Underline>(k));
}

SgrAttribute SgrParser::extendedColor(std::size_t i, bool colon, Kind indexed, Kind direct) noexcept {
  // When the form is not complete only v is consumed; what follows is read
  // as attributes of its own.
  const std::size_t n = params.size() - i;
  if (n < 2) return SgrAttribute::of(Kind::unrecognized);
  switch (params[i + 1]) {
  case 5: // indexed, whatever the separators
    if (n < 3) return SgrAttribute::of(Kind::unrecognized);
    idx = i + 3;
    return SgrAttribute::ofIndex(indexed, low8(params[i + 2]));
  case 2: {
    if (n < 5) return SgrAttribute::of(Kind::unrecognized);
    if (!colon) { // 38;2;r;g;b never carries a colour-space id
      idx = i + 5;
      return SgrAttribute::ofRgb(direct, {low8(params[i + 2]), low8(params[i + 3]), low8(params[i + 4])});
    }
    // Colon-ended sub-parameters from the 2 on; a colon after the list's
    // last parameter does not count, so 38:2:1:2:3: still reads as r:g:b.
    std::size_t c = 0;
    for (std::size_t j = i + 1; j + 1 < params.size() && colonAfter(j); ++j) ++c;
    if (c == 3) {
      idx = i + 5;
      return SgrAttribute::ofRgb(direct, {low8(params[i + 2]), low8(params[i + 3]), low8(params[i + 4])});
    }
    if (c == 4) { // 38:2:cs:r:g:b; the colour space is not used
      idx = i + 6;
      return SgrAttribute::ofRgb(direct, {low8(params[i + 3]), low8(params[i + 4]), low8(params[i + 5])});
    }
    return skipColonGroup(i + 1);
  }
  default: return SgrAttribute::of(Kind::unrecognized);
  }
}

std::optional<SgrAttribute> SgrParser::next() noexcept {
  if (idx >= params.size()) {
    if (idx != 0) return std::nullopt;
    idx = 1;
    return SgrAttribute::of(Kind::unset);
  }
  const std::size_t i = idx;
  const std::uint16_t v = params[i];
  const bool colon = colonAfter(i);
  idx = i + 1;

  if (colon && v != 4 && v != 38 && v != 48 && v != 58) return skipColonGroup(i + 1);

  switch (v) {
  case 0: return SgrAttribute::of(Kind::unset);
  case 1: return SgrAttribute::of(Kind::bold);
  case 2: return SgrAttribute::of(Kind::faint);
  case 3: return SgrAttribute::of(Kind::italic);
  case 4: return underline(i, colon);
  case 5:
  case 6: return SgrAttribute::of(Kind::blink);
  case 7: return SgrAttribute::of(Kind::inverse);
  case 8: return SgrAttribute::of(Kind::invisible);
  case 9: return SgrAttribute::of(Kind::strikethrough);
  case 21: return SgrAttribute::ofUnderline(Underline::double_);
  case 22: return SgrAttribute::of(Kind::reset_bold);
  case 23: return SgrAttribute::of(Kind::reset_italic);
  case 24: return SgrAttribute::ofUnderline(Underline::none);
  case 25: return SgrAttribute::of(Kind::reset_blink);
  case 27: return SgrAttribute::of(Kind::reset_inverse);
  case 28: return SgrAttribute::of(Kind::reset_invisible);
  case 29: return SgrAttribute::of(Kind::reset_strikethrough);
  case 38: return extendedColor(i, colon, Kind::fg_256, Kind::fg_direct);
  case 39: return SgrAttribute::of(Kind::reset_fg);
  case 48: return extendedColor(i, colon, Kind::bg_256, Kind::bg_direct);
  case 49: return SgrAttribute::of(Kind::reset_bg);
  case 53: return SgrAttribute::of(Kind::overline);
  case 55: return SgrAttribute::of(Kind::reset_overline);
  case 58: return extendedColor(i, colon, Kind::underline_color_256, Kind::underline_color_direct);
  case 59: return SgrAttribute::of(Kind::reset_underline_color);
  default: break;
  }
  if (v >= 30 && v <= 37) return SgrAttribute::ofIndex(Kind::fg_8, static_cast<std::uint8_t>(v - 30));
  if (v >= 40 && v <= 47) return SgrAttribute::ofIndex(Kind::bg_8, static_cast<std::uint8_t>(v - 40));
  if (v >= 90 && v <= 97)
    return SgrAttribute::ofIndex(Kind::fg_bright, static_cast<std::uint8_t>(v - 90 + 8));
  if (v >= 100 && v <= 107)
    return SgrAttribute::ofIndex(Kind::bg_bright, static_cast<std::uint8_t>(v - 100 + 8));
  return SgrAttribute::of(Kind::unrecognized);
}

void applyAttribute(Style& style, const SgrAttribute& attr) noexcept {
  switch (attr.kind) {
  case Kind::unrecognized: return;
  case Kind::unset: style = Style{}; return;
  case Kind::bold: style.set(Style::bold, true); return;
  case Kind::reset_bold: style.set(Style::bold | Style::faint, false); return;
  case Kind::faint: style.set(Style::faint, true); return;
  case Kind::italic: style.set(Style::italic, true); return;
  case Kind::reset_italic: style.set(Style::italic, false); return;
  case Kind::underline: style.setUnderline(attr.underline); return;
  case Kind::blink: style.set(Style::blink, true); return;
  case Kind::reset_blink: style.set(Style::blink, false); return;
  case Kind::inverse: style.set(Style::inverse, true); return;
  case Kind::reset_inverse: style.set(Style::inverse, false); return;
  case Kind::invisible: style.set(Style::invisible, true); return;
  case Kind::reset_invisible: style.set(Style::invisible, false); return;
  case Kind::strikethrough: style.set(Style::strikethrough, true); return;
  case Kind::reset_strikethrough: style.set(Style::strikethrough, false); return;
  case Kind::overline: style.set(Style::overline, true); return;
  case Kind::reset_overline: style.set(Style::overline, false); return;
  case Kind::fg_8:
  case Kind::fg_bright:
  case Kind::fg_256: style.fg_color = Style::Color::palette(attr.index); return;
  case Kind::bg_8:
  case Kind::bg_bright:
  case Kind::bg_256: style.bg_color = Style::Color::palette(attr.index); return;
  case Kind::fg_direct: style.fg_color = Style::Color::rgb(attr.rgb); return;
  case Kind::bg_direct: style.bg_color = Style::Color::rgb(attr.rgb); return;
  case Kind::underline_color_256: style.underline_color = Style::Color::palette(attr.index); return;
  case Kind::underline_color_direct: style.underline_color = Style::Color::rgb(attr.rgb); return;
  case Kind::reset_fg: style.fg_color = Style::Color::none(); return;
  case Kind::reset_bg: style.bg_color = Style::Color::none(); return;
  case Kind::reset_underline_color: style.underline_color = Style::Color::none(); return;
  }
}

namespace {

// Puts `old` back as the cursor's style after the page could not store a
// changed one; when not even that fits, the default style, which needs no
// room.
void restoreStyle(screen::Screen& screen, const Style& old) noexcept {
  screen.cursor.style = old;
  const Result<void> restored = screen.manualStyleUpdate();
  if (restored) return;
  const std::string_view name = errorName(restored.error());
  TOLVIK_LOG_WARN("screen", "setAttribute error restoring old style after failure err=error.%.*s",
                  static_cast<int>(name.size()), name.data());
  screen.cursor.style = Style{};
  [[maybe_unused]] const Result<void> reset = screen.manualStyleUpdate();
  TOLVIK_ASSERT(reset.has_value());
}

} // namespace

void setAttribute(screen::Screen& screen, const SgrAttribute& attr) noexcept {
  if (attr.kind == Kind::unrecognized) return;
  const Style old = screen.cursor.style;
  applyAttribute(screen.cursor.style, attr);
  if (screen.cursor.style == old && styleIsCurrent(screen.cursor)) return; // nothing to store
  if (!screen.manualStyleUpdate()) restoreStyle(screen, old);
}

void applyColonFreeList(Style& style, std::span<const std::uint16_t> params) noexcept {
  const std::size_t n = params.size();
  if (n == 0) {
    style = Style{};
    return;
  }
  const std::uint16_t* const p = params.data();
  std::size_t i = 0;
  while (i < n) {
    const std::uint16_t v = p[i++];
    // The common values first, as one range test each.
    if (const unsigned c = v - 30u; c <= 7) {
      style.fg_color = Style::Color::palette(static_cast<std::uint8_t>(c));
      continue;
    }
    if (const unsigned c = v - 40u; c <= 7) {
      style.bg_color = Style::Color::palette(static_cast<std::uint8_t>(c));
      continue;
    }
    switch (v) {
    case 0: style = Style{}; break;
    case 1: style.set(Style::bold, true); break;
    case 2: style.set(Style::faint, true); break;
    case 3: style.set(Style::italic, true); break;
    case 4: style.setUnderline(Underline::single); break;
    case 5:
    case 6: style.set(Style::blink, true); break;
    case 7: style.set(Style::inverse, true); break;
    case 8: style.set(Style::invisible, true); break;
    case 9: style.set(Style::strikethrough, true); break;
    case 21: style.setUnderline(Underline::double_); break;
    case 22: style.set(Style::bold | Style::faint, false); break;
    case 23: style.set(Style::italic, false); break;
    case 24: style.setUnderline(Underline::none); break;
    case 25: style.set(Style::blink, false); break;
    case 27: style.set(Style::inverse, false); break;
    case 28: style.set(Style::invisible, false); break;
    case 29: style.set(Style::strikethrough, false); break;
    case 38:
    case 48:
    case 58: {
      // 5;n and 2;r;g;b when complete; otherwise only v is consumed and
      // the rest read as attributes of their own.
      Style::Color* const target = v == 38   ? &style.fg_color
                                   : v == 48 ? &style.bg_color
                                             : &style.underline_color;
      const std::size_t rest = n - i;
      if (rest >= 2 && p[i] == 5) {
        *target = Style::Color::palette(low8(p[i + 1]));
        i += 2;
      } else if (rest >= 4 && p[i] == 2) {
        *target = Style::Color::rgb({low8(p[i + 1]), low8(p[i + 2]), low8(p[i + 3])});
        i += 4;
      }
      break;
    }
    case 39: style.fg_color = Style::Color::none(); break;
    case 49: style.bg_color = Style::Color::none(); break;
    case 53: style.set(Style::overline, true); break;
    case 55: style.set(Style::overline, false); break;
    case 59: style.underline_color = Style::Color::none(); break;
    default:
      if (const unsigned c = v - 90u; c <= 7) {
        style.fg_color = Style::Color::palette(static_cast<std::uint8_t>(c + 8));
      } else if (const unsigned b = v - 100u; b <= 7) {
        style.bg_color = Style::Color::palette(static_cast<std::uint8_t>(b + 8));
      }
      break;
    }
  }
}

namespace {

// After the page refused the style the attributes of the list from `from`
// made of `old`: goes attribute by attribute from the old style, which keeps
// those that fit before the one that failed, as applying them singly would.
// The old style is not stored again first: should that fail the replay
// would start from the default style and lose it, and the first attribute
// that changes it puts it back itself when it fails. Until then the old
// style counts as current, as it was before the update released it.
// The list comes as scalars, not as a parser in memory: a parser built on
// the stack and copied out again stalls every call on its stores.
void replayAttributes(screen::Screen& screen, const Style& old, bool old_current,
                      std::span<const std::uint16_t> params, std::uint32_t params_sep,
                      std::size_t from) noexcept {
  SgrParser replay{params, params_sep, from};
  screen.cursor.style = old;
  bool unchanged = old_current;
  while (const std::optional<SgrAttribute> attr = replay.next()) {
    if (unchanged) {
      Style next = screen.cursor.style;
      applyAttribute(next, *attr);
      if (next == old) continue;
      unchanged = false;
    }
    setAttribute(screen, *attr);
  }
  // The final style differs from the old one, so some attribute changed it.
  TOLVIK_ASSERT(!unchanged);
}

// Stores the style the list made of `old`, or replays the list when it does
// not fit. For a style known to need storing; true when it was stored as it
// is.
bool storeOrReplayChanged(screen::Screen& screen, const Style& old, bool old_current,
                          std::span<const std::uint16_t> params, std::uint32_t params_sep,
                          std::size_t from) noexcept {
  if (screen.manualStyleUpdate()) return true;
  replayAttributes(screen, old, old_current, params, params_sep, from);
  return false;
}

// True when the new style was stored as it is (or nothing was to be done).
bool storeOrReplay(screen::Screen& screen, const Style& old, bool old_current,
                   std::span<const std::uint16_t> params, std::uint32_t params_sep,
                   std::size_t from) noexcept {
  if (screen.cursor.style == old && old_current) return true;
  return storeOrReplayChanged(screen, old, old_current, params, params_sep, from);
}

} // namespace

void setAttributes(screen::Screen& screen, const SgrParser& parser) noexcept {
  const Style old = screen.cursor.style;
  const bool old_current = styleIsCurrent(screen.cursor);
  SgrParser reader = parser;
  while (const std::optional<SgrAttribute> attr = reader.next()) applyAttribute(screen.cursor.style, *attr);
  storeOrReplay(screen, old, old_current, parser.params, parser.params_sep, parser.idx);
}

void setAttributes(screen::Screen& screen, std::span<const std::uint16_t> params,
                   std::uint32_t params_sep) noexcept {
  // Separator bits past the list or past the set are never read.
  const std::size_t counted = std::min(params.size(), kSgrSeparatorBits);
  if ((params_sep & ((std::uint32_t{1} << counted) - 1u)) != 0) {
    setAttributes(screen, SgrParser{params, params_sep});
    return;
  }
  const Style old = screen.cursor.style;
  const bool old_current = styleIsCurrent(screen.cursor);
  applyColonFreeList(screen.cursor.style, params);
  storeOrReplay(screen, old, old_current, params, params_sep, 0);
}

void replayRefusedList(screen::Screen& screen, const Style& old, bool old_current,
                       std::span<const std::uint16_t> params) noexcept {
  replayAttributes(screen, old, old_current, params, 0, 0);
}

} // namespace tolvik::emulation
