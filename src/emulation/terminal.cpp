/*
 * Creates, moves and tears down a terminal and the set of heap-allocated screens it owns.
 * Construction makes the primary screen first and the tab stops second, the last step that can
 * fail, then fills in plain state. Ownership is explicit: moving a set empties its source, and
 * deinit needs the allocator passed in.
 */
#include "emulation/terminal.h"

#include "core/assert.h"

#include <utility>

namespace tolvik::emulation {

ScreenSet& ScreenSet::operator=(ScreenSet&& other) noexcept {
  if (this == &other) return *this;
  TOLVIK_ASSERT(initialized == 0); // live screens are released before the set is replaced
  active_screen = std::exchange(other.active_screen, nullptr);
  slots = std::exchange(other.slots, {});
  initialized = std::exchange(other.initialized, std::uint8_t{0});
  active_key = std::exchange(other.active_key, ScreenKey::primary);
  return *this;
}

void ScreenSet::deinit(Allocator& alloc) noexcept {
  for (ScreenKey key : {ScreenKey::primary, ScreenKey::alternate}) {
    // Goes by the initialized bit, not the slot pointer: a screen whose bit is unset would be
    // skipped here and leak.
    screen::Screen* s = get(key);
    if (s == nullptr) continue;
    s->deinit();
    alloc.destroy(s);
  }
  active_screen = nullptr;
  slots = {};
  initialized = 0;
  active_key = ScreenKey::primary;
}

Result<Terminal> Terminal::init(Allocator& alloc, const Options& opts) noexcept {
  TOLVIK_ASSERT(opts.cols >= 1 && opts.rows >= 1);

  // On the heap, the screen keeps its address when the Terminal is moved, so active_screen and the
  // slot stay valid.
  auto record = alloc.create<screen::Screen>();
  if (!record) return fail(record.error());
  const screen::Screen::Options screen_opts{
      .max_scrollback = opts.max_scrollback,
      .kitty_image_storage_limit = opts.kitty_image_storage_limit,
      .cols = opts.cols,
      .rows = opts.rows,
      .kitty_image_loading = graphics::AllowedMedia::fromBits(opts.kitty_image_loading.bits),
  };
  auto primary = screen::Screen::init(alloc, screen_opts);
  if (!primary) {
    // No screen was moved into the record yet, so only the record itself is released.
    alloc.destroy(*record);
    return fail(primary.error());
  }
  **record = std::move(*primary);

  Terminal t;
  // From here the set owns the record, so a later failure can release screen and record together
  // through screens.deinit.
  t.screens.slots[static_cast<std::size_t>(ScreenKey::primary)] = *record;
  t.screens.active_screen = *record;
  t.screens.initialized = ScreenSet::bitOf(ScreenKey::primary);
  t.screens.active_key = ScreenKey::primary;
  t.rows = opts.rows;
  t.cols = opts.cols;

  auto stops = Tabstops::init(alloc, opts.cols);
  if (!stops) {
    t.screens.deinit(alloc);
    return fail(stops.error());
  }
  t.tabstops = std::move(*stops);

  // Inclusive margins: 80 x 24 gives bottom 23 and right 79.
  t.scrolling_region = ScrollingRegion::full(opts.cols, opts.rows);
  t.colors = opts.colors;
  t.modes = ModeState::init(opts.default_modes);
  t.width_px = 0;
  t.height_px = 0;
  t.previous_char.reset();
  t.mouse_shape = MouseShape::text;
  t.flags = TerminalFlags{};
  t.status_display = StatusDisplay::main_display;
  return t;
}

void Terminal::deinit(Allocator& alloc) noexcept {
  tabstops.deinit(alloc);
  screens.deinit(alloc);
  pwd.deinit(alloc);
  title.deinit(alloc);
}

} // namespace tolvik::emulation
