// Undo and redo. A file pane keeps whole copies of its text, a terminal pane
// copies of its overlay; one step covers a stay in insert mode, an operator
// or a paste.

#include "workspace/pane/pane.h"
#include "workspace/text/line_index.h"
#include "workspace/text/text_edits.h"

#include <algorithm>
#include <cstring>

namespace tolvik::workspace {

namespace {

Result<TextCopy> copyText(Allocator& alloc, std::string_view text) noexcept {
  auto bytes = alloc.alloc<char>(text.size());
  if (!bytes) return fail(bytes.error());
  if (!text.empty()) std::memcpy(bytes->data(), text.data(), text.size());
  return TextCopy{*bytes};
}

void freeCopy(Allocator& alloc, TextCopy& copy) noexcept {
  alloc.free(copy.bytes);
  copy.bytes = {};
}

std::uint64_t historyBytes(const OwnedList<TextCopy>& list) noexcept {
  std::uint64_t total = 0;
  for (const TextCopy& copy : list.items()) total += copy.bytes.size();
  return total;
}

void clearTexts(Allocator& alloc, OwnedList<TextCopy>& list) noexcept {
  for (TextCopy& copy : list.items()) freeCopy(alloc, copy);
  list.clear();
}

OverlaySnapshot snapshotOf(const Pane& pane) noexcept {
  OverlaySnapshot s;
  s.overlay_count = pane.overlay_count;
  s.overlay_runs = pane.overlay_runs;
  s.cursor_row = pane.cursor_row;
  s.cursor_col = pane.cursor_col;
  s.overlay_cursor = pane.overlay_cursor;
  return s;
}

// The cursor is not compared: moving it alone makes no undo step.
bool sameOverlay(const OverlaySnapshot& a, const OverlaySnapshot& b) noexcept {
  if (a.overlay_count != b.overlay_count) return false;
  const std::size_t count = std::min<std::uint64_t>(a.overlay_count, kOverlayRuns);
  for (std::size_t i = 0; i < count; ++i) {
    const InsertionRun& x = a.overlay_runs[i];
    const InsertionRun& y = b.overlay_runs[i];
    if (x.row != y.row || x.col != y.col || x.view() != y.view()) return false;
  }
  return true;
}

void restore(Pane& pane, const OverlaySnapshot& s) noexcept {
  pane.overlay_count = std::min<std::uint64_t>(s.overlay_count, kOverlayRuns);
  pane.overlay_runs = s.overlay_runs;
  pane.cursor_row = s.cursor_row;
  pane.cursor_col = s.cursor_col;
  pane.overlay_cursor = s.overlay_cursor;
}

// The copy becomes the text; its bytes pass to the pane.
void restoreText(Pane& pane, Allocator& alloc, TextCopy copy) noexcept {
  ByteList restored;
  restored.buffer = {reinterpret_cast<std::uint8_t*>(copy.bytes.data()), copy.bytes.size()};
  restored.len = copy.bytes.size();
  pane.setText(alloc, std::move(restored));
  const TextPos p = clampToText(pane.lineIndex(), pane.text.view(), pane.cursor_row, pane.cursor_col);
  pane.cursor_row = static_cast<std::int32_t>(p.line);
  pane.cursor_col = static_cast<std::int32_t>(p.col);
  pane.overlay_cursor = 0;
}

void afterStep(Pane& pane) noexcept {
  pane.cursor_placed = true;
  pane.char_selection_active = false;
  pane.line_selection_active = false;
  pane.keepCursorVisible();
}

// One direction of undo and redo: the current state saved on `to`, the
// last entry of `from` restored.
void step(Pane& pane, Allocator& alloc, OwnedList<TextCopy>& from_texts, OwnedList<TextCopy>& to_texts,
          OwnedList<OverlaySnapshot>& from_overlays, OwnedList<OverlaySnapshot>& to_overlays) noexcept {
  if (pane.is_image()) return;
  if (pane.isTerminal()) {
    if (from_overlays.empty()) return;
    if (!to_overlays.push(alloc, snapshotOf(pane))) return;
    restore(pane, from_overlays.pop());
  } else {
    if (from_texts.empty()) return;
    auto current = copyText(alloc, pane.text.view());
    if (!current) return;
    if (!to_texts.push(alloc, *current)) {
      freeCopy(alloc, *current);
      return;
    }
    restoreText(pane, alloc, from_texts.pop());
  }
  afterStep(pane);
}

} // namespace

void Pane::pushUndo(Allocator& alloc) noexcept {
  if (is_image()) return;
  if (isTerminal()) {
    const OverlaySnapshot now = snapshotOf(*this);
    if (!overlay_undo.empty() && sameOverlay(overlay_undo.back(), now)) return;
    if (!overlay_undo.push(alloc, now)) return;
    if (overlay_undo.len > kOverlayUndoSteps) (void)overlay_undo.removeFirst();
    overlay_redo.clear();
    return;
  }
  if (!undo_texts.empty() && undo_texts.back().view() == text.view()) return;
  auto copy = copyText(alloc, text.view());
  if (!copy) return;
  if (!undo_texts.push(alloc, *copy)) {
    freeCopy(alloc, *copy);
    return;
  }
  if (undo_texts.len > kTextUndoSteps) {
    TextCopy oldest = undo_texts.removeFirst();
    freeCopy(alloc, oldest);
  }
  // Whole copies of a large file add up fast; the oldest go first, and the
  // newest stays even when it alone is over the bound.
  while (undo_texts.len > 1 && historyBytes(undo_texts) > kUndoTextBytes) {
    TextCopy oldest = undo_texts.removeFirst();
    freeCopy(alloc, oldest);
  }
  clearTexts(alloc, redo_texts);
}

void Pane::undo(Allocator& alloc) noexcept {
  step(*this, alloc, undo_texts, redo_texts, overlay_undo, overlay_redo);
}

void Pane::redo(Allocator& alloc) noexcept {
  step(*this, alloc, redo_texts, undo_texts, overlay_redo, overlay_undo);
}

} // namespace tolvik::workspace
