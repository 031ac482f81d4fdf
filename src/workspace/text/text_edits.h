#pragma once
// The small edits of a file pane's text that insert mode, the operators and
// the insert entries share. Each builds a new owned text from the general
// allocator and leaves the old one to the caller; OutOfMemory builds nothing.
// Lines are separated by line feeds: n line feeds make n + 1 lines.

#include "core/allocator.h"
#include "core/byte_list.h"
#include "core/expected.h"
#include "workspace/text/motions.h"

#include <cstdint>
#include <string_view>

namespace tolvik::workspace {

class LineIndex;

// Where two texts differ: bytes [start, old_end) of the old text became bytes
// [start, new_end) of the new one, the rest being equal.
struct TextChange {
  std::uint64_t start = 0;
  std::uint64_t old_end = 0;
  std::uint64_t new_end = 0;
};
TextChange textChange(std::string_view old_text, std::string_view new_text) noexcept;

// Line n without its line feed; empty past the last line.
std::string_view textLine(std::string_view text, std::uint64_t n) noexcept;
// Where line n starts; n is clamped to the last line.
std::uint64_t lineStart(std::string_view text, std::uint64_t n) noexcept;
// The offset of (n, c) with n clamped to the last line and c to its length.
std::uint64_t offsetOf(std::string_view text, TextPos pos) noexcept;

// (row, col) moved into the text: the row onto [0, last line], the column
// onto [0, that line's length] and back onto the first byte of its
// character.
TextPos clampToText(std::string_view text, std::int64_t row, std::int64_t col) noexcept;
// Column `col` of line `line` moved back to the first byte of the character
// that holds it. Removing bytes can join what lay on either side of them
// (stray bytes of a file that was not well-formed) into one character.
std::int32_t characterStart(std::string_view text, std::uint64_t line, std::uint64_t col) noexcept;

Result<ByteList> insertAt(Allocator& alloc, std::string_view text, std::uint64_t line, std::uint64_t col,
                          std::string_view bytes) noexcept;
// Without the character holding the byte at (line, col) when col is inside
// the line; else a copy. Inserting inside a character inserts before it.
Result<ByteList> deleteAt(Allocator& alloc, std::string_view text, std::uint64_t line,
                          std::uint64_t col) noexcept;

struct ByteRange {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  friend constexpr bool operator==(ByteRange, ByteRange) noexcept = default;
};
// [from, to) from the earlier position to the later one, the later one's
// character included; both ends on character boundaries.
ByteRange selectionRange(std::string_view text, TextPos a, TextPos b) noexcept;

struct EditResult {
  ByteList text;
  ByteList removed;
  void deinit(Allocator& alloc) noexcept {
    text.deinit(alloc);
    removed.deinit(alloc);
  }
};
Result<EditResult> deleteRange(Allocator& alloc, std::string_view text, TextPos a, TextPos b) noexcept;
// Lines lo..hi removed; a block that reaches the last line takes the line
// feed before it along, so no empty last line is left behind.
Result<EditResult> deleteLines(Allocator& alloc, std::string_view text, std::uint64_t lo,
                               std::uint64_t hi) noexcept;

// The same positions found through a line index of the text, which scans
// only a text it was not made for: what a pane's edits use, so that an
// operation far down a large text does not walk it from its start.
std::uint64_t offsetOf(const LineIndex& index, std::string_view text, TextPos pos) noexcept;
TextPos clampToText(const LineIndex& index, std::string_view text, std::int64_t row,
                    std::int64_t col) noexcept;
std::int32_t characterStart(const LineIndex& index, std::string_view text, std::uint64_t line,
                            std::uint64_t col) noexcept;
ByteRange selectionRange(const LineIndex& index, std::string_view text, TextPos a, TextPos b) noexcept;
// The bytes `deleteAt` removes: none when col is not inside the line.
ByteRange characterRange(const LineIndex& index, std::string_view text, std::uint64_t line,
                         std::uint64_t col) noexcept;
// What `deleteLines` takes out of the text (`gone`) and the lines it gives
// back as removed (`removed`, without the block's last line feed).
struct LinesRange {
  ByteRange gone;
  ByteRange removed;
};
LinesRange linesRange(const LineIndex& index, std::string_view text, std::uint64_t lo,
                      std::uint64_t hi) noexcept;

// A new owned list holding the parts in order.
Result<ByteList> joinBytes(Allocator& alloc, std::string_view a, std::string_view b = {},
                           std::string_view c = {}) noexcept;

} // namespace tolvik::workspace
