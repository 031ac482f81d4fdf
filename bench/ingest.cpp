// ingest: how fast recorded pane output goes through the emulator.
//
//   ingest [-g ROWSxCOLS] [-n N] [-r BYTES] [-D] FILE...
//
// Each file is fed N times (default 1) in 4096-byte calls of
// Stream::nextSlice, as the pty reader posts it, into a fresh terminal of
// 50x200 (or -g) with the default scrollback budget. A file whose name ends
// in -ROWSxCOLS before its extension (the recorded corpus, bench/data/corpus)
// gets that size unless -g is given. -r repeats each file's bytes whole until
// they reach BYTES, so that short recordings run long enough to time. Only the feeding is
// timed: before the clock starts, the file is fed once and the terminal
// fully reset, so the page memory it needs is already in the pools. One line
// per file:
//
//   file=NAME bytes=SIZE MB/s=MEDIAN hash=HASH
//
// MB/s is the median of the N runs (10^6 bytes a second); HASH is FNV-1a of
// the final screen as text (-D's rows). -D also prints those rows, trailing
// blanks trimmed, then "cursor=X,Y" (0-based column, row). A failed action
// inside the emulator (the action error line of the log) is printed and the
// program exits with status 2; unreadable files and terminals that cannot be
// made exit with status 1.
//
// The streams to feed it come from tools/vtgen (reproducible by seed, at a
// given geometry, any length): `build-rel/tools/vtgen -o build-rel/vtdata`
// writes the five throughput kinds and three program-like ones; small
// samples of the five live in bench/data/*.vt.

#include "core/allocator.h"
#include "core/error.h"
#include "core/log.h"
#include "emulation/stream.h"
#include "emulation/terminal.h"
#include "graphics/command_parser.h"
#include "screen/formatter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace tolvik;
using namespace tolvik::emulation;

constexpr std::size_t kChunk = 4096;

struct Args {
  std::uint16_t rows = 50;
  std::uint16_t cols = 200;
  bool sized = false; // -g given
  unsigned runs = 1;
  std::size_t repeat_to = 0;
  bool dump = false;
  std::vector<std::string> files;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "ingest: %s\nusage: ingest [-g ROWSxCOLS] [-n N] [-r BYTES] [-D] FILE...\n", why);
  std::exit(1);
}

std::optional<unsigned long> number(std::string_view text, unsigned long max) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  unsigned long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (v == 0 || v > max) return std::nullopt;
  return v;
}

Args parseArgs(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "-D") {
      args.dump = true;
    } else if (a == "-g" || a == "-n" || a == "-r") {
      if (i + 1 == argc) usage("missing value");
      const std::string_view v = argv[++i];
      if (a == "-r") {
        const auto n = number(v, 999999999);
        if (!n) usage("bad -r");
        args.repeat_to = static_cast<std::size_t>(*n);
      } else if (a == "-n") {
        const auto n = number(v, 1000000);
        if (!n) usage("bad -n");
        args.runs = static_cast<unsigned>(*n);
      } else {
        const std::size_t x = v.find('x');
        const auto rows = x == std::string_view::npos ? std::nullopt : number(v.substr(0, x), 0xFFFF);
        const auto cols = x == std::string_view::npos ? std::nullopt : number(v.substr(x + 1), 0xFFFF);
        if (!rows || !cols) usage("bad -g (ROWSxCOLS)");
        args.rows = static_cast<std::uint16_t>(*rows);
        args.cols = static_cast<std::uint16_t>(*cols);
        args.sized = true;
      }
    } else if (a.starts_with("-") && a.size() > 1) {
      usage("unknown option");
    } else {
      args.files.emplace_back(a);
    }
  }
  if (args.files.empty()) usage("no file");
  return args;
}

// The first action error line of the run, if any.
struct Failures {
  std::string first;
  std::size_t count = 0;
};

void watchLog(void* context, std::string_view line) {
  if (line.find("error handling VT action") == std::string_view::npos) return;
  auto& f = *static_cast<Failures*>(context);
  if (f.count++ == 0) f.first = std::string(line);
}

void feed(Stream& stream, const std::string& bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t at = 0; at < bytes.size(); at += kChunk)
    stream.nextSlice({p + at, std::min(kChunk, bytes.size() - at)});
}

// The active rows as text, trailing blanks trimmed, and the cursor.
std::vector<std::string> screenRows(const Terminal& t) {
  const screen::Screen& s = t.activeScreen();
  std::vector<std::string> rows;
  for (std::uint16_t y = 0; y < t.rows; ++y) {
    const auto from = s.pages.pin({screen::PointTag::active, 0, y});
    const auto to = s.pages.pin({screen::PointTag::active, static_cast<std::uint16_t>(t.cols - 1), y});
    std::string row;
    if (from && to) {
      screen::ScreenFormatter f{&s};
      f.content = screen::ScreenFormatter::Content::of(screen::Selection::byValue(*from, *to));
      screen::BufferWriter out(heapAllocator());
      if (f.format(out)) row = std::string(out.bytes());
      out.deinit();
    }
    while (!row.empty() && (row.back() == ' ' || row.back() == '\n')) row.pop_back();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::uint64_t fnv1a(const std::vector<std::string>& rows) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::string& row : rows) {
    for (char c : row) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ULL;
    h = (h ^ '\n') * 0x100000001b3ULL;
  }
  return h;
}

// A row for a terminal to show: controls the screen may hold (DEL, the C1
// range, which are printed as characters) become '?'.
std::string shownRow(const std::string& row) {
  std::string out;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(row[i]);
    if (b < 0x20 || b == 0x7F) {
      out += '?';
    } else if (b == 0xC2 && i + 1 < row.size() && static_cast<std::uint8_t>(row[i + 1]) < 0xA0) {
      out += '?';
      ++i;
    } else {
      out += row[i];
    }
  }
  return out;
}

// The size a corpus recording carries in its name ("vim-43x132.vt").
std::optional<std::pair<std::uint16_t, std::uint16_t>> sizeInName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view size = name.substr(dash + 1);
  const std::size_t x = size.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto rows = number(size.substr(0, x), 0xFFFF);
  const auto cols = number(size.substr(x + 1), 0xFFFF);
  if (!rows || !cols) return std::nullopt;
  return std::pair{static_cast<std::uint16_t>(*rows), static_cast<std::uint16_t>(*cols)};
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

} // namespace

int main(int argc, char** argv) {
  const Args args = parseArgs(argc, argv);
  // Warnings about the streams' odd sequences are the program's normal
  // business; only the action error lines matter here.
  setLogPathForTesting("/dev/null");
  Failures failures;
  setLogSinkForTesting(&watchLog, &failures);

  for (const std::string& path : args.files) {
    std::string bytes;
    if (!readFile(path, bytes)) {
      std::fprintf(stderr, "ingest: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
    if (!bytes.empty() && bytes.size() < args.repeat_to) {
      const std::string once = bytes;
      while (bytes.size() < args.repeat_to) bytes += once;
    }
    std::uint16_t rows_wanted = args.rows;
    std::uint16_t cols_wanted = args.cols;
    if (const auto named = sizeInName(path); named && !args.sized) {
      rows_wanted = named->first;
      cols_wanted = named->second;
    }
    std::vector<double> rates;
    std::vector<std::string> rows;
    screen::Cursor cursor{};
    for (unsigned run = 0; run < args.runs; ++run) {
      Terminal::Options opts;
      opts.rows = rows_wanted;
      opts.cols = cols_wanted;
      auto made = Terminal::init(heapAllocator(), opts);
      if (!made) {
        const std::string_view name = errorName(made.error());
        std::fprintf(stderr, "ingest: cannot create a %ux%u terminal: error.%.*s\n", rows_wanted, cols_wanted,
                     static_cast<int>(name.size()), name.data());
        return 1;
      }
      Terminal terminal = std::move(*made);
      {
        // Warming: the pools end up holding the pages this input needs.
        Stream warm(terminal, heapAllocator(), graphics::kDefaultMaxPayloadBytes);
        feed(warm, bytes);
        warm.deinit();
        terminal.fullReset();
      }
      failures = {};
      Stream stream(terminal, heapAllocator(), graphics::kDefaultMaxPayloadBytes);
      const auto start = std::chrono::steady_clock::now();
      feed(stream, bytes);
      const auto stop = std::chrono::steady_clock::now();
      const double seconds = std::chrono::duration<double>(stop - start).count();
      rates.push_back(seconds > 0 ? static_cast<double>(bytes.size()) / seconds / 1e6 : 0.0);
      if (run + 1 == args.runs) {
        rows = screenRows(terminal);
        cursor = terminal.activeScreen().cursor;
      }
      stream.deinit();
      terminal.deinit(heapAllocator());
      if (failures.count > 0) {
        std::fprintf(stderr, "ingest: %s: the emulator failed (%zu action errors), first: %s\n", path.c_str(),
                     failures.count, failures.first.c_str());
        return 2;
      }
    }
    std::sort(rates.begin(), rates.end());
    const double median = rates.size() % 2 == 1 ? rates[rates.size() / 2]
                                                : (rates[rates.size() / 2 - 1] + rates[rates.size() / 2]) / 2;
    std::printf("file=%s bytes=%zu MB/s=%.1f hash=%016llx\n", path.c_str(), bytes.size(), median,
                static_cast<unsigned long long>(fnv1a(rows)));
    if (args.dump) {
      for (const std::string& row : rows) std::printf("%s\n", shownRow(row).c_str());
      std::printf("cursor=%u,%u\n", cursor.x, cursor.y);
    }
    std::fflush(stdout);
  }
  return 0;
}
