// Recording the host terminal's answers to the capability query. Runs on the
// tty reader thread, during the start-up wait and for the rest of the run.

#include "core/log.h"
#include "host/host_terminal.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tolvik::host {

namespace {
constexpr std::string_view kScope = "merlo";
constexpr std::uint32_t kF3 = keycode::f1 + 2;

void wakeQueryWaiter(std::atomic<std::uint32_t>& word) noexcept {
  // The bump makes the wake impossible to miss: the waiter sleeps only while
  // the word still holds the value it read before writing the query.
  word.fetch_add(1);
  (void)syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
                nullptr, 0);
}
} // namespace

// Only the record is written here. What text is measured with is the host
// terminal's `width_method`, which the main thread takes from the record
// once, when the query's wait ends (capability_query.cpp): an answer that
// comes later changes neither the renderer's method nor the frame's, and no
// frame field is written by two threads.
void HostTerminal::recordCapability(CapabilityAnswer answer) noexcept {
  switch (answer) {
  case CapabilityAnswer::cap_kitty_keyboard:
    TOLVIK_LOG_INFO(kScope, "kitty keyboard capability detected");
    capabilities.kitty_keyboard = true;
    return;
  case CapabilityAnswer::cap_kitty_graphics:
    // Every image query answers, errors included; say it once.
    if (capabilities.kitty_graphics) return;
    TOLVIK_LOG_INFO(kScope, "kitty graphics capability detected");
    capabilities.kitty_graphics = true;
    return;
  case CapabilityAnswer::cap_pixel_mouse:
    TOLVIK_LOG_INFO(kScope, "pixel mouse capability detected");
    capabilities.pixel_mouse = true;
    return;
  case CapabilityAnswer::cap_unicode:
    TOLVIK_LOG_INFO(kScope, "unicode capability detected");
    capabilities.width_method = WidthMethod::unicode;
    return;
  case CapabilityAnswer::cap_color_scheme_updates:
    TOLVIK_LOG_INFO(kScope, "color_scheme_updates capability detected");
    capabilities.color_scheme_updates = true;
    return;
  case CapabilityAnswer::cap_multi_cursor:
    TOLVIK_LOG_INFO(kScope, "multi cursor capability detected");
    capabilities.multi_cursor = true;
    return;
  case CapabilityAnswer::cap_da1:
    // The device attributes come last in the query: every earlier answer
    // is in, so the wait can end.
    queries_done = true;
    probe_answers_pending = 0;
    wakeQueryWaiter(query_wake);
    return;
  }
}

// A cursor position report reads as F3 with the column less one as its
// modifiers: column 2 (Shift) after the explicit-width probe, column 3 (Alt)
// after the scaled-text probe. Only while the query is outstanding; after it
// such keys are the user's.
bool HostTerminal::recordProbeKey(const Key& key) noexcept {
  if (key.codepoint != kF3) return false;
  if (takeProbeAnswer()) {
    recordProbeModifiers(key);
    return true;
  }
  if (queries_done) return false;
  return recordProbeModifiers(key);
}

// While reports of the probes may still come (both not yet seen, no device
// attributes yet, not past the deadline), an F3 is one of them, plain or not.
bool HostTerminal::takeProbeAnswer() noexcept {
  std::uint32_t pending = probe_answers_pending.load();
  while (pending > 0) {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    if (now_ns > probe_deadline_ns.load()) {
      probe_answers_pending = 0;
      return false;
    }
    if (probe_answers_pending.compare_exchange_weak(pending, pending - 1)) return true;
  }
  return false;
}

bool HostTerminal::recordProbeModifiers(const Key& key) noexcept {
  if (key.mods.has(Modifiers::shift)) {
    TOLVIK_LOG_INFO(kScope, "explicit width capability detected");
    capabilities.explicit_width = true;
    capabilities.width_method = WidthMethod::unicode;
    return true;
  }
  if (key.mods.has(Modifiers::alt)) {
    TOLVIK_LOG_INFO(kScope, "scaled text capability detected");
    capabilities.scaled_text = true;
    return true;
  }
  return false;
}

} // namespace tolvik::host
