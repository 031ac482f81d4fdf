/*
 * Builds the translation tables at compile time and changes which character sets the active screen
 * uses. Designating puts a set into a slot, and invoking then points GL, GR or a single shift at a
 * slot, so redesignating a slot also changes what a bank already pointing at it selects.
 */
#include "emulation/charsets.h"

#include "core/assert.h"
#include "emulation/terminal.h"

namespace tolvik::emulation {

namespace {

constexpr CharsetTable identityTable() noexcept {
  CharsetTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(i);
  return table;
}

constexpr CharsetTable britishTable() noexcept {
  CharsetTable table = identityTable();
  table[0x23] = 0x00A3;
  return table;
}

constexpr CharsetTable decSpecialTable() noexcept {
  // 0x60..0x7E; 0x5F stays an underscore.
  constexpr std::array<std::uint16_t, 31> kGraphics = {
      0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B, 0x2518,
      0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524,
      0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
  };
  CharsetTable table = identityTable();
  // Entry 17 lands on 0x60 + 17 = 0x71, so `q` becomes U+2500; the last, entry 30, lands on 0x7E.
  for (std::size_t i = 0; i < kGraphics.size(); ++i) table[0x60 + i] = kGraphics[i];
  return table;
}

} // namespace

constinit const CharsetTable kCharsetBritish = britishTable();
constinit const CharsetTable kCharsetDecSpecial = decSpecialTable();

char32_t charsetTranslate(Charset set, char32_t cp) noexcept {
  const CharsetTable* table = nullptr;
  switch (set) {
  case Charset::utf8:
  case Charset::ascii: return cp;
  case Charset::british: table = &kCharsetBritish; break;
  case Charset::dec_special: table = &kCharsetDecSpecial; break;
  }
  if (table == nullptr) return cp;
  // This must precede the lookup, since the table has only 256 entries: 0xFF is still looked up,
  // 0x100 becomes a space.
  if (cp > 0xFF) return U' ';
  return (*table)[cp];
}

void Terminal::configureCharset(CharsetSlot slot, Charset set) noexcept {
  screens.active_screen->charset.at(slot) = set;
}

void Terminal::invokeCharset(CharsetInvocation invocation) noexcept {
  screen::CharsetState& state = screens.active_screen->charset;
  // A single shift is only recorded, and returning here leaves the GL and GR invocations as they
  // were.
  if (invocation.single) {
    // No sequence asks for a single shift into GR.
    TOLVIK_ASSERT(invocation.bank == CharsetInvocation::Bank::gl);
    state.single_shift = invocation.slot;
    return;
  }
  switch (invocation.bank) {
  case CharsetInvocation::Bank::gl: state.gl = invocation.slot; break;
  case CharsetInvocation::Bank::gr: state.gr = invocation.slot; break;
  }
}

} // namespace tolvik::emulation
