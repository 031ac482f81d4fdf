// One normal-mode key on a 1 MiB file pane, alone and with the frame it
// causes (the pane drawn into a 120 × 50 frame, syntax colours on): the
// per-key cost a user feels. Two files of the same size: tab-indented C in
// ASCII, and text of CJK, accented letters, combining marks and emoji
// between tabs, where every byte meets its cell through the line's
// characters. The keys walk the file: four `l`, one `j`, back to the top at
// its end.

#include "emulation/terminal.h"
#include "host/host_screen.h"
#include "host/window.h"
#include "workspace/app/app.h"
#include "workspace/pane/pane.h"
#include "workspace/syntax/highlight.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace tolvik;
using namespace tolvik::workspace;

constexpr std::size_t kFileBytes = 1u << 20;
constexpr std::uint16_t kCols = 120;
constexpr std::uint16_t kRows = 50;

std::string asciiFile() {
  std::string text;
  for (int f = 0; text.size() < kFileBytes; ++f) {
    const std::string n = std::to_string(f);
    text += "static int f" + n + "(int x) {\n\tif (x > " + n + ")\n\t\treturn x * 3 + 'a';\n";
    text += "\tconst char *s = \"value " + n + "\\n\";\n\treturn printf(\"%s %d\", s, x) == 0;\n}\n";
  }
  return text;
}

std::string unicodeFile() {
  std::string text;
  for (int f = 0; text.size() < kFileBytes; ++f) {
    const std::string n = std::to_string(f);
    text += "\t漢字かな " + n +
            " = \"naïve café\";\t// 😀 e\xcc\x81t\xc3\xa9 \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\n";
    text += "int 変数" + n + " = résumé(\"Ünïcödé\", 1);\n";
  }
  return text;
}

struct ReleasePane {
  void operator()(Pane* pane) const noexcept {
    pane->deinit(heapAllocator());
    Pane::destroy(heapAllocator(), pane);
  }
};

std::unique_ptr<Pane, ReleasePane> filePane(const std::string& text) {
  emulation::Terminal::Options opts;
  opts.cols = 10;
  opts.rows = 2;
  auto made = Pane::create(heapAllocator(), PaneKind::file, opts);
  if (!made) std::abort();
  std::unique_ptr<Pane, ReleasePane> pane(*made);
  pane->rows = kRows - 1;
  pane->cols = kCols - 2;
  auto kinds = highlight(heapAllocator(), "file.c", text);
  if (!kinds || !pane->path.append(heapAllocator(), "/src/file.c") ||
      !pane->text.append(heapAllocator(), text) ||
      !pane->highlight_kinds.append(heapAllocator(), kinds->view()))
    std::abort();
  kinds->deinit(heapAllocator());
  return pane;
}

host::Key plainKey(char c) {
  host::Key k;
  k.codepoint = static_cast<unsigned char>(c);
  return k;
}

void keys(benchmark::State& state, const std::string& text, bool frame) {
  auto pane = filePane(text);
  auto screen = host::HostScreen::init(heapAllocator(), kCols, kRows, 0, 0, host::WidthMethod::wcwidth);
  if (!screen) std::abort();
  syntax_colors = true;
  Arena arena(heapAllocator());
  const host::Key l = plainKey('l');
  const host::Key j = plainKey('j');
  const host::Key g = plainKey('g');
  const std::uint64_t last_line = lineCount(text) - 2;
  std::uint64_t n = 0;
  for (auto _ : state) {
    if (static_cast<std::uint64_t>(pane->cursor_row) >= last_line) {
      pane->normalModeKey(heapAllocator(), arena, g);
      pane->normalModeKey(heapAllocator(), arena, g);
    }
    pane->normalModeKey(heapAllocator(), arena, ++n % 5 == 0 ? j : l);
    if (frame) {
      host::Window root = host::Window::root(*screen);
      if (!drawPane(root, arena, *pane, Rect{0, 0, kCols, kRows}, true)) std::abort();
      benchmark::ClobberMemory();
    }
    arena.reset();
  }
  screen->deinit(heapAllocator());
}

void BM_FileKey(benchmark::State& state, bool unicode) {
  keys(state, unicode ? unicodeFile() : asciiFile(), false);
}
void BM_FileKeyFrame(benchmark::State& state, bool unicode) {
  keys(state, unicode ? unicodeFile() : asciiFile(), true);
}
BENCHMARK_CAPTURE(BM_FileKey, ascii, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FileKey, unicode, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FileKeyFrame, ascii, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FileKeyFrame, unicode, true)->Unit(benchmark::kMicrosecond);

} // namespace
