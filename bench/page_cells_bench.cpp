// Cell operations on standard pages: copying and clearing rows of plain
// text (the fast path the row flags allow) against rows whose every cell
// holds a style and some a grapheme or a link, and moving cells within a
// page as insert and delete do.

#include "core/allocator.h"
#include "screen/page.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace tolvik;
using namespace tolvik::screen;

struct Pages {
  Page a = *Page::create(heapAllocator(), kStandardCapacity);
  Page b = *Page::create(heapAllocator(), kStandardCapacity);
  Pages() = default;
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  ~Pages() {
    a.deinit(heapAllocator());
    b.deinit(heapAllocator());
  }
};

void plainRow(Page& p, std::uint16_t y) {
  for (Cell& c : p.getCells(p.getRow(y))) c = Cell::init('x');
}

// Every cell styled (two styles alternating), every 16th with a grapheme,
// every 8th with one of two links.
void richRow(Page& p, std::uint16_t y) {
  Row* row = p.getRow(y);
  std::byte* base = p.base();
  Style s1;
  s1.fg_color = Style::Color::palette(1);
  Style s2;
  s2.fg_color = Style::Color::palette(2);
  const auto put = [&](std::string_view text) {
    StringSlice slice = *p.string_alloc.alloc(base, text.size());
    std::memcpy(slice.in(base).data(), text.data(), text.size());
    return slice;
  };
  const std::uint16_t link1 =
      *p.hyperlink_set.add(p.hyperlinkContext(), HyperlinkEntry::makeImplicit(1, put("https://one.test")));
  const std::uint16_t link2 =
      *p.hyperlink_set.add(p.hyperlinkContext(), HyperlinkEntry::makeImplicit(2, put("https://two.test")));
  std::uint16_t x = 0;
  for (Cell& c : p.getCells(row)) {
    c = Cell::init('r');
    c.setStyleId(*p.styles.add(base, x % 2 == 0 ? s1 : s2));
    row->setStyled(true);
    if (x % 16 == 0) (void)p.appendGrapheme(row, &c, 0x301);
    if (x % 8 == 0) {
      const std::uint16_t id = x % 16 == 0 ? link1 : link2;
      (void)p.hyperlink_set.use(base, id);
      (void)p.setHyperlink(row, &c, id);
    }
    ++x;
  }
  p.hyperlink_set.release(base, link1);
  p.hyperlink_set.release(base, link2);
}

void BM_CloneRow(benchmark::State& state, void (*fill)(Page&, std::uint16_t)) {
  Pages pages;
  fill(pages.a, 0);
  for (auto _ : state) {
    auto cloned = pages.b.cloneRowFrom(pages.a, pages.b.getRow(1), pages.a.getRow(0));
    benchmark::DoNotOptimize(cloned);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kStandardCapacity.cols);
}
BENCHMARK_CAPTURE(BM_CloneRow, plain, plainRow);
BENCHMARK_CAPTURE(BM_CloneRow, rich, richRow);

void BM_CloneAndClearRow(benchmark::State& state, void (*fill)(Page&, std::uint16_t)) {
  Pages pages;
  fill(pages.a, 0);
  for (auto _ : state) {
    (void)pages.b.cloneRowFrom(pages.a, pages.b.getRow(1), pages.a.getRow(0));
    pages.b.clearCells(pages.b.getRow(1), 0, pages.b.size.cols);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kStandardCapacity.cols);
}
BENCHMARK_CAPTURE(BM_CloneAndClearRow, plain, plainRow);
BENCHMARK_CAPTURE(BM_CloneAndClearRow, rich, richRow);

// Shifting half a row right and back, as inserting and deleting characters do.
void BM_MoveCells(benchmark::State& state, void (*fill)(Page&, std::uint16_t)) {
  Pages pages;
  fill(pages.a, 0);
  const std::uint16_t half = kStandardCapacity.cols / 2;
  Row* row = pages.a.getRow(0);
  for (auto _ : state) {
    pages.a.moveCells(row, 0, row, half, half);
    pages.a.moveCells(row, half, row, 0, half);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * half);
}
BENCHMARK_CAPTURE(BM_MoveCells, plain, plainRow);
BENCHMARK_CAPTURE(BM_MoveCells, rich, richRow);

} // namespace
