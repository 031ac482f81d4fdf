// The mode table (every number and kind, the refusals, the defaults), the
// storage of mode values with save and restore, and the mode report bytes.
#include "emulation/modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tolvik::emulation {
namespace {

// Checks the mode table against a second list of modes, then the bit word that stores mode values,
// the ModeState built from such words, and the report bytes. Order carries meaning: a row's index
// in expectedRows must be both the bit of its mode and its index in kModeTable, so a new mode
// needs a row at the same place in both. ModeState is followed through its current, saved and
// default sets to show which of them save, restore and reset touch.
struct Row {
  bool ansi;
  std::uint16_t number;
};

// The 41 modes in bit order, written out independently of the table.
const std::vector<Row>& expectedRows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> r;
    // ANSI numbers take bits 0 to 3 and DEC numbers follow from bit 4, so DEC 7, the sixth of its
    // list, is bit 9.
    for (std::uint16_t n : std::initializer_list<std::uint16_t>{2, 4, 12, 20}) r.push_back({true, n});
    for (std::uint16_t n : std::initializer_list<std::uint16_t>{
             1,    3,    4,    5,    6,    7,    8,    9,    12,   25,   40,   45,   47,
             66,   67,   69,   1000, 1002, 1003, 1004, 1005, 1006, 1007, 1015, 1016, 1035,
             1036, 1039, 1045, 1047, 1048, 1049, 2004, 2026, 2027, 2031, 2048})
      r.push_back({false, n});
    return r;
  }();
  return rows;
}

TEST(ModeTable, EveryNumberAndKindIsLookedUpToItsRow) {
  const auto& rows = expectedRows();
  // Stops here on a mismatch, because the loop indexes kModeTable with positions taken from rows.
  ASSERT_EQ(rows.size(), kModeCount);
  for (std::size_t bit = 0; bit < rows.size(); ++bit) {
    SCOPED_TRACE(::testing::Message() << (rows[bit].ansi ? "ANSI " : "DEC ") << rows[bit].number);
    const auto mode = modeFromNumber(rows[bit].number, rows[bit].ansi);
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(modeBit(*mode), bit);
    EXPECT_EQ(modeNumber(*mode), rows[bit].number);
    EXPECT_EQ(modeKind(*mode), rows[bit].ansi ? ModeKind::ansi : ModeKind::dec);
    EXPECT_EQ(kModeTable[bit].mode, *mode);
  }

  // Every other (number, kind) pair of the 16-bit range is refused.
  for (std::uint32_t n = 0; n <= 0xFFFF; ++n) {
    // The outer counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the
    // loop would not end.
    for (bool ansi : {false, true}) {
      bool listed = false;
      for (const Row& r : rows) listed = listed || (r.ansi == ansi && r.number == n);
      if (!listed) {
        ASSERT_FALSE(modeFromNumber(static_cast<std::uint16_t>(n), ansi)) << n << " ansi=" << ansi;
      }
    }
  }
}

TEST(ModeTable, KindsAreSeparateNamespaces) {
  EXPECT_EQ(modeFromNumber(4, true), Mode::character_insert);
  EXPECT_EQ(modeFromNumber(4, false), Mode::smooth_scroll);
  EXPECT_EQ(modeFromNumber(12, true), Mode::send_receive);
  EXPECT_EQ(modeFromNumber(12, false), Mode::cursor_blink);
  // An ANSI mode carries the top bit on its number, 0x8000 | 4 = 0x8004, while a DEC mode is the
  // plain number. This is what keeps the two modes numbered 4 apart.
  EXPECT_EQ(static_cast<std::uint16_t>(Mode::character_insert), 0x8004);
  EXPECT_EQ(static_cast<std::uint16_t>(Mode::smooth_scroll), 4);
  EXPECT_EQ(modeFromNumber(1049, false), Mode::alt_screen_save_cursor);
  EXPECT_FALSE(modeFromNumber(1049, true));
  EXPECT_FALSE(modeFromNumber(7, true));
  EXPECT_FALSE(modeFromNumber(20, false));
  // A number whose low 15 bits name a mode is still not that mode.
  EXPECT_FALSE(modeFromNumber(0x8004, false));
  EXPECT_FALSE(modeFromNumber(0x8000 | 7, false));
  EXPECT_FALSE(modeIsValid(static_cast<Mode>(0x8007)));
  EXPECT_FALSE(modeIsValid(static_cast<Mode>(9999)));
}

TEST(ModeTable, BuiltInDefaults) {
  const ModeBits defaults{};
  // The set bits are 2, 9, 13, 26, 29 and 30: 0x4 is ANSI 12, 0x2200 is DEC 7 and 25, and
  // 0x64000000 is DEC 1007, 1035 and 1036.
  EXPECT_EQ(defaults.word, 0x64002204u);
  const std::vector<Mode> on = {Mode::send_receive,           Mode::autowrap,       Mode::cursor_visible,
                                Mode::mouse_alternate_scroll, Mode::numlock_keypad, Mode::meta_sends_escape};
  for (const ModeEntry& e : kModeTable) {
    const bool expected = std::find(on.begin(), on.end(), e.mode) != on.end();
    EXPECT_EQ(defaults.get(e.mode), expected) << e.name;
    EXPECT_EQ(e.default_value, expected) << e.name;
  }
}

TEST(ModeBits, EachModeOwnsExactlyItsBit) {
  for (std::size_t bit = 0; bit < kModeCount; ++bit) {
    const Mode mode = kModeTable[bit].mode;
    ModeBits bits{0};
    bits.set(mode, true);
    EXPECT_EQ(bits.word, std::uint64_t{1} << bit) << kModeTable[bit].name;
    EXPECT_TRUE(bits.get(mode));
    // Starts with all 64 bits set, so clearing one mode must also leave the bits above the mode
    // count alone.
    bits = ModeBits{~std::uint64_t{0}};
    bits.set(mode, false);
    EXPECT_EQ(bits.word, ~(std::uint64_t{1} << bit)) << kModeTable[bit].name;
    EXPECT_FALSE(bits.get(mode));
  }
}

TEST(ModeState, InitSavesTheBuiltInDefaultsWhateverTheCreatorPasses) {
  const ModeBits mine{0x1234};
  const ModeState state = ModeState::init(mine);
  EXPECT_EQ(state.values, mine);
  EXPECT_EQ(state.default_, mine);
  // The saved set does not take the creator's word, so restoring a mode that was not saved first
  // gives the built-in default.
  EXPECT_EQ(state.saved.word, kDefaultModeWord);
}

TEST(ModeState, SaveAndRestoreEveryMode) {
  for (const ModeEntry& e : kModeTable) {
    SCOPED_TRACE(std::string(e.name));
    for (bool value : {false, true}) {
      ModeState state = ModeState::init(ModeBits{});
      state.set(e.mode, value);
      state.save(e.mode);
      state.set(e.mode, !value);
      // Taken after the flip, so the restore has to change this one bit. For autowrap, bit 9, the
      // XOR below must be 0x200.
      const ModeBits before = state.values;
      EXPECT_EQ(state.restore(e.mode), value);
      EXPECT_EQ(state.get(e.mode), value);
      // Nothing but the restored mode changed.
      EXPECT_EQ(state.values.word ^ before.word, std::uint64_t{1} << *modeBit(e.mode));
      // Restoring again gives the same value: the saved copy stays.
      EXPECT_EQ(state.restore(e.mode), value);
    }
  }
}

TEST(ModeState, SaveTouchesOnlyTheSavedCopyOfItsMode) {
  ModeState state = ModeState::init(ModeBits{});
  state.set(Mode::bracketed_paste, true);
  // Set but not saved: a save that copied the whole word would carry origin into the saved set and
  // fail the comparison.
  state.set(Mode::origin, true);
  state.save(Mode::bracketed_paste);
  ModeBits expected{};
  expected.set(Mode::bracketed_paste, true);
  EXPECT_EQ(state.saved, expected);
}

TEST(ModeState, ResetRestoresTheCreatorsDefaultsAndTheBuiltInSavedSet) {
  ModeBits mine{};
  mine.set(Mode::cursor_visible, false);
  mine.set(Mode::grapheme_clustering, true);
  ModeState state = ModeState::init(mine);
  // Leaves each current value opposite to mine and writes to the saved set as well, so reset has
  // both to put back.
  for (const ModeEntry& e : kModeTable) {
    state.set(e.mode, !state.get(e.mode));
    state.save(e.mode);
  }
  state.reset();
  EXPECT_EQ(state, ModeState::init(mine));
}

TEST(ModeReport, Bytes) {
  const std::pair<std::pair<std::uint16_t, ModeReportState>, std::string> cases[] = {
      {{2004, ModeReportState::reset}, "\x1b[?2004;2$y"},
      {{7, ModeReportState::set}, "\x1b[?7;1$y"},
      {{9999, ModeReportState::not_recognized}, "\x1b[?9999;0$y"},
      {{1, ModeReportState::permanently_set}, "\x1b[?1;3$y"},
      {{25, ModeReportState::permanently_reset}, "\x1b[?25;4$y"},
      {{0, ModeReportState::not_recognized}, "\x1b[?0;0$y"},
      // The number asked, whole: its low 15 bits would name another mode.
      {{40000, ModeReportState::not_recognized}, "\x1b[?40000;0$y"},
      {{32767, ModeReportState::permanently_reset}, "\x1b[?32767;4$y"},
      {{65535, ModeReportState::permanently_reset}, "\x1b[?65535;4$y"},
  };
  for (const auto& [args, expected] : cases) {
    // The encoder takes the state as given and does not look up the number: 32767 is in no table
    // row, yet it is reported as permanently reset.
    const ModeReport report = encodeModeReport(args.first, args.second);
    EXPECT_EQ(report.view(), expected);
  }
}

TEST(ModeReport, StateOfADecNumber) {
  ModeState state = ModeState::init(ModeBits{});
  EXPECT_EQ(modeReportState(state, 2004), ModeReportState::reset);
  EXPECT_EQ(modeReportState(state, 7), ModeReportState::set);
  EXPECT_EQ(modeReportState(state, 9999), ModeReportState::not_recognized);
  // ANSI-only numbers are not DEC modes; DEC 4 is smooth scroll, not insert.
  EXPECT_EQ(modeReportState(state, 20), ModeReportState::not_recognized);
  // ANSI 4 and DEC 4 share a number; a lookup that ignored the kind would report set here.
  state.set(Mode::character_insert, true);
  EXPECT_EQ(modeReportState(state, 4), ModeReportState::reset);
  state.set(Mode::bracketed_paste, true);
  EXPECT_EQ(modeReportState(state, 2004), ModeReportState::set);
  EXPECT_EQ(modeReportState(state, 40000), ModeReportState::not_recognized);
}

} // namespace
} // namespace tolvik::emulation
