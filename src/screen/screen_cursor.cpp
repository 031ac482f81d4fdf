// Cursor movement: every move keeps the tracked pin, the row and cell
// references and (x, y) naming one cell, and re-makes the cursor's style and
// link ids when the cursor enters another page (ids are valid in one page
// only). Moves inside a page never touch the sets.
#include "core/assert.h"
#include "core/log.h"
#include "screen/screen.h"

namespace tolvik::screen {

namespace {

// The pin `d` rows below (d > 0) or above (d < 0) `p`, column x; the row
// must exist.
Pin verticalPin(const Pin& p, int d, std::uint16_t x) noexcept {
  Pin to = p;
  if (d > 0) {
    const DownResult down = p.down(static_cast<std::uint64_t>(d));
    TOLVIK_ASSERT(down.isOffset());
    to = down.pin;
  } else if (d < 0) {
    const std::optional<Pin> up = p.up(static_cast<std::uint64_t>(-d));
    TOLVIK_ASSERT(up.has_value());
    if (up) to = *up;
  }
  to.x = x;
  to.garbage = false;
  return to;
}

} // namespace

void Screen::moveCursorPin(Pin to) noexcept {
  const Pin from = *cursor.page_pin;
  Row* from_row = cursor.page_row;
  if (to == from) return;
  // Field by field: a copy of the whole record, `garbage` cleared after it,
  // compiles to overlapping stores and loads that stall every line feed.
  Pin& pin = *cursor.page_pin;
  pin.node = to.node;
  pin.y = to.y;
  pin.x = to.x;
  pin.garbage = false;
  refreshCursorCell();
  from_row->setDirty(true);
  cursor.page_row->setDirty(true);
  if (to.node != from.node) rehomeCursor(from.node);
}

void Screen::cursorChangedPage(PageListNode* from) noexcept {
  refreshCursorCell();
  // The row the cursor was on moved with it; the one left behind is out of
  // use and stays blank.
  cursor.page_row->setDirty(true);
  rehomeCursor(from);
}

void Screen::rehomeCursor(PageListNode* from) noexcept {
  if ((cursor.style_id != 0 || cursor.hyperlink_id != 0) &&
      (from == nullptr || from->serial != cursor.ids_page_serial)) {
    // The ids were made in another page than the one the pin left (a page
    // recycled or rebuilt behind the cursor's back): release them there if
    // it still exists.
    from = pages.first;
    while (from != nullptr && from->serial != cursor.ids_page_serial) from = from->next;
  }
  std::optional<Style> kept_style;
  if (cursor.style_id != 0) {
    kept_style = cursor.style;
    if (from != nullptr) from->page.styles.release(from->page.base(), cursor.style_id);
    cursor.style = Style{};
    cursor.style_id = 0;
  }
  // The link leaves the cursor before anything else runs: a page growth
  // while the style is made again would otherwise re-make it from ids of
  // the old page.
  Hyperlink* kept_link = nullptr;
  if (cursor.hyperlink != nullptr) {
    if (from != nullptr) from->page.hyperlink_set.release(from->page.base(), cursor.hyperlink_id);
    kept_link = cursor.hyperlink;
    cursor.hyperlink = nullptr;
    cursor.hyperlink_id = 0;
  }

  if (kept_style) {
    cursor.style = *kept_style;
    if (auto updated = manualStyleUpdate(); !updated) {
      const std::string_view name = errorName(updated.error());
      TOLVIK_LOG_ERR("screen", "failed to update style on cursor change err=error.%.*s",
                     static_cast<int>(name.size()), name.data());
      cursor.style = Style{};
      cursor.style_id = 0;
    }
  }

  if (kept_link != nullptr) {
    const std::string_view uri(reinterpret_cast<const char*>(kept_link->uri.data()), kept_link->uri.size());
    std::optional<std::string_view> id;
    if (kept_link->tag == Hyperlink::IdTag::explicit_) {
      id = std::string_view(reinterpret_cast<const char*>(kept_link->explicit_id.data()),
                            kept_link->explicit_id.size());
    }
    // An implicit id is not carried over: the link takes a new one.
    if (auto started = startHyperlink(uri, id); !started) {
      const std::string_view name = errorName(started.error());
      TOLVIK_LOG_ERR("screen", "failed to update hyperlink on cursor change err=error.%.*s",
                     static_cast<int>(name.size()), name.data());
    }
    kept_link->deinit(*alloc);
    alloc->destroy(kept_link);
  }
}

void Screen::cursorAbsolute(std::uint16_t x, std::uint16_t y) noexcept {
  TOLVIK_ASSERT(x < pages.cols);
  TOLVIK_ASSERT(y < pages.rows);
  // A move that stays in the pin's page (every move on a screen that fits
  // in one page) is found on the page's row index, without the walk over
  // the list.
  const Pin& pin = *cursor.page_pin;
  const int page_y = int{pin.y} + int{y} - int{cursor.y};
  const Pin to = page_y >= 0 && page_y < int{pin.node->page.size.rows}
                     ? Pin{pin.node, static_cast<std::uint16_t>(page_y), x}
                     : verticalPin(pin, int{y} - int{cursor.y}, x);
  cursor.x = x;
  cursor.y = y;
  moveCursorPin(to);
  assertIntegrity();
}

void Screen::cursorDown(std::uint16_t n) noexcept {
  TOLVIK_ASSERT(std::uint32_t{cursor.y} + n < pages.rows);
  const Pin to = verticalPin(*cursor.page_pin, n, cursor.x);
  cursor.y = static_cast<std::uint16_t>(cursor.y + n);
  moveCursorPin(to);
  assertIntegrity();
}

void Screen::cursorHorizontalAbsolute(std::uint16_t x) noexcept {
  TOLVIK_ASSERT(x < pages.cols);
  cursor.x = x;
  cursor.page_pin->x = x;
  cursor.page_cell = cursor.page_pin->node->page.cursorRowAndCell(x, cursor.page_pin->y).cell;
  assertIntegrity();
}

void Screen::cursorReload() noexcept {
  std::optional<Point> point = pages.pointFromPin(PointTag::active, *cursor.page_pin);
  if (!point) {
    // The text under the cursor went into the history.
    const std::optional<Pin> top_left = pages.pin({PointTag::active, 0, 0});
    TOLVIK_ASSERT(top_left.has_value());
    if (top_left) *cursor.page_pin = *top_left;
    point = pages.pointFromPin(PointTag::active, *cursor.page_pin);
  }
  TOLVIK_ASSERT(point.has_value());
  if (point) {
    TOLVIK_ASSERT(point->y <= 0xFFFFu);
    cursor.x = point->x;
    cursor.y = static_cast<std::uint16_t>(point->y);
  }
  refreshCursorCell();
  if ((cursor.style_id != 0 || cursor.hyperlink_id != 0) &&
      cursor.page_pin->node->serial != cursor.ids_page_serial) {
    // The text moved the pin into another page (a scroll clear pushing the
    // screen into the history, say): the ids name entries of the page they
    // were made in, if it still exists, not of this one.
    rehomeCursor(nullptr);
  } else if (cursor.style_id != 0) {
    if (auto updated = manualStyleUpdate(); !updated) {
      const std::string_view name = errorName(updated.error());
      TOLVIK_LOG_ERR("screen", "failed to update style on cursor reload err=error.%.*s",
                     static_cast<int>(name.size()), name.data());
      cursor.style = Style{};
      cursor.style_id = 0;
    }
  }
  assertIntegrity();
}

Cell* Screen::previousCell() noexcept {
  TOLVIK_ASSERT(cursor.y > 0);
  const std::optional<Pin> above = cursor.page_pin->up(1);
  TOLVIK_ASSERT(above.has_value());
  if (!above) return cursor.page_cell;
  Page& page = above->node->page;
  Row* row = page.getRow(above->y);
  return page.getCells(row).data() + (pages.cols - 1u);
}

} // namespace tolvik::screen
