#pragma once
// The editor's line view beyond what pane.h declares: the reference build
// from the whole export, which the made-on-demand view must equal line for
// line, and the normal-mode table run on a view the caller built.

#include "core/arena.h"
#include "core/expected.h"
#include "host/key.h"
#include "workspace/pane/pane.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace tolvik::workspace {

// Lines of a terminal pane's view made together when a key reaches a line
// not made yet: enough for any key but the long jumps, few enough that a
// key costs a small export.
inline constexpr std::uint64_t kEditWindowRows = 128;

// Every line at once: the file split at line feeds, or a terminal pane's
// whole screen region exported, prompt rows emptied, overlay runs merged.
Result<EditLines> wholeEditLines(Arena& arena, Pane& pane) noexcept;

// `text` split at every line feed, in the arena.
Result<std::span<std::string_view>> splitLines(Allocator& arena, std::string_view text) noexcept;

// `col` moved back onto the first byte of the character that holds it in
// the editor line of `row` (a column past the line's end stays).
std::int32_t characterStartAt(Pane& pane, Arena& arena, std::int32_t row, std::int32_t col) noexcept;

// Normal mode's key table on a view the caller built (normalModeKey builds
// its own); the view is not freed.
void normalModeKeyOn(Pane& pane, Allocator& alloc, Arena& arena, const host::Key& key,
                     EditLines& view) noexcept;

} // namespace tolvik::workspace
