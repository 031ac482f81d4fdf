// Re-highlighting a file pane after a change: the whole text is parsed from
// scratch with a fresh parser, query and cursor, as on every edit.

#include "workspace/highlight.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using namespace tolvik;

// A 10,000-line C file of functions, comments, strings and numbers.
std::string generatedC(int lines) {
  std::string text = "#include <stdio.h>\n/* generated */\n";
  int line = 2;
  for (int f = 0; line < lines; ++f) {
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

void BM_HighlightC10kLines(benchmark::State& state) {
  const std::string text = generatedC(10'000);
  for (auto _ : state) {
    auto kinds = workspace::highlight(heapAllocator(), "generated.c", text);
    if (!kinds || kinds->len != text.size()) std::abort();
    benchmark::DoNotOptimize(kinds->buffer.data());
    kinds->deinit(heapAllocator());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_HighlightC10kLines)->Unit(benchmark::kMillisecond);

} // namespace
