#pragma once
// The parsed form of one OSC string. Every text is a view into the OSC
// parser's capture buffer and stays valid until the parser's next reset; a
// "NUL text" is followed by a NUL byte in that buffer (not part of the view),
// so `data()` can be handed on as a C string.

#include "emulation/color.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

namespace tolvik::emulation {

// How the string ended, kept by the commands that may need a reply.
enum class OscTerminator : std::uint8_t { st = 0, bel = 1 };

enum class SemanticPromptAction : std::uint8_t {
  fresh_line = 0,
  fresh_line_new_prompt = 1,
  new_command = 2,
  prompt_start = 3,
  end_prompt_start_input = 4,
  end_prompt_start_input_terminate_eol = 5,
  end_input_start_output = 6,
  end_command = 7,
};

enum class ProgressState : std::uint8_t { remove = 0, set = 1, error = 2, indeterminate = 3, pause = 4 };
enum class VerticalAlign : std::uint8_t { top = 0, bottom = 1, center = 2 };
enum class HorizontalAlign : std::uint8_t { left = 0, right = 1, center = 2 };
enum class ContextSignalAction : std::uint8_t { start = 0, end = 1 };

namespace osc {

struct Invalid {};
struct ChangeWindowTitle {
  std::string_view title; // NUL text, may be empty
};
struct ChangeWindowIcon {
  std::string_view name; // NUL text
};
struct SemanticPrompt {
  SemanticPromptAction action = SemanticPromptAction::fresh_line;
  std::string_view options_unvalidated; // may be empty
};
struct ClipboardContents {
  char kind = 'c';       // the selection letter
  std::string_view data; // NUL text, not decoded
};
struct ReportPwd {
  std::string_view value; // NUL text
};
struct MouseShape {
  std::string_view value; // NUL text
};
struct ColorOperation {
  ColorSource op = ColorSource::osc_4;
  ColorRequestList requests;
  OscTerminator terminator = OscTerminator::st;
};
struct KittyColorProtocol {
  KittyColorList list;
  OscTerminator terminator = OscTerminator::st;
};
struct ShowDesktopNotification {
  std::string_view title; // NUL text
  std::string_view body;  // NUL text
};
struct HyperlinkStart {
  std::optional<std::string_view> id; // NUL text
  std::string_view uri;               // NUL text, never empty
};
struct HyperlinkEnd {};
struct ConemuSleep {
  std::uint16_t duration_ms = 0;
};
struct ConemuShowMessageBox {
  std::string_view message; // NUL text
};
struct ConemuChangeTabTitle {
  enum class Tag : std::uint8_t { reset = 0, value = 1 };
  Tag tag = Tag::reset;
  std::string_view value; // NUL text, `value` only
};
struct ConemuProgressReport {
  ProgressState state = ProgressState::remove;
  std::optional<std::uint8_t> progress; // 0..100
};
struct ConemuWaitInput {};
struct ConemuGuimacro {
  std::string_view macro; // NUL text
};
struct ConemuRunProcess {
  std::string_view command_line; // NUL text
};
struct ConemuOutputEnvironmentVariable {
  std::string_view name; // NUL text
};
struct ConemuXtermEmulation {
  std::optional<bool> keyboard;
  std::optional<bool> output;
};
struct ConemuComment {
  std::string_view comment; // NUL text
};
struct KittyTextSizing {
  std::uint8_t scale = 1;       // 3 bits, 1..7
  std::uint8_t width = 0;       // 3 bits
  std::uint8_t numerator = 0;   // 4 bits
  std::uint8_t denominator = 0; // 4 bits
  VerticalAlign valign = VerticalAlign::top;
  HorizontalAlign halign = HorizontalAlign::left;
  std::string_view text; // NUL text
};
struct KittyClipboardProtocol {
  std::string_view metadata;
  std::optional<std::string_view> payload;
  OscTerminator terminator = OscTerminator::st;
};
struct ContextSignal {
  ContextSignalAction action = ContextSignalAction::start;
  std::string_view id;
  std::string_view metadata;
};

} // namespace osc

struct OscCommand {
  // Alternative index == tag value.
  enum class Tag : std::uint8_t {
    invalid = 0,
    change_window_title = 1,
    change_window_icon = 2,
    semantic_prompt = 3,
    clipboard_contents = 4,
    report_pwd = 5,
    mouse_shape = 6,
    color_operation = 7,
    kitty_color_protocol = 8,
    show_desktop_notification = 9,
    hyperlink_start = 10,
    hyperlink_end = 11,
    conemu_sleep = 12,
    conemu_show_message_box = 13,
    conemu_change_tab_title = 14,
    conemu_progress_report = 15,
    conemu_wait_input = 16,
    conemu_guimacro = 17,
    conemu_run_process = 18,
    conemu_output_environment_variable = 19,
    conemu_xterm_emulation = 20,
    conemu_comment = 21,
    kitty_text_sizing = 22,
    kitty_clipboard_protocol = 23,
    context_signal = 24,
  };

  using Payload =
      std::variant<osc::Invalid, osc::ChangeWindowTitle, osc::ChangeWindowIcon, osc::SemanticPrompt,
                   osc::ClipboardContents, osc::ReportPwd, osc::MouseShape, osc::ColorOperation,
                   osc::KittyColorProtocol, osc::ShowDesktopNotification, osc::HyperlinkStart,
                   osc::HyperlinkEnd, osc::ConemuSleep, osc::ConemuShowMessageBox, osc::ConemuChangeTabTitle,
                   osc::ConemuProgressReport, osc::ConemuWaitInput, osc::ConemuGuimacro,
                   osc::ConemuRunProcess, osc::ConemuOutputEnvironmentVariable, osc::ConemuXtermEmulation,
                   osc::ConemuComment, osc::KittyTextSizing, osc::KittyClipboardProtocol, osc::ContextSignal>;

  Payload payload;

  Tag tag() const noexcept { return static_cast<Tag>(payload.index()); }
  template <class T> T* get() noexcept { return std::get_if<T>(&payload); }
  template <class T> const T* get() const noexcept { return std::get_if<T>(&payload); }
};

static_assert(std::variant_size_v<OscCommand::Payload> == 25);
static_assert(std::is_trivially_copyable_v<OscCommand>,
              "commands hold views only; the parser owns every buffer they point into");

} // namespace tolvik::emulation
