// Page list growth: 1,000,000 rows of 200 columns under a 16 MiB budget,
// recycling the oldest page at the budget, as a shell printing lines without
// end does. Rows per second, and the peak of the memory the list holds
// (pools, pages, pins) against the budget plus one page.
#include "core/allocator.h"
#include "screen/page_list.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace tolvik;
using namespace tolvik::screen;

class PeakAllocator final : public Allocator {
public:
  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    void* p = heapAllocator().allocate(size, alignment);
    if (p != nullptr) {
      live_ += size;
      peak_ = std::max(peak_, live_);
    }
    return p;
  }
  void deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept override {
    live_ -= size;
    heapAllocator().deallocate(ptr, size, alignment);
  }
  std::size_t peak() const noexcept { return peak_; }

private:
  std::size_t live_ = 0;
  std::size_t peak_ = 0;
};

constexpr std::uint64_t kBudget = 16u << 20;
constexpr std::uint64_t kRows = 1'000'000;

// One list for the whole run, as one shell's screen: its pools warm up in
// the first pass and every later million rows recycles them.
void BM_GrowRecycling(benchmark::State& state) {
  PeakAllocator memory;
  auto made = PageList::init(memory, 200, 50, kBudget, memory);
  if (!made) std::abort();
  PageList list = std::move(*made);
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < kRows; ++i) {
      auto grown = list.grow();
      benchmark::DoNotOptimize(grown);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(kRows) * state.iterations());
  state.counters["peak_bytes"] = static_cast<double>(memory.peak());
  state.counters["budget_plus_page"] = static_cast<double>(kBudget + kStandardPageSize);
  list.deinit();
}
BENCHMARK(BM_GrowRecycling)->Unit(benchmark::kMillisecond);

// The same from a new list each time: the first pass over fresh memory (the
// system's page faults as every block is first touched) is counted in.
void BM_GrowRecyclingNewList(benchmark::State& state) {
  PeakAllocator memory;
  for (auto _ : state) {
    state.PauseTiming();
    auto made = PageList::init(memory, 200, 50, kBudget, memory);
    if (!made) std::abort();
    PageList list = std::move(*made);
    state.ResumeTiming();
    for (std::uint64_t i = 0; i < kRows; ++i) {
      auto grown = list.grow();
      benchmark::DoNotOptimize(grown);
    }
    state.PauseTiming();
    list.deinit();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(kRows) * state.iterations());
  state.counters["peak_bytes"] = static_cast<double>(memory.peak());
}
BENCHMARK(BM_GrowRecyclingNewList)->Unit(benchmark::kMillisecond);

} // namespace
