// stringWidth over the kind of text shells print: mostly ASCII, some CJK and
// emoji, measured line by line as the renderer and Window.print do.

#include "host/width.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using tolvik::host::GraphemeIterator;
using tolvik::host::stringWidth;
using tolvik::host::WidthMethod;

// Any flavour other than "ascii" gives the mixed text, so a misspelt name goes unnoticed. The 256
// lines are built before timing starts and are the same on each call, so the width methods are
// compared on equal input.
std::vector<std::string> lines(const char* flavour) {
  const std::string ascii = "drwxr-xr-x  2 user user  4096 Dec 15 03:15 build-output.log ";
  const std::string cjk =
      "\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e ";
  // Clusters of several code points: a thumb with a skin tone, a flag made of two regional
  // indicators, a family joined by ZWJ, and a heart with a variation selector. The ZWJ family is
  // where a method that splits at the joiner can differ.
  const std::string emoji =
      "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa "
      "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 \xe2\x9d\xa4\xef\xb8\x8f ";
  std::vector<std::string> out;
  for (int i = 0; i < 256; ++i) {
    std::string line;
    // The string_view makes this compare characters; two plain char pointers would compare
    // addresses.
    if (std::string_view(flavour) == "ascii") {
      line = ascii + ascii;
    } else {
      line = ascii;
      if (i % 2 == 0) line += cjk;
      if (i % 3 == 0) line += emoji;
      line += "e\xcc\x81t\xc3\xa9 done";
    }
    out.push_back(line);
  }
  return out;
}

void measure(benchmark::State& state, const char* flavour, WidthMethod method) {
  const std::vector<std::string> text = lines(flavour);
  std::size_t bytes = 0;
  for (const auto& l : text) bytes += l.size();
  for (auto _ : state) {
    unsigned total = 0;
    for (const auto& l : text) total += stringWidth(l, method);
    // Using the sum keeps the compiler from dropping the measuring calls as dead code.
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

void BM_StringWidthAsciiUnicode(benchmark::State& s) { measure(s, "ascii", WidthMethod::unicode); }
void BM_StringWidthAsciiWcwidth(benchmark::State& s) { measure(s, "ascii", WidthMethod::wcwidth); }
void BM_StringWidthMixedUnicode(benchmark::State& s) { measure(s, "mixed", WidthMethod::unicode); }
void BM_StringWidthMixedWcwidth(benchmark::State& s) { measure(s, "mixed", WidthMethod::wcwidth); }
void BM_StringWidthMixedSplitZwj(benchmark::State& s) { measure(s, "mixed", WidthMethod::split_zwj); }

// What Window.print does: iterate clusters, measure each one.
void BM_ClusterByClusterMixed(benchmark::State& state) {
  // The same text and method as BM_StringWidthMixedUnicode, so the gap between the two is the cost
  // of splitting into clusters and measuring each by itself.
  const std::vector<std::string> text = lines("mixed");
  std::size_t bytes = 0;
  for (const auto& l : text) bytes += l.size();
  for (auto _ : state) {
    unsigned total = 0;
    for (const auto& l : text) {
      GraphemeIterator it(l);
      while (auto g = it.next()) total += stringWidth(*g, WidthMethod::unicode);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

BENCHMARK(BM_StringWidthAsciiUnicode);
BENCHMARK(BM_StringWidthAsciiWcwidth);
BENCHMARK(BM_StringWidthMixedUnicode);
BENCHMARK(BM_StringWidthMixedWcwidth);
BENCHMARK(BM_StringWidthMixedSplitZwj);
BENCHMARK(BM_ClusterByClusterMixed);

} // namespace
