// Screen export: the plain text the workspace draws every terminal pane from
// (each frame, the visible rows) and builds the editor's view from (each key
// in normal mode, the whole list), and the escape-sequence form of styled
// rows.
#include "screen/formatter.h"
#include "screen/screen.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tolvik;
using namespace tolvik::screen;

// A screen of `rows` rows like a shell session: lines of text of varying
// length with gaps, every fourth row empty; `styled` gives every word its
// own colour.
Screen makeScreen(std::uint16_t cols, std::uint16_t rows, bool styled) {
  Screen s = std::move(*Screen::init(heapAllocator(), {0, 0, cols, rows, {}}));
  std::uint32_t n = 0;
  for (PageListNode* node = s.pages.first; node != nullptr; node = node->next) {
    Page& page = node->page;
    for (std::uint16_t y = 0; y < page.size.rows; ++y, ++n) {
      if (n % 4 == 3) continue;
      Row* row = page.getRow(y);
      const std::span<Cell> cells = page.getCells(row);
      const std::uint16_t len = static_cast<std::uint16_t>(cols / 2 + (n * 7) % (cols / 2));
      for (std::uint16_t x = 0; x < len; ++x) {
        if (x % 9 == 8) continue; // a blank between words
        cells[x].setCodepoint(static_cast<std::uint32_t>('a' + (x + n) % 26));
        if (styled) {
          Style st;
          st.fg_color = Style::Color::palette(static_cast<std::uint8_t>(1 + x / 9 % 6));
          auto id = page.styles.add(page.base(), st);
          if (id) cells[x].setStyleId(*id);
          row->setStyled(true);
        }
      }
    }
  }
  return s;
}

void run(benchmark::State& state, const Screen& s, ScreenFormatter::Emit emit, bool viewport) {
  ScreenFormatter f;
  f.screen = &s;
  f.opts.emit = emit;
  if (viewport) {
    f.content = ScreenFormatter::Content::of(Selection::byValue(s.pages.topLeftPin(PointTag::viewport),
                                                                *s.pages.bottomRightPin(PointTag::viewport)));
  }
  BufferWriter out(heapAllocator());
  std::size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    if (!f.format(out)) state.SkipWithError("format failed");
    bytes += out.bytes().size();
    benchmark::DoNotOptimize(out.bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  out.deinit();
}

// One pane's visible rows, as every frame draws them.
void BM_PlainViewport(benchmark::State& state) {
  Screen s = makeScreen(200, 50, false);
  run(state, s, ScreenFormatter::Emit::plain, true);
  s.deinit();
}
BENCHMARK(BM_PlainViewport);

// A long scrollback of 80 columns, as the editor's line view reads it.
void BM_PlainWholeList(benchmark::State& state) {
  Screen s = makeScreen(80, static_cast<std::uint16_t>(state.range(0)), false);
  run(state, s, ScreenFormatter::Emit::plain, false);
  s.deinit();
}
BENCHMARK(BM_PlainWholeList)->Arg(10'000)->Unit(benchmark::kMicrosecond);

void BM_VtStyledViewport(benchmark::State& state) {
  Screen s = makeScreen(200, 50, true);
  run(state, s, ScreenFormatter::Emit::vt, true);
  s.deinit();
}
BENCHMARK(BM_VtStyledViewport);

} // namespace
