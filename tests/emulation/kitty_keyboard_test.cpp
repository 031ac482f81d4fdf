// The kitty keyboard flag stack: push, pop, set in its three modes and the
// query reply, with the refused parameters logged and changing nothing.
#include "emulation/kitty_keyboard.h"
#include "support/csi_command.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace tolvik::emulation {
namespace {

using screen::KeyFlagStack;
using testing::Csi;

std::string query(const KeyFlagStack& s) { return std::string(kittyKeyboardQuery(s).view()); }

void push(KeyFlagStack& s, std::vector<std::uint16_t> p) {
  kittyKeyboardPush(s, Csi{">", std::move(p), 'u'}.cmd());
}
void pop(KeyFlagStack& s, std::vector<std::uint16_t> p) {
  kittyKeyboardPop(s, Csi{"<", std::move(p), 'u'}.cmd());
}
void set(KeyFlagStack& s, std::vector<std::uint16_t> p) {
  kittyKeyboardSet(s, Csi{"=", std::move(p), 'u'}.cmd());
}

TEST(KittyKeyboard, PushPopAndQuery) {
  KeyFlagStack s;
  EXPECT_EQ(query(s), "\x1b[?0u");
  push(s, {1});
  push(s, {3});
  EXPECT_EQ(query(s), "\x1b[?3u");
  pop(s, {});
  EXPECT_EQ(query(s), "\x1b[?1u");
  push(s, {31});
  EXPECT_EQ(query(s), "\x1b[?31u");
  push(s, {});     // no parameter pushes 0
  push(s, {7, 2}); // nor do two
  EXPECT_EQ(query(s), "\x1b[?0u");
  pop(s, {0}); // nothing
  EXPECT_EQ(query(s), "\x1b[?0u");
  pop(s, {2});
  EXPECT_EQ(query(s), "\x1b[?31u");
}

TEST(KittyKeyboard, TheStackKeepsEightEntries) {
  KeyFlagStack s;
  for (std::uint16_t v = 1; v <= 9; ++v) push(s, {v});
  EXPECT_EQ(query(s), "\x1b[?9u");
  for (std::uint16_t v = 8; v >= 2; --v) {
    pop(s, {});
    EXPECT_EQ(query(s), "\x1b[?" + std::to_string(v) + "u");
  }
  // The first value was overwritten by the ninth, which was popped first.
  pop(s, {});
  EXPECT_EQ(query(s), "\x1b[?0u");

  push(s, {5});
  pop(s, {100});
  EXPECT_EQ(s, KeyFlagStack{});
}

TEST(KittyKeyboard, SetReplacesOrsAndClears) {
  KeyFlagStack s;
  set(s, {2});
  set(s, {5, 2});
  EXPECT_EQ(query(s), "\x1b[?7u");
  set(s, {4, 3});
  EXPECT_EQ(query(s), "\x1b[?3u");
  set(s, {8, 1, 99}); // parameters past the second are ignored
  EXPECT_EQ(query(s), "\x1b[?8u");
  set(s, {});
  EXPECT_EQ(query(s), "\x1b[?0u");
}

TEST(KittyKeyboard, RefusedParametersAreLoggedAndChangeNothing) {
  testing::LogCapture log;
  KeyFlagStack s;
  push(s, {4});
  push(s, {32});
  set(s, {40});
  set(s, {1, 4});
  EXPECT_EQ(query(s), "\x1b[?4u");
  EXPECT_EQ(s.idx, 1);
  ASSERT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(log.lines()[0], "[warn] stream: invalid pushKittyKeyboard command: ESC [ > { 32 } u");
  EXPECT_EQ(log.lines()[1], "[warn] stream: invalid setKittyKeyboard command: ESC [ = { 40 } u");
  EXPECT_EQ(log.lines()[2], "[warn] stream: invalid setKittyKeyboard command: ESC [ = { 1, 4 } u");
}

} // namespace
} // namespace tolvik::emulation
