// Process entry. Until the workspace exists, a small driver takes over the
// terminal, waits for the first window-size event and restores it.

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

Result<void> waitForFirstSize(Tty& tty, HostTerminal& host) {
  EventLoop loop(tty, host); // its destructor stops the reader
  TOLVIK_TRY(loop.start(host.options.system_clipboard_allocator));
  TOLVIK_TRY(sigwinchHandlers().registerHandler(&loop, EventLoop::winsizeCallback));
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
