#pragma once
// Pieces of the host input parser shared by its files (one per family of
// sequences). Not for use outside the parser.

#include "host/input_parser.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolvik::host::input_detail {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kEsc = 0x1b;
inline constexpr std::uint8_t kBel = 0x07;

inline std::string_view asText(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline ParseResult nothing(std::size_t consumed) { return ParseResult{std::nullopt, consumed}; }
inline ParseResult incomplete() { return ParseResult{std::nullopt, 0}; }

// The key a final letter names, in SS3 and in CSI key reports alike:
// A B C D arrows, E keypad begin, F end, H home, P Q R S F1..F4.
inline std::optional<std::uint32_t> letterKeyCode(std::uint8_t letter) noexcept {
  switch (letter) {
  case 'A': return keycode::up;
  case 'B': return keycode::down;
  case 'C': return keycode::right;
  case 'D': return keycode::left;
  case 'E': return keycode::keypad_begin;
  case 'F': return keycode::end;
  case 'H': return keycode::home;
  case 'P': case 'Q': case 'R': case 'S': return keycode::f1 + static_cast<std::uint32_t>(letter - 'P');
  default: return std::nullopt;
  }
}

// A decimal number of at most `max`, in which "_" may separate digits but
// neither begin nor end it.
std::optional<std::uint32_t> parseUnsigned(std::string_view text, std::uint32_t max) noexcept;
// The same with an optional leading "-", within [min, max].
std::optional<std::int32_t> parseSigned(std::string_view text, std::int32_t min, std::int32_t max) noexcept;

// Up to `Capacity` pieces of a text cut at `separator`; `overflow` when there
// were more.
template <std::size_t Capacity> struct Fields {
  std::array<std::string_view, Capacity> part{};
  std::size_t count = 0;
  bool overflow = false;
};

template <std::size_t Capacity> Fields<Capacity> splitFields(std::string_view text, char separator) noexcept {
  Fields<Capacity> fields;
  for (;;) {
    if (fields.count == Capacity) {
      fields.overflow = true;
      return fields;
    }
    const std::size_t at = text.find(separator);
    fields.part[fields.count++] = text.substr(0, at);
    if (at == std::string_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

// ESC "[" ...: the bytes begin with those two.
ParseResult parseCsi(Bytes bytes, KeyTextBuffer& text_buffer, Allocator* paste_allocator) noexcept;

// The marker a bracketed paste ends with.
inline constexpr std::string_view kPasteEnd = "\x1b[201~";
inline constexpr std::string_view kPasteStart = "\x1b[200~";
// ESC "]" ...: the bytes begin with those two.
ParseResult parseOsc(Bytes bytes, Allocator* paste_allocator) noexcept;

} // namespace tolvik::host::input_detail
