#pragma once
// The process-wide SIGWINCH hook: a table of at most 8 callbacks run after
// every change of the host terminal's size.
//
// Hand-over from signal context: `handleSigwinch` only writes one byte to a
// non-blocking self-pipe (a full pipe already guarantees a later run, so a
// failed write loses nothing). A dispatcher thread, started with the hook,
// blocks reading the pipe, drains it and runs every callback in
// registration order with the table lock held. Signal context thus neither
// blocks nor touches the table lock or the event queue's mutex, which the
// interrupted thread may hold; lock order outside it is table lock, then
// queue mutex.

#include "core/expected.h"

#include <array>
#include <cstddef>
#include <mutex>

namespace tolvik::host {

using SigwinchCallback = void (*)(void* context) noexcept;

class SigwinchHandlers {
public:
  static constexpr std::size_t kMaxEntries = 8;

  // `OutOfMemory` when 8 entries are held.
  Result<void> registerHandler(void* context, SigwinchCallback callback) noexcept;
  // Removes every entry of `context`, waiting for a run in progress to end;
  // after it returns the context is never called again.
  void unregisterHandler(void* context) noexcept;
  // Calls every entry with its context, in registration order, lock held.
  void runAll() noexcept;
  std::size_t count() noexcept;

private:
  struct Entry {
    void* context = nullptr;
    SigwinchCallback callback = nullptr;
  };
  std::mutex lock_;
  std::array<Entry, kMaxEntries> entries_{};
  std::size_t count_ = 0;
};

// The table the signal hook runs.
SigwinchHandlers& sigwinchHandlers() noexcept;

// Once per process, before the first registration: starts the dispatcher
// (first call only) and sets the SIGWINCH action to `handleSigwinch` with an
// empty mask and no flags. Nothing when already installed.
// Errors: `SystemResources` (pipe or thread), `Unexpected` (sigaction).
Result<void> installSigwinchHook() noexcept;
// Sets SIGWINCH back to its default action (which ignores it) when the hook
// is installed; from then on sizes come in band. Never reinstalled by the
// program itself.
void restoreDefaultSigwinch() noexcept;
bool sigwinchInstalled() noexcept;

// The signal handler itself (async-signal-safe).
void handleSigwinch(int signal) noexcept;

} // namespace tolvik::host
