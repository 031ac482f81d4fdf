#include "host/host_terminal.h"

#include "host/emergency_restore.h"

namespace tolvik::host {

namespace {
using namespace restore_bytes;
constexpr std::string_view kMouseOn = "\x1b[?1002;1003;1004;1006h";
constexpr std::string_view kAltScreenOn = "\x1b[?1049h";
constexpr std::string_view kBracketedPasteOn = "\x1b[?2004h";
} // namespace

HostTerminal::HostTerminal(Allocator& allocator, const char* const* environment,
                           HostTerminalOptions opts) noexcept
    : options(opts), allocator_(&allocator), environment_(environment) {}

Result<void> HostTerminal::enableMouse(TtyWriter& writer) noexcept {
  mouse_enabled = true;
  markRestoreMode(RestoreMode::mouse, true);
  TOLVIK_TRY(writer.write(kMouseOn));
  return writer.flush();
}

Result<void> HostTerminal::enableBracketedPaste(TtyWriter& writer) noexcept {
  bracketed_paste = true;
  markRestoreMode(RestoreMode::bracketed_paste, true);
  TOLVIK_TRY(writer.write(kBracketedPasteOn));
  return writer.flush();
}

Result<void> HostTerminal::enterAltScreen(TtyWriter& writer) noexcept {
  // Recorded before the write: a signal that lands once the terminal has
  // switched but before the write returns must still switch it back. A
  // failed write clears the record again (the terminal most likely never
  // switched, and leaving would erase the user's own screen).
  alt_screen = true;
  markRestoreMode(RestoreMode::alt_screen, true);
  Result<void> written = writer.write(kAltScreenOn);
  if (written) written = writer.flush();
  if (!written) {
    alt_screen = false;
    markRestoreMode(RestoreMode::alt_screen, false);
  }
  return written;
}

void HostTerminal::exitAltScreen(TtyWriter& writer) noexcept {
  if (!writer.write(kAltScreenOff)) return;
  if (!writer.flush()) return;
  alt_screen = false;
  markRestoreMode(RestoreMode::alt_screen, false);
}

void HostTerminal::deinit(Allocator* allocator, TtyWriter& writer) noexcept {
  // The first steps are cosmetic: a failure skips only that step. The
  // shapes are reset by what the terminal was sent, not by what the frame
  // asks for now, and the pointer shape too, or the user's shell keeps them.
  (void)writer.write(kShowCursor);
  (void)writer.write(kResetRendition);
  if (last_cursor_shape != HostCursorShape::default_ && writer.write(kDefaultCursorShape)) {
    last_cursor_shape = HostCursorShape::default_;
    markRestoreMode(RestoreMode::cursor_shape, false);
  }
  if (last_mouse_shape != HostMouseShape::default_ && writer.write(kDefaultPointerShape)) {
    last_mouse_shape = HostMouseShape::default_;
    markRestoreMode(RestoreMode::mouse_shape, false);
  }

  // From here on the first failure ends the sequence: the terminal no longer
  // takes our bytes, and what follows is the release of memory alone.
  [&]() {
    if (kitty_keyboard_pushed) {
      if (!writer.write(kPopKeyboardFlags)) return;
      kitty_keyboard_pushed = false;
      markRestoreMode(RestoreMode::kitty_keyboard, false);
    }
    if (mouse_enabled) {
      if (!writer.write(kMouseOff)) return;
      if (!writer.flush()) return;
      mouse_enabled = false;
      markRestoreMode(RestoreMode::mouse, false);
    }
    if (bracketed_paste) {
      if (!writer.write(kBracketedPasteOff)) return;
      if (!writer.flush()) return;
      bracketed_paste = false;
      markRestoreMode(RestoreMode::bracketed_paste, false);
    }
    if (alt_screen) {
      // Erase before leaving so that nothing of ours lingers in the
      // alternate buffer; nothing is written on the primary screen.
      if (!writer.write(kEraseAltScreen)) return;
      if (!writer.write(kAltScreenOff)) return;
      if (!writer.flush()) return;
      alt_screen = false;
      markRestoreMode(RestoreMode::alt_screen, false);
    }
    if (in_band_resize.load()) {
      if (!writer.write(kInBandResizeOff)) return;
      in_band_resize.store(false);
      markRestoreMode(RestoreMode::in_band_resize, false);
    }
    (void)writer.flush();
  }();

  if (allocator != nullptr) releaseStorage(*allocator);
}

// The frame's cells and extra-cursor storage, the renderer's copy of the
// extra cursors, and the frame arena with the last frame in it.
void HostTerminal::releaseStorage(Allocator& allocator) noexcept {
  last_extra_cursors.deinit(allocator);
  frame.deinit(allocator);
  last_cells = {};
  last_texts = {};
  last_width = 0;
  last_height = 0;
  frame_arena.reset();
}

} // namespace tolvik::host
