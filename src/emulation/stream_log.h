#pragma once
// The stream's diagnostic lines: the text forms of CSI and ESC sequences
// that they end with, the action error line, and one function per kind of
// line. None of them fails or allocates: a text is built in a fixed buffer
// (long enough for four intermediates and 24 parameters of five digits) and
// the log drops a line it cannot write.

#include "core/error.h"
#include "emulation/parser.h"
#include "emulation/stream_action.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tolvik::emulation {

// A text of at most kCapacity bytes; what does not fit is cut off.
class LogText {
public:
  static constexpr std::size_t kCapacity = 256;

  void add(std::string_view part) noexcept;
  void add(char c) noexcept { add(std::string_view(&c, 1)); }
  void addDecimal(std::uint32_t value) noexcept;
  // The bytes as characters.
  void addChars(std::span<const std::uint8_t> bytes) noexcept;
  // "{ " + the values in decimal separated by ", " + " }".
  void addList(std::span<const std::uint8_t> values) noexcept;

  std::string_view view() const noexcept { return {bytes_.data(), len_}; }
  int length() const noexcept { return static_cast<int>(len_); }
  const char* data() const noexcept { return bytes_.data(); }

private:
  std::array<char, kCapacity> bytes_{};
  std::size_t len_ = 0;
};

// The CSI text (csi_params.h's formatCsi), e.g. "ESC [  { 5, 10 } H".
void formatCsi(LogText& out, const CsiCommand& csi) noexcept;
// "ESC " + intermediates + " " + final, e.g. "ESC # 8".
void formatEsc(LogText& out, const EscCommand& esc) noexcept;

// "[warn] stream: " + message + the CSI text.
void logCsi(std::string_view message, const CsiCommand& csi) noexcept;
// "[warn] stream: " + message + the intermediate bytes as characters.
void logCsiIntermediates(std::string_view message, const CsiCommand& csi) noexcept;
// "[warn] stream: " + message + the number in decimal.
void logNumber(std::string_view message, std::uint32_t number) noexcept;
// "[warn] stream: " + message + the ESC text.
void logEsc(std::string_view message, const EscCommand& esc) noexcept;

// "[warn] stream: unimplemented CSI action: " + the CSI text.
void logUnimplementedCsi(const CsiCommand& csi) noexcept;
// "[err] stream: ignoring CSI t with no parameters: " + the CSI text.
void logCsiTNoParameters(const CsiCommand& csi) noexcept;
// "[warn] stream: invalid C0 character, ignoring: 0x" + hex.
void logInvalidC0(std::uint8_t c) noexcept;
// "[info] stream: executing C1 0x" + hex + " as ESC " + (c - 0x40).
void logExecutingC1(std::uint8_t c) noexcept;
// "[warn] stream: invalid charset intermediate: { 40, 40 }".
void logInvalidCharsetIntermediate(std::span<const std::uint8_t> intermediates) noexcept;
// "[warn] stream: invalid OSC, should never happen".
void logInvalidOsc() noexcept;

// The action error line (action_log.h) with the tag's name.
void logActionError(StreamAction action, Error error) noexcept;

} // namespace tolvik::emulation
