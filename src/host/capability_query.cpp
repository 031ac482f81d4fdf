// The capability step of the start-up, on the main thread: the query and
// its bounded wait, the environment overrides, and switching on what was
// found. The answers themselves are recorded by the tty reader
// (capabilities.cpp).

#include "host/host_terminal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tolvik::host {

namespace {

std::int64_t monotonicNs() noexcept {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Sleeps while `word` still holds `seen`, at most until `deadline_ns`.
// Signals and spurious returns go back to sleep for the time that is left.
Result<void> waitForChange(std::atomic<std::uint32_t>& word, std::uint32_t seen,
                           std::int64_t deadline_ns) noexcept {
  for (;;) {
    if (word.load() != seen) return {};
    const std::int64_t left = deadline_ns - monotonicNs();
    if (left <= 0) return {};
    struct timespec timeout {};
    timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
    const long rc = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen,
                            &timeout, nullptr, 0);
    if (rc == 0) continue;
    switch (errno) {
    case EAGAIN: return {}; // changed before we slept
    case EINTR: continue;
    case ETIMEDOUT: return {};
    default: return fail(Error::Unexpected);
    }
  }
}

// "NAME=value" in a NULL-terminated list: the value, or null when the
// variable is not set. An empty value counts as set.
const char* lookup(const char* const* environment, std::string_view name) noexcept {
  if (environment == nullptr) return nullptr;
  for (const char* const* entry = environment; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=')
      return *entry + name.size() + 1;
  }
  return nullptr;
}

} // namespace

Result<void> HostTerminal::queryTerminal(TtyWriter& writer) noexcept {
  return queryTerminal(writer, kCapabilityWaitNs);
}

Result<void> HostTerminal::queryTerminal(TtyWriter& writer, std::int64_t wait_ns) noexcept {
  queries_done = false;
  probe_deadline_ns = monotonicNs() + kProbeAnswerWaitNs;
  probe_answers_pending = kProbeAnswers;
  // Read before the query leaves, so that an answer arriving before the
  // wait begins still ends it.
  const std::uint32_t seen = query_wake.load();
  // A query that could not be written leaves `queries_done` false.
  auto written = writer.write(kCapabilityQuery);
  if (written) written = writer.flush();
  if (!written) {
    probe_answers_pending = 0;
    return written;
  }
  auto waited = waitForChange(query_wake, seen, monotonicNs() + wait_ns);
  queries_done = true;
  // The measuring method is fixed here, for the renderer and the frame
  // together; the reader keeps recording later answers in `capabilities`.
  width_method = capabilities.width_method;
  frame.width_method = width_method;
  return waited;
}

void HostTerminal::applyEnvironment() noexcept {
  const char* const* env = environment_;
  auto set = [env](std::string_view name) { return lookup(env, name) != nullptr; };
  if (set("TERMUX_VERSION")) legacy_sgr = true;
  if (set("VHS_RECORD")) {
    width_method = WidthMethod::wcwidth;
    capabilities.kitty_keyboard = false;
    legacy_sgr = true;
  }
  if (const char* program = lookup(env, "TERM_PROGRAM");
      program != nullptr && std::strcmp(program, "vscode") == 0)
    legacy_sgr = true;
  if (set("MERLO_FORCE_LEGACY_SGR")) legacy_sgr = true;
  if (set("MERLO_FORCE_WCWIDTH")) width_method = WidthMethod::wcwidth;
  if (set("MERLO_FORCE_UNICODE")) width_method = WidthMethod::unicode;
  frame.width_method = width_method;
}

Result<void> HostTerminal::enableDetectedFeatures(TtyWriter& writer) noexcept {
  if (capabilities.kitty_keyboard) {
    char push[16];
    const int length = std::snprintf(push, sizeof push, "\x1b[>%uu", options.kitty_keyboard_flags & 31u);
    // Marked for the emergency restore before the push leaves: a pop
    // without a push changes nothing, a push without a pop stays.
    markRestoreMode(RestoreMode::kitty_keyboard, true);
    if (!writer.write(std::string_view(push, static_cast<std::size_t>(length))) || !writer.flush()) {
      markRestoreMode(RestoreMode::kitty_keyboard, false);
      return fail(Error::WriteFailed);
    }
    kitty_keyboard_pushed = true;
  }
  // A terminal that takes explicit widths is sent them instead; otherwise
  // ask it to measure by grapheme clusters as we do. Never switched off.
  if (width_method == WidthMethod::unicode && !capabilities.explicit_width)
    TOLVIK_TRY(writer.write("\x1b[?2027h"));
  return writer.flush();
}

void HostTerminal::detectCapabilities(TtyWriter& writer) noexcept {
  const bool queried = bool(queryTerminal(writer));
  // The user's overrides hold whatever the terminal did.
  applyEnvironment();
  if (queried) (void)enableDetectedFeatures(writer);
}

} // namespace tolvik::host
