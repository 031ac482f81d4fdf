// What one frame costs the main thread, from the composed panes to the
// rendered bytes (`App.finishFrame`: layout, `composeFrame`, render, arena
// reset), timed in CPU time of the main thread alone:
//   - a flood frame: one tty-mode terminal pane of 200 × 50 cells (the
//     whole-program benchmark's grid) after each 4 KiB read of a stream;
//   - a key frame: the frame after a typed key whose echo changed one row,
//     in one pane and in the start-up layout of three panes;
//   - a key frame with no change on screen (the frame after the key itself,
//     before the shell echoes it);
//   - a busy frame: eight shells on a 200 × 50 screen (two columns of
//     four, in normal mode but the active one), one of them printing,
//     after each 4 KiB read of its output.
// The Stages benchmarks split the flood and busy frames into the steps of
// the main thread, as counters of CPU microseconds a frame: ingest of the
// read, layout, composing (drawing the panes and the layers over them) and
// rendering (comparing, encoding and the write into the memory file).
// The streams are the samples in bench/data. The rendered bytes go into a
// memory file, rewound now and then.

#include "emulation/terminal.h"
#include "host/host_terminal.h"
#include "screen/page_list.h"
#include "screen/screen.h"
#include "workspace/app/app.h"
#include "workspace/pane/pane.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#ifndef TOLVIK_BENCH_DATA_DIR
#define TOLVIK_BENCH_DATA_DIR "bench/data"
#endif

namespace {

using namespace tolvik;
using namespace tolvik::workspace;

std::string readStream(const char* name) {
  std::ifstream in(std::string(TOLVIK_BENCH_DATA_DIR) + "/" + name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) std::abort();
  return bytes;
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// An App whose host terminal writes into a memory file, with shell-less
// terminal panes laid out in columns.
class Bench {
public:
  Bench(std::uint16_t cols, std::uint16_t rows, std::vector<std::vector<std::size_t>> columns) {
    fd_ = memfd_create("frame_bench", 0);
    if (fd_ < 0) std::abort();
    host::Tty tty;
    tty.fd = fd_;
    tty.writer = host::TtyWriter(fd_, buffer_);
    static const char* const empty_env[] = {nullptr};
    app_ = *heapAllocator().create<App>(heapAllocator(), static_cast<host::Tty&&>(tty), empty_env);
    app_->host.alt_screen = true;
    for (const auto& column : columns) {
      const std::size_t c = app_->layout.column_count++;
      std::size_t position = 0;
      for (const std::size_t slot : column) {
        app_->panes[slot] = makePane(cols, rows);
        app_->layout.insert(c, position++, slot);
      }
    }
    app_->active = columns[0][0];
    struct winsize size {};
    size.ws_col = cols;
    size.ws_row = rows;
    if (!app_->handleWinsize(size)) std::abort();
    frame();
  }
  ~Bench() {
    for (Pane*& pane : app_->panes) {
      if (pane == nullptr) continue;
      pane->deinit(heapAllocator());
      Pane::destroy(heapAllocator(), pane);
      pane = nullptr;
    }
    heapAllocator().destroy(app_);
    ::close(fd_);
  }

  App& app() { return *app_; }
  // The steps of `App.finishFrame` one by one, each timed; the pane grids
  // stay as they are (the benchmarks never resize).
  void stagedFrame(double& layout, double& compose, double& render) {
    App& app = *app_;
    double t0 = threadCpuSeconds();
    app.layout.compute(app.panes, app.screen_cols, app.screen_rows, app.window_rects, app.column_x,
                       app.column_w);
    double t1 = threadCpuSeconds();
    if (!composeFrame(app, app.frame_arena)) std::abort();
    double t2 = threadCpuSeconds();
    if (!app.host.render(app.tty.writer)) std::abort();
    app.frame_arena.reset();
    double t3 = threadCpuSeconds();
    layout += t1 - t0;
    compose += t2 - t1;
    render += t3 - t2;
    if (++frames_ % 64 == 0) ::lseek(fd_, 0, SEEK_SET);
  }
  Pane& pane(std::size_t slot) { return *app_->panes[slot]; }

  void output(std::size_t slot, std::string_view bytes) {
    app_->handlePtyOutput(slot, pane(slot).generation,
                          {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
  void frame() {
    if (!app_->finishFrame()) std::abort();
    if (++frames_ % 64 == 0) ::lseek(fd_, 0, SEEK_SET);
  }
  // A frame, timed in CPU seconds of this thread.
  double timedFrame() {
    const double start = threadCpuSeconds();
    frame();
    return threadCpuSeconds() - start;
  }

private:
  static Pane* makePane(std::uint16_t cols, std::uint16_t rows) {
    emulation::Terminal::Options opts;
    opts.cols = cols;
    opts.rows = rows;
    auto made = Pane::create(heapAllocator(), PaneKind::terminal, opts);
    if (!made) std::abort();
    Pane* pane = *made;
    pane->mode = PaneMode::tty;
    return pane;
  }

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(host::kTtyWriterBufferSize);
  App* app_ = nullptr;
  unsigned frames_ = 0;
};

// One 4 KiB read of the stream, then its frame; only the frame is timed.
void BM_FloodFrame(benchmark::State& state, const char* stream) {
  const std::string bytes = readStream(stream);
  Bench bench(202, 52, {{0}});
  std::size_t at = 0;
  for (auto _ : state) {
    const std::size_t n = std::min<std::size_t>(host::kPtyOutputMax, bytes.size() - at);
    bench.output(0, std::string_view(bytes).substr(at, n));
    at = at + n == bytes.size() ? 0 : at + n;
    state.SetIterationTime(bench.timedFrame());
  }
}
BENCHMARK_CAPTURE(BM_FloodFrame, ascii, "a-ascii.vt")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FloodFrame, sgr, "b-sgr.vt")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FloodFrame, unicode, "c-unicode.vt")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FloodFrame, cursor, "d-cursor.vt")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FloodFrame, mix, "e-mix.vt")->UseManualTime()->Unit(benchmark::kMicrosecond);

// The flood frame by steps.
void BM_FloodStages(benchmark::State& state, const char* stream) {
  const std::string bytes = readStream(stream);
  Bench bench(202, 52, {{0}});
  std::size_t at = 0;
  double ingest = 0, layout = 0, compose = 0, render = 0;
  for (auto _ : state) {
    const std::size_t n = std::min<std::size_t>(host::kPtyOutputMax, bytes.size() - at);
    const double t0 = threadCpuSeconds();
    bench.output(0, std::string_view(bytes).substr(at, n));
    ingest += threadCpuSeconds() - t0;
    at = at + n == bytes.size() ? 0 : at + n;
    bench.stagedFrame(layout, compose, render);
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["ingest_us"] = ingest / frames * 1e6;
  state.counters["layout_us"] = layout / frames * 1e6;
  state.counters["compose_us"] = compose / frames * 1e6;
  state.counters["render_us"] = render / frames * 1e6;
}
BENCHMARK_CAPTURE(BM_FloodStages, ascii, "a-ascii.vt")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FloodStages, sgr, "b-sgr.vt")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FloodStages, unicode, "c-unicode.vt")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FloodStages, cursor, "d-cursor.vt")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FloodStages, mix, "e-mix.vt")->Unit(benchmark::kMicrosecond);

// A shell's screenful of coloured output, then a prompt; each iteration the
// echo of one typed key changes one cell of the prompt row.
void fillScreen(Bench& bench, std::size_t slot) {
  const std::string bytes = readStream("e-mix.vt");
  bench.output(slot, std::string_view(bytes).substr(0, 8192));
  bench.output(slot, "\x1b[m\r\n$ ");
}

void keyFrames(benchmark::State& state, Bench& bench) {
  for (std::size_t slot = 0; slot < kPaneSlots; ++slot)
    if (bench.app().panes[slot] != nullptr) fillScreen(bench, slot);
  bench.frame();
  bool flip = false;
  for (auto _ : state) {
    bench.output(0, flip ? "\bx" : "\by");
    flip = !flip;
    state.SetIterationTime(bench.timedFrame());
  }
}

void BM_KeyFrameOnePane(benchmark::State& state) {
  Bench bench(202, 52, {{0}});
  keyFrames(state, bench);
}
BENCHMARK(BM_KeyFrameOnePane)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The start-up layout: two columns, the first holding two panes.
void BM_KeyFrameThreePanes(benchmark::State& state) {
  Bench bench(202, 52, {{0, 1}, {2}});
  keyFrames(state, bench);
}
BENCHMARK(BM_KeyFrameThreePanes)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_KeyFrameNoChange(benchmark::State& state) {
  Bench bench(202, 52, {{0, 1}, {2}});
  for (std::size_t slot = 0; slot < 3; ++slot) fillScreen(bench, slot);
  bench.frame();
  for (auto _ : state) state.SetIterationTime(bench.timedFrame());
}
BENCHMARK(BM_KeyFrameNoChange)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Eight shells in two columns of four on a 200 × 50 screen, every one with
// a screenful; the first prints a stream, the last is active. Only the
// frame after each 4 KiB read is timed (`stages`: by steps, read included).
void busyFrames(benchmark::State& state, const char* stream, bool stages) {
  const std::string bytes = readStream(stream);
  Bench bench(200, 50, {{0, 1, 2, 3}, {4, 5, 6, 7}});
  // As in a session: the shells in normal mode, the one typed into in tty mode.
  for (std::size_t slot = 0; slot < 8; ++slot) {
    bench.pane(slot).mode = slot == 7 ? PaneMode::tty : PaneMode::normal;
    fillScreen(bench, slot);
  }
  bench.app().active = 7;
  bench.frame();
  std::size_t at = 0;
  double ingest = 0, layout = 0, compose = 0, render = 0;
  for (auto _ : state) {
    const std::size_t n = std::min<std::size_t>(host::kPtyOutputMax, bytes.size() - at);
    const std::string_view chunk = std::string_view(bytes).substr(at, n);
    at = at + n == bytes.size() ? 0 : at + n;
    if (!stages) {
      bench.output(0, chunk);
      state.SetIterationTime(bench.timedFrame());
      continue;
    }
    const double t0 = threadCpuSeconds();
    bench.output(0, chunk);
    ingest += threadCpuSeconds() - t0;
    bench.stagedFrame(layout, compose, render);
  }
  if (!stages) return;
  const double frames = static_cast<double>(state.iterations());
  state.counters["ingest_us"] = ingest / frames * 1e6;
  state.counters["layout_us"] = layout / frames * 1e6;
  state.counters["compose_us"] = compose / frames * 1e6;
  state.counters["render_us"] = render / frames * 1e6;
}
void BM_BusyFrame(benchmark::State& state, const char* stream) { busyFrames(state, stream, false); }
void BM_BusyStages(benchmark::State& state, const char* stream) { busyFrames(state, stream, true); }
BENCHMARK_CAPTURE(BM_BusyFrame, ascii, "a-ascii.vt")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BusyFrame, mix, "e-mix.vt")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BusyStages, ascii, "a-ascii.vt")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BusyStages, mix, "e-mix.vt")->Unit(benchmark::kMicrosecond);

} // namespace
