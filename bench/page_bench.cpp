// Style interning in a page's style set and writing cells into page rows.
#include "screen/page.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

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
  for (std::uint32_t n = 0; n < distinct; ++n) (void)p.page.styles.add(p.page.base(), styleNumber(n));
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
    for (std::uint16_t id = 1; id <= count; ++id) p.page.styles.release(p.page.base(), id);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_StyleInternDistinct)->Arg(16)->Arg(100);

// Full-screen frames in which every cell brings a style of its own: in a
// set of 16,384 styles, 10,000 are live; each step releases the oldest and
// adds a new one, so that nearly every add misses and walks a crowded table.
// When the ids run out the set is rebuilt from its live values, as the
// page's rehash does.
void BM_StyleAddFrameOfNewStyles(benchmark::State& state) {
  constexpr std::uint32_t kLive = 10000;
  const SetLayout layout = StyleSet::layout(16384);
  std::vector<std::uint64_t> memory(layout.total_size / 8 + 1);
  auto* base = reinterpret_cast<std::byte*>(memory.data());
  StyleSet set = StyleSet::init(base, 0, layout);
  const auto unique = [](std::uint32_t n) {
    Style s;
    s.fg_color = Style::Color::rgb({static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 7});
    s.bg_color =
        Style::Color::rgb({static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24), 9});
    return s;
  };
  std::vector<std::uint16_t> frame(kLive);
  std::vector<std::uint32_t> values(kLive);
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < kLive; ++i) {
    values[i] = n;
    frame[i] = *set.add(base, unique(n++));
  }
  std::uint32_t at = 0;
  for (auto _ : state) {
    set.release(base, frame[at]);
    auto id = set.add(base, unique(n));
    if (!id) {
      state.PauseTiming();
      std::fill(memory.begin(), memory.end(), 0);
      set = StyleSet::init(base, 0, layout);
      for (std::uint32_t i = 0; i < kLive; ++i)
        if (i != at) frame[i] = *set.add(base, unique(values[i]));
      id = set.add(base, unique(n));
      state.ResumeTiming();
    }
    frame[at] = *id;
    values[at] = n++;
    at = at + 1 == kLive ? 0 : at + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StyleAddFrameOfNewStyles);

// Plain text: every cell of an 80-column page written with a code point.
void BM_CellWritePlain(benchmark::State& state) {
  BenchPage p(*kStandardCapacity.adjust({80}));
  Page& page = p.page;
  std::uint32_t cp = 'a';
  for (auto _ : state) {
    for (std::uint16_t y = 0; y < page.size.rows; ++y) {
      for (Cell& cell : page.getCells(page.getRow(y))) cell = Cell::init(cp);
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
