#include "host/input_parser.h"

#include "core/log.h"
#include "host/grapheme.h"
#include "host/input_parser_internal.h"

#include <algorithm>
#include <cstring>

namespace tolvik::host {

namespace {

using namespace input_detail;

// A byte that is a key of its own: the legacy control keys. False for the
// bytes that start text.
bool controlByteKey(std::uint8_t b, std::uint32_t& codepoint, std::uint8_t& mods) {
  mods = 0;
  switch (b) {
  case 0x00:
    codepoint = '@';
    mods = Modifiers::ctrl;
    return true;
  case 0x08:
  case 0x7f: codepoint = keycode::backspace; return true;
  case 0x09: codepoint = keycode::tab; return true;
  case 0x0a:
    codepoint = 'j';
    mods = Modifiers::ctrl;
    return true;
  case 0x0d: codepoint = keycode::enter; return true;
  case kEsc: codepoint = keycode::escape; return true;
  default: break;
  }
  if ((b >= 0x01 && b <= 0x07) || b == 0x0b || b == 0x0c || (b >= 0x0e && b <= 0x1a)) {
    codepoint = static_cast<std::uint32_t>(b | 0x60);
    mods = Modifiers::ctrl;
    return true;
  }
  return false;
}

// Text: one grapheme cluster as it came. The end of the bytes ends it, but
// not the middle of a code point: a valid sequence cut off by the end of a
// read is incomplete, so the next read completes it. An ill-formed sequence
// never takes the byte that breaks it, so an ESC (or any other sequence)
// after a stray byte is parsed afresh.
ParseResult parseText(Bytes bytes) {
  const std::uint8_t b0 = bytes[0];
  // ASCII never joins an ASCII byte after it (CR, the exception, is a key of
  // its own), so most typing needs no segmentation at all.
  if (b0 < 0x80 && (bytes.size() == 1 || bytes[1] < 0x80)) {
    return keyResult(b0, 0, asText(bytes.first(1)), 1);
  }
  const std::string_view text = asText(bytes);
  const Utf8Step first = utf8DecodeStrict(text, 0);
  if (first.status == Utf8Status::truncated) return incomplete();
  std::size_t end = first.length;
  std::size_t codepoints = 1;
  BreakState state = BreakState::none;
  GraphemeBreakProperty property = graphemeBreakProperty(first.codepoint);
  while (end < text.size()) {
    const Utf8Step next = utf8DecodeStrict(text, end);
    // The cluster may go on with the code point that is still arriving.
    if (next.status == Utf8Status::truncated) return incomplete();
    const GraphemeBreakProperty next_property = graphemeBreakProperty(next.codepoint);
    const std::uint8_t entry = graphemeBreakEntry(state, property, next_property);
    if ((entry & 1) != 0) break;
    state = static_cast<BreakState>(entry >> 1);
    property = next_property;
    end += next.length;
    ++codepoints;
  }
  return keyResult(codepoints > 1 ? keycode::multicodepoint : first.codepoint, 0, asText(bytes.first(end)),
                   end);
}

ParseResult parseSs3(Bytes bytes) {
  if (bytes.size() < 3) return incomplete();
  const std::uint8_t b2 = bytes[2];
  if (std::optional<std::uint32_t> code = letterKeyCode(b2)) return keyResult(*code, 0, std::nullopt, 3);
  if (b2 == kEsc) return nothing(2); // a new sequence starts at that ESC
  TOLVIK_LOG_WARN("merlo_parser", "unhandled ss3: %x", static_cast<unsigned>(b2));
  return nothing(3);
}

// DCS, SOS, PM and APC: up to the first ESC from the third byte on and the
// byte after it.
ParseResult parseString(Bytes bytes) {
  if (bytes.size() < 3) return incomplete();
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    if (bytes[i] != kEsc) continue;
    if (i + 1 == bytes.size()) return incomplete();
    // Any answer to the graphics query, an error included, shows the protocol.
    if (bytes[1] == '_' && bytes[2] == 'G')
      return ParseResult{InputEvent{CapabilityAnswer::cap_kitty_graphics}, i + 2};
    return nothing(i + 2);
  }
  return incomplete();
}

} // namespace

ParseResult parseInput(std::span<const std::uint8_t> bytes, Allocator* paste_allocator,
                       KeyTextBuffer& text_buffer) noexcept {
  if (bytes.empty()) return nothing(0);
  const std::uint8_t b0 = bytes[0];
  if (b0 != kEsc || bytes.size() == 1) {
    std::uint32_t codepoint = 0;
    std::uint8_t mods = 0;
    if (controlByteKey(b0, codepoint, mods)) return keyResult(codepoint, mods, std::nullopt, 1);
    return parseText(bytes);
  }
  const std::uint8_t b1 = bytes[1];
  switch (b1) {
  case 'O': return parseSs3(bytes);
  case '[': return parseCsi(bytes, text_buffer, paste_allocator);
  case ']': return parseOsc(bytes, paste_allocator);
  case 'P':
  case 'X':
  case '^':
  case '_': return parseString(bytes);
  default: return keyResult(b1, Modifiers::alt, std::nullopt, 2);
  }
}

bool inputMayHaveEnded(std::span<const std::uint8_t> bytes, std::size_t searched) noexcept {
  // Parsing a short prefix again costs less than working out why not.
  constexpr std::size_t kRescanBelow = 64;
  if (searched < kRescanBelow || searched >= bytes.size() || bytes[0] != kEsc) return true;
  const auto* data = bytes.data();
  const std::size_t size = bytes.size();
  // Whether `byte` occurs in [from, to).
  auto has = [data](std::uint8_t byte, std::size_t from, std::size_t to) {
    return from < to && std::memchr(data + from, byte, to - from) != nullptr;
  };
  // An ESC that was the last byte may have got its follower since.
  const std::size_t from = searched - 1;
  switch (bytes[1]) {
  case ']': return has(kEsc, from, size - 1) || has(kBel, from, size);
  case 'P':
  case 'X':
  case '^':
  case '_': return has(kEsc, from, size - 1);
  case '[': {
    const std::string_view text = asText(bytes);
    if (text.substr(0, kPasteStart.size()) == kPasteStart) {
      // The end marker may straddle what was searched and what is new.
      const std::size_t back = std::max(kPasteStart.size(), searched - (kPasteEnd.size() - 1));
      return text.find(kPasteEnd, back) != std::string_view::npos;
    }
    for (std::size_t i = searched; i < size; ++i)
      if (bytes[i] >= 0x40) return true;
    return false;
  }
  default: return true;
  }
}

} // namespace tolvik::host
