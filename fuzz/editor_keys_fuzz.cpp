// The modal editor over a file pane's text, without a terminal or a
// process: the input is a text and the keys pressed on it (normal mode,
// insert mode, tag editing), each byte one key of the script in
// tests/workspace/editor/support/key_script.h. After every key the pane must be
// sound (a well-formed text and tag stay well-formed, the cursors and
// selections lie inside their text on the first byte of a character), and
// undoing every step gives the first text back byte for byte.
//
// Input: 4 bytes of text length (little endian, cut to what follows), the
// text, then at most 200 key bytes.
#include "support/fuzz_support.h"
#include "workspace/editor/support/key_script.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace tolvik;
using namespace tolvik::workspace;

// Fewer keys than the undo history holds, so undo always reaches the start.
constexpr std::size_t kMaxKeys = 200;
static_assert(kMaxKeys < kTextUndoSteps);

void clearRegister(Allocator& alloc) {
  yank_register.deinit(alloc);
  yank_register_set = false;
  clipboard_dirty = false;
}

void clearCopies(Allocator& alloc, OwnedList<TextCopy>& list) {
  for (TextCopy& copy : list.items()) alloc.free(copy.bytes);
  list.clear();
}

void resetEditor(Pane& pane, Allocator& alloc) {
  clearCopies(alloc, pane.undo_texts);
  clearCopies(alloc, pane.redo_texts);
  pane.tag_text.clear();
  pane.tag_edited = pane.tag_edit = pane.tag_selection_active = false;
  pane.tag_cursor = pane.tag_anchor = 0;
  pane.mode = PaneMode::normal;
  pane.pending_prefix = 0;
  pane.char_selection_active = pane.line_selection_active = false;
  pane.cursor_row = pane.cursor_col = 0;
  pane.cursor_placed = true;
  pane.overlay_cursor = 0;
  pane.view_top = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::silenceLogs();
  if (size < 4) return 0;
  const std::uint64_t wanted = std::uint64_t{data[0]} | std::uint64_t{data[1]} << 8 |
                               std::uint64_t{data[2]} << 16 | std::uint64_t{data[3]} << 24;
  const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, size - 4));
  const std::string_view text(reinterpret_cast<const char*>(data + 4), length);
  const std::uint8_t* keys = data + 4 + length;
  const std::size_t key_count = std::min(size - 4 - length, kMaxKeys);

  Allocator& alloc = heapAllocator();
  clearRegister(alloc);
  // One pane for every input (a terminal's pages are costly to make), put
  // back to a new pane's editor state each time.
  static Pane* const made = [] {
    auto p = Pane::openTutor(heapAllocator(), 80, 24);
    fuzzing::check(p.has_value());
    return *p;
  }();
  Pane& pane = *made;
  resetEditor(pane, alloc);
  pane.rows = 20;
  ByteList start;
  fuzzing::check(start.append(alloc, text).has_value());
  pane.setText(alloc, static_cast<ByteList&&>(start));

  const bool valid = testing::wellFormed(text);
  // The register may carry the text's own bytes into the tag.
  const testing::Soundness sound{valid, valid};
  {
    Arena arena(alloc);
    for (std::size_t i = 0; i < key_count; ++i) {
      testing::pressKey(pane, alloc, arena, testing::scriptKey(keys[i]));
      fuzzing::check(sound.check(pane) == nullptr);
    }
  }
  testing::undoAll(pane, alloc);
  fuzzing::check(pane.text.view() == text);

  clearRegister(alloc);
  return 0;
}
