// The cursor carried from one screen to the other when a program switches
// between the primary and the alternate screen.
#include "core/assert.h"
#include "screen/screen.h"

namespace tolvik::screen {
namespace {

// What travels with the cursor besides its position: a record of its own,
// so that keeping the old values does not copy the cursor's caches.
struct Attributes {
  Style style;
  bool pending_wrap;
  bool protected_;
  SemanticContent semantic_content;
  bool semantic_content_clear_eol;
  CursorStyle cursor_style;
};

Attributes attributesOf(const Cursor& c) noexcept {
  return {c.style,       c.pending_wrap, c.protected_, c.semantic_content, c.semantic_content_clear_eol,
          c.cursor_style};
}

void setAttributes(Cursor& to, const Attributes& from) noexcept {
  to.style = from.style;
  to.pending_wrap = from.pending_wrap;
  to.protected_ = from.protected_;
  to.semantic_content = from.semantic_content;
  to.semantic_content_clear_eol = from.semantic_content_clear_eol;
  to.cursor_style = from.cursor_style;
}

} // namespace

Result<void> Screen::cursorCopy(const Cursor& other) noexcept {
  TOLVIK_ASSERT(other.x < pages.cols && other.y < pages.rows);
  // Link ids are valid in one page only, and the link is this screen's.
  endHyperlink();

  const Attributes old = attributesOf(cursor);
  setAttributes(cursor, attributesOf(other));
  if (Result<void> updated = manualStyleUpdate(); !updated) {
    setAttributes(cursor, old);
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
