// The whole-page integrity check on a fresh page and on one worn by
// thousands of write/erase cycles of clusters and links (its maps full of
// removed entries), the row check cell operations run, and laying a page out
// in a recycled block against clearing the whole block first.
#include "core/allocator.h"
#include "screen/page.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace tolvik;
using namespace tolvik::screen;

struct BenchPage {
  explicit BenchPage(const Capacity& cap) : page(*Page::create(heapAllocator(), cap)) {}
  BenchPage(const BenchPage&) = delete;
  BenchPage& operator=(const BenchPage&) = delete;
  ~BenchPage() { page.deinit(heapAllocator()); }
  Page page;
};

StringSlice put(Page& p, std::string_view text) {
  StringSlice slice = *p.string_alloc.alloc(p.base(), text.size());
  std::memcpy(slice.in(p.base()).data(), text.data(), text.size());
  return slice;
}

// Text in every cell; every 4th cell a cluster, every 8th a link.
void fill(Page& p, std::uint32_t salt) {
  const auto added =
      p.hyperlink_set.add(p.hyperlinkContext(), HyperlinkEntry::makeImplicit(salt, put(p, "https://w.test")));
  if (!added) std::abort();
  const std::uint16_t link = *added;
  for (std::uint16_t y = 0; y < p.size.rows; ++y) {
    Row* row = p.getRow(y);
    std::uint16_t x = 0;
    for (Cell& c : p.getCells(row)) {
      c = Cell::init('a' + (x + salt) % 26);
      // Until the grapheme map and the hyperlink map are full.
      if ((x + salt) % 4 == 0 && y % 2 == 0) (void)p.appendGrapheme(row, &c, 0x301);
      if ((x + salt) % 8 == 0 && y % 4 == 0 && p.hyperlink_set.use(p.base(), link)) {
        if (!p.setHyperlink(row, &c, link)) p.hyperlink_set.release(p.base(), link);
      }
      ++x;
    }
  }
  p.hyperlink_set.release(p.base(), link);
}

void eraseAll(Page& p) {
  for (std::uint16_t y = 0; y < p.size.rows; ++y) p.clearCells(p.getRow(y), 0, p.size.cols);
}

void BM_VerifyIntegrity(benchmark::State& state) {
  const bool worn = state.range(0) != 0;
  BenchPage b(kStandardCapacity);
  if (worn) {
    for (std::uint32_t cycle = 0; cycle < static_cast<std::uint32_t>(state.range(0)); ++cycle) {
      fill(b.page, cycle);
      eraseAll(b.page);
    }
  }
  fill(b.page, 7);
  for (auto _ : state) {
    auto ok = b.page.verifyIntegrity(heapAllocator());
    benchmark::DoNotOptimize(ok);
  }
  state.SetLabel(worn ? "worn (write/erase cycles first)" : "fresh");
  state.counters["tombstones"] = b.page.grapheme_map.tombstoneCount() + b.page.hyperlink_map.tombstoneCount();
}
BENCHMARK(BM_VerifyIntegrity)->Arg(0)->Arg(3000); // write/erase cycles first

// What a cell operation checks: one row.
void BM_VerifyRowIntegrity(benchmark::State& state) {
  BenchPage b(kStandardCapacity);
  fill(b.page, 7);
  std::uint16_t y = 0;
  for (auto _ : state) {
    auto ok = b.page.verifyRowIntegrity(b.page.getRow(y));
    benchmark::DoNotOptimize(ok);
    y = static_cast<std::uint16_t>((y + 1) % b.page.size.rows);
  }
}
BENCHMARK(BM_VerifyRowIntegrity);

// Laying a page out for 80 columns in a pooled block that held another page.
void BM_PageRecycle(benchmark::State& state) {
  auto block = *Page::allocBlock(heapAllocator(), kStandardPageSize);
  std::memset(block.data(), 0x5A, block.size());
  const Capacity cap = *kStandardCapacity.adjust({80});
  for (auto _ : state) {
    Page page = Page::init(block, cap);
    benchmark::DoNotOptimize(page);
    benchmark::ClobberMemory();
  }
  Page::freeBlock(heapAllocator(), block);
}
BENCHMARK(BM_PageRecycle);

// The same with the whole block cleared first, as laying a page out did
// before it cleared only what the layout reads.
void BM_PageRecycleClearingTheWholeBlock(benchmark::State& state) {
  auto block = *Page::allocBlock(heapAllocator(), kStandardPageSize);
  const Capacity cap = *kStandardCapacity.adjust({80});
  for (auto _ : state) {
    std::memset(block.data(), 0, block.size());
    Page page = Page::init(block, cap);
    benchmark::DoNotOptimize(page);
    benchmark::ClobberMemory();
  }
  Page::freeBlock(heapAllocator(), block);
}
BENCHMARK(BM_PageRecycleClearingTheWholeBlock);

} // namespace
