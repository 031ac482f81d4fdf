#pragma once
// Giving back a large file's parse away from the main thread. A tree of a
// file of megabytes is millions of small blocks; freeing them takes longer
// than a frame, so closing the pane hands them to a thread of their own,
// which then returns the freed memory to the system.

#include "workspace/syntax/highlight.h"

struct TSTree;

namespace tolvik::workspace {

// Empties `state`; its parse is freed on a thread of its own (at once, on
// this thread, when no thread can be started).
void releaseParseInBackground(HighlightState& state) noexcept;

// Deletes `tree` on a thread of its own, without giving memory back to the
// system: the tree a large file's change replaced, whose freeing would
// otherwise be part of the key. At most a few such threads at once; past
// that (or when no thread can be started) the tree is deleted here.
void deleteTreeInBackground(TSTree* tree) noexcept;

// Blocks until every parse handed over so far is freed.
void waitForParseReleases() noexcept;

} // namespace tolvik::workspace
