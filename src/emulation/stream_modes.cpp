// What setting, resetting and restoring a mode does besides writing its
// bit: the cursor homed by origin mode, the margins of mode 69, the mouse
// tracking and encoding a program asked for, the alternate screen and the
// saved cursor of mode 1048.
#include "emulation/stream_handler.h"
#include "emulation/stream_log.h"

namespace tolvik::emulation {

namespace {

void logIfFailed(StreamAction action, const Result<void>& result) noexcept {
  if (!result) logActionError(action, result.error());
}

// Modes 9, 1000, 1002 and 1003 share one field: resetting any of them ends
// tracking, whichever one was in force.
void setMouseEvent(Terminal& t, MouseEvent event, bool enabled) noexcept {
  t.flags.mouse_event = enabled ? event : MouseEvent::none;
}

// Modes 1005, 1006, 1015 and 1016 likewise, x10 being the plain encoding.
void setMouseFormat(Terminal& t, MouseFormat format, bool enabled) noexcept {
  t.flags.mouse_format = enabled ? format : MouseFormat::x10;
}

} // namespace

Result<void> StreamHandler::setMode(Mode mode, bool enabled) noexcept {
  Terminal& t = *terminal;
  t.modes.set(mode, enabled);
  switch (mode) {
  case Mode::origin: t.setCursorPos(1, 1); return {};
  case Mode::column_132: return t.setColumnMode(enabled);
  case Mode::left_right_margins:
    if (!enabled) {
      t.scrolling_region.left = 0;
      t.scrolling_region.right = static_cast<std::uint16_t>(t.cols - 1);
    }
    return {};
  case Mode::mouse_x10: setMouseEvent(t, MouseEvent::x10, enabled); return {};
  case Mode::mouse_normal: setMouseEvent(t, MouseEvent::normal, enabled); return {};
  case Mode::mouse_button_motion: setMouseEvent(t, MouseEvent::button, enabled); return {};
  case Mode::mouse_any_motion: setMouseEvent(t, MouseEvent::any, enabled); return {};
  case Mode::mouse_format_utf8: setMouseFormat(t, MouseFormat::utf8, enabled); return {};
  case Mode::mouse_format_sgr: setMouseFormat(t, MouseFormat::sgr, enabled); return {};
  case Mode::mouse_format_urxvt: setMouseFormat(t, MouseFormat::urxvt, enabled); return {};
  case Mode::mouse_format_sgr_pixels: setMouseFormat(t, MouseFormat::sgr_pixels, enabled); return {};
  case Mode::alt_screen_legacy:
  case Mode::alt_screen:
  case Mode::alt_screen_save_cursor: return t.switchScreen(mode, enabled);
  case Mode::save_restore_cursor:
    if (enabled) t.saveCursor();
    else t.restoreCursor();
    return {};
  default: return {};
  }
}

void StreamHandler::setModeAction(Mode mode) noexcept {
  logIfFailed(StreamAction::set_mode, setMode(mode, true));
}

void StreamHandler::resetModeAction(Mode mode) noexcept {
  logIfFailed(StreamAction::reset_mode, setMode(mode, false));
}

void StreamHandler::saveMode(Mode mode) noexcept { terminal->modes.save(mode); }

void StreamHandler::restoreMode(Mode mode) noexcept {
  const bool value = terminal->modes.restore(mode);
  logIfFailed(StreamAction::restore_mode, setMode(mode, value));
}

} // namespace tolvik::emulation
