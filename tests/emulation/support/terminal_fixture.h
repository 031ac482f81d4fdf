#pragma once
// A terminal for tests of the terminal operations, with its rows read back as
// plain text through the screen formatter (what the workspace shows) and a
// few direct writes into page memory to lay out a scene without printing.
//
//   TerminalFixture f(24, 80);
//   f.write(0, 0, "abc");
//   f.t.eraseLine(EraseLine::right, false);
//   EXPECT_EQ(f.row(0), "abc");
//
// Every check that something is sound goes through expectSound(): the
// cursor invariants, every page and the list passing their own checks.

#include "core/allocator.h"
#include "emulation/support/switch_allocator.h"
#include "emulation/terminal.h"
#include "screen/formatter.h"
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolvik::emulation::testing {

class TerminalFixture {
public:
  Terminal t;

  explicit TerminalFixture(std::uint16_t rows = 24, std::uint16_t cols = 80,
                           std::uint64_t max_scrollback = 1024 * 1024, Allocator& alloc = heapAllocator())
      : alloc_(alloc) {
    Terminal::Options opts;
    opts.cols = cols;
    opts.rows = rows;
    opts.max_scrollback = max_scrollback;
    auto made = Terminal::init(alloc_, opts);
    EXPECT_TRUE(made.has_value());
    if (made) t = std::move(*made);
  }
  ~TerminalFixture() { t.deinit(alloc_); }
  TerminalFixture(const TerminalFixture&) = delete;
  TerminalFixture& operator=(const TerminalFixture&) = delete;

  screen::Screen& screen() { return t.activeScreen(); }
  screen::Cursor& cursor() { return screen().cursor; }

  // ---- reading ----

  // One row of a region as the plain-text export shows it: blanks before
  // text as spaces, nothing after the last text.
  std::string row(std::uint32_t y, screen::PointTag tag = screen::PointTag::active) {
    const auto start = screen().pages.pin({tag, 0, y});
    const auto end = screen().pages.pin({tag, static_cast<std::uint16_t>(t.cols - 1), y});
    EXPECT_TRUE(start && end) << "row " << y << " outside the region";
    if (!start || !end) return {};
    screen::ScreenFormatter f{&screen()};
    f.content = screen::ScreenFormatter::Content::of(screen::Selection::byValue(*start, *end));
    screen::BufferWriter out(heapAllocator());
    EXPECT_TRUE(f.format(out).has_value());
    std::string text(out.bytes());
    out.deinit();
    return text;
  }
  // Every row of the active area.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (std::uint32_t y = 0; y < t.rows; ++y) out.push_back(row(y));
    return out;
  }
  // Rows above the active area.
  std::uint64_t historyRows() { return screen().pages.total_rows - t.rows; }
  std::string historyRow(std::uint32_t y) { return row(y, screen::PointTag::history); }

  screen::Cell& cell(std::uint16_t x, std::uint32_t y) {
    const auto p = screen().pages.pin({screen::PointTag::active, x, y});
    EXPECT_TRUE(p.has_value());
    return *p->rowAndCell().cell;
  }
  screen::Row& rowHeader(std::uint32_t y) {
    const auto p = screen().pages.pin({screen::PointTag::active, 0, y});
    EXPECT_TRUE(p.has_value());
    return *p->rowAndCell().row;
  }

  // ---- writing scenes without printing ----

  // Narrow characters from (x, y) on, in the default style.
  void write(std::uint32_t y, std::uint16_t x, std::u32string_view text) {
    for (char32_t cp : text) {
      cell(x, y) = screen::Cell::init(static_cast<std::uint32_t>(cp));
      ++x;
    }
  }
  void write(std::uint32_t y, std::uint16_t x, std::string_view ascii) {
    write(y, x, std::u32string(ascii.begin(), ascii.end()));
  }
  // A double-width character on (x, y) and (x + 1, y).
  void writeWide(std::uint32_t y, std::uint16_t x, char32_t cp) {
    screen::Cell head = screen::Cell::init(static_cast<std::uint32_t>(cp));
    head.setWide(screen::Wide::wide);
    cell(x, y) = head;
    screen::Cell tail;
    tail.setWide(screen::Wide::spacer_tail);
    cell(static_cast<std::uint16_t>(x + 1), y) = tail;
  }
  // Row y continues on row y + 1.
  void softWrap(std::uint32_t y) {
    rowHeader(y).setWrap(true);
    rowHeader(y + 1).setWrapContinuation(true);
  }
  // A labelled row on every row of the active area: "r0", "r1", ...
  void labelRows() {
    for (std::uint32_t y = 0; y < t.rows; ++y) write(y, 0, "r" + std::to_string(y));
  }

  void at(std::uint16_t x, std::uint16_t y) { screen().cursorAbsolute(x, y); }

  // Links the cell at (x, y) to `uri` as printing under an OSC 8 link does;
  // false when the page can take no more links. The cursor is left there,
  // its link still open.
  bool link(std::uint16_t x, std::uint16_t y, const std::string& uri) {
    at(x, y);
    if (!screen().startHyperlink(uri, std::nullopt)) return false;
    return screen().applyCursorHyperlink().has_value();
  }
  // Distinct links on every cell of rows [from, to) until the page holding
  // them can take no more; false when it took them all.
  bool fillWithLinks(std::uint16_t from, std::uint16_t to) {
    int n = 0;
    for (std::uint16_t y = from; y < to; ++y) {
      for (std::uint16_t x = 0; x < t.cols; ++x) {
        if (!link(x, y, "https://fill.example/" + std::to_string(n++))) {
          screen().endHyperlink();
          return true;
        }
      }
    }
    screen().endHyperlink();
    return false;
  }

  // Makes a blank alternate screen (no scrollback) the active one, as the
  // screen switch of mode 1047 would.
  void useAlternateScreen() {
    auto record = alloc_.create<screen::Screen>();
    ASSERT_TRUE(record.has_value());
    auto made = screen::Screen::init(alloc_, {0, 0, t.cols, t.rows, {}});
    ASSERT_TRUE(made.has_value());
    **record = std::move(*made);
    t.screens.slots[static_cast<std::size_t>(ScreenKey::alternate)] = *record;
    t.screens.initialized =
        static_cast<std::uint8_t>(t.screens.initialized | ScreenSet::bitOf(ScreenKey::alternate));
    t.screens.active_screen = *record;
    t.screens.active_key = ScreenKey::alternate;
  }

  // Line feeds at the bottom until the first page holds exactly the top
  // `rows_in_first` rows of the active area and the rest lie in the next
  // page. The rows are blank; the cursor is left on the last row.
  void straddlePages(std::uint16_t rows_in_first) {
    screen::Screen& s = screen();
    const std::uint16_t page_rows = s.pages.first->page.capacity.rows;
    at(0, static_cast<std::uint16_t>(t.rows - 1));
    for (std::uint32_t i = 0; i + rows_in_first < page_rows; ++i) ASSERT_TRUE(t.index());
    ASSERT_NE(s.pages.first, s.pages.last);
    const auto last_in_first = s.pages.pin({screen::PointTag::active, 0, rows_in_first - 1u});
    const auto first_in_next = s.pages.pin({screen::PointTag::active, 0, rows_in_first});
    ASSERT_TRUE(last_in_first && first_in_next);
    ASSERT_EQ(last_in_first->node, s.pages.first);
    ASSERT_NE(first_in_next->node, s.pages.first);
  }

  // ---- soundness ----

  void expectSound() {
    const screen::Screen& s = screen();
    s.assertIntegrity();
    EXPECT_TRUE(s.pages.verifyIntegrity().has_value());
    for (const screen::PageListNode* n = s.pages.first; n != nullptr; n = n->next)
      EXPECT_TRUE(n->page.verifyIntegrity(heapAllocator()).has_value());
    EXPECT_LT(s.cursor.x, t.cols);
    EXPECT_LT(s.cursor.y, t.rows);
  }

private:
  Allocator& alloc_;
};

} // namespace tolvik::emulation::testing
