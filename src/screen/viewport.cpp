/*
 * Moves the visible rows of a page list and reports where they are. `scroll` dispatches each
 * request to a helper that leaves the viewport active, at the top, or on `viewport_pin`; a target
 * inside the active area becomes active rather than a pin. `viewport_pin_row_offset` caches the
 * pin's row number and is read only in the pin state, so each path that enters that state either
 * sets it or clears it. `scrollPosition` fills a cleared cache on demand, and `fixupViewport`
 * adjusts state and cache when rows leave the front.
 */
#include "screen/viewport.h"

#include "core/assert.h"
#include "screen/page_list.h"

namespace tolvik::screen {

namespace {

// Pins count rows in 16 bits when a row request searches for its row.
constexpr std::uint64_t kMaxRowSearch = 0xFFFF;

std::uint64_t magnitude(std::int64_t d) noexcept {
  // Adding 1 before negating keeps the minimum value from overflowing: INT64_MIN gives INT64_MAX,
  // then plus 1 as unsigned is 2^63.
  return d < 0 ? static_cast<std::uint64_t>(-(d + 1)) + 1 : static_cast<std::uint64_t>(d);
}

SemanticPrompt promptOf(const Pin& p) noexcept { return p.node->page.getRow(p.y)->semanticPrompt(); }

std::optional<Pin> rowBelow(const Pin& p) noexcept {
  const DownResult below = p.down(1);
  if (below.isOverflow()) return std::nullopt;
  return below.pin;
}

} // namespace

// Walks forward from the page holding the active top, so the cost follows the pages of the active
// area, not the scrollback. Within that first page only rows from `top.y` on count; later pages
// count whole.
bool PageList::pinIsActive(const Node* node, std::uint16_t y) const noexcept {
  const Pin top = activeTop();
  if (node == top.node) return y >= top.y;
  for (const Node* n = top.node->next; n != nullptr; n = n->next) {
    if (n == node) return true;
  }
  return false;
}

void PageList::placeViewportAt(Pin p) noexcept {
  if (pinIsActive(p.node, p.y)) {
    viewport = Viewport::active;
  } else if (p.node == first && p.y == 0) {
    viewport = Viewport::top;
  } else {
    *viewport_pin = Pin{p.node, p.y, p.x, false};
    viewport = Viewport::pin;
    // The new row number is unknown here, and a value left from an earlier pin would be wrong.
    viewport_pin_row_offset.reset();
  }
}

void PageList::scroll(Scroll request) noexcept {
  if (scrollback_budget == 0) {
    // Without scrollback there is nothing to look back at.
    viewport = Viewport::active;
  } else {
    switch (request.tag) {
    case Scroll::Tag::active: viewport = Viewport::active; break;
    case Scroll::Tag::top: viewport = Viewport::top; break;
    case Scroll::Tag::row: scrollToRow(request.row); break;
    case Scroll::Tag::delta_row: scrollDeltaRow(request.delta); break;
    case Scroll::Tag::delta_prompt: scrollDeltaPrompt(request.delta); break;
    case Scroll::Tag::pin: placeViewportAt(request.pin); break;
    }
  }
  assertIntegrity();
}

void PageList::scrollToRow(std::uint64_t n) noexcept {
  // Tested before the active check, so row 0 gives top even when the list has no rows above the
  // active area.
  if (n == 0) {
    viewport = Viewport::top;
    return;
  }
  // With 100 rows and 24 visible, rows 76 and up are active. The subtraction is unsigned and
  // relies on `total_rows` being at least `rows`.
  if (n >= total_rows - rows) {
    viewport = Viewport::active;
    return;
  }
  if (viewport == Viewport::pin && viewport_pin_row_offset) {
    // Relative to where the pin is: walks only the rows in between and keeps
    // the cached offset exact.
    const std::uint64_t offset = *viewport_pin_row_offset;
    scrollDeltaRow(n >= offset ? static_cast<std::int64_t>(n - offset)
                               : -static_cast<std::int64_t>(offset - n));
    return;
  }

  std::optional<Pin> found;
  // The search starts from the nearer end. A row more than kMaxRowSearch away leaves `found`
  // empty, and the viewport falls back to active.
  if (n < total_rows / 2) {
    if (n <= kMaxRowSearch) {
      const DownResult r = Pin{first, 0, 0, false}.down(n);
      if (r.isOffset()) found = r.pin;
    }
  } else {
    const std::uint64_t from_bottom = total_rows - n; // the last row counts as 1
    if (from_bottom <= kMaxRowSearch) {
      const Pin bottom{last, static_cast<std::uint16_t>(last->page.size.rows - 1), 0, false};
      // The bottom pin is already the last row, hence one step less: for row 70 of 100,
      // `from_bottom` is 30 and 29 steps up from row 99 land on 70.
      found = bottom.up(from_bottom - 1);
    }
  }
  if (!found) {
    viewport = Viewport::active;
    return;
  }
  *viewport_pin = *found;
  viewport = Viewport::pin;
  viewport_pin_row_offset = n;
}

void PageList::scrollDeltaRow(std::int64_t d) noexcept {
  const std::uint64_t n = magnitude(d);
  switch (viewport) {
  case Viewport::active: {
    if (d >= 0) return;
    const Pin top = activeTop();
    // Moving past the first row clamps to it, which `placeViewportAt` then turns into top.
    placeViewportAt(top.up(n).value_or(Pin{first, 0, 0, false}));
    return;
  }
  case Viewport::top: {
    if (d <= 0) return;
    // Overflow stops at the last row of the list.
    placeViewportAt(Pin{first, 0, 0, false}.down(n).pin);
    return;
  }
  case Viewport::pin: {
    if (d == 0) return;
    if (d < 0) {
      const std::optional<Pin> above = viewport_pin->up(n);
      if (!above) {
        viewport = Viewport::top;
        return;
      }
      viewport_pin->node = above->node;
      viewport_pin->y = above->y;
      viewport_pin->garbage = false;
      // Kept in step with the pin, so no recount is needed; `up` succeeded, so at least `n` rows
      // lie above.
      if (viewport_pin_row_offset) *viewport_pin_row_offset -= n;
      return;
    }
    const DownResult below = viewport_pin->down(n);
    if (below.isOverflow() || pinIsActive(below.pin.node, below.pin.y)) {
      viewport = Viewport::active;
      return;
    }
    viewport_pin->node = below.pin.node;
    viewport_pin->y = below.pin.y;
    viewport_pin->garbage = false;
    if (viewport_pin_row_offset) *viewport_pin_row_offset += n;
    return;
  }
  }
}

void PageList::scrollDeltaPrompt(std::int64_t d) noexcept {
  if (d == 0) return;
  Pin start = topLeftPin(PointTag::viewport);
  start.x = 0;

  std::optional<Pin> begin;
  if (d > 0) {
    if (promptOf(start) == SemanticPrompt::none) {
      begin = rowBelow(start);
    } else {
      // The prompt block under the viewport's top is not counted.
      Pin p = start;
      for (;;) {
        const std::optional<Pin> below = rowBelow(p);
        if (!below || promptOf(*below) != SemanticPrompt::prompt_continuation) {
          begin = below;
          break;
        }
        p = *below;
      }
    }
  } else {
    begin = start.up(1);
  }
  // Empty when there is no row above the start, or none below it or its prompt block.
  if (!begin) return;

  PromptIterator it = promptIterator(*begin, std::nullopt, d > 0 ? Direction::down : Direction::up);
  std::optional<Pin> found;
  for (std::uint64_t i = 0, n = magnitude(d); i < n; ++i) {
    const std::optional<Pin> prompt = it.next();
    // With fewer prompts than asked for, the last one reached is used; with none, the viewport
    // stays put.
    if (!prompt) break;
    found = prompt;
  }
  if (!found) return;

  if (pinIsActive(found->node, found->y)) {
    viewport = Viewport::active;
    return;
  }
  // A prompt on the very first row still anchors a pin, not `top`.
  *viewport_pin = Pin{found->node, found->y, 0, false};
  viewport = Viewport::pin;
  viewport_pin_row_offset.reset();
}

ScrollPosition PageList::scrollPosition() noexcept {
  if (scrollback_budget == 0) return {rows, 0, rows};
  ScrollPosition pos{total_rows, 0, rows};
  switch (viewport) {
  case Viewport::active: pos.offset = total_rows - rows; break;
  case Viewport::top: pos.offset = 0; break;
  case Viewport::pin:
    if (!viewport_pin_row_offset) {
      std::uint64_t rows_to_bottom = 0;
      for (const Node* node = last; node != nullptr; node = node->prev) {
        rows_to_bottom += node->page.size.rows;
        if (node == viewport_pin->node) break;
      }
      // Counting from the end suits pins near the bottom. For pages of 50, 50 and 20 rows and a
      // pin at y 10 in the second, it is 120 - (70 - 10) = 60.
      viewport_pin_row_offset = total_rows - (rows_to_bottom - viewport_pin->y);
    }
    pos.offset = *viewport_pin_row_offset;
    assertIntegrity();
    break;
  }
  return pos;
}

// `n` is treated as the number of rows gone from the front: a cached offset of 30 becomes 20 for
// `n` = 10, while `n` = 40 switches to top.
void PageList::fixupViewport(std::uint64_t n) noexcept {
  switch (viewport) {
  case Viewport::active: return;
  case Viewport::top:
    if (activeTop() == Pin{first, 0, 0, false}) viewport = Viewport::active;
    return;
  case Viewport::pin:
    if (pinIsActive(viewport_pin->node, viewport_pin->y)) {
      viewport = Viewport::active;
    } else if (viewport_pin_row_offset) {
      if (*viewport_pin_row_offset < n) viewport = Viewport::top;
      else *viewport_pin_row_offset -= n;
    }
    return;
  }
}

} // namespace tolvik::screen
