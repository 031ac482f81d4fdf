// Line feeds at the bottom of a 50 x 200 terminal with a 16 MiB scrollback
// budget (and of a 50 x 80 one for comparison): 1,000,000 per iteration,
// reported as time per line feed. The
// first variant starts from a fresh terminal (the scrollback filling up,
// then recycling its oldest pages); the second starts with the budget
// already reached, so the two agree when the cost does not grow with the
// scrollback.

#include "core/allocator.h"
#include "emulation/terminal.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tolvik;
using namespace tolvik::emulation;

constexpr std::int64_t kLinefeeds = 1'000'000;

// Arg: the width (200 is the measure; 80 for comparison).
Terminal makeTerminal(benchmark::State& state) {
  Terminal::Options opts;
  opts.cols = static_cast<std::uint16_t>(state.range(0));
  opts.rows = 50;
  opts.max_scrollback = 16u << 20;
  auto made = Terminal::init(heapAllocator(), opts);
  if (!made) {
    state.SkipWithError("terminal init failed");
    return Terminal{};
  }
  Terminal t = std::move(*made);
  t.setCursorPos(50, 1);
  return t;
}

void feed(Terminal& t, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) t.linefeed();
}

void perLinefeed(benchmark::State& state) {
  state.counters["per_linefeed"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kLinefeeds),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A fresh terminal for every iteration.
void BM_Linefeed(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Terminal t = makeTerminal(state);
    if (t.cols == 0) return;
    state.ResumeTiming();
    feed(t, kLinefeeds);
    benchmark::DoNotOptimize(t.activeScreen().cursor.page_row);
    state.PauseTiming();
    t.deinit(heapAllocator());
    state.ResumeTiming();
  }
  perLinefeed(state);
}

// One terminal whose budget was reached before the first iteration.
void BM_LinefeedFullScrollback(benchmark::State& state) {
  Terminal t = makeTerminal(state);
  if (t.cols == 0) return;
  feed(t, kLinefeeds);
  for (auto _ : state) {
    feed(t, kLinefeeds);
    benchmark::DoNotOptimize(t.activeScreen().cursor.page_row);
  }
  t.deinit(heapAllocator());
  perLinefeed(state);
}

// For comparison: one character printed before each line feed, so every
// page that is recycled held text and has to be cleared (the blank pages of
// the two above are recycled as they are).
void BM_LinefeedAfterACharacter(benchmark::State& state) {
  Terminal t = makeTerminal(state);
  if (t.cols == 0) return;
  const auto line = [&t](std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
      (void)t.print('x');
      t.carriageReturn();
      t.linefeed();
    }
  };
  line(kLinefeeds);
  for (auto _ : state) {
    line(kLinefeeds);
    benchmark::DoNotOptimize(t.activeScreen().cursor.page_row);
  }
  t.deinit(heapAllocator());
  perLinefeed(state);
}

BENCHMARK(BM_Linefeed)->Arg(200)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinefeedFullScrollback)->Arg(200)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinefeedAfterACharacter)->Arg(200)->Arg(80)->Unit(benchmark::kMillisecond);

} // namespace
