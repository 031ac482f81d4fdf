// The tty reader's byte handling on long input: a clipboard reply and a
// bracketed paste of several megabytes arriving in 4 KiB reads (the time
// must grow linearly with the length: compare the 4 MB and 16 MB runs), and
// key parsing on streams of legacy and of kitty-protocol keys, in
// nanoseconds per key.

#include "host/base64.h"
#include "host/input_reader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace tolvik;
using namespace tolvik::host;

constexpr std::size_t kReadSize = 4096;

struct Counts {
  std::size_t events = 0;
  std::size_t paste_bytes = 0;
};

bool countAndFree(void* context, const ParseResult& result) noexcept {
  auto* counts = static_cast<Counts*>(context);
  if (!result.event) return true;
  ++counts->events;
  if (const auto* paste = std::get_if<PasteText>(&*result.event)) {
    counts->paste_bytes += paste->bytes.size();
    if (!paste->bytes.empty()) heapAllocator().free(paste->bytes);
  }
  return true;
}

// Feeds `stream` through a fresh reader in reads of `kReadSize` bytes. A
// read never ends on a lone ESC, which would be the Escape key: terminals
// write a key's sequence whole.
Counts feed(const std::string& stream) {
  // The tty reader's bound on one sequence (EventLoop::kMaxSequenceSize).
  InputReader reader(&heapAllocator(), 16u << 20);
  Counts counts;
  std::string_view rest = stream;
  while (!rest.empty()) {
    const std::span<std::uint8_t> room = reader.space();
    std::size_t n = std::min({room.size(), kReadSize, rest.size()});
    while (n < rest.size() && n < room.size() && rest[n - 1] == '\x1b') ++n;
    std::memcpy(room.data(), rest.data(), n);
    rest.remove_prefix(n);
    if (!reader.feed(n, countAndFree, &counts)) std::abort();
  }
  return counts;
}

void BM_ReaderClipboardReply(benchmark::State& state) {
  const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
  const std::size_t payload = megabytes * 1'000'000;
  // A reply of `payload` base64 characters.
  std::string text(payload / 4 * 3, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  std::string reply = "\x1b]52;c;";
  std::string encoded(base64EncodedLength(text.size()), '\0');
  encoded.resize(base64Encode(text, encoded));
  reply += encoded + "\x1b\\";
  for (auto _ : state) {
    const Counts counts = feed(reply);
    if (counts.paste_bytes != text.size()) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply.size()));
}
BENCHMARK(BM_ReaderClipboardReply)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_ReaderBracketedPaste(benchmark::State& state) {
  const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
  std::string text(megabytes * 1'000'000, '\0');
  // Lines of text, with the odd escape byte a pasted file may hold.
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = i % 80 == 79 ? '\n' : static_cast<char>('a' + i % 26);
  for (std::size_t i = 1000; i < text.size(); i += 100'000) text[i] = '\x1b';
  const std::string paste = "\x1b[200~" + text + "\x1b[201~";
  for (auto _ : state) {
    const Counts counts = feed(paste);
    if (counts.paste_bytes != text.size()) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(paste.size()));
}
BENCHMARK(BM_ReaderBracketedPaste)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// Keys as a legacy terminal sends them: typing, arrows, modified keys,
// function keys, control keys, a little non-ASCII text.
std::string legacyKeys(std::size_t& keys) {
  std::string s;
  keys = 0;
  for (int i = 0; i < 2000; ++i) {
    s += "git commit -m 'fix'";                                                // 19 keys
    s += "\x1b[A\x1b[B\x1b[1;5C\x1b[1;5D\x1bOH\x1bOF\x1b[3~\x1b[5~\x1b[15;2~"; // 9 keys
    s += "\x03\x7f\x09\x0d\x1b"
         "b";                 // 5 keys (ESC b is Alt-b)
    s += "\xc3\xa9t\xc3\xa9"; // 3 keys
    keys += 19 + 9 + 5 + 3;
  }
  return s;
}

// The same keys in the kitty keyboard protocol (flags 29: every key an
// escape code, with associated text).
std::string kittyKeys(std::size_t& keys) {
  std::string s;
  keys = 0;
  char report[48];
  for (int i = 0; i < 2000; ++i) {
    for (const char c : std::string_view("git commit -m 'fix'")) {
      std::snprintf(report, sizeof report, "\x1b[%d;1;%du", c, c);
      s += report;
    }
    s += "\x1b[1;1A\x1b[1;1B\x1b[1;5C\x1b[1;5D\x1b[1;1H\x1b[1;1F\x1b[3;1~\x1b[5;1~\x1b[15;2~";
    s += "\x1b[99;5u\x1b[127;1u\x1b[9;1u\x1b[13;1u\x1b[98;3u";
    s += "\x1b[233;1;233u\x1b[116;1;116u\x1b[233;1;233u";
    keys += 19 + 9 + 5 + 3;
  }
  return s;
}

void parseKeys(benchmark::State& state, const std::string& stream, std::size_t keys) {
  std::size_t events = 0;
  for (auto _ : state) {
    const Counts counts = feed(stream);
    events = counts.events;
  }
  if (events != keys) {
    std::fprintf(stderr, "%zu events for %zu keys\n", events, keys);
    std::abort();
  }
  // Seconds per key (printed with an SI prefix: "40n" is 40 ns).
  state.counters["per_key"] = benchmark::Counter(
      static_cast<double>(keys), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}

void BM_ParseLegacyKeys(benchmark::State& state) {
  std::size_t keys = 0;
  const std::string stream = legacyKeys(keys);
  parseKeys(state, stream, keys);
}
BENCHMARK(BM_ParseLegacyKeys);

void BM_ParseKittyKeys(benchmark::State& state) {
  std::size_t keys = 0;
  const std::string stream = kittyKeys(keys);
  parseKeys(state, stream, keys);
}
BENCHMARK(BM_ParseKittyKeys);

} // namespace
