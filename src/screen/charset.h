#pragma once
// Character-set designations of one screen: which set each of G0..G3 holds,
// which slots GL and GR invoke, and a single shift for the next printed
// character. DECSC saves a copy of it with the cursor.

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace tolvik::screen {

enum class Charset : std::uint8_t {
  utf8 = 0,
  ascii = 1,
  british = 2,
  dec_special = 3,
};

enum class CharsetSlot : std::uint8_t { g0 = 0, g1 = 1, g2 = 2, g3 = 3 };

struct CharsetState {
  std::array<Charset, 4> charsets{Charset::utf8, Charset::utf8, Charset::utf8, Charset::utf8};
  CharsetSlot gl = CharsetSlot::g0;
  CharsetSlot gr = CharsetSlot::g2;
  std::optional<CharsetSlot> single_shift{}; // applies to the next printed character only

  Charset& at(CharsetSlot slot) noexcept { return charsets[static_cast<std::size_t>(slot)]; }
  Charset at(CharsetSlot slot) const noexcept { return charsets[static_cast<std::size_t>(slot)]; }

  friend bool operator==(const CharsetState&, const CharsetState&) noexcept = default;
};
static_assert(sizeof(CharsetState) == 8);
static_assert(std::is_trivially_copyable_v<CharsetState>);

} // namespace tolvik::screen
