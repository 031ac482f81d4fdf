#pragma once
// The host terminal object: which of the terminal's modes this program has
// switched on (so that the restore switches off exactly those), its options,
// and later the frame and the capabilities the renderer reads.
//
// Lifecycle of the terminal: closed -> raw (Tty::open) -> reporting
// (enableMouse) -> alternate (enterAltScreen; the renderer draws only here)
// -> restored (deinit) -> closed again (Tty::deinit).

#include "core/allocator.h"
#include "host/host_screen.h"
#include "host/input_parser.h"
#include "host/key.h"
#include "host/tty.h"

#include <atomic>
#include <cstdint>

namespace tolvik::host {

struct HostTerminalOptions {
  // Progressive-enhancement flags pushed when the terminal supports them
  // (5 bits used; the workspace sets 29).
  std::uint8_t kitty_keyboard_flags = 0;
  // When present, the clipboard query is allowed and the tty reader
  // allocates clipboard (and key) texts with it.
  Allocator* system_clipboard_allocator = nullptr;
};

class HostTerminal {
public:
  // `environment` is the process's NULL-terminated "NAME=value" list; it is
  // read once, by the capability step. Writes nothing to the terminal.
  HostTerminal(Allocator& allocator, const char* const* environment, HostTerminalOptions options) noexcept;
  HostTerminal(const HostTerminal&) = delete;
  HostTerminal& operator=(const HostTerminal&) = delete;

  // Sets `mouse_enabled` first, so that even a failed write is undone by the
  // restore; then button- and any-event tracking, focus reports, SGR encoding.
  Result<void> enableMouse(TtyWriter& writer) noexcept;
  // Sets `alt_screen` only once the switch is written and flushed.
  Result<void> enterAltScreen(TtyWriter& writer) noexcept;
  // Leaves the alternate screen without erasing it; `alt_screen` is cleared
  // only when the write and the flush succeeded. Shutdown uses deinit instead.
  void exitAltScreen(TtyWriter& writer) noexcept;

  // The restore sequence (switches off exactly the flagged modes, in a fixed
  // order), then, with an allocator, the release of the frame storage. Never
  // fails; failures inside the sequence end it early as documented in the .cpp.
  void deinit(Allocator* allocator, TtyWriter& writer) noexcept;

  // Called by the tty reader for every capability answer it parses.
  void recordCapability(CapabilityAnswer answer) noexcept;
  // Called by the tty reader for every key before it is posted: true when the
  // key was the answer to a capability probe and must not be posted.
  bool recordProbeKey(const Key& key) noexcept;

  Allocator& allocator() const noexcept { return *allocator_; }
  const char* const* environment() const noexcept { return environment_; }

  HostTerminalOptions options;
  // The frame the workspace draws into; empty until the first resize.
  HostScreen frame;

  // Terminal-mode state flags: true while the terminal is in a mode this
  // program switched on and must switch off again. Main thread, except
  // `in_band_resize`, which the tty reader sets.
  bool mouse_enabled = false;
  bool alt_screen = false;
  bool kitty_keyboard_pushed = false; // set by the capability step
  std::atomic<bool> in_band_resize{false};

private:
  bool cursorShapeIsDefault() const noexcept;
  void releaseStorage(Allocator& allocator) noexcept;

  Allocator* allocator_;
  const char* const* environment_;
};

} // namespace tolvik::host
