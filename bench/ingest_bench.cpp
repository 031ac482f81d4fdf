// The stream's whole path on samples of the five throughput streams (plain
// ASCII, dense SGR colour, mixed Unicode, cursor addressing, a shell-session
// mix; bench/data/README): each sample fed over and over in 4096-byte calls
// of Stream::nextSlice into one 50x200 terminal with the default scrollback
// budget. The ingest program measures the full 32 MiB streams; this keeps
// the path compiling and gives a quick figure per stream.

#include "core/allocator.h"
#include "core/log.h"
#include "emulation/stream.h"
#include "emulation/terminal.h"
#include "graphics/command_parser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace tolvik;
using namespace tolvik::emulation;

std::string sample(const char* name) {
  std::ifstream in(std::string(TOLVIK_BENCH_DATA_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_Ingest(benchmark::State& state, const char* name) {
  setLogPathForTesting("/dev/null");
  const std::string bytes = sample(name);
  if (bytes.empty()) {
    state.SkipWithError("sample missing");
    return;
  }
  Terminal::Options opts;
  opts.cols = 200;
  opts.rows = 50;
  Terminal terminal = std::move(*Terminal::init(heapAllocator(), opts));
  Stream stream(terminal, heapAllocator(), graphics::kDefaultMaxPayloadBytes);
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes.size(); at += 4096)
      stream.nextSlice({p + at, std::min<std::size_t>(4096, bytes.size() - at)});
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  stream.deinit();
  terminal.deinit(heapAllocator());
}

BENCHMARK_CAPTURE(BM_Ingest, ascii, "a-ascii.vt");
BENCHMARK_CAPTURE(BM_Ingest, sgr, "b-sgr.vt");
BENCHMARK_CAPTURE(BM_Ingest, unicode, "c-unicode.vt");
BENCHMARK_CAPTURE(BM_Ingest, cursor, "d-cursor.vt");
BENCHMARK_CAPTURE(BM_Ingest, mix, "e-mix.vt");

} // namespace
