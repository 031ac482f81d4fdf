/*
 * Opens the terminal, sets it up, waits until its size is known and then gives it back. Each step
 * in run relies on the one before: restoration is armed before any output, the resize hook is
 * installed before the loop registers its handler, and teardown goes host first, tty last.
 * Failures travel up as a Result to start, which reports them only after the teardown and turns
 * them into exit status 1.
 */
#include "workspace/start.h"

#include "core/allocator.h"
#include "core/log.h"
#include "host/emergency_restore.h"
#include "host/event_loop.h"
#include "host/host_terminal.h"
#include "host/sigwinch.h"
#include "host/tty.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace tolvik::workspace {

namespace {

using namespace tolvik::host;

// Static storage, so the buffer outlives the Tty that run opens over it.
std::array<std::uint8_t, kTtyWriterBufferSize> tty_writer_buffer;

const char* widthMethodName(WidthMethod method) {
  switch (method) {
  case WidthMethod::unicode: return "unicode";
  case WidthMethod::wcwidth: return "wcwidth";
  case WidthMethod::split_zwj: return "split_zwj";
  }
  // Reached only by a value outside the enumerators; leaving out a default case lets the compiler
  // warn when one is added.
  return "?";
}

// One line with the outcome of the query and the environment overrides.
void logDetected(const HostTerminal& host) {
  const Capabilities& caps = host.capabilities;
  // The atomics are loaded one by one, since an atomic cannot be passed to a variadic call; the
  // line is therefore no single snapshot.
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
  EventLoop loop(tty, host); // its destructor stops the reader and unregisters
  TOLVIK_TRY(loop.start(host.options.system_clipboard_allocator));
  TOLVIK_TRY(sigwinchHandlers().registerHandler(&loop, EventLoop::winsizeCallback));
  // The loop already runs when the queries go out, so something is there to read the answers.
  host.detectCapabilities(tty.writer);
  logDetected(host);
  for (;;) {
    auto event = loop.nextEvent();
    if (!event) return fail(event.error());
    // The tag is read before the event's texts are freed. Events other than a size are dropped,
    // but their texts are freed too.
    const bool sized = event->tag == EventTag::winsize;
    freeEventTexts(*event, heapAllocator(), heapAllocator());
    if (sized) return {};
  }
}

Result<void> run(const char* const* environment) {
  Allocator& heap = heapAllocator();
  auto tty = Tty::open(tty_writer_buffer);
  if (!tty) return fail(tty.error());
  // Armed before the first byte goes out: from here on, a signal or a
  // crash restores the terminal before the process ends.
  if (auto armed = armEmergencyRestore(tty->fd, tty->saved_attributes); !armed) {
    // No HostTerminal exists yet, so closing the tty is all there is to undo.
    tty->deinit();
    return armed;
  }
  if (auto installed = installSigwinchHook(); !installed) {
    tty->deinit();
    return installed;
  }
  HostTerminal host(heap, environment, HostTerminalOptions{29, &heap});
  // The lambda catches the early returns of TOLVIK_TRY, so the teardown below runs whether or not
  // set-up succeeded.
  auto result = [&]() -> Result<void> {
    TOLVIK_TRY(host.enableMouse(tty->writer));
    TOLVIK_TRY(host.enterAltScreen(tty->writer));
    return waitForFirstSize(*tty, host);
  }();
  // Needs the writer, so it has to come before the tty is closed.
  host.deinit(&heap, tty->writer);
  // Answers to the queries that arrive after the loop stopped would otherwise reach the next
  // reader of the terminal as typed input.
  if (result) tty->discardLateAnswers();
  tty->deinit();
  return result;
}

} // namespace

// Each text continues a sentence that begins with the program's name. All are literals, so the
// returned view never dangles.
std::string_view explainError(Error error) noexcept {
  switch (error) {
  case Error::NoDevice:
  case Error::NotATerminal: return "needs a terminal to run in and found none";
  case Error::FileNotFound: return "found no terminal device (/dev/tty) to run in";
  case Error::AccessDenied: return "may not open the terminal (/dev/tty)";
  case Error::ProcessOrphaned: return "cannot take over the terminal from a background job whose shell is gone";
  case Error::SystemResources: return "ran out of system resources (open files or threads)";
  case Error::OutOfMemory: return "ran out of memory";
  case Error::WriteFailed: return "could not write to the terminal";
  case Error::ReadFailed: return "could not read from the terminal";
  case Error::Interrupted: return "was interrupted while waiting";
  case Error::BadArgs: return "does not understand its command line";
  default: return "stopped on an unexpected error";
  }
}

void reportStartError(Error error, int fd) noexcept {
  const std::string_view name = errorName(error);
  TOLVIK_LOG_ERR("default", "error.%.*s", static_cast<int>(name.size()), name.data());
  const std::string_view words = explainError(error);
  char line[512];
  // The views need not end in a null byte, so their lengths are passed as int precisions.
  const int length = std::snprintf(line, sizeof line, "tolvik: %.*s (%.*s)\n", static_cast<int>(words.size()),
                                   words.data(), static_cast<int>(name.size()), name.data());
  if (length <= 0) return;
  const char* at = line;
  // snprintf reports the untruncated length: for 600 in this buffer of 512, only the 511 stored
  // characters are written.
  std::size_t left = static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length) : sizeof line - 1;
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    // An error report that cannot be written is given up, as there is nowhere left to report that.
    if (n <= 0) return;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

int start(const char* const* environment) noexcept {
  auto result = run(environment);
  if (!result) {
    reportStartError(result.error());
    return 1;
  }
  return 0;
}

} // namespace tolvik::workspace
