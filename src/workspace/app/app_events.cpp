// Event dispatch and the frame cycle that follows every event.

#include "workspace/app/app.h"

#include "core/allocator.h"
#include "screen/screen.h"
#include "screen/viewport.h"
#include "workspace/shell/pty_reader.h"
#include "workspace/shell/reaper.h"
#include "workspace/text/gutter.h"

#include <sys/ioctl.h>

namespace tolvik::workspace {

namespace {

// Applies one host event to the App and then finishes a frame. handleEvent passes the event to its
// handler, frees the event's texts, and goes on to finishFrame unless the handler failed or asked
// to quit. Pty output and exits carry a slot and a generation, both checked before the pane is
// touched. A resize event records the screen size and resizes the host; the panes get their new
// grids in finishFrame, which lays them out before composing and rendering.
std::uint16_t clampTo(std::int32_t value, std::uint16_t size) noexcept {
  if (value < 0 || size == 0) return 0;
  return static_cast<std::uint16_t>(value >= size ? size - 1 : value);
}

void setWindowSize(int fd, std::uint16_t cols, std::uint16_t rows) noexcept {
  if (fd < 0) return;
  struct winsize size {};
  size.ws_col = cols;
  size.ws_row = rows;
  (void)::ioctl(fd, TIOCSWINSZ, &size);
}

} // namespace

// An 80 by 24 window gives 78 by 23. At width 3 the grid would be one column, which a terminal
// pane has raised to 2; other panes keep 1.
GridSize paneGrid(const Pane& pane, Rect window) noexcept {
  GridSize grid;
  grid.cols = window.width > kPaneGutterColumns + 1
                  ? static_cast<std::uint16_t>(window.width - kPaneGutterColumns)
                  : std::uint16_t{1};
  grid.rows = window.height > 2 ? static_cast<std::uint16_t>(window.height - 1) : 1;
  // A reflow to one column empties every wide character of the history for
  // good; a narrower window shows the grid's left part instead.
  if (pane.isTerminal() && grid.cols < kMinTerminalCols) grid.cols = kMinTerminalCols;
  return grid;
}

Result<Next> App::handleEvent(host::Event& event) noexcept {
  Result<Next> next = Next::frame;
  switch (event.tag) {
  case host::EventTag::key_press:
    userAction();
    next = handleKey(event.key);
    break;
  case host::EventTag::pty_output:
    handlePtyOutput(event.pty_output.pane, event.pty_output.generation, event.pty_output.bytes);
    break;
  case host::EventTag::pty_exit: next = handlePtyExit(event.pty_exit.pane, event.pty_exit.generation); break;
  case host::EventTag::winsize:
    if (auto resized = handleWinsize(event.size); !resized) next = fail(resized.error());
    break;
  case host::EventTag::mouse: {
    host::Mouse mouse = event.mouse;
    // The stored pointer always lies on the screen: with 80 columns, column 80 becomes 79 and -1
    // becomes 0. The handler still gets the event's own coordinates.
    pointer_col = clampTo(mouse.col, screen_cols);
    pointer_row = clampTo(mouse.row, screen_rows);
    if (mouse.action == host::MouseAction::press) userAction();
    if (handleMouse(mouse)) next = Next::quit;
    break;
  }
  case host::EventTag::paste:
    if (event.paste_bracketed) {
      userAction();
      handleBracketedPaste(std::string_view(event.paste.data(), event.paste.size()));
    } else {
      handlePaste(std::string_view(event.paste.data(), event.paste.size()));
    }
    break;
  case host::EventTag::quit: break;
  }
  Allocator* paste_allocator = host.options.system_clipboard_allocator;
  // The handlers get views into the event's bytes, so these are freed only after the switch, and
  // before the early return, so that a failure or a quit frees them too.
  host::freeEventTexts(event, paste_allocator != nullptr ? *paste_allocator : allocator,
                       ptyOutputAllocator());
  if (!next || *next == Next::quit) return next;
  TOLVIK_TRY(finishFrame());
  return Next::frame;
}

void App::handlePtyOutput(std::size_t slot, std::uint32_t generation,
                          std::span<const std::uint8_t> bytes) noexcept {
  if (slot >= kPaneSlots) return;
  Pane* pane = panes[slot];
  // An event of a removed pane may reach the pane now in its slot.
  if (pane == nullptr || pane->generation != generation) return;
  pane->stream.nextSlice(bytes);
  // Looked for only until the first mark is found; finishFrame waits for it before typing into a
  // fresh shell.
  if (pane->fresh && !pane->first_prompt_seen) {
    const screen::Screen& scr = pane->terminal.activeScreen();
    pane->first_prompt_seen = scr.cursor.page_row != nullptr &&
                              scr.cursor.page_row->semanticPrompt() != screen::SemanticPrompt::none;
  }
  ++pane->output_serial;
  // The active pane in normal or insert mode keeps its scroll position while output arrives; in
  // other cases the view jumps back to the live screen.
  const bool browsing = slot == active && (pane->mode == PaneMode::normal || pane->mode == PaneMode::insert);
  if (!browsing) pane->terminal.activeScreen().pages.scroll(screen::Scroll::active());
}

Next App::handlePtyExit(std::size_t slot, std::uint32_t generation) noexcept {
  if (slot >= kPaneSlots) return Next::frame;
  Pane* pane = panes[slot];
  // Without the generation check, a late exit event of a removed pane would close the pane that
  // has since taken its slot.
  if (pane == nullptr || pane->generation != generation) return Next::frame;
  return removePane(slot);
}

Result<void> App::handleWinsize(const struct winsize& size) noexcept {
  // A count above zero tells finishFrame that the host has reported a size, so that the 80 by 24
  // defaults are not taken for the real one.
  ++resize_count;
  TOLVIK_TRY(host.resize(tty.writer, size));
  screen_cols = size.ws_col;
  screen_rows = size.ws_row;
  return {};
}

Result<void> App::finishFrame() noexcept {
  if (clipboard_dirty) {
    clipboard_dirty = false;
    if (yank_register_set) host.copyToSystemClipboard(yank_register.view(), allocator, tty.writer);
  }
  // Must come before the loop, which derives each pane's grid from the rectangles computed here.
  layout.compute(panes, screen_cols, screen_rows, window_rects, column_x, column_w);
  for (std::size_t slot = 0; slot < kPaneSlots; ++slot) {
    Pane* pane = panes[slot];
    if (pane == nullptr) continue;
    const GridSize grid = paneGrid(*pane, window_rects[slot]);
    // The terminal and its pty are resized only when the grid changes, not on every frame.
    if (grid.cols != pane->cols || grid.rows != pane->rows) {
      if (pane->isTerminal()) {
        (void)pane->terminal.resize(allocator, grid.cols, grid.rows);
        setWindowSize(pane->master_fd, grid.cols, grid.rows);
      }
      pane->cols = grid.cols;
      pane->rows = grid.rows;
    }
    // Typed once the real screen size is known, so that "ls" lays its
    // columns out for the window the shell will really have, and once the
    // shell's line editor is ready (its first prompt mark), or it would be
    // echoed by the terminal and then drawn again by the shell.
    if (pane->fresh && pane->isTerminal() && resize_count > 0 &&
        (pane->first_prompt_seen || monotonicMs() >= pane->first_prompt_deadline_ms)) {
      // Reached at the first prompt mark or, for a shell that sends none, once the deadline has
      // passed. The size is set again here even if the grid did not change in this frame.
      setWindowSize(pane->master_fd, pane->cols, pane->rows);
      pane->writePty("ls\r");
      pane->fresh = false;
    }
  }
  reapExited();
  TOLVIK_TRY(composeFrame(*this, frame_arena));
  TOLVIK_TRY(host.render(tty.writer));
  // Reset only after render, so that what composeFrame put in the arena lasts until the frame is
  // written.
  frame_arena.reset();
  return {};
}

} // namespace tolvik::workspace
