// OSC dispatch: one handler method per command that acts (their bodies are
// in stream_osc_handlers.cpp). The commands without a method (clipboard,
// working directory, notifications, the ConEmu extensions, text sizing, the
// kitty clipboard and context signals) have no effect, and no OSC command is
// answered.
#include "core/log.h"
#include "emulation/stream.h"
#include "emulation/stream_log.h"

#include <cstring>

namespace tolvik::emulation {

namespace {

// Well-formed UTF-8 as Unicode's Table 3-7 defines it: no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

} // namespace

void Stream::oscDispatch(const OscCommand& command) noexcept {
  using Tag = OscCommand::Tag;
  switch (command.tag()) {
  case Tag::invalid: logInvalidOsc(); return;
  case Tag::change_window_title: {
    const std::string_view title = command.get<osc::ChangeWindowTitle>()->title;
    if (!isValidUtf8(title)) {
      TOLVIK_LOG_WARN("stream", "change title request: invalid utf-8, ignoring request");
      return;
    }
    handler.setTitle(title);
    return;
  }
  case Tag::change_window_icon: handler.logIcon(command.get<osc::ChangeWindowIcon>()->name); return;
  case Tag::semantic_prompt: handler.semanticPrompt(*command.get<osc::SemanticPrompt>()); return;
  case Tag::mouse_shape: handler.setMouseShape(command.get<osc::MouseShape>()->value); return;
  case Tag::color_operation: handler.colorOperation(*command.get<osc::ColorOperation>()); return;
  case Tag::kitty_color_protocol: handler.kittyColorReport(*command.get<osc::KittyColorProtocol>()); return;
  case Tag::hyperlink_start: {
    const osc::HyperlinkStart& link = *command.get<osc::HyperlinkStart>();
    handler.startHyperlink(link.uri, link.id);
    return;
  }
  case Tag::hyperlink_end: handler.endHyperlink(); return;
  case Tag::clipboard_contents:
  case Tag::report_pwd:
  case Tag::show_desktop_notification:
  case Tag::conemu_sleep:
  case Tag::conemu_show_message_box:
  case Tag::conemu_change_tab_title:
  case Tag::conemu_progress_report:
  case Tag::conemu_wait_input:
  case Tag::conemu_guimacro:
  case Tag::conemu_run_process:
  case Tag::conemu_output_environment_variable:
  case Tag::conemu_xterm_emulation:
  case Tag::conemu_comment:
  case Tag::kitty_text_sizing:
  case Tag::kitty_clipboard_protocol:
  case Tag::context_signal: return;
  }
}

} // namespace tolvik::emulation
