#pragma once
// An `App` for the mouse, execute and frame tests: its host terminal writes
// into a pipe that nobody reads (non-blocking, so a frame never waits), and
// its panes are records without a shell (pane_fixture.h), put into slots
// and columns by the test. A terminal pane may be given the master of a
// pty pair, to read what the App types into it, and the test process's own
// id as its shell, so that its working directory is the test's.
//
//   AppFixture f;
//   Pane* t = f.terminal(0);          // slot 0
//   f.columns({{0, 1}, {2}});         // slots by column
//   f.layout(80, 24);                 // window_rects for 80 × 24
//   f.app->executeOrLook(TextCommand::execute, 0, "Debug");

#include "workspace/app/app.h"
#include "workspace/pane/support/pane_fixture.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::workspace::testing {

class AppFixture {
public:
  AppFixture();
  ~AppFixture();
  AppFixture(const AppFixture&) = delete;
  AppFixture& operator=(const AppFixture&) = delete;

  // A terminal pane in `slot` of cols × rows. `pty`: its master receives
  // what the App writes. `own_cwd`: its shell's directory is the test's.
  Pane* terminal(std::size_t slot, PtyPair* pty = nullptr, bool own_cwd = false, std::uint16_t cols = 38,
                 std::uint16_t rows = 10);
  Pane* file(std::size_t slot, std::string_view path, std::string_view text);
  Pane* image(std::size_t slot, std::string_view path);
  // The layout: one list of slots per column, width shares 1.0.
  void columns(std::initializer_list<std::initializer_list<std::size_t>> slots);
  // Screen size, then the layout's rectangles for it (as the frame cycle).
  void layout(std::uint16_t cols, std::uint16_t rows);
  // A left-button press and release at a screen cell, through the App's mouse road.
  void click(int col, int row);
  // Slots holding a pane other than those listed.
  std::vector<std::size_t> newSlots(std::initializer_list<std::size_t> known) const;
  // Removes the panes the App made (not the fixture's own).
  void removeNew(std::initializer_list<std::size_t> known);

  PaneAllocator alloc;
  App* app = nullptr;

private:
  std::array<std::uint8_t, 4096> buffer_{};
  int pipe_fds_[2] = {-1, -1};
};

// "line 1\n" to "line <count>\n": a file pane's text of `count` lines.
std::string lines(int count);
// The pane's shell directory as the App reads it ("?" when it cannot).
std::string cwdOf(const Pane& pane);
// Waits (with a deadline) until a spawned pane's shell works in `dir`.
bool waitForCwd(const Pane& pane, std::string_view dir);

} // namespace tolvik::workspace::testing
