#include "workspace/pane/pane.h"
#include "workspace/pane/switches.h"
#include "workspace/syntax/highlight.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace tolvik::workspace {

namespace {

constexpr std::uint64_t kWholeKindsBytes = Pane::kWholeKindsBytes;

TextPoint pointOf(const LineIndex& index, std::string_view text, std::uint64_t offset) noexcept {
  const std::uint64_t row = index.lineOf(text, offset);
  const std::uint64_t column = offset - index.lineStart(text, row);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return {static_cast<std::uint32_t>(std::min(row, kMax)),
          static_cast<std::uint32_t>(std::min(column, kMax))};
}

// After the text changed: the kinds follow it (or go, with colouring off).
void afterChange(Pane& pane, Allocator& alloc, TextEdit& edit) noexcept {
  if (!syntax_colors) {
    pane.highlight_kinds.deinit(alloc);
    pane.highlight_state.release();
    return;
  }
  const std::string_view text = pane.text.view();
  edit.new_end = pointOf(pane.lineIndex(), text, edit.change.new_end);
  (void)rehighlightEdit(alloc, pane.highlight_state, pane.highlight_kinds, pane.path.view(), text, edit);
  if (text.size() <= kWholeKindsBytes)
    settleKinds(pane.highlight_state, pane.highlight_kinds, text, 0, text.size());
}

} // namespace

const LineIndex& Pane::lineIndex() const noexcept {
  if (!line_index.covers(text.view())) (void)line_index.rebuild(text.view());
  return line_index;
}

std::uint64_t Pane::textLineCount() const noexcept { return lineIndex().lineCount(text.view()); }

// While colouring is on the highlight follows the text: the kept parse is
// brought to the new text, which costs what the change touched, and gives
// what highlighting the whole new text gives. Off, or when it cannot be
// made, the highlight is empty and the parse dropped.
void Pane::setText(Allocator& alloc, ByteList&& new_text) noexcept {
  const TextChange change = textChange(text.view(), new_text.view());
  replaceText(alloc, std::move(new_text), change);
}

void Pane::replaceText(Allocator& alloc, ByteList&& new_text, const TextChange& change) noexcept {
  const std::string_view old = text.view();
  const LineIndex& index = lineIndex();
  TextEdit edit{change, pointOf(index, old, change.start), pointOf(index, old, change.old_end), {}};
  const bool indexed = line_index.covers(old);
  text.deinit(alloc);
  text = std::move(new_text);
  line_index.update(indexed, text.view(), change);
  afterChange(*this, alloc, edit);
}

Result<void> Pane::editText(Allocator& alloc, std::uint64_t at, std::uint64_t remove,
                            std::string_view bytes) noexcept {
  const std::string_view old = text.view();
  at = std::min<std::uint64_t>(at, old.size());
  remove = std::min<std::uint64_t>(remove, old.size() - at);
  const std::uint64_t new_len = old.size() - remove + bytes.size();
  const TextChange change{at, at + remove, at + bytes.size()};
  const LineIndex& index = lineIndex();
  TextEdit edit{change, pointOf(index, old, change.start), pointOf(index, old, change.old_end), {}};
  const bool indexed = line_index.covers(old);
  // Room first (an eighth more, so typing does not reallocate per key):
  // OutOfMemory leaves the text as it was.
  if (new_len > text.capacity()) TOLVIK_TRY(text.ensureCapacity(alloc, new_len + new_len / 8 + 64));
  std::uint8_t* base = text.buffer.data();
  // An empty text may have no buffer at all, and memmove takes no null
  // pointer even for nothing to move.
  if (const std::uint64_t tail = text.len - at - remove; tail > 0)
    std::memmove(base + at + bytes.size(), base + at + remove, tail);
  if (!bytes.empty()) std::memcpy(base + at, bytes.data(), bytes.size());
  text.len = new_len;
  line_index.update(indexed, text.view(), change);
  afterChange(*this, alloc, edit);
  return {};
}

void Pane::settleVisibleKinds(std::uint64_t first_line, std::uint64_t lines) noexcept {
  if (highlight_state.empty() || highlight_state.stale_count == 0 || lines == 0) return;
  const std::string_view t = text.view();
  const LineIndex& index = lineIndex();
  const std::uint64_t from = index.lineStart(t, first_line);
  const std::uint64_t last = first_line + lines;
  const std::uint64_t to = last >= index.lineCount(t) ? t.size() : index.lineStart(t, last);
  // Some text around the rows in view is made with them: a move of a few
  // lines then finds its kinds made, and a query's fixed cost is paid once
  // per stretch of text instead of once per key.
  constexpr std::uint64_t kMargin = 16 * 1024;
  settleKinds(highlight_state, highlight_kinds, t, from, to, kMargin);
}

} // namespace tolvik::workspace
