// The cursor, scrolling, margin, erase, insert and delete operations of the
// terminal in any order with any arguments, on a small screen whose rows hold
// narrow and wide characters, soft wraps, links, protected cells and
// coloured blanks, and whose active area comes to straddle pages; between
// them, resizes to small grids (rewrapped or not, with or without
// scrollback, on prompt rows or output) and switches to and from the
// alternate screen. The cursor, every page and the page list of each screen
// must keep passing their own checks, and every screen must have the
// terminal's grid (a violation ends the process, which the fuzzer reports).
//
// The first byte picks the scrollback budget; the rest are steps.
#include "core/allocator.h"
#include "core/log.h"
#include "emulation/terminal.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace tolvik;
using namespace tolvik::emulation;

constexpr std::uint16_t kCols = 40; // the grid at the start
constexpr std::uint16_t kRows = 8;
constexpr std::uint16_t kMaxGrid = 40; // resizes go to 1..40 either way

// The heap, made to run out of memory after a given number of allocations
// while a resize or a screen switch runs: those two promise a whole
// terminal after a failure. Every other step runs with memory to spare.
class RunningOut final : public Allocator {
public:
  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    if (armed_) {
      if (left_ == 0) return nullptr;
      --left_;
    }
    return heapAllocator().allocate(size, alignment);
  }
  void deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept override {
    heapAllocator().deallocate(ptr, size, alignment);
  }
  // 0: no failure; n: n - 1 allocations succeed, every later one fails.
  void arm(unsigned n) noexcept {
    armed_ = n != 0;
    left_ = n == 0 ? 0 : n - 1;
  }
  void disarm() noexcept { armed_ = false; }

private:
  bool armed_ = false;
  unsigned left_ = 0;
};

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
  const std::uint16_t cols = s.pages.cols;
  const std::optional<screen::Pin> p = s.pages.pin({screen::PointTag::active, 0, y});
  if (!p) return;
  screen::Page& page = p->node->page;
  screen::Row* row = page.getRow(p->y);
  screen::Cell* cells = page.getCells(row).data();
  s.clearCells(page, row, cells, cols);
  row->setWrap(false);
  for (std::uint16_t x = 0; x < cols; ++x) {
    // A single column holds no wide character, nor the filler for one.
    const bool wide = cols > 1 && (seed >> (x % 8) & 1) != 0 && (x + seed) % 3 == 0;
    if (!wide) {
      cells[x] = screen::Cell::init(static_cast<std::uint32_t>('a' + (x + seed) % 26));
      continue;
    }
    if (x + 1 == cols) {
      // A fresh cell, as printing writes it: a spacer head never carries
      // the colour of an erased blank.
      cells[x] = screen::Cell{};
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
  // The row alone: whole pages are checked every few steps, and a check of
  // a whole page per laid row would take most of the time.
  page.assertRowIntegrity(row);
  if (row->wrap() && y + 1 < s.pages.rows) {
    if (const auto next = s.pages.pin({screen::PointTag::active, 0, static_cast<std::uint32_t>(y + 1)}))
      next->node->page.getRow(next->y)->setWrapContinuation(true);
  }
}

[[noreturn]] void violated(const char* what) {
  std::fprintf(stderr, "terminal_ops_fuzz: %s\n", what);
  std::abort();
}

// After every step, for each screen the terminal holds: its grid is the
// terminal's, and the cursor and the list pass their checks (the operations
// check the rows they change themselves); every page, whole, now and then
// and at the end. The margins and the tab stops have the terminal's grid.
void check(const Terminal& t, bool pages) {
  if (t.screens.active_screen != t.screens.get(t.screens.active_key))
    violated("active screen is not the active key's");
  if (t.scrolling_region.bottom >= t.rows || t.scrolling_region.right >= t.cols ||
      t.scrolling_region.top > t.scrolling_region.bottom ||
      t.scrolling_region.left > t.scrolling_region.right)
    violated("scrolling region outside the grid");
  if (t.tabstops.cols != t.cols) violated("tab stops of another width");
  for (const ScreenKey key : {ScreenKey::primary, ScreenKey::alternate}) {
    const screen::Screen* s = t.screens.get(key);
    if (s == nullptr) {
      if (key == ScreenKey::primary) violated("no primary screen");
      continue;
    }
    if (s->pages.cols != t.cols || s->pages.rows != t.rows)
      violated("screen grid differs from the terminal's");
    if (s->saved_cursor && (s->saved_cursor->x >= t.cols || s->saved_cursor->y >= t.rows))
      violated("saved cursor outside the grid");
    s->assertIntegrity();
    s->pages.assertIntegrity();
    if (!pages) continue;
    for (const screen::PageListNode* n = s->pages.first; n != nullptr; n = n->next) n->page.assertIntegrity();
  }
}

void step(Terminal& t, RunningOut& mem, Input& in) {
  screen::Screen& s = t.activeScreen();
  const std::uint8_t op = in.byte();
  const std::uint16_t a = in.byte();
  const std::uint16_t b = in.byte();
  switch (op % 43) {
  case 0: layRow(s, static_cast<std::uint16_t>(a % t.rows), static_cast<std::uint8_t>(b)); break;
  case 1:
    // Printing links only the cells it writes, which hold a code point,
    // never the coloured blank an erase left.
    if (s.startHyperlink("https://l.example/" + std::to_string(a % 8), std::nullopt) &&
        s.cursor.page_cell->contentTag() != screen::ContentTag::bg_color_palette &&
        s.cursor.page_cell->contentTag() != screen::ContentTag::bg_color_rgb)
      (void)s.applyCursorHyperlink();
    break;
  case 2: s.endHyperlink(); break;
  case 3:
    s.cursor.style.bg_color = a % 3 == 0 ? screen::Style::Color::none()
                                         : screen::Style::Color::palette(static_cast<std::uint8_t>(a));
    if (!s.manualStyleUpdate()) s.cursor.style = screen::Style{};
    break;
  case 4: {
    // Printing protects both halves of a wide character. A cell written
    // through the cursor marks its page as written up to it (and past it,
    // for the other half), as printing does: a recycled page clears only
    // the columns it was written in.
    screen::Cell* c = s.cursor.page_cell;
    c->setProtected(a % 2 == 0);
    std::uint16_t last = s.cursor.x;
    if (c->wide() == screen::Wide::wide && s.cursor.x + 1 < t.cols) {
      c[1].setProtected(a % 2 == 0);
      last = static_cast<std::uint16_t>(s.cursor.x + 1);
    }
    if (c->wide() == screen::Wide::spacer_tail && s.cursor.x > 0) c[-1].setProtected(a % 2 == 0);
    s.cursor.page_pin->node->page.noteCellWritten(last);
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
    if (const auto p = s.pages.pin({screen::PointTag::active, 0, static_cast<std::uint32_t>(a % t.rows)}))
      p->node->page.getRow(p->y)->setSemanticPrompt(screen::SemanticPrompt::prompt);
    break;
  case 40: {
    // Rewrapped while autowrap is set; now and then the column switch
    // instead (80 or 132 columns); now and then out of memory part way.
    const std::uint8_t c = in.byte();
    t.modes.set(Mode::autowrap, (c & 1) == 0);
    mem.arm(c >> 3);
    if ((c & 2) != 0) {
      t.modes.set(Mode::allow_column_switch, true);
      t.modes.set(Mode::column_132, (c & 4) != 0);
      (void)t.setColumnMode((c & 4) != 0);
    } else {
      (void)t.resize(mem, static_cast<std::uint16_t>(1 + a % kMaxGrid),
                     static_cast<std::uint16_t>(1 + b % kMaxGrid));
    }
    mem.disarm();
    break;
  }
  case 41: {
    // Modes 47, 1047 and 1049, set or reset as the stream does; the
    // alternate screen's making may run out of memory.
    constexpr Mode variants[] = {Mode::alt_screen_legacy, Mode::alt_screen, Mode::alt_screen_save_cursor};
    const Mode variant = variants[a % 3];
    const bool enabled = b % 2 == 0;
    t.modes.set(variant, enabled);
    mem.arm(static_cast<unsigned>(b >> 1) % 8);
    (void)t.switchScreen(variant, enabled);
    mem.disarm();
    break;
  }
  case 42:
    // What the resize does with the shell's prompt rows.
    t.flags.shell_redraw = static_cast<ShellRedraw>(a % 3);
    s.cursor.semantic_content = static_cast<screen::SemanticContent>(b % 3);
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
  Input in{data, size};
  // Room for a few pages of history, none, or the least there is.
  constexpr std::uint64_t budgets[] = {2 * 1024 * 1024, 0, 1};
  Terminal::Options opts;
  opts.cols = kCols;
  opts.rows = kRows;
  opts.max_scrollback = budgets[in.byte() % 3];
  RunningOut mem;
  auto made = Terminal::init(mem, opts);
  if (!made) return 0;
  Terminal t = std::move(*made);
  for (int steps = 0; steps < 200 && !in.done(); ++steps) {
    step(t, mem, in);
    check(t, steps % 16 == 15);
  }
  check(t, true);
  t.deinit(mem);
  return 0;
}
