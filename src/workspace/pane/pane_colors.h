#pragma once
// The colours and options every pane's terminal is built with. Terminal
// panes and the panes without a shell share them, so the record has one
// shape whatever the kind.

#include "emulation/terminal.h"
#include "emulation/terminal_colors.h"

#include <cstdint>

namespace tolvik::workspace {

// No dynamic colour of its own, no palette entry marked, and the 256-entry
// palette (16 base colours, the 6x6x6 cube, 24 greys) in both copies.
void fillPaneColors(emulation::TerminalColors& colors) noexcept;

// The options of a terminal pane's terminal (16 MiB of page memory per screen).
inline constexpr std::uint64_t kTerminalPaneScrollback = 16 * 1024 * 1024;
// A pane without a shell never feeds its terminal: a 1x1 grid and a small budget.
inline constexpr std::uint64_t kShelllessPaneScrollback = 10'000;

emulation::Terminal::Options paneTerminalOptions(std::uint64_t max_scrollback, std::uint16_t cols,
                                                 std::uint16_t rows) noexcept;

} // namespace tolvik::workspace
