#pragma once
// The byte front end of one terminal: the escape-sequence parser with its
// OSC parser, and the handler that carries out what they recognise. Every
// pane embeds one. Main thread only.
//
//   text bytes ──(slice loop, stream_slice.cpp)──▶ StreamHandler::print / C0
//   ESC ... ──▶ Stream::next, byte by byte ──▶ Parser::next ──▶ actions:
//       execute       Stream::execute (C0 table, C1 as its ESC form)
//       csi_dispatch  stream_csi.cpp     esc_dispatch  stream_esc.cpp
//       osc_dispatch  stream_osc.cpp     dcs_*         dropped
//       apc_*         StreamHandler::apcReset / apcPut / apcEnd
//
// The dispatch of each family is one switch on a packed constexpr key of
// the sequence's intermediates and final byte (stream_keys.h); nothing on
// the dispatch path allocates.

#include "core/allocator.h"
#include "emulation/osc_parser.h"
#include "emulation/parser.h"
#include "emulation/sgr_run_memo.h"
#include "emulation/stream_action.h"
#include "emulation/stream_handler.h"
#include "emulation/utf8_decoder.h"

#include <cstdint>
#include <optional>
#include <span>

namespace tolvik::emulation {

struct Stream {
  using Action = StreamAction;

  StreamHandler handler;
  Parser parser{};
  OscParser osc;
  Utf8Decoder utf8{};
  SgrRunMemo sgr_runs{}; // runs of SGR sequences the slice loop met

  // `alloc` serves the OSC parser's growable captures and the graphics
  // parser (the workspace passes the primary screen's allocator).
  Stream(Terminal& terminal, Allocator& alloc,
         std::optional<std::uint64_t> apc_max_payload = std::nullopt) noexcept
      : handler(terminal, alloc, apc_max_payload), osc(&alloc) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  Stream(Stream&&) noexcept = default;
  Stream& operator=(Stream&&) noexcept = default;

  void deinit() noexcept {
    handler.deinit();
    osc.deinit();
  }

  // Pane output of any length (stream_slice.cpp): text is decoded and
  // printed, C0 controls executed, escape sequences handed to next. Never
  // fails; a character or a sequence cut at the end waits for the next call.
  void nextSlice(std::span<const std::uint8_t> bytes) noexcept;

  // The warning for a C0 control that has no operation.
  static void logInvalidC0(std::uint8_t c) noexcept;

  // One byte of an escape sequence: the parser is not in ground (the slice
  // loop hands over only such bytes). Carries out every action the byte
  // yields; failures are logged and absorbed.
  void next(std::uint8_t c) noexcept;

  // A control byte: C0 below 0x10, the invalid-C0 line up to 0x7F, and a C1
  // byte met inside a sequence executed as its ESC form.
  void execute(std::uint8_t c) noexcept;

  // Sets the parser to escape as an ESC met in text does.
  void enterEscape() noexcept {
    parser.state = Parser::State::escape;
    parser.clear();
  }

  // The three dispatches (one file each).
  void csiDispatch(const CsiCommand& csi) noexcept;
  void escDispatch(const EscCommand& esc) noexcept;
  void oscDispatch(const OscCommand& command) noexcept;
};

} // namespace tolvik::emulation
