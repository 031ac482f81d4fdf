#include "emulation/parser.h"

#include "core/log.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace tolvik::emulation {

namespace {

// A log line's text, built in place; truncated at its end.
struct LineBuffer {
  char text[512];
  std::size_t len = 0;

  void add(std::string_view part) {
    std::size_t n = std::min(part.size(), sizeof text - len);
    std::memcpy(text + len, part.data(), n);
    len += n;
  }
  void add(unsigned number) {
    auto [end, ec] = std::to_chars(text + len, text + sizeof text, number);
    if (ec == std::errc{}) len = static_cast<std::size_t>(end - text);
  }
  template <class Span> void addList(const Span& items) {
    add("{ ");
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i != 0) add(", ");
      add(unsigned{items[i]});
    }
    add(" }");
  }
};

// The dropped CSI in the debug text form log readers know:
// terminal.Parser.Action{ .csi_dispatch = .{ .intermediates = { 63 }, ... } }
void logColonNotAllowed(const CsiCommand& csi) {
  LineBuffer line;
  line.add("terminal.Parser.Action{ .csi_dispatch = .{ .intermediates = ");
  line.addList(csi.intermediates);
  line.add(", .params = ");
  line.addList(csi.params);
  line.add(", .params_sep = .{ .mask = ");
  line.add(unsigned{csi.params_sep});
  line.add(" }, .final = ");
  line.add(unsigned{csi.final});
  line.add(" } }");
  TOLVIK_LOG_WARN("parser", "CSI colon or mixed separators only allowed for 'm' command, got: %.*s",
                  static_cast<int>(line.len), line.text);
}

} // namespace

void Parser::collect(std::uint8_t c) noexcept {
  if (intermediate_count == kMaxIntermediates) {
    TOLVIK_LOG_WARN("parser", "invalid intermediates count");
    return;
  }
  intermediates[intermediate_count++] = c;
}

void Parser::param(std::uint8_t c) noexcept {
  if (c == ';' || c == ':') {
    if (param_count == kMaxParams) return;
    params[param_count] = accumulator; // 0 when no digit came
    if (c == ':') params_sep |= 1u << param_count;
    ++param_count;
    accumulator = 0;
    digits_seen = 0;
    return;
  }
  // Saturates at 65535 in both steps.
  unsigned value = unsigned{accumulator} * 10;
  if (value > kParamMax) value = kParamMax;
  value += static_cast<unsigned>(c - '0');
  if (value > kParamMax) value = kParamMax;
  accumulator = static_cast<std::uint16_t>(value);
  digits_seen = 1;
}

void Parser::finishLastParam() noexcept {
  // A trailing empty parameter is not added: "1;" is one parameter.
  if (param_count < kMaxParams && digits_seen != 0) params[param_count++] = accumulator;
}

bool Parser::csiDispatch(std::uint8_t c, Actions& out) noexcept {
  // A 25th parameter position drops the whole sequence, silently.
  if (param_count == kMaxParams) return false;
  finishLastParam();
  CsiCommand csi{intermediateView(), paramView(), params_sep, c};
  // Sub-parameters belong to SGR only.
  if (params_sep != 0 && c != 'm') {
    logColonNotAllowed(csi);
    return false;
  }
  out.push(csi);
  return true;
}

Parser::Actions Parser::next(std::uint8_t c, OscParser& osc) noexcept {
  Actions out;

  // Inside CSI parameters, controls that would only log as invalid are
  // dropped quietly, and CAN and SUB abandon the sequence without the
  // execute (and its log line) that the table would give them.
  if (state == State::csi_param && c >= 0x10 && c <= 0x1F && c != 0x1B) {
    if (c == 0x18 || c == 0x1A) state = State::ground;
    return out;
  }

  const Transition t = kTransitionTable[c][static_cast<std::size_t>(state)];
  const State from = state;
  const State to = t.next();
  state = to;

  if (to != from) {
    switch (from) {
    case State::osc_string:
      if (OscCommand* command = osc.end(c)) out.push(OscDispatch{command});
      break;
    case State::dcs_passthrough: out.push(DcsUnhook{}); break;
    case State::sos_pm_apc_string: out.push(ApcEnd{}); break;
    default: break;
    }
  }

  switch (t.action()) {
  case TransitionAction::none:
  case TransitionAction::ignore: break;
  case TransitionAction::print: out.push(Print{c}); break;
  case TransitionAction::execute: out.push(Execute{c}); break;
  case TransitionAction::collect: collect(c); break;
  case TransitionAction::param: param(c); break;
  case TransitionAction::esc_dispatch: out.push(EscCommand{intermediateView(), c}); break;
  case TransitionAction::csi_dispatch: csiDispatch(c, out); break;
  case TransitionAction::put: out.push(DcsPut{c}); break;
  case TransitionAction::osc_put: osc.next(c); break;
  case TransitionAction::apc_put: out.push(ApcPut{c}); break;
  }

  if (to != from) {
    switch (to) {
    case State::escape:
    case State::csi_entry:
    case State::dcs_entry: clear(); break;
    case State::osc_string: osc.reset(); break;
    case State::dcs_passthrough:
      finishLastParam();
      out.push(DcsHook{intermediateView(), paramView(), c});
      break;
    case State::sos_pm_apc_string: out.push(ApcStart{}); break;
    default: break;
    }
  }
  return out;
}

} // namespace tolvik::emulation
