#pragma once
// The builtin words that executing a text can name, and the small text rules
// execute and look share.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvik::workspace {

enum class Builtin : std::uint8_t {
  none = 0,
  command = 1,
  newcol = 2,
  delcol = 3,
  del = 4,
  save = 5,
  tutor = 6,
  kill = 7,
  debug = 8,
  colors = 9,
  next_color = 10,
};

// What a text is given to: execute (Tab, the middle button) or look
// (Enter, the right button).
enum class TextCommand : std::uint8_t { execute, look };

// Only execute can name a builtin; any other text it gets is a command for
// a shell.
Builtin parseBuiltin(TextCommand command, std::string_view text) noexcept;

// Removes " \t\r\n" from both ends.
std::string_view trimText(std::string_view text) noexcept;

// A looked-at text split into its path and an optional ":line" suffix: the
// path ends at the first ':' followed by digits that run to the end or to
// another ':'. A line number too large for 64 bits counts as no suffix.
struct LookTarget {
  std::string_view path;
  std::uint64_t line = 0;
};
LookTarget splitLineSuffix(std::string_view text) noexcept;

// The directory part of a file path ("/" when it has none).
std::string_view directoryOf(std::string_view path) noexcept;

// Whether a resolved path names a picture, by its ending (ASCII case folded).
bool hasImageEnding(std::string_view path) noexcept;

// Executed text goes to a shell as typed keys: C0 controls other than TAB and
// LF, and DEL, would act as keys the user never saw (ESC, ^C, ^D, ^Z, an
// end-of-paste marker), so they are dropped. Writes into `out` (at least
// text.size() bytes) and returns the kept length.
std::size_t stripControls(std::string_view text, char* out) noexcept;

} // namespace tolvik::workspace
