#pragma once
// The application state, one per process, built and owned by `runApp`
// (app_main.cpp). Only the main thread touches it. Its operations live in
// files by concern: app_main.cpp (start-up and shutdown), app_events.cpp
// (event dispatch and the frame cycle), key_road.cpp, paste.cpp,
// compose_frame.cpp, execute.cpp, mouse.cpp, image_pane.cpp.

#include "core/allocator.h"
#include "core/arena.h"
#include "core/expected.h"
#include "host/event.h"
#include "host/event_loop.h"
#include "host/host_terminal.h"
#include "host/key.h"
#include "host/tty.h"
#include "workspace/layout.h"
#include "workspace/pane.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace tolvik::host {
struct Window;
}

namespace tolvik::workspace {

// The mouse gesture in progress.
enum class DragKind : std::uint8_t { none = 0, column_border = 1, window_border = 2, move_window = 3, select = 4 };
struct Drag {
  DragKind kind = DragKind::none;
  std::uint64_t index = 0;
  std::uint16_t col = 0;
  std::uint16_t row = 0;
  std::uint64_t position = 0;
  std::uint32_t border_row = 0;
  std::uint8_t button = 0;
};

// What a handler asks of the loop.
enum class Next : std::uint8_t { frame, quit };

struct App {
  Allocator& allocator;
  Arena frame_arena;
  host::Tty tty;
  host::HostTerminal host;
  host::EventLoop loop;
  PaneSlots panes{};
  Layout layout{};
  WindowRects window_rects{};
  ColumnSpans column_x{};
  ColumnSpans column_w{};
  std::uint64_t active = 0;
  std::uint16_t screen_cols = 80;
  std::uint16_t screen_rows = 24;
  std::uint64_t resize_count = 0;
  char32_t tty_toggle = U'b';
  bool window_prefix = false;
  std::uint16_t pointer_col = 0;
  std::uint16_t pointer_row = 0;
  Drag drag{};
  // Generation handed to the next pane put in a slot (see Pane.generation).
  std::uint32_t next_generation = 1;

  App(Allocator& alloc, host::Tty&& tty, const char* const* environment) noexcept;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Pane* activePane() const noexcept { return active < kPaneSlots ? panes[active] : nullptr; }
  bool hasGraphics() const noexcept;
  // Puts a new pane in `slot` with a fresh generation and starts its reader.
  void placePane(std::size_t slot, Pane* pane) noexcept;
  // Takes a pane out of its slot and the layout (share given to its
  // neighbour), releases it and, when it was active, activates the lowest
  // occupied slot. Returns quit when no pane is left.
  Next removePane(std::size_t slot) noexcept;
  std::optional<std::size_t> freeSlot() const noexcept;

  // --- event dispatch and the frame cycle (app_events.cpp, key_road.cpp, paste.cpp) ---
  Result<Next> handleEvent(host::Event& event) noexcept;
  Result<Next> handleKey(const host::Key& key) noexcept;
  void handlePtyOutput(std::size_t slot, std::uint32_t generation, std::span<const std::uint8_t> bytes) noexcept;
  Next handlePtyExit(std::size_t slot, std::uint32_t generation) noexcept;
  Result<void> handleWinsize(const struct winsize& size) noexcept;
  void handlePaste(std::string_view text) noexcept;
  Result<void> finishFrame() noexcept;

  // --- mouse (mouse.cpp) ---
  bool handleMouse(const host::Mouse& mouse) noexcept; // true: quit

  // --- execute, look and builtins (execute.cpp) ---
  // action: low two bits, 1 execute, 2 look. True when the program must quit.
  bool executeOrLook(std::uint8_t action, std::size_t from_slot, std::string_view text) noexcept;
  Pane* openTerminalAt(std::uint16_t cols, std::uint16_t rows, const char* directory) noexcept;

  // --- image panes (image_pane.cpp) ---
  void prepareImage(Pane& pane, Rect rect) noexcept;
};

// Process-wide values, main thread only.
extern ByteList yank_register;
extern bool yank_register_set; // false until the register was first stored
extern bool clipboard_dirty;
extern std::uint64_t theme_index; // 0 dark, 1 loam
extern bool show_debug;
extern bool syntax_colors;

// Stores a copy of `text` in the yank register and marks it for the host
// clipboard; a failed copy leaves the register empty (still marked).
void storeYank(Allocator& alloc, std::string_view text) noexcept;

// The whole frame: background, panes, top bar, border feedback, stats.
Result<void> composeFrame(App& app, Arena& arena) noexcept;
// One pane into the frame.
Result<void> drawPane(host::Window& root, Arena& arena, Pane& pane, Rect rect, bool active) noexcept;
// Starts tag editing at a window-relative column of the tag row.
void tagClick(Pane& pane, std::int32_t col) noexcept;

// The program: command line, take-over, panes, loop, shutdown.
Result<void> runApp(Allocator& alloc, std::span<const char* const> args, const char* const* environment) noexcept;

} // namespace tolvik::workspace
