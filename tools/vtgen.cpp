// vtgen: the benchmark streams of pane output, made from the checkout alone.
//
//   vtgen [-s SEED] [-g ROWSxCOLS] [-b BYTES] -o DIR [KIND...]
//
// Writes DIR/<file> for each KIND (every kind when none is named), each
// stream BYTES long (default 32 MiB; a stream ends after the record that
// reaches the length), laid out for a ROWSxCOLS terminal (default 50x200).
// The same seed, geometry and length give the same bytes on every machine:
// the generator uses its own pseudo-random numbers, nothing from the
// platform. Kinds and their files:
//
//   ascii    a-ascii.vt    plain ASCII lines
//   sgr      b-sgr.vt      dense SGR colour, 256-colour and RGB
//   unicode  c-unicode.vt  mixed scripts, wide characters, marks, emoji
//   cursor   d-cursor.vt   cursor addressing and erasing
//   mix      e-mix.vt      all of the above with OSC 8 links and prompts
//   ls       f-ls.vt       a colourised `ls -l`
//   gitlog   g-gitlog.vt   a `git log -p` with colours
//   editor   h-editor.vt   full-screen editor redraws
//   redraw   i-redraw.vt   coloured redraws of wide text at cursor moves
//
// Exit status 0, 1 when a file cannot be written, 2 on bad arguments.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (n > 0).
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }

private:
  std::uint64_t state_;
};

struct Geometry {
  unsigned rows = 50;
  unsigned cols = 200;
};

void appendNumber(std::string& out, unsigned v) { out += std::to_string(v); }

void word(std::string& out, Random& r, unsigned len) {
  for (unsigned i = 0; i < len; ++i) out.push_back(static_cast<char>('a' + r.below(26)));
}

void sgr(std::string& out, Random& r) {
  switch (r.below(5)) {
  case 0: out += "\x1b[" + std::to_string(30 + r.below(8)) + "m"; break;
  case 1: out += "\x1b[1;" + std::to_string(90 + r.below(8)) + "m"; break;
  case 2: out += "\x1b[38;5;" + std::to_string(r.below(256)) + "m"; break;
  case 3:
    out += "\x1b[38;2;" + std::to_string(r.below(256)) + ";" + std::to_string(r.below(256)) + ";" +
           std::to_string(r.below(256)) + "m";
    break;
  default: out += "\x1b[0m"; break;
  }
}

// Code points by script, as UTF-8: Latin with accents, Greek, Cyrillic,
// CJK (wide), Hangul (wide), combining marks, emoji (wide).
void unicodeChar(std::string& out, Random& r) {
  static const char* const kPieces[] = {
      "\xc3\xa9",  "\xc3\xbc",     "\xc3\xb1",         "\xce\xb1",         "\xce\xa9",     "\xd0\x96",
      "\xd1\x8f",  "\xe4\xb8\xad", "\xe6\x96\x87",     "\xe5\xad\x97",     "\xea\xb0\x80", "\xed\x95\x9c",
      "e\xcc\x81", "a\xcc\x8a",    "\xf0\x9f\x98\x80", "\xf0\x9f\x9a\x80", "\xe2\x9c\x93", "\xe2\x94\x80",
  };
  out += kPieces[r.below(sizeof kPieces / sizeof kPieces[0])];
}

// One record of each kind: a line, a screenful or a redraw.
void asciiRecord(std::string& out, Random& r, const Geometry& g) {
  unsigned left = 1 + r.below(g.cols);
  while (left > 0) {
    const unsigned n = 1 + r.below(left < 12 ? left : 12);
    word(out, r, n);
    left -= n;
    if (left > 0) {
      out.push_back(' ');
      --left;
    }
  }
  out += "\r\n";
}

void sgrRecord(std::string& out, Random& r, const Geometry& g) {
  for (unsigned w = 0, n = 1 + r.below(g.cols / 4 + 1); w < n; ++w) {
    sgr(out, r);
    word(out, r, 1 + r.below(6));
    out.push_back(' ');
  }
  out += "\x1b[0m\r\n";
}

void unicodeRecord(std::string& out, Random& r, const Geometry& g) {
  for (unsigned i = 0, n = 1 + r.below(g.cols / 2); i < n; ++i) {
    if (r.chance(30)) out.push_back(static_cast<char>(r.chance(15) ? ' ' : 'a' + r.below(26)));
    else unicodeChar(out, r);
  }
  out += "\r\n";
}

void cursorRecord(std::string& out, Random& r, const Geometry& g) {
  out += "\x1b[";
  appendNumber(out, 1 + r.below(g.rows));
  out.push_back(';');
  appendNumber(out, 1 + r.below(g.cols));
  out.push_back('H');
  switch (r.below(4)) {
  case 0: out += "\x1b[K"; break;
  case 1: out += "\x1b[" + std::to_string(1 + r.below(20)) + "X"; break;
  case 2: out += "\x1b[" + std::to_string(1 + r.below(5)) + "A"; break;
  default: break;
  }
  word(out, r, 1 + r.below(20));
}

void mixRecord(std::string& out, Random& r, const Geometry& g) {
  switch (r.below(6)) {
  case 0: asciiRecord(out, r, g); break;
  case 1: sgrRecord(out, r, g); break;
  case 2: unicodeRecord(out, r, g); break;
  case 3: cursorRecord(out, r, g); break;
  case 4:
    out += "\x1b]8;;https://example.test/";
    word(out, r, 8);
    out += "\x1b\\";
    word(out, r, 1 + r.below(30));
    out += "\x1b]8;;\x1b\\\r\n";
    break;
  default:
    out += "\x1b]133;A\x07\x1b[32muser@host\x1b[0m:\x1b[34m~/src\x1b[0m$ \x1b]133;B\x07";
    word(out, r, 2 + r.below(10));
    out += "\r\n\x1b]133;C\x07";
    break;
  }
}

void lsRecord(std::string& out, Random& r, const Geometry&) {
  static const char* const kModes[] = {"drwxr-xr-x", "-rw-r--r--", "-rwxr-xr-x", "lrwxrwxrwx"};
  static const char* const kColours[] = {"01;34", "0", "01;32", "01;36"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const unsigned kind = r.below(4);
  out += kModes[kind];
  out += " " + std::to_string(1 + r.below(9)) + " user user ";
  std::string size = std::to_string(r.below(1u << 20));
  out += std::string(size.size() < 8 ? 8 - size.size() : 0, ' ') + size;
  out += " ";
  out += kMonths[r.below(12)];
  out += " " + std::to_string(1 + r.below(28)) + " " + std::to_string(10 + r.below(14)) + ":" +
         std::to_string(10 + r.below(50)) + " ";
  out += "\x1b[";
  out += kColours[kind];
  out += "m";
  word(out, r, 3 + r.below(12));
  if (kind == 1) out += r.chance(50) ? ".c" : ".txt";
  out += "\x1b[0m";
  if (kind == 3) {
    out += " -> ";
    word(out, r, 6);
  }
  out += "\r\n";
}

void gitLogRecord(std::string& out, Random& r, const Geometry& g) {
  out += "\x1b[33mcommit ";
  for (int i = 0; i < 40; ++i) out.push_back("0123456789abcdef"[r.below(16)]);
  out +=
      "\x1b[m\r\nAuthor: A Developer <dev@example.test>\r\nDate:   Mon Jan 1 10:00:00 2024 +0000\r\n\r\n    ";
  word(out, r, 5 + r.below(30));
  out += "\r\n\r\n\x1b[1mdiff --git a/src/";
  std::string file;
  word(file, r, 6);
  out += file + ".cpp b/src/" + file + ".cpp\x1b[m\r\n\x1b[36m@@ -" + std::to_string(1 + r.below(500)) +
         ",7 +" + std::to_string(1 + r.below(500)) + ",8 @@\x1b[m\r\n";
  for (unsigned i = 0, n = 4 + r.below(12); i < n; ++i) {
    const unsigned k = r.below(3);
    out += k == 0 ? "\x1b[31m-" : k == 1 ? "\x1b[32m+" : " ";
    unsigned left = r.below(g.cols < 80 ? g.cols : 80);
    for (; left > 6; left -= 6) {
      word(out, r, 5);
      out.push_back(' ');
    }
    out += k < 2 ? "\x1b[m\r\n" : "\r\n";
  }
}

void editorRecord(std::string& out, Random& r, const Geometry& g) {
  // A redraw as editors do it: synchronized, every row addressed and
  // cleared, a status line in reverse video, the cursor put back.
  out += "\x1b[?2026h\x1b[?25l";
  for (unsigned y = 1; y < g.rows; ++y) {
    out += "\x1b[" + std::to_string(y) + ";1H";
    if (r.chance(10)) {
      out += "\x1b[34m~\x1b[m\x1b[K";
      continue;
    }
    out += "\x1b[33m" + std::string(4 - std::to_string(y).size(), ' ') + std::to_string(y) + "\x1b[m ";
    unsigned left = r.below(g.cols > 6 ? g.cols - 6 : 1);
    while (left > 8) {
      if (r.chance(20)) sgr(out, r);
      word(out, r, 6);
      out.push_back(' ');
      left -= 7;
    }
    out += "\x1b[m\x1b[K";
  }
  out += "\x1b[" + std::to_string(g.rows) + ";1H\x1b[7m -- INSERT -- ";
  word(out, r, 8);
  out += ".cpp\x1b[K\x1b[m";
  out += "\x1b[" + std::to_string(1 + r.below(g.rows - 1 > 0 ? g.rows - 1 : 1)) + ";" +
         std::to_string(6 + r.below(g.cols > 6 ? g.cols - 6 : 1)) + "H\x1b[?25h\x1b[?2026l";
}

// Mixed-width text redrawn in colour where the cursor is put, after an
// erase, insert or delete there: new characters land on the halves of wide
// ones and on cells of other colours, foreground and background.
void redrawRecord(std::string& out, Random& r, const Geometry& g) {
  out += "\x1b[";
  appendNumber(out, 1 + r.below(g.rows));
  out.push_back(';');
  appendNumber(out, 1 + r.below(g.cols));
  out.push_back('H');
  switch (r.below(3)) {
  case 0: sgr(out, r); break;
  case 1: out += "\x1b[" + std::to_string(40 + r.below(8)) + "m"; break;
  default: out += "\x1b[48;5;" + std::to_string(r.below(256)) + "m"; break;
  }
  // Erase to the end, the start or all of the line, or erase, insert or
  // delete a few cells.
  static const char* const kEdits[] = {"X", "@", "P"};
  out += "\x1b[";
  const unsigned edit = r.below(4);
  if (edit == 0) {
    appendNumber(out, r.below(3));
    out.push_back('K');
  } else {
    appendNumber(out, 1 + r.below(8));
    out += kEdits[edit - 1];
  }
  for (unsigned i = 0, n = 1 + r.below(20); i < n; ++i) {
    if (r.chance(60)) out.push_back(static_cast<char>('a' + r.below(26)));
    else unicodeChar(out, r);
  }
}

struct Kind {
  const char* name;
  const char* file;
  void (*record)(std::string&, Random&, const Geometry&);
};

constexpr Kind kKinds[] = {
    {"ascii", "a-ascii.vt", asciiRecord},
    {"sgr", "b-sgr.vt", sgrRecord},
    {"unicode", "c-unicode.vt", unicodeRecord},
    {"cursor", "d-cursor.vt", cursorRecord},
    {"mix", "e-mix.vt", mixRecord},
    {"ls", "f-ls.vt", lsRecord},
    {"gitlog", "g-gitlog.vt", gitLogRecord},
    {"editor", "h-editor.vt", editorRecord},
    {"redraw", "i-redraw.vt", redrawRecord},
};

bool writeStream(const Kind& kind, const std::string& dir, std::uint64_t seed, const Geometry& g,
                 std::uint64_t bytes) {
  const std::string path = dir + "/" + kind.file;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "vtgen: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // Each kind has its own sequence: adding a kind changes no other stream.
  const auto index = static_cast<std::uint64_t>(&kind - kKinds);
  Random r(seed ^ (0xD1B54A32D192ED03ull * (index + 1)));
  std::string chunk;
  std::uint64_t written = 0;
  bool ok = true;
  while (written < bytes && ok) {
    chunk.clear();
    while (chunk.size() < 65536 && written + chunk.size() < bytes) kind.record(chunk, r, g);
    ok = std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
    written += chunk.size();
  }
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "vtgen: cannot write %s\n", path.c_str());
  else std::printf("%s bytes=%llu\n", path.c_str(), static_cast<unsigned long long>(written));
  return ok;
}

int usage() {
  std::fprintf(stderr, "usage: vtgen [-s SEED] [-g ROWSxCOLS] [-b BYTES] -o DIR [KIND...]\nkinds:");
  for (const Kind& k : kKinds) std::fprintf(stderr, " %s", k.name);
  std::fprintf(stderr, "\n");
  return 2;
}

bool parseNumber(const char* s, std::uint64_t& out) {
  if (*s == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s, &end, 10);
  if (errno != 0 || *end != '\0' || s[0] == '-') return false;
  out = v;
  return true;
}

} // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 1;
  std::uint64_t bytes = 32ull << 20;
  Geometry g;
  std::string dir;
  std::vector<const Kind*> kinds;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "-s" && has_value) {
      if (!parseNumber(argv[++i], seed)) return usage();
    } else if (a == "-b" && has_value) {
      if (!parseNumber(argv[++i], bytes)) return usage();
    } else if (a == "-o" && has_value) {
      dir = argv[++i];
    } else if (a == "-g" && has_value) {
      unsigned rows = 0, cols = 0;
      char tail = 0;
      if (std::sscanf(argv[++i], "%ux%u%c", &rows, &cols, &tail) != 2 || rows < 2 || cols < 8 ||
          rows > 1000 || cols > 1000)
        return usage();
      g = {rows, cols};
    } else {
      const Kind* found = nullptr;
      for (const Kind& k : kKinds)
        if (a == k.name) found = &k;
      if (found == nullptr) return usage();
      kinds.push_back(found);
    }
  }
  if (dir.empty()) return usage();
  if (kinds.empty())
    for (const Kind& k : kKinds) kinds.push_back(&k);
  for (const Kind* k : kinds)
    if (!writeStream(*k, dir, seed, g, bytes)) return 1;
  return 0;
}
