#include "workspace/highlight.h"
#include "workspace/pane.h"
#include "workspace/switches.h"

#include <utility>

namespace tolvik::workspace {

// While colouring is on the highlight follows the text: the kept parse is
// brought to the new text, which costs what the change touched, and gives
// what highlighting the whole new text gives. Off, or when it cannot be
// made, the highlight is empty and the parse dropped.
void Pane::setText(Allocator& alloc, ByteList&& new_text) noexcept {
  if (syntax_colors) {
    (void)rehighlight(alloc, highlight_state, highlight_kinds, path.view(), text.view(), new_text.view());
  } else {
    highlight_kinds.deinit(alloc);
    highlight_state.release();
  }
  text.deinit(alloc);
  text = std::move(new_text);
}

} // namespace tolvik::workspace
