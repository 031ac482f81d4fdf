/*
 * Checks which key bindings a decoded key press answers to, given a code point and modifiers. Keys
 * are built by hand in the shapes that legacy and kitty input give, then passed to `Key::matches`,
 * so no bytes are parsed here.
 */
#include "host/key.h"

#include <gtest/gtest.h>

namespace tolvik::host {
namespace {

constexpr Modifiers none{};
constexpr Modifiers shift{Modifiers::shift};
constexpr Modifiers ctrl{Modifiers::ctrl};
constexpr Modifiers alt{Modifiers::alt};

// The cast keeps a byte of 0x80 or above from being sign-extended into a huge code point where
// char is signed. `shifted_codepoint` is left at its default, so a test that needs it sets it
// afterwards.
Key legacy(char c, Modifiers mods = none, std::string_view text = {}) {
  Key key;
  key.codepoint = static_cast<unsigned char>(c);
  if (!text.empty()) key.text = text;
  key.mods = mods;
  return key;
}

struct MatchCase {
  const char* what;
  Key key;
  std::uint32_t codepoint;
  Modifiers mods;
  bool expected;
};

TEST(KeyMatches, Table) {
  Key ctrl_c_legacy = legacy('c', ctrl); // 0x03 decodes to c with ctrl
  Key ctrl_c_kitty = legacy('c', ctrl);  // ESC [99;5u
  Key capital_a = legacy('A', none, "A");
  Key kitty_shift_a = legacy('a', shift, "A");
  kitty_shift_a.shifted_codepoint = 'A';
  Key caps = legacy('c', Modifiers{Modifiers::ctrl | Modifiers::caps_lock | Modifiers::num_lock});
  Key ctrl_text_c = legacy('c', ctrl, "c");
  Key super_c = legacy('c', Modifiers{Modifiers::super}, "c");
  // Two code points, e and U+0301, share one key, so the code point field holds a marker instead
  // of either of them.
  Key cluster;
  cluster.codepoint = keycode::multicodepoint;
  cluster.text = "e\xcc\x81";
  Key plain_c = legacy('c', none, "c");
  Key alt_x = legacy('x', alt, "x");

  const MatchCase cases[] = {
      {"legacy ctrl-c", ctrl_c_legacy, 'c', ctrl, true},
      {"kitty ctrl-c", ctrl_c_kitty, 'c', ctrl, true},
      {"legacy A as shift-a (rule 2)", capital_a, 'a', shift, true},
      {"legacy A as A (rule 1)", capital_a, 'A', none, true},
      {"legacy A is not plain a", capital_a, 'a', none, false},
      {"kitty shift-a as shift-a (rule 1)", kitty_shift_a, 'a', shift, true},
      {"kitty shift-a as A (rule 2)", kitty_shift_a, 'A', none, true},
      {"lock bits are ignored", caps, 'c', ctrl, true},
      {"ctrl with text c matches ctrl-c", ctrl_text_c, 'c', ctrl, true},
      {"ctrl with text c is not plain c", ctrl_text_c, 'c', none, false},
      {"super-c is not ctrl-c", super_c, 'c', ctrl, false},
      {"super-c is not alt-c", super_c, 'c', alt, false},
      {"cluster matches by text only", cluster, keycode::multicodepoint, none, true},
      {"cluster text is not its first code point", cluster, 'e', none, false},
      {"plain c is not ctrl-c", plain_c, 'c', ctrl, false},
      {"alt-x by code point", alt_x, 'x', alt, true},
      {"code point taken modulo 2^21", plain_c, 'c' + (1u << 21), none, true},
      {"unencodable code point skips rule 2", plain_c, 0xd800, none, false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. In the modulo row,
  // 0x200063 keeps its low 21 bits, 0x63, which is c.
  for (const auto& c : cases) EXPECT_EQ(c.key.matches(c.codepoint, c.mods), c.expected) << c.what;
}

// The key has no text, so the match with @ has to come from `shifted_codepoint`. Shift is already
// spent in turning 2 into @, hence a binding of @ with shift must fail.
TEST(KeyMatches, ShiftedCodepointNeverMatchesABindingWithShift) {
  Key key = legacy('2', shift);
  key.shifted_codepoint = '@';
  EXPECT_TRUE(key.matches('@', none));
  EXPECT_FALSE(key.matches('@', shift));
}

} // namespace
} // namespace tolvik::host
