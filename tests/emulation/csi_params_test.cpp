// The parameter rules of the cursor, tabulation, margin, erase, insert and
// delete sequences: what each accepts and turns into, and the exact warning
// of what it refuses.
#include "emulation/csi_params.h"
#include "support/csi_command.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace tolvik::emulation {
namespace {

using testing::Csi;
using testing::LogCapture;

// Builds CSI commands from intermediates, a parameter list and a final byte, runs them through the
// parameter functions, and checks the returned values together with the text of the warnings. A
// LogCapture collects log lines while it is in scope, so its place decides which calls a line
// count covers. Accepted input must leave it empty, and a refused command must add one line. Many
// expected warnings embed the layout that formatCsi gives a sequence, so changing that layout also
// breaks the later tests.
TEST(CsiText, FormsOfTheLogText) {
  // The separators stay when the part between them is empty: no intermediates leave two spaces
  // after the bracket, and no parameters leave two between the braces.
  EXPECT_EQ(formatCsi(Csi{"", {}, 'A'}.cmd()).view(), "ESC [  {  } A");
  EXPECT_EQ(formatCsi(Csi{"", {5, 10}, 'H'}.cmd()).view(), "ESC [  { 5, 10 } H");
  EXPECT_EQ(formatCsi(Csi{"?", {1}, 'J'}.cmd()).view(), "ESC [ ? { 1 } J");
  // The longest sequence the parser hands over fits.
  Csi longest{"?$#!", std::vector<std::uint16_t>(24, 65535), 'm'};
  const CsiText text = formatCsi(longest.cmd());
  EXPECT_TRUE(text.view().ends_with(", 65535 } m")) << text.view();
}

TEST(CsiCount, NoneOneAndZeroParameters) {
  LogCapture log;
  // The std::string makes the loop stop after the last letter; a bare literal would also yield its
  // closing NUL. A single 0 comes back as 0 for these finals and is not raised to the default of
  // 1.
  for (char final : std::string("AkBCDjEFG`IZabdeXPLMST")) {
    EXPECT_EQ(csiCount(Csi{"", {}, final}.cmd()), 1) << final;
    EXPECT_EQ(csiCount(Csi{"", {7}, final}.cmd()), 7) << final;
    EXPECT_EQ(csiCount(Csi{"", {0}, final}.cmd()), 0) << final;
  }
  // ICH alone counts 0 as 1.
  EXPECT_EQ(csiCount(Csi{"", {0}, '@'}.cmd()), 1);
  EXPECT_TRUE(log.lines().empty());
}

TEST(CsiCount, RefusedFormsAndTheirWarnings) {
  struct Case {
    Csi csi;
    const char* line;
  };
  // The warning may name a related final and not the byte received: 'k' and 'F' are logged as
  // cursor up, and a backquote with an intermediate as CSI G. A wrong parameter count quotes the
  // sequence; an intermediate quotes only the intermediates, except for '@', which quotes the
  // sequence there too.
  const Case cases[] = {
      {{"", {1, 2}, 'A'}, "[warn] stream: invalid cursor up command: ESC [  { 1, 2 } A"},
      {{"", {1, 2}, 'k'}, "[warn] stream: invalid cursor up command: ESC [  { 1, 2 } k"},
      {{"", {1, 2}, 'F'}, "[warn] stream: invalid cursor up command: ESC [  { 1, 2 } F"},
      {{"", {1, 2}, 'E'}, "[warn] stream: invalid cursor down command: ESC [  { 1, 2 } E"},
      {{"", {1, 2}, 'e'}, "[warn] stream: invalid VPR command: ESC [  { 1, 2 } e"},
      {{"", {1, 2, 3}, 'M'}, "[warn] stream: invalid DL command: ESC [  { 1, 2, 3 } M"},
      {{"", {1, 2}, 'X'}, "[warn] stream: invalid erase characters command: ESC [  { 1, 2 } X"},
      {{"?", {1}, 'A'}, "[warn] stream: ignoring unimplemented CSI A with intermediates: ?"},
      {{">", {1}, 'k'}, "[warn] stream: ignoring unimplemented CSI A with intermediates: >"},
      {{" ", {1}, '`'}, "[warn] stream: ignoring unimplemented CSI G with intermediates:  "},
      {{"$!", {}, 'T'}, "[warn] stream: ignoring unimplemented CSI T with intermediates: $!"},
      {{"?", {}, '@'}, "[warn] stream: ignoring unimplemented CSI @: ESC [ ? {  } @"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(csiCount(c.csi.cmd()).has_value()) << c.line;
    ASSERT_EQ(log.lines().size(), 1u) << c.line;
    EXPECT_EQ(log.lines()[0], c.line);
  }
}

TEST(CsiPositionsAndMargins, ParameterForms) {
  LogCapture log;
  EXPECT_EQ(csiCursorPosition(Csi{"", {}, 'H'}.cmd())->row, 1);
  const auto one = csiCursorPosition(Csi{"", {5}, 'f'}.cmd());
  EXPECT_EQ(one->row, 5);
  EXPECT_EQ(one->col, 1);
  EXPECT_EQ(csiCursorPosition(Csi{"", {5, 9}, 'H'}.cmd())->col, 9);
  // A missing second margin comes back as 0, unlike the missing column above, which becomes 1. The
  // function is given only the command, so it has no screen height to fill in.
  const auto r = csiTopAndBottomMargin(Csi{"", {4}, 'r'}.cmd());
  EXPECT_EQ(r->first, 4);
  EXPECT_EQ(r->second, 0);
  EXPECT_EQ(csiLeftAndRightMargin(Csi{"", {}, 's'}.cmd())->kind, CsiSKind::save_cursor_or_reset_margins);
  const auto s = csiLeftAndRightMargin(Csi{"", {2, 9}, 's'}.cmd());
  EXPECT_EQ(s->kind, CsiSKind::left_and_right_margin);
  EXPECT_EQ(s->margins.second, 9);
  EXPECT_TRUE(log.lines().empty());

  // The capture is still the one found empty above, so the three refusals are its only lines and
  // keep the order of the calls.
  EXPECT_FALSE(csiCursorPosition(Csi{"", {1, 2, 3}, 'H'}.cmd()));
  EXPECT_FALSE(csiTopAndBottomMargin(Csi{"", {1, 2, 3}, 'r'}.cmd()));
  EXPECT_FALSE(csiLeftAndRightMargin(Csi{"", {1, 2, 3}, 's'}.cmd()));
  ASSERT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(log.lines()[0], "[warn] stream: invalid CUP command: ESC [  { 1, 2, 3 } H");
  EXPECT_EQ(log.lines()[1], "[warn] stream: invalid DECSTBM command: ESC [  { 1, 2, 3 } r");
  EXPECT_EQ(log.lines()[2], "[warn] stream: invalid DECSLRM command: ESC [  { 1, 2, 3 } s");
}

TEST(CsiErase, ModesAndTheSelectiveForm) {
  LogCapture log;
  struct DisplayCase {
    Csi csi;
    EraseDisplay mode;
    bool selective;
  };
  // The question mark sets only protected_req; the mode still comes from the number, and no number
  // means below. Accepted numbers are not one range: 22 is taken while 4 and 21 are refused
  // further down.
  const DisplayCase ok[] = {
      {{"", {}, 'J'}, EraseDisplay::below, false},
      {{"", {1}, 'J'}, EraseDisplay::above, false},
      {{"?", {2}, 'J'}, EraseDisplay::complete, true},
      {{"", {3}, 'J'}, EraseDisplay::scrollback, false},
      {{"", {22}, 'J'}, EraseDisplay::scroll_complete, false},
  };
  for (const DisplayCase& c : ok) {
    const auto req = csiEraseDisplay(c.csi.cmd());
    ASSERT_TRUE(req);
    EXPECT_EQ(req->mode, c.mode);
    EXPECT_EQ(req->protected_req, c.selective);
  }
  const auto line = csiEraseLine(Csi{"?", {1}, 'K'}.cmd());
  ASSERT_TRUE(line);
  EXPECT_EQ(line->mode, EraseLine::left);
  EXPECT_TRUE(line->protected_req);
  EXPECT_EQ(csiEraseLine(Csi{"", {}, 'K'}.cmd())->mode, EraseLine::right);
  EXPECT_TRUE(log.lines().empty());

  for (const Csi& bad : {Csi{"", {4}, 'J'}, Csi{"", {21}, 'J'}, Csi{">", {2}, 'J'}, Csi{"", {0, 1}, 'J'}})
    EXPECT_FALSE(csiEraseDisplay(bad.cmd()));
  EXPECT_FALSE(csiEraseLine(Csi{"", {3}, 'K'}.cmd()));
  ASSERT_EQ(log.lines().size(), 5u);
  EXPECT_EQ(log.lines()[0], "[warn] stream: invalid erase display command: ESC [  { 4 } J");
  EXPECT_EQ(log.lines()[2], "[warn] stream: invalid erase display command: ESC [ > { 2 } J");
  EXPECT_EQ(log.lines()[4], "[warn] stream: invalid erase line command: ESC [  { 3 } K");
}

TEST(CsiTabs, ClearAndControl) {
  struct Case {
    Csi csi;
    std::optional<TabAction> want;
    const char* line; // nullptr: nothing logged
  };
  // For 'g' the wording depends on the number: 300 is an invalid mode, 1 an unknown one. For 'W'
  // the question mark is accepted with 5, but without a parameter it is refused with the sequence
  // quoted, while '>' gets the warning about intermediates.
  const Case cases[] = {
      {{"", {0}, 'g'}, TabAction::clear_current, nullptr},
      {{"", {3}, 'g'}, TabAction::clear_all, nullptr},
      {{"", {}, 'g'}, TabAction::clear_current, nullptr},
      {{"", {0, 3}, 'g'}, std::nullopt, "[warn] stream: invalid tab clear command: ESC [  { 0, 3 } g"},
      {{"", {300}, 'g'}, std::nullopt, "[warn] stream: invalid tab clear mode: 300"},
      {{"", {1}, 'g'}, std::nullopt, "[warn] stream: unknown tab clear mode: 1"},
      {{"?", {0}, 'g'}, std::nullopt, "[warn] stream: ignoring unimplemented CSI g with intermediates: ?"},
      {{"", {}, 'W'}, TabAction::set, nullptr},
      {{"", {0}, 'W'}, TabAction::set, nullptr},
      {{"", {2}, 'W'}, TabAction::clear_current, nullptr},
      {{"", {5}, 'W'}, TabAction::clear_all, nullptr},
      {{"?", {5}, 'W'}, TabAction::reset, nullptr},
      {{"", {7}, 'W'}, std::nullopt, "[warn] stream: invalid cursor tabulation control: ESC [  { 7 } W"},
      {{"", {0, 2}, 'W'},
       std::nullopt,
       "[warn] stream: invalid cursor tabulation control: ESC [  { 0, 2 } W"},
      {{"?", {}, 'W'}, std::nullopt, "[warn] stream: invalid cursor tabulation control: ESC [ ? {  } W"},
      {{">", {5}, 'W'}, std::nullopt, "[warn] stream: ignoring unimplemented CSI W with intermediates: >"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const auto got = c.csi.final == 'g' ? csiTabClear(c.csi.cmd()) : csiTabControl(c.csi.cmd());
    EXPECT_EQ(got, c.want) << formatCsi(c.csi.cmd()).view();
    if (c.line == nullptr) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0], c.line);
    }
  }
}

} // namespace
} // namespace tolvik::emulation
