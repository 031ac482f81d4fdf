// Style interning in a page's style set and writing cells into page rows.
#include "screen/page.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tolvik::screen;

Style styleNumber(std::uint32_t n) {
  Style s;
  s.fg_color = Style::Color::palette(static_cast<std::uint8_t>(n));
  s.bg_color = Style::Color::rgb({static_cast<std::uint8_t>(n >> 8), 2, 3});
  return s;
}

struct BenchPage {
  explicit BenchPage(const Capacity& cap) : page(*Page::create(tolvik::heapAllocator(), cap)) {}
  ~BenchPage() { page.deinit(tolvik::heapAllocator()); }
  Page page;
};

// The common case: an SGR sequence names a style the page already holds.
void BM_StyleAddExisting(benchmark::State& state) {
  BenchPage p(kStandardCapacity);
  const auto distinct = static_cast<std::uint32_t>(state.range(0));
  for (std::uint32_t n = 0; n < distinct; ++n)
    (void)p.page.styles.add(p.page.base(), styleNumber(n));
  std::uint32_t n = 0;
  for (auto _ : state) {
    auto id = p.page.styles.add(p.page.base(), styleNumber(n));
    benchmark::DoNotOptimize(id);
    p.page.styles.release(p.page.base(), *id);
    n = n + 1 == distinct ? 0 : n + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StyleAddExisting)->Arg(1)->Arg(32)->Arg(100);

// Filling a fresh style set with distinct styles, then releasing them all.
void BM_StyleInternDistinct(benchmark::State& state) {
  BenchPage p(kStandardCapacity);
  const auto count = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    for (std::uint32_t n = 0; n < count; ++n)
      benchmark::DoNotOptimize(p.page.styles.add(p.page.base(), styleNumber(n)));
    for (std::uint16_t id = 1; id <= count; ++id)
      p.page.styles.release(p.page.base(), id);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_StyleInternDistinct)->Arg(16)->Arg(100);

// Plain text: every cell of an 80-column page written with a code point.
void BM_CellWritePlain(benchmark::State& state) {
  BenchPage p(*kStandardCapacity.adjust({80}));
  Page& page = p.page;
  std::uint32_t cp = 'a';
  for (auto _ : state) {
    for (std::uint16_t y = 0; y < page.size.rows; ++y) {
      for (Cell& cell : page.getCells(page.getRow(y)))
        cell = Cell::init(cp);
    }
    cp = cp == 'z' ? 'a' : cp + 1;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * page.size.rows * page.size.cols);
}
BENCHMARK(BM_CellWritePlain);

// Styled text: each cell takes a reference on its style, as printing does.
void BM_CellWriteStyled(benchmark::State& state) {
  BenchPage p(*kStandardCapacity.adjust({80}));
  Page& page = p.page;
  const std::uint16_t id = *page.styles.add(page.base(), styleNumber(7));
  for (auto _ : state) {
    for (std::uint16_t y = 0; y < page.size.rows; ++y) {
      Row* row = page.getRow(y);
      for (Cell& cell : page.getCells(row)) {
        if (cell.styleId() != 0) page.styles.release(page.base(), cell.styleId());
        Cell c = Cell::init('x');
        c.setStyleId(id);
        (void)page.styles.use(page.base(), id);
        cell = c;
      }
      row->setStyled(true);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * page.size.rows * page.size.cols);
}
BENCHMARK(BM_CellWriteStyled);

// Laying out a standard page in a recycled block.
void BM_PageInit(benchmark::State& state) {
  auto block = *Page::allocBlock(tolvik::heapAllocator(), kStandardPageSize);
  const Capacity cap = *kStandardCapacity.adjust({80});
  for (auto _ : state) {
    Page page = Page::init(block, cap);
    benchmark::DoNotOptimize(page);
  }
  Page::freeBlock(tolvik::heapAllocator(), block);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kStandardPageSize));
}
BENCHMARK(BM_PageInit);

} // namespace
