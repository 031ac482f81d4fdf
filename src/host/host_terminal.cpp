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

// The frame's cells, the extra-cursor lists (a list shared by the frame and
// the last frames is freed once) and the renderer's frame arena with the last
// frame in it.
void HostTerminal::releaseStorage(Allocator& allocator) noexcept {
  const std::span<const ExtraCursor> lists[] = {frame.extra_cursors, last_extra_cursors, previous_extra_cursors};
  for (std::size_t i = 0; i < std::size(lists); ++i) {
    if (lists[i].empty()) continue;
    bool freed = false;
    for (std::size_t j = 0; j < i; ++j) freed = freed || lists[j].data() == lists[i].data();
    // The frame only reads the lists; they were allocated mutable.
    if (!freed) allocator.free(std::span(const_cast<ExtraCursor*>(lists[i].data()), lists[i].size()));
  }
  last_extra_cursors = {};
  previous_extra_cursors = {};
  frame.deinit(allocator);
  last_cells = {};
  last_width = 0;
  last_height = 0;
  frame_arena.reset();
}

} // namespace tolvik::host
