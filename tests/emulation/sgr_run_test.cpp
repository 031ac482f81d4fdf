// Runs of SGR sequences with nothing between them, as curses programs send a
// style (ESC[0;1m ESC[37m ESC[47m): the slice loop applies each one knowing
// the next and leaves a style the next one replaces unstored when its store
// would be undone. Differential: the same bytes through the slice loop
// (whole, and cut into calls so that runs break at call ends) and through
// the parser one byte at a time, where every sequence is dispatched and
// stored on its own, must leave the same cells, the same style ids and the
// same style sets: ids, counts, table slots, probe statistics, capacities,
// and the same log lines.
#include "emulation/support/page_dump.h"
#include "emulation/support/stream_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::emulation {
namespace {

using testing::StreamFixture;

// Every field of every page's style set, and the page capacities.
std::vector<std::uint64_t> styleSets(const Terminal& t) {
  std::vector<std::uint64_t> out;
  const screen::Screen& s = t.activeScreen();
  for (const screen::PageListNode* node = s.pages.first; node != nullptr; node = node->next) {
    const screen::Page& page = node->page;
    const screen::Capacity& cap = page.capacity;
    out.insert(out.end(),
               {cap.cols, cap.rows, cap.styles, cap.hyperlink_bytes, cap.grapheme_bytes, cap.string_bytes});
    const screen::StyleSet& set = page.styles;
    out.insert(out.end(), {set.living, set.next_id, set.max_psl});
    out.insert(out.end(), set.psl_stats.begin(), set.psl_stats.end());
    const std::byte* base = page.base();
    const std::uint16_t* table = set.table.ptr(base);
    out.insert(out.end(), table, table + set.layout().table_cap);
    for (std::uint32_t id = 0; id < set.capacity(); ++id) {
      const auto& item = set.item(base, static_cast<std::uint16_t>(id));
      out.insert(out.end(), {item.bucket, item.psl, item.ref_count, screen::Style::hash(item.value)});
    }
  }
  const screen::Cursor& c = s.cursor;
  out.insert(out.end(), {c.style_id, screen::Style::hash(c.style), c.ids_page_serial});
  return out;
}

struct Outcome {
  std::vector<std::uint64_t> cells;
  std::vector<std::uint64_t> sets;
  std::vector<std::string> log;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome outcomeOf(StreamFixture& f) {
  return {testing::pageDump(f.terminal), styleSets(f.terminal), f.takeLog()};
}

constexpr StreamFixture::Options kShape{24, 6, nullptr};

Outcome bytewise(std::string_view bytes) {
  StreamFixture f(kShape);
  for (char c : bytes) f.stream->next(static_cast<std::uint8_t>(c));
  return outcomeOf(f);
}

Outcome sliced(std::string_view bytes, std::size_t call) {
  StreamFixture f(kShape);
  for (std::size_t at = 0; at < bytes.size(); at += call) f.feed(bytes.substr(at, call));
  return outcomeOf(f);
}

// One SGR parameter list: resets, flags, palette and direct colours from a
// small range (so that styles repeat and come back after dying) or a wide
// one (so that sets fill and pages grow).
std::string sgrList(std::mt19937& rng, bool wide) {
  const unsigned colours = wide ? 256 : 4;
  std::string out;
  const unsigned n = rng() % 4;
  for (unsigned i = 0; i < n; ++i) {
    if (i != 0) out += ';';
    switch (rng() % 12) {
    case 0: out += "0"; break;
    case 1: out += std::to_string(1 + rng() % 9); break;
    case 2: out += "22"; break;
    case 3: out += std::to_string(30 + rng() % 8); break;
    case 4: out += std::to_string(40 + rng() % 8); break;
    case 5: out += "38;5;" + std::to_string(rng() % colours); break;
    case 6: out += "48;5;" + std::to_string(rng() % colours); break;
    case 7:
      out += "38;2;" + std::to_string(rng() % colours) + ";" + std::to_string(rng() % colours) + ";7";
      break;
    case 8: out += "39"; break;
    case 9: out += "49"; break;
    case 10: out += "27"; break;
    default: out += "38;2;1"; break; // incomplete: only 38 consumed
    }
  }
  return out;
}

// Pane output that changes style every few cells: runs of one to four SGR
// sequences, text, and erases and clears that release styles (dead items
// that a later style's insertion may take over), with now and then a
// sequence with colon sub-parameters or a style with nothing printed in it.
std::string corpus(std::size_t min_bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  static const char* const kOther[] = {
      "\x1b[K",    "\x1b[2K", "\x1b[3X",   "\x1b[H",   "\x1b[2J",           "\r\n",  "\r\n",
      "\x1b[3;5H", "\x1b[1K", "\x1b[4:3m", "\x1b[?5m", "\x1b[38:2::1:2:3m", "\x1b[J"};
  while (out.size() < min_bytes) {
    const bool wide = rng() % 3 == 0;
    const unsigned run = 1 + rng() % 4;
    for (unsigned i = 0; i < run; ++i) out += "\x1b[" + sgrList(rng, wide) + "m";
    if (rng() % 5 != 0) out.append(1 + rng() % 6, static_cast<char>('a' + rng() % 26));
    if (rng() % 3 == 0) out += kOther[rng() % std::size(kOther)];
  }
  return out;
}

TEST(SgrRun, SameCellsIdsAndStyleSetsAsEverySequenceStoredOnItsOwn) {
  for (unsigned seed = 0; seed < 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string bytes = corpus(40000, seed);
    const Outcome expected = bytewise(bytes);
    for (std::size_t call : {bytes.size(), std::size_t{4096}, std::size_t{37}}) {
      SCOPED_TRACE("calls of " + std::to_string(call));
      EXPECT_TRUE(sliced(bytes, call) == expected);
    }
  }
}

// A screen redrawn over and over with the same few runs, as a curses
// program draws its boxes and menus: each run met again is carried out
// from what it did before while that still holds, and the full way once
// the set has changed under it (styles killed by erases and clears and
// stored again, new colours filling the set and growing the page). A third
// of the runs start with the same reset, and lone sequences come before
// other controls.
std::string redraws(std::size_t min_bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> runs;
  for (unsigned i = 0; i < 12; ++i) {
    std::string run = i % 3 == 0 ? "\x1b[m" : "";
    const unsigned lists = 2 + rng() % 4;
    for (unsigned k = 0; k < lists; ++k) run += "\x1b[" + sgrList(rng, false) + "m";
    runs.push_back(run);
  }
  static const char* const kOther[] = {"\x1b[K",    "\x1b[2K", "\x1b[5X", "\x1b[H",  "\x1b[2J",       "\r\n",
                                       "\x1b[4;9H", "\x1b(0",  "\x1b(B",  "\x1b[1K", "\x1b[1m\x1b[3C"};
  std::string out;
  while (out.size() < min_bytes) {
    out += runs[rng() % runs.size()];
    out.append(1 + rng() % 3, static_cast<char>('a' + rng() % 4));
    if (rng() % 4 == 0) out += kOther[rng() % std::size(kOther)];
    if (rng() % 40 == 0) out += "\x1b[38;5;" + std::to_string(rng() % 256) + "mz";
  }
  return out;
}

TEST(SgrRun, RunsMetAgainLeaveWhatEverySequenceStoredOnItsOwnLeaves) {
  for (unsigned seed = 0; seed < 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string bytes = redraws(30000, seed);
    const Outcome expected = bytewise(bytes);
    for (std::size_t call : {bytes.size(), std::size_t{4096}, std::size_t{61}}) {
      SCOPED_TRACE("calls of " + std::to_string(call));
      EXPECT_TRUE(sliced(bytes, call) == expected);
    }
  }
}

// The runs a curses program sends, each list of one colour, a reset, or a
// reset to bold: the shapes the run applies inline.
TEST(SgrRun, CursesRunsLeaveWhatEverySequenceStoredOnItsOwnLeaves) {
  const std::string_view bytes = "\x1b[0;1m\x1b[37m\x1b[47mab\x1b[0m\x1b[30m\x1b[47mcd"
                                 "\x1b[0;1m\x1b[34m\x1b[44mef\x1b[36m\x1b[44mgh\x1b[39;49m\x1b[0;1mij"
                                 "\x1b[97m\x1b[40mkl\x1b[0m\x1b[m";
  EXPECT_TRUE(sliced(bytes, bytes.size()) == bytewise(bytes));
}

// The cases the run must not pass: a style whose insertion would take over
// a dead item (the id it got stays behind, dead, under a lower id), a run
// ending in the default style (the dropped style stays in the set as dead
// until a later addition), a style passed through twice, and a full set,
// where storing the in-between style grows the page.
TEST(SgrRun, RunsThatMustStoreTheInBetweenStyle) {
  const std::string_view cases[] = {
      // Red printed and erased: a dead item; then bold in between.
      "\x1b[31mab\x1b[0m\x1b[2K\x1b[1m\x1b[31m\x1b[44mx",
      "\x1b[1m\x1b[0mx\x1b[1m\x1b[mx",
      "\x1b[1m\x1b[2m\x1b[1mx\x1b[1m\x1b[1;2mx",
      "\x1b[33m\x1b[33;1m\x1b[0;33m\x1b[44mx",
  };
  for (std::string_view bytes : cases) {
    SCOPED_TRACE(testing::shown(bytes));
    const Outcome expected = bytewise(bytes);
    EXPECT_TRUE(sliced(bytes, bytes.size()) == expected);
  }
  // A set filled to its capacity with live styles, then a run whose
  // in-between styles are new.
  std::string fill;
  for (unsigned i = 0; i < 300; ++i)
    fill += "\x1b[38;5;" + std::to_string(i % 256) + ";48;5;" + std::to_string(i / 256) + "mx";
  const std::string bytes = fill + "\x1b[1m\x1b[3m\x1b[4m\x1b[41mx\x1b[7m\x1b[8m\x1b[0mx";
  const Outcome expected = bytewise(bytes);
  ASSERT_FALSE(expected.log.empty()); // the pages grew
  EXPECT_TRUE(sliced(bytes, bytes.size()) == expected);
}

// A page that can neither grow nor split (one row, its style set at its
// largest) and holds as many styles as it can, among them italic and bold
// italic red, the cursor's style italic: a new style in the middle of a run
// is refused, its own list is applied again attribute by attribute from the
// style before it, and the lists after it start from what that left.
Outcome refusedRun(std::string_view bytes, bool whole) {
  StreamFixture f({24, 1, nullptr});
  f.feed("\x1b[1;3;31mb\x1b[0;3mi");
  screen::Screen& s = f.terminal.activeScreen();
  while (s.cursor.page_pin->node->page.capacity.styles < 0xFFFF)
    EXPECT_TRUE(s.increaseCapacity(s.cursor.page_pin->node, screen::CapacityField::styles));
  screen::Page& page = s.cursor.page_pin->node->page;
  for (std::uint32_t i = 0;; ++i) {
    screen::Style style;
    style.fg_color =
        screen::Style::Color::rgb({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 9});
    if (!page.styles.add(page.base(), style)) break;
  }
  f.takeLog();
  if (whole) {
    f.feed(bytes);
  } else {
    for (char c : bytes) f.stream->next(static_cast<std::uint8_t>(c));
  }
  return outcomeOf(f);
}

TEST(SgrRun, AStyleRefusedInARunIsReplayedFromItsOwnList) {
  const std::string_view cases[] = {
      // Bold refused: the red after it goes on from italic, not from the
      // bold italic that would make the style the page holds.
      "\x1b[1m\x1b[31mx",
      "\x1b[1m\x1b[31m\x1b[44mx",
      // The reset fits (the default style), bold on it does not.
      "\x1b[0;1m\x1b[3m\x1b[32mx",
      // Refused, then a list that brings back the italic the page holds.
      "\x1b[7m\x1b[27m\x1b[0;3mx",
  };
  for (std::string_view bytes : cases) {
    SCOPED_TRACE(testing::shown(bytes));
    const Outcome expected = refusedRun(bytes, false);
    EXPECT_TRUE(refusedRun(bytes, true) == expected);
  }
}

} // namespace
} // namespace tolvik::emulation
