#pragma once
// Syntax colouring of file panes: one HighlightKind byte per text byte, from
// a tree-sitter parse of the text and the highlight query of the grammar that
// the file name's extension selects. A pane keeps its parse between changes,
// so a change re-parses and re-queries only what it touched; the kinds stay
// what a parse of the whole new text gives.

#include "core/allocator.h"
#include "core/byte_list.h"
#include "core/expected.h"
#include "workspace/text/text_edits.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

struct TSParser;
struct TSTree;
struct TSQuery;
struct TSQueryCursor;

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
Result<ByteList> highlight(Allocator& alloc, std::string_view path, std::string_view text) noexcept;

// Where a change of a text lies in lines: rows and byte columns of the
// change's start and of its two ends, as the parser takes them.
struct TextPoint {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
};
struct TextEdit {
  TextChange change;
  TextPoint start;
  TextPoint old_end;
  TextPoint new_end;
};

// Byte ranges of the text whose kinds are still to be made from the tree.
struct StaleRange {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
};
inline constexpr std::size_t kStaleRanges = 64;

// A file pane's parse, kept between changes of its text: the grammar, the
// parser, the tree of the text, the compiled query and its cursor. Empty
// while the pane has no highlight. The kinds are made from the tree only
// where they are read: the ranges a change touched, and the whole text after
// an open, stay stale until `settleKinds` reaches them, so a key or an open
// costs the parse and what is drawn, not a query over the whole text.
struct HighlightState {
  const void* grammar = nullptr;
  TSParser* parser = nullptr;
  TSTree* tree = nullptr;
  TSQuery* query = nullptr;
  TSQueryCursor* cursor = nullptr;

  // When set, a tree parsed incrementally that holds a syntax error is
  // parsed again from scratch, since error recovery may build another tree
  // from the old one than from nothing. Off: while the user types, the text
  // holds an error most of the time, and a whole parse per key is the lag
  // this state exists to avoid. Tests set it to compare both ways.
  bool reparse_errors = false;
  std::uint64_t error_reparses = 0; // changes that were parsed twice so

  // Sorted, disjoint, never adjacent; at most kStaleRanges (neighbours are
  // merged past that: a wider stale range only costs a larger query).
  std::array<StaleRange, kStaleRanges> stale{};
  std::size_t stale_count = 0;

  // Whether the query may run on the root's items one by one instead of
  // from the root, as read for a root of type `items_checked_for`.
  std::uint16_t items_checked_for = 0;
  bool items_checked = false;
  bool by_items = false;

  HighlightState() = default;
  HighlightState(const HighlightState&) = delete;
  HighlightState& operator=(const HighlightState&) = delete;
  HighlightState(HighlightState&& other) noexcept;
  HighlightState& operator=(HighlightState&& other) noexcept;
  ~HighlightState() { release(); }
  void release() noexcept;
  bool empty() const noexcept { return tree == nullptr; }
};

// `highlight`, keeping the parse in `state` for later changes (an empty state
// when the path selects no grammar or the parse fails).
Result<ByteList> highlightKeeping(Allocator& alloc, HighlightState& state, std::string_view path,
                                  std::string_view text) noexcept;
// The same with every kind stale: the parse only, the kinds made as they
// are read (`settleKinds`).
Result<ByteList> highlightLazily(Allocator& alloc, HighlightState& state, std::string_view path,
                                 std::string_view text) noexcept;

// Makes the stale kinds of bytes [lo, hi) of `text` (widened to whole
// lines), the text `kinds` and `state` belong to: afterwards those bytes
// hold what `highlight` of the whole text gives. When any is stale, those
// up to `margin` bytes either side are made with them. Nothing to do
// without a kept parse.
void settleKinds(HighlightState& state, ByteList& kinds, std::string_view text, std::uint64_t lo,
                 std::uint64_t hi, std::uint64_t margin = 0) noexcept;

// Brings `kinds`, the highlight of `old_text` made with `state`, to the
// highlight of `new_text`: exactly what `highlight` of the path and the new
// text gives. Without a usable state (none kept, another grammar, kinds not
// as long as the old text) the new text is highlighted whole. On failure
// (OutOfMemory) the kinds and the state are emptied.
Result<void> rehighlight(Allocator& alloc, HighlightState& state, ByteList& kinds, std::string_view path,
                         std::string_view old_text, std::string_view new_text) noexcept;

// `rehighlight` for a change the caller describes (its points included),
// leaving stale what it touched: a text highlighted lazily stays lazy. The
// kinds of the bytes after the change move with them.
Result<void> rehighlightEdit(Allocator& alloc, HighlightState& state, ByteList& kinds, std::string_view path,
                             std::string_view new_text, const TextEdit& edit) noexcept;

} // namespace tolvik::workspace
