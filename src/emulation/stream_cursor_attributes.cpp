// The cursor's shape (DECSCUSR) and character protection (DECSCA, SPA and
// EPA). The shape is only recorded: the workspace draws its own cursor.
#include "emulation/stream_handler.h"
#include "emulation/stream_log.h"

namespace tolvik::emulation {

void StreamHandler::setCursorStyle(const CsiCommand& csi) noexcept {
  if (csi.params.size() > 1) {
    logCsi("invalid set cursor style command: ", csi);
    return;
  }
  const std::uint16_t ps = csi.params.empty() ? 0 : csi.params[0];
  if (ps > 6) {
    logNumber("invalid cursor style value: ", ps);
    return;
  }
  using screen::CursorStyle;
  static constexpr CursorStyle kShapes[] = {
      CursorStyle::block,     CursorStyle::block, CursorStyle::block, CursorStyle::underline,
      CursorStyle::underline, CursorStyle::bar,   CursorStyle::bar};
  screen().cursor.cursor_style = kShapes[ps];
  // The odd values blink; blinking has no side effect beyond its bit.
  terminal->modes.set(Mode::cursor_blink, ps % 2 == 1);
}

void StreamHandler::setProtectedMode(screen::ProtectedMode mode) noexcept {
  screen::Screen& s = screen();
  if (mode == screen::ProtectedMode::off) {
    s.cursor.protected_ = false;
    return;
  }
  s.cursor.protected_ = true;
  s.protected_mode = mode;
}

} // namespace tolvik::emulation
