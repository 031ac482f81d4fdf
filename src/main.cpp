// Process entry. Until the workspace exists, a small driver takes over the
// terminal, detects its capabilities, waits for the first window-size event
// and restores it.

#include "core/allocator.h"
#include "core/log.h"
#include "host/event_loop.h"
#include "host/host_terminal.h"
#include "host/sigwinch.h"
#include "host/tty.h"

#include <array>
#include <cstdint>

extern char** environ;

namespace {

using namespace tolvik;
using namespace tolvik::host;

std::array<std::uint8_t, kTtyWriterBufferSize> tty_writer_buffer;

const char* widthMethodName(WidthMethod method) {
  switch (method) {
  case WidthMethod::unicode: return "unicode";
  case WidthMethod::wcwidth: return "wcwidth";
  case WidthMethod::split_zwj: return "split_zwj";
  }
  return "?";
}

// One line with the outcome of the query and the environment overrides.
void logDetected(const HostTerminal& host) {
  const Capabilities& caps = host.capabilities;
  TOLVIK_LOG_INFO("default",
                  "detected: kitty_keyboard=%d kitty_graphics=%d width_method=%s pixel_mouse=%d "
                  "color_scheme_updates=%d explicit_width=%d scaled_text=%d multi_cursor=%d "
                  "legacy_sgr=%d kitty_keyboard_pushed=%d",
                  caps.kitty_keyboard.load(), caps.kitty_graphics.load(), widthMethodName(caps.width_method),
                  caps.pixel_mouse.load(), caps.color_scheme_updates.load(), caps.explicit_width.load(),
                  caps.scaled_text.load(), caps.multi_cursor.load(), host.legacy_sgr,
                  host.kitty_keyboard_pushed);
}

Result<void> waitForFirstSize(Tty& tty, HostTerminal& host) {
  EventLoop loop(tty, host); // its destructor stops the reader
  TOLVIK_TRY(loop.start(host.options.system_clipboard_allocator));
  TOLVIK_TRY(sigwinchHandlers().registerHandler(&loop, EventLoop::winsizeCallback));
  host.detectCapabilities(tty.writer);
  logDetected(host);
  for (;;) {
    auto event = loop.nextEvent();
    if (!event) return fail(event.error());
    const bool sized = event->tag == EventTag::winsize;
    freeEventTexts(*event, heapAllocator(), heapAllocator());
    if (sized) return {};
  }
}

Result<void> run() {
  Allocator& heap = heapAllocator();
  auto tty = Tty::open(tty_writer_buffer);
  if (!tty) return fail(tty.error());
  if (auto installed = installSigwinchHook(); !installed) {
    tty->deinit();
    return installed;
  }
  HostTerminal host(heap, environ, HostTerminalOptions{29, &heap});
  auto result = [&]() -> Result<void> {
    TOLVIK_TRY(host.enableMouse(tty->writer));
    TOLVIK_TRY(host.enterAltScreen(tty->writer));
    return waitForFirstSize(*tty, host);
  }();
  host.deinit(&heap, tty->writer);
  tty->deinit();
  return result;
}

} // namespace

int main() {
  auto result = run();
  if (!result) {
    std::string_view name = errorName(result.error());
    TOLVIK_LOG_ERR("default", "error.%.*s", static_cast<int>(name.size()), name.data());
    return 1;
  }
  return 0;
}
