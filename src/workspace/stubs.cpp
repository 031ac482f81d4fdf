// Placeholders for operations whose files are still being written; each
// block goes when its real file lands.

#include "workspace/app.h"
#include "workspace/layout.h"
#include "workspace/pane.h"

#include "host/window.h"

namespace tolvik::workspace {

// ---- pane_file.cpp, highlight.cpp ----
Result<Pane*> Pane::openFile(Allocator&, const char*, std::uint64_t, std::uint16_t, std::uint16_t) noexcept {
  return fail(Error::OpenFailed);
}
Result<Pane*> Pane::openImage(Allocator&, const char*, std::uint16_t, std::uint16_t, bool) noexcept {
  return fail(Error::OutOfMemory);
}
Result<Pane*> Pane::openTutor(Allocator&, std::uint16_t, std::uint16_t) noexcept { return fail(Error::OutOfMemory); }
Result<void> Pane::saveFile(std::string_view, std::string_view) noexcept { return fail(Error::Unexpected); }
void Pane::setText(Allocator& alloc, ByteList&& new_text) noexcept {
  text.deinit(alloc);
  text = static_cast<ByteList&&>(new_text);
}

} // namespace tolvik::workspace
