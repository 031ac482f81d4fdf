// CSI sequences from the host terminal: legacy and kitty keyboard keys, mouse
// reports, size reports and the capability answers.

#include "host/input_parser_internal.h"

#include "host/utf8.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tolvik::host::input_detail {

namespace {

// Limits handed to parseUnsigned, so a field too large for its target type fails to parse rather
// than wrapping in the narrowing cast that follows.
constexpr std::uint32_t kMax8 = 0xff;
constexpr std::uint32_t kMax16 = 0xffff;
// Any 21-bit value passes, which is more than Unicode assigns (its last code point is 0x10ffff).
// For associated text the encoder's zero length is the second check.
constexpr std::uint32_t kMax21 = 0x1fffff;
// Drops bits 6 and 7, caps lock and num lock in the kitty protocol, so that a shifted key is
// recognised whatever the lock state.
constexpr std::uint8_t kWithoutLocks = 0x3f;

// Modifiers, event type and associated text of a key: the fields after the
// first of "n;m:e;text".
struct KeyDetails {
  Modifiers mods;
  bool release = false;
  // Unset when the report has no third field. Otherwise a view into the caller's text_buffer,
  // which the next key text overwrites.
  std::optional<std::string_view> text;
};

// False when the fields do not parse. Fills `details` in place (it is read
// field by field right after).
bool parseKeyDetails(const Fields<3>& fields, KeyTextBuffer& text_buffer, KeyDetails& details) {
  if (fields.count >= 2) {
    const Fields<2> me = splitFields<2>(fields.part[1], ':');
    if (!me.part[0].empty()) {
      // The field carries the modifier bits plus one: "5" gives bits 4 and "1" gives none. An
      // empty field leaves the default of no modifiers.
      std::optional<std::uint32_t> m = parseUnsigned(me.part[0], kMax8);
      if (!m) return false;
      // A literal 0 is taken as no modifiers; without this test the subtraction would wrap and set
      // all eight bits.
      if (*m > 0) details.mods.bits = static_cast<std::uint8_t>(*m - 1);
    }
    // Only a release is told apart; press and repeat are both presses.
    details.release = me.count >= 2 && me.part[1] == "3";
  }
  if (fields.count >= 3) {
    std::size_t length = 0;
    // Code points in decimal, separated by colons: "104:105" assembles "hi". One code that is
    // empty, malformed or not encodable rejects the whole key, not just its text.
    std::string_view codes = fields.part[2];
    for (;;) {
      std::size_t colon = 0;
      while (colon < codes.size() && codes[colon] != ':') ++colon;
      // npos does two jobs below: substr then takes all that is left, and the loop knows that this
      // was the last code.
      if (colon == codes.size()) colon = std::string_view::npos;
      std::optional<std::uint32_t> cp = parseUnsigned(codes.substr(0, colon), kMax21);
      if (!cp) return false;
      std::array<char, 4> utf8{};
      const std::size_t n = utf8Encode(*cp, utf8);
      // The room is checked before the copy, since the number of codes is up to the sender. The
      // 128 bytes hold 32 code points of four bytes.
      if (n == 0 || length + n > text_buffer.size()) return false;
      for (std::size_t i = 0; i < n; ++i) text_buffer[length++] = utf8[i];
      if (colon == std::string_view::npos) break;
      codes.remove_prefix(colon + 1);
    }
    details.text = std::string_view(text_buffer.data(), length);
  }
  return true;
}

// Shared by the letter and the "~" forms, whose fields after the first have the same layout. The
// first field is not read here: the caller has already turned the letter or number into `code`.
ParseResult functionalKey(std::uint32_t code, const Fields<3>& fields, KeyTextBuffer& text_buffer,
                          std::size_t consumed) {
  ParseResult result;
  // Set before anything can fail. A release or a malformed report then comes back as consumed
  // without an event, whereas 0 would mean incomplete and have the same bytes offered again.
  result.consumed = consumed;
  KeyDetails details;
  if (!parseKeyDetails(fields, text_buffer, details) || details.release) return result;
  Key& key = emplaceKey(result, consumed);
  key.codepoint = code;
  key.mods = details.mods;
  key.text = details.text;
  return result;
}

// The numbering skips 16 and 22, hence three separate ranges. The sums rely on the function key
// codes being consecutive: 17 gives f1 + 5, which is F6, and 24 gives f1 + 11, which is F12.
std::optional<std::uint32_t> tildeKeyCode(std::uint32_t n) {
  switch (n) {
  case 2: return keycode::insert;
  case 3: return keycode::delete_;
  case 5: return keycode::page_up;
  case 6: return keycode::page_down;
  case 7: return keycode::home;
  case 8: return keycode::end;
  case 57427: return keycode::keypad_begin;
  default: break;
  }
  if (n >= 11 && n <= 15) return keycode::f1 + (n - 11);      // F1..F5
  if (n >= 17 && n <= 21) return keycode::f1 + 5 + (n - 17);  // F6..F10
  if (n == 23 || n == 24) return keycode::f1 + 10 + (n - 23); // F11, F12
  return std::nullopt; // the bracketed-paste markers 200 and 201 among them
}

// Parses "code:shifted:base;modifiers:event;text", where everything after the code may be absent.
// For "97:65;2" the code is 97, the shifted code 65 and the modifier bits 1; as no text came with
// it, the last step supplies "A".
ParseResult kittyKey(std::string_view params, KeyTextBuffer& text_buffer, std::size_t consumed) {
  ParseResult result; // the one result, returned from every path
  result.consumed = consumed;
  const Fields<3> fields = splitFields<3>(params, ';');
  if (fields.overflow) return result;
  // The first field has its own colon-separated parts, so it is split a second time. A fourth part
  // makes the report malformed and it is dropped.
  const Fields<3> codes = splitFields<3>(fields.part[0], ':');
  if (codes.overflow) return result;
  std::optional<std::uint32_t> code = parseUnsigned(codes.part[0], kMax21);
  if (!code) return result;
  KeyDetails details;
  if (!parseKeyDetails(fields, text_buffer, details) || details.release) return result;

  Key& key = emplaceKey(result, consumed);
  key.codepoint = *code;
  key.mods = details.mods;
  key.text = details.text;
  // Alternate keys are optional: a bad one is only left out.
  if (codes.count >= 2 && !codes.part[1].empty())
    key.shifted_codepoint = parseUnsigned(codes.part[1], kMax21);
  if (codes.count >= 3 && !codes.part[2].empty())
    key.base_layout_codepoint = parseUnsigned(codes.part[2], kMax21);
  // Without associated text a shifted printable key still types its character.
  if (!key.text && *code >= 0x20 && *code <= 0x7e && (key.mods.bits & kWithoutLocks) == Modifiers::shift) {
    // The buffer is free to use here: text is unset just when there was no third field, and then
    // parseKeyDetails wrote nothing to it.
    char c = static_cast<char>(*code);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    text_buffer[0] = c;
    key.text = std::string_view(text_buffer.data(), 1);
    key.shifted_codepoint = static_cast<std::uint32_t>(static_cast<unsigned char>(c));
  }
  return result;
}

// The two encodings differ in how they tell a release: sgr by its final byte, x10 by a report
// without a button.
enum class MouseForm { sgr, x10 };

// Both encodings end here with `b` already free of its offset and 1-based coordinates. Bits 4, 8
// and 16 are modifiers, 32 marks movement, and the rest of the low byte (0xc3) names the button.
// So b = 20 is button value 0 with shift and ctrl.
ParseResult mouseEvent(std::uint32_t b, std::int32_t x, std::int32_t y, MouseForm form, bool release_final,
                       std::size_t consumed) {
  if ((b & 256) != 0) return nothing(consumed);
  // Bits 64 and 128 together are refused before the cast below can turn them into a button value.
  if ((b & 0xc0) == 0xc0) return nothing(consumed);
  Mouse mouse;
  mouse.button = static_cast<MouseButton>(b & 0xc3);
  std::uint8_t mods = 0;
  if ((b & 4) != 0) mods |= Modifiers::shift;
  if ((b & 8) != 0) mods |= Modifiers::alt;
  if ((b & 16) != 0) mods |= Modifiers::ctrl;
  mouse.mods = Modifiers{mods};
  // Movement is tested first, so it wins over the final byte: an sgr report with bit 32 set is
  // never a press or a release.
  if ((b & 32) != 0)
    mouse.action = mouse.button == MouseButton::none ? MouseAction::motion : MouseAction::drag;
  else if (form == MouseForm::sgr) mouse.action = release_final ? MouseAction::release : MouseAction::press;
  else mouse.action = mouse.button == MouseButton::none ? MouseAction::release : MouseAction::press;
  // Coordinate 1 becomes 0. The lowest accepted value, -32768, would leave the 16-bit range after
  // the subtraction, so it is clamped there.
  auto zeroBased = [](std::int32_t v) {
    return static_cast<std::int16_t>(std::max<std::int32_t>(v - 1, std::numeric_limits<std::int16_t>::min()));
  };
  mouse.col = zeroBased(x);
  mouse.row = zeroBased(y);
  return ParseResult{InputEvent{mouse}, consumed};
}

// Parses "<b;x;y". With the final byte M, "<0;10;5" is a press at column 9, row 4; with m it is
// the release.
ParseResult sgrMouse(std::string_view params, bool release_final, std::size_t consumed) {
  if (params.empty() || params.front() != '<') return nothing(consumed);
  const Fields<3> fields = splitFields<3>(params.substr(1), ';');
  if (fields.count < 3 || fields.overflow) return nothing(consumed);
  constexpr std::int32_t kMin16 = std::numeric_limits<std::int16_t>::min();
  constexpr std::int32_t kMaxS16 = std::numeric_limits<std::int16_t>::max();
  // An omitted field counts as 1, the button field included, while a field that is present but
  // malformed drops the report. Coordinates may be negative.
  std::optional<std::uint32_t> b = fields.part[0].empty() ? 1u : parseUnsigned(fields.part[0], kMax16);
  std::optional<std::int32_t> x = fields.part[1].empty() ? 1 : parseSigned(fields.part[1], kMin16, kMaxS16);
  std::optional<std::int32_t> y = fields.part[2].empty() ? 1 : parseSigned(fields.part[2], kMin16, kMaxS16);
  if (!b || !x || !y) return nothing(consumed);
  return mouseEvent(*b, *x, *y, MouseForm::sgr, release_final, consumed);
}

// Here the final byte does not end the sequence: three raw bytes follow it, so the length is a
// fixed 6 and not the caller's `consumed`.
ParseResult x10Mouse(Bytes bytes) {
  constexpr std::size_t kLength = 6;
  // The three report bytes always follow; a read that cut them off is
  // completed by the next one rather than typing them as keys.
  if (bytes.size() < kLength) return incomplete();
  // Each byte is its value plus 32, and a smaller one would go negative. A column byte of 33 means
  // 1 and ends up as column 0.
  const std::uint8_t b = bytes[3], x = bytes[4], y = bytes[5];
  if (b < 32 || x < 32 || y < 32) return nothing(kLength);
  return mouseEvent(b - 32u, x - 32, y - 32, MouseForm::x10, false, kLength);
}

// Parses "48;rows;cols;height;width": "48;24;80;480;800" is 24 rows by 80 columns in 480 by 800
// pixels (height first). The pixel fields may be missing and then stay 0; a field that is present
// but empty drops the report.
ParseResult sizeReport(std::string_view params, std::size_t consumed) {
  const Fields<5> fields = splitFields<5>(params, ';');
  if (fields.overflow || fields.count < 3 || fields.part[0] != "48" || fields.part[1].empty())
    return nothing(consumed);
  std::array<std::uint16_t, 4> values{}; // rows, cols, height_px, width_px
  // Starts past the leading 48, hence the shift by one in the index into `values`.
  for (std::size_t i = 1; i < fields.count; ++i) {
    std::optional<std::uint32_t> v = parseUnsigned(fields.part[i], kMax16);
    if (!v) return nothing(consumed);
    values[i - 1] = static_cast<std::uint16_t>(*v);
  }
  struct winsize size {};
  size.ws_row = values[0];
  size.ws_col = values[1];
  size.ws_ypixel = values[2];
  size.ws_xpixel = values[3];
  return ParseResult{InputEvent{size}, consumed};
}

// CSI ? mode ; value $ y
ParseResult modeReport(std::string_view params, std::size_t consumed) {
  // The first and last characters, "?" and "$" in the form above, are cut off unexamined; the
  // length test keeps size() - 2 from wrapping. "?2027;1$" leaves "2027;1", mode 2027 with value
  // 1.
  if (params.size() < 2) return nothing(consumed);
  const std::string_view inner = params.substr(1, params.size() - 2);
  const std::size_t semi = inner.find(';');
  if (semi == std::string_view::npos) return nothing(consumed);
  std::optional<std::uint32_t> mode = parseUnsigned(inner.substr(0, semi), kMax16);
  std::optional<std::uint32_t> value = parseUnsigned(inner.substr(semi + 1), kMax8);
  // 0 (not recognised) and 4 (permanently reset) mean the mode is missing.
  if (!mode || !value || (*value & 0xfb) == 0) return nothing(consumed);
  switch (*mode) {
  case 1016: return ParseResult{InputEvent{CapabilityAnswer::cap_pixel_mouse}, consumed};
  case 2027: return ParseResult{InputEvent{CapabilityAnswer::cap_unicode}, consumed};
  case 2031: return ParseResult{InputEvent{CapabilityAnswer::cap_color_scheme_updates}, consumed};
  default: return nothing(consumed);
  }
}

ParseResult multiCursorReport(std::string_view params, std::size_t consumed) {
  if (!params.empty() && params.back() == ' ') return nothing(consumed);
  const std::string_view examined = params.empty() ? params : params.substr(0, params.size() - 1);
  for (char c : examined)
    if (c >= '0' && c <= '9') return ParseResult{InputEvent{CapabilityAnswer::cap_multi_cursor}, consumed};
  return nothing(consumed);
}

// ESC [200~ text ESC [201~: the text pasted into the host terminal arrives
// whole, as a paste event, rather than as keys typed one by one: the end
// marker is searched in bulk, and a pasted line feed is never an Enter key.
ParseResult bracketedPaste(Bytes bytes, std::size_t start, Allocator* paste_allocator) {
  // `start` is the offset just past the start marker, so `end` is also the length of the pasted
  // text.
  const std::string_view rest = asText(bytes.subspan(start));
  const std::size_t end = rest.find(kPasteEnd);
  if (end == std::string_view::npos) return incomplete();
  const std::size_t consumed = start + end + kPasteEnd.size();
  if (paste_allocator == nullptr) return nothing(consumed);
  // An empty paste is still reported, without an allocation, so its span has nothing to free.
  if (end == 0) return ParseResult{InputEvent{PasteText{{}, true}}, consumed};
  Result<std::span<char>> text = paste_allocator->alloc<char>(end);
  // Without memory the paste is lost but its bytes count as consumed; otherwise they would be
  // parsed again, as keys.
  if (!text) return nothing(consumed);
  std::memcpy(text->data(), rest.data(), end);
  return ParseResult{InputEvent{PasteText{*text, true}}, consumed};
}

ParseResult capability(CapabilityAnswer answer, std::size_t consumed) {
  return ParseResult{InputEvent{answer}, consumed};
}

} // namespace

// Finds the final byte, the first one from 0x40 up, and chooses the parser by it; what lies before
// it is `params`. For ESC [ 1 ; 5 A the final byte is at index 5, params is "1;5" and 6 bytes are
// consumed: the up key with modifier bits 4.
ParseResult parseCsi(Bytes bytes, KeyTextBuffer& text_buffer, Allocator* paste_allocator) noexcept {
  if (bytes.size() < 3) return incomplete();
  std::size_t final_at = 2;
  while (final_at < bytes.size() && bytes[final_at] < 0x40) ++final_at;
  if (final_at == bytes.size()) return incomplete();
  const std::uint8_t final_byte = bytes[final_at];
  const std::string_view params = asText(bytes.subspan(2, final_at - 2));
  const std::size_t consumed = final_at + 1;

  switch (final_byte) {
  case 'A':
  case 'B':
  case 'C':
  case 'D':
  case 'E':
  case 'F':
  case 'H':
  case 'P':
  case 'Q':
  case 'R':
  case 'S': {
    // letterKeyCode has a code for each of the labels above, so the optional holds a value. A
    // letter added to this list needs an entry there too.
    const std::uint32_t code = *letterKeyCode(final_byte);
    // A cursor position report (CSI row ; col R) reads as F3 with mods col - 1.
    const Fields<3> fields = splitFields<3>(params, ';');
    if (fields.overflow) return nothing(consumed);
    return functionalKey(code, fields, text_buffer, consumed);
  }
  case '~': {
    // Tested ahead of the key lookup, which knows no key 200. `consumed` is passed as the offset
    // where the pasted text begins.
    if (params == "200") return bracketedPaste(bytes, consumed, paste_allocator);
    const Fields<3> fields = splitFields<3>(params, ';');
    if (fields.overflow) return nothing(consumed);
    std::optional<std::uint32_t> n = parseUnsigned(fields.part[0], kMax16);
    if (!n) return nothing(consumed);
    std::optional<std::uint32_t> code = tildeKeyCode(*n);
    if (!code) return nothing(consumed);
    return functionalKey(*code, fields, text_buffer, consumed);
  }
  case 'u':
    if (!params.empty() && params.front() == '?')
      return capability(CapabilityAnswer::cap_kitty_keyboard, consumed);
    return kittyKey(params, text_buffer, consumed);
  case 'Z': return keyResult(keycode::tab, Modifiers::shift, std::nullopt, consumed);
  case 'M':
    // Empty parameters tell the x10 form from the sgr form, which has "<" and its numbers before
    // the same final byte.
    if (params.empty()) return x10Mouse(bytes);
    return sgrMouse(params, false, consumed);
  case 'm': return sgrMouse(params, true, consumed);
  case 't': return sizeReport(params, consumed);
  case 'y': return modeReport(params, consumed);
  case 'c':
    if (!params.empty() && params.front() == '?') return capability(CapabilityAnswer::cap_da1, consumed);
    return nothing(consumed);
  case 'q': return multiCursorReport(params, consumed);
  // Unknown sequences are consumed whole, so their parameters do not turn up as typed text.
  default: return nothing(consumed); // focus in and out, status reports, ...
  }
}

} // namespace tolvik::host::input_detail
