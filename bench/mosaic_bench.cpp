// Rebuilding an image pane's mosaic, which happens on every grid change
// (every event of a border drag): a 1280 × 1280 picture, the largest the
// pane keeps, for a 60 × 40 window (a 58 × 39 grid, 58 × 29 cells), with
// each glyph set and palette. The picture is made here: smooth colour
// gradients with a ring pattern, so cells see two to four candidates.

#include "workspace/image/mosaic.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using namespace tolvik;
using namespace tolvik::workspace;

constexpr std::uint64_t kSide = 1280;

std::vector<std::uint8_t> makePicture() {
  std::vector<std::uint8_t> p(kSide * kSide * 4);
  for (std::uint64_t y = 0; y < kSide; ++y) {
    for (std::uint64_t x = 0; x < kSide; ++x) {
      const double dx = static_cast<double>(x) - 640.0, dy = static_cast<double>(y) - 500.0;
      const double ring = std::sin(std::sqrt(dx * dx + dy * dy) / 9.0);
      std::uint8_t* px = p.data() + (y * kSide + x) * 4;
      px[0] = static_cast<std::uint8_t>(x * 255 / kSide);
      px[1] = static_cast<std::uint8_t>(ring > 0 ? 200 : 40);
      px[2] = static_cast<std::uint8_t>(y * 255 / kSide);
      px[3] = 255;
    }
  }
  return p;
}

void rebuild(benchmark::State& state, bool text_set, bool term) {
  const std::vector<std::uint8_t> picture = makePicture();
  const auto glyphs = text_set ? textGlyphs() : blockGlyphs();
  const MosaicPalette& palette = term ? kTermPalette : kC64Palette;
  for (auto _ : state) {
    auto m = buildMosaic(heapAllocator(), picture, kSide, kSide, 58, 39, palette, glyphs);
    if (!m) std::abort();
    benchmark::DoNotOptimize(m->cells.data());
    heapAllocator().free(m->cells);
  }
  state.counters["cells"] = 58 * 29;
}

void BM_MosaicTextSetC64(benchmark::State& state) { rebuild(state, true, false); }
void BM_MosaicBlockSetC64(benchmark::State& state) { rebuild(state, false, false); }
void BM_MosaicTextSetTerm(benchmark::State& state) { rebuild(state, true, true); }

} // namespace

BENCHMARK(BM_MosaicTextSetC64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MosaicBlockSetC64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MosaicTextSetTerm)->Unit(benchmark::kMillisecond);
