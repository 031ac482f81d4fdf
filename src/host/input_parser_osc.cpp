// OSC strings from the host terminal; only the clipboard reply produces
// anything.

#include "host/input_parser_internal.h"

namespace tolvik::host::input_detail {

namespace {

constexpr std::uint32_t kClipboardCommand = 52;
constexpr std::uint32_t kMaxCommand = 255;

// The 6-bit value of a base64 character; none outside the alphabet.
std::optional<std::uint8_t> base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0' + 52);
  if (c == '+') return std::uint8_t{62};
  if (c == '/') return std::uint8_t{63};
  return std::nullopt;
}

// Standard base64 with "=" filling the last group into `out`, which holds
// exactly the decoded length. False on a character outside the alphabet or a
// misplaced "=".
bool decodeBase64(std::string_view in, std::span<char> out) {
  std::size_t written = 0;
  for (std::size_t group = 0; group < in.size(); group += 4) {
    const bool last = group + 4 == in.size();
    std::uint32_t bits = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = in[group + i];
      if (c == '=' && last && i >= 2 && (i == 3 || in[group + 3] == '=')) {
        ++padding;
        bits <<= 6;
        continue;
      }
      std::optional<std::uint8_t> v = base64Value(c);
      if (!v || padding > 0) return false;
      bits = bits << 6 | *v;
    }
    const std::size_t produced = 3 - padding;
    for (std::size_t i = 0; i < produced; ++i)
      out[written++] = static_cast<char>(static_cast<unsigned char>(bits >> (16 - 8 * i)));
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
  std::size_t end = 2;
  std::size_t consumed = 0;
  for (; end < bytes.size(); ++end) {
    if (bytes[end] == kBel) {
      consumed = end + 1;
      break;
    }
    if (bytes[end] == kEsc) {
      if (end + 1 == bytes.size()) return incomplete();
      consumed = end + 2;
      break;
    }
  }
  if (consumed == 0) return incomplete();

  const std::string_view content = asText(bytes.subspan(2, end - 2));
  const std::size_t semi = content.find(';');
  if (semi == std::string_view::npos) return nothing(consumed);
  std::optional<std::uint32_t> command = parseUnsigned(content.substr(0, semi), kMaxCommand);
  if (!command || *command != kClipboardCommand) return nothing(consumed); // colour reports and the rest
  return clipboardReply(content.substr(semi + 1), paste_allocator, consumed);
}

} // namespace tolvik::host::input_detail
