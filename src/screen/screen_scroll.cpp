// Scrolling at the cursor: what a line feed at the bottom of a scrolling
// region that starts at the top of the screen does. The screen is never
// copied: one row is appended at the bottom of the page list (the active
// area moves down over it, so its top row becomes history) and only the rows
// below the cursor are rotated to bring that blank row up to the cursor.
//
//   before grow        after grow         after rotation
//   0 a                  (history) a        (history) a
//   1 b  <- cursor     0 b                0 b
//   2 c                1 c  <- cursor row 1 _  <- cursor (blank)
//   3 d                2 d                2 c
//                      3 _ (new)          3 d
//
// Inside one page the rotation moves row headers only; across pages each
// page below the cursor's takes the last row of the page above it as its
// first row.
#include "core/assert.h"
#include "core/log.h"
#include "screen/screen.h"

namespace tolvik::screen {

namespace {

// The row under a cursor that was on the list's last row, once the list grew
// by one: the new last row, found without a walk from the top of the active
// area.
Pin newLastRowUnderCursor(const Screen& s) noexcept {
  PageListNode* const last = s.pages.last;
  const Pin target{last, static_cast<std::uint16_t>(last->page.size.rows - 1), s.cursor.x, false};
  TOLVIK_ASSERT(s.pages.pin({PointTag::active, s.cursor.x, s.cursor.y}) == target);
  return target;
}

bool isCopyCapacityError(Error err) noexcept {
  switch (err) {
  case Error::StyleSetOutOfMemory:
  case Error::StyleSetNeedsRehash:
  case Error::StringAllocOutOfMemory:
  case Error::HyperlinkSetOutOfMemory:
  case Error::HyperlinkSetNeedsRehash:
  case Error::HyperlinkMapOutOfMemory:
  case Error::GraphemeMapOutOfMemory:
  case Error::GraphemeAllocOutOfMemory: return true;
  default: return false;
  }
}

// Whether `p` lies at or below `from` in list order.
bool atOrAfter(const Pin& p, const Pin& from) noexcept {
  if (p.node == from.node) return p.y >= from.y;
  for (const PageListNode* n = from.node->next; n != nullptr; n = n->next) {
    if (n == p.node) return true;
  }
  return false;
}

} // namespace

Result<void> Screen::cloneRowGrowing(PageListNode*& dst, std::uint16_t dst_y, PageListNode* src,
                                     std::uint16_t src_y) noexcept {
  for (;;) {
    Page& to = dst->page;
    const Page& from = src->page;
    auto copied = to.clonePartialRowFrom(from, to.getRow(dst_y), from.getRow(src_y), 0, to.size.cols);
    if (copied) return {};
    if (!isCopyCapacityError(copied.error())) return fail(copied.error());
    // A page too full for the row grows and the row is copied again, rather
    // than the error leaving the rows half moved.
    auto grown = increaseCapacity(dst, capacityFieldFor(copied.error()));
    if (!grown) return fail(grown.error());
    dst = *grown;
  }
}

void Screen::shiftPinsDown(Pin from) noexcept {
  for (Pin* p : pages.tracked_pins) {
    if (p == cursor.page_pin || !atOrAfter(*p, from)) continue;
    const DownResult down = p->down(1);
    if (!down.isOffset()) continue; // the last row of the list: the new blank row
    p->node = down.pin.node;
    p->y = down.pin.y;
  }
}

void Screen::fillCursorRowBackground() noexcept {
  // The default style has no background: the common case decided inline.
  if (cursor.style_id == 0 || blankCell() == Cell{}) return;
  clearCells(cursor.page_pin->node->page, cursor.page_row,
             cursor.page_pin->node->page.getCells(cursor.page_row).data(), pages.cols);
}

Result<void> Screen::scrollUpToCursor() noexcept {
  TOLVIK_ASSERT(cursor.y < pages.rows);
  cursor.page_row->setDirty(true);
  const Result<void> result = cursor.y + 1u < pages.rows ? scrollWithinActive() : scrollAtLastRow();
  assertIntegrity();
  return result;
}

Result<void> Screen::scrollWithinActive() noexcept {
  TOLVIK_TRY(pages.grow());

  // The active area moved down one row over the new blank row at the end:
  // the row below the cursor's text now sits at the cursor's (x, y).
  const std::optional<Pin> target = pages.pin({PointTag::active, cursor.x, cursor.y});
  TOLVIK_ASSERT(target.has_value());
  if (!target) return {};
  shiftPinsDown(*target);
  moveCursorPin(*target);

  // Pages below the cursor's, from the bottom: each takes the last row of
  // the page above as its first row.
  PageListNode* const cursor_node = cursor.page_pin->node;
  for (PageListNode* node = pages.last; node != cursor_node; node = node->prev) {
    Page& page = node->page;
    page.rotateRows(0, page.size.rows, true);
    page.dirty = true;
    PageListNode* above = node->prev;
    auto copied = cloneRowGrowing(node, 0, above, static_cast<std::uint16_t>(above->page.size.rows - 1));
    if (!copied) {
      refreshCursorCell();
      return fail(copied.error());
    }
  }

  Page& page = cursor_node->page;
  page.rotateRows(cursor.page_pin->y, page.size.rows, true);
  page.dirty = true;
  refreshCursorCell();
  // Only the last page brings up the new blank row; any other brings up its
  // old last row, which the page below took over.
  if (cursor_node != pages.last || blankCell() != Cell{})
    clearCells(page, cursor.page_row, page.getCells(cursor.page_row).data(), pages.cols);
  return {};
}

Result<void> Screen::scrollAtLastRow() noexcept {
  kitty_images.dirty = true;
  if (no_scrollback && pages.rows == 1) {
    Page& page = cursor.page_pin->node->page;
    clearCells(page, cursor.page_row, page.getCells(cursor.page_row).data(), pages.cols);
    cursor.page_row->setDirty(true);
    return {};
  }
  if (no_scrollback) {
    TOLVIK_TRY(eraseActiveTopRow());
    fillCursorRowBackground();
    return {};
  }

  TOLVIK_TRY(pages.grow());
  moveCursorPin(newLastRowUnderCursor(*this));
  cursor.page_row->setDirty(true);
  fillCursorRowBackground();
  return {};
}

void Screen::moveCursorToNewLastPage() noexcept { moveCursorPin(newLastRowUnderCursor(*this)); }

Result<void> Screen::eraseActiveTopRow() noexcept {
  const Pin top = pages.activeTop();
  Result<void> result{};
  pages.pause_integrity_checks += 1;

  PageListNode* node = top.node;
  node->page.rotateRows(top.y, node->page.size.rows, false);
  node->page.dirty = true;
  for (Pin* p : pages.tracked_pins) {
    if (p->node == node && p->y > top.y) p->y = static_cast<std::uint16_t>(p->y - 1);
  }
  for (PageListNode* next = node->next; next != nullptr; node = next, next = next->next) {
    const auto last_y = static_cast<std::uint16_t>(node->page.size.rows - 1);
    result = cloneRowGrowing(node, last_y, next, 0);
    if (!result) break;
    for (Pin* p : pages.tracked_pins) {
      if (p->node != next) continue;
      if (p->y == 0) {
        p->node = node;
        p->y = last_y;
      } else {
        p->y = static_cast<std::uint16_t>(p->y - 1);
      }
    }
    next->page.rotateRows(0, next->page.size.rows, false);
    next->page.dirty = true;
  }

  if (result) {
    // The last row is blank like a row the list appends: no cells, side
    // data or flags left from the row whose header it reuses.
    Page& last = pages.last->page;
    const auto y = static_cast<std::uint16_t>(last.size.rows - 1);
    last.resetRows(y, static_cast<std::uint16_t>(y + 1));
    last.getRow(y)->setDirty(true);
    last.dirty = true;
  }
  pages.pause_integrity_checks -= 1;
  pages.fixupViewport(1);
  pages.assertIntegrity();

  // The cursor stays on the last row, now blank. When the active area lies
  // in one page (an alternate screen), no page was rebuilt above and the
  // row is counted from the top pin without the walk.
  if (top.node == pages.last) {
    *cursor.page_pin = Pin{top.node, static_cast<std::uint16_t>(top.y + cursor.y), cursor.x, false};
    TOLVIK_ASSERT(pages.pin({PointTag::active, cursor.x, cursor.y}) == *cursor.page_pin);
  } else {
    const std::optional<Pin> bottom = pages.pin({PointTag::active, cursor.x, cursor.y});
    TOLVIK_ASSERT(bottom.has_value());
    if (bottom) *cursor.page_pin = *bottom;
  }
  refreshCursorCell();
  return result;
}

} // namespace tolvik::screen
