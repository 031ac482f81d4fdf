#pragma once
// Feeds bytes to a Parser (with its OscParser) and writes down every action
// it yields in a short text form, so tests read as "bytes in, actions out":
//   print A | exec 0x07 | csi i=? p=1,0,3 f=H | esc i=( f=B | osc title=abc
//   dcs_hook i= p=1,2 f=| | dcs_put x | dcs_unhook | apc_start | apc_put G | apc_end

#include "emulation/parser.h"
#include "osc_text.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::emulation::testing {

inline std::string byteText(std::uint8_t b) {
  if (b > 0x20 && b < 0x7F) return std::string(1, static_cast<char>(b));
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", b);
  return buf;
}

inline std::string listText(std::span<const std::uint16_t> params) {
  std::string out;
  for (std::size_t i = 0; i < params.size(); ++i) out += (i ? "," : "") + std::to_string(params[i]);
  return out;
}

inline std::string charsText(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline std::string describe(const Parser::Action& action) {
  using namespace parser_action;
  if (auto* a = std::get_if<Print>(&action))
    return "print " + byteText(static_cast<std::uint8_t>(a->codepoint));
  if (auto* a = std::get_if<Execute>(&action)) return "exec " + byteText(a->byte);
  if (auto* a = std::get_if<CsiCommand>(&action)) {
    std::string out =
        "csi i=" + charsText(a->intermediates) + " p=" + listText(a->params) + " f=" + byteText(a->final);
    if (a->params_sep != 0) out += " sep=" + std::to_string(a->params_sep);
    return out;
  }
  if (auto* a = std::get_if<EscCommand>(&action))
    return "esc i=" + charsText(a->intermediates) + " f=" + byteText(a->final);
  if (auto* a = std::get_if<OscDispatch>(&action)) return "osc " + describeCommand(*a->command);
  if (auto* a = std::get_if<DcsHook>(&action))
    return "dcs_hook i=" + charsText(a->intermediates) + " p=" + listText(a->params) +
           " f=" + byteText(a->final);
  if (auto* a = std::get_if<DcsPut>(&action)) return "dcs_put " + byteText(a->byte);
  if (std::holds_alternative<DcsUnhook>(action)) return "dcs_unhook";
  if (std::holds_alternative<ApcStart>(action)) return "apc_start";
  if (auto* a = std::get_if<ApcPut>(&action)) return "apc_put " + byteText(a->byte);
  return "apc_end";
}

// One parser and its OSC parser, as a stream holds them.
struct ParserDriver {
  Parser parser;
  OscParser osc;
  std::vector<std::string> record;

  explicit ParserDriver(Allocator* alloc) : osc(alloc) {}

  void feed(std::uint8_t b) {
    for (const Parser::Action& action : parser.next(b, osc)) record.push_back(describe(action));
  }
  void feed(std::string_view bytes) {
    for (char c : bytes) feed(static_cast<std::uint8_t>(c));
  }
};

} // namespace tolvik::emulation::testing
