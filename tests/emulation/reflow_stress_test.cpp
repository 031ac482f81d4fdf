// The column reflow under what programs really write: seeded random text
// (wide characters, combining marks, emoji, styles, links, prompt marks,
// readline's erased tails, erased and background cells) fed through the
// stream, then resizes to random widths and heights. After every resize the
// whole history, read as logical lines cell by cell (text, graphemes,
// style, link), must be what it was, every tracked pin on the cell it was
// on, and the list whole. Bounded in steps, so it runs with every test run.
#include "emulation/support/stream_fixture.h"

#include "screen/page_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tolvik::emulation::testing {
namespace {

using screen::Cell;
using screen::Page;
using screen::PageList;
using screen::PageListNode;
using screen::Pin;
using screen::Wide;

// What a reflow must carry of a cell: its content and background bits, the
// protection and semantic-content bits, its cluster, style and link.
struct CellKey {
  std::uint64_t bits = 0;
  std::u32string cluster;
  screen::Style style{};
  std::string link;

  // Blank as the row change counts it: a row of such cells under the cursor
  // may be dropped, background colour and all, so a line's blank tail is no
  // part of what must survive.
  bool trimmable() const { return (bits & 0x3u) >= 2 || (bits >> Cell::kContent & 0x1FFFFFu) == 0; }
  friend bool operator==(const CellKey&, const CellKey&) = default;
  friend std::ostream& operator<<(std::ostream& os, const CellKey& k) {
    os << std::hex << "{bits " << k.bits << std::dec << ", cluster " << k.cluster.size() << ", style "
       << (k.style == screen::Style{} ? "default" : "set") << ", link '" << k.link << "'}";
    return os;
  }
};

// The first cell where two lines differ, for a readable failure.
std::string firstDifference(const std::vector<CellKey>& got, const std::vector<CellKey>& want) {
  std::ostringstream os;
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  os << "lengths " << got.size() << " and " << want.size() << ", first difference at cell " << i;
  if (i < got.size()) os << ": got " << got[i];
  if (i < want.size()) os << ", want " << want[i];
  return os.str();
}

CellKey keyOf(const Page& page, const Cell& cell) {
  constexpr std::uint64_t kKept = ((std::uint64_t{1} << 26) - 1) | std::uint64_t{1} << Cell::kProtected |
                                  std::uint64_t{3} << Cell::kSemanticContent;
  CellKey k;
  k.bits = cell.bits & kKept;
  if (cell.hasGrapheme()) {
    if (const auto cps = page.lookupGrapheme(&cell)) k.cluster.assign(cps->begin(), cps->end());
  }
  if (cell.styleId() != 0) k.style = page.styleOf(cell.styleId());
  if (cell.hyperlink()) {
    if (const auto id = page.lookupHyperlink(&cell)) {
      const screen::HyperlinkEntry& e = page.hyperlinkEntry(*id);
      const auto uri = page.string(e.uri);
      k.link.assign(uri.begin(), uri.end());
      if (e.kind == screen::HyperlinkEntry::IdKind::explicit_) {
        const auto eid = page.string(e.explicit_id);
        k.link += "#id=" + std::string(eid.begin(), eid.end());
      }
    }
  }
  return k;
}

// A place in the text that no layout changes: the logical line and the
// index of the cell among the line's cells (spacers left out; a pin on a
// spacer head names the wide character after it).
struct TextPlace {
  std::size_t line = 0;
  std::size_t index = 0;
  friend bool operator==(const TextPlace&, const TextPlace&) = default;
};

struct History {
  std::vector<std::vector<CellKey>> lines;
  std::vector<TextPlace> pins; // in the order of the pins asked for
  std::vector<Pin> text_cells; // every cell with text, for placing pins
};

void endLine(History& h, std::vector<CellKey>& line) {
  while (!line.empty() && line.back().trimmable()) line.pop_back();
  h.lines.push_back(std::move(line));
  line.clear();
}

// Reads the whole list as logical lines; trailing empty cells of a line and
// empty lines after the last text are no part of it (a reflow drops them
// and growth brings blank rows back).
History readHistory(const PageList& list, const std::vector<Pin*>& pins) {
  std::map<std::pair<const PageListNode*, std::uint16_t>, std::vector<std::pair<std::uint16_t, std::size_t>>>
      by_row;
  for (std::size_t i = 0; i < pins.size(); ++i)
    by_row[{pins[i]->node, pins[i]->y}].emplace_back(pins[i]->x, i);

  History h;
  h.pins.resize(pins.size());
  std::vector<CellKey> line;
  for (PageListNode* n = list.first; n != nullptr; n = n->next) {
    const Page& page = n->page;
    for (std::uint16_t y = 0; y < page.size.rows; ++y) {
      const screen::Row* row = page.getRow(y);
      const auto cells = page.getCells(row);
      const auto found = by_row.find({n, y});
      std::size_t count = line.size();
      for (std::uint16_t x = 0; x < cells.size(); ++x) {
        if (found != by_row.end()) {
          for (const auto& [px, i] : found->second)
            if (px == x) h.pins[i] = {h.lines.size(), count};
        }
        const Cell& c = cells[x];
        if (c.wide() == Wide::spacer_head || c.wide() == Wide::spacer_tail) continue;
        if (c.hasText()) h.text_cells.push_back({n, y, x});
        line.push_back(keyOf(page, c));
        ++count;
      }
      if (!row->wrap()) endLine(h, line);
    }
  }
  // A last row with wrap set (its blank continuation dropped by a row
  // change) ends the last line too.
  if (!line.empty()) endLine(h, line);
  while (!h.lines.empty() && h.lines.back().empty()) h.lines.pop_back();
  return h;
}

// One chunk of program output: a random mix of what shells, editors and
// pagers write.
std::string randomOutput(std::mt19937& rng) {
  static const char* const kTokens[] = {
      "\xe4\xb8\xad",                     // a wide character
      "\xe5\xad\x97\xe5\xad\x97",         // two of them
      "e\xcc\x81",                        // a combining mark
      "\xf0\x9f\x98\x80",                 // an emoji
      "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", // an emoji with a skin tone
      "\x1b[31m",
      "\x1b[1;4m",
      "\x1b[38;2;1;2;3m",
      "\x1b[48;5;100m",
      "\x1b[0m",
      "\x1b[7;3m",
      "\x1b]8;;http://e.x/a\x1b\\",
      "\x1b]8;id=k;http://e.x/b\x1b\\",
      "\x1b]8;;\x1b\\",
      "\r\n\x1b]133;A\x07$ \x1b]133;B\x07",
      "\x1b]133;C\x07\r\n",
      "\r\n",
      "\r\n\r\n",
      "\r\x1b[K\r\n",
      "\r\x1b[K", // readline erasing a wrapped tail
      "\x1b[K",
      "\x1b[5X",
      "\x1b[3D",
      "\x1b[A",
      "\x1b[2B",
      "\t",
      "\x1b[44m\x1b[K\x1b[0m", // background-only cells
      "\x1b[1\"q*\x1b[0\"q",   // a protected cell
  };
  std::string out;
  const int tokens = 1 + static_cast<int>(rng() % 25);
  for (int i = 0; i < tokens; ++i) {
    if (rng() % 2 == 0) {
      const int n = 1 + static_cast<int>(rng() % 60);
      for (int k = 0; k < n; ++k) out.push_back(static_cast<char>('a' + rng() % 26));
    } else {
      out += kTokens[rng() % std::size(kTokens)];
    }
  }
  return out;
}

std::uint16_t randomCols(std::mt19937& rng) {
  // Narrow widths make the most wraps; the workspace never goes below 2.
  return static_cast<std::uint16_t>(rng() % 3 == 0 ? 2 + rng() % 12 : 2 + rng() % 299);
}

TEST(ReflowStress, HistoryAndPinsSurviveEveryResize) {
  constexpr int kSeeds = 12;
  constexpr int kSteps = 20;
  constexpr std::size_t kPins = 200;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    StreamFixture f(randomCols(rng), static_cast<std::uint16_t>(2 + rng() % 30));
    PageList& list = f.terminal.primaryScreen().pages;
    std::vector<Pin*> pins;
    const auto untrackAll = [&] {
      for (Pin* p : pins) list.untrackPin(p);
      pins.clear();
    };
    for (int step = 0; step < kSteps; ++step) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", step " << step);
      if (step == 0 || rng() % 2 == 0) {
        // New text overwrites what the pins were on: place them afresh.
        untrackAll();
        f.feed(randomOutput(rng));
        const History placed = readHistory(list, pins);
        for (std::size_t i = 0; i < kPins && !placed.text_cells.empty(); ++i) {
          const auto made = list.trackPin(placed.text_cells[rng() % placed.text_cells.size()]);
          ASSERT_TRUE(made.has_value());
          pins.push_back(*made);
        }
      }
      const History before = readHistory(list, pins);
      // The shell redraws nothing here: its prompt rows must stay.
      f.terminal.flags.shell_redraw = ShellRedraw::false_;
      const std::uint16_t cols = randomCols(rng);
      const auto rows = static_cast<std::uint16_t>(2 + rng() % 40);
      ASSERT_TRUE(f.terminal.resize(heapAllocator(), cols, rows).has_value()) << cols << "x" << rows;

      ASSERT_TRUE(list.verifyIntegrity().has_value());
      for (const PageListNode* n = list.first; n != nullptr; n = n->next)
        ASSERT_TRUE(n->page.verifyIntegrity(heapAllocator()).has_value());
      const History after = readHistory(list, pins);
      ASSERT_EQ(after.lines.size(), before.lines.size()) << "to " << cols << "x" << rows;
      for (std::size_t l = 0; l < before.lines.size(); ++l)
        ASSERT_TRUE(after.lines[l] == before.lines[l])
            << "line " << l << " at " << cols << "x" << rows << ": "
            << firstDifference(after.lines[l], before.lines[l]);
      ASSERT_EQ(after.pins, before.pins) << "to " << cols << "x" << rows;
    }
    untrackAll();
  }
}

// The reproducer of a merged history: readline erases the wrapped tail of a
// command line (EL at column 0 of the continuation row), which leaves an
// empty continuation row that still ends the line.
TEST(ReflowStress, AnErasedWrappedTailKeepsTheNextLineApart) {
  StreamFixture f(80, 6);
  f.feed(std::string(100, 'a') + "\r\x1b[K\r\nnext line\r\n");
  const std::vector<std::string> want = {std::string(80, 'a'), "next line"};
  ASSERT_TRUE(f.terminal.resize(heapAllocator(), 120, 6).has_value());
  EXPECT_EQ(f.rows(), want);
  ASSERT_TRUE(f.terminal.resize(heapAllocator(), 40, 6).has_value());
  EXPECT_EQ(f.rows(), (std::vector<std::string>{std::string(40, 'a'), std::string(40, 'a'), "next line"}));
  ASSERT_TRUE(f.terminal.resize(heapAllocator(), 80, 6).has_value());
  EXPECT_EQ(f.rows(), want);
}

} // namespace
} // namespace tolvik::emulation::testing
