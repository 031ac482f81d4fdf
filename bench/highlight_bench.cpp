// Highlighting file panes: a whole text from scratch (as on opening), and one
// typed key in a file pane whose parse is kept, re-highlight included, in
// generated C and Python files of 1 MiB and a C file of almost 16 MiB.

#include "core/arena.h"
#include "workspace/app/app.h"
#include "workspace/pane/pane.h"
#include "workspace/syntax/highlight.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using namespace tolvik;
using namespace tolvik::workspace;

// C functions with comments, strings and numbers, to at least `bytes` (or
// `lines` lines).
std::string generatedC(int lines, std::size_t bytes = 0) {
  std::string text = "#include <stdio.h>\n/* generated */\n";
  int line = 2;
  for (int f = 0; line < lines || text.size() < bytes; ++f) {
    const std::string n = std::to_string(f);
    text += "static int f" + n + "(int x) {\n";
    text += "  // step " + n + "\n";
    text += "  if (x > " + n + ") return x * 3 + 'a';\n";
    text += "  const char *s = \"value " + n + "\\n\";\n";
    text += "  for (int i = 0; i < x; ++i) x -= i;\n";
    text += "  return printf(\"%s %d\", s, x) == 0;\n";
    text += "}\n";
    line += 7;
  }
  return text;
}

// Python classes with methods, docstrings, comments and literals.
std::string generatedPython(std::size_t bytes) {
  std::string text = "import os\nimport sys\n\n";
  for (int c = 0; text.size() < bytes; ++c) {
    const std::string n = std::to_string(c);
    text += "\nclass Item" + n + ":\n";
    text += "    \"\"\"Item number " + n + ".\"\"\"\n\n";
    text += "    def __init__(self, x=" + n + "):\n";
    text += "        # keep the value\n";
    text += "        self.x = x * 2.5 + len('name " + n + "')\n\n";
    text += "    def run(self, items):\n";
    text += "        for i in items:\n";
    text += "            if i > self.x:\n";
    text += "                return f\"{i} over\"\n";
    text += "        return None\n";
  }
  return text;
}

void BM_HighlightC10kLines(benchmark::State& state) {
  const std::string text = generatedC(10'000);
  for (auto _ : state) {
    auto kinds = highlight(heapAllocator(), "generated.c", text);
    if (!kinds || kinds->len != text.size()) std::abort();
    benchmark::DoNotOptimize(kinds->buffer.data());
    kinds->deinit(heapAllocator());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_HighlightC10kLines)->Unit(benchmark::kMillisecond);

// A file written to a temporary directory, removed with it.
struct TempFile {
  std::string dir;
  std::string path;
  TempFile(const std::string& name, const std::string& text) {
    char templ[] = "/tmp/tolvik-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) std::abort();
    dir = templ;
    path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
  }
  ~TempFile() {
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
  }
};

// Opening a 4 MB C file: read and highlighted whole.
void BM_Open4MB(benchmark::State& state) {
  const TempFile file("open.c", generatedC(0, 4'000'000));
  for (auto _ : state) {
    auto pane = Pane::openFile(heapAllocator(), file.path.c_str(), 1, 120, 50);
    if (!pane || (*pane)->highlight_kinds.len != (*pane)->text.len) std::abort();
    state.PauseTiming();
    (*pane)->deinit(heapAllocator());
    Pane::destroy(heapAllocator(), *pane);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Open4MB)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly();

host::Key typed(std::string_view text) {
  host::Key k;
  k.codepoint = static_cast<unsigned char>(text[0]);
  k.text = text;
  return k;
}

host::Key backspace() {
  host::Key k;
  k.codepoint = host::keycode::backspace;
  return k;
}

// Keys in insert mode in the middle of the file: a letter typed into an
// identifier, then a backspace taking it out again, one key per iteration.
void typeInMiddle(benchmark::State& state, const char* name, const std::string& text) {
  const TempFile file(name, text);
  auto opened = Pane::openFile(heapAllocator(), file.path.c_str(), 1, 120, 50);
  if (!opened) std::abort();
  Pane& pane = **opened;
  Arena arena(heapAllocator());
  // The first 'x' in the middle line or after it: an identifier or a keyword's neighbour.
  const std::size_t at = text.find('x', text.size() / 2);
  const std::size_t line_start = text.rfind('\n', at) + 1;
  pane.cursor_row = static_cast<std::int32_t>(
      std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  pane.cursor_col = static_cast<std::int32_t>(at - line_start + 1);
  pane.cursor_placed = true;
  const host::Key letter = typed("y");
  const host::Key back = backspace();
  bool type = true;
  for (auto _ : state) {
    pane.insertModeKey(heapAllocator(), arena, type ? letter : back);
    type = !type;
    arena.reset();
  }
  if (pane.highlight_kinds.len != pane.text.len) std::abort();
  state.counters["reparses"] = static_cast<double>(pane.highlight_state.error_reparses);
  pane.deinit(heapAllocator());
  Pane::destroy(heapAllocator(), &pane);
}

void BM_TypeInMiddleC1MiB(benchmark::State& state) { typeInMiddle(state, "m.c", generatedC(0, 1u << 20)); }
BENCHMARK(BM_TypeInMiddleC1MiB)->Unit(benchmark::kMillisecond);

void BM_TypeInMiddlePython1MiB(benchmark::State& state) {
  typeInMiddle(state, "m.py", generatedPython(1u << 20));
}
BENCHMARK(BM_TypeInMiddlePython1MiB)->Unit(benchmark::kMillisecond);

// The same size in one-line declarations: about fifteen times as many
// top-level items as the generated functions. A key's cost follows the number
// of top-level items, not the size of the change.
void BM_TypeInMiddleCDeclarations1MiB(benchmark::State& state) {
  std::string text;
  for (int n = 0; text.size() < (1u << 20); ++n) text += "int x" + std::to_string(n) + " = 1;\n";
  typeInMiddle(state, "d.c", text);
}
BENCHMARK(BM_TypeInMiddleCDeclarations1MiB)->Unit(benchmark::kMillisecond);

void BM_TypeInMiddleC16MiB(benchmark::State& state) {
  typeInMiddle(state, "m.c", generatedC(0, Pane::kMaxFileBytes - 4096));
}
BENCHMARK(BM_TypeInMiddleC16MiB)->Unit(benchmark::kMillisecond);

} // namespace
