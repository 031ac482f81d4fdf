/*
 * Builds the text of the stream's log lines and writes them. The format functions append to a
 * LogText, a buffer of fixed capacity that drops what does not fit, and warn then prints the
 * message and that text as one line. An overlong sequence therefore gives a shortened line, not a
 * failure.
 */
#include "emulation/stream_log.h"

#include "core/log.h"
#include "emulation/action_log.h"
#include "emulation/csi_params.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tolvik::emulation {

void LogText::add(std::string_view part) noexcept {
  // len_ never passes kCapacity, so the subtraction cannot wrap. With 3 bytes left, a 5-byte part
  // keeps its first 3.
  const std::size_t n = std::min(part.size(), kCapacity - len_);
  if (n == 0) return; // an empty view may have no data pointer
  std::memcpy(bytes_.data() + len_, part.data(), n);
  len_ += n;
}

void LogText::addDecimal(std::uint32_t value) noexcept {
  // Ten digits hold the largest 32-bit value, 4294967295, so the conversion always fits.
  char digits[10];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  if (ec == std::errc{}) add(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void LogText::addChars(std::span<const std::uint8_t> bytes) noexcept {
  add(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

constexpr std::string_view kStream = "stream";
} // namespace

// Writes the bytes as decimal numbers: '(' and ')' give "{ 40, 41 }".
void LogText::addList(std::span<const std::uint8_t> values) noexcept {
  add("{ ");
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) add(", ");
    addDecimal(values[i]);
  }
  add(" }");
}

// The temporary from the one-argument overload lives until the end of the statement, so its view
// is still valid while add copies from it.
void formatCsi(LogText& out, const CsiCommand& csi) noexcept { out.add(formatCsi(csi).view()); }

// ESC ( 0 becomes "ESC ( 0"; with no intermediates two spaces stand before the final byte.
void formatEsc(LogText& out, const EscCommand& esc) noexcept {
  out.add("ESC ");
  out.addChars(esc.intermediates);
  out.add(' ');
  out.add(static_cast<char>(esc.final));
}

namespace {
// Both parts are printed with an explicit length, because a string_view need not end in NUL.
void warn(std::string_view message, const LogText& tail) noexcept {
  TOLVIK_LOG_WARN(kStream, "%.*s%.*s", static_cast<int>(message.size()), message.data(), tail.length(),
                  tail.data());
}
} // namespace

void logCsi(std::string_view message, const CsiCommand& csi) noexcept {
  LogText text;
  formatCsi(text, csi);
  warn(message, text);
}

void logCsiIntermediates(std::string_view message, const CsiCommand& csi) noexcept {
  LogText text;
  text.addChars(csi.intermediates);
  warn(message, text);
}

void logNumber(std::string_view message, std::uint32_t number) noexcept {
  LogText text;
  text.addDecimal(number);
  warn(message, text);
}

void logEsc(std::string_view message, const EscCommand& esc) noexcept {
  LogText text;
  formatEsc(text, esc);
  warn(message, text);
}

void logUnimplementedCsi(const CsiCommand& csi) noexcept { logCsi("unimplemented CSI action: ", csi); }

void logCsiTNoParameters(const CsiCommand& csi) noexcept {
  LogText text;
  formatCsi(text, csi);
  TOLVIK_LOG_ERR(kStream, "ignoring CSI t with no parameters: %.*s", text.length(), text.data());
}

void logInvalidC0(std::uint8_t c) noexcept {
  TOLVIK_LOG_WARN(kStream, "invalid C0 character, ignoring: 0x%x", static_cast<unsigned>(c));
}

// The ESC form's final byte is the C1 byte less 0x40: 0x84 is logged as ESC D, since 0x84 - 0x40 =
// 0x44.
void logExecutingC1(std::uint8_t c) noexcept {
  TOLVIK_LOG_INFO(kStream, "executing C1 0x%x as ESC %c", static_cast<unsigned>(c),
                  static_cast<char>(c - 0x40));
}

void logInvalidCharsetIntermediate(std::span<const std::uint8_t> intermediates) noexcept {
  LogText text;
  text.addList(intermediates);
  warn("invalid charset intermediate: ", text);
}

void logInvalidOsc() noexcept { TOLVIK_LOG_WARN(kStream, "invalid OSC, should never happen"); }

void logActionError(StreamAction action, Error error) noexcept { logActionError(actionName(action), error); }

} // namespace tolvik::emulation
