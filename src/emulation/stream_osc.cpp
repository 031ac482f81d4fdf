// OSC dispatch: one handler method per command that acts (their bodies are
// in stream_osc_handlers.cpp). The commands without a method (clipboard,
// working directory, notifications, the ConEmu extensions, text sizing, the
// kitty clipboard and context signals) have no effect, and no OSC command is
// answered.
#include "core/log.h"
#include "core/utf8.h"
#include "emulation/stream.h"
#include "emulation/stream_log.h"

namespace tolvik::emulation {

void Stream::oscDispatch(const OscCommand& command) noexcept {
  using Tag = OscCommand::Tag;
  switch (command.tag()) {
  case Tag::invalid: logInvalidOsc(); return;
  case Tag::change_window_title: {
    const std::string_view title = command.get<osc::ChangeWindowTitle>()->title;
    if (!isWellFormedUtf8(title)) {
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
