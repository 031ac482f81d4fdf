/*
 * Runs the workspace and turns an error it ends with into a log entry, one line of plain words on
 * a file descriptor and exit status 1. Control goes from start to runApp and, on an error, to
 * reportStartError, which asks explainError for the wording. The line is put together in a stack
 * buffer.
 */
#include "workspace/app/start.h"

#include "core/allocator.h"
#include "core/log.h"
#include "workspace/app/app.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace tolvik::workspace {

std::string_view explainError(Error error) noexcept {
  switch (error) {
  case Error::NoDevice:
  case Error::NotATerminal: return "needs a terminal to run in and found none";
  case Error::FileNotFound: return "found no terminal device (/dev/tty) to run in";
  case Error::AccessDenied: return "may not open the terminal (/dev/tty)";
  case Error::ProcessOrphaned:
    return "cannot take over the terminal from a background job whose shell is gone";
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
  const int length = std::snprintf(line, sizeof line, "tolvik: %.*s (%.*s)\n", static_cast<int>(words.size()),
                                   words.data(), static_cast<int>(name.size()), name.data());
  if (length <= 0) return;
  const char* at = line;
  // snprintf returns the length the whole line needed, so 512 or more means it was cut and 511
  // bytes stand before the terminator.
  std::size_t left =
      static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length) : sizeof line - 1;
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    // A signal that came before anything was written is no failure: the same bytes are tried
    // again. A short write moves on to the rest, and another error ends the report quietly.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

int start(int argc, const char* const* argv, const char* const* environment) noexcept {
  // A negative argc would become a huge size in the span, so it counts as no arguments.
  const std::size_t count = argc > 0 ? static_cast<std::size_t>(argc) : 0;
  auto result = runApp(heapAllocator(), std::span<const char* const>(argv, count), environment);
  if (!result) {
    reportStartError(result.error());
    return 1;
  }
  return 0;
}

} // namespace tolvik::workspace
