// The full reset (RIS, ESC c): the heaviest single operation of the emulator.
// It keeps the primary screen's record and its pools and rebuilds its rows
// inside the memory they already hold, so a program that resets its terminal
// in a loop neither allocates much nor grows.
#include "emulation/terminal.h"

#include "core/assert.h"

#include <utility>

namespace tolvik::emulation {

namespace {

// The cursor a new screen has, at the top-left cell of the rebuilt rows. The
// tracked pin record stays the cursor's; the page list's reset made it
// garbage along with every other pin.
void resetCursor(screen::Screen& s) noexcept {
  screen::Cursor& cursor = s.cursor;
  if (cursor.hyperlink != nullptr) {
    cursor.hyperlink->deinit(*s.alloc);
    s.alloc->destroy(cursor.hyperlink);
  }
  screen::Pin* pin = cursor.page_pin;
  *pin = s.pages.topLeftPin(screen::PointTag::active);
  const screen::Page::RowAndCell rac = pin->rowAndCell();
  cursor = screen::Cursor{};
  cursor.page_pin = pin;
  cursor.page_row = rac.row;
  cursor.page_cell = rac.cell;
}

// The image store released and made anew, empty and marked changed. It keeps
// the budget and the media the screen was created with: the store's built-in
// budget (320 MB) would let any program lift the limit its creator set.
void resetImages(screen::Screen& s) noexcept {
  const std::uint64_t limit = s.kitty_images.total_limit;
  const graphics::AllowedMedia media = s.kitty_images.allowed_media;
  s.kitty_images.deinit(*s.alloc, s.pages);
  s.kitty_images = graphics::ImageStorage{};
  s.kitty_images.total_limit = limit;
  s.kitty_images.allowed_media = media;
  s.kitty_images.dirty = true;
}

} // namespace

void Terminal::fullReset() noexcept {
  screen::Screen& primary = primaryScreen();
  screens.active_key = ScreenKey::primary;
  screens.active_screen = &primary;

  if (screen::Screen* alternate = screens.get(ScreenKey::alternate)) {
    screens.initialized =
        static_cast<std::uint8_t>(screens.initialized & ~ScreenSet::bitOf(ScreenKey::alternate));
    screens.slots[static_cast<std::size_t>(ScreenKey::alternate)] = nullptr;
    alternate->deinit();
    primary.alloc->destroy(alternate);
  }

  primary.pages.reset();
  resetCursor(primary);
  resetImages(primary);
  primary.saved_cursor.reset();
  primary.charset = screen::CharsetState{};
  primary.protected_mode = screen::ProtectedMode::off;
  primary.keyboard_flags = screen::KeyFlagStack{};
  primary.assertIntegrity();

  modes.reset();
  flags = TerminalFlags{};
  tabstops.reset();
  previous_char.reset();
  pwd.clear();
  title.clear();
  status_display = StatusDisplay::main_display;
  scrolling_region = ScrollingRegion::full(cols, rows);
}

} // namespace tolvik::emulation
