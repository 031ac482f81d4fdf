// What rendering costs after every event on a 200 × 60 frame: a frame in
// which every cell changed, a keystroke's worth of change (one cell), and a
// frame with no change at all. Each reports the bytes written per frame.

#include "host/host_terminal.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tolvik;
using namespace tolvik::host;

constexpr std::uint16_t kCols = 200;
constexpr std::uint16_t kRows = 60;

// A host terminal on the alternate screen whose bytes go into a memory file
// that is rewound after every frame.
class Bench {
public:
  Bench() : host_(heapAllocator(), nullptr, {}) {
    fd_ = memfd_create("renderer_bench", 0);
    if (fd_ < 0) std::abort();
    writer_ = TtyWriter(fd_, buffer_);
    host_.alt_screen = true;
    struct winsize size {};
    size.ws_col = kCols;
    size.ws_row = kRows;
    if (!host_.resize(writer_, size)) std::abort();
    own_cells_ = host_.frame.cells;
    rewind();
  }
  // A benchmark may point the frame at cells of its own; the frame's are freed.
  ~Bench() {
    host_.frame.cells = own_cells_;
    host_.deinit(&heapAllocator(), writer_);
    ::close(fd_);
  }

  HostTerminal& host() { return host_; }

  // Renders one frame and returns its size in bytes.
  std::size_t render() {
    if (!host_.render(writer_)) std::abort();
    return rewind();
  }

private:
  std::size_t rewind() {
    off_t end = ::lseek(fd_, 0, SEEK_CUR);
    ::lseek(fd_, 0, SEEK_SET);
    return static_cast<std::size_t>(end);
  }

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kTtyWriterBufferSize);
  TtyWriter writer_;
  HostTerminal host_;
  std::span<HostCell> own_cells_;
};

// Text as a workspace draws it: words in a few colours, some bold, a
// background band every few rows; `variant` shifts everything so that two
// variants differ in every cell.
void drawText(std::span<HostCell> cells, int variant) {
  static const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::size_t row = i / kCols;
    const std::size_t word = (i % kCols) / 7 + static_cast<std::size_t>(variant);
    HostCell& cell = cells[i];
    cell = HostCell{};
    cell.grapheme = std::string_view(letters).substr((i + static_cast<std::size_t>(variant) * 5) % letters.size(), 1);
    cell.style.fg = HostColor::indexed(static_cast<std::uint8_t>(1 + (word + static_cast<std::size_t>(variant)) % 6));
    cell.style.bold = (word + static_cast<std::size_t>(variant)) % 4 == 0;
    if ((row + static_cast<std::size_t>(variant)) % 5 == 0) cell.style.bg = HostColor::rgb(30, 30, 40);
  }
}

void BM_RenderFullyChangedFrame(benchmark::State& state) {
  Bench bench;
  HostTerminal& host = bench.host();
  std::vector<HostCell> a(std::size_t{kCols} * kRows);
  std::vector<HostCell> b(a.size());
  drawText(a, 0);
  drawText(b, 1);
  std::size_t bytes = 0;
  bool flip = false;
  for (auto _ : state) {
    host.frame.cells = flip ? std::span<HostCell>(a) : std::span<HostCell>(b);
    flip = !flip;
    bytes += bench.render();
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_RenderFullyChangedFrame);

void BM_RenderOneCellChange(benchmark::State& state) {
  Bench bench;
  HostTerminal& host = bench.host();
  drawText(host.frame.cells, 0);
  host.frame.cursor_visible = true;
  bench.render();
  std::size_t bytes = 0;
  bool flip = false;
  for (auto _ : state) {
    // A keystroke: one character typed mid-screen, the cursor after it.
    host.frame.cellAt(100, 30).grapheme = flip ? "x" : "y";
    host.frame.cursor_col = flip ? 101 : 102;
    host.frame.cursor_row = 30;
    flip = !flip;
    bytes += bench.render();
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenderOneCellChange);

void BM_RenderUnchangedFrame(benchmark::State& state) {
  Bench bench;
  HostTerminal& host = bench.host();
  drawText(host.frame.cells, 0);
  host.frame.cursor_visible = true;
  bench.render();
  std::size_t bytes = 0;
  for (auto _ : state) bytes += bench.render();
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenderUnchangedFrame);

} // namespace
