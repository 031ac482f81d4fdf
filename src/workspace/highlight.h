#pragma once
// Syntax colouring of file panes: one HighlightKind byte per text byte, from
// a tree-sitter parse of the whole text and the highlight query of the
// grammar that the file name's extension selects.

#include "core/allocator.h"
#include "core/expected.h"
#include "emulation/byte_list.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvik::workspace {

enum class HighlightKind : std::uint8_t { plain = 0, keyword = 1, string = 2, number = 3, comment = 4 };

// The extension of a path's last component (trailing slashes ignored), the
// dot included; empty when the name has no dot or only a leading one.
std::string_view pathExtension(std::string_view path) noexcept;

// The grammar an extension selects (first match of the table, ASCII case
// ignored), by name ("c", "python", ...), or nothing. Grammars that are not
// built in (ada, clojure, erlang, fortran) are still named here.
std::optional<std::string_view> grammarForPath(std::string_view path) noexcept;

// Whether the program carries a parser for the grammar.
bool grammarAvailable(std::string_view grammar) noexcept;

// The kind a capture name gives, from the capture words; nothing when the
// name contains none of them.
std::optional<HighlightKind> captureKind(std::string_view capture_name) noexcept;

// Empty when the path selects no grammar that is built in, else one kind per
// text byte (all plain when the grammar, the parse or the query fails).
// OutOfMemory only when the array cannot be allocated.
Result<emulation::ByteList> highlight(Allocator& alloc, std::string_view path, std::string_view text) noexcept;

} // namespace tolvik::workspace
