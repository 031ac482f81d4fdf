// The host clipboard's answer to "p": stored as the yank register and put
// into the active pane, as whole lines in a file, into the overlay elsewhere.

#include "workspace/app/app.h"
#include "workspace/text/line_index.h"

namespace tolvik::workspace {

namespace {

// Where pasted lines go in a file's text: after the line feed that ends the
// cursor's line, or the end when the cursor is on the last line.
std::size_t pasteOffset(const Pane& pane, std::int32_t cursor_row) noexcept {
  const std::uint64_t row = cursor_row < 0 ? 0 : static_cast<std::uint64_t>(cursor_row);
  const std::string_view text = pane.text.view();
  const LineIndex& index = pane.lineIndex();
  if (row + 1 >= index.lineCount(text)) return text.size();
  return index.lineStart(text, row + 1);
}

// What goes in at `at`: the lines and a line feed before what follows, or
// after a line feed that ends the text's last line.
Result<ByteList> pastedBytes(Allocator& alloc, std::string_view text, std::size_t at,
                             std::string_view paste) noexcept {
  ByteList out;
  auto built = [&]() -> Result<void> {
    TOLVIK_TRY(out.ensureCapacity(alloc, paste.size() + 1));
    if (at < text.size()) {
      TOLVIK_TRY(out.append(alloc, paste));
      return out.append(alloc, "\n");
    }
    if (!text.empty()) TOLVIK_TRY(out.append(alloc, "\n"));
    return out.append(alloc, paste);
  }();
  if (!built) {
    out.deinit(alloc);
    return fail(built.error());
  }
  return out;
}

} // namespace

void App::handlePaste(std::string_view text) noexcept {
  Pane* pane = activePane();
  if (pane == nullptr) return;
  yank_register.clear();
  // A reply is the host's own clipboard: it is not sent back.
  clipboard_dirty = false;
  if (!yank_register.append(allocator, text)) {
    yank_register.deinit(allocator);
    yank_register_set = false;
    return;
  }
  yank_register_set = true;
  pane->pushUndo(allocator);
  if (pane->is_file()) {
    const std::size_t at = pasteOffset(*pane, pane->cursor_row);
    auto bytes = pastedBytes(allocator, pane->text.view(), at, text);
    if (!bytes) return; // the undo step stays recorded
    const bool edited = static_cast<bool>(pane->editText(allocator, at, 0, bytes->view()));
    bytes->deinit(allocator);
    if (!edited) return;
    pane->cursor_row += 1;
    pane->cursor_col = 0;
  } else {
    pane->insertText(text);
  }
  const auto run = pane->findRun(pane->cursor_row, pane->cursor_col);
  pane->overlay_cursor = run ? pane->overlay_runs[*run].len : 0;
  pane->cursor_placed = true;
  pane->keepCursorVisible();
}

} // namespace tolvik::workspace
