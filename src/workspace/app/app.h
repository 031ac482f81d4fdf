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
#include "workspace/app/builtin.h"
#include "workspace/app/confirm.h"
#include "workspace/draw/draw_reuse.h"
#include "workspace/editor/yank_register.h"
#include "workspace/layout/layout.h"
#include "workspace/pane/pane.h"
#include "workspace/pane/switches.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace tolvik::host {
struct Window;
}

namespace tolvik::workspace {

// The mouse gesture in progress.
enum class DragKind : std::uint8_t {
  none = 0,
  column_border = 1,
  window_border = 2,
  move_window = 3,
  select = 4
};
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

// What the key road does with a key (App::decideKey); `App::handleKey`
// carries it out.
enum class KeyAction : std::uint8_t {
  quit,          // Ctrl-c
  none,          // no pane, or the key after Ctrl-w that names no direction
  focus,         // the key after Ctrl-w: the neighbour in `direction`
  window_prefix, // Ctrl-w
  new_shell,     // Alt-n
  own_column,    // Alt-c
  toggle_tty,    // the toggle key on a terminal pane
  look,          // Enter in normal mode
  execute,       // Tab in normal mode
  tag_key,       // the tag line is edited
  ask_clipboard, // "p" in normal mode
  normal_key,
  leave_insert, // Escape in insert mode
  insert_key,
  tty_key,
};
struct KeyDecision {
  KeyAction action = KeyAction::none;
  Direction direction = Direction::left; // for focus
};

// The road a key takes once the workspace's own bindings have passed it:
// the one way every key reaches a pane, for the event loop, the tests and
// the fuzz target alike. Tag editing, the body's normal mode, Escape out of
// insert mode, insert mode, or the pane's program in tty mode.
enum class PaneRoad : std::uint8_t { tag, normal, leave_insert, insert, tty };
PaneRoad paneRoad(const Pane& pane, const host::Key& key) noexcept;
void deliverKey(Pane& pane, Allocator& alloc, Arena& arena, const host::Key& key) noexcept;

// Where a new pane goes, decided before it is made: a column in use and a
// position in it, or (`column == Layout::column_count`) a new column at the
// right end; the share it gets, if not its own; for placement A the window
// whose share it splits and what that window keeps; for placement C the
// idle shell of column 0 closed after it.
struct PanePlace {
  std::size_t column = 0;
  std::size_t position = 0;
  std::optional<float> share{};
  std::optional<std::size_t> split{};
  float kept_share = 1.0f;
  bool close_idle = false;
  friend bool operator==(const PanePlace&, const PanePlace&) = default;
};

// The pane a new window gets: a shell (in `path`, a directory, or the
// program's own when null), the tutor, a file at `line`, or an image.
enum class NewPaneKind : std::uint8_t { shell, tutor, file, image };
struct NewPane {
  NewPaneKind kind = NewPaneKind::shell;
  const char* path = nullptr;
  std::uint64_t line = 0;
};
// Whether the new pane becomes active and is marked fresh (it types "ls"
// once it has its size).
struct PaneStart {
  bool activate = true;
  bool fresh = false;
};

// What a look at a resolved path does (App::decideLook).
enum class LookAction : std::uint8_t { focus, list, open_shell, open_file, open_image };
struct LookDecision {
  LookAction action = LookAction::open_file;
  std::size_t slot = 0;                  // focus and list: the pane's slot
  std::optional<std::uint64_t> view_top; // focus: the file pane's new top line
};

// Every slot's working directory as the doer read it ("?" where it cannot be
// told or the pane is no shell; empty for a free slot).
using PaneDirectories = std::array<std::string_view, kPaneSlots>;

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
  // What the last frame drew, for the next one to keep (draw_reuse.h).
  FrameReuse frame_reuse;
  // A refused gesture waiting to be repeated, and its notice (confirm.h).
  Confirm confirm;

  App(Allocator& alloc, host::Tty&& tty, const char* const* environment) noexcept;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Pane* activePane() const noexcept { return active < kPaneSlots ? panes[active] : nullptr; }
  bool hasGraphics() const noexcept;
  // Puts a pane in `slot` with a fresh generation (its reader not started).
  void putPane(std::size_t slot, Pane* pane) noexcept;
  // The first free slot, the pane made there with the screen's size, its
  // reader started, placed and given its shares, then `start` applied.
  // Nothing changes when no slot is free or the pane cannot be made.
  Pane* openPane(const NewPane& what, const PanePlace& place, PaneStart start) noexcept;
  // The same, with the reason when nothing was made.
  Result<Pane*> tryOpenPane(const NewPane& what, const PanePlace& place, PaneStart start) noexcept;
  std::optional<std::size_t> firstOccupied() const noexcept;
  // Takes a pane out of its slot and the layout (share given to its
  // neighbour), releases it and, when it was active, activates the lowest
  // occupied slot. Returns quit when the active pane went and none is left.
  Next removePane(std::size_t slot) noexcept;
  std::optional<std::size_t> freeSlot() const noexcept;

  // --- event dispatch and the frame cycle (app_events.cpp, key_road.cpp, paste.cpp) ---
  Result<Next> handleEvent(host::Event& event) noexcept;
  Result<Next> handleKey(const host::Key& key) noexcept;
  KeyDecision decideKey(const host::Key& key) const noexcept;
  void handlePtyOutput(std::size_t slot, std::uint32_t generation,
                       std::span<const std::uint8_t> bytes) noexcept;
  Next handlePtyExit(std::size_t slot, std::uint32_t generation) noexcept;
  Result<void> handleWinsize(const struct winsize& size) noexcept;
  void handlePaste(std::string_view text) noexcept;
  // What the user pasted into the host terminal (paste_text.cpp).
  void handleBracketedPaste(std::string_view text) noexcept;
  Result<void> finishFrame() noexcept;

  // --- gestures that would lose work (unsaved_gestures.cpp) ---
  // A key, mouse press or paste: ends a refusal's wait and its notice.
  void userAction() noexcept;
  // Whether `gesture` from `slot` may go ahead over the unsaved edits of
  // the file panes in `slots` (none: every pane); the first time it may not,
  // it says so in the top bar and the log.
  bool mayDiscard(Gesture gesture, std::size_t slot, std::span<const std::size_t> slots) noexcept;
  bool mayQuit(Gesture gesture) noexcept;
  // Save of the file pane in `slot`: refused once when its file changed on
  // disk; afterwards the text written and recorded as saved.
  void saveFilePane(std::size_t slot) noexcept;

  // --- mouse (mouse.cpp) ---
  bool handleMouse(const host::Mouse& mouse) noexcept; // true: quit

  // --- execute, look and builtins (execute.cpp) ---
  // action: low two bits, 1 execute, 2 look. True when the program must quit.
  bool executeOrLook(TextCommand command, std::size_t from_slot, std::string_view text) noexcept;
  // A terminal pane whose shell works in `directory`, made (screen-sized)
  // at the end of the last column when there is none.
  Pane* openTerminalAt(const char* directory) noexcept;

  // Steps of the above (execute.cpp, mouse.cpp).
  bool execute(std::size_t from_slot, Pane& origin, std::string_view text) noexcept;
  void look(std::size_t from_slot, Pane& origin, std::string_view text) noexcept;
  void lookAt(std::size_t from_slot, const char* resolved, bool directory, std::uint64_t line) noexcept;
  LookDecision decideLook(std::string_view resolved, bool directory, std::uint64_t line,
                          const PaneDirectories& directories) const noexcept;

  // Placement of new panes (execute.cpp): pure decisions over the layout.
  PanePlace placeBelowActive() const noexcept;                     // Alt-n
  PanePlace placeInNewColumn() const noexcept;                     // Newcol
  PanePlace placeAtEnd() const noexcept;                           // openTerminalAt
  PanePlace placeBelow(std::size_t origin_slot) const noexcept;    // placement A
  PanePlace placeDocument(std::size_t origin_slot) const noexcept; // placement B
  PanePlace placeAtTop() const noexcept;                           // placement C
  std::optional<std::size_t> hitPane() const noexcept;
  bool pressTopBar(host::MouseButton button) noexcept;
  void pressLeft(std::optional<std::size_t> hit) noexcept;
  void pressOther(std::optional<std::size_t> hit, host::MouseButton button) noexcept;
  void startSelection(std::size_t slot, std::size_t button) noexcept;
  void dragTo() noexcept;
  bool release() noexcept;
  bool releaseSelection(std::size_t slot, std::uint8_t button) noexcept;

  // --- image panes (prepareImage in image_pane.h, with the App's host) ---
  void prepareImage(Pane& pane, Rect rect) noexcept;
};

// A terminal's grid never gets narrower than this (see paneGrid).
inline constexpr std::uint16_t kMinTerminalCols = 2;
struct GridSize {
  std::uint16_t cols = 1;
  std::uint16_t rows = 1;
};
// The grid a pane gets in `window`: its width less the two-column gutter by
// its height less the tag row, at least 1 by 1, and for a terminal pane at
// least kMinTerminalCols wide.
GridSize paneGrid(const Pane& pane, Rect window) noexcept;

// The whole frame: background, panes, top bar, border feedback, stats.
Result<void> composeFrame(App& app, Arena& arena) noexcept;
// Starts tag editing at a window-relative column of the tag row. The tag
// grows with the allocator that releases the pane (the App's).
void tagClick(Pane& pane, std::int32_t col, Allocator& alloc = heapAllocator()) noexcept;

// The program: command line, take-over, panes, loop, shutdown.
Result<void> runApp(Allocator& alloc, std::span<const char* const> args,
                    const char* const* environment) noexcept;

} // namespace tolvik::workspace
