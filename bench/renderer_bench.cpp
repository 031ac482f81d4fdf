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

// A host terminal on the alternate screen whose bytes go into a memory file.
// The file's position is read, and the file rewound, every `frames_per_check`
// frames; every frame's bytes are counted. Frames that write little check
// rarely: two calls into the kernel after each would cost a frame in which
// nothing changed about a fifth of the render itself. Frames that write a lot
// check after each, so that their bytes keep going to the same few pages.
class Bench {
public:
  explicit Bench(unsigned frames_per_check)
      : host_(heapAllocator(), nullptr, {}), frames_per_check_(frames_per_check) {
    fd_ = memfd_create("renderer_bench", 0);
    if (fd_ < 0) std::abort();
    writer_ = TtyWriter(fd_, buffer_);
    host_.alt_screen = true;
    struct winsize size {};
    size.ws_col = kCols;
    size.ws_row = kRows;
    if (!host_.resize(writer_, size)) std::abort();
    own_cells_ = host_.frame.cells;
    (void)checkpoint();
  }
  // A benchmark may point the frame at cells of its own; the frame's are freed.
  ~Bench() {
    host_.frame.cells = own_cells_;
    host_.deinit(&heapAllocator(), writer_);
    ::close(fd_);
  }

  HostTerminal& host() { return host_; }

  // Renders one frame; its bytes count towards `written`.
  void render() {
    if (!host_.render(writer_)) std::abort();
    if (++frames_since_check_ == frames_per_check_) written_ += checkpoint();
  }

  // Bytes written by all frames rendered so far.
  std::size_t written() { return written_ += checkpoint(); }

private:
  // The bytes written since the last checkpoint.
  std::size_t checkpoint() {
    frames_since_check_ = 0;
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    ::lseek(fd_, 0, SEEK_SET);
    return static_cast<std::size_t>(end);
  }

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kTtyWriterBufferSize);
  TtyWriter writer_;
  HostTerminal host_;
  std::span<HostCell> own_cells_;
  unsigned frames_per_check_;
  unsigned frames_since_check_ = 0;
  std::size_t written_ = 0;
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
    cell.grapheme =
        std::string_view(letters).substr((i + static_cast<std::size_t>(variant) * 5) % letters.size(), 1);
    cell.style.fg =
        HostColor::indexed(static_cast<std::uint8_t>(1 + (word + static_cast<std::size_t>(variant)) % 6));
    cell.style.bold = (word + static_cast<std::size_t>(variant)) % 4 == 0;
    if ((row + static_cast<std::size_t>(variant)) % 5 == 0) cell.style.bg = HostColor::rgb(30, 30, 40);
  }
}

void BM_RenderFullyChangedFrame(benchmark::State& state) {
  Bench bench(1);
  HostTerminal& host = bench.host();
  std::vector<HostCell> a(std::size_t{kCols} * kRows);
  std::vector<HostCell> b(a.size());
  drawText(a, 0);
  drawText(b, 1);
  const std::size_t before = bench.written();
  bool flip = false;
  for (auto _ : state) {
    host.frame.cells = flip ? std::span<HostCell>(a) : std::span<HostCell>(b);
    flip = !flip;
    bench.render();
  }
  const std::size_t bytes = bench.written() - before;
  state.counters["bytes"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_RenderFullyChangedFrame);

void BM_RenderOneCellChange(benchmark::State& state) {
  Bench bench(64);
  HostTerminal& host = bench.host();
  drawText(host.frame.cells, 0);
  host.frame.cursor_visible = true;
  bench.render();
  const std::size_t before = bench.written();
  bool flip = false;
  for (auto _ : state) {
    // A keystroke: one character typed mid-screen, the cursor after it.
    host.frame.cellAt(100, 30).grapheme = flip ? "x" : "y";
    host.frame.cursor_col = flip ? 101 : 102;
    host.frame.cursor_row = 30;
    flip = !flip;
    bench.render();
  }
  const std::size_t bytes = bench.written() - before;
  state.counters["bytes"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenderOneCellChange);

void BM_RenderUnchangedFrame(benchmark::State& state) {
  Bench bench(64);
  HostTerminal& host = bench.host();
  drawText(host.frame.cells, 0);
  host.frame.cursor_visible = true;
  bench.render();
  const std::size_t before = bench.written();
  for (auto _ : state) bench.render();
  const std::size_t bytes = bench.written() - before;
  state.counters["bytes"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RenderUnchangedFrame);

} // namespace
