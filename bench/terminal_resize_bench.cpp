// Resizing a 200 x 50 terminal whose scrollback holds 2,500 to 20,000 lines
// of text: to 120 columns and back per iteration, both rewrapped, as a
// dragged border does many times a second. Reported per row, so the figures
// agree across scrollback sizes when the cost is linear in them.
#include "core/allocator.h"
#include "emulation/terminal.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace tolvik;
using namespace tolvik::emulation;

Terminal makeTerminal(std::int64_t lines) {
  Terminal::Options opts;
  opts.cols = 200;
  opts.rows = 50;
  opts.max_scrollback = 1ull << 31;
  auto made = Terminal::init(heapAllocator(), opts);
  if (!made) std::abort();
  Terminal t = std::move(*made);
  t.setCursorPos(50, 1);
  // Lines of 40 to 190 characters, so that narrowing rewraps many of them.
  for (std::int64_t i = 0; i < lines; ++i) {
    const std::int64_t len = 40 + (i * 37) % 151;
    for (std::int64_t x = 0; x < len; ++x) {
      if (!t.print(static_cast<char32_t>('a' + (x + i) % 26))) std::abort();
    }
    t.carriageReturn();
    t.linefeed();
  }
  return t;
}

void BM_ResizeFullScrollback200To120AndBack(benchmark::State& state) {
  Terminal t = makeTerminal(state.range(0));
  const std::uint64_t rows_before = t.primaryScreen().pages.total_rows;
  for (auto _ : state) {
    if (!t.resize(heapAllocator(), 120, 50)) std::abort();
    if (!t.resize(heapAllocator(), 200, 50)) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * 2 * static_cast<std::int64_t>(rows_before));
  state.counters["rows"] = static_cast<double>(rows_before);
  state.counters["rows_after"] = static_cast<double>(t.primaryScreen().pages.total_rows);
  t.deinit(heapAllocator());
}
BENCHMARK(BM_ResizeFullScrollback200To120AndBack)
    ->ArgName("lines")
    ->Arg(2'500)
    ->Arg(5'000)
    ->Arg(10'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond);

} // namespace
