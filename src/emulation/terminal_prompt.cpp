// Semantic-prompt marks: the shell tells the terminal where its prompt, the
// typed command and the command's output begin. The cursor carries the kind
// of content that is being printed, and the rows carry the prompt marks the
// workspace reads to find prompts again.
#include "emulation/terminal_prompt.h"

#include "emulation/terminal.h"

namespace tolvik::emulation {

std::optional<std::string_view> promptOption(std::string_view options, std::string_view key) noexcept {
  while (!options.empty()) {
    const std::size_t end = options.find(';');
    const std::string_view item = options.substr(0, end);
    options = end == std::string_view::npos ? std::string_view{} : options.substr(end + 1);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    if (item.substr(0, eq) == key) return item.substr(eq + 1);
  }
  return std::nullopt;
}

std::optional<PromptKind> parsePromptKind(std::string_view options) noexcept {
  const std::optional<std::string_view> value = promptOption(options, "k");
  if (!value || value->size() != 1) return std::nullopt;
  switch ((*value)[0]) {
  case 'i': return PromptKind::initial;
  case 'r': return PromptKind::right;
  case 'c': return PromptKind::continuation;
  case 's': return PromptKind::secondary;
  default: return std::nullopt;
  }
}

namespace {

using screen::PromptClick;
using screen::SemanticContent;

void setContent(screen::Cursor& c, SemanticContent content, bool clear_eol) noexcept {
  c.semantic_content = content;
  c.semantic_content_clear_eol = clear_eol;
}

void markPrompt(screen::Cursor& c, std::string_view options) noexcept {
  const PromptKind kind = parsePromptKind(options).value_or(PromptKind::initial);
  setContent(c, SemanticContent::prompt, false);
  const bool first_line = kind == PromptKind::initial || kind == PromptKind::right;
  c.page_row->setSemanticPrompt(first_line ? screen::SemanticPrompt::prompt
                                           : screen::SemanticPrompt::prompt_continuation);
}

void applyPromptOptions(Terminal& t, std::string_view options) noexcept {
  if (const std::optional<std::string_view> redraw = promptOption(options, "redraw")) {
    if (*redraw == "1") t.flags.shell_redraw = ShellRedraw::true_;
    else if (*redraw == "0") t.flags.shell_redraw = ShellRedraw::false_;
    else if (*redraw == "last") t.flags.shell_redraw = ShellRedraw::last;
  }

  screen::Screen& s = t.activeScreen();
  if (promptOption(options, "click_events") == "1") {
    s.prompt_click = {PromptClick::Tag::click_events};
    return;
  }
  const std::optional<std::string_view> cl = promptOption(options, "cl");
  if (!cl) return;
  using Kind = PromptClick::ClickKind;
  std::optional<Kind> kind;
  if (*cl == "line") kind = Kind::line;
  else if (*cl == "m") kind = Kind::multiple;
  else if (*cl == "v") kind = Kind::conservative_vertical;
  else if (*cl == "w") kind = Kind::smart_vertical;
  if (kind) s.prompt_click = {PromptClick::Tag::cl, *kind};
}

// A prompt always begins at the start of a line: after output that did not
// end with a newline the prompt goes to the next line instead of joining it.
Result<void> freshLine(Terminal& t) noexcept {
  screen::Screen& s = t.activeScreen();
  const std::uint16_t left = t.scrolling_region.left;
  const std::uint16_t line_start = t.modes.get(Mode::origin) || s.cursor.x >= left ? left : 0;
  if (s.cursor.x == line_start) return {};
  s.cursor.pending_wrap = false;
  s.cursorHorizontalAbsolute(line_start);
  return t.index();
}

} // namespace

Result<void> Terminal::semanticPrompt(SemanticPromptAction action, std::string_view options) noexcept {
  screen::Cursor& c = activeScreen().cursor;
  switch (action) {
  case SemanticPromptAction::fresh_line: return freshLine(*this);
  case SemanticPromptAction::fresh_line_new_prompt:
  case SemanticPromptAction::new_command: {
    if (Result<void> fresh = freshLine(*this); !fresh) return fresh;
    // The index may have moved the cursor into another row or page.
    screen::Cursor& now = activeScreen().cursor;
    markPrompt(now, options);
    applyPromptOptions(*this, options);
    return {};
  }
  case SemanticPromptAction::prompt_start: markPrompt(c, options); return {};
  case SemanticPromptAction::end_prompt_start_input: setContent(c, SemanticContent::input, false); return {};
  case SemanticPromptAction::end_prompt_start_input_terminate_eol:
    setContent(c, SemanticContent::input, true);
    return {};
  case SemanticPromptAction::end_input_start_output: {
    setContent(c, SemanticContent::output, false);
    // At column 0 nothing of the prompt stands on the cursor row: the row
    // belongs to the output that starts here.
    const screen::SemanticPrompt mark = c.page_row->semanticPrompt();
    if (mark != screen::SemanticPrompt::none && c.x == 0)
      c.page_row->setSemanticPrompt(screen::SemanticPrompt::none);
    return {};
  }
  case SemanticPromptAction::end_command: setContent(c, SemanticContent::output, false); return {};
  }
  return {};
}

} // namespace tolvik::emulation
