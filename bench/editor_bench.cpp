// "j" in normal mode on a terminal pane whose 16 MiB scrollback is full:
// the time of one key, line view included. The view exports only the rows
// around the cursor, so the cost does not grow with the scrollback; the
// whole-export variant shows what one key would cost otherwise.

#include "core/arena.h"
#include "emulation/stream.h"
#include "emulation/terminal.h"
#include "screen/screen.h"
#include "workspace/editor/edit_lines.h"
#include "workspace/pane/pane.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace tolvik;
using namespace tolvik::workspace;

struct ReleasePane {
  void operator()(Pane* pane) const noexcept {
    pane->deinit(heapAllocator());
    Pane::destroy(heapAllocator(), pane);
  }
};

struct BenchPane {
  std::unique_ptr<Pane, ReleasePane> pane;
  BenchPane() {
    emulation::Terminal::Options opts;
    opts.cols = 120;
    opts.rows = 50;
    opts.max_scrollback = 16u << 20;
    auto made = Pane::create(heapAllocator(), PaneKind::terminal, opts);
    if (!made) std::abort();
    pane.reset(*made);
    // Fill until the budget recycles pages: the scrollback is full.
    std::string chunk;
    for (int i = 0; i < 1000; ++i)
      chunk += "drwxr-xr-x  2 user group  4096 Jan  1 12:00 directory-" + std::to_string(i) + "\r\n";
    std::uint64_t last_total = 0;
    for (int round = 0; round < 1000; ++round) {
      pane->stream.nextSlice({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
      const std::uint64_t total = pane->terminal.activeScreen().pages.total_rows;
      if (total == last_total) break;
      last_total = total;
    }
  }
};

host::Key plainKey(char c) {
  host::Key k;
  k.codepoint = static_cast<unsigned char>(c);
  return k;
}

void BM_JOnFullScrollback(benchmark::State& state) {
  BenchPane p;
  Arena arena(heapAllocator());
  const host::Key j = plainKey('j');
  const host::Key g = plainKey('g');
  Pane& pane = *p.pane;
  const auto total = pane.terminal.activeScreen().pages.total_rows;
  pane.normalModeKey(heapAllocator(), arena, g);
  pane.normalModeKey(heapAllocator(), arena, g);
  arena.reset();
  for (auto _ : state) {
    if (static_cast<std::uint64_t>(pane.cursor_row) + 1 >= total) {
      state.PauseTiming();
      pane.normalModeKey(heapAllocator(), arena, g);
      pane.normalModeKey(heapAllocator(), arena, g);
      arena.reset();
      state.ResumeTiming();
    }
    pane.normalModeKey(heapAllocator(), arena, j);
    arena.reset();
  }
  state.counters["rows"] = static_cast<double>(total);
}
BENCHMARK(BM_JOnFullScrollback)->Unit(benchmark::kMicrosecond);

// The same key on the whole export, for comparison.
void BM_JOnWholeExport(benchmark::State& state) {
  BenchPane p;
  Arena arena(heapAllocator());
  Pane& pane = *p.pane;
  pane.cursor_placed = true;
  const host::Key j = plainKey('j');
  for (auto _ : state) {
    auto view = wholeEditLines(arena, pane);
    if (!view) {
      state.SkipWithError("export failed");
      break;
    }
    normalModeKeyOn(pane, heapAllocator(), arena, j, *view);
    arena.reset();
  }
}
BENCHMARK(BM_JOnWholeExport)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
