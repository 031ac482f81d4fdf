// Scrolling inside the active area: the bounded row erase under the line
// feed of a scrolling region that does not start at the top of the screen,
// and the scroll-clear that pushes a screen into the scrollback (ED 22, and
// ED 2 after a shell prompt).
#include "core/assert.h"
#include "core/log.h"
#include "screen/page_list.h"
#include "screen/row_copy.h"

#include <algorithm>

namespace tolvik::screen {

namespace {

// Rows [from, to] of `page` move up one; the row at `from` ends at `to`.
void rotateUpOnce(Page& page, std::uint16_t from, std::uint16_t to) noexcept {
  page.rotateRows(from, static_cast<std::uint16_t>(to + 1), false);
}

void clearRow(Page& page, Row* row) noexcept {
  page.clearCells(row, 0, page.size.cols);
  // Nothing in the row needs the placeholder mark any more.
  row->setKittyVirtualPlaceholder(false);
  row->setDirty(true);
}

// A row is blank when nothing in it would show: no character, no
// background colour, no wide value.
bool rowIsBlank(const Page& page, const Row* row) noexcept {
  for (const Cell& c : page.getCells(row)) {
    if (c.contentTag() != ContentTag::codepoint && c.contentTag() != ContentTag::codepoint_grapheme)
      return false;
    if (c.codepoint() != 0 || c.wide() != Wide::narrow) return false;
  }
  return true;
}

} // namespace

void PageList::eraseRowBounded(Point point, std::uint32_t limit) noexcept {
  const std::optional<Pin> at = pin(point);
  TOLVIK_ASSERT(at.has_value());
  if (!at) return;

  Node* node = at->node;
  const std::uint16_t y = at->y;
  clearRow(node->page, node->page.getRow(y));
  node->page.dirty = true;
  bool viewport_moved = false;

  // A pin moves up with its row; one on the erased row goes to the row
  // above, unless that row is in another page.
  const auto movePinUp = [&](Pin* p) noexcept {
    if (p == viewport_pin) viewport_moved = true;
    if (p->y == 0) p->x = 0;
    else p->y = static_cast<std::uint16_t>(p->y - 1);
  };

  const std::uint32_t rows_below = std::uint32_t{node->page.size.rows} - y - 1u;
  if (limit <= rows_below) {
    const auto end = static_cast<std::uint16_t>(y + limit);
    rotateUpOnce(node->page, y, end);
    for (Pin* p : tracked_pins) {
      if (p->node == node && p->y >= y && p->y <= end) movePinUp(p);
    }
    node->page.assertIntegrity();
  } else {
    const auto last_row = static_cast<std::uint16_t>(node->page.size.rows - 1);
    rotateUpOnce(node->page, y, last_row);
    for (Pin* p : tracked_pins) {
      if (p->node == node && p->y >= y) movePinUp(p);
    }
    node->page.assertIntegrity();
    std::uint32_t moved = rows_below;

    Error lossy_error = Error::OutOfSpace;
    bool lossy = false;
    while (moved < limit && node->next != nullptr) {
      Node* next = node->next;
      Page& below = next->page;
      // The first row of the next page goes up into the last row of this
      // one (the erased row, or the copy source of the previous step).
      const auto dst_y = static_cast<std::uint16_t>(node->page.size.rows - 1);
      const Result<void> copied =
          cloneRowGrowing(&node, dst_y, below, 0, 0, cols, [this](Node* n, std::optional<CapacityField> adj) {
            return increaseCapacity(n, adj);
          });
      if (!copied) {
        lossy = true;
        lossy_error = copied.error();
        clonePartialRowLossy(node->page, below, node->page.getRow(dst_y), below.getRow(0), 0, cols);
      }
      node->page.getRow(dst_y)->setDirty(true);
      node->page.dirty = true;
      moved += 1;

      // Then the rows of the next page move up by as many as are left.
      const std::uint32_t left = limit - moved;
      const auto end = static_cast<std::uint16_t>(std::min<std::uint32_t>(left, below.size.rows - 1u));
      rotateUpOnce(below, 0, end);
      for (Pin* p : tracked_pins) {
        if (p->node != next || p->y > end) continue;
        if (p == viewport_pin) viewport_moved = true;
        if (p->y == 0) {
          p->node = node;
          p->y = dst_y;
        } else {
          p->y = static_cast<std::uint16_t>(p->y - 1);
        }
      }
      moved += end;
      below.dirty = true;
      node = next;
      // The copied row now stands at `end`: the blank row when the limit is
      // reached here, or the last row, copied up again by the next step.
      if (moved == limit || node->next == nullptr) clearRow(below, below.getRow(end));
      below.assertIntegrity();
    }
    if (lossy) {
      const std::string_view name = errorName(lossy_error);
      TOLVIK_LOG_WARN("page_list", "eraseRowBounded copied a row without what did not fit err=error.%.*s",
                      static_cast<int>(name.size()), name.data());
    }
  }

  if (viewport_moved) viewport_pin_row_offset.reset();
  assertIntegrity();
}

Result<void> PageList::scrollClear() noexcept {
  // Blank rows at the bottom of the active area, from the last row up.
  std::uint32_t blank = 0;
  {
    Node* node = last;
    std::int32_t y = node->page.size.rows - 1;
    while (blank < rows) {
      if (y < 0) {
        node = node->prev;
        TOLVIK_ASSERT(node != nullptr); // the list holds at least `rows` rows
        y = node->page.size.rows - 1;
      }
      if (!rowIsBlank(node->page, node->page.getRow(static_cast<std::uint16_t>(y)))) break;
      blank += 1;
      y -= 1;
    }
  }

  Result<void> result{};
  // Every row down to the last non-blank one goes into the scrollback: as
  // many blank rows come in at the bottom.
  for (std::uint32_t i = blank; i < rows; ++i) {
    if (const Result<Node*> grown = grow(); !grown) {
      result = fail(grown.error());
      break;
    }
  }
  if (const Result<void> ok = verifyIntegrity(); !ok) logPageListIntegrityCrash(ok.error());
  return result;
}

} // namespace tolvik::screen
