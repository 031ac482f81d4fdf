// What the peer ingest programs share with bench/ingest: the same command
// line (ingest [-g ROWSxCOLS] [-n N] [-r BYTES] FILE...), the size from a
// corpus name, the repetition to a size, 4096-byte calls, a warming feed
// before the clock starts, the median of N runs and the same output line
// (without the hash: the peers' screens are not this program's).
//
// A peer supplies one record with make(rows, cols), feed(bytes, n) and
// free(); each run makes a fresh terminal.

#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace peer {

// Lines of scrollback a peer keeps, whole cells included: about what the
// 16 MiB page budget holds at 80 columns.
constexpr int kScrollbackLines = 10000;
constexpr std::size_t kChunk = 4096;

inline bool sizeInName(const std::string& path, int& rows, int& cols) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (const auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  const auto dash = name.rfind('-');
  if (dash == std::string::npos) return false;
  int r = 0, c = 0;
  char tail = 0;
  if (std::sscanf(name.c_str() + dash + 1, "%dx%d%c", &r, &c, &tail) != 2 || r <= 0 || c <= 0) return false;
  rows = r;
  cols = c;
  return true;
}

template <class Terminal> int run(int argc, char** argv, const char* name) {
  int rows = 50, cols = 200, runs = 1;
  bool sized = false;
  std::size_t repeat_to = 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "-g" || a == "-n" || a == "-r") && i + 1 < argc) {
      const char* v = argv[++i];
      if (a == "-n") runs = std::max(1, std::atoi(v));
      if (a == "-r") repeat_to = std::strtoull(v, nullptr, 10);
      if (a == "-g") {
        if (std::sscanf(v, "%dx%d", &rows, &cols) != 2) return 1;
        sized = true;
      }
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [-g ROWSxCOLS] [-n N] [-r BYTES] FILE...\n", name);
    return 1;
  }
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read %s\n", name, path.c_str());
      return 1;
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string once = bytes;
    while (!once.empty() && bytes.size() < repeat_to) bytes += once;
    int r = rows, c = cols;
    if (!sized) sizeInName(path, r, c);
    const auto feedAll = [&](Terminal& t) {
      for (std::size_t at = 0; at < bytes.size(); at += kChunk)
        t.feed(bytes.data() + at, std::min(kChunk, bytes.size() - at));
    };
    std::vector<double> rates;
    for (int k = 0; k < runs; ++k) {
      {
        Terminal warm(r, c);
        feedAll(warm);
      }
      Terminal t(r, c);
      const auto start = std::chrono::steady_clock::now();
      feedAll(t);
      const auto stop = std::chrono::steady_clock::now();
      const double s = std::chrono::duration<double>(stop - start).count();
      rates.push_back(s > 0 ? static_cast<double>(bytes.size()) / s / 1e6 : 0.0);
    }
    std::sort(rates.begin(), rates.end());
    const std::size_t m = rates.size() / 2;
    const double median = rates.size() % 2 == 1 ? rates[m] : (rates[m - 1] + rates[m]) / 2;
    std::printf("file=%s bytes=%zu MB/s=%.1f\n", path.c_str(), bytes.size(), median);
    std::fflush(stdout);
  }
  return 0;
}

} // namespace peer
