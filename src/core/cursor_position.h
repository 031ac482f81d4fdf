#pragma once
// Absolute cursor positioning, "ESC [ row ; col H" with one-based numbers.
//
// A template over the byte sink so that the host renderer (through the tty
// writer) and the screen formatter's escape-sequence output (into any byte
// buffer) write the same bytes; it lives in core, below both. A sink has
// `Result<void> write(std::string_view)`. The sequence goes out in one write,
// so a failing sink never receives half of it.

#include "core/expected.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvik {

// Longest sequence: "\x1b[65535;65535H".
inline constexpr std::size_t kCursorPositionMax = 14;

// Writes the decimal digits of `value` at `out` and returns the end.
inline char* formatDecimal(char* out, std::uint16_t value) noexcept {
  char digits[5];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value = static_cast<std::uint16_t>(value / 10);
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// Formats the sequence into `out` (at least kCursorPositionMax bytes) and
// returns its length.
inline std::size_t formatCursorPosition(char* out, std::uint16_t row, std::uint16_t col) noexcept {
  char* p = out;
  *p++ = '\x1b';
  *p++ = '[';
  p = formatDecimal(p, row);
  *p++ = ';';
  p = formatDecimal(p, col);
  *p++ = 'H';
  return static_cast<std::size_t>(p - out);
}

// Callers pass one-based numbers. Returns the sink's error (`WriteFailed`
// for the tty writer).
template <class Sink>
Result<void> writeCursorPosition(Sink& sink, std::uint16_t row, std::uint16_t col) noexcept {
  char buffer[kCursorPositionMax];
  std::size_t size = formatCursorPosition(buffer, row, col);
  return sink.write(std::string_view(buffer, size));
}

} // namespace tolvik
