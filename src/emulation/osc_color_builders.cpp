// Builders of the colour OSC numbers: palette, special and dynamic colour
// operations (4, 5, 10..19, 104, 110..119) and the kitty colour protocol (21).

#include "core/log.h"
#include "emulation/osc_builders.h"
#include "emulation/osc_parser.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace tolvik::emulation::osc_build {

namespace {

inline constexpr std::size_t kMaxKittyColorRequests = 526;
// The index as OSC 5 writes it; OSC 4 and 104 reach the same colours with 256 added.
inline constexpr unsigned kMaxSpecialColor = 4;

// The view points into the parser's capture, so it must not be used after a reset or an append
// that moves the buffer. With nothing captured it is empty, which colorRequests reads as a number
// without parameters.
std::string_view capturedText(OscParser& parser) {
  std::span<char> text = parser.text();
  return {text.data(), text.size()};
}

// The tokens between ";", empty ones skipped.
class Tokens {
public:
  explicit Tokens(std::string_view text) : rest_(text) {}
  // Steps past the token before testing it, so one call crosses a whole run of separators:
  // "1;;red" yields 1 and then red, and ";;" yields nothing. Positions therefore count the
  // non-empty tokens alone.
  std::optional<std::string_view> next() {
    while (!rest_.empty()) {
      std::size_t semi = rest_.find(';');
      std::string_view token = rest_.substr(0, semi);
      rest_ = semi == std::string_view::npos ? std::string_view{} : rest_.substr(semi + 1);
      if (!token.empty()) return token;
    }
    return std::nullopt;
  }

private:
  std::string_view rest_;
};

// A plain decimal number (digits only) no greater than `max`.
std::optional<unsigned> decimal(std::string_view text, unsigned max) {
  unsigned value = 0;
  // A value too large for unsigned comes back through ec. Parsing stops at the first non-digit, so
  // comparing end with the end of the text refuses "12a". Signs are refused too, but leading zeros
  // pass: "007" is 7.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > max)
    return std::nullopt;
  return value;
}

// OSC 4 and 104 indexes: 0..255 the palette, 256..260 the special colours.
std::optional<ColorTarget> paletteOrSpecial(std::string_view token) {
  auto index = decimal(token, 511);
  if (!index) return std::nullopt;
  if (*index < 256) return ColorTarget::palette(static_cast<std::uint8_t>(*index));
  // The palette test above keeps this subtraction from wrapping. 258 becomes special colour 2,
  // while 261 leaves 5 and is refused.
  if (*index - 256 > kMaxSpecialColor) return std::nullopt;
  return ColorTarget::special(static_cast<std::uint8_t>(*index - 256));
}

// "?" asks; anything else must be a colour.
std::optional<ColorRequest> queryOrSet(std::string_view colour, ColorTarget target) {
  if (colour == "?") return ColorRequest::query(target);
  auto rgb = parseColorSpec(colour);
  if (!rgb) return std::nullopt;
  return ColorRequest::set(*rgb, target);
}

// Fills `list`; only running out of memory is an error. Malformed parts end
// or shorten the list.
Result<void> colorRequests(unsigned number, std::string_view text, Allocator& alloc, ColorRequestList& list) {
  Tokens tokens(text);
  if (number == 4 || number == 5) {
    // Takes index and colour in pairs until one is incomplete or unreadable, and keeps the pairs
    // before it. For OSC 4, "1;?;300;?;2;?" gives just the query for 1: 300 is no target and ends
    // the loop.
    for (;;) {
      auto index = tokens.next();
      auto colour = tokens.next();
      if (!index || !colour) return {};
      std::optional<ColorTarget> target;
      if (number == 4) {
        target = paletteOrSpecial(*index);
      } else if (auto special = decimal(*index, kMaxSpecialColor)) {
        target = ColorTarget::special(static_cast<std::uint8_t>(*special));
      }
      if (!target) return {};
      auto request = queryOrSet(*colour, *target);
      if (!request) return {};
      TOLVIK_TRY(list.append(alloc, *request));
    }
  }
  if (number == 104) {
    // Unlike in OSC 4, a bad index is passed over and the rest still counts: "1;999;2" resets 1
    // and 2.
    while (auto token = tokens.next())
      if (auto target = paletteOrSpecial(*token))
        TOLVIK_TRY(list.append(alloc, ColorRequest::reset(*target)));
    // The list is empty here when no token named a valid index; the command then carries a single
    // request for the whole palette.
    if (list.empty()) TOLVIK_TRY(list.append(alloc, ColorRequest::resetPalette()));
    return {};
  }
  // 110..119 undo 10..19, so the target is the number less 100: 111 resets dynamic colour 11.
  // Empty tokens do not count, so "110;" still resets.
  if (number >= 110) {
    // Only the bare form resets; any token makes it a no-op.
    if (!tokens.next())
      TOLVIK_TRY(list.append(
          alloc, ColorRequest::reset(ColorTarget::dynamic(static_cast<std::uint8_t>(number - 100)))));
    return {};
  }
  // 10..19: each token addresses the next dynamic colour, up to 19.
  for (unsigned dynamic = number; dynamic <= 19; ++dynamic) {
    // OSC 18 with "?;?" asks for 18 and then 19, and further tokens are left unread. A bad colour
    // ends the run but keeps the requests before it.
    auto token = tokens.next();
    if (!token) return {};
    auto request = queryOrSet(*token, ColorTarget::dynamic(static_cast<std::uint8_t>(dynamic)));
    if (!request) return {};
    TOLVIK_TRY(list.append(alloc, *request));
  }
  return {};
}

// The position in kNames is cast to KittyColorName, so both must keep the same order. Names match
// exactly, case included; any other key has to be a palette index from 0 to 255.
std::optional<KittyColorKey> kittyKey(std::string_view key) {
  static constexpr std::string_view kNames[] = {
      "foreground", "background",  "selection_foreground", "selection_background",
      "cursor",     "cursor_text", "visual_bell",          "second_transparent_background",
  };
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (key == kNames[i]) return KittyColorKey::special(static_cast<KittyColorName>(i));
  if (auto index = decimal(key, 255)) return KittyColorKey::palette(static_cast<std::uint8_t>(*index));
  return std::nullopt;
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

} // namespace

// Returns true whatever the text holds: malformed input gives a command with fewer requests,
// perhaps none. The allocator is dereferenced at once, so the caller must have checked it.
bool colorOperation(OscParser& parser, unsigned number, ColorSource source) noexcept {
  Allocator& alloc = *parser.alloc;
  std::string_view text = capturedText(parser);
  osc::ColorOperation op{source, {}, parser.terminator};
  // Running out of memory gives up the requests gathered so far, yet the command is still
  // returned.
  if (auto ok = colorRequests(number, text, alloc, op.requests); !ok) {
    op.requests.release(alloc);
    TOLVIK_LOG_INFO("osc_color", "failed to parse OSC %u color request err=error.%.*s data=%.*s", number,
                    static_cast<int>(errorName(ok.error()).size()), errorName(ok.error()).data(),
                    static_cast<int>(text.size()), text.data());
  }
  // The payload is trivially copyable, so this hands the list's storage to parser.command, and the
  // parser's releaseCommand frees it later.
  parser.command.payload = op;
  return true;
}

bool kittyColor(OscParser& parser) noexcept {
  Allocator& alloc = *parser.alloc;
  std::string_view rest = capturedText(parser);
  osc::KittyColorProtocol command{{}, parser.terminator};
  KittyColorList& list = command.list;
  // Fields between ";", empty ones kept (each logs its empty key).
  for (bool more = true; more;) {
    std::size_t semi = rest.find(';');
    std::string_view field = rest.substr(0, semi);
    // Settled before any continue below, so a skipped field still advances the text or ends the
    // loop.
    more = semi != std::string_view::npos;
    if (more) rest.remove_prefix(semi + 1);

    // Counts accepted requests and is tested before the field is looked at: after 526 of them one
    // more field, even an empty one, refuses the whole string. The list is still local, so it has
    // to be released before returning.
    if (list.size() == kMaxKittyColorRequests) {
      TOLVIK_LOG_WARN("osc_kitty_color",
                      "exceeded limit for number of keys in kitty color protocol, ignoring");
      list.release(alloc);
      return false;
    }
    std::size_t eq = field.find('=');
    std::string_view key = field.substr(0, eq);
    // A field without "=" and one with only spaces after it both get an empty value, which means
    // reset below. The key is not trimmed, so "cursor =?" has an unknown key.
    std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : trimSpaces(field.substr(eq + 1));
    if (key.empty()) {
      TOLVIK_LOG_WARN("osc_kitty_color", "zero length key in kitty color protocol");
      continue;
    }
    auto k = kittyKey(key);
    if (!k) {
      TOLVIK_LOG_WARN("osc_kitty_color", "unknown key in kitty color protocol: %.*s",
                      static_cast<int>(key.size()), key.data());
      continue;
    }
    KittyColorRequest request;
    if (value.empty()) {
      request = KittyColorRequest::reset(*k);
    } else if (value == "?") {
      request = KittyColorRequest::query(*k);
    } else if (auto rgb = parseColorSpec(value)) {
      request = KittyColorRequest::set(*rgb, *k);
    } else {
      TOLVIK_LOG_WARN("osc_kitty_color", "invalid color format in kitty color protocol: %.*s",
                      static_cast<int>(value.size()), value.data());
      continue;
    }
    // A failed append costs this one request; the loop goes on and the list keeps what it has.
    if (auto ok = list.append(alloc, request); !ok) {
      std::string_view name = errorName(ok.error());
      TOLVIK_LOG_WARN("osc_kitty_color", "unable to append kitty color protocol option: error.%.*s",
                      static_cast<int>(name.size()), name.data());
    }
  }
  parser.command.payload = command;
  return true;
}

} // namespace tolvik::emulation::osc_build
