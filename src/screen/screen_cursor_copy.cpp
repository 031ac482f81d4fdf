// The cursor carried from one screen to the other when a program switches
// between the primary and the alternate screen.
#include "core/assert.h"
#include "screen/screen.h"

namespace tolvik::screen {

Result<void> Screen::cursorCopy(const Cursor& other) noexcept {
  TOLVIK_ASSERT(other.x < pages.cols && other.y < pages.rows);
  // Link ids are valid in one page only, and the link is this screen's.
  endHyperlink();

  const Cursor old = cursor;
  cursor.style = other.style;
  cursor.pending_wrap = other.pending_wrap;
  cursor.protected_ = other.protected_;
  cursor.semantic_content = other.semantic_content;
  cursor.semantic_content_clear_eol = other.semantic_content_clear_eol;
  cursor.cursor_style = other.cursor_style;
  if (Result<void> updated = manualStyleUpdate(); !updated) {
    cursor.style = old.style;
    cursor.pending_wrap = old.pending_wrap;
    cursor.protected_ = old.protected_;
    cursor.semantic_content = old.semantic_content;
    cursor.semantic_content_clear_eol = old.semantic_content_clear_eol;
    cursor.cursor_style = old.cursor_style;
    // The failed update released the old style's entry: store it again, or
    // fall back to the default style, which needs no room.
    if (!manualStyleUpdate()) {
      cursor.style = Style{};
      [[maybe_unused]] const Result<void> reset = manualStyleUpdate();
      TOLVIK_ASSERT(reset.has_value());
    }
    return updated;
  }
  cursorAbsolute(other.x, other.y);
  return {};
}

} // namespace tolvik::screen
