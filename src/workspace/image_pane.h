#pragma once
// Image panes beyond `App.prepareImage` (app.h): what releasing one takes.
// `Pane.deinit` calls `releasePicture`; whoever releases a pane while the
// host terminal is still up (pane removal, shutdown) calls `deleteHostImage`
// first, so that the host does not keep the pixels of every picture ever
// shown for the rest of its session.

#include "core/allocator.h"
#include "host/host_terminal.h"
#include "host/tty.h"
#include "workspace/pane.h"

namespace tolvik::workspace {

// Frees `image_path`, `pixels` and `mosaic_cells` and empties the picture
// fields. Safe on any pane, also twice.
void releasePicture(Allocator& alloc, Pane& pane) noexcept;

// Deletes the pane's transmitted picture from the host terminal (when it
// has one) and forgets it. Write errors are ignored.
void deleteHostImage(host::HostTerminal& host, host::TtyWriter& writer, Pane& pane) noexcept;

} // namespace tolvik::workspace
