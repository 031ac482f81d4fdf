// What the user pasted into the host terminal (a bracketed paste): text, never
// commands, put where the user is. A file pane takes it at the editor cursor
// in any mode, as one undo step; a shell in tty mode gets it as one unit,
// bracketed when its program asked for that; a terminal pane in normal or
// insert mode gets it in its insertion overlay; a tag being edited, on its
// one line. The yank register is the clipboard reply's and is left alone.

#include "workspace/app/paste_text.h"

#include "workspace/app/app.h"
#include "workspace/editor/editor_keys.h"
#include "workspace/text/line_index.h"
#include "workspace/text/text_edits.h"
#include "workspace/text/utf8_steps.h"

#include "core/log.h"
#include "emulation/modes.h"
#include "host/input_parser.h"

#include <algorithm>
#include <cstring>

namespace tolvik::workspace {

static_assert(host::EventLoop::kMaxSequenceSize == Pane::kMaxFileBytes,
              "a paste is bounded as a file's text is");

std::size_t pastedLineBreaks(std::string_view text, char* out) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out[n++] = '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out[n++] = text[i];
    }
  }
  return n;
}

std::size_t withoutPasteEnd(std::string_view text, char* out) noexcept {
  std::size_t n = 0;
  // Removing one marker can join the bytes around it into another
  // ("\x1b[20" + marker + "1~"), so the output is searched, not the input.
  for (const char c : text) {
    out[n++] = c;
    const std::string_view end = host::kPasteEnd;
    if (n >= end.size() && std::string_view(out + n - end.size(), end.size()) == end) n -= end.size();
  }
  return n;
}

namespace {

// The text goes in at the cursor; the cursor ends after it.
void pasteIntoFile(Allocator& alloc, Pane& pane, std::string_view text) noexcept {
  auto buffer = alloc.alloc<char>(text.size());
  if (!buffer) return;
  const std::string_view lines(buffer->data(), pastedLineBreaks(text, buffer->data()));
  pane.placeCursor();
  const auto r = static_cast<std::uint64_t>(std::max(pane.cursor_row, 0));
  const LineIndex& index = pane.lineIndex();
  const TextPos at =
      clampToText(index, pane.text.view(), static_cast<std::int64_t>(r), std::max(pane.cursor_col, 0));
  pane.pushUndo(alloc);
  const std::uint64_t offset =
      sequenceStart(pane.text.view(), offsetOf(pane.lineIndex(), pane.text.view(), at));
  if (pane.editText(alloc, offset, 0, lines)) {
    const std::size_t last_feed = lines.rfind('\n');
    const auto feeds = static_cast<std::int64_t>(std::count(lines.begin(), lines.end(), '\n'));
    pane.cursor_row = toRow(static_cast<std::int64_t>(at.line) + feeds);
    pane.cursor_col = last_feed == std::string_view::npos
                          ? toRow(static_cast<std::int64_t>(at.col + lines.size()))
                          : toRow(static_cast<std::int64_t>(lines.size() - last_feed - 1));
    pane.cursor_placed = true;
    pane.keepCursorVisible();
  }
  alloc.free(*buffer);
}

// One unit, so the shell reads it whole and behind what was typed before.
void pasteIntoShell(Allocator& alloc, Pane& pane, std::string_view text) noexcept {
  auto buffer = alloc.alloc<char>(text.size());
  if (!buffer) return;
  const std::string_view kept(buffer->data(), withoutPasteEnd(text, buffer->data()));
  if (pane.terminal.modes.get(emulation::Mode::bracketed_paste)) {
    const std::string_view unit[] = {host::kPasteStart, kept, host::kPasteEnd};
    pane.writePty(unit);
  } else {
    pane.writePty(kept);
  }
  alloc.free(*buffer);
}

void pasteIntoOverlay(Allocator& alloc, Pane& pane, std::string_view text) noexcept {
  pane.placeCursor();
  pane.pushUndo(alloc);
  pane.insertText(text);
  pane.cursor_placed = true;
  pane.keepCursorVisible();
}

} // namespace

void App::handleBracketedPaste(std::string_view text) noexcept {
  Pane* pane = activePane();
  if (pane == nullptr || text.empty()) return;
  if (pane->tag_edit) pane->tagInsert(allocator, text);
  else if (pane->is_file()) pasteIntoFile(allocator, *pane, text);
  else if (!pane->isTerminal()) return; // an image takes no text
  else if (pane->mode == PaneMode::tty) pasteIntoShell(allocator, *pane, text);
  else pasteIntoOverlay(allocator, *pane, text);
}

} // namespace tolvik::workspace
