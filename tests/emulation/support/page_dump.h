#pragma once
// Everything a terminal's active screen holds, as numbers to compare: every
// row of the page list (scrollback and screen) with its flags and cells,
// the cursor and the remembered character. For differential tests of a
// bulk operation against the steps it stands for.

#include "emulation/terminal.h"

#include <cstdint>
#include <vector>

namespace tolvik::emulation::testing {

// The dirty bit is left out: when a row is marked for redraw is not part
// of what it holds.
inline std::vector<std::uint64_t> pageDump(const Terminal& t) {
  std::vector<std::uint64_t> out;
  const screen::Screen& s = t.activeScreen();
  constexpr std::uint64_t kFlags = screen::Row::kFlagsMask & ~(std::uint64_t{1} << screen::Row::kDirty);
  for (const screen::PageListNode* node = s.pages.first; node != nullptr; node = node->next) {
    const screen::Page& page = node->page;
    out.push_back(0xFFFF'0000'0000'0000ULL | page.size.rows);
    for (std::uint16_t y = 0; y < page.size.rows; ++y) {
      const screen::Row* row = page.getRow(y);
      out.push_back(row->bits & kFlags);
      for (const screen::Cell& c : page.getCells(row)) out.push_back(c.bits);
    }
  }
  out.push_back(s.cursor.x);
  out.push_back(s.cursor.y);
  out.push_back(s.cursor.pending_wrap ? 1 : 0);
  out.push_back(static_cast<std::uint64_t>(s.cursor.semantic_content));
  out.push_back(s.cursor.semantic_content_clear_eol ? 1 : 0);
  out.push_back(t.previous_char ? static_cast<std::uint64_t>(*t.previous_char) : ~0ULL);
  return out;
}

} // namespace tolvik::emulation::testing
