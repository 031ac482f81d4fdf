// Resizing a page list: the one entry point that orders the column and row
// changes, and the change without rewrapping (columns cut or padded with
// blank cells; rows taken from the history or added blank, and blank rows
// dropped from the bottom first when the screen gets shorter).
#include "core/assert.h"
#include "core/log.h"
#include "screen/page_list.h"

#include <algorithm>

namespace tolvik::screen {

namespace {

// Widening copies rows into wider pages with a partial copy, which leaves the
// destination row's own soft-wrap flags; the row is the same line of text.
void keepWrapFlags(Row* dst, const Row* src) noexcept {
  dst->setWrap(src->wrap());
  dst->setWrapContinuation(src->wrapContinuation());
}

// A page whose old last column ends a row with a spacer head must be copied
// when it widens: that column no longer ends the row.
bool spacerHeadAtEdge(const Page& page) noexcept {
  for (std::uint16_t y = 0; y < page.size.rows; ++y) {
    const std::span<const Cell> cells = page.getCells(page.getRow(y));
    if (cells.back().wide() == Wide::spacer_head) return true;
  }
  return false;
}

// A row without text: every cell a background-only blank or code point 0
// (a cell with only a style counts as blank).
bool blankRow(const Page& page, std::uint16_t y) noexcept {
  for (const Cell& c : page.getCells(page.getRow(y))) {
    const ContentTag tag = c.contentTag();
    if (tag != ContentTag::bg_color_palette && tag != ContentTag::bg_color_rgb && c.codepoint() != 0)
      return false;
  }
  return true;
}

void giveBackLastRow(Page& page) noexcept {
  const auto y = static_cast<std::uint16_t>(page.size.rows - 1);
  page.resetRows(y, page.size.rows);
  page.size.rows = y;
}

} // namespace

std::uint64_t PageList::minBudgetFor(std::uint16_t cols, std::uint16_t rows) noexcept {
  const auto per_page = kStandardCapacity.adjust({cols});
  const std::uint64_t rows_per_page = per_page ? per_page->rows : kFallbackPageRows;
  if (rows_per_page >= rows) return kMinPageBudget;
  return (rows - 1u) / rows_per_page * kStandardPageSize + kMinPageBudget;
}

void PageList::fixupViewportAfterResize() noexcept {
  if (viewport == Viewport::pin && pinIsActive(viewport_pin->node, viewport_pin->y))
    viewport = Viewport::active;
}

Result<void> PageList::resize(const ResizeOptions& opts) noexcept {
  TOLVIK_ASSERT(!opts.cols || *opts.cols >= 1);
  TOLVIK_ASSERT(!opts.rows || *opts.rows >= 1);
  viewport_pin_row_offset.reset();

  if (!opts.reflow) {
    const Result<void> step = resizeWithoutReflow(opts);
    assertIntegrity();
    return step;
  }

  const std::uint16_t c = opts.cols.value_or(cols);
  const std::uint16_t r = opts.rows.value_or(rows);
  const std::uint64_t saved_budget = min_budget;
  min_budget = minBudgetFor(c, r);

  // The row change always runs on the wider of the two grids.
  Result<void> step{};
  if (!opts.cols || *opts.cols == cols) {
    step = resizeWithoutReflow(opts);
  } else if (*opts.cols > cols) {
    step = resizeCols(c, opts.cursor);
    if (step) step = resizeWithoutReflow(opts);
  } else {
    ResizeOptions rows_only = opts;
    rows_only.cols = cols;
    step = resizeWithoutReflow(rows_only);
    if (step) step = resizeCols(c, opts.cursor);
  }
  if (!step) {
    min_budget = saved_budget;
    assertIntegrity();
    return step;
  }

  fixupViewportAfterResize();
  assertIntegrity();
  return {};
}

Result<void> PageList::resizeWithoutReflow(const ResizeOptions& opts) noexcept {
  const std::uint64_t saved_budget = min_budget;
  if (!opts.reflow) min_budget = minBudgetFor(opts.cols.value_or(cols), opts.rows.value_or(rows));

  if (opts.cols && *opts.cols != cols) {
    if (*opts.cols < cols) {
      shrinkColsWithoutReflow(*opts.cols);
    } else if (const auto grown = growColsWithoutReflow(*opts.cols); !grown) {
      min_budget = saved_budget;
      return grown;
    }
  }

  if (opts.rows && *opts.rows != rows) {
    if (*opts.rows > rows) {
      if (const auto grown = growRows(*opts.rows, opts.cursor); !grown) {
        min_budget = saved_budget;
        return grown;
      }
    } else {
      shrinkRows(*opts.rows);
    }
  }
  if (opts.rows) TOLVIK_ASSERT(total_rows >= rows);
  return {};
}

void PageList::shrinkColsWithoutReflow(std::uint16_t new_cols) noexcept {
  for (Node* node = first; node != nullptr; node = node->next) {
    Page& page = node->page;
    const std::uint16_t old_cols = page.size.cols;
    for (std::uint16_t y = 0; y < page.size.rows; ++y)
      page.clearCells(page.getRow(y), new_cols, old_cols, false, Cell{});
    // The cells beyond the new width stay zero, so a later widening can take
    // them back into use as they are.
    page.size.cols = new_cols;
    page.assertIntegrity();
  }
  for (Pin* p : tracked_pins) {
    if (p->x >= new_cols) p->x = static_cast<std::uint16_t>(new_cols - 1);
  }
  cols = new_cols;
}

Result<void> PageList::growColsWithoutReflow(std::uint16_t new_cols) noexcept {
  const std::uint16_t old_cols = cols;
  cols = new_cols;
  [[maybe_unused]] const std::uint64_t rows_before = total_rows;
  for (Node* node = first; node != nullptr;) {
    Node* const next = node->next;
    Page& page = node->page;
    if (page.capacity.cols >= new_cols && !spacerHeadAtEdge(page)) {
      page.size.cols = new_cols;
    } else if (const auto rebuilt = rebuildPageWider(node); !rebuilt) {
      // Every page back at the old width: the pages widened so far hold
      // nothing beyond it, so the list stays at one width.
      for (Node* n = first; n != nullptr; n = n->next) n->page.size.cols = old_cols;
      cols = old_cols;
      return rebuilt;
    }
    node = next;
  }
  TOLVIK_ASSERT(total_rows == rows_before);
  return {};
}

Result<void> PageList::rebuildPageWider(Node* node) noexcept {
  Page& page = node->page;
  Capacity cap;
  if (auto adjusted = page.capacity.adjust({cols})) {
    cap = *adjusted;
  } else {
    cap = page.capacity;
    cap.cols = cols;
    cap.rows = std::min(page.size.rows, page.capacity.rows);
  }
  const std::uint16_t total = page.size.rows;
  std::uint16_t y = 0; // the next row of this page to place

  // The first rows top up the previous page, which is at the new width.
  Node* const prev = node->prev;
  const std::uint16_t prev_before = prev != nullptr ? prev->page.size.rows : 0;
  if (prev != nullptr && prev->page.size.rows < prev->page.capacity.rows) {
    Page& pp = prev->page;
    const auto want =
        std::min<std::uint16_t>(static_cast<std::uint16_t>(pp.capacity.rows - pp.size.rows), total);
    while (y < want) {
      Row* dst = pp.appendRow();
      const Row* src = page.getRow(y);
      if (!pp.clonePartialRowFrom(page, dst, src, 0, pp.size.cols)) {
        giveBackLastRow(pp);
        break;
      }
      keepWrapFlags(dst, src);
      ++y;
    }
  }
  const std::uint16_t appended = y;

  // The rest go into new pages, linked before this one once all are built.
  Node* chain_first = nullptr;
  Node* chain_last = nullptr;
  while (y < total) {
    auto made = createNode(cap);
    if (!made) {
      for (Node* n = chain_first; n != nullptr;) {
        Node* const next = n->next;
        destroyNodeMemory(n);
        n = next;
      }
      if (prev != nullptr && appended > 0) {
        prev->page.resetRows(prev_before, prev->page.size.rows);
        prev->page.size.rows = prev_before;
      }
      return fail(Error::OutOfMemory);
    }
    Node* const n = *made;
    n->prev = chain_last;
    n->next = nullptr;
    if (chain_last != nullptr) chain_last->next = n;
    else chain_first = n;
    chain_last = n;

    Page& np = n->page;
    np.size.rows = 0;
    while (y < total && np.size.rows < cap.rows) {
      Row* dst = np.appendRow();
      const Row* src = page.getRow(y);
      if (const auto copied = np.clonePartialRowFrom(page, dst, src, 0, np.size.cols); !copied) {
        const std::string_view name = errorName(copied.error());
        TOLVIK_LOG_WARN("page_list",
                        "unexpected cloneRowFrom failure during resizeWithoutReflowGrowCols: error.%.*s",
                        static_cast<int>(name.size()), name.data());
        // The next page starts again with this row. A row that an empty
        // page cannot take either keeps what was copied of it (the copy
        // leaves a valid row), so the rebuild always makes progress.
        if (np.size.rows > 1) {
          giveBackLastRow(np);
          break;
        }
      }
      keepWrapFlags(dst, src);
      ++y;
    }
    np.assertIntegrity();
  }

  // Everything is built: the pins follow their rows.
  for (Pin* p : tracked_pins) {
    if (p->node != node) continue;
    if (p->y < appended) {
      p->node = prev;
      p->y = static_cast<std::uint16_t>(prev_before + p->y);
      continue;
    }
    std::uint16_t start = appended;
    for (Node* n = chain_first; n != nullptr; n = n->next) {
      if (p->y < start + n->page.size.rows) {
        p->node = n;
        p->y = static_cast<std::uint16_t>(p->y - start);
        break;
      }
      start = static_cast<std::uint16_t>(start + n->page.size.rows);
    }
  }
  if (chain_first != nullptr) {
    chain_first->prev = node->prev;
    if (node->prev != nullptr) node->prev->next = chain_first;
    else first = chain_first;
    chain_last->next = node;
    node->prev = chain_last;
  }
  if (prev != nullptr && appended > 0) prev->page.assertIntegrity();
  unlink(node);
  destroyNodeMemory(node);
  return {};
}

Result<void> PageList::growRows(std::uint16_t new_rows,
                                std::optional<ResizeOptions::Cursor> cursor) noexcept {
  const std::uint16_t old_rows = rows;
  // `rows` holds the new height while the rows are added one by one, so the
  // list is whole only when the last one is in: the growth's own checks wait
  // for the end (the caller, resize, checks the list once it is done).
  pause_integrity_checks += 1;
  const auto done = [&](Result<void> result) -> Result<void> {
    pause_integrity_checks -= 1;
    // On a failure the active area stays as tall as the rows the list holds.
    if (!result) rows = old_rows;
    return result;
  };
  rows = new_rows;
  if (cursor && cursor->y + 1u < old_rows) {
    // The text stays where it is on the screen; blank rows appear below.
    for (std::uint16_t i = old_rows; i < new_rows; ++i) {
      if (const auto grown = grow(); !grown) return done(fail(grown.error()));
    }
    return done({});
  }
  // The cursor on the last row: the active area reaches up into the history
  // and blank rows are added only for what the history cannot give.
  while (total_rows < rows) {
    if (const auto grown = grow(); !grown) return done(fail(grown.error()));
  }
  fixupViewportAfterResize();
  return done({});
}

void PageList::shrinkRows(std::uint16_t new_rows) noexcept {
  const auto to_drop = static_cast<std::uint16_t>(rows - new_rows);
  std::uint16_t dropped = 0;
  while (dropped < to_drop) {
    Node* const node = last;
    Page& page = node->page;
    const auto y = static_cast<std::uint16_t>(page.size.rows - 1);
    if (!blankRow(page, y)) break;
    bool pinned = false;
    for (const Pin* p : tracked_pins) {
      if (p->node == node && p->y == y) {
        pinned = true;
        break;
      }
    }
    if (pinned) break;
    // Rows out of use are kept blank: a later growth takes them as they are.
    giveBackLastRow(page);
    dropped += 1;
    if (page.size.rows == 0) destroyNode(node);
  }
  // Emptied pages are gone; the last page is the one page left changed.
  if (dropped > 0) last->page.assertIntegrity();
  total_rows -= dropped;
  rows = new_rows;
}

} // namespace tolvik::screen
