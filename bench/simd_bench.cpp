// The vector byte routines on the inputs they meet: pane output in slices of
// 4096 bytes (plain ASCII, mixed Unicode, ASCII broken by escape sequences
// every few dozen bytes) and graphics payloads in base64.

#include "simd/ascii_words.h"
#include "simd/base64.h"
#include "simd/find_byte.h"
#include "simd/utf8.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tolvik::simd;

constexpr std::size_t kSlice = 4096;

const std::uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::string repeatTo(const std::string& unit, std::size_t length) {
  std::string out;
  while (out.size() < length) out += unit;
  out.resize(length);
  return out;
}

// A listing, as ls -l prints it.
std::string asciiText() {
  return repeatTo("drwxr-xr-x  2 user user  4096 Dec 15 03:15 build-output.log\r\n", kSlice);
}

// Latin with accents, Cyrillic, CJK and emoji in one text; cut at a
// sequence boundary so that nothing is held back.
std::string mixedText() {
  const std::string unit = "r\xc3\xa9sum\xc3\xa9 \xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "
                           "\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95 \xf0\x9f\x98\x80 ok\r\n";
  std::string text;
  while (text.size() + unit.size() <= kSlice) text += unit;
  return text;
}

// Text under dense colouring: an SGR sequence every 20-odd bytes.
std::string colouredText() { return repeatTo("\x1b[38;5;208mcolourful words\x1b[0m ", kSlice); }

void setBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

void BM_FindByte(benchmark::State& state) {
  const std::string text = asciiText();
  for (auto _ : state) benchmark::DoNotOptimize(simd_find_byte(0x1b, bytesOf(text), text.size()));
  setBytes(state, text.size());
}
BENCHMARK(BM_FindByte);

// The stream's text path: decode up to each ESC, step over the escape
// sequence (as the parser would), go on.
void decodeSlices(benchmark::State& state, const std::string& text) {
  std::vector<std::uint32_t> cps(kSlice);
  for (auto _ : state) {
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t count = 0;
      i += simd_utf8_decode_to_esc(bytesOf(text) + i, text.size() - i, cps.data(), &count);
      benchmark::DoNotOptimize(count);
      if (i < text.size() && text[i] == '\x1b') {
        const std::size_t end = text.find('m', i);
        i = end == std::string::npos ? text.size() : end + 1;
      } else {
        break;
      }
    }
    benchmark::ClobberMemory();
  }
  setBytes(state, text.size());
}
// A 200-column row of cells (the style, width and link bits of a cell and
// bit 0 of its tag clear) filled with a line of text, over and over: the
// store of a printed line.
void BM_StoreAsciiWords(benchmark::State& state) {
  constexpr std::uint64_t kMask = 0x0000'3FFF'FC00'0001ULL;
  const std::string line = repeatTo("the quick brown fox jumps over the lazy dog; ", 200);
  std::vector<std::uint64_t> row(line.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(simd_store_ascii_words(bytesOf(line), line.size(), row.data(), 0, 2, kMask, 0));
    benchmark::ClobberMemory();
  }
  setBytes(state, line.size());
}
BENCHMARK(BM_StoreAsciiWords);

void BM_DecodeToEscAscii(benchmark::State& state) { decodeSlices(state, asciiText()); }
void BM_DecodeToEscMixedUnicode(benchmark::State& state) { decodeSlices(state, mixedText()); }
void BM_DecodeToEscColoured(benchmark::State& state) { decodeSlices(state, colouredText()); }
BENCHMARK(BM_DecodeToEscAscii);
BENCHMARK(BM_DecodeToEscMixedUnicode);
BENCHMARK(BM_DecodeToEscColoured);

void decodeLossy(benchmark::State& state, const std::string& text) {
  std::vector<std::uint32_t> cps(text.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(utf8_decode_lossy(bytesOf(text), text.size(), cps.data()));
    benchmark::ClobberMemory();
  }
  setBytes(state, text.size());
}
void BM_DecodeLossyAscii(benchmark::State& state) { decodeLossy(state, asciiText()); }
void BM_DecodeLossyMixedUnicode(benchmark::State& state) { decodeLossy(state, mixedText()); }
void BM_DecodeLossyCjk(benchmark::State& state) {
  decodeLossy(state, repeatTo("\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95", 4092));
}
// Words of letters with combining marks, CJK, Hangul and emoji picked at
// random (seeded): text whose sequence lengths follow no pattern a branch
// predictor could learn, as a repeated sample's do.
void BM_DecodeLossyRandomScripts(benchmark::State& state) {
  const char* const kUnits[] = {"e",
                                "o\xcc\x81\xcd\x82",
                                "\xe4\xb8\xad",
                                "\xea\xb8\x80",
                                "\xf0\x9f\x98\x80",
                                "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",
                                "\xce\xb1",
                                " "};
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < kSlice - 16) text += kUnits[rng() % std::size(kUnits)];
  decodeLossy(state, text);
}
// Ill-formed bytes every 64 bytes: the chunk around each one goes sequence
// by sequence.
void BM_DecodeLossyIllFormed(benchmark::State& state) {
  std::string text = asciiText();
  for (std::size_t i = 0; i < text.size(); i += 64) text[i] = '\xff';
  decodeLossy(state, text);
}
// A recorded stream of mixed scripts (about a quarter of its 16-byte
// chunks hold an emoji), decoded the way the stream handler meets it: up to
// ESC in 4096-byte slices, the held-back end of a slice carried over. The
// path is taken from TOLVIK_BENCH_UNICODE_STREAM, by default the stream
// tools/vtgen writes as the README shows (build-rel/vtdata, the checkout the
// working directory); without it the benchmark is skipped.
void BM_DecodeToEscRecordedUnicode(benchmark::State& state) {
  const char* path = std::getenv("TOLVIK_BENCH_UNICODE_STREAM");
  std::ifstream file(path != nullptr ? path : "build-rel/vtdata/c-unicode.vt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (text.empty()) {
    state.SkipWithError("no recorded stream");
    return;
  }
  std::vector<std::uint32_t> cps(kSlice);
  for (auto _ : state) {
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t slice = std::min(kSlice, text.size() - i);
      std::size_t count = 0;
      const std::size_t consumed = simd_utf8_decode_to_esc(bytesOf(text) + i, slice, cps.data(), &count);
      benchmark::DoNotOptimize(count);
      benchmark::ClobberMemory();
      // ESC, or the end of the stream within a sequence: one byte on.
      i += consumed != 0 && (consumed == slice || text[i + consumed] != '\x1b') ? consumed : consumed + 1;
    }
  }
  setBytes(state, text.size());
}
BENCHMARK(BM_DecodeToEscRecordedUnicode)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DecodeLossyAscii);
BENCHMARK(BM_DecodeLossyMixedUnicode);
BENCHMARK(BM_DecodeLossyCjk);
BENCHMARK(BM_DecodeLossyRandomScripts);
BENCHMARK(BM_DecodeLossyIllFormed);

std::string base64Payload(std::size_t bytes, bool lineBreaks) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(1);
  std::string text;
  for (std::size_t i = 0; i < bytes / 3 * 4; ++i) {
    text.push_back(kAlphabet[rng() % 64]);
    if (lineBreaks && i % 76 == 75) text.push_back('\n');
  }
  return text;
}

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = base64Payload(static_cast<std::size_t>(state.range(0)), false);
  std::vector<std::uint8_t> out(text.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(base64_decode_bytes(bytesOf(text), text.size(), out.data()));
    benchmark::ClobberMemory();
  }
  setBytes(state, text.size());
}
BENCHMARK(BM_Base64Decode)->Arg(4096)->Arg(1 << 20);

// MIME-style line breaks every 76 characters: the block after each one goes
// character by character.
void BM_Base64DecodeLineBreaks(benchmark::State& state) {
  const std::string text = base64Payload(1 << 20, true);
  std::vector<std::uint8_t> out(text.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(base64_decode_bytes(bytesOf(text), text.size(), out.data()));
    benchmark::ClobberMemory();
  }
  setBytes(state, text.size());
}
BENCHMARK(BM_Base64DecodeLineBreaks);

// In place, as the graphics code decodes: each round decodes a fresh copy
// of a large payload (the copy is not timed).
void BM_Base64DecodeInPlace(benchmark::State& state) {
  const std::string text = base64Payload(1 << 20, false);
  std::vector<std::uint8_t> buffer(text.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(text.begin(), text.end(), buffer.begin());
    state.ResumeTiming();
    benchmark::DoNotOptimize(base64_decode_bytes(buffer.data(), buffer.size(), buffer.data()));
    benchmark::ClobberMemory();
  }
  setBytes(state, text.size());
}
BENCHMARK(BM_Base64DecodeInPlace);

} // namespace
