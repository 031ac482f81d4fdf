// Drawing costs paid after every event: clearing a whole frame, comparing two
// frames cell by cell, and printing a screenful of text rows.

#include "host/window.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace {

using namespace tolvik;
using namespace tolvik::host;

constexpr std::uint16_t kCols = 240;
constexpr std::uint16_t kRows = 70;

// A failed init aborts, so the benchmarks need no error path. Each caller must release the frame
// with deinit on heapAllocator(), the allocator it was made with.
HostScreen makeFrame() {
  auto screen = HostScreen::init(heapAllocator(), kCols, kRows, 0, 0, WidthMethod::unicode);
  if (!screen) std::abort();
  return *screen;
}

void BM_FillFrame(benchmark::State& state) {
  HostScreen screen = makeFrame();
  HostCell blank;
  blank.style.bg = HostColor::indexed(4);
  for (auto _ : state) {
    Window::root(screen).fill(blank);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCols * kRows);
  screen.deinit(heapAllocator());
}
BENCHMARK(BM_FillFrame);

void BM_CompareEqualFrames(benchmark::State& state) {
  HostScreen a = makeFrame();
  HostScreen b = makeFrame();
  // One x per column fills each row from edge to edge. Both frames get the same text because
  // std::equal stops at the first difference; only equal frames make it visit all 240 * 70 =
  // 16,800 cells.
  const std::string text(kCols, 'x');
  for (std::uint16_t row = 0; row < kRows; ++row) {
    Window::root(a).print({text, {}, {}},
                          {.row_offset = row, .col_offset = 0, .wrap = WrapMode::none, .commit = true});
    Window::root(b).print({text, {}, {}},
                          {.row_offset = row, .col_offset = 0, .wrap = WrapMode::none, .commit = true});
  }
  for (auto _ : state) {
    // Only the first range has an end here, so b must hold at least as many cells as a; both come
    // from makeFrame with one size.
    benchmark::DoNotOptimize(std::equal(a.cells.begin(), a.cells.end(), b.cells.begin()));
  }
  state.SetItemsProcessed(state.iterations() * kCols * kRows);
  a.deinit(heapAllocator());
  b.deinit(heapAllocator());
}
BENCHMARK(BM_CompareEqualFrames);

void BM_PrintRows(benchmark::State& state) {
  HostScreen screen = makeFrame();
  // The unit is 20 bytes in UTF-8, so twelve of them reach 240 bytes. With two columns per CJK
  // character that is only 204 columns, short of the right edge in either wrap mode.
  std::string line;
  while (line.size() < kCols) line += "ls -la caf\u00e9 \u4E2D\u6587 ";
  // Benchmark arguments are integers, so the wrap mode travels as one and is cast back here.
  const auto wrap = static_cast<WrapMode>(state.range(0));
  for (auto _ : state) {
    for (std::uint16_t row = 0; row < kRows; ++row)
      Window::root(screen).print({line, {}, {}},
                                 {.row_offset = row, .col_offset = 0, .wrap = wrap, .commit = true});
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kRows * static_cast<std::int64_t>(line.size()));
  screen.deinit(heapAllocator());
}
BENCHMARK(BM_PrintRows)->Arg(static_cast<int>(WrapMode::none))->Arg(static_cast<int>(WrapMode::grapheme));

} // namespace
