#pragma once
// The cell print writes at the cursor, and both cells of a wide character in
// one go. A shell printing CJK text or emoji writes two cells per
// character, and each would otherwise go through the character set and the
// old-cell checks of a narrow print on its own.

#include "core/assert.h"
#include "emulation/charsets.h"
#include "screen/screen.h"

namespace tolvik::emulation {

// `cp` with the given width in the cursor's style, protection and semantic
// content: what print stores at the cursor.
[[gnu::always_inline]] inline screen::Cell cursorCell(const screen::Cursor& cur, std::uint32_t cp,
                                                      screen::Wide wide) noexcept {
  screen::Cell cell;
  cell.setCodepoint(cp);
  cell.setStyleId(cur.style_id);
  cell.setWide(wide);
  cell.setProtected(cur.protected_);
  cell.setSemanticContent(cur.semantic_content);
  return cell;
}

// Writes `c` as a wide cell at the cursor and its spacer tail in the next
// column (the caller has checked that the column is in the row), when
// nothing of either old cell lives in the page's sets and neither is half of
// another wide character: the result of printing the two cells one by one.
// The cursor does not move. False, with nothing written, otherwise.
inline bool writeWidePlain(screen::Screen& s, char32_t c) noexcept {
  using screen::Cell;
  using screen::Wide;
  const screen::Cursor& cur = s.cursor;
  const screen::CharsetState& charsets = s.charset;
  if (cur.hyperlink_id != 0 || c == screen::kKittyPlaceholder || charsets.single_shift ||
      charsetTranslates(charsets.at(charsets.gl))) [[unlikely]]
    return false;
  TOLVIK_ASSERT(cur.x + 1 < s.pages.cols);
  Cell* head = cur.page_cell;
  Cell* tail = head + 1;
  const Cell old_head = *head;
  const Cell old_tail = *tail;
  const auto plain = [&cur](Cell old) {
    return old.styleId() == cur.style_id && !old.hyperlink() && !old.hasGrapheme();
  };
  // A tail under the new head, or a head under the new tail, has its other
  // half outside the pair.
  if (!plain(old_head) || !plain(old_tail) || old_head.wide() == Wide::spacer_tail ||
      old_tail.wide() == Wide::wide) [[unlikely]]
    return false;

  *head = cursorCell(cur, static_cast<std::uint32_t>(c), Wide::wide);
  *tail = cursorCell(cur, 0, Wide::spacer_tail);
  // The cursor's references do not mark the page on their own.
  s.cursor.page_pin->node->page.noteCellWritten(static_cast<std::uint16_t>(cur.x + 1));
  return true;
}

} // namespace tolvik::emulation
