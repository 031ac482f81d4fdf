#pragma once
// Releases a pane made by openFile, openImage or openTutor in tests: what
// those constructors allocate (the full release, Pane::deinit, is the
// terminal panes' file).

#include "workspace/pane.h"

namespace tolvik::workspace::test_support {

inline void releaseShellless(Allocator& alloc, Pane* pane) {
  pane->path.deinit(alloc);
  pane->text.deinit(alloc);
  pane->highlight_kinds.deinit(alloc);
  pane->image_path.deinit(alloc);
  pane->stream.deinit();
  pane->terminal.deinit(alloc);
  Pane::destroy(alloc, pane);
}

} // namespace tolvik::workspace::test_support
