// Printing-like output through the screen's cursor: each line writes every
// cell of the cursor row while advancing the cursor, returns to column 0 and
// moves down, scrolling at the bottom; 100,000 lines per iteration on an
// 80 x 24 screen with a scrollback budget that recycles its oldest pages.
// Variants: plain text at the last row, the cursor style's background filling
// each new row, and a scrolling region above a status row (the rotation
// below the cursor).

#include "core/allocator.h"
#include "screen/screen.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tolvik;
using namespace tolvik::screen;

constexpr std::int64_t kLines = 100'000;

enum class Variant { plain, background, region };

void printLines(benchmark::State& state, Variant variant) {
  auto made = Screen::init(heapAllocator(), {4u << 20, 0, 80, 24, {}});
  if (!made) {
    state.SkipWithError("screen init failed");
    return;
  }
  Screen s = std::move(*made);
  if (variant == Variant::background) {
    s.cursor.style.bg_color = Style::Color::palette(4);
    if (!s.manualStyleUpdate()) state.SkipWithError("style failed");
  }
  // The region's bottom margin: the last row stays as a status line.
  const std::uint16_t bottom = variant == Variant::region ? 22 : 23;
  std::uint32_t cp = 'a';
  for (auto _ : state) {
    for (std::int64_t line = 0; line < kLines; ++line) {
      for (std::uint16_t x = 0; x < 80; ++x) {
        *s.cursor.page_cell = Cell::init(cp);
        if (x + 1 < 80) s.cursorRight(1);
      }
      s.cursorHorizontalAbsolute(0);
      if (s.cursor.y < bottom) {
        s.cursorDown(1);
      } else if (!s.scrollUpToCursor()) {
        state.SkipWithError("scroll failed");
        break;
      }
      cp = cp == 'z' ? 'a' : cp + 1;
    }
    benchmark::DoNotOptimize(s.cursor.page_cell);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  s.deinit();
}

void BM_PrintAndScroll(benchmark::State& state) { printLines(state, Variant::plain); }
void BM_PrintAndScrollBackground(benchmark::State& state) { printLines(state, Variant::background); }
void BM_PrintAndScrollRegion(benchmark::State& state) { printLines(state, Variant::region); }

BENCHMARK(BM_PrintAndScroll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintAndScrollBackground)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintAndScrollRegion)->Unit(benchmark::kMillisecond);

} // namespace
