// SGR on the cursor style as coloured output uses it: the sequences of an
// `ls --color` or a compiler diagnostic line (reset, bold, a 256-colour or
// direct foreground, a background), applied with one style update per
// sequence against one per attribute, and the plain reset that ends most
// coloured runs.

#include "core/allocator.h"
#include "emulation/sgr.h"
#include "screen/screen.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <span>

namespace {

using namespace tolvik;

struct Sequence {
  std::array<std::uint16_t, 10> params{};
  std::size_t count = 0;
  std::uint32_t sep = 0;
  emulation::SgrParser parser() const {
    return emulation::SgrParser{std::span<const std::uint16_t>{params.data(), count}, sep};
  }
};

// CSI 0;1;38;5;208 m, CSI 0 m, CSI 1;38:2::255:128:0;48;5;236 m, CSI 39;49;22 m.
constexpr Sequence kLine[] = {
    {{0, 1, 38, 5, 208}, 5, 0},
    {{0}, 1, 0},
    {{1, 38, 2, 0, 255, 128, 0, 48, 5, 236}, 10, 0b0111110},
    {{39, 49, 22}, 3, 0},
};

struct BenchScreen {
  screen::Screen s = std::move(*screen::Screen::init(heapAllocator(), {0, 0, 80, 24, {}}));
  BenchScreen() = default;
  BenchScreen(const BenchScreen&) = delete;
  BenchScreen& operator=(const BenchScreen&) = delete;
  ~BenchScreen() { s.deinit(); }
};

void BM_SgrOneUpdatePerSequence(benchmark::State& state) {
  BenchScreen b;
  for (auto _ : state) {
    for (const Sequence& seq : kLine) emulation::setAttributes(b.s, seq.parser());
    benchmark::DoNotOptimize(b.s.cursor.style_id);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(kLine)));
}
BENCHMARK(BM_SgrOneUpdatePerSequence);

void BM_SgrOneUpdatePerAttribute(benchmark::State& state) {
  BenchScreen b;
  for (auto _ : state) {
    for (const Sequence& seq : kLine) {
      emulation::SgrParser p = seq.parser();
      while (const auto attr = p.next()) emulation::setAttribute(b.s, *attr);
    }
    benchmark::DoNotOptimize(b.s.cursor.style_id);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(kLine)));
}
BENCHMARK(BM_SgrOneUpdatePerAttribute);

void BM_SgrReset(benchmark::State& state) {
  BenchScreen b;
  constexpr Sequence kBold{{1}, 1, 0};
  constexpr Sequence kReset{{}, 0, 0};
  for (auto _ : state) {
    emulation::setAttributes(b.s, kBold.parser());
    emulation::setAttributes(b.s, kReset.parser());
    benchmark::DoNotOptimize(b.s.cursor.style_id);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_SgrReset);

} // namespace
