// The alternate screen and the saved cursor, bytes in: modes 47, 1047 and
// 1049 set and reset from either screen (which screen is shown, its rows,
// the cursor), what travels with a switch, a failed switch, and DECSC /
// DECRC in each of their forms with the character sets, origin mode and a
// pending wrap.
#include "emulation/support/stream_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolvik::emulation {
namespace {

using screen::Charset;
using screen::CharsetSlot;
using screen::CharsetState;
using testing::Pos;
using testing::shown;
using testing::StreamFixture;
using testing::streamLine;
using testing::SwitchAllocator;
using Lines = std::vector<std::string>;

bool onAlternate(const StreamFixture& f) { return f.terminal.screens.active_key == ScreenKey::alternate; }

// The primary screen holds "prim" and a cursor saved at (1, 1); the cursor
// stands at (6, 2).
constexpr std::string_view kOnPrimary = "prim\x1b[2;2H\x1b"
                                        "7\x1b[3;7H";
// From there, the alternate screen entered with 47 (nothing saved, nothing
// erased), "alt" written on it and its cursor at (2, 3).
constexpr std::string_view kOnAlternate = "\x1b[?47h\x1b[1;1Halt\x1b[4;3H";

TEST(ScreenSwitch, EveryVariantSetAndResetFromEitherScreen) {
  struct Case {
    std::string_view mode; // "47", "1047", "1049"
    bool set;
    bool from_alternate;
    bool ends_on_alternate;
    Lines rows;
    Pos cursor;
  };
  const Case cases[] = {
      // 47: a plain switch; the cursor travels, nothing is erased or saved.
      {"47", true, false, true, {}, {6, 2}},
      {"47", true, true, true, {"alt"}, {2, 3}},
      {"47", false, false, false, {"prim"}, {6, 2}},
      {"47", false, true, false, {"prim"}, {2, 3}},
      // 1047: the same, but leaving erases the alternate screen (below).
      {"1047", true, false, true, {}, {6, 2}},
      {"1047", true, true, true, {"alt"}, {2, 3}},
      {"1047", false, false, false, {"prim"}, {6, 2}},
      {"1047", false, true, false, {"prim"}, {2, 3}},
      // 1049: saves the cursor and erases when entering, restores when
      // leaving; already in place it still erases or restores.
      {"1049", true, false, true, {}, {6, 2}},
      {"1049", true, true, true, {}, {2, 3}},
      {"1049", false, false, false, {"prim"}, {1, 1}},
      {"1049", false, true, false, {"prim"}, {1, 1}},
  };
  for (const Case& c : cases) {
    const std::string seq = "\x1b[?" + std::string(c.mode) + (c.set ? "h" : "l");
    const std::string bytes =
        std::string(kOnPrimary) + (c.from_alternate ? std::string(kOnAlternate) : "") + seq;
    SCOPED_TRACE(shown(bytes));
    StreamFixture f(10, 5);
    f.feed(bytes);
    EXPECT_EQ(onAlternate(f), c.ends_on_alternate);
    EXPECT_EQ(f.rows(), c.rows);
    EXPECT_EQ(f.cursor(), c.cursor);
    EXPECT_EQ(f.takeLog(), Lines{});
    EXPECT_TRUE(f.replies().empty());
    EXPECT_TRUE(StreamFixture::sameBytewise({10, 5, nullptr}, bytes));
    // The primary screen is never written by a switch.
    f.feed("\x1b[?47l");
    EXPECT_EQ(f.rows(), Lines{"prim"});
  }
}

TEST(ScreenSwitch, WhatTheAlternateScreenKeeps) {
  struct Case {
    std::string_view bytes; // ends back on the alternate screen, with 47
    Lines rows;
  };
  const Case cases[] = {
      {"\x1b[?47htext\x1b[?47l\x1b[?47h", {"text"}},
      {"\x1b[?1047htext\x1b[?1047l\x1b[?47h", {}},       // erased when leaving
      {"\x1b[?1049htext\x1b[?1049l\x1b[?47h", {"text"}}, // erased when entering instead
      {"\x1b[?1049htext\x1b[?1049l\x1b[?1049h", {}},
      {"\x1b[?47htext\x1b[?1047l\x1b[?47h", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    StreamFixture f(10, 5);
    f.feed(c.bytes);
    EXPECT_TRUE(onAlternate(f));
    EXPECT_EQ(f.rows(), c.rows);
  }
}

TEST(ScreenSwitch, AFullScreenProgramLeavesThePrimaryScreenAsItWas) {
  StreamFixture f(10, 4);
  f.feed("one\r\ntwo\r\nthree\r\nfour\r\nfive\x1b[2;3H");
  const std::uint64_t primary_rows = f.terminal.primaryScreen().pages.total_rows;
  f.feed("\x1b[?1049h\x1b[Hfull\r\nscreen\r\n\r\n\r\n\r\n\r\nprogram");
  // The alternate screen has no scrollback.
  EXPECT_EQ(f.terminal.activeScreen().pages.total_rows, 4u);
  EXPECT_TRUE(f.terminal.activeScreen().no_scrollback);
  f.feed("\x1b[?1049l");
  EXPECT_FALSE(onAlternate(f));
  EXPECT_EQ(f.rows(), (Lines{"two", "three", "four", "five"}));
  EXPECT_EQ(f.cursor(), (Pos{2, 1}));
  EXPECT_EQ(f.terminal.primaryScreen().pages.total_rows, primary_rows);
  // Entering again: an erased screen, the primary cursor's position.
  f.feed("\x1b[?1049h");
  EXPECT_EQ(f.rows(), Lines{});
  EXPECT_EQ(f.cursor(), (Pos{2, 1}));
}

TEST(ScreenSwitch, TheCursorsAttributesAndCharacterSetsTravelButNotItsLink) {
  StreamFixture f(10, 5);
  f.feed("\x1b]8;;http://x\x1b\\\x1b[1;31m\x1b(0\x1b[5 q\x1b[1\"q\x1b[1;10Hz");
  const screen::Cursor before = f.terminal.activeScreen().cursor;
  ASSERT_TRUE(before.pending_wrap);
  f.feed("\x1b[?1047h");
  const screen::Screen& alt = f.terminal.activeScreen();
  ASSERT_TRUE(onAlternate(f));
  EXPECT_EQ(f.cursor(), (Pos{9, 0}));
  EXPECT_EQ(alt.cursor.style, before.style);
  EXPECT_NE(alt.cursor.style_id, 0); // stored in the alternate screen's page
  EXPECT_TRUE(alt.cursor.pending_wrap);
  EXPECT_TRUE(alt.cursor.protected_);
  EXPECT_EQ(alt.cursor.cursor_style, screen::CursorStyle::bar);
  EXPECT_EQ(alt.cursor.hyperlink_id, 0);
  EXPECT_EQ(alt.charset.at(CharsetSlot::g0), Charset::dec_special);
  // The link ended on the screen that was left, too.
  EXPECT_EQ(f.terminal.primaryScreen().cursor.hyperlink_id, 0);
  // The pending wrap came along: the next character wraps, in DEC graphics.
  f.feed("q");
  EXPECT_EQ(f.cell(0, 1), U'\u2500');
  EXPECT_EQ(f.styleAt(0, 1), before.style);
  // The image budget is the primary screen's.
  EXPECT_EQ(alt.kitty_images.total_limit, f.terminal.primaryScreen().kitty_images.total_limit);
}

TEST(ScreenSwitch, NoMemoryForTheAlternateScreenKeepsThePrimaryOne) {
  SwitchAllocator alloc;
  StreamFixture f({10, 5, &alloc});
  f.feed("prim");
  alloc.failing = true;
  f.feed("\x1b[?1049h\x1b[?47h\x1b[?1047hx");
  alloc.failing = false;
  EXPECT_FALSE(onAlternate(f));
  EXPECT_FALSE(f.terminal.screens.exists(ScreenKey::alternate));
  EXPECT_EQ(f.rows(), Lines{"primx"});
  const std::string line =
      "[warn] stream_terminal: error handling VT action action=set_mode err=error.OutOfMemory";
  EXPECT_EQ(f.takeLog(), (Lines{line, line, line}));
  // XTRESTORE of a mode whose switch fails logs under its own action.
  alloc.failing = true;
  f.feed("\x1b[?47s\x1b[?47r");
  alloc.failing = false;
  EXPECT_EQ(
      f.takeLog(),
      Lines{"[warn] stream_terminal: error handling VT action action=restore_mode err=error.OutOfMemory"});
  // With memory again the switch works.
  f.feed("\x1b[?47h");
  EXPECT_TRUE(onAlternate(f));
}

TEST(ScreenSwitch, FullResetReleasesTheAlternateScreen) {
  StreamFixture f(10, 5);
  f.feed("prim\x1b[?1049halt\x1b"
         "c");
  EXPECT_FALSE(onAlternate(f));
  EXPECT_FALSE(f.terminal.screens.exists(ScreenKey::alternate));
  f.feed("\x1b[?47h");
  EXPECT_EQ(f.rows(), Lines{});
}

// ---- saved cursor ----

TEST(SavedCursor, EverySaveFormPairsWithEveryRestoreForm) {
  const std::string_view saves[] = {"\x1b"
                                    "7",
                                    "\x1b[?1048h", "\x1b[s"};
  const std::string_view restores[] = {"\x1b"
                                       "8",
                                       "\x1b[?1048l", "\x1b[u"};
  for (std::string_view save : saves) {
    for (std::string_view restore : restores) {
      const std::string bytes =
          "\x1b[3;5H\x1b[4m\x1b)0\x0e" + std::string(save) + "\x1b[H\x1b[m\x1b)B\x0f" + std::string(restore);
      SCOPED_TRACE(shown(bytes));
      StreamFixture f(10, 5);
      f.feed(bytes);
      const screen::Screen& s = f.terminal.activeScreen();
      EXPECT_EQ(f.cursor(), (Pos{4, 2}));
      EXPECT_EQ(s.cursor.style.underline(), screen::Underline::single);
      EXPECT_EQ(s.charset.at(CharsetSlot::g1), Charset::dec_special);
      EXPECT_EQ(s.charset.gl, CharsetSlot::g1);
      EXPECT_EQ(f.takeLog(), Lines{});
      EXPECT_TRUE(StreamFixture::sameBytewise({10, 5, nullptr}, bytes));
    }
  }
}

TEST(SavedCursor, APendingWrapIsRestoredAndTakesEffect) {
  StreamFixture f(10, 5);
  f.feed("abcdefghij");
  ASSERT_TRUE(f.terminal.activeScreen().cursor.pending_wrap);
  f.feed("\x1b"
         "7\x1b[3;1H\x1b"
         "8");
  EXPECT_EQ(f.cursor(), (Pos{9, 0}));
  EXPECT_TRUE(f.terminal.activeScreen().cursor.pending_wrap);
  f.feed("k");
  EXPECT_EQ(f.rows(), (Lines{"abcdefghij", "k"}));
}

TEST(SavedCursor, OriginModeIsRestoredAndAddressesTheMarginsAgain) {
  StreamFixture f(10, 6);
  f.feed("\x1b[2;5r\x1b[?6h\x1b[2;3H");
  EXPECT_EQ(f.cursor(), (Pos{2, 2}));
  f.feed("\x1b"
         "7\x1b[?6l\x1b[1;1H\x1b"
         "8");
  EXPECT_TRUE(f.terminal.modes.get(Mode::origin));
  EXPECT_EQ(f.cursor(), (Pos{2, 2}));
  f.feed("\x1b[1;1H");
  EXPECT_EQ(f.cursor(), (Pos{0, 1})); // the top margin, as origin mode says
  // Saved without origin mode, restored it is off again.
  f.feed("\x1b[?6l\x1b"
         "7\x1b[?6h\x1b"
         "8");
  EXPECT_FALSE(f.terminal.modes.get(Mode::origin));
}

TEST(SavedCursor, NothingSavedRestoresTheDefaults) {
  StreamFixture f(10, 5);
  f.feed("\x1b[2;4r\x1b[?6h\x1b[2;2H\x1b[1;7m\x1b(0\x1b*A\x1bn\x1bN\x1b[1\"q\x1b"
         "8");
  const screen::Screen& s = f.terminal.activeScreen();
  EXPECT_EQ(f.cursor(), (Pos{0, 0}));
  EXPECT_TRUE(s.cursor.style.isDefault());
  EXPECT_EQ(s.cursor.style_id, 0);
  EXPECT_EQ(s.charset, CharsetState{});
  EXPECT_FALSE(f.terminal.modes.get(Mode::origin));
  EXPECT_FALSE(s.cursor.protected_);
  EXPECT_FALSE(s.cursor.pending_wrap);
}

TEST(SavedCursor, EachScreenKeepsItsOwn) {
  StreamFixture f(10, 5);
  f.feed("\x1b[2;2H\x1b"
         "7\x1b[?47h\x1b[4;4H\x1b"
         "7\x1b[H\x1b"
         "8");
  EXPECT_EQ(f.cursor(), (Pos{3, 3}));
  f.feed("\x1b[?47l\x1b"
         "8");
  EXPECT_EQ(f.cursor(), (Pos{1, 1}));
  // 1049 saves on the primary screen and restores there when leaving.
  f.feed("\x1b[5;5H\x1b[?1049h\x1b[1;1H\x1b"
         "7\x1b[?1049l");
  EXPECT_EQ(f.cursor(), (Pos{4, 4}));
}

} // namespace
} // namespace tolvik::emulation
