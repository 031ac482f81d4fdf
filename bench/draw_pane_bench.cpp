// Drawing the panes of a frame: six 60 × 40 terminal panes, each with its
// scrollback filled to the page-memory budget with coloured shell output,
// drawn into one frame per iteration (tag, body text through the formatter,
// cell styles from page memory, gutter), the arena reset after each frame
// as the frame cycle does. Six file panes of a 10,010-line C source,
// tab-indented and syntax-coloured, shown around lines 10,000 and 10,010
// where the line numbers widen, are the file side of the same frame.

#include "emulation/terminal.h"
#include "host/window.h"
#include "screen/page_list.h"
#include "screen/screen.h"
#include "workspace/app/app.h"
#include "workspace/pane/pane.h"
#include "workspace/pane/pane_colors.h"
#include "workspace/syntax/highlight.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace tolvik;
using namespace tolvik::workspace;

constexpr std::uint16_t kPaneCols = 60;
constexpr std::uint16_t kPaneRows = 40;
constexpr std::size_t kPanes = 6;

void feed(Pane& pane, std::string_view bytes) {
  pane.stream.nextSlice({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

struct ReleasePane {
  void operator()(Pane* pane) const noexcept {
    pane->deinit(heapAllocator());
    Pane::destroy(heapAllocator(), pane);
  }
};
using PanePtr = std::unique_ptr<Pane, ReleasePane>;

PanePtr makePane(std::uint64_t seed) {
  emulation::Terminal::Options opts;
  opts.cols = kPaneCols;
  opts.rows = kPaneRows;
  auto made = Pane::create(heapAllocator(), PaneKind::terminal, opts);
  if (!made) std::abort();
  PanePtr pane(*made);
  // Lines like a coloured `ls -l` until the page list recycles its oldest
  // page: from then on its row count stops growing.
  std::string batch;
  std::uint64_t last_total = 0;
  for (std::uint64_t round = 0; round < 1000; ++round) {
    batch.clear();
    for (int i = 0; i < 500; ++i) {
      char line[160];
      const unsigned colour = static_cast<unsigned>((seed + round + static_cast<unsigned>(i)) % 7 + 31);
      std::snprintf(
          line, sizeof line,
          "-rw-r--r-- 1 user user %6d Jan  1 00:00 \x1b[1;%um%s_%04d\x1b[m.txt \x1b[48;5;%um \x1b[m\r\n",
          i * 37, colour, "file", i, colour + 200);
      batch += line;
    }
    feed(*pane, batch);
    const std::uint64_t total = pane->terminal.activeScreen().pages.scrollPosition().total;
    if (total == last_total) break;
    last_total = total;
  }
  // The viewport shows the last screenful, the way the frame cycle leaves it.
  return pane;
}

void BM_DrawSixTerminalPanes(benchmark::State& state) {
  std::array<PanePtr, kPanes> panes;
  for (std::size_t i = 0; i < kPanes; ++i) panes[i] = makePane(i);
  // Three columns of two windows, each with its gutter and tag row.
  const std::uint16_t width = 3 * (kPaneCols + 2);
  const std::uint16_t height = 1 + 2 * (kPaneRows + 1);
  auto frame = host::HostScreen::init(heapAllocator(), width, height, 0, 0, host::WidthMethod::wcwidth);
  if (!frame) std::abort();
  Arena arena(heapAllocator());
  for (auto _ : state) {
    host::Window root = host::Window::root(*frame);
    for (std::size_t i = 0; i < kPanes; ++i) {
      const Rect rect{static_cast<std::uint16_t>((i % 3) * (kPaneCols + 2)),
                      static_cast<std::uint16_t>(1 + (i / 3) * (kPaneRows + 1)), kPaneCols + 2,
                      kPaneRows + 1};
      if (!drawPane(root, arena, *panes[i], rect, i == 0)) std::abort();
    }
    benchmark::ClobberMemory();
    arena.reset();
  }
  state.counters["scrollback_rows"] =
      static_cast<double>(panes[0]->terminal.activeScreen().pages.scrollPosition().total);
  frame->deinit(heapAllocator());
}
BENCHMARK(BM_DrawSixTerminalPanes)->Unit(benchmark::kMicrosecond);

// A C source of `lines` lines, indented by tabs as many code bases are.
std::string tabIndentedC(int lines) {
  std::string text = "#include <stdio.h>\n/* generated */\n";
  int line = 2;
  for (int f = 0; line < lines; ++f) {
    const std::string n = std::to_string(f);
    text += "static int f" + n + "(int x) {\n";
    text += "\t// step " + n + "\n";
    text += "\tif (x > " + n + ")\n\t\treturn x * 3 + 'a';\n";
    text += "\tconst char *s = \"value " + n + "\\n\";\n";
    text += "\treturn printf(\"%s %d\", s, x) == 0;\n";
    text += "}\n";
    line += 7;
  }
  return text;
}

void BM_DrawSixFilePanes(benchmark::State& state) {
  const std::string text = tabIndentedC(10'010);
  auto kinds = highlight(heapAllocator(), "generated.c", text);
  if (!kinds || kinds->len != text.size()) std::abort();
  std::array<PanePtr, kPanes> panes;
  for (std::size_t i = 0; i < kPanes; ++i) {
    auto made =
        Pane::create(heapAllocator(), PaneKind::file, paneTerminalOptions(kShelllessPaneScrollback, 1, 1));
    if (!made) std::abort();
    panes[i].reset(*made);
    Pane& pane = *panes[i];
    pane.rows = kPaneRows;
    pane.cols = kPaneCols;
    pane.view_top = 9'960 + 5 * i; // the last pane ends at line 10,010
    if (!pane.path.append(heapAllocator(), "/src/generated.c") || !pane.text.append(heapAllocator(), text) ||
        !pane.highlight_kinds.append(heapAllocator(), kinds->view()))
      std::abort();
  }
  kinds->deinit(heapAllocator());
  const std::uint16_t width = 3 * (kPaneCols + 2);
  const std::uint16_t height = 1 + 2 * (kPaneRows + 1);
  auto frame = host::HostScreen::init(heapAllocator(), width, height, 0, 0, host::WidthMethod::wcwidth);
  if (!frame) std::abort();
  Arena arena(heapAllocator());
  for (auto _ : state) {
    host::Window root = host::Window::root(*frame);
    for (std::size_t i = 0; i < kPanes; ++i) {
      const Rect rect{static_cast<std::uint16_t>((i % 3) * (kPaneCols + 2)),
                      static_cast<std::uint16_t>(1 + (i / 3) * (kPaneRows + 1)), kPaneCols + 2,
                      kPaneRows + 1};
      if (!drawPane(root, arena, *panes[i], rect, i == 0)) std::abort();
    }
    benchmark::ClobberMemory();
    arena.reset();
  }
  frame->deinit(heapAllocator());
  for (auto& pane : panes) pane->deinit(heapAllocator());
}
BENCHMARK(BM_DrawSixFilePanes)->Unit(benchmark::kMicrosecond);

} // namespace
