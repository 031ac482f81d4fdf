#pragma once
// Copying a whole page into a block laid out for a larger capacity, as
// capacity growth does for every row of the page it re-creates.
//
// The result is the page that copying each row over its full width with
// Page.clonePartialRowFrom leaves, down to the ids its sets hand out, their
// counts and hash tables, and the chunks its allocators mark used: later
// writes find the sets and allocators exactly as full as after that copy,
// so the page grows again at the same write. What is cheaper is the work per
// cell: cells are copied as words, and each style or link of the old page
// is looked up and added to the new sets once, at the cell where it first
// appears, instead of once per run of cells.

#include "core/expected.h"
#include "screen/page.h"

namespace tolvik::screen {

// Copies rows [0, src.size.rows) of `src` into the same rows of `dst`,
// columns [0, src.size.cols). `dst` is a different page just laid out (by
// Page.init or Page.initForCopy for those rows and columns) with
// dst.size == src.size; its sets, maps and allocators are empty. On an error
// (one of Page.clonePartialRowFrom's page capacity errors, the first its row
// copy would meet) `dst` is left part copied and must be dropped.
Result<void> copyPageRows(Page& dst, const Page& src) noexcept;

} // namespace tolvik::screen
