// Mode 3 (132 or 80 columns) through the byte stream: only while mode 40
// allows it, and then the grid changes, the screen is erased and the cursor
// goes home; otherwise the mode's bit is cleared again and nothing changes.
#include "emulation/support/stream_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolvik::emulation {
namespace {

using testing::Pos;
using testing::StreamFixture;
using testing::SwitchAllocator;

std::vector<std::size_t> everyEighth(std::size_t cols) {
  std::vector<std::size_t> out;
  for (std::size_t c = 8; c + 1 < cols; c += 8) out.push_back(c);
  return out;
}

TEST(ColumnMode, SwitchesOnlyWhenAllowed) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::uint16_t cols;
    bool bit;
    bool erased;
    bool new_width; // the width changed on the way
  };
  const Case cases[] = {
      {"not allowed", "\x1b[?3h", 80, false, false, false},
      {"132 columns", "\x1b[?40h\x1b[?3h", 132, true, true, true},
      {"back to 80", "\x1b[?40h\x1b[?3h\x1b[?3l", 80, false, true, true},
      {"80 while at 80 still erases", "\x1b[?40h\x1b[?3l", 80, false, true, false},
      {"allowed, then forbidden again", "\x1b[?40h\x1b[?40l\x1b[?3h", 80, false, false, false},
      {"restored by XTRESTORE", "\x1b[?40h\x1b[?3h\x1b[?3s\x1b[?3l\x1b[?3r", 132, true, true, true},
  };
  // Text, a margin, a tab stop of the program's and the cursor away from
  // home, so that each part of the switch shows.
  const std::string scene = "hello\x1b[3;20r\x1b[1;5H\x1bH\x1b[5;10H";
  for (const Case& c : cases) {
    const std::string bytes = scene + std::string(c.bytes);
    StreamFixture f({.cols = 80, .rows = 24});
    f.feed(bytes);
    const Terminal& t = f.terminal;
    EXPECT_EQ(t.cols, c.cols) << c.name;
    EXPECT_EQ(t.rows, 24) << c.name;
    EXPECT_EQ(t.activeScreen().pages.cols, c.cols) << c.name;
    EXPECT_EQ(t.modes.get(Mode::column_132), c.bit) << c.name;
    if (c.erased) {
      EXPECT_EQ(f.rows(), std::vector<std::string>{}) << c.name;
      EXPECT_EQ(f.cursor(), (Pos{0, 0})) << c.name;
    } else {
      EXPECT_EQ(f.rows(), std::vector<std::string>{"hello"}) << c.name;
      EXPECT_EQ(f.cursor(), (Pos{9, 4})) << c.name;
    }
    if (c.new_width) {
      // The default stops and the whole screen as the region.
      EXPECT_EQ(f.state().tabstops, everyEighth(c.cols)) << c.name;
      EXPECT_EQ(t.scrolling_region, ScrollingRegion::full(c.cols, 24)) << c.name;
    } else {
      EXPECT_EQ(f.state().tabstops.front(), 4u) << c.name;
    }
    EXPECT_TRUE(f.takeLog().empty()) << c.name;
    EXPECT_TRUE(StreamFixture::sameBytewise({.cols = 80, .rows = 24}, bytes)) << c.name;
  }
}

TEST(ColumnMode, FailedResizeIsLoggedAndErasesNothing) {
  SwitchAllocator alloc;
  StreamFixture f({.cols = 80, .rows = 24, .alloc = &alloc});
  f.feed("hello\x1b[?40h");
  alloc.failing = true;
  f.feed("\x1b[?3h");
  alloc.failing = false;
  EXPECT_EQ(f.terminal.cols, 80);
  EXPECT_EQ(f.terminal.activeScreen().pages.cols, 80);
  EXPECT_EQ(f.rows(), std::vector<std::string>{"hello"});
  EXPECT_EQ(f.cursor(), (Pos{5, 0}));
  EXPECT_EQ(f.takeLog(),
            std::vector<std::string>{
                "[warn] stream_terminal: error handling VT action action=set_mode err=error.OutOfMemory"});
  // Memory again: the next switch goes through.
  f.feed("\x1b[?3h");
  EXPECT_EQ(f.terminal.cols, 132);
}

} // namespace
} // namespace tolvik::emulation
