// Column reflow of a long scrollback: 10,000 rows of 200 columns rewrapped to
// 120 columns and back, as a border drag does many times a second.
#include "screen/page_list.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace tolvik::screen;

Style styleNumber(std::uint32_t n) {
  Style s;
  s.fg_color = Style::Color::palette(static_cast<std::uint8_t>(n));
  return s;
}

// 10,000 rows, each 200 cells of text; with `styled`, every eighth cell of
// every row carries one of 16 styles, so every copied page re-interns them.
PageList makeScrollback(bool styled) {
  auto made = PageList::init(tolvik::heapAllocator(), 200, 50, 1ull << 32);
  if (!made) std::abort();
  PageList list = std::move(*made);
  while (list.total_rows < 10'000) {
    if (!list.grow()) std::abort();
  }
  for (PageListNode* n = list.first; n != nullptr; n = n->next) {
    Page& page = n->page;
    for (std::uint16_t y = 0; y < page.size.rows; ++y) {
      Row* row = page.getRow(y);
      std::span<Cell> cells = page.getCells(row);
      for (std::uint16_t x = 0; x < cells.size(); ++x) {
        cells[x] = Cell::init(static_cast<std::uint32_t>('a' + (x + y) % 26));
        if (styled && x % 8 == 0) {
          auto id = page.styles.add(page.base(), styleNumber((x / 8u + y) % 16u + 1u));
          if (!id) std::abort();
          cells[x].setStyleId(*id);
          row->setStyled(true);
        }
      }
    }
  }
  return list;
}

// The cursor on the last row, as after a shell prompt.
void reflowTo(PageList& list, std::uint16_t cols) {
  if (!list.resizeCols(cols, ResizeOptions::Cursor{0, 49})) std::abort();
}

void BM_Reflow10kRows200To120AndBack(benchmark::State& state) {
  PageList list = makeScrollback(state.range(0) != 0);
  for (auto _ : state) {
    reflowTo(list, 120);
    reflowTo(list, 200);
  }
  state.SetItemsProcessed(state.iterations() * 2 * 10'000);
  state.counters["rows_after"] = static_cast<double>(list.total_rows);
  list.deinit();
}
BENCHMARK(BM_Reflow10kRows200To120AndBack)->ArgName("styled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
