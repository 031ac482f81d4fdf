#include "workspace/app.h"

namespace tolvik::workspace {

void storeYank(Allocator& alloc, std::string_view text) noexcept {
  // The old text goes first, so a failed copy leaves the register empty.
  yank_register.deinit(alloc);
  if (!yank_register.append(alloc, text)) yank_register.deinit(alloc);
  yank_register_set = true;
  clipboard_dirty = true;
}

} // namespace tolvik::workspace
