// The App record's slot bookkeeping, and the process-wide values.

#include "workspace/app/app.h"
#include "workspace/image/image_pane.h"

#include "workspace/shell/reaper.h"

namespace tolvik::workspace {

// Fills and empties the App's pane slots and holds the yank register with its flags. A pane gets a
// generation number as it enters a slot, and the pty event handlers compare it to drop events of
// an earlier pane there. A yank only marks the clipboard dirty; finishFrame sends the text.
ByteList yank_register{};
bool yank_register_set = false;
bool clipboard_dirty = false;
std::uint64_t theme_index = 0;
bool show_debug = false;
bool syntax_colors = true;

void storeYank(Allocator& alloc, std::string_view text) noexcept {
  yank_register.clear();
  yank_register_set = true;
  clipboard_dirty = true;
  // On failure `clipboard_dirty` stays true, but finishFrame then finds `yank_register_set` false,
  // clears the mark and sends nothing.
  if (!yank_register.append(alloc, text)) {
    yank_register.deinit(alloc);
    yank_register_set = false; // nothing to send: the copy failed
  }
}

App::App(Allocator& alloc, host::Tty&& tty_, const char* const* environment) noexcept
    : allocator(alloc), frame_arena(alloc), tty(static_cast<host::Tty&&>(tty_)),
      host(alloc, environment, host::HostTerminalOptions{29, &alloc}), loop(tty, host) {
  // Every frame cell is drawn through `Window` (draw_internal.h's row
  // access marks its row too), so untouched rows need no comparing.
  host.skip_untouched_rows = true;
}

bool App::hasGraphics() const noexcept { return host.capabilities.kitty_graphics.load(); }

void App::putPane(std::size_t slot, Pane* pane) noexcept {
  pane->generation = next_generation++;
  // Zero is skipped when the counter wraps: after 4294967295 the next pane gets 1, so no pane
  // placed here has generation 0.
  if (next_generation == 0) next_generation = 1;
  panes[slot] = pane;
}

Next App::removePane(std::size_t slot) noexcept {
  Pane* pane = slot < kPaneSlots ? panes[slot] : nullptr;
  if (pane == nullptr) return Next::frame;
  // The share is handed on first, while the pane is still in `panes` and in the layout.
  layout.giveShare(panes, slot);
  layout.remove(slot);
  panes[slot] = nullptr;
  // This takes the pane itself, so it must come before deinit and destroy.
  deleteHostImage(host, tty.writer, *pane);
  pane->deinit(allocator);
  Pane::destroy(allocator, pane);
  reapExited();
  if (active == slot) {
    const auto first = firstOccupied();
    if (!first) return Next::quit;
    active = *first;
  }
  return Next::frame;
}

void App::prepareImage(Pane& pane, Rect rect) noexcept {
  workspace::prepareImage(allocator, host, tty.writer, pane, rect);
}

std::optional<std::size_t> App::freeSlot() const noexcept {
  for (std::size_t i = 0; i < kPaneSlots; ++i)
    if (panes[i] == nullptr) return i;
  return std::nullopt;
}

std::optional<std::size_t> App::firstOccupied() const noexcept {
  for (std::size_t i = 0; i < kPaneSlots; ++i)
    if (panes[i] != nullptr) return i;
  return std::nullopt;
}

} // namespace tolvik::workspace
