#pragma once
// Image panes: the picture made ready for a frame, and what releasing one
// takes beyond `releasePicture` (pane.h, called by `Pane.deinit`): whoever
// releases a pane while the host terminal is still up (pane removal,
// shutdown) calls `deleteHostImage` first, so that the host does not keep
// the pixels of every picture ever shown for the rest of its session.

#include "core/allocator.h"
#include "host/host_terminal.h"
#include "host/tty.h"
#include "workspace/pane/pane.h"

namespace tolvik::workspace {

// Decodes the picture once (and transmits it to a host that speaks the
// graphics protocol), then builds the mosaic for a window of `rect` unless
// the one built fits it.
void prepareImage(Allocator& alloc, host::HostTerminal& host, host::TtyWriter& writer, Pane& pane,
                  Rect rect) noexcept;

// Deletes the pane's transmitted picture from the host terminal (when it
// has one) and forgets it. Write errors are ignored.
void deleteHostImage(host::HostTerminal& host, host::TtyWriter& writer, Pane& pane) noexcept;

} // namespace tolvik::workspace
