// The cursor, scrolling, margin, erase, insert and delete operations of the
// terminal in any order with any arguments, on a small screen whose rows hold
// narrow and wide characters, soft wraps, links, protected cells and
// coloured blanks, and whose active area comes to straddle pages. The
// cursor, every page and the page list must keep passing their own checks
// (a violation ends the process, which the fuzzer reports).
#include "core/allocator.h"
#include "core/log.h"
#include "emulation/terminal.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using namespace tolvik;
using namespace tolvik::emulation;

constexpr std::uint16_t kCols = 40;
constexpr std::uint16_t kRows = 8;

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  bool done() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
};

// A row laid out afresh: narrow characters, wide pairs, and when a wide one
// would not fit the last column, the filler of a soft wrap.
void layRow(screen::Screen& s, std::uint16_t y, std::uint8_t seed) {
  const std::optional<screen::Pin> p = s.pages.pin({screen::PointTag::active, 0, y});
  if (!p) return;
  screen::Page& page = p->node->page;
  screen::Row* row = page.getRow(p->y);
  screen::Cell* cells = page.getCells(row).data();
  s.clearCells(page, row, cells, kCols);
  row->setWrap(false);
  for (std::uint16_t x = 0; x < kCols; ++x) {
    const bool wide = (seed >> (x % 8) & 1) != 0 && (x + seed) % 3 == 0;
    if (!wide) {
      cells[x] = screen::Cell::init(static_cast<std::uint32_t>('a' + (x + seed) % 26));
      continue;
    }
    if (x + 1 == kCols) {
      cells[x].setWide(screen::Wide::spacer_head);
      row->setWrap(true);
      break;
    }
    cells[x] = screen::Cell::init(0x4E00u + seed);
    cells[x].setWide(screen::Wide::wide);
    cells[x + 1] = screen::Cell{};
    cells[x + 1].setWide(screen::Wide::spacer_tail);
    ++x;
  }
  if (row->wrap() && y + 1 < kRows) {
    if (const auto next = s.pages.pin({screen::PointTag::active, 0, static_cast<std::uint32_t>(y + 1)}))
      next->node->page.getRow(next->y)->setWrapContinuation(true);
  }
  page.assertIntegrity();
}

// The cursor and the list after every step (the operations check the rows
// they change themselves); every page, whole, now and then and at the end.
void check(const Terminal& t, bool pages) {
  const screen::Screen& s = t.activeScreen();
  s.assertIntegrity();
  s.pages.assertIntegrity();
  if (!pages) return;
  for (const screen::PageListNode* n = s.pages.first; n != nullptr; n = n->next)
    n->page.assertIntegrity();
}

void step(Terminal& t, Input& in) {
  screen::Screen& s = t.activeScreen();
  const std::uint8_t op = in.byte();
  const std::uint16_t a = in.byte();
  const std::uint16_t b = in.byte();
  switch (op % 40) {
  case 0: layRow(s, static_cast<std::uint16_t>(a % kRows), static_cast<std::uint8_t>(b)); break;
  case 1:
    if (s.startHyperlink("https://l.example/" + std::to_string(a % 8), std::nullopt))
      (void)s.applyCursorHyperlink();
    break;
  case 2: s.endHyperlink(); break;
  case 3:
    s.cursor.style.bg_color = a % 3 == 0 ? screen::Style::Color::none() : screen::Style::Color::palette(static_cast<std::uint8_t>(a));
    if (!s.manualStyleUpdate()) s.cursor.style = screen::Style{};
    break;
  case 4: {
    // Printing protects both halves of a wide character.
    screen::Cell* c = s.cursor.page_cell;
    c->setProtected(a % 2 == 0);
    if (c->wide() == screen::Wide::wide) c[1].setProtected(a % 2 == 0);
    if (c->wide() == screen::Wide::spacer_tail) c[-1].setProtected(a % 2 == 0);
    break;
  }
  case 5: s.protected_mode = static_cast<screen::ProtectedMode>(a % 3); break;
  case 6: t.setCursorPos(a, b); break;
  case 7: t.cursorUp(a); break;
  case 8: t.cursorDown(a); break;
  case 9: t.cursorRight(a); break;
  case 10: t.cursorLeft(a); break;
  case 11: t.setCursorColAbsolute(a); break;
  case 12: t.cursorRow(a); break;
  case 13: t.cursorRowRelative(a); break;
  case 14: t.cursorColRelative(a); break;
  case 15: t.carriageReturn(); break;
  case 16: t.horizontalTab(a); break;
  case 17: t.horizontalTabBack(a); break;
  case 18: (void)t.index(); break;
  case 19: t.linefeed(); break;
  case 20: t.reverseIndex(); break;
  case 21: (void)t.scrollUp(static_cast<std::uint16_t>(a * 8 + b)); break; // enough to cross pages
  case 22: t.scrollDown(a); break;
  case 23: t.insertLines(a); break;
  case 24: t.deleteLines(a); break;
  case 25: t.insertBlanks(a); break;
  case 26: t.deleteChars(a); break;
  case 27: t.eraseChars(a); break;
  case 28: t.eraseLine(static_cast<EraseLine>(a % 3), b % 2 == 0); break;
  case 29: {
    constexpr EraseDisplay modes[] = {EraseDisplay::below, EraseDisplay::above, EraseDisplay::complete,
                                      EraseDisplay::scrollback, EraseDisplay::scroll_complete};
    t.eraseDisplay(modes[a % 5], b % 2 == 0);
    break;
  }
  case 30: t.setTopAndBottomMargin(a % 12, b % 12); break;
  case 31: t.setLeftAndRightMargin(a % 48, b % 48); break;
  case 32: t.saveCursorOrResetMargins(); break;
  case 33: t.modes.set(Mode::left_right_margins, a % 2 == 0); break;
  case 34: t.modes.set(Mode::origin, a % 2 == 0); break;
  case 35:
    t.modes.set(Mode::reverse_wrap, (a & 1) != 0);
    t.modes.set(Mode::reverse_wrap_extended, (a & 2) != 0);
    t.modes.set(Mode::autowrap, (a & 4) == 0);
    break;
  case 36: s.cursor.pending_wrap = true; break;
  case 37: t.tabSet(); break;
  case 38: t.tabClearAll(); break;
  case 39:
    if (const auto p = s.pages.pin({screen::PointTag::active, 0, static_cast<std::uint32_t>(a % kRows)}))
      p->node->page.getRow(p->y)->setSemanticPrompt(screen::SemanticPrompt::prompt);
    break;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    tolvik::setLogPathForTesting("/dev/null");
    return true;
  }();
  (void)quiet;
  Terminal::Options opts;
  opts.cols = kCols;
  opts.rows = kRows;
  opts.max_scrollback = 2 * 1024 * 1024;
  auto made = Terminal::init(heapAllocator(), opts);
  if (!made) return 0;
  Terminal t = std::move(*made);
  Input in{data, size};
  for (int steps = 0; steps < 200 && !in.done(); ++steps) {
    step(t, in);
    check(t, steps % 16 == 15);
  }
  check(t, true);
  t.deinit(heapAllocator());
  return 0;
}
