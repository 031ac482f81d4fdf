// Switching between the primary screen, which keeps the scrollback, and the
// alternate screen a full-screen program draws on. The alternate screen is
// made by the first switch to it and kept, contents and all, until the
// terminal is freed or fully reset.
#include "core/assert.h"
#include "core/log.h"
#include "emulation/terminal.h"

namespace tolvik::emulation {

namespace {

using screen::Screen;

// The alternate screen, of the terminal's size, with no scrollback and the
// primary screen's image budget and media, recorded in its slot.
Result<Screen*> makeAlternate(Terminal& t, Allocator& alloc) noexcept {
  const Screen& primary = t.primaryScreen();
  auto record = alloc.create<Screen>();
  if (!record) return fail(Error::OutOfMemory);
  const Screen::Options opts{
      .max_scrollback = 0,
      .kitty_image_storage_limit = primary.kitty_images.total_limit,
      .cols = t.cols,
      .rows = t.rows,
      .kitty_image_loading = primary.kitty_images.allowed_media,
  };
  auto made = Screen::init(alloc, opts);
  if (!made) {
    alloc.destroy(*record);
    return fail(made.error());
  }
  **record = std::move(*made);
  t.screens.slots[static_cast<std::size_t>(ScreenKey::alternate)] = *record;
  t.screens.initialized =
      static_cast<std::uint8_t>(t.screens.initialized | ScreenSet::bitOf(ScreenKey::alternate));
  return *record;
}

// The cursor of the screen just left, carried onto the one now active. A
// failure leaves the new screen's cursor where it was; the switch stands.
void carryCursor(Screen& to, const screen::Cursor& from) noexcept {
  if (const Result<void> copied = to.cursorCopy(from); !copied) {
    const std::string_view name = errorName(copied.error());
    TOLVIK_LOG_WARN("terminal", "cursor copy failed entering alt screen err=error.%.*s",
                    static_cast<int>(name.size()), name.data());
  }
}

} // namespace

Result<void> Terminal::switchScreen(Mode variant, bool enabled) noexcept {
  TOLVIK_ASSERT(variant == Mode::alt_screen_legacy || variant == Mode::alt_screen ||
                variant == Mode::alt_screen_save_cursor);
  const bool saves_cursor = variant == Mode::alt_screen_save_cursor;
  if (saves_cursor && enabled) saveCursor();
  if (variant == Mode::alt_screen && !enabled && screens.active_key == ScreenKey::alternate)
    eraseDisplay(EraseDisplay::complete, false);

  const ScreenKey wanted = enabled ? ScreenKey::alternate : ScreenKey::primary;
  if (screens.active_key == wanted) {
    if (saves_cursor) {
      if (enabled) eraseDisplay(EraseDisplay::complete, false);
      else restoreCursor();
    }
    return {};
  }

  Screen& previous = activeScreen();
  Screen* next = screens.get(wanted);
  if (next == nullptr) {
    // Only the alternate screen can be missing. It is made before anything
    // changes, so that a failure leaves the terminal as it was.
    TOLVIK_ASSERT(wanted == ScreenKey::alternate);
    Result<Screen*> made = makeAlternate(*this, *previous.alloc);
    if (!made) return fail(made.error());
    next = *made;
  }
  previous.endHyperlink();
  next->charset = previous.charset;
  screens.active_key = wanted;
  screens.active_screen = next;

  if (saves_cursor) {
    if (enabled) {
      eraseDisplay(EraseDisplay::complete, false);
      carryCursor(*next, previous.cursor);
    } else {
      restoreCursor();
    }
  } else {
    carryCursor(*next, previous.cursor);
  }
  return {};
}

} // namespace tolvik::emulation
