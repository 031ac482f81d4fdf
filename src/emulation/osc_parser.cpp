/*
 * Reads an OSC string with an automaton whose state is the number itself. Digits move through
 * afterDigit until ";", where kNumbers decides which buffer takes the rest; from then on
 * writer.kind sends each byte to the capture while state keeps the number. At the end the same
 * table gives the builder, which fills command from the captured text. The parser owns both the
 * capture and the colour lists in the command, so a reset has to come between two strings, and
 * views into the text last no longer than the buffer behind them.
 */
#include "emulation/osc_parser.h"

#include "core/log.h"
#include "emulation/osc_builders.h"

#include <algorithm>
#include <array>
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

constexpr State stateAt(int value) { return static_cast<State>(value); }
constexpr int valueOf(State s) { return static_cast<int>(s); }

// The digit transitions of the number automaton; `invalid` where a digit
// has none.
State afterDigit(State s, int d) {
  switch (s) {
  // Runs of ten are reached by adding the digit to their first state, so n0..n9, n10..n19 and
  // n110..n119 must stay consecutive in State. No digit may follow n0, so a leading zero is
  // refused: "04" is invalid, not 4.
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
  // n133 is a command and a prefix at once: ";" starts the capture for 133, while a 7 goes on to
  // 1337.
  case State::n133: return d == 7 ? State::n1337 : State::invalid;
  default: return State::invalid;
  }
}

using Builder = bool (*)(OscParser&, State) noexcept;

// Refuses a number that ended without ";", such as a bare 0, because no capture was started. The
// colour operations below leave this test out, since 104 and 110..119 have a meaning without
// parameters.
template <bool (*builder)(OscParser&) noexcept> bool captured(OscParser& parser, State) noexcept {
  return parser.writer.kind != OscParser::Writer::Kind::none && builder(parser);
}
template <bool (*builder)(OscParser&) noexcept>
bool capturedWithAllocator(OscParser& parser, State s) noexcept {
  return parser.alloc != nullptr && captured<builder>(parser, s);
}
// The allocator is tested again here because a bare number gets to its builder without passing the
// test that next makes at ";".
bool color(OscParser& parser, unsigned number, ColorSource source) noexcept {
  return parser.alloc != nullptr && osc_build::colorOperation(parser, number, source);
}
template <unsigned number, ColorSource source> bool colorOf(OscParser& parser, State) noexcept {
  return color(parser, number, source);
}
// OSC 10..19 and 110..119: the number and its source follow from the state's
// place in its run.
template <State first, unsigned first_number, ColorSource first_source>
bool colorRun(OscParser& parser, State s) noexcept {
  // For n113, k is 3, which gives number 113 and the source three after osc_110. State and
  // ColorSource must both number each run without gaps.
  const int k = valueOf(s) - valueOf(first);
  return color(parser, first_number + static_cast<unsigned>(k),
               static_cast<ColorSource>(static_cast<int>(first_source) + k));
}

// Every OSC number that is a command, once: what ";" does after it and what
// builds its command at the end. The prefixes that are no number keep the
// empty entry.
struct Number {
  OnSemicolon on_semicolon = OnSemicolon::invalid;
  Builder build = nullptr;
};

// Indexed by state. A new number needs its State, a transition in afterDigit, an entry here and a
// name in kStateNames, with kStateCount raised to match. A state without an entry is refused both
// at ";" and at the end.
constexpr std::array<Number, OscParser::kStateCount> numberTable() {
  std::array<Number, OscParser::kStateCount> table{};
  auto set = [&](State s, OnSemicolon on_semicolon, Builder build) {
    table[static_cast<std::size_t>(s)] = {on_semicolon, build};
  };
  using enum OnSemicolon;
  set(State::n0, fixed, captured<osc_build::windowTitle>);
  set(State::n1, fixed, captured<osc_build::windowIcon>);
  set(State::n2, fixed, captured<osc_build::windowTitle>);
  set(State::n4, fixed_allocator, colorOf<4, ColorSource::osc_4>);
  set(State::n5, fixed_allocator, colorOf<5, ColorSource::osc_5>);
  set(State::n7, fixed, captured<osc_build::workingDirectory>);
  set(State::n8, fixed, captured<osc_build::hyperlink>);
  set(State::n9, fixed, captured<osc_build::conemu>);
  for (int s = valueOf(State::n10); s <= valueOf(State::n19); ++s)
    set(stateAt(s), fixed_allocator, colorRun<State::n10, 10, ColorSource::osc_10>);
  set(State::n21, fixed_allocator, capturedWithAllocator<osc_build::kittyColor>);
  set(State::n22, fixed, captured<osc_build::pointerShape>);
  set(State::n52, growable, captured<osc_build::clipboard>);
  set(State::n66, growable, captured<osc_build::textSizing>);
  set(State::n104, fixed_allocator, colorOf<104, ColorSource::osc_104>);
  for (int s = valueOf(State::n110); s <= valueOf(State::n119); ++s)
    set(stateAt(s), fixed_allocator, colorRun<State::n110, 110, ColorSource::osc_110>);
  set(State::n133, fixed, captured<osc_build::semanticPrompt>);
  set(State::n777, fixed, captured<osc_build::rxvtExtension>);
  set(State::n1337, fixed, captured<osc_build::iterm>);
  set(State::n3008, fixed, captured<osc_build::contextSignal>);
  set(State::n5522, growable, captured<osc_build::kittyClipboard>);
  return table;
}
constexpr std::array<Number, OscParser::kStateCount> kNumbers = numberTable();

OnSemicolon onSemicolon(State s) { return kNumbers[static_cast<std::size_t>(s)].on_semicolon; }

// Follows the order of the enum values, not of the numbers: 30, 300 and 3008 stand before 10.
constexpr std::string_view kStateNames[OscParser::kStateCount] = {
    "start", "invalid", "0",    "1",   "2",   "3",   "4",   "5",   "6",   "7",    "8",    "9",
    "30",    "300",     "3008", "10",  "11",  "12",  "13",  "14",  "15",  "16",   "17",   "18",
    "19",    "21",      "22",   "52",  "55",  "66",  "77",  "104", "110", "111",  "112",  "113",
    "114",   "115",     "116",  "117", "118", "119", "133", "552", "777", "1337", "5522",
};

} // namespace

std::string_view OscParser::stateName(State s) noexcept {
  auto i = static_cast<std::size_t>(s);
  return i < kStateCount ? kStateNames[i] : std::string_view("invalid");
}

OscParser::OscParser(OscParser&& other) noexcept : alloc(other.alloc) { *this = std::move(other); }

OscParser& OscParser::operator=(OscParser&& other) noexcept {
  if (this == &other) return *this;
  // Frees this parser's own storage with the allocator it came from, so it has to run before alloc
  // is replaced.
  deinit();
  // The source's command is dropped, not moved: its views may point into the source's fixed array,
  // and copying that array would not redirect them.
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
  // Without an allocator there is no list to free, since the colour builders are not run then. The
  // other payloads hold views and plain values, so overwriting them is enough.
  if (alloc != nullptr) {
    if (auto* colors = command.get<osc::ColorOperation>()) colors->requests.release(*alloc);
    if (auto* kitty = command.get<osc::KittyColorProtocol>()) kitty->list.release(*alloc);
  }
  command = OscCommand{};
}

void OscParser::releaseCapture() noexcept {
  // The capacity handed back must be the size of the block, which is why grow replaces heap and
  // capacity together.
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
  // Callers come here with no capture running; a heap block still held by writer would be lost.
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
  // Capacity doubles and is cut at the limit: text sizing goes 2048, 4096, 4608 and then stops,
  // and the clipboard reaches 8 MiB after twelve doublings. A fixed capture stops here at once.
  if (writer.kind != Writer::Kind::allocating || writer.capacity >= writer.limit) return false;
  std::size_t capacity = std::min(writer.capacity * 2, writer.limit);
  // The old block is freed only after the copy, so a failed allocation leaves the captured text
  // whole. After a success, spans taken earlier from text() dangle.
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
  // Tested before digits and ";", so once a capture runs they are plain text: in "4;1;red" the
  // first ";" starts the capture and the second is stored.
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
  // The ";" itself is not captured. State stays at the number when a capture starts, because the
  // builder is looked up by it at the end.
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
  // The ";" handled by next starts the capture and ends this loop, leaving i at the first byte of
  // the text.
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
    // Fills what is left of the buffer and lets the next round grow it. With 3000 bytes after
    // "0;", 2048 are copied, then the fixed buffer cannot grow and the string is dropped, just as
    // next drops it at byte 2049.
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
  // The NUL needs a place of its own: 2048 captured bytes fill the fixed buffer and this fails, so
  // 2047 is the longest text that can be terminated there.
  if (!append('\0')) return false;
  writer.nul_appended = true;
  return true;
}

OscCommand* OscParser::end(std::uint8_t terminator_byte) noexcept {
  releaseCommand();
  // Set before build, because the colour builders copy it into their commands. Any byte other than
  // BEL counts as st.
  terminator = terminator_byte == 0x07 ? OscTerminator::bel : OscTerminator::st;
  if (!build()) {
    releaseCommand();
    // Further bytes are now ignored until a reset, and another end finds no builder.
    state = State::invalid;
    return nullptr;
  }
  return &command;
}

OscCommand* OscParser::build() noexcept {
  const auto i = static_cast<std::size_t>(state);
  // A string dropped during its capture is in the invalid state by now, so its partial text does
  // not reach a builder.
  if (i >= kStateCount || kNumbers[i].build == nullptr) return nullptr; // start, invalid and the prefixes
  return kNumbers[i].build(*this, state) ? &command : nullptr;
}

} // namespace tolvik::emulation
