#pragma once
// The command line: options, the tty-toggle key and the usage text
// (defined in app_main.cpp).

#include "core/expected.h"

#include <optional>
#include <span>
#include <string_view>

namespace tolvik::workspace {

inline constexpr std::string_view kUsageText =
    "Usage: tolvik [options]\n"
    "\n"
    "Options:\n"
    "  --tty                  start as one shell pane already in tty mode\n"
    "  --tty-toggle <key>     use Ctrl-<key> to enter/leave tty mode\n"
    "  --tty-toggle=<key>     same as above; accepts b, Ctrl-b, or ^b\n"
    "  -h, --help             show this help and exit\n";
static_assert(kUsageText.size() == 281);

struct CommandLine {
  bool tty = false;
  char32_t tty_toggle = U'b';
  bool help = false;
};

// The letter of "b", "^b", "ctrl-b" or "Ctrl+B" (any case, blanks around
// trimmed): a to z but not c.
std::optional<char32_t> parseToggleKey(std::string_view text) noexcept;

// The arguments after the program name; `BadArgs` at the first one refused.
Result<CommandLine> parseCommandLine(std::span<const std::string_view> args) noexcept;

// The usage text, written whole.
Result<void> writeUsage(int fd) noexcept;

} // namespace tolvik::workspace
