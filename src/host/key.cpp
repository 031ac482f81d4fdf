#include "host/key.h"

#include "host/utf8.h"

#include <array>
#include <cstddef>

namespace tolvik::host {

namespace {

constexpr std::uint8_t kWithoutLocks = 0x3f;
constexpr std::uint8_t kWithoutShiftAndLocks = 0x3e;
constexpr std::uint8_t kAltCtrl = 0x06;

} // namespace

bool Key::matches(std::uint32_t cp, Modifiers want) const noexcept {
  cp &= 0x1fffff;

  // 1. Same code point, same modifiers apart from the lock keys.
  if (codepoint == cp && (mods.bits & kWithoutLocks) == want.bits) return true;

  // 2. The key typed exactly the text the binding's character would type.
  if (text && !text->empty()) {
    std::uint32_t c = cp;
    if (c >= 'a' && c <= 'z' && want.has(Modifiers::shift)) c -= 'a' - 'A';
    std::array<char, 4> utf8{};
    std::size_t n = utf8Encode(c, utf8);
    if (n != 0 && std::string_view(utf8.data(), n) == *text &&
        (mods.bits & kWithoutShiftAndLocks) == (want.bits & kAltCtrl))
      return true;
  }

  // 3. The shifted code point of a key pressed with shift.
  if (shifted_codepoint && mods.has(Modifiers::shift) && *shifted_codepoint == cp &&
      (mods.bits & kWithoutShiftAndLocks) == want.bits)
    return true;

  return false;
}

} // namespace tolvik::host
