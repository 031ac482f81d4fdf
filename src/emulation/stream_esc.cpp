// ESC dispatch: ESC, zero or more intermediates (0x20..0x2F) and a final
// byte (0x30..0x7E). C1 bytes met inside a sequence arrive here too, as
// their ESC form with no intermediates (Stream::execute).
#include "emulation/stream.h"
#include "emulation/stream_keys.h"
#include "emulation/stream_log.h"

namespace tolvik::emulation {

namespace {

using screen::Charset;
using screen::CharsetSlot;
using stream_key::key;
using Bank = CharsetInvocation::Bank;

// The slot named by a designation's single intermediate.
std::optional<CharsetSlot> designatedSlot(std::span<const std::uint8_t> intermediates) noexcept {
  if (intermediates.size() != 1) return std::nullopt;
  switch (intermediates[0]) {
  case '(': return CharsetSlot::g0;
  case ')': return CharsetSlot::g1;
  case '*': return CharsetSlot::g2;
  case '+': return CharsetSlot::g3;
  default: return std::nullopt;
  }
}

void designate(StreamHandler& handler, const EscCommand& esc, Charset charset) noexcept {
  const std::optional<CharsetSlot> slot = designatedSlot(esc.intermediates);
  if (!slot) {
    logInvalidCharsetIntermediate(esc.intermediates);
    return;
  }
  handler.configureCharset(*slot, charset);
}

// Lines for a final that takes no intermediates but came with some.
void logMalformed(const EscCommand& esc) noexcept {
  switch (esc.final) {
  case '7': logEsc("invalid command: ", esc); return;
  case '=':
  case '>': logEsc("unimplemented setMode: ", esc); return;
  case 'D': logEsc("invalid index command: ", esc); return;
  case 'E': logEsc("invalid next line command: ", esc); return;
  case 'H': logEsc("invalid tab set command: ", esc); return;
  case 'M': logEsc("invalid reverse index command: ", esc); return;
  case 'N': logEsc("invalid single shift 2 command: ", esc); return;
  case 'O': logEsc("invalid single shift 3 command: ", esc); return;
  case 'n': logEsc("invalid locking shift 2 command: ", esc); return;
  case 'o': logEsc("invalid locking shift 3 command: ", esc); return;
  case '|': logEsc("invalid locking shift 3 right command: ", esc); return;
  case '}': logEsc("invalid locking shift 2 right command: ", esc); return;
  case '~': logEsc("invalid locking shift 1 right command: ", esc); return;
  case 'V':
  case 'W':
  case 'Z': logEsc("unimplemented ESC callback: ", esc); return;
  case 'c': logEsc("invalid full reset command: ", esc); return;
  default: logEsc("unimplemented ESC action: ", esc); return; // ESC 8 with other intermediates, and the rest
  }
}

} // namespace

void Stream::escDispatch(const EscCommand& esc) noexcept {
  StreamHandler& h = handler;
  Terminal& t = *h.terminal;

  // Designations take exactly one intermediate, checked in designate().
  switch (esc.final) {
  case '0': designate(h, esc, Charset::dec_special); return;
  case 'A': designate(h, esc, Charset::british); return;
  case 'B': designate(h, esc, Charset::ascii); return;
  case '\\': return; // ST: the parser has already ended the string
  default: break;
  }

  switch (stream_key::of(esc)) {
  case key('7'): t.saveCursor(); return;
  case key('8'): t.restoreCursor(); return;
  case key('8', "#"): h.decaln(); return;
  case key('='): h.setModeAction(Mode::keypad_application); return;
  case key('>'): h.resetModeAction(Mode::keypad_application); return;
  case key('D'): h.index(); return;
  case key('E'): h.nextLine(); return;
  case key('H'): t.tabSet(); return;
  case key('M'): t.reverseIndex(); return;
  case key('N'): h.invokeCharset({Bank::gl, CharsetSlot::g2, true}); return;
  case key('O'): h.invokeCharset({Bank::gl, CharsetSlot::g3, true}); return;
  case key('n'): h.invokeCharset({Bank::gl, CharsetSlot::g2, false}); return;
  case key('o'): h.invokeCharset({Bank::gl, CharsetSlot::g3, false}); return;
  case key('|'): h.invokeCharset({Bank::gr, CharsetSlot::g3, false}); return;
  case key('}'): h.invokeCharset({Bank::gr, CharsetSlot::g2, false}); return;
  case key('~'): h.invokeCharset({Bank::gr, CharsetSlot::g1, false}); return;
  case key('V'): h.setProtectedMode(screen::ProtectedMode::iso); return;
  case key('W'): h.setProtectedMode(screen::ProtectedMode::off); return;
  case key('Z'): h.deviceAttributes(DeviceAttributeKind::primary); return;
  case key('c'): t.fullReset(); return;
  default: logMalformed(esc); return;
  }
}

} // namespace tolvik::emulation
