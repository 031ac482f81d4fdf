/*
 * Turns the colour text of OSC strings into RGB bytes. parseColorSpec picks the form by its first
 * characters: "#" goes to parseHash, then X11 names are tried, then the "rgb:" and "rgbi:"
 * prefixes go to parseComponents. Component helpers yield an empty optional on bad input, which
 * the parsers turn into Error::InvalidFormat. No state is kept between calls.
 */
#include "emulation/color.h"

#include "emulation/x11_colors.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace tolvik::emulation {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to 4 hexadecimal digits scaled to a byte: v * 255 / (16^n - 1).
std::optional<std::uint8_t> hexComponent(std::string_view digits) {
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(d);
  }
  // The largest value these digits can hold: 15, 255, 4095 or 65535. Dividing by it maps all-f to
  // 255 at every length, so "8" gives 8 * 255 / 15 = 136.
  unsigned max = (1u << (4 * digits.size())) - 1;
  return static_cast<std::uint8_t>(value * 255 / max);
}

// A number from 0 to 1 inclusive, as a byte: the integer part of x * 255.
std::optional<std::uint8_t> intensityComponent(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "0.5x" is refused although a number was read.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (!(value >= 0.0 && value <= 1.0)) return std::nullopt; // NaN fails too
  // The cast truncates: 0.5 gives 127.5 and so 127.
  return static_cast<std::uint8_t>(value * 255.0);
}

Result<RGB> parseHash(std::string_view digits) {
  const std::size_t n = digits.size() / 3;
  if (digits.size() % 3 != 0 || n < 1 || n > 4) return fail(Error::InvalidFormat);
  auto r = hexComponent(digits.substr(0, n));
  auto g = hexComponent(digits.substr(n, n));
  auto b = hexComponent(digits.substr(2 * n, n));
  if (!r || !g || !b) return fail(Error::InvalidFormat);
  return RGB{*r, *g, *b};
}

// "rgb:" and "rgbi:": three components split at the first two "/".
Result<RGB> parseComponents(std::string_view rest, bool intensity) {
  std::size_t first = rest.find('/');
  if (first == std::string_view::npos) return fail(Error::InvalidFormat);
  std::size_t second = rest.find('/', first + 1);
  if (second == std::string_view::npos) return fail(Error::InvalidFormat);
  // A third "/" stays in the last part, where the component parser refuses it.
  std::string_view parts[3] = {rest.substr(0, first), rest.substr(first + 1, second - first - 1),
                               rest.substr(second + 1)};
  std::uint8_t bytes[3];
  for (int i = 0; i < 3; ++i) {
    auto c = intensity ? intensityComponent(parts[i]) : hexComponent(parts[i]);
    if (!c) return fail(Error::InvalidFormat);
    bytes[i] = *c;
  }
  return RGB{bytes[0], bytes[1], bytes[2]};
}

} // namespace

std::optional<RGB> lookupX11Color(std::string_view name) noexcept {
  // This check also keeps the copy below inside `lower` and the slot inside the index.
  if (name.size() < kX11NameMinLength || name.size() > kX11NameMaxLength) return std::nullopt;
  char lower[kX11NameMaxLength];
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::size_t slot = name.size() - kX11NameMinLength;
  // Names are grouped by length, and each group ends where the next begins, so memcmp only meets
  // names of equal length.
  for (std::size_t i = kX11FirstOfLength[slot]; i < kX11FirstOfLength[slot + 1]; ++i)
    if (std::memcmp(kX11Colors[i].name, lower, name.size()) == 0) return kX11Colors[i].rgb;
  return std::nullopt;
}

Result<RGB> parseColorSpec(std::string_view text) noexcept {
  if (text.empty()) return fail(Error::InvalidFormat);
  if (text[0] == '#') return parseHash(text.substr(1));

  // Spaces are trimmed for the name lookup only; the prefixes below are matched against the
  // untrimmed text.
  std::string_view trimmed = text;
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  if (auto named = lookupX11Color(trimmed)) return *named;

  // The shortest form left is "rgb:r/g/b", nine characters.
  if (text.size() < 9) return fail(Error::InvalidFormat);
  if (text.starts_with("rgb:")) return parseComponents(text.substr(4), false);
  if (text.starts_with("rgbi:")) return parseComponents(text.substr(5), true);
  return fail(Error::InvalidFormat);
}

} // namespace tolvik::emulation
