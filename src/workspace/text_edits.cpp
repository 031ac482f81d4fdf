/*
 * Edits line-feed separated text by working out byte offsets and joining the pieces to keep into
 * new lists. No line table is held: each lookup walks the text from its start, so its cost grows
 * with the distance to the line. Positions pass through offsetOf, which clamps them, and then
 * through the sequence functions, which keep cuts off the middle of a UTF-8 sequence. The
 * deletions that also return what they removed build two lists and hand over both or neither.
 */
#include "workspace/text_edits.h"

#include "workspace/utf8_steps.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tolvik::workspace {

std::uint64_t lineStart(std::string_view text, std::uint64_t n) noexcept {
  std::uint64_t offset = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::size_t lf = text.find('\n', offset);
    // A line number past the end stops here with the last line's start, which offsetOf relies on
    // for its clamping.
    if (lf == std::string_view::npos) break;
    offset = lf + 1;
  }
  return offset;
}

std::string_view textLine(std::string_view text, std::uint64_t n) noexcept {
  std::uint64_t offset = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::size_t lf = text.find('\n', offset);
    // Past the last line the answer is an empty view, so deleteAt finds no column inside it and
    // copies the text unchanged.
    if (lf == std::string_view::npos) return {};
    offset = lf + 1;
  }
  const std::size_t lf = text.find('\n', offset);
  return text.substr(offset, lf == std::string_view::npos ? std::string_view::npos : lf - offset);
}

std::uint64_t offsetOf(std::string_view text, TextPos pos) noexcept {
  const std::uint64_t start = lineStart(text, pos.line);
  const std::size_t lf = text.find('\n', start);
  // The length leaves out the line feed, so a large column lands on the feed itself, or on the
  // text's end for the last line. In "ab\ncd", {0, 9} gives 2 and {1, 9} gives 5.
  const std::uint64_t len = (lf == std::string_view::npos ? text.size() : lf) - start;
  return start + std::min(pos.col, len);
}

TextPos clampToText(std::string_view text, std::int64_t row, std::int64_t col) noexcept {
  const auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  const auto last_line = static_cast<std::int64_t>(std::min<std::uint64_t>(feeds, INT32_MAX));
  // Clamped while still signed, so a negative row becomes 0 instead of a huge unsigned number.
  const auto r = static_cast<std::uint64_t>(std::clamp<std::int64_t>(row, 0, last_line));
  const std::string_view line = textLine(text, r);
  const auto len = static_cast<std::int64_t>(std::min<std::uint64_t>(line.size(), INT32_MAX));
  // A column equal to the line's length is kept, which allows a position just after the last
  // character.
  return {r, sequenceStart(line, static_cast<std::uint64_t>(std::clamp<std::int64_t>(col, 0, len)))};
}

std::int32_t characterStart(std::string_view text, std::uint64_t line, std::uint64_t col) noexcept {
  const std::size_t at = sequenceStart(textLine(text, line), static_cast<std::size_t>(col));
  return static_cast<std::int32_t>(std::min<std::size_t>(at, INT32_MAX));
}

Result<ByteList> joinBytes(Allocator& alloc, std::string_view a, std::string_view b, std::string_view c) noexcept {
  ByteList out;
  // The only step that can fail, taken before anything is copied.
  if (auto r = out.ensureCapacity(alloc, a.size() + b.size() + c.size()); !r) return fail(r.error());
  // The capacity is there, so the appends cannot fail.
  (void)out.append(alloc, a);
  (void)out.append(alloc, b);
  (void)out.append(alloc, c);
  return out;
}

Result<ByteList> insertAt(Allocator& alloc, std::string_view text, std::uint64_t line, std::uint64_t col,
                          std::string_view bytes) noexcept {
  // Moving back to the sequence start means bytes aimed at the middle of a character go in before
  // it.
  const std::uint64_t at = sequenceStart(text, offsetOf(text, {line, col}));
  return joinBytes(alloc, text.substr(0, at), bytes, text.substr(at));
}

Result<ByteList> deleteAt(Allocator& alloc, std::string_view text, std::uint64_t line, std::uint64_t col) noexcept {
  const std::string_view l = textLine(text, line);
  if (col >= l.size()) return joinBytes(alloc, text);
  // textLine and lineStart agree on the line here, since the check above has ruled out lines past
  // the end, where lineStart would clamp.
  const std::uint64_t byte = lineStart(text, line) + col;
  return joinBytes(alloc, text.substr(0, sequenceStart(text, byte)), text.substr(sequenceEnd(text, byte)));
}

ByteRange selectionRange(std::string_view text, TextPos a, TextPos b) noexcept {
  // Puts the positions in text order, so callers may pass a selection made backwards.
  const bool a_first = a.line < b.line || (a.line == b.line && a.col <= b.col);
  const TextPos start = a_first ? a : b;
  const TextPos end = a_first ? b : a;
  const std::uint64_t from = sequenceStart(text, offsetOf(text, start));
  // The character at the end is taken whole; at a line's end it is the line
  // feed, at the text's end there is none.
  const std::uint64_t to = sequenceEnd(text, offsetOf(text, end));
  return {from, std::max(from, to)};
}

Result<EditResult> deleteRange(Allocator& alloc, std::string_view text, TextPos a, TextPos b) noexcept {
  const ByteRange range = selectionRange(text, a, b);
  auto kept = joinBytes(alloc, text.substr(0, range.from), text.substr(range.to));
  if (!kept) return fail(kept.error());
  auto removed = joinBytes(alloc, text.substr(range.from, range.to - range.from));
  if (!removed) {
    // Frees the first copy when the second cannot be made, as the caller only receives an error.
    kept->deinit(alloc);
    return fail(removed.error());
  }
  return EditResult{std::move(*kept), std::move(*removed)};
}

Result<EditResult> deleteLines(Allocator& alloc, std::string_view text, std::uint64_t lo, std::uint64_t hi) noexcept {
  const std::uint64_t lines = text.empty() ? 0 : static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  // The empty text is tested first, as lines - 1 would wrap for zero lines. Nothing is removed,
  // yet the caller still gets an owned copy.
  if (lines == 0 || lo > lines - 1) {
    auto copy = joinBytes(alloc, text);
    if (!copy) return fail(copy.error());
    return EditResult{std::move(*copy), ByteList{}};
  }
  // Brings hi into [lo, last line], so a reversed range deletes line lo alone.
  hi = std::min(std::max(lo, hi), lines - 1);
  lo = std::min(lo, hi);
  std::uint64_t from = lineStart(text, lo);
  const bool reaches_end = hi == lines - 1;
  const std::uint64_t to = reaches_end ? text.size() : lineStart(text, hi + 1);
  // The removed lines without the line feed that ends the block.
  const std::uint64_t removed_end = reaches_end ? to : to - 1;
  // The view is taken before `from` may step back, so it holds only the block's own lines.
  const std::string_view removed_text = text.substr(from, removed_end - from);
  if (reaches_end && from > 0) --from;
  auto kept = joinBytes(alloc, text.substr(0, from), text.substr(to));
  if (!kept) return fail(kept.error());
  auto removed = joinBytes(alloc, removed_text);
  if (!removed) {
    kept->deinit(alloc);
    return fail(removed.error());
  }
  return EditResult{std::move(*kept), std::move(*removed)};
}

} // namespace tolvik::workspace
