#pragma once
// The restore that runs when the process is ended from outside (SIGTERM,
// SIGINT, SIGHUP, SIGQUIT) or by a fatal error (a failed assertion or an
// integrity violation ends in abort(), so SIGABRT): the user's terminal must
// never be left raw, on the alternate screen, with mouse reporting on.
//
// Signal context may neither allocate nor lock, and the main thread may be
// anywhere (even half-way through a frame), so nothing is composed from the
// host terminal object there. Everything the handler needs is set aside in
// advance: the descriptor and the saved attributes when the restore is armed,
// and one atomic word of `RestoreMode` bits that the host terminal keeps up
// to date as it switches modes on and off. The handler assembles the fixed
// byte strings of the flagged modes on its stack, writes them with write(2),
// sets the saved attributes back, and then ends the process with the
// signal's default action. Files the process made for its own run (the
// shell start-up file) are removed on the way out as well.

#include "core/expected.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <termios.h>

namespace tolvik::host {

// What the restore must undo; bits of the mode word.
enum class RestoreMode : std::uint32_t {
  cursor_shape = 1u << 0,    // a cursor shape other than the default was sent
  mouse_shape = 1u << 1,     // a pointer shape other than the default was sent
  kitty_keyboard = 1u << 2,  // keyboard flags pushed
  mouse = 1u << 3,           // mouse and focus reporting on
  alt_screen = 1u << 4,      // on the alternate screen
  in_band_resize = 1u << 5,  // in-band size reports on
  bracketed_paste = 1u << 6, // pastes bracketed
};

// The pieces of the restore, shared with HostTerminal::deinit.
namespace restore_bytes {
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kResetRendition = "\x1b[m";
inline constexpr std::string_view kDefaultCursorShape = "\x1b[0 q";
inline constexpr std::string_view kDefaultPointerShape = "\x1b]22;default\x1b\\";
inline constexpr std::string_view kPopKeyboardFlags = "\x1b[<u";
inline constexpr std::string_view kMouseOff = "\x1b[?1002;1003;1004;1006;1016l";
inline constexpr std::string_view kBracketedPasteOff = "\x1b[?2004l";
inline constexpr std::string_view kEraseAltScreen = "\x1b[H\x1b[J";
inline constexpr std::string_view kAltScreenOff = "\x1b[?1049l";
inline constexpr std::string_view kInBandResizeOff = "\x1b[?2048l";
inline constexpr std::string_view kSyncOutputOff = "\x1b[?2026l";
} // namespace restore_bytes

// The signals whose delivery restores the terminal first.
inline constexpr int kRestoreSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT};

// Room for the longest sequence (every mode flagged).
inline constexpr std::size_t kEmergencySequenceMax = 160;

// Sets or clears one bit of the process-wide mode word. Any thread (the tty
// reader flags in-band size reports); async-signal-safe.
void markRestoreMode(RestoreMode mode, bool on) noexcept;
std::uint32_t restoreModes() noexcept;

// The bytes the handler writes for `modes`, into `out` (at least
// kEmergencySequenceMax bytes); returns their number. It ends any
// synchronized update a frame left open, then follows the order of the
// normal restore: cursor, rendition, cursor shape, pointer shape, keyboard
// flags, mouse, bracketed paste, alternate screen, in-band size reports.
std::size_t emergencyRestoreSequence(std::uint32_t modes, std::span<char> out) noexcept;

// Arms the restore for the terminal `fd` with the attributes to set back,
// and installs the handler for every signal of kRestoreSignals that the
// process was not started with ignored (nohup, background jobs). Main thread,
// once the terminal has been opened and before anything is written to it.
// Error: `Unexpected` (sigaction); nothing stays installed then.
Result<void> armEmergencyRestore(int fd, const struct termios& saved_attributes) noexcept;
// Puts the previous signal actions back and forgets the descriptor; waits
// for a handler that is writing to it. A no-op unless armed for `fd`. Called
// by Tty::deinit before the descriptor is closed.
void disarmEmergencyRestore(int fd) noexcept;
bool emergencyRestoreArmed() noexcept;

// A file and then its directory (either may be null) that a restore signal
// removes before the process ends, so that a run ended from outside leaves
// nothing behind; unlink and rmdir are safe in a signal handler. The strings
// must stay valid until they are replaced or cleared (both null). Main
// thread; the handler is installed by armEmergencyRestore.
void setEmergencyRemoval(const char* file, const char* directory) noexcept;
// What a handler removes: the registered file, then the directory, each at
// most once. Async-signal-safe; the handler's own step, open to tests.
void removeEmergencyFiles() noexcept;

} // namespace tolvik::host
