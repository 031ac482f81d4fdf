// The recorded corpus (bench/data/corpus: vim, less, man, htop, top, mc,
// nano, dialog, git log, ls, shell sessions) through the slice loop and its
// shortcuts (text under a translating character set in runs, the cursor's
// cached style ids, the redraw's CSI forms) against the general path: the
// same bytes one at a time through the parser and Terminal::print, with the
// cached style ids cleared before every byte, so every style goes through the
// set's full search. Both must leave the same cells (bit for bit: code
// point, width, style id, flags), the same style sets (ids, counts, values),
// the same screen as text with its styles, the same cursor and the same log.

#include "emulation/stream.h"
#include "emulation/support/stream_fixture.h"
#include "emulation/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tolvik::emulation {
namespace {

using Lines = std::vector<std::string>;
using testing::Pos;
using testing::StreamFixture;

struct Recording {
  std::string name;
  std::string bytes;
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

std::vector<Recording> corpus() {
  std::vector<Recording> out;
  for (const auto& entry : std::filesystem::directory_iterator(TOLVIK_CORPUS_DIR)) {
    if (entry.path().extension() != ".vt") continue;
    Recording r;
    r.name = entry.path().stem().string();
    const std::string size = r.name.substr(r.name.rfind('-') + 1);
    r.rows = static_cast<std::uint16_t>(std::stoi(size.substr(0, size.find('x'))));
    r.cols = static_cast<std::uint16_t>(std::stoi(size.substr(size.find('x') + 1)));
    std::ifstream in(entry.path(), std::ios::binary);
    r.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    out.push_back(std::move(r));
  }
  std::sort(out.begin(), out.end(), [](const Recording& a, const Recording& b) { return a.name < b.name; });
  return out;
}

// Every page of the active screen: its cells' bits and its style set.
std::vector<std::uint64_t> pageImage(const screen::Screen& s) {
  std::vector<std::uint64_t> out;
  for (const screen::PageListNode* node = s.pages.first; node != nullptr; node = node->next) {
    const screen::Page& page = node->page;
    out.push_back(page.size.rows);
    for (std::uint16_t y = 0; y < page.size.rows; ++y) {
      for (const screen::Cell& cell : page.getCells(page.getRow(y))) out.push_back(cell.bits);
    }
    const auto& styles = page.styles;
    out.push_back(styles.next_id);
    out.push_back(styles.living);
    for (std::uint16_t id = 1; id < styles.next_id; ++id) {
      const auto& item = styles.item(page.base(), id);
      out.push_back(item.ref_count);
      out.push_back(item.ref_count == 0 ? 0 : screen::Style::hash(item.value));
    }
  }
  return out;
}

struct Outcome {
  std::vector<std::uint64_t> pages;
  std::string screen;
  Pos cursor;
  bool pending_wrap = false;
  std::uint16_t style_id = 0;
  Lines log;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome outcomeOf(StreamFixture& f) {
  const screen::Screen& s = f.terminal.activeScreen();
  return {pageImage(s), f.vtExport(), f.cursor(), s.cursor.pending_wrap, s.cursor.style_id, f.takeLog()};
}

// The general path: bytes one at a time (UTF-8 through the stream's scalar
// decoder), the cached style ids forgotten before each.
Outcome general(const Recording& r, std::string_view bytes) {
  StreamFixture f(r.cols, r.rows);
  Stream& s = *f.stream;
  for (char ch : bytes) {
    f.terminal.screens.active_screen->cursor.style_id_cache = {};
    const auto b = static_cast<std::uint8_t>(ch);
    if (s.parser.state != Parser::State::ground) {
      s.next(b);
      continue;
    }
    s.utf8.feed(b, [&s](char32_t c) {
      if (c == 0x1B) s.enterEscape();
      else if (c < 0x20) s.execute(static_cast<std::uint8_t>(c));
      else s.handler.print(c);
    });
  }
  return outcomeOf(f);
}

// The slice loop, the bytes cut at `cuts` (ascending) and in calls of at
// most `chunk` bytes between them.
Outcome sliced(const Recording& r, std::string_view bytes, const std::vector<std::size_t>& cuts,
               std::size_t chunk = 4096) {
  StreamFixture f(r.cols, r.rows);
  std::size_t at = 0;
  auto feedTo = [&](std::size_t end) {
    for (; at < end; at = std::min(end, at + chunk)) f.feed(bytes.substr(at, std::min(end, at + chunk) - at));
  };
  for (std::size_t cut : cuts) feedTo(cut);
  feedTo(bytes.size());
  return outcomeOf(f);
}

TEST(CorpusData, EveryProgramIsRecorded) {
  std::vector<std::string> programs;
  for (const Recording& r : corpus()) programs.push_back(r.name.substr(0, r.name.rfind('-')));
  for (const char* p :
       {"vim", "less", "man", "htop", "top", "mc", "nano", "dialog", "git-log", "ls", "shell"})
    EXPECT_NE(std::find(programs.begin(), programs.end(), p), programs.end()) << p;
}

TEST(Corpus, SliceLoopLeavesWhatTheGeneralPathLeaves) {
  for (const Recording& r : corpus()) {
    SCOPED_TRACE(r.name);
    const Outcome want = general(r, r.bytes);
    // Whole, in the pty reader's calls, and in odd small calls that cut
    // sequences and characters everywhere.
    EXPECT_TRUE(sliced(r, r.bytes, {}, r.bytes.size()) == want);
    EXPECT_TRUE(sliced(r, r.bytes, {}) == want);
    EXPECT_TRUE(sliced(r, r.bytes, {}, 61) == want);
  }
}

// A window of each recording where a redraw is busiest (the first line
// drawing under DEC graphics when there is one early on, else a little way
// in), fed whole up to it and then split at every offset inside it. Every
// cut feeds the whole prefix again, so the window stays near the start.
TEST(Corpus, SplitAtEveryOffsetOfASample) {
  constexpr std::size_t kSample = 192;
  constexpr std::size_t kLatestWindow = 2048;
  for (const Recording& r : corpus()) {
    SCOPED_TRACE(r.name);
    std::size_t from = r.bytes.find("\x1b(0");
    if (from == std::string::npos || from > kLatestWindow) from = std::min(r.bytes.size() / 2, kLatestWindow);
    const std::size_t end = std::min(r.bytes.size(), from + kSample);
    // Enough after the window for the screen to settle into the same state.
    const std::string_view bytes = std::string_view(r.bytes).substr(0, std::min(r.bytes.size(), end + 512));
    const Outcome want = general(r, bytes);
    for (std::size_t cut = from; cut < end; ++cut) {
      const Outcome got = sliced(r, bytes, {cut});
      ASSERT_TRUE(got == want) << "cut at " << cut;
    }
  }
}

} // namespace
} // namespace tolvik::emulation
