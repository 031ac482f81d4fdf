// The reflow cursor: new pages and rows of a column reflow, the copy of one
// cell with its side data, and the overflow of a destination page that cannot
// grow any further.
#include "screen/reflow_cursor.h"

#include "core/assert.h"
#include "core/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tolvik::screen {

namespace {

// A re-creation that follows a passed room check cannot fail: if it does, an
// invariant of the page is broken.
[[noreturn]] void unreachableAfterGrowth(const char* what, Error err) noexcept {
  const std::string_view name = errorName(err);
  TOLVIK_LOG_ERR("page_list", "%s err=error.%.*s", what, static_cast<int>(name.size()), name.data());
  std::fputs("reached unreachable code\n", stderr);
  std::abort();
}

[[noreturn]] void rowMoveCrash(Error err) noexcept {
  const std::string_view name = errorName(err);
  TOLVIK_LOG_ERR("page_list", "error cloning single row for moveLastRowToNewPage err=error.%.*s",
                 static_cast<int>(name.size()), name.data());
  std::fputs("unexpected copy row failure\n", stderr);
  std::abort();
}

std::uint64_t fieldValue(const Capacity& cap, CapacityField field) noexcept {
  switch (field) {
  case CapacityField::styles: return cap.styles;
  case CapacityField::hyperlink_bytes: return cap.hyperlink_bytes;
  case CapacityField::grapheme_bytes: return cap.grapheme_bytes;
  case CapacityField::string_bytes: return cap.string_bytes;
  }
  return 0;
}

bool holdsSideData(const Cell& c) noexcept { return c.hasGrapheme() || c.hyperlink() || c.styleId() != 0; }

// Whether `n` code points fit the page's grapheme memory: a run is taken and
// given back at once.
bool graphemeRoom(Page& page, std::uint64_t n) noexcept {
  auto slice = page.grapheme_alloc.alloc(page.base(), n);
  if (!slice) return false;
  page.grapheme_alloc.free(page.base(), *slice);
  return true;
}

} // namespace

ReflowCursor ReflowCursor::at(PageListNode* node) noexcept {
  ReflowCursor c;
  c.setPosition(node, 0, 0);
  c.total_rows = 1;
  return c;
}

void ReflowCursor::setPosition(PageListNode* n, std::uint16_t new_x, std::uint16_t new_y) noexcept {
  node = n;
  page = &n->page;
  x = new_x;
  y = new_y;
  const Page::RowAndCell rc = page->getRowAndCell(new_x, new_y);
  page_row = rc.row;
  page_cell = rc.cell;
  pending_wrap = false;
}

void ReflowCursor::cursorAbsolute(std::uint16_t new_x, std::uint16_t new_y) noexcept {
  TOLVIK_ASSERT(new_x < page->size.cols && new_y < page->size.rows);
  setPosition(node, new_x, new_y);
}

Result<void> ReflowCursor::newPage(PageList& list, const Capacity& cap) noexcept {
  auto made = list.createNode(cap);
  if (!made) return fail(made.error());
  PageListNode* fresh = *made;
  fresh->page.size.rows = 1;
  fresh->prev = node;
  fresh->next = node->next;
  if (node->next != nullptr) node->next->prev = fresh;
  else list.last = fresh;
  node->next = fresh;
  setPosition(fresh, 0, 0);
  return {};
}

Result<void> ReflowCursor::increaseCapacity(PageList& list,
                                            std::optional<CapacityField> adjustment) noexcept {
  // The list is half built while a reflow runs; it is checked at the end.
  list.pause_integrity_checks += 1;
  auto grown = list.increaseCapacity(node, adjustment);
  list.pause_integrity_checks -= 1;
  if (!grown) return fail(grown.error());
  setPosition(*grown, x, y);
  pending_rows = 0;
  return {};
}

Result<void> ReflowCursor::startNewRow(PageList& list, const Capacity& cap) noexcept {
  if (y + 1u >= page->capacity.rows) {
    TOLVIK_TRY(newPage(list, cap));
  } else {
    page->appendRow();
    setPosition(node, 0, static_cast<std::uint16_t>(y + 1));
  }
  total_rows += 1;
  return {};
}

void ReflowCursor::storeCell(Cell cell) noexcept {
  // A cell that came along with a moved row may still hold side data.
  if (holdsSideData(*page_cell)) page->releaseCells(page_row, x, static_cast<std::uint16_t>(x + 1), false);
  *page_cell = cell;
}

void ReflowCursor::storeRun(std::span<const Cell> run) noexcept {
  TOLVIK_ASSERT(!run.empty() && !pending_wrap && x + run.size() <= page->size.cols);
  // The cells written to are fresh: only a retried cell can hold side data,
  // and a retried cell has some itself, so it never comes here.
  std::copy(run.begin(), run.end(), page_cell);
  const auto last = static_cast<std::uint16_t>(run.size() - 1);
  x = static_cast<std::uint16_t>(x + last);
  page_cell += last;
  advance();
}

Result<ReflowCursor::CopyResult> ReflowCursor::growthFailed(PageList& list, Error err,
                                                            const Capacity& cap) noexcept {
  if (err != Error::OutOfSpace) return fail(err);
  if (y != 0) {
    TOLVIK_TRY(moveLastRowToNewPage(list, cap));
    return CopyResult::moved;
  }
  TOLVIK_LOG_WARN("page_list", "reflowRow OutOfSpace on first row, discarding cell managed memory");
  return CopyResult::copied;
}

Result<ReflowCursor::CopyResult> ReflowCursor::copyCell(PageList& list, const PageListNode& old_node,
                                                        const Cell& old_cell, const Capacity& cap) noexcept {
  TOLVIK_ASSERT(!pending_wrap);
  const Page& old_page = old_node.page;

  Cell plain = old_cell;
  if (plain.hasGrapheme()) plain.setContentTag(ContentTag::codepoint);
  plain.setHyperlink(false);
  plain.setStyleId(0);
  storeCell(plain);
  if (plain.isKittyPlaceholder()) page_row->setKittyVirtualPlaceholder(true);

  // Doubling a field that holds 0 leaves it 0: such a page never gains room.
  const auto grow = [&](std::optional<CapacityField> field) -> Result<void> {
    if (field && fieldValue(page->capacity, *field) == 0) return fail(Error::OutOfSpace);
    return increaseCapacity(list, field);
  };

  if (old_cell.hasGrapheme()) {
    const auto cps = old_page.lookupGrapheme(&old_cell);
    TOLVIK_ASSERT(cps.has_value() && !cps->empty());
    if (cps && !cps->empty()) {
      if (page->grapheme_map.count(page->base()) >= page->grapheme_map.capacity(page->base())) {
        if (const auto g = grow(CapacityField::grapheme_bytes); !g) return growthFailed(list, g.error(), cap);
      }
      while (!graphemeRoom(*page, cps->size())) {
        if (const auto g = grow(CapacityField::grapheme_bytes); !g) return growthFailed(list, g.error(), cap);
      }
      if (const auto set = page->setGraphemes(page_row, page_cell, *cps); !set)
        unreachableAfterGrowth("setGraphemes failed after capacity increase", set.error());
    }
  }

  if (old_cell.hyperlink()) {
    const auto old_id = old_page.lookupHyperlink(&old_cell);
    TOLVIK_ASSERT(old_id.has_value() && old_page.hyperlink_set.isLive(old_page.base(), *old_id));
    if (old_id) {
      const HyperlinkEntry& entry = old_page.hyperlinkEntry(*old_id);
      if (page->hyperlink_map.count(page->base()) >= page->hyperlink_map.capacity(page->base())) {
        if (const auto g = grow(CapacityField::hyperlink_bytes); !g)
          return growthFailed(list, g.error(), cap);
      }
      // The strings are copied into this page. The room test is the copy
      // itself: the uri and an explicit id are two runs of chunks, which a
      // single run for their summed length does not guarantee.
      const auto dupe = [&]() -> Result<HyperlinkEntry> {
        for (;;) {
          if (auto copy = entry.dupe(old_page, *page)) return *copy;
          TOLVIK_TRY(grow(CapacityField::string_bytes));
        }
      };
      auto copy = dupe();
      if (!copy) return growthFailed(list, copy.error(), cap);
      auto added = page->hyperlink_set.addWithId(page->hyperlinkContext(), *copy, *old_id);
      if (!added) {
        copy->free(*page);
        const auto g =
            grow(added.error() == Error::NeedsRehash ? std::nullopt
                                                     : std::optional{CapacityField::hyperlink_bytes});
        if (!g) return growthFailed(list, g.error(), cap);
        copy = dupe();
        if (!copy) return growthFailed(list, copy.error(), cap);
        added = page->hyperlink_set.addWithId(page->hyperlinkContext(), *copy, *old_id);
        if (!added) unreachableAfterGrowth("addWithIdContext failed after capacity increase", added.error());
      }
      const std::uint16_t id = *added ? **added : *old_id;
      if (const auto set = page->setHyperlink(page_row, page_cell, id); !set)
        unreachableAfterGrowth("setHyperlink failed after capacity increase", set.error());
    }
  }

  if (const std::uint16_t style_id = old_cell.styleId(); style_id != 0) {
    TOLVIK_ASSERT(old_page.styles.isLive(old_page.base(), style_id));
    const Style style = old_page.styleOf(style_id);
    auto added = page->styles.addWithId(page->base(), style, style_id);
    if (!added) {
      const auto g =
          grow(added.error() == Error::NeedsRehash ? std::nullopt : std::optional{CapacityField::styles});
      if (!g) return growthFailed(list, g.error(), cap);
      added = page->styles.addWithId(page->base(), style, style_id);
      if (!added) unreachableAfterGrowth("addWithId failed after capacity increase", added.error());
    }
    page_row->setStyled(true);
    page_cell->setStyleId(*added ? **added : style_id);
  }
  return CopyResult::copied;
}

Result<void> ReflowCursor::moveLastRowToNewPage(PageList& list, const Capacity& cap) noexcept {
  TOLVIK_ASSERT(y + 1u == page->size.rows && y != 0 && !pending_wrap);
  PageListNode* const old_node = node;
  Page& old_page = *page;
  Row* const old_row = page_row;
  const std::uint16_t old_x = x;
  const std::uint16_t old_y = y;

  TOLVIK_TRY(newPage(list, cap));
  cursorAbsolute(old_x, 0);

  // The row fitted its old page together with everything else there; a
  // fresh page laid out for a smaller capacity may still be too small for
  // it (a line joined from rows of a page with more links or styles), so the
  // new page grows until the row fits.
  for (;;) {
    const auto cloned = page->clonePartialRowFrom(old_page, page_row, old_row, 0, page->size.cols);
    if (cloned) break;
    if (const auto grown = increaseCapacity(list, capacityFieldFor(cloned.error())); !grown) {
      if (grown.error() != Error::OutOfMemory) rowMoveCrash(cloned.error());
      // Give the new page back: nothing has moved yet.
      PageListNode* fresh = node;
      old_node->next = nullptr;
      list.last = old_node;
      fresh->prev = nullptr;
      list.destroyNodeMemory(fresh);
      setPosition(old_node, old_x, old_y);
      return fail(Error::OutOfMemory);
    }
  }

  for (Pin* p : list.tracked_pins) {
    if (p->node == old_node && p->y == old_y) {
      p->node = node;
      p->y = 0;
    }
  }
  old_page.resetRows(old_y, static_cast<std::uint16_t>(old_y + 1));
  old_page.size.rows = static_cast<std::uint16_t>(old_page.size.rows - 1);
  old_page.assertIntegrity();
  // The row moved; no row was added.
  return {};
}

} // namespace tolvik::screen
