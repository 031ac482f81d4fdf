#pragma once
// The process-wide switches the top bar's builtins flip; main thread only.

#include <cstdint>

namespace tolvik::workspace {

extern std::uint64_t theme_index; // 0 dark, 1 loam ("NextColor")
extern bool show_debug;           // the stats overlay ("Debug")
extern bool syntax_colors;        // file panes coloured ("Colors")

} // namespace tolvik::workspace
