// What setting, resetting and restoring a mode does besides its bit, bytes
// in: origin mode homes the cursor, mode 69 gives up the left and right
// margins, the mouse modes choose one tracking and one encoding, and
// XTRESTORE runs a mode's effect again with the saved value.
#include "emulation/support/stream_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolvik::emulation {
namespace {

using testing::Pos;
using testing::shown;
using testing::StreamFixture;
using Lines = std::vector<std::string>;

TEST(ModeEffects, OriginModeHomesTheCursorOnSetAndReset) {
  struct Case {
    std::string_view bytes;
    Pos cursor;
  };
  const Case cases[] = {
      {"\x1b[?6h", {0, 2}}, // the margins' top-left cell
      {"\x1b[?6h\x1b[3;3H\x1b[?6l", {0, 0}},
      {"\x1b[?6h\x1b[?6h", {0, 2}}, // set again: homed again
      {"\x1b[?6l", {0, 0}},         // reset while reset: homed as well
      {"\x1b[?69h\x1b[3;6s\x1b[7;7H\x1b[?6h", {2, 2}},
      {"\x1b[?6s\x1b[?6h\x1b[5;5H\x1b[?6r", {0, 0}}, // the saved reset homes too
  };
  for (const Case& c : cases) {
    const std::string bytes = "\x1b[3;5r\x1b[4;7H" + std::string(c.bytes);
    SCOPED_TRACE(shown(bytes));
    StreamFixture f(10, 6);
    f.feed(bytes);
    EXPECT_EQ(f.cursor(), c.cursor);
    EXPECT_FALSE(f.terminal.activeScreen().cursor.pending_wrap);
    EXPECT_EQ(f.takeLog(), Lines{});
    EXPECT_TRUE(StreamFixture::sameBytewise({10, 6, nullptr}, bytes));
  }
}

TEST(ModeEffects, ResettingLeftRightMarginModeGivesUpTheMargins) {
  StreamFixture f(10, 6);
  f.feed("\x1b[2;5r\x1b[?69h\x1b[3;6s\x1b[2;2H");
  EXPECT_EQ(f.terminal.scrolling_region, (ScrollingRegion{1, 4, 2, 5}));
  const Pos before = f.cursor();
  f.feed("\x1b[?69l");
  EXPECT_EQ(f.terminal.scrolling_region, (ScrollingRegion{1, 4, 0, 9}));
  EXPECT_EQ(f.cursor(), before);
  // Setting it again brings no margins back, and CSI s saves the cursor
  // again instead of resetting margins.
  f.feed("\x1b[?69h");
  EXPECT_EQ(f.terminal.scrolling_region, (ScrollingRegion{1, 4, 0, 9}));
  f.feed("\x1b[?69l\x1b[s");
  EXPECT_TRUE(f.terminal.activeScreen().saved_cursor.has_value());
}

TEST(ModeEffects, MouseTrackingAndEncodingFollowTheLastChange) {
  struct Case {
    std::string_view bytes;
    MouseEvent event;
    MouseFormat format;
  };
  const Case cases[] = {
      {"", MouseEvent::none, MouseFormat::x10},
      {"\x1b[?9h", MouseEvent::x10, MouseFormat::x10},
      {"\x1b[?1000h", MouseEvent::normal, MouseFormat::x10},
      {"\x1b[?1002h", MouseEvent::button, MouseFormat::x10},
      {"\x1b[?1003h", MouseEvent::any, MouseFormat::x10},
      {"\x1b[?1000;1003h", MouseEvent::any, MouseFormat::x10},
      {"\x1b[?1003;1000h", MouseEvent::normal, MouseFormat::x10},
      // Resetting any tracking mode ends tracking, whichever is in force.
      {"\x1b[?1002h\x1b[?1000l", MouseEvent::none, MouseFormat::x10},
      {"\x1b[?1003h\x1b[?9l", MouseEvent::none, MouseFormat::x10},
      {"\x1b[?1005h", MouseEvent::none, MouseFormat::utf8},
      {"\x1b[?1006h", MouseEvent::none, MouseFormat::sgr},
      {"\x1b[?1015h", MouseEvent::none, MouseFormat::urxvt},
      {"\x1b[?1016h", MouseEvent::none, MouseFormat::sgr_pixels},
      {"\x1b[?1006h\x1b[?1005l", MouseEvent::none, MouseFormat::x10},
      {"\x1b[?1000;1006h", MouseEvent::normal, MouseFormat::sgr},
      // XTRESTORE puts the saved tracking back in force.
      {"\x1b[?1003h\x1b[?1003s\x1b[?1003l\x1b[?1003r", MouseEvent::any, MouseFormat::x10},
      {"\x1b[?1006s\x1b[?1006h\x1b[?1006r", MouseEvent::none, MouseFormat::x10},
      // The rest of the mouse and focus modes are bits only.
      {"\x1b[?1004;1007h", MouseEvent::none, MouseFormat::x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    StreamFixture f;
    f.feed(c.bytes);
    EXPECT_EQ(f.terminal.flags.mouse_event, c.event);
    EXPECT_EQ(f.terminal.flags.mouse_format, c.format);
    EXPECT_EQ(f.takeLog(), Lines{});
  }
  // The bits stay independent of the shared field.
  StreamFixture f;
  f.feed("\x1b[?1002h\x1b[?1000l");
  EXPECT_TRUE(f.terminal.modes.get(Mode::mouse_button_motion));
  EXPECT_FALSE(f.terminal.modes.get(Mode::mouse_normal));
}

TEST(ModeEffects, RestoringAnAlternateScreenModeSwitchesAgain) {
  StreamFixture f(10, 5);
  f.feed("prim\x1b[?1049h\x1b[?1049s\x1b[?1049l");
  EXPECT_EQ(f.terminal.screens.active_key, ScreenKey::primary);
  f.feed("\x1b[?1049r");
  EXPECT_EQ(f.terminal.screens.active_key, ScreenKey::alternate);
  EXPECT_EQ(f.rows(), Lines{}); // entered again: erased
  EXPECT_TRUE(f.terminal.modes.get(Mode::alt_screen_save_cursor));
  // Saved while reset: restoring leaves the alternate screen.
  f.feed("\x1b[?47s\x1b[?47h\x1b[?47r");
  EXPECT_EQ(f.terminal.screens.active_key, ScreenKey::primary);
  EXPECT_EQ(f.takeLog(), Lines{});
}

} // namespace
} // namespace tolvik::emulation
