// OSC strings from the host terminal; only the clipboard reply produces
// anything.

#include "host/input_parser_internal.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tolvik::host::input_detail {

namespace {

constexpr std::uint32_t kClipboardCommand = 52;
constexpr std::uint32_t kMaxCommand = 255;

// The 6-bit value of every byte; 0xff outside the alphabet.
constexpr std::array<std::uint8_t, 256> kBase64Values = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(0xff);
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return values;
}();

// Standard base64 with "=" filling the last group into `out`, which holds
// exactly the decoded length. False on a character outside the alphabet or a
// misplaced "=". Replies run to megabytes: the full groups go through the
// table without a branch per character.
bool decodeBase64(std::string_view in, std::span<char> out) {
  std::size_t written = 0;
  const std::size_t groups = in.size() / 4;
  const bool padded = groups > 0 && in.back() == '=';
  const std::size_t full = padded ? groups - 1 : groups;
  std::uint32_t bad = 0;
  for (std::size_t group = 0; group < full; ++group) {
    const auto* c = reinterpret_cast<const unsigned char*>(in.data() + group * 4);
    const std::uint32_t a = kBase64Values[c[0]], b = kBase64Values[c[1]], d = kBase64Values[c[2]],
                        e = kBase64Values[c[3]];
    bad |= a | b | d | e;
    const std::uint32_t bits = a << 18 | b << 12 | d << 6 | e;
    if (written + 3 > out.size()) return false;
    out[written] = static_cast<char>(static_cast<unsigned char>(bits >> 16));
    out[written + 1] = static_cast<char>(static_cast<unsigned char>(bits >> 8));
    out[written + 2] = static_cast<char>(static_cast<unsigned char>(bits));
    written += 3;
  }
  if ((bad & 0xc0) != 0) return false; // some character outside the alphabet
  if (padded) {
    // The last group: "xy==" or "xyz=".
    const std::string_view last = in.substr(full * 4);
    const bool two = last[2] == '=';
    const std::uint32_t a = kBase64Values[static_cast<unsigned char>(last[0])];
    const std::uint32_t b = kBase64Values[static_cast<unsigned char>(last[1])];
    const std::uint32_t d = two ? 0 : kBase64Values[static_cast<unsigned char>(last[2])];
    if (((a | b | d) & 0xc0) != 0) return false;
    const std::uint32_t bits = a << 18 | b << 12 | d << 6;
    out[written++] = static_cast<char>(static_cast<unsigned char>(bits >> 16));
    if (!two) out[written++] = static_cast<char>(static_cast<unsigned char>(bits >> 8));
  }
  return written == out.size();
}

ParseResult clipboardReply(std::string_view rest, Allocator* paste_allocator, std::size_t consumed) {
  // "c;" then the payload; the byte after the selection is not examined.
  if (rest.size() < 2 || rest[0] != 'c' || paste_allocator == nullptr) return nothing(consumed);
  const std::string_view payload = rest.substr(2);
  if (payload.size() % 4 != 0) return nothing(consumed);
  std::size_t length = payload.size() / 4 * 3;
  if (!payload.empty() && payload.back() == '=') {
    --length;
    if (payload[payload.size() - 2] == '=') --length;
  }
  if (length == 0) return ParseResult{InputEvent{PasteText{}}, consumed};
  Result<std::span<char>> text = paste_allocator->alloc<char>(length);
  if (!text) return nothing(consumed);
  if (!decodeBase64(payload, *text)) {
    paste_allocator->free(*text);
    return nothing(consumed);
  }
  return ParseResult{InputEvent{PasteText{*text}}, consumed};
}

} // namespace

ParseResult parseOsc(Bytes bytes, Allocator* paste_allocator) noexcept {
  if (bytes.size() < 3) return incomplete();
  // Whichever terminator comes first ends the string: ST (ESC and the byte
  // after it) or BEL. Looking for ST past a BEL would swallow the start of
  // the next sequence.
  // Replies run to megabytes: both terminators are searched in bulk.
  const auto* data = bytes.data();
  auto find = [&](std::uint8_t byte) {
    const void* at = std::memchr(data + 2, byte, bytes.size() - 2);
    return at == nullptr ? bytes.size()
                         : static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - data);
  };
  const std::size_t esc = find(kEsc);
  const std::size_t bel = find(kBel);
  const std::size_t end = std::min(esc, bel);
  if (end == bytes.size()) return incomplete();
  if (end == esc && esc + 1 == bytes.size()) return incomplete();
  const std::size_t consumed = end == esc ? end + 2 : end + 1;

  const std::string_view content = asText(bytes.subspan(2, end - 2));
  const std::size_t semi = content.find(';');
  if (semi == std::string_view::npos) return nothing(consumed);
  std::optional<std::uint32_t> command = parseUnsigned(content.substr(0, semi), kMaxCommand);
  if (!command || *command != kClipboardCommand) return nothing(consumed); // colour reports and the rest
  return clipboardReply(content.substr(semi + 1), paste_allocator, consumed);
}

} // namespace tolvik::host::input_detail
