// hostile: crafted pane output, class by class, through the emulator.
//
//   hostile [-s KiB] [-g ROWSxCOLS] [-f FILE]... [CLASS...]
//
// Each class (all of them when none is named and no file is given) generates
// its own stream of about KiB kibibytes (default 512) and feeds it, in a
// child process of its own, in 4096-byte calls of Stream::nextSlice into a
// fresh 24x80 terminal with the workspace's budgets (16 MiB of pages,
// 10,000,000 bytes of images per screen). One line per class:
//
//   class=NAME bytes=SIZE chunks=N worst_ms=W total_ms=T rss_mib=R net_mib=M pages_mib=P bound_mib=B
//
// -f feeds a file the same way (a stream of tools/vtgen, say), into a
// terminal of 50x200 or -g, as ingest does, and prints its line with
// file=NAME in place of class=NAME.
//
// worst_ms is the slowest single chunk; rss_mib the child's peak resident
// memory and net_mib the same less the generated input; pages_mib the
// primary screen's page memory at the end and bound_mib 1.25 times that
// plus 8 MiB, the most the net figure may reach.

#include "core/allocator.h"
#include "core/log.h"
#include "emulation/stream.h"
#include "emulation/terminal.h"
#include "graphics/command_parser.h"
#include "host/base64.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

using namespace tolvik;
using namespace tolvik::emulation;

constexpr std::size_t kChunk = 4096;
constexpr std::uint16_t kRows = 24;
constexpr std::uint16_t kCols = 80;

std::string apc(std::string_view body) { return "\x1b_" + std::string(body) + "\x1b\\"; }

std::string base64(std::string_view bytes) {
  std::string out(host::base64EncodedLength(bytes.size()), '\0');
  out.resize(host::base64Encode(bytes, out));
  return out;
}

// A zlib stream of `bytes` zeros, made in pieces.
std::string zlibZeros(std::size_t bytes) {
  z_stream zs{};
  deflateInit(&zs, 9);
  std::string out;
  std::vector<unsigned char> zeros(1 << 20, 0);
  std::vector<unsigned char> buf(1 << 16);
  std::size_t left = bytes;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t n = std::min(left, zeros.size());
    left -= n;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = zeros.data();
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = buf.data();
      zs.avail_out = static_cast<uInt>(buf.size());
      deflate(&zs, flush);
      out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&zs);
  return out;
}

// Repeats `unit(i)` until the stream holds `size` bytes, after `prefix`.
std::string until(std::size_t size, std::string prefix, const std::function<std::string(std::size_t)>& unit) {
  std::string out = std::move(prefix);
  for (std::size_t i = 0; out.size() < size; ++i) out += unit(i);
  return out;
}

const std::string kPixel = base64("abc"); // one rgb pixel

// 4096 images, each placed once (`virtual`: with U=1), all quiet.
std::string fullStore(bool virtual_placements, std::size_t placed) {
  std::string out;
  for (std::size_t id = 1; id <= 4096; ++id) {
    out += apc("Ga=t,q=2,f=24,s=1,v=1,i=" + std::to_string(id) + ";" + kPixel);
    if (id <= placed) out += apc("Ga=p,q=2,C=1,i=" + std::to_string(id) + (virtual_placements ? ",U=1" : ""));
  }
  return out;
}

struct Class {
  const char* name;
  std::function<std::string(std::size_t)> make;
};

const Class kClasses[] = {
    {"images_past_cap",
     [](std::size_t size) {
       return until(size, "", [](std::size_t) { return apc("Ga=T,q=2,f=24,s=1,v=1;" + kPixel); });
     }},
    {"placements_past_cap",
     [](std::size_t size) {
       return until(size, apc("Ga=t,q=2,f=24,s=1,v=1,i=1;" + kPixel),
                    [](std::size_t) { return apc("Ga=p,q=2,i=1"); });
     }},
    {"transmit_full_store",
     [](std::size_t size) {
       return until(size, fullStore(false, 4095), [](std::size_t i) {
         return apc("Ga=t,q=2,f=24,s=1,v=1,i=" + std::to_string(100'000 + i) + ";" + kPixel);
       });
     }},
    {"delete_all_full_store",
     [](std::size_t size) {
       return until(size, fullStore(true, 4096), [](std::size_t) { return apc("Ga=d,d=A,q=2"); });
     }},
    {"rep_ascii",
     [](std::size_t size) { return until(size, "a", [](std::size_t) { return "\x1b[65535b"; }); }},
    {"rep_wide",
     [](std::size_t size) { return until(size, "\xe7\x95\x8c", [](std::size_t) { return "\x1b[65535b"; }); }},
    {"placement_r65535",
     [](std::size_t size) {
       return until(size, apc("Ga=t,q=2,f=24,s=1,v=1,i=1;" + kPixel),
                    [](std::size_t) { return apc("Ga=p,q=2,i=1,p=1,c=1,r=65535"); });
     }},
    {"zlib_bomb",
     [](std::size_t size) {
       // 1 GiB of zeros for a 1500x1500 rgba image, in chunks of 4096 bytes.
       const std::string payload = base64(zlibZeros(std::size_t{1} << 30));
       std::string one;
       for (std::size_t at = 0; at < payload.size(); at += 4096) {
         const bool last = at + 4096 >= payload.size();
         const std::string keys = at == 0 ? "Ga=t,q=2,o=z,f=32,s=1500,v=1500,i=7,m=1"
                                  : last  ? "Gm=0"
                                          : "Gm=1";
         one += apc(keys + ";" + payload.substr(at, 4096));
       }
       return until(size, "", [&](std::size_t) { return one; });
     }},
    {"long_hyperlinks",
     [](std::size_t size) {
       return until(size, "", [](std::size_t i) {
         const std::string uri = "https://example.com/" + std::to_string(i) + "/" + std::string(1900, 'u');
         return "\x1b]8;;" + uri + "\x1b\\" + std::string(80, 'x') + "\x1b]8;;\x1b\\\r\n";
       });
     }},
    {"many_links",
     [](std::size_t size) {
       return until(size, "", [](std::size_t i) {
         return "\x1b]8;id=" + std::to_string(i) + ";https://l/" + std::to_string(i) + "\x1b\\w" +
                "\x1b]8;;\x1b\\ " + (i % 16 == 15 ? "\r\n" : "");
       });
     }},
};

struct Figures {
  double worst_ms = 0;
  double total_ms = 0;
  std::size_t chunks = 0;
  std::uint64_t page_size = 0;
};

// Read at its full size at once, so the input is held once, not grown.
bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(out.data(), size));
}

struct Geometry {
  std::uint16_t rows = kRows;
  std::uint16_t cols = kCols;
};

// Runs in the child: feeds the stream and reports through `fd`.
int runStream(const std::function<bool(std::string&)>& make, Geometry g, int fd) {
  setLogPathForTesting("/dev/null");
  setLogSinkForTesting([](void*, std::string_view) {}, nullptr);
  std::string bytes;
  if (!make(bytes)) return 1;
  Terminal::Options opts;
  opts.rows = g.rows;
  opts.cols = g.cols;
  auto made = Terminal::init(heapAllocator(), opts);
  if (!made) return 1;
  Terminal terminal = std::move(*made);
  Stream stream(terminal, heapAllocator(), graphics::kDefaultMaxPayloadBytes);
  Figures f;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const auto start = std::chrono::steady_clock::now();
    stream.nextSlice({p + at, std::min(kChunk, bytes.size() - at)});
    const auto stop = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(stop - start).count();
    f.worst_ms = std::max(f.worst_ms, ms);
    f.total_ms += ms;
    ++f.chunks;
  }
  f.page_size = terminal.screens.get(ScreenKey::primary)->pages.page_size;
  const std::uint64_t input = bytes.size();
  if (::write(fd, &f, sizeof f) != static_cast<ssize_t>(sizeof f)) return 1;
  if (::write(fd, &input, sizeof input) != static_cast<ssize_t>(sizeof input)) return 1;
  stream.deinit();
  terminal.deinit(heapAllocator());
  return 0;
}

// Feeds one stream in a child of its own, so its peak resident memory is its
// own, and prints its line; false when the child failed.
bool measure(const char* kind, const std::string& name, const std::function<bool(std::string&)>& make,
             Geometry g) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return false;
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(pipefd[0]);
    ::_exit(runStream(make, g, pipefd[1]));
  }
  ::close(pipefd[1]);
  Figures f;
  std::uint64_t input = 0;
  const bool got = ::read(pipefd[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f) &&
                   ::read(pipefd[0], &input, sizeof input) == static_cast<ssize_t>(sizeof input);
  ::close(pipefd[0]);
  int child = 0;
  rusage usage{};
  ::wait4(pid, &child, 0, &usage);
  if (!got || !WIFEXITED(child) || WEXITSTATUS(child) != 0) {
    std::printf("%s=%s failed\n", kind, name.c_str());
    return false;
  }
  constexpr double kMiB = 1024.0 * 1024.0;
  const double rss = static_cast<double>(usage.ru_maxrss) * 1024.0 / kMiB;
  const double net = rss - static_cast<double>(input) / kMiB;
  const double pages = static_cast<double>(f.page_size) / kMiB;
  std::printf("%s=%s bytes=%llu chunks=%zu worst_ms=%.2f total_ms=%.1f rss_mib=%.1f net_mib=%.1f "
              "pages_mib=%.1f bound_mib=%.1f\n",
              kind, name.c_str(), static_cast<unsigned long long>(input), f.chunks, f.worst_ms, f.total_ms,
              rss, net, pages, 1.25 * pages + 8.0);
  return true;
}

} // namespace

int main(int argc, char** argv) {
  std::size_t kib = 512;
  Geometry file_geometry{50, 200};
  std::vector<std::string> wanted;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
      kib = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "-f") == 0 && i + 1 < argc) {
      files.emplace_back(argv[++i]);
    } else if (std::strcmp(argv[i], "-g") == 0 && i + 1 < argc) {
      unsigned r = 0;
      unsigned c = 0;
      if (std::sscanf(argv[++i], "%ux%u", &r, &c) != 2 || r == 0 || c == 0 || r > 0xFFFF || c > 0xFFFF) {
        std::fprintf(stderr, "hostile: bad geometry %s\n", argv[i]);
        return 1;
      }
      file_geometry = {static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(c)};
    } else {
      wanted.emplace_back(argv[i]);
    }
  }
  int status = 0;
  for (const std::string& path : files) {
    if (!measure(
            "file", path, [&path](std::string& out) { return readFile(path, out); }, file_geometry))
      status = 2;
  }
  if (!files.empty() && wanted.empty()) return status;
  for (const Class& c : kClasses) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), c.name) == wanted.end()) continue;
    const auto make = [&c, kib](std::string& out) {
      out = c.make(kib * 1024);
      return true;
    };
    if (!measure("class", c.name, make, Geometry{})) status = 2;
  }
  return status;
}
