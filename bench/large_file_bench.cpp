// Large file panes, stage by stage, beside the parser alone on the same text
// in the same run. Every text is generated here: C of many small functions
// (1 MiB and 16 MiB), Python of 1 MiB, 11.7 MB of plain text and 100 KB of it.
//
// A key (a letter typed in the middle of the file, then a backspace taking it
// out, one key per iteration) reports, in milliseconds per key:
//   key      the program's whole key (insertModeKey: edit, highlight, cursor)
//   frame    the frame after it (drawPane of a 160 x 48 window)
//   lines    the line lookup for drawing (the body text of the visible rows)
//   text     the program's new text for the key (insertAt / deleteAt)
//   undo     one undo step's copy (pushUndo after a change)
//   parse    the parser alone: ts_tree_edit and the incremental reparse
//   ranges   the parser alone: ts_tree_get_changed_ranges
//   query    the highlight query over the changed ranges, lines widened
//   kinds    moving the kinds after the change
// and `ratio`, (key + frame) over (parse + ranges). Times are the thread's
// CPU time.
//
// An open reports read, line count, parse (the parser alone, whole text),
// query (whole text), the program's open and its first frame, and `ratio`,
// open over parse. Moves report `j` (the mean of 100, and the slowest),
// `G`, `gg` and Save, each with its frame; the open reports Del; the memory
// benchmark the resident set before the open, with the pane and after Del.

#include "core/arena.h"
#include "host/host_screen.h"
#include "host/window.h"
#include "workspace/app/app.h"
#include "workspace/pane/pane.h"
#include "workspace/syntax/highlight.h"
#include "workspace/text/text_edits.h"
#if __has_include("workspace/parse_release.h")
#include "workspace/syntax/parse_release.h"
#define TOLVIK_BENCH_WAIT_FOR_RELEASES() tolvik::workspace::waitForParseReleases()
#else
#define TOLVIK_BENCH_WAIT_FOR_RELEASES() (void)0
#endif

#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <unistd.h>

extern "C" const TSLanguage* tree_sitter_c(void);
extern "C" const TSLanguage* tree_sitter_python(void);

namespace {

using namespace tolvik;
using namespace tolvik::workspace;
// The thread's CPU time: the machine is shared, and waiting for a core is
// not a stage's cost.
struct Clock {
  static double now() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  }
};

double msSince(double start) { return Clock::now() - start; }

std::string generatedC(std::size_t bytes) {
  std::string text = "#include <stdio.h>\n/* generated */\n";
  for (int f = 0; text.size() < bytes; ++f) {
    const std::string n = std::to_string(f);
    text += "static int f" + n + "(int x) {\n";
    text += "  // step " + n + "\n";
    text += "  if (x > " + n + ") return x * 3 + 'a';\n";
    text += "  const char *s = \"value " + n + "\\n\";\n";
    text += "  for (int i = 0; i < x; ++i) x -= i;\n";
    text += "  return printf(\"%s %d\", s, x) == 0;\n";
    text += "}\n";
  }
  return text;
}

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

std::string generatedProse(std::size_t bytes) {
  static constexpr const char* kWords[] = {"the",   "pane",  "holds", "a",  "whole", "text",
                                           "and",   "every", "line",  "of", "it",    "is",
                                           "drawn", "when",  "seen",  "by", "users"};
  std::string text;
  unsigned seed = 7;
  while (text.size() < bytes) {
    const unsigned words = 4 + (seed >> 3) % 12;
    for (unsigned w = 0; w < words; ++w) {
      seed = seed * 1103515245u + 12345u;
      if (w > 0) text += ' ';
      text += kWords[(seed >> 16) % std::size(kWords)];
    }
    text += '\n';
  }
  return text;
}

const std::string& textOf(int which) {
  static const std::string c1 = generatedC(1u << 20);
  static const std::string py1 = generatedPython(1u << 20);
  static const std::string c16 = generatedC(Pane::kMaxFileBytes - 4096);
  static const std::string prose = generatedProse(11'700'000);
  static const std::string prose_small = generatedProse(100'000);
  switch (which) {
  case 0: return c1;
  case 1: return py1;
  case 2: return c16;
  case 3: return prose;
  default: return prose_small;
  }
}
const char* nameOf(int which) {
  static constexpr const char* kNames[] = {"m.c", "m.py", "big.c", "prose.txt", "small.txt"};
  return kNames[which];
}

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

constexpr std::uint16_t kCols = 160;
constexpr std::uint16_t kRows = 48;

// A frame the size of a terminal window and one pane filling it.
struct Frame {
  host::HostScreen screen;
  Frame() {
    auto made = host::HostScreen::init(heapAllocator(), kCols, kRows, 0, 0, host::WidthMethod::wcwidth);
    if (!made) std::abort();
    screen = std::move(*made);
  }
  ~Frame() { screen.deinit(heapAllocator()); }
  void draw(Arena& arena, Pane& pane) {
    host::Window root = host::Window::root(screen);
    if (!drawPane(root, arena, pane, Rect{0, 1, kCols, static_cast<std::uint16_t>(kRows - 1)}, true))
      std::abort();
  }
};

Pane& openPane(const TempFile& file) {
  auto pane = Pane::openFile(heapAllocator(), file.path.c_str(), 1, kCols - 2, kRows - 2);
  if (!pane) std::abort();
  return **pane;
}

void closePane(Pane& pane) {
  pane.deinit(heapAllocator());
  Pane::destroy(heapAllocator(), &pane);
}

const TSLanguage* languageOf(int which) { return which == 1 ? tree_sitter_python() : tree_sitter_c(); }

// The parser alone on the same text: a parser and a tree of its own.
struct BareParser {
  TSParser* parser = ts_parser_new();
  TSTree* tree = nullptr;
  explicit BareParser(const TSLanguage* language) { ts_parser_set_language(parser, language); }
  ~BareParser() {
    if (tree != nullptr) ts_tree_delete(tree);
    ts_parser_delete(parser);
  }
  TSTree* parse(const TSTree* old, std::string_view text) {
    return ts_parser_parse_string(parser, old, text.data(), static_cast<std::uint32_t>(text.size()));
  }
};

TSPoint pointAt(std::string_view text, std::size_t at) {
  const auto row = static_cast<std::uint32_t>(
      std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  const std::size_t lf = text.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t start = at == 0 || lf == std::string_view::npos ? 0 : lf + 1;
  return {row, static_cast<std::uint32_t>(at - start)};
}

host::Key typedKey(std::string_view text) {
  host::Key k;
  k.codepoint = static_cast<unsigned char>(text[0]);
  k.text = text;
  return k;
}

host::Key codeKey(std::uint32_t code) {
  host::Key k;
  k.codepoint = code;
  return k;
}

void addMs(benchmark::State& state, const char* name, double total_ms) {
  state.counters[name] = benchmark::Counter(total_ms, benchmark::Counter::kAvgIterations);
}

void keyStages(benchmark::State& state, int which) {
  const std::string& text = textOf(which);
  const TempFile file(nameOf(which), text);
  Pane& pane = openPane(file);
  Arena arena(heapAllocator());
  Frame frame;
  BareParser bare(languageOf(which));
  bare.tree = bare.parse(nullptr, text);
  TSQueryCursor* cursor = ts_query_cursor_new();

  const std::size_t at = text.find('x', text.size() / 2) + 1;
  const std::size_t line_start = text.rfind('\n', at) + 1;
  const TSPoint point = pointAt(text, at);
  pane.cursor_row = static_cast<std::int32_t>(point.row);
  pane.cursor_col = static_cast<std::int32_t>(at - line_start);
  pane.cursor_placed = true;
  pane.keepCursorVisible();
  const host::Key letter = typedKey("y");
  const host::Key back = codeKey(host::keycode::backspace);
  const std::string with_letter = text.substr(0, at) + "y" + text.substr(at);
  bool type = true;
  double t_key = 0, t_frame = 0, t_lines = 0, t_text = 0, t_undo = 0, t_parse = 0, t_ranges = 0, t_query = 0,
         t_kinds = 0;
  std::vector<std::uint8_t> kinds(text.size() + 1);
  for (auto _ : state) {
    // The program.
    const std::string_view before = pane.text.view();
    auto start = Clock::now();
    auto rebuilt = type ? insertAt(heapAllocator(), before, point.row, at - line_start, "y")
                        : deleteAt(heapAllocator(), before, point.row, at - line_start);
    t_text += msSince(start);
    if (!rebuilt) std::abort();
    rebuilt->deinit(heapAllocator());

    start = Clock::now();
    pane.insertModeKey(heapAllocator(), arena, type ? letter : back);
    t_key += msSince(start);
    start = Clock::now();
    auto body = pane.bodyText(arena);
    t_lines += msSince(start);
    benchmark::DoNotOptimize(body);
    start = Clock::now();
    frame.draw(arena, pane);
    t_frame += msSince(start);
    arena.reset();

    start = Clock::now();
    pane.pushUndo(heapAllocator());
    t_undo += msSince(start);

    // The parser alone, on the same edit.
    const std::string& bare_text = type ? with_letter : text;
    start = Clock::now();
    TSInputEdit edit{static_cast<std::uint32_t>(at),
                     static_cast<std::uint32_t>(type ? at : at + 1),
                     static_cast<std::uint32_t>(type ? at + 1 : at),
                     point,
                     {point.row, point.column + (type ? 0u : 1u)},
                     {point.row, point.column + (type ? 1u : 0u)}};
    ts_tree_edit(bare.tree, &edit);
    TSTree* next = bare.parse(bare.tree, bare_text);
    t_parse += msSince(start);
    start = Clock::now();
    std::uint32_t count = 0;
    TSRange* ranges = ts_tree_get_changed_ranges(bare.tree, next, &count);
    t_ranges += msSince(start);

    // The query over what changed, as whole lines, into a kinds array.
    start = Clock::now();
    std::memmove(kinds.data() + at + 1, kinds.data() + at, text.size() - at - 1);
    t_kinds += msSince(start);
    start = Clock::now();
    if (pane.highlight_state.query != nullptr) {
      std::uint32_t lo = static_cast<std::uint32_t>(line_start);
      std::uint32_t hi = static_cast<std::uint32_t>(bare_text.find('\n', at));
      for (std::uint32_t i = 0; i < count; ++i) {
        lo = std::min(lo, ranges[i].start_byte);
        hi = std::max(hi, ranges[i].end_byte);
      }
      ts_query_cursor_set_byte_range(cursor, lo, hi);
      ts_query_cursor_exec(cursor, pane.highlight_state.query, ts_tree_root_node(next));
      TSQueryMatch match;
      while (ts_query_cursor_next_match(cursor, &match))
        for (std::uint16_t i = 0; i < match.capture_count; ++i) {
          const std::uint32_t s = std::max(ts_node_start_byte(match.captures[i].node), lo);
          const std::uint32_t e = std::min(ts_node_end_byte(match.captures[i].node), hi);
          if (s < e) std::memset(kinds.data() + s, 1, e - s);
        }
    }
    t_query += msSince(start);
    std::free(ranges);
    ts_tree_delete(bare.tree);
    bare.tree = next;
    type = !type;
  }
  if (pane.highlight_kinds.len != 0 && pane.highlight_kinds.len != pane.text.len) std::abort();
  addMs(state, "key", t_key);
  addMs(state, "frame", t_frame);
  addMs(state, "lines", t_lines);
  addMs(state, "text", t_text);
  addMs(state, "undo", t_undo);
  addMs(state, "parse", t_parse);
  addMs(state, "ranges", t_ranges);
  addMs(state, "query", t_query);
  addMs(state, "kinds", t_kinds);
  state.counters["ratio"] = (t_key + t_frame) / (t_parse + t_ranges);
  ts_query_cursor_delete(cursor);
  closePane(pane);
}

void BM_KeyStagesC1MiB(benchmark::State& state) { keyStages(state, 0); }
BENCHMARK(BM_KeyStagesC1MiB)->Unit(benchmark::kMillisecond)->Iterations(40);
void BM_KeyStagesPython1MiB(benchmark::State& state) { keyStages(state, 1); }
BENCHMARK(BM_KeyStagesPython1MiB)->Unit(benchmark::kMillisecond)->Iterations(40);
void BM_KeyStagesC16MiB(benchmark::State& state) { keyStages(state, 2); }
BENCHMARK(BM_KeyStagesC16MiB)->Unit(benchmark::kMillisecond)->Iterations(10);

void openStages(benchmark::State& state, int which) {
  const std::string& text = textOf(which);
  const TempFile file(nameOf(which), text);
  Arena arena(heapAllocator());
  Frame frame;
  double t_read = 0, t_lines = 0, t_parse = 0, t_query = 0, t_open = 0, t_frame = 0, t_close = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::string read;
    {
      std::FILE* f = std::fopen(file.path.c_str(), "rb");
      read.resize(text.size());
      if (std::fread(read.data(), 1, read.size(), f) != read.size()) std::abort();
      std::fclose(f);
    }
    t_read += msSince(start);
    start = Clock::now();
    benchmark::DoNotOptimize(lineCount(read));
    t_lines += msSince(start);

    start = Clock::now();
    BareParser bare(languageOf(which));
    bare.tree = bare.parse(nullptr, read);
    t_parse += msSince(start);

    start = Clock::now();
    Pane& pane = openPane(file);
    t_open += msSince(start);
    start = Clock::now();
    frame.draw(arena, pane);
    t_frame += msSince(start);
    arena.reset();

    // The whole query over the bare tree, as an open without lazy kinds runs it.
    start = Clock::now();
    if (pane.highlight_state.query != nullptr) {
      TSQueryCursor* cursor = ts_query_cursor_new();
      ts_query_cursor_exec(cursor, pane.highlight_state.query, ts_tree_root_node(bare.tree));
      TSQueryMatch match;
      std::uint64_t captures = 0;
      while (ts_query_cursor_next_match(cursor, &match)) captures += match.capture_count;
      benchmark::DoNotOptimize(captures);
      ts_query_cursor_delete(cursor);
    }
    t_query += msSince(start);
    start = Clock::now();
    closePane(pane);
    t_close += msSince(start);
  }
  addMs(state, "read", t_read);
  addMs(state, "lines", t_lines);
  addMs(state, "parse", t_parse);
  addMs(state, "query", t_query);
  addMs(state, "open", t_open);
  addMs(state, "frame", t_frame);
  addMs(state, "del", t_close);
  state.counters["ratio"] = (t_open + t_frame) / t_parse;
}

void BM_OpenStagesC1MiB(benchmark::State& state) { openStages(state, 0); }
BENCHMARK(BM_OpenStagesC1MiB)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_OpenStagesC16MiB(benchmark::State& state) { openStages(state, 2); }
BENCHMARK(BM_OpenStagesC16MiB)->Unit(benchmark::kMillisecond)->Iterations(2);

// Normal-mode moves on an open pane, each with the frame after it.
void moves(benchmark::State& state, int which) {
  const std::string& text = textOf(which);
  const TempFile file(nameOf(which), text);
  Pane& pane = openPane(file);
  Arena arena(heapAllocator());
  Frame frame;
  const host::Key j = codeKey('j');
  const host::Key g = codeKey('g');
  const host::Key big_g = codeKey('G');
  auto key = [&](const host::Key& k) {
    pane.normalModeKey(heapAllocator(), arena, k);
    frame.draw(arena, pane);
    arena.reset();
  };
  pane.cursor_row = static_cast<std::int32_t>(lineCount(text) / 2);
  pane.cursor_placed = true;
  pane.keepCursorVisible();
  double t_j = 0, t_G = 0, t_gg = 0, t_save = 0, slowest_j = 0;
  const std::string save_path = file.dir + "/saved";
  for (auto _ : state) {
    // 100 "j": the first into rows whose kinds are still to be made.
    for (int i = 0; i < 100; ++i) {
      const double one = Clock::now();
      key(j);
      const double took = msSince(one);
      t_j += took / 100;
      slowest_j = std::max(slowest_j, took);
    }
    auto start = Clock::now();
    key(big_g);
    t_G += msSince(start);
    start = Clock::now();
    key(g);
    key(g);
    t_gg += msSince(start);
    start = Clock::now();
    if (!Pane::saveFile(save_path, pane.text.view())) std::abort();
    t_save += msSince(start);
    pane.cursor_row = static_cast<std::int32_t>(lineCount(text) / 2);
    pane.keepCursorVisible();
  }
  ::unlink(save_path.c_str());
  addMs(state, "j", t_j);
  state.counters["j_max"] = slowest_j;
  addMs(state, "G", t_G);
  addMs(state, "gg", t_gg);
  addMs(state, "save", t_save);
  closePane(pane);
}

void BM_MovesC16MiB(benchmark::State& state) { moves(state, 2); }
BENCHMARK(BM_MovesC16MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_MovesText11MB(benchmark::State& state) { moves(state, 3); }
BENCHMARK(BM_MovesText11MB)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_MovesText100KB(benchmark::State& state) { moves(state, 4); }
BENCHMARK(BM_MovesText100KB)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_MovesC1MiB(benchmark::State& state) { moves(state, 0); }
BENCHMARK(BM_MovesC1MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

double residentMiB() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long size = 0, resident = 0;
  if (f == nullptr || std::fscanf(f, "%lu %lu", &size, &resident) != 2) std::abort();
  std::fclose(f);
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Resident memory around one pane's life: opened, a few keys typed, closed.
void memory(benchmark::State& state, int which) {
  const std::string& text = textOf(which);
  const TempFile file(nameOf(which), text);
  Arena arena(heapAllocator());
  double before = 0, open = 0, after = 0;
  for (auto _ : state) {
    before = residentMiB();
    Pane& pane = openPane(file);
    pane.cursor_row = static_cast<std::int32_t>(lineCount(text) / 2);
    pane.cursor_placed = true;
    for (int i = 0; i < 4; ++i) pane.insertModeKey(heapAllocator(), arena, typedKey("y"));
    arena.reset();
    open = residentMiB();
    closePane(pane);
    TOLVIK_BENCH_WAIT_FOR_RELEASES(); // a large parse is freed on a thread of its own
    after = residentMiB();
  }
  state.counters["before_MiB"] = before;
  state.counters["open_MiB"] = open;
  state.counters["after_MiB"] = after;
}

void BM_MemoryC16MiB(benchmark::State& state) { memory(state, 2); }
BENCHMARK(BM_MemoryC16MiB)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_MemoryC1MiB(benchmark::State& state) { memory(state, 0); }
BENCHMARK(BM_MemoryC1MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
