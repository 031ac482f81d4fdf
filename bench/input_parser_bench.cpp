// The tty reader's loop over a recorded-style stream: typing, arrow and
// kitty-protocol keys, and long runs of SGR mouse motion, parsed in 1024-byte
// reads with the incomplete tail carried over.

#include "host/input_parser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using tolvik::host::KeyTextBuffer;
using tolvik::host::parseInput;

std::string recordedStream() {
  std::string s;
  char report[32];
  for (int i = 0; i < 200; ++i) {
    s += "ls -la build";                   // typed text
    s += "\x1b[A\x1b[B\x1b[1;5C\x1bOH";    // arrows, ctrl-right, home
    s += "\x1b[97;5u\x1b[97;2u\x1b[13u";   // kitty keys
    s += "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad"; // non-ASCII text
    for (int m = 0; m < 40; ++m) {         // the pointer moving across a pane
      std::snprintf(report, sizeof report, "\x1b[<35;%d;%dM", 10 + m, 5 + m / 4);
      s += report;
    }
    s += "\x1b[<0;50;15M\x1b[<32;51;15M\x1b[<0;52;15m\x1b[<64;20;8M";
  }
  return s;
}

void BM_ParseRecordedStream(benchmark::State& state) {
  const std::string stream = recordedStream();
  KeyTextBuffer text{};
  std::uint8_t buffer[1024];
  std::size_t events = 0;
  for (auto _ : state) {
    std::size_t carry = 0;
    std::size_t fed = 0;
    while (fed < stream.size()) {
      const std::size_t n = std::min(sizeof buffer - carry, stream.size() - fed);
      std::memcpy(buffer + carry, stream.data() + fed, n);
      fed += n;
      std::span<const std::uint8_t> rest(buffer, carry + n);
      carry = 0;
      while (!rest.empty()) {
        tolvik::host::ParseResult r = parseInput(rest, nullptr, text);
        if (r.consumed == 0) {
          std::memmove(buffer, rest.data(), rest.size());
          carry = rest.size();
          break;
        }
        if (r.event) ++events;
        rest = rest.subspan(r.consumed);
      }
    }
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(stream.size()));
  state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_ParseRecordedStream);

} // namespace
