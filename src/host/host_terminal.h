#pragma once
// The host terminal object: which of the terminal's modes this program has
// switched on (so that the restore switches off exactly those), its options,
// and later the frame and the capabilities the renderer reads.
//
// Lifecycle of the terminal: closed -> raw (Tty::open) -> reporting
// (enableMouse, enableBracketedPaste) -> alternate (enterAltScreen; the renderer draws only here)
// -> restored (deinit) -> closed again (Tty::deinit).

#include "core/allocator.h"
#include "core/arena.h"
#include "host/capabilities.h"
#include "host/emergency_restore.h"
#include "host/host_screen.h"
#include "host/image_transmission.h"
#include "host/input_parser.h"
#include "host/key.h"
#include "host/renderer.h"
#include "host/tty.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <sys/ioctl.h>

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
  // Pastes into the host terminal arrive bracketed (one paste event, never
  // typed keys); `bracketed_paste` is set first, as for the mouse.
  Result<void> enableBracketedPaste(TtyWriter& writer) noexcept;
  // Sets `alt_screen` only once the switch is written and flushed.
  Result<void> enterAltScreen(TtyWriter& writer) noexcept;
  // Leaves the alternate screen without erasing it; `alt_screen` is cleared
  // only when the write and the flush succeeded. Shutdown uses deinit instead.
  void exitAltScreen(TtyWriter& writer) noexcept;

  // Renderer (renderer.cpp). `resize` rebuilds the frame and the last frame
  // for a new size and clears the display; called for every window-size
  // event, also when the size did not change. `render` brings the host
  // terminal up to date with the frame, writing only what changed, inside one
  // synchronized-output bracket, flushed once; an unchanged frame writes
  // nothing. Both return `WriteFailed` (and resize `OutOfMemory`).
  Result<void> resize(TtyWriter& writer, const struct winsize& size) noexcept;
  Result<void> render(TtyWriter& writer) noexcept;

  // The restore sequence (switches off exactly the flagged modes, in a fixed
  // order), then, with an allocator, the release of the frame storage. Never
  // fails; failures inside the sequence end it early as documented in the .cpp.
  void deinit(Allocator* allocator, TtyWriter& writer) noexcept;

  // The capability step (capability_query.cpp), in start-up order: the query and
  // its bounded wait for the answers, the environment overrides, and the
  // switching on of what was detected. A failure of one skips the rest.
  Result<void> queryTerminal(TtyWriter& writer) noexcept;
  // As above with another bound on the wait (tests).
  Result<void> queryTerminal(TtyWriter& writer, std::int64_t wait_ns) noexcept;
  void applyEnvironment() noexcept;
  Result<void> enableDetectedFeatures(TtyWriter& writer) noexcept;
  // The three in order; a failure is not logged and the start-up goes on.
  // The environment overrides are applied also when the query failed; a
  // failure skips only the switching on.
  void detectCapabilities(TtyWriter& writer) noexcept;

  // Clipboard transfers (clipboard.cpp). The query writes nothing without a
  // `system_clipboard_allocator`; its answer arrives later as a paste event.
  void requestSystemClipboard(TtyWriter& writer) noexcept;
  void copyToSystemClipboard(std::string_view text, Allocator& allocator, TtyWriter& writer) noexcept;

  // Image transmission (image_transmission.cpp): sends `width` × `height`
  // RGBA pixels (rows top to bottom, 4 bytes a pixel, no padding) under the
  // next image id, in commands of at most 4096 base64 characters, and
  // flushes. None, with nothing written and no id used, without
  // `kitty_graphics`, for a side of 65,536 pixels or more, or for a pixel
  // list of another length; none after a failed write, whose id is used.
  // The caller then draws the picture another way.
  std::optional<TransmittedImage> transmitImage(TtyWriter& writer, std::span<const std::uint8_t> pixels,
                                                std::uint32_t width, std::uint32_t height) noexcept;
  // Deletes a transmitted image and its data from the host terminal, quietly
  // (no answer asked for), and flushes; only with `kitty_graphics`. Write
  // errors are ignored: the image then stays until the host's own eviction.
  void deleteImage(TtyWriter& writer, std::uint32_t image_id) noexcept;

  // Called by the tty reader for every capability answer it parses.
  void recordCapability(CapabilityAnswer answer) noexcept;
  // Called by the tty reader for every key before it is posted: true when the
  // key was the answer to a capability probe and must not be posted.
  bool recordProbeKey(const Key& key) noexcept;
  bool takeProbeAnswer() noexcept;
  // Records what a probe's report says; false when it says nothing.
  bool recordProbeModifiers(const Key& key) noexcept;

  Allocator& allocator() const noexcept { return *allocator_; }
  const char* const* environment() const noexcept { return environment_; }

  HostTerminalOptions options;
  // The frame the workspace draws into; empty until the first resize.
  HostScreen frame;
  // Counts the frames `resize` made: a drawer that keeps cells from one
  // render to the next tells a new frame by it.
  std::uint64_t frame_generation = 0;

  // Renderer state: the last frame as written (its cells and their text
  // copies live in `frame_arena`, which every resize replaces), and what the
  // last rendered frame asked for. `last_cursor_row` is also how many rows
  // the next frame climbs on the primary screen, where moves are relative.
  std::optional<Arena> frame_arena;
  std::span<LastCell> last_cells;
  // The byte copies of `last_cells`, one per cell, in the same order.
  std::span<LastText> last_texts;
  std::uint16_t last_width = 0;
  std::uint16_t last_height = 0;
  // What the terminal was last sent; a resize keeps them, since the terminal
  // itself did not change, and the restore resets the shapes by them.
  bool last_cursor_visible = false;
  HostCursorShape last_cursor_shape = HostCursorShape::default_;
  HostMouseShape last_mouse_shape = HostMouseShape::default_;
  // A copy of the extra cursors the last rendered frame showed (the frame's
  // own list is rewritten in place, so only a copy can tell a change), and
  // whether it is known: a copy that could not be allocated makes the next
  // frame count as changed.
  ExtraCursorList last_extra_cursors;
  bool last_extra_cursors_known = true;
  std::uint16_t last_cursor_row = 0;
  std::uint16_t last_cursor_col = 0;
  // Every cell counts as changed in the next render.
  bool refresh = false;
  // The render passes over rows of the frame that no one touched since the
  // last render (`HostScreen.touched_rows`) as it would over unchanged
  // cells. For drawers that touch cells only through `cellAt` and `Window`.
  bool skip_untouched_rows = false;
  // An rgb underline colour in the colon form with an empty colour space.
  bool ul_rgb_colorspace_form = true;
  // Some last cell is marked covered (so the next render must clear them).
  bool last_cells_covered = false;

  // Terminal-mode state flags: true while the terminal is in a mode this
  // program switched on and must switch off again. Main thread, except
  // `in_band_resize`, which the tty reader sets.
  bool mouse_enabled = false;
  bool bracketed_paste = false;
  bool alt_screen = false;
  bool kitty_keyboard_pushed = false; // set by the capability step
  std::atomic<bool> in_band_resize{false};

  // What the terminal answered; written by the tty reader (also after the
  // wait), read by the main thread.
  Capabilities capabilities;
  // False from the query's write until its wait ends (or the device
  // attributes answer arrives); while false, Shift-F3 and Alt-F3 reports are
  // the width probes' answers. True for good after the wait, and false for
  // the rest of the run when the query could not be written.
  std::atomic<bool> queries_done{true};
  // The width probes' cursor position reports not yet seen, and until when
  // (monotonic ns) one may still come. A report reads as F3, plain when the
  // terminal ignored the probe, so one arriving after the wait would reach a
  // pane as a key press; each is taken as the probe's answer instead, until
  // both came, the device attributes answer arrived, or the time is up.
  std::atomic<std::uint32_t> probe_answers_pending{0};
  std::atomic<std::int64_t> probe_deadline_ns{0};
  // The word the query's wait sleeps on; the reader bumps it and wakes the
  // waiter when the device attributes answer arrives.
  std::atomic<std::uint32_t> query_wake{0};
  // Colours in the semicolon form; set only by the environment.
  bool legacy_sgr = false;
  // The id of the next transmitted image; grows by one per attempt and is
  // never reused.
  std::uint32_t next_image_id = 1;
  // What the renderer and every frame measure text with (main thread only).
  // Taken from the answers once, when the capability wait ends, and then
  // overridden by the environment; answers that arrive later still show in
  // `capabilities` but change nothing here, so the renderer and the frame
  // never measure differently and the overrides always have the last word.
  WidthMethod width_method = WidthMethod::wcwidth;

private:
  void releaseStorage(Allocator& allocator) noexcept;

  Allocator* allocator_;
  const char* const* environment_;
};

} // namespace tolvik::host
