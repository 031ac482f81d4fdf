// Printing as shell output drives it: a million code points through
// Terminal.print on a 200-column, 50-row screen with the workspace's
// scrollback budget, wrapping softly and scrolling into the history.
// ASCII text takes the shortcut for code points up to 255; the mixed text
// of CJK ideographs and emoji takes the table lookup and two cells each,
// with and without the grapheme clustering mode. The counters give the time
// per cell written and per code point.
//
// The cursor check printing runs after every cell is compiled out of release
// builds; BM_CursorIntegrityCheck measures one run of it in a build with the
// checks switched on (-DTOLVIK_CHECKS=ON), where it is not empty.

#include "core/allocator.h"
#include "emulation/codepoint_properties.h"
#include "emulation/terminal.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace tolvik;
using emulation::Terminal;

constexpr std::size_t kCodepoints = 1'000'000;

struct BenchTerminal {
  Terminal t;
  explicit BenchTerminal(bool clustering = false) {
    Terminal::Options opts;
    opts.cols = 200;
    opts.rows = 50;
    t = std::move(*Terminal::init(heapAllocator(), opts));
    t.modes.set(emulation::Mode::grapheme_clustering, clustering);
  }
  BenchTerminal(const BenchTerminal&) = delete;
  BenchTerminal& operator=(const BenchTerminal&) = delete;
  ~BenchTerminal() { t.deinit(heapAllocator()); }
};

std::vector<char32_t> asciiText() {
  const std::string line =
      "drwxr-xr-x  2 user user  4096 Mar  3 12:01 build-release/src/emulation/terminal_print.cpp ";
  std::vector<char32_t> text;
  text.reserve(kCodepoints);
  while (text.size() < kCodepoints) text.push_back(static_cast<char32_t>(line[text.size() % line.size()]));
  return text;
}

std::vector<char32_t> mixedText() {
  // Ideographs, kana and fullwidth forms, with emoji among them.
  const std::u32string mix = U"漢字仮名交じり文テキスト😀表示🚀幅広文字🎉端末ｱｲｳ👍";
  std::vector<char32_t> text;
  text.reserve(kCodepoints);
  while (text.size() < kCodepoints) text.push_back(mix[text.size() % mix.size()]);
  return text;
}

std::int64_t cellsOf(const std::vector<char32_t>& text) {
  std::int64_t cells = 0;
  for (char32_t c : text)
    cells += c <= 0xFF ? 1 : static_cast<std::int64_t>(emulation::codepointProperties(c).width());
  return cells;
}

void printAll(benchmark::State& state, const std::vector<char32_t>& text, bool clustering) {
  BenchTerminal b(clustering);
  for (auto _ : state) {
    for (char32_t c : text) {
      if (!b.t.print(c)) state.SkipWithError("print failed");
    }
    benchmark::DoNotOptimize(b.t.screens.active_screen->cursor.x);
  }
  const std::int64_t cells = cellsOf(text);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["ns_per_cell"] =
      benchmark::Counter(static_cast<double>(cells),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["ns_per_codepoint"] =
      benchmark::Counter(static_cast<double>(text.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PrintAscii(benchmark::State& state) { printAll(state, asciiText(), false); }
BENCHMARK(BM_PrintAscii)->Unit(benchmark::kMillisecond);

void BM_PrintMixedWide(benchmark::State& state) { printAll(state, mixedText(), false); }
BENCHMARK(BM_PrintMixedWide)->Unit(benchmark::kMillisecond);

void BM_PrintMixedWideClustering(benchmark::State& state) { printAll(state, mixedText(), true); }
BENCHMARK(BM_PrintMixedWideClustering)->Unit(benchmark::kMillisecond);

// The cursor check of every written cell, alone, with the cursor on the
// last row of a screen whose history is full.
void BM_CursorIntegrityCheck(benchmark::State& state) {
  BenchTerminal b;
  for (char32_t c : asciiText()) (void)b.t.print(c);
  const screen::Screen& s = *b.t.screens.active_screen;
  for (auto _ : state) s.assertIntegrity();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CursorIntegrityCheck);

} // namespace
