#include "host/key.h"

#include <array>
#include <cstddef>

namespace tolvik::host {

namespace {

constexpr std::uint8_t kWithoutLocks = 0x3f;
constexpr std::uint8_t kWithoutShiftAndLocks = 0x3e;
constexpr std::uint8_t kAltCtrl = 0x06;

// UTF-8 of a code point; 0 bytes when it cannot be encoded (surrogates, > 0x10ffff).
std::size_t encodeUtf8(std::uint32_t cp, std::array<char, 4>& out) {
  auto byte = [](std::uint32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
  if (cp < 0x80) {
    out[0] = byte(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = byte(0xc0 | (cp >> 6));
    out[1] = byte(0x80 | (cp & 0x3f));
    return 2;
  }
  if (cp >= 0xd800 && cp <= 0xdfff) return 0;
  if (cp < 0x10000) {
    out[0] = byte(0xe0 | (cp >> 12));
    out[1] = byte(0x80 | ((cp >> 6) & 0x3f));
    out[2] = byte(0x80 | (cp & 0x3f));
    return 3;
  }
  if (cp > 0x10ffff) return 0;
  out[0] = byte(0xf0 | (cp >> 18));
  out[1] = byte(0x80 | ((cp >> 12) & 0x3f));
  out[2] = byte(0x80 | ((cp >> 6) & 0x3f));
  out[3] = byte(0x80 | (cp & 0x3f));
  return 4;
}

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
    std::size_t n = encodeUtf8(c, utf8);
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
