#include "host/host_terminal.h"

namespace tolvik::host {

namespace {
constexpr std::string_view kMouseOn = "\x1b[?1002;1003;1004;1006h";
constexpr std::string_view kMouseOff = "\x1b[?1002;1003;1004;1006;1016l";
constexpr std::string_view kAltScreenOn = "\x1b[?1049h";
constexpr std::string_view kAltScreenOff = "\x1b[?1049l";
} // namespace

HostTerminal::HostTerminal(Allocator& allocator, const char* const* environment,
                           HostTerminalOptions opts) noexcept
    : options(opts), allocator_(&allocator), environment_(environment) {}

Result<void> HostTerminal::enableMouse(TtyWriter& writer) noexcept {
  mouse_enabled = true;
  TOLVIK_TRY(writer.write(kMouseOn));
  return writer.flush();
}

Result<void> HostTerminal::enterAltScreen(TtyWriter& writer) noexcept {
  TOLVIK_TRY(writer.write(kAltScreenOn));
  TOLVIK_TRY(writer.flush());
  alt_screen = true;
  return {};
}

void HostTerminal::exitAltScreen(TtyWriter& writer) noexcept {
  if (!writer.write(kAltScreenOff)) return;
  if (!writer.flush()) return;
  alt_screen = false;
}

bool HostTerminal::cursorShapeIsDefault() const noexcept {
  return frame.cursor_shape == HostCursorShape::default_;
}

void HostTerminal::deinit(Allocator* allocator, TtyWriter& writer) noexcept {
  // The first three steps are cosmetic: a failure skips only that step.
  (void)writer.write("\x1b[?25h");
  (void)writer.write("\x1b[m");
  if (!cursorShapeIsDefault()) {
    if (writer.write("\x1b[")) {
      if (writer.write("0")) (void)writer.write(" q");
    }
  }

  // From here on the first failure ends the sequence: the terminal no longer
  // takes our bytes, and what follows is the release of memory alone.
  [&]() {
    if (kitty_keyboard_pushed) {
      if (!writer.write("\x1b[<u")) return;
      kitty_keyboard_pushed = false;
    }
    if (mouse_enabled) {
      if (!writer.write(kMouseOff)) return;
      if (!writer.flush()) return;
      mouse_enabled = false;
    }
    if (alt_screen) {
      // Erase before leaving so that nothing of ours lingers in the
      // alternate buffer; nothing is written on the primary screen.
      if (!writer.write("\x1b[H")) return;
      if (!writer.write("\x1b[J")) return;
      if (!writer.write(kAltScreenOff)) return;
      if (!writer.flush()) return;
      alt_screen = false;
    }
    if (in_band_resize.load()) {
      if (!writer.write("\x1b[?2048l")) return;
      in_band_resize.store(false);
    }
    (void)writer.flush();
  }();

  if (allocator != nullptr) releaseStorage(*allocator);
}

// The frame's cells. The renderer's last frame, the extra-cursor lists and
// its frame arena join here when the renderer holds them (a list shared by
// both frames is freed once).
void HostTerminal::releaseStorage(Allocator& allocator) noexcept { frame.deinit(allocator); }

void HostTerminal::recordCapability(CapabilityAnswer) noexcept {
  // The capability step records the answers (and wakes its wait on `cap_da1`).
}

bool HostTerminal::recordProbeKey(const Key&) noexcept {
  // No probe is ever outstanding until the capability query exists.
  return false;
}

} // namespace tolvik::host
