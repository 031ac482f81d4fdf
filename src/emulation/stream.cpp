/*
 * Feeds one byte to the parser and turns the actions it yields into calls on the handler, the
 * terminal or one of the three dispatch methods, in the order the parser gives them. Control bytes
 * go through execute, which hands a C1 byte on to escDispatch so that both spellings share one
 * implementation. Actions are read in place while the loop runs, and the OSC command is reached
 * through a pointer held by its action.
 */
#include "emulation/stream.h"

#include "emulation/stream_log.h"

#include <variant>

namespace tolvik::emulation {

void Stream::next(std::uint8_t c) noexcept {
  using namespace parser_action;
  const Parser::Actions actions = parser.next(c, osc);
  for (const Parser::Action& action : actions) {
    switch (Parser::tagOf(action)) {
    case Parser::ActionTag::print: handler.print(std::get<Print>(action).codepoint); break;
    case Parser::ActionTag::execute: execute(std::get<Execute>(action).byte); break;
    case Parser::ActionTag::csi_dispatch: csiDispatch(std::get<CsiCommand>(action)); break;
    case Parser::ActionTag::esc_dispatch: escDispatch(std::get<EscCommand>(action)); break;
    case Parser::ActionTag::osc_dispatch: oscDispatch(*std::get<OscDispatch>(action).command); break;
    // DCS strings are read to their end and dropped: no DCS request is answered.
    case Parser::ActionTag::dcs_hook:
    case Parser::ActionTag::dcs_put:
    case Parser::ActionTag::dcs_unhook: break;
    case Parser::ActionTag::apc_start: handler.apcReset(); break;
    case Parser::ActionTag::apc_put: handler.apcPut(std::get<ApcPut>(action).byte); break;
    case Parser::ActionTag::apc_end: handler.apcEnd(); break;
    }
  }
}

void Stream::execute(std::uint8_t c) noexcept {
  if (c >= 0x80) {
    // A C1 control met inside a sequence acts as its 7-bit ESC form.
    logExecutingC1(c);
    // 0x40 is the distance between a C1 byte and the final of its ESC form: 0x84 gives 0x44, so it
    // is dispatched as ESC D, with no intermediates.
    const std::uint8_t final = static_cast<std::uint8_t>(c - 0x40);
    escDispatch(EscCommand{{}, final});
    return;
  }
  switch (c) {
  case 0x00:
  case 0x01:
  case 0x02: break;
  case 0x05: handler.enquiry(); break;
  case 0x07: handler.ringBell(); break;
  case 0x08: handler.terminal->cursorLeft(1); break;
  case 0x09: handler.terminal->horizontalTab(1); break;
  case 0x0A:
  case 0x0B:
  case 0x0C: handler.linefeed(); break;
  case 0x0D: handler.terminal->carriageReturn(); break;
  case 0x0E: handler.invokeCharset({CharsetInvocation::Bank::gl, screen::CharsetSlot::g1, false}); break;
  case 0x0F: handler.invokeCharset({CharsetInvocation::Bank::gl, screen::CharsetSlot::g0, false}); break;
  default: logInvalidC0(c); break; // 0x03, 0x04, 0x06 and 0x10..0x7F
  }
}

} // namespace tolvik::emulation
