/*
 * Turns line and column positions into byte offsets and builds edited copies of text from them. A
 * position is first clamped to the text, then moved onto a character boundary by the sequence
 * functions; the byte range that results is left out, or the new bytes put in, by joining the
 * remaining pieces into a fresh list. Where a position function comes in two forms, the one taking
 * a LineIndex holds the logic and the other passes it a shared index made for no text. Input text
 * is only viewed, while returned lists belong to the caller.
 */
#include "workspace/text/text_edits.h"

#include "workspace/text/line_index.h"
#include "workspace/text/utf8_steps.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tolvik::workspace {

// Measures the common prefix, then the common suffix within what the prefix left over; the bytes
// between are the change. Equal texts give a start equal to both ends.
TextChange textChange(std::string_view old_text, std::string_view new_text) noexcept {
  const std::size_t common = std::min(old_text.size(), new_text.size());
  // Whole blocks first: memcmp is far faster than a byte loop.
  constexpr std::size_t kBlock = 4096;
  std::size_t prefix = 0;
  // Stops at the first block that differs or would run past the shorter text, so the byte loop
  // after it passes fewer than 4096 equal bytes before it finds the exact end.
  while (prefix + kBlock <= common &&
         std::memcmp(old_text.data() + prefix, new_text.data() + prefix, kBlock) == 0)
    prefix += kBlock;
  while (prefix < common && old_text[prefix] == new_text[prefix]) ++prefix;
  const std::size_t room = common - prefix; // the suffix may not overlap the prefix
  std::size_t suffix = 0;
  while (suffix + kBlock <= room &&
         std::memcmp(old_text.data() + old_text.size() - suffix - kBlock,
                     new_text.data() + new_text.size() - suffix - kBlock, kBlock) == 0)
    suffix += kBlock;
  // Counts back from each text's own end, so the tails line up even when the sizes differ.
  while (suffix < room && old_text[old_text.size() - suffix - 1] == new_text[new_text.size() - suffix - 1])
    ++suffix;
  // For "aa" to "aaa" the prefix is 2 and room is 0, giving {2, 2, 3}: one byte inserted at 2.
  // Without the room limit the suffix would count the same bytes again and old_end would fall
  // below start.
  return {prefix, old_text.size() - suffix, new_text.size() - suffix};
}

std::uint64_t lineStart(std::string_view text, std::uint64_t n) noexcept {
  std::uint64_t offset = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::size_t lf = text.find('\n', offset);
    // Running out of line feeds keeps the last start found: in "a\nb" any n from 1 up gives 2.
    if (lf == std::string_view::npos) break;
    offset = lf + 1;
  }
  return offset;
}

std::string_view textLine(std::string_view text, std::uint64_t n) noexcept {
  std::uint64_t offset = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::size_t lf = text.find('\n', offset);
    // Unlike lineStart, a line past the end is empty rather than clamped to the last one.
    if (lf == std::string_view::npos) return {};
    offset = lf + 1;
  }
  const std::size_t lf = text.find('\n', offset);
  return text.substr(offset, lf == std::string_view::npos ? std::string_view::npos : lf - offset);
}

namespace {

// An index made for no text: its answers scan the text they are given.
const LineIndex& scanning() noexcept {
  // Built once on first use and shared by the calls that have no index; it is const, so no call
  // can leave state behind for the next.
  static const LineIndex none;
  return none;
}

} // namespace

std::uint64_t offsetOf(const LineIndex& index, std::string_view text, TextPos pos) noexcept {
  // The subtraction relies on a line count of at least 1, which an empty text has too. For
  // "ab\ncd" and position {9, 9} the line becomes 1 and the column 2, so the offset is 3 + 2 = 5,
  // the text's end.
  const std::uint64_t line = std::min<std::uint64_t>(pos.line, index.lineCount(text) - 1);
  return index.lineStart(text, line) + std::min<std::uint64_t>(pos.col, index.line(text, line).size());
}

std::uint64_t offsetOf(std::string_view text, TextPos pos) noexcept {
  return offsetOf(scanning(), text, pos);
}

TextPos clampToText(const LineIndex& index, std::string_view text, std::int64_t row,
                    std::int64_t col) noexcept {
  const std::uint64_t feeds = index.lineCount(text) - 1;
  // Capped so that rows, and likewise columns below, fit a 32-bit signed integer; clamping in
  // signed arithmetic turns negative input into 0 before the cast to unsigned.
  const auto last_line = static_cast<std::int64_t>(std::min<std::uint64_t>(feeds, INT32_MAX));
  const auto r = static_cast<std::uint64_t>(std::clamp<std::int64_t>(row, 0, last_line));
  const std::string_view line = index.line(text, r);
  const auto len = static_cast<std::int64_t>(std::min<std::uint64_t>(line.size(), INT32_MAX));
  return {r, sequenceStart(line, static_cast<std::uint64_t>(std::clamp<std::int64_t>(col, 0, len)))};
}

TextPos clampToText(std::string_view text, std::int64_t row, std::int64_t col) noexcept {
  return clampToText(scanning(), text, row, col);
}

std::int32_t characterStart(const LineIndex& index, std::string_view text, std::uint64_t line,
                            std::uint64_t col) noexcept {
  // A column at or past the line's end comes back unchanged apart from the 32-bit cap, as
  // sequenceStart leaves such positions alone.
  const std::size_t at = sequenceStart(index.line(text, line), static_cast<std::size_t>(col));
  return static_cast<std::int32_t>(std::min<std::size_t>(at, INT32_MAX));
}

std::int32_t characterStart(std::string_view text, std::uint64_t line, std::uint64_t col) noexcept {
  return characterStart(scanning(), text, line, col);
}

Result<ByteList> joinBytes(Allocator& alloc, std::string_view a, std::string_view b,
                           std::string_view c) noexcept {
  ByteList out;
  // Reserving the whole sum up front leaves one point of failure, before any byte is copied.
  if (auto r = out.ensureCapacity(alloc, a.size() + b.size() + c.size()); !r) return fail(r.error());
  // The capacity is there, so the appends cannot fail.
  (void)out.append(alloc, a);
  (void)out.append(alloc, b);
  (void)out.append(alloc, c);
  return out;
}

Result<ByteList> insertAt(Allocator& alloc, std::string_view text, std::uint64_t line, std::uint64_t col,
                          std::string_view bytes) noexcept {
  // The position is clamped first, so both substr calls stay in range. With a two-byte character
  // alone on the line, column 1 inserts at 0 and column 2 at the end.
  const std::uint64_t at = sequenceStart(text, offsetOf(text, {line, col}));
  return joinBytes(alloc, text.substr(0, at), bytes, text.substr(at));
}

ByteRange characterRange(const LineIndex& index, std::string_view text, std::uint64_t line,
                         std::uint64_t col) noexcept {
  const std::string_view l = index.line(text, line);
  // The empty range {0, 0} tells deleteAt that there is nothing to remove; past this check the
  // byte offset is known to lie inside the line.
  if (col >= l.size()) return {};
  const std::uint64_t byte = index.lineStart(text, line) + col;
  return {sequenceStart(text, byte), sequenceEnd(text, byte)};
}

Result<ByteList> deleteAt(Allocator& alloc, std::string_view text, std::uint64_t line,
                          std::uint64_t col) noexcept {
  const ByteRange gone = characterRange(scanning(), text, line, col);
  if (gone.from == gone.to) return joinBytes(alloc, text);
  return joinBytes(alloc, text.substr(0, gone.from), text.substr(gone.to));
}

ByteRange selectionRange(const LineIndex& index, std::string_view text, TextPos a, TextPos b) noexcept {
  // The two positions may come in either order; on the same line the column decides.
  const bool a_first = a.line < b.line || (a.line == b.line && a.col <= b.col);
  const TextPos start = a_first ? a : b;
  const TextPos end = a_first ? b : a;
  const std::uint64_t from = sequenceStart(text, offsetOf(index, text, start));
  // The character at the end is taken whole; at a line's end it is the line
  // feed, at the text's end there is none.
  const std::uint64_t to = sequenceEnd(text, offsetOf(index, text, end));
  // In "ab\ncd", {0, 1} to {1, 0} gives from 1 and to 4, which covers "b\nc". The max keeps to -
  // from, an unsigned length, from wrapping.
  return {from, std::max(from, to)};
}

ByteRange selectionRange(std::string_view text, TextPos a, TextPos b) noexcept {
  return selectionRange(scanning(), text, a, b);
}

Result<EditResult> deleteRange(Allocator& alloc, std::string_view text, TextPos a, TextPos b) noexcept {
  const ByteRange range = selectionRange(text, a, b);
  auto kept = joinBytes(alloc, text.substr(0, range.from), text.substr(range.to));
  if (!kept) return fail(kept.error());
  auto removed = joinBytes(alloc, text.substr(range.from, range.to - range.from));
  if (!removed) {
    // The first list is already allocated when the second fails, so it has to be released here or
    // it would leak.
    kept->deinit(alloc);
    return fail(removed.error());
  }
  return EditResult{std::move(*kept), std::move(*removed)};
}

LinesRange linesRange(const LineIndex& index, std::string_view text, std::uint64_t lo,
                      std::uint64_t hi) noexcept {
  const std::uint64_t lines = text.empty() ? 0 : index.lineCount(text);
  // An empty text or a block starting past the last line yields two empty ranges, from which
  // deleteLines makes a full copy and an empty removed list.
  if (lines == 0 || lo > lines - 1) return {};
  // A hi below lo counts as lo, and one past the end as the last line.
  hi = std::min(std::max(lo, hi), lines - 1);
  lo = std::min(lo, hi);
  std::uint64_t from = index.lineStart(text, lo);
  const bool reaches_end = hi == lines - 1;
  const std::uint64_t to = reaches_end ? text.size() : index.lineStart(text, hi + 1);
  // The removed lines without the line feed that ends the block.
  const ByteRange removed{from, reaches_end ? to : to - 1};
  if (reaches_end && from > 0) --from;
  return {{from, to}, removed};
}

Result<EditResult> deleteLines(Allocator& alloc, std::string_view text, std::uint64_t lo,
                               std::uint64_t hi) noexcept {
  const LinesRange range = linesRange(scanning(), text, lo, hi);
  auto kept = joinBytes(alloc, text.substr(0, range.gone.from), text.substr(range.gone.to));
  if (!kept) return fail(kept.error());
  auto removed = joinBytes(alloc, text.substr(range.removed.from, range.removed.to - range.removed.from));
  if (!removed) {
    kept->deinit(alloc);
    return fail(removed.error());
  }
  return EditResult{std::move(*kept), std::move(*removed)};
}

} // namespace tolvik::workspace
