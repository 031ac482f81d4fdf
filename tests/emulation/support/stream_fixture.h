#pragma once
// Bytes in, terminal out: one Terminal with its Stream, fed the way a
// pane's output feeds it, and read back as the rest of the emulator's tests
// need it:
//
//   StreamFixture f(10, 3);
//   f.feed("ab\x1b[2;3Hc");
//   EXPECT_EQ(f.rows(), (std::vector<std::string>{"ab", "  c"}));
//   EXPECT_EQ(f.cursor(), (Pos{3, 1}));
//
// The replies the terminal writes to its program are collected from the
// write_pty callback, the log lines (when the fixture owns the log capture)
// from the test log sink. `sameBytewise` feeds a second fixture one byte at
// a time and tells whether it ends in the same state, so every case of a
// table can be checked against split writes.
#include "emulation/stream.h"
#include "emulation/support/log_capture.h"
#include "emulation/support/switch_allocator.h"
#include "emulation/terminal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::emulation::testing {

struct Pos {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  friend bool operator==(Pos, Pos) = default;
};

// Everything a sequence can change that the tests look at, to tell that a
// sequence which was only logged changed nothing.
struct TerminalState {
  std::vector<std::string> rows;
  Pos cursor;
  bool pending_wrap = false;
  bool protected_ = false;
  screen::Style style{};
  screen::CursorStyle cursor_style{};
  screen::CharsetState charset{};
  screen::ProtectedMode protected_mode{};
  ModeState modes{};
  TerminalFlags flags{};
  ScrollingRegion region{};
  StatusDisplay status_display{};
  std::vector<std::size_t> tabstops;
  std::string title;
  std::uint8_t keyboard_flags = 0;
  bool saved_cursor = false;

  friend bool operator==(const TerminalState&, const TerminalState&) = default;
};

class StreamFixture {
public:
  struct Options {
    std::uint16_t cols = 10;
    std::uint16_t rows = 5;
    Allocator* alloc = nullptr; // the terminal's and the stream's; none: the heap
    bool write_pty = true;      // replies are captured; false: no write_pty callback
    bool capture_log = true;    // only one fixture at a time may capture
    // The page-memory budget of each screen; none: the terminal's default.
    std::optional<std::uint64_t> max_scrollback = std::nullopt;
  };

  StreamFixture() : StreamFixture(Options{}) {}
  StreamFixture(std::uint16_t cols, std::uint16_t rows) : StreamFixture(Options{cols, rows, nullptr}) {}
  explicit StreamFixture(const Options& opts);
  ~StreamFixture();
  StreamFixture(const StreamFixture&) = delete;
  StreamFixture& operator=(const StreamFixture&) = delete;

  // The bytes through Stream::nextSlice, as a pane's output arrives (a
  // character or a sequence split between calls is completed by the next).
  StreamFixture& feed(std::string_view bytes);

  // The active screen's rows as plain text (the formatter's plain export,
  // trailing blank cells and rows dropped), and the whole export.
  std::vector<std::string> rows() const;
  std::string text() const;
  // The whole page list, scrollback included, with styles and links (the
  // formatter's vt export): what differential tests compare.
  std::string vtExport() const;
  // The code point of one cell of the active area (0 for an empty cell).
  char32_t cell(std::uint16_t x, std::uint16_t y) const;
  const screen::Style& styleAt(std::uint16_t x, std::uint16_t y) const;
  Pos cursor() const;
  TerminalState state() const;
  // Puts the cursor at (x, y) directly, for tests of sequences that act
  // where it is.
  void moveCursor(std::uint16_t x, std::uint16_t y);

  std::vector<std::string> takeReplies() { return std::exchange(replies_, {}); }
  const std::vector<std::string>& replies() const { return replies_; }
  // The captured log lines (empty when this fixture does not capture).
  std::vector<std::string> takeLog();

  // The same bytes fed with one call per byte to a fresh fixture of the
  // same shape give the same rows, cursor, replies and log lines as
  // `bytes` fed in one call.
  static ::testing::AssertionResult sameBytewise(const Options& opts, std::string_view bytes);

  Terminal terminal;
  std::optional<Stream> stream;
  // What the callbacks answer (every callback but size is installed; a
  // test removes one by clearing it in stream->handler). The attributes
  // are the workspace's constant record.
  std::vector<std::uint16_t> features{22};
  DeviceAttributes attributes{{62, {}}, {1, 0, 0}, {0}};
  std::optional<ColorScheme> color_scheme{};
  std::string answerback;
  std::string xtversion_name;
  int bells = 0;
  int title_changes = 0;

private:
  static void writePty(StreamHandler& handler, std::string_view bytes);

  Allocator& alloc() const { return opts_.alloc != nullptr ? *opts_.alloc : heapAllocator(); }

  Options opts_;
  std::optional<LogCapture> log_;
  std::vector<std::string> replies_;
};

// ESC as \e and other controls in hex, for the trace of a failing case.
std::string shown(std::string_view bytes);
// A line of scope stream at level warn ("[warn] stream: " + text), or
// `text` itself when it names its own level and scope ("[err] ...").
std::string streamLine(std::string_view text);

// Feeds `bytes` to a 20 x 6 terminal whose cursor sits away from every
// edge, with a mode and a tab stop changed (so that a sequence acting by
// mistake shows), and expects exactly the one log line and no other change:
// same state, no reply, the parser back in ground.
void expectOnlyLogged(std::string_view bytes, std::string_view line);

} // namespace tolvik::emulation::testing
