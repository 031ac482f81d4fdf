#include "emulation/osc_parser.h"

#include "core/log.h"
#include "emulation/osc_builders.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tolvik::emulation {

namespace {

using State = OscParser::State;

// What ";" does in a state while the number is read.
enum class OnSemicolon : std::uint8_t {
  invalid,         // a prefix only, or nothing read yet
  fixed,           // capture into the fixed buffer
  fixed_allocator, // the same, but the builder needs the allocator later
  growable,        // capture into an allocating buffer
};

State stateAt(int value) { return static_cast<State>(value); }
int valueOf(State s) { return static_cast<int>(s); }

// The digit transitions of the number automaton; `invalid` where a digit
// has none.
State afterDigit(State s, int d) {
  switch (s) {
  case State::start: return stateAt(valueOf(State::n0) + d);
  case State::n1: return stateAt(valueOf(State::n10) + d);
  case State::n2: return d == 1 ? State::n21 : d == 2 ? State::n22 : State::invalid;
  case State::n3: return d == 0 ? State::n30 : State::invalid;
  case State::n30: return d == 0 ? State::n300 : State::invalid;
  case State::n300: return d == 8 ? State::n3008 : State::invalid;
  case State::n5: return d == 2 ? State::n52 : d == 5 ? State::n55 : State::invalid;
  case State::n55: return d == 2 ? State::n552 : State::invalid;
  case State::n552: return d == 2 ? State::n5522 : State::invalid;
  case State::n6: return d == 6 ? State::n66 : State::invalid;
  case State::n7: return d == 7 ? State::n77 : State::invalid;
  case State::n77: return d == 7 ? State::n777 : State::invalid;
  case State::n10: return d == 4 ? State::n104 : State::invalid;
  case State::n11: return stateAt(valueOf(State::n110) + d);
  case State::n13: return d == 3 ? State::n133 : State::invalid;
  case State::n133: return d == 7 ? State::n1337 : State::invalid;
  default: return State::invalid;
  }
}

OnSemicolon onSemicolon(State s) {
  switch (s) {
  case State::n0:
  case State::n1:
  case State::n2:
  case State::n7:
  case State::n8:
  case State::n9:
  case State::n22:
  case State::n133:
  case State::n777:
  case State::n1337:
  case State::n3008: return OnSemicolon::fixed;
  case State::n4:
  case State::n5:
  case State::n10:
  case State::n11:
  case State::n12:
  case State::n13:
  case State::n14:
  case State::n15:
  case State::n16:
  case State::n17:
  case State::n18:
  case State::n19:
  case State::n21:
  case State::n104:
  case State::n110:
  case State::n111:
  case State::n112:
  case State::n113:
  case State::n114:
  case State::n115:
  case State::n116:
  case State::n117:
  case State::n118:
  case State::n119: return OnSemicolon::fixed_allocator;
  case State::n52:
  case State::n66:
  case State::n5522: return OnSemicolon::growable;
  default: return OnSemicolon::invalid;
  }
}

constexpr std::string_view kStateNames[OscParser::kStateCount] = {
    "start", "invalid", "0",   "1",   "2",   "3",   "4",   "5",   "6",   "7",   "8",   "9",
    "30",    "300",     "3008", "10", "11",  "12",  "13",  "14",  "15",  "16",  "17",  "18",
    "19",    "21",      "22",  "52",  "55",  "66",  "77",  "104", "110", "111", "112", "113",
    "114",   "115",     "116", "117", "118", "119", "133", "552", "777", "1337", "5522",
};

} // namespace

std::string_view OscParser::stateName(State s) noexcept {
  auto i = static_cast<std::size_t>(s);
  return i < kStateCount ? kStateNames[i] : std::string_view("invalid");
}

OscParser::OscParser(OscParser&& other) noexcept : alloc(other.alloc) { *this = std::move(other); }

OscParser& OscParser::operator=(OscParser&& other) noexcept {
  if (this == &other) return *this;
  deinit();
  other.releaseCommand();
  alloc = other.alloc;
  writer = other.writer;
  state = other.state;
  terminator = other.terminator;
  fixed = other.fixed;
  // The source keeps nothing it could free a second time.
  other.writer = Writer{};
  other.state = State::start;
  return *this;
}

void OscParser::releaseCommand() noexcept {
  if (alloc != nullptr) {
    if (auto* colors = command.get<osc::ColorOperation>()) colors->requests.release(*alloc);
    if (auto* kitty = command.get<osc::KittyColorProtocol>()) kitty->list.release(*alloc);
  }
  command = OscCommand{};
}

void OscParser::releaseCapture() noexcept {
  if (writer.kind == Writer::Kind::allocating && writer.heap != nullptr && alloc != nullptr)
    alloc->freeBytes(writer.heap, writer.capacity, 1);
  writer = Writer{};
}

void OscParser::reset() noexcept {
  releaseCapture();
  releaseCommand();
  state = State::start;
}

void OscParser::deinit() noexcept { reset(); }

void OscParser::startCapture(bool growable, std::size_t limit) noexcept {
  writer = Writer{};
  if (growable && alloc != nullptr) {
    if (auto block = alloc->allocBytes(kFixedCapacity, 1)) {
      writer.kind = Writer::Kind::allocating;
      writer.heap = static_cast<char*>(*block);
      writer.capacity = kFixedCapacity;
      writer.limit = limit;
      return;
    }
  }
  // No allocator, or none to be had: the fixed buffer holds what it can.
  writer.kind = Writer::Kind::fixed;
  writer.capacity = kFixedCapacity;
  writer.limit = kFixedCapacity;
}

bool OscParser::grow() noexcept {
  if (writer.kind != Writer::Kind::allocating || writer.capacity >= writer.limit) return false;
  std::size_t capacity = std::min(writer.capacity * 2, writer.limit);
  auto block = alloc->allocBytes(capacity, 1);
  if (!block) return false;
  char* heap = static_cast<char*>(*block);
  std::memcpy(heap, writer.heap, writer.len);
  alloc->freeBytes(writer.heap, writer.capacity, 1);
  writer.heap = heap;
  writer.capacity = capacity;
  return true;
}

bool OscParser::append(char c) noexcept {
  if (writer.len == writer.capacity && !grow()) return false;
  buffer()[writer.len++] = c;
  return true;
}

void OscParser::next(std::uint8_t c) noexcept {
  if (state == State::invalid) return;
  if (writer.kind != Writer::Kind::none) {
    // A full buffer drops the whole string; what was captured stays until
    // the next reset.
    if (!append(static_cast<char>(c))) state = State::invalid;
    return;
  }
  if (c >= '0' && c <= '9') {
    state = afterDigit(state, c - '0');
    return;
  }
  if (c != ';') {
    state = State::invalid;
    return;
  }
  switch (onSemicolon(state)) {
  case OnSemicolon::invalid: state = State::invalid; return;
  case OnSemicolon::fixed: startCapture(false, kFixedCapacity); return;
  case OnSemicolon::fixed_allocator:
    if (alloc == nullptr) {
      std::string_view name = stateName(state);
      TOLVIK_LOG_WARN("osc", "An allocator is required to process OSC %.*s but none was provided.",
                      static_cast<int>(name.size()), name.data());
      state = State::invalid;
      return;
    }
    startCapture(false, kFixedCapacity);
    return;
  case OnSemicolon::growable:
    startCapture(true, state == State::n66 ? kTextSizingCaptureLimit : kClipboardCaptureLimit);
    return;
  }
}

void OscParser::nextRun(const std::uint8_t* data, std::size_t len) noexcept {
  std::size_t i = 0;
  while (i < len && writer.kind == Writer::Kind::none) {
    if (state == State::invalid) return;
    next(data[i++]);
  }
  if (state == State::invalid) return;
  while (i < len) {
    if (writer.len == writer.capacity && !grow()) {
      state = State::invalid; // as a byte that does not fit makes it
      return;
    }
    const std::size_t take = std::min(len - i, writer.capacity - writer.len);
    std::memcpy(buffer() + writer.len, data + i, take);
    writer.len += take;
    i += take;
  }
}

std::span<char> OscParser::text() noexcept {
  if (writer.kind == Writer::Kind::none) return {};
  std::size_t len = writer.len - (writer.nul_appended ? 1 : 0);
  return {buffer(), len};
}

bool OscParser::appendNul() noexcept {
  if (writer.kind == Writer::Kind::none) {
    // Nothing captured: the empty text is handed on from the fixed buffer.
    startCapture(false, kFixedCapacity);
  }
  if (writer.nul_appended) return true;
  if (!append('\0')) return false;
  writer.nul_appended = true;
  return true;
}

OscCommand* OscParser::end(std::uint8_t terminator_byte) noexcept {
  releaseCommand();
  terminator = terminator_byte == 0x07 ? OscTerminator::bel : OscTerminator::st;
  if (!build()) {
    releaseCommand();
    state = State::invalid;
    return nullptr;
  }
  return &command;
}

OscCommand* OscParser::build() noexcept {
  bool captured = writer.kind != Writer::Kind::none;
  auto needCapture = [&](bool (*builder)(OscParser&) noexcept) { return captured && builder(*this); };
  auto color = [&](unsigned number, ColorSource source) {
    return alloc != nullptr && osc_build::colorOperation(*this, number, source);
  };
  auto source = [](ColorSource first, State s, State first_state) {
    return static_cast<ColorSource>(static_cast<int>(first) + valueOf(s) - valueOf(first_state));
  };
  bool built = false;
  switch (state) {
  case State::n0:
  case State::n2: built = needCapture(osc_build::windowTitle); break;
  case State::n1: built = needCapture(osc_build::windowIcon); break;
  case State::n4: built = color(4, ColorSource::osc_4); break;
  case State::n5: built = color(5, ColorSource::osc_5); break;
  case State::n10:
  case State::n11:
  case State::n12:
  case State::n13:
  case State::n14:
  case State::n15:
  case State::n16:
  case State::n17:
  case State::n18:
  case State::n19:
    built = color(static_cast<unsigned>(10 + valueOf(state) - valueOf(State::n10)),
                  source(ColorSource::osc_10, state, State::n10));
    break;
  case State::n104: built = color(104, ColorSource::osc_104); break;
  case State::n110:
  case State::n111:
  case State::n112:
  case State::n113:
  case State::n114:
  case State::n115:
  case State::n116:
  case State::n117:
  case State::n118:
  case State::n119:
    built = color(static_cast<unsigned>(110 + valueOf(state) - valueOf(State::n110)),
                  source(ColorSource::osc_110, state, State::n110));
    break;
  case State::n7: built = needCapture(osc_build::workingDirectory); break;
  case State::n8: built = needCapture(osc_build::hyperlink); break;
  case State::n9: built = needCapture(osc_build::conemu); break;
  case State::n21: built = alloc != nullptr && needCapture(osc_build::kittyColor); break;
  case State::n22: built = needCapture(osc_build::pointerShape); break;
  case State::n52: built = needCapture(osc_build::clipboard); break;
  case State::n66: built = needCapture(osc_build::textSizing); break;
  case State::n133: built = needCapture(osc_build::semanticPrompt); break;
  case State::n777: built = needCapture(osc_build::rxvtExtension); break;
  case State::n1337: built = needCapture(osc_build::iterm); break;
  case State::n3008: built = needCapture(osc_build::contextSignal); break;
  case State::n5522: built = needCapture(osc_build::kittyClipboard); break;
  default: break; // start, invalid and the prefixes that are no number
  }
  return built ? &command : nullptr;
}

} // namespace tolvik::emulation
