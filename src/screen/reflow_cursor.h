#pragma once
// The write position of a column reflow in the pages it builds. It is not the
// screen's cursor: one lives for the duration of a reflow, always on the last
// row in use of the last node of the new list, and copies old cells there one
// by one with their graphemes, hyperlinks and styles made again in the
// destination page.
//
// A destination page is never written around. Before each piece of side data
// is made again the page is checked for room and grown (its exhausted
// capacity field doubled) until it has it, so the copy itself cannot fail for
// want of room. A page that cannot grow any further gives its partly written
// last row to a fresh page, where the cell is copied again; on a page's first
// row, where a move gains nothing, the cell keeps what was copied so far.

#include "core/expected.h"
#include "screen/page.h"
#include "screen/page_list.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tolvik::screen {

struct ReflowCursor {
  PageListNode* node = nullptr; // the destination node: the list's last
  Page* page = nullptr;         // its page
  Row* page_row = nullptr;      // the destination row: the page's last row in use
  Cell* page_cell = nullptr;    // the destination cell, at x
  // Line breaks counted but not yet written: only written when more text
  // follows, so blank rows at the end of the text are dropped.
  std::size_t pending_rows = 0;
  std::size_t total_rows = 0; // rows of the new list so far
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  // The last write filled the last column: the next cell starts a new row.
  bool pending_wrap = false;

  enum class CopyResult : std::uint8_t {
    copied, // the cell is at the cursor; the caller advances
    moved,  // the row went to a new page; the caller copies the same cell again
  };

  // A cursor at row 0, column 0 of `node`.
  static ReflowCursor at(PageListNode* node) noexcept;

  // Moves within the current page (x below its columns, y below its rows in
  // use); pending_wrap is cleared.
  void cursorAbsolute(std::uint16_t new_x, std::uint16_t new_y) noexcept;

  // A new page laid out for `cap` with one row in use, linked after the
  // cursor's node (as the list's last), and the cursor at its row 0, column
  // 0. OutOfMemory with nothing changed.
  Result<void> newPage(PageList& list, const Capacity& cap) noexcept;

  // Rebuilds the cursor's page with `adjustment` doubled (none: the same
  // capacity laid out again, which rehashes its sets); the cursor stays on
  // the same cell of the rebuilt page. OutOfMemory or OutOfSpace, the page
  // unchanged.
  Result<void> increaseCapacity(PageList& list, std::optional<CapacityField> adjustment) noexcept;

  // One more row: the next row of the page, or row 0 of a new page for `cap`
  // when the page is full. OutOfMemory with nothing changed.
  Result<void> startNewRow(PageList& list, const Capacity& cap) noexcept;

  // After a cell is written: the next column, or pending_wrap at the last.
  void advance() noexcept {
    if (x + 1u >= page->size.cols) {
      pending_wrap = true;
    } else {
      x = static_cast<std::uint16_t>(x + 1);
      page_cell += 1;
    }
  }

  // Stores a cell without side data (a background-only blank, a spacer
  // head) at the cursor.
  void storeCell(Cell cell) noexcept;
  // Stores narrow cells without side data from the cursor on, as many as
  // the row has room for, and advances past them.
  void storeRun(std::span<const Cell> run) noexcept;

  // Copies `old_cell` (tag codepoint or codepoint_grapheme; narrow, wide or
  // spacer tail) of `old_node`'s page to the cursor with its side data made
  // again here. `cap` is the capacity of pages started for its old row.
  // pending_wrap is clear. OutOfMemory ends the reflow.
  Result<CopyResult> copyCell(PageList& list, const PageListNode& old_node, const Cell& old_cell,
                              const Capacity& cap) noexcept;

  // Moves the destination row (not row 0 of its page; no pending wrap) to a
  // new page for `cap` with every cell written so far and the pins on it;
  // the old page gives the row up. OutOfMemory with nothing changed.
  Result<void> moveLastRowToNewPage(PageList& list, const Capacity& cap) noexcept;

private:
  // The failure of a growth while `copyCell` made room.
  Result<CopyResult> growthFailed(PageList& list, Error err, const Capacity& cap) noexcept;
  void setPosition(PageListNode* n, std::uint16_t new_x, std::uint16_t new_y) noexcept;
};

} // namespace tolvik::screen
