#include "workspace/highlight.h"
#include "workspace/pane.h"
#include "workspace/switches.h"

#include <utility>

namespace tolvik::workspace {

// The highlight is replaced, never patched: computed from the whole new text
// while colouring is on, empty while it is off or when it cannot be made.
void Pane::setText(Allocator& alloc, ByteList&& new_text) noexcept {
  text.deinit(alloc);
  text = std::move(new_text);
  highlight_kinds.deinit(alloc);
  if (!syntax_colors) return;
  if (auto kinds = highlight(alloc, path.view(), text.view())) highlight_kinds = std::move(*kinds);
}

} // namespace tolvik::workspace
