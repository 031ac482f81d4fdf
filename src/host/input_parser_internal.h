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
#include <utility>
#include <variant>

namespace tolvik::host::input_detail {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kEsc = 0x1b;
inline constexpr std::uint8_t kBel = 0x07;

inline std::string_view asText(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline ParseResult nothing(std::size_t consumed) { return ParseResult{std::nullopt, consumed}; }

// A key result built where the caller receives it. Building a key apart and
// copying it into the result costs more than parsing most keys: the copy
// reads back wide what was just written narrowly.
inline Key& emplaceKey(ParseResult& result, std::size_t consumed) noexcept {
  result.consumed = consumed;
  return std::get<Key>(result.event.emplace(std::in_place_type<Key>));
}
inline ParseResult keyResult(std::uint32_t codepoint, std::uint8_t mods, std::optional<std::string_view> text,
                             std::size_t consumed) noexcept {
  ParseResult result;
  Key& key = emplaceKey(result, consumed);
  key.codepoint = codepoint;
  key.mods = Modifiers{mods};
  key.text = text;
  return result;
}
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
  case 'P':
  case 'Q':
  case 'R':
  case 'S': return keycode::f1 + static_cast<std::uint32_t>(letter - 'P');
  default: return std::nullopt;
  }
}

// Digits with "_" allowed between them; none when the value passes `limit`.
// Inline, like the two below: every key report goes through them, and an
// optional returned from a call is read back through memory.
inline std::optional<std::uint64_t> parseDigits(std::string_view text, std::uint64_t limit) noexcept {
  if (text.empty() || text.front() == '_' || text.back() == '_') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<unsigned char>(c - '0');
    if (digit < 10) {
      value = value * 10 + digit;
      if (value > limit) return std::nullopt;
    } else if (c != '_') {
      return std::nullopt;
    }
  }
  return value;
}

// A decimal number of at most `max`, in which "_" may separate digits but
// neither begin nor end it.
inline std::optional<std::uint32_t> parseUnsigned(std::string_view text, std::uint32_t max) noexcept {
  std::optional<std::uint64_t> value = parseDigits(text, max);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The same with an optional leading "-", within [min, max].
inline std::optional<std::int32_t> parseSigned(std::string_view text, std::int32_t min,
                                               std::int32_t max) noexcept {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(min))
                                       : static_cast<std::uint64_t>(max);
  std::optional<std::uint64_t> value = parseDigits(text, limit);
  if (!value) return std::nullopt;
  const auto magnitude = static_cast<std::int64_t>(*value);
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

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
    // Fields are a few bytes long: a plain loop beats a call to memchr.
    std::size_t at = 0;
    while (at < text.size() && text[at] != separator) ++at;
    fields.part[fields.count++] = text.substr(0, at);
    if (at == text.size()) return fields;
    text.remove_prefix(at + 1);
  }
}

// ESC "[" ...: the bytes begin with those two.
ParseResult parseCsi(Bytes bytes, KeyTextBuffer& text_buffer, Allocator* paste_allocator) noexcept;

// ESC "]" ...: the bytes begin with those two.
ParseResult parseOsc(Bytes bytes, Allocator* paste_allocator) noexcept;

} // namespace tolvik::host::input_detail
