// The program: command line, take-over of the terminal, the first panes, the
// loop and the shutdown.

#include "workspace/app/app.h"
#include "workspace/image/image_alloc.h"
#include "workspace/image/image_pane.h"
#include "workspace/text/line_cells.h"

#include "core/log.h"
#include "host/emergency_restore.h"
#include "host/sigwinch.h"
#include "workspace/app/command_line.h"
#include "workspace/shell/pty_reader.h"
#include "workspace/shell/reaper.h"
#include "workspace/shell/shell_startup.h"
#include "workspace/syntax/parse_release.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tolvik::workspace {

namespace {

std::array<std::uint8_t, host::kTtyWriterBufferSize> tty_writer_buffer;
ShellStartupFile startup_file;

char32_t lower(char c) noexcept { return static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool isLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

const char* environmentValue(const char* const* environment, std::string_view name) noexcept {
  if (environment == nullptr) return nullptr;
  for (const char* const* entry = environment; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=')
      return *entry + name.size() + 1;
  }
  return nullptr;
}

const char* widthMethodName(host::WidthMethod method) {
  switch (method) {
  case host::WidthMethod::unicode: return "unicode";
  case host::WidthMethod::wcwidth: return "wcwidth";
  case host::WidthMethod::split_zwj: return "split_zwj";
  }
  return "?";
}

// One line with the outcome of the query and the environment overrides.
void logDetected(const host::HostTerminal& host) {
  const host::Capabilities& caps = host.capabilities;
  TOLVIK_LOG_INFO("default",
                  "detected: kitty_keyboard=%d kitty_graphics=%d width_method=%s pixel_mouse=%d "
                  "color_scheme_updates=%d explicit_width=%d scaled_text=%d multi_cursor=%d "
                  "legacy_sgr=%d kitty_keyboard_pushed=%d",
                  caps.kitty_keyboard.load(), caps.kitty_graphics.load(), widthMethodName(caps.width_method),
                  caps.pixel_mouse.load(), caps.color_scheme_updates.load(), caps.explicit_width.load(),
                  caps.scaled_text.load(), caps.multi_cursor.load(), host.legacy_sgr,
                  host.kitty_keyboard_pushed);
}

// Undoes what start-up built so far, in the shutdown order.
void shutdown(App& app, bool host_ready, bool normal_exit) noexcept {
  app.loop.stop();
  for (std::size_t slot = 0; slot < kPaneSlots; ++slot) {
    Pane* pane = app.panes[slot];
    if (pane == nullptr) continue;
    app.panes[slot] = nullptr;
    if (host_ready) deleteHostImage(app.host, app.tty.writer, *pane);
    pane->deinit(app.allocator);
    Pane::destroy(app.allocator, pane);
  }
  // Every producer is gone: what is still queued is dropped with its texts.
  while (app.loop.queue().size() > 0) {
    auto event = app.loop.queue().pop();
    if (!event) break;
    Allocator* paste_allocator = app.host.options.system_clipboard_allocator;
    host::freeEventTexts(*event, paste_allocator != nullptr ? *paste_allocator : app.allocator,
                         ptyOutputAllocator());
  }
  if (host_ready) app.host.deinit(&app.allocator, app.tty.writer);
  // Answers to the start-up queries that arrive late must not reach the shell
  // the terminal goes back to.
  if (normal_exit) app.tty.discardLateAnswers();
  app.tty.deinit();
  yank_register.deinit(app.allocator);
  yank_register_set = false;
  clipboard_dirty = false;
  app.frame_arena.deinit();
  setShellStartupPath(nullptr);
  removeShellStartupFile(startup_file);
  reapExited();
  releaseImageAllocator();
  // A large pane's parse may still be freed on its own thread; the process
  // ends only once it is, with the terminal already given back.
  waitForParseReleases();
}

// The first shells, made and placed as every later pane is: one in tty
// mode, or two in the first column and one in a second.
Result<void> createFirstPanes(App& app, const CommandLine& options) noexcept {
  const std::size_t count = options.tty ? 1 : 3;
  for (std::size_t i = 0; i < count; ++i) {
    const PanePlace place = i == 1 ? app.placeAtEnd() : app.placeInNewColumn();
    auto pane = app.tryOpenPane({NewPaneKind::shell, nullptr, 0}, place, {i == 0, !options.tty});
    if (!pane) return fail(pane.error());
    if ((*pane)->reader == nullptr) return fail(Error::SystemResources);
    if (options.tty) (*pane)->mode = PaneMode::tty;
  }
  return {};
}

// Steps 5 to 15 of the start-up, and the loop, on an App whose terminal is
// open and armed.
Result<void> runOpened(App& app, const CommandLine& options, const char* const* environment,
                       bool& host_ready) noexcept {
  TOLVIK_TRY(host::installSigwinchHook());
  host_ready = true;
  TOLVIK_TRY(app.host.enableMouse(app.tty.writer));
  TOLVIK_TRY(app.host.enableBracketedPaste(app.tty.writer));
  TOLVIK_TRY(app.host.enterAltScreen(app.tty.writer));
  app.layout = Layout{};
  startup_file = writeShellStartupFile(environmentValue(environment, "XDG_RUNTIME_DIR"),
                                       environmentValue(environment, "TMPDIR"));
  removeShellStartupFileOnSignal(startup_file);
  setShellStartupPath(startup_file.written ? startup_file.path : nullptr);
  app.tty_toggle = options.tty_toggle;
  TOLVIK_TRY(app.loop.start(app.host.options.system_clipboard_allocator));
  TOLVIK_TRY(host::sigwinchHandlers().registerHandler(&app.loop, host::EventLoop::winsizeCallback));
  app.host.detectCapabilities(app.tty.writer);
  logDetected(app.host);
  setEditorWidthMethod(app.host.width_method);
  app.screen_cols = 80;
  app.screen_rows = 24;
  TOLVIK_TRY(createFirstPanes(app, options));
  app.layout.compute(app.panes, app.screen_cols, app.screen_rows, app.window_rects, app.column_x,
                     app.column_w);
  app.resize_count = 0;
  app.window_prefix = false;
  app.pointer_col = 0;
  app.pointer_row = 0;
  for (;;) {
    auto event = app.loop.nextEvent();
    if (!event) return fail(event.error());
    auto next = app.handleEvent(*event);
    if (!next) return fail(next.error());
    if (*next == Next::quit) return {};
  }
}

} // namespace

std::optional<char32_t> parseToggleKey(std::string_view text) noexcept {
  constexpr std::string_view blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  char letter;
  if (text.size() == 1) {
    letter = text[0];
  } else if (text.size() == 2 && text[0] == '^') {
    letter = text[1];
  } else if (text.size() == 6 && lower(text[0]) == U'c' && lower(text[1]) == U't' && lower(text[2]) == U'r' &&
             lower(text[3]) == U'l' && (text[4] == '-' || text[4] == '+')) {
    letter = text[5];
  } else {
    return std::nullopt;
  }
  if (!isLetter(letter)) return std::nullopt;
  const char32_t folded = lower(letter);
  if (folded == U'c') return std::nullopt; // Ctrl-c always quits
  return folded;
}

Result<CommandLine> parseCommandLine(std::span<const std::string_view> args) noexcept {
  constexpr std::string_view kToggleEq = "--tty-toggle=";
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--tty") {
      line.tty = true;
    } else if (arg == "-h" || arg == "--help") {
      line.help = true;
    } else if (arg.starts_with(kToggleEq)) {
      const auto key = parseToggleKey(arg.substr(kToggleEq.size()));
      if (!key) return fail(Error::BadArgs);
      line.tty_toggle = *key;
    } else if (arg == "--tty-toggle") {
      if (i + 1 >= args.size()) return fail(Error::BadArgs);
      const auto key = parseToggleKey(args[++i]);
      if (!key) return fail(Error::BadArgs);
      line.tty_toggle = *key;
    } else {
      return fail(Error::BadArgs);
    }
  }
  return line;
}

Result<void> writeUsage(int fd) noexcept {
  std::string_view rest = kUsageText;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(Error::WriteFailed);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> runApp(Allocator& alloc, std::span<const char* const> args,
                    const char* const* environment) noexcept {
  // Any number of arguments: "--tty" may be given as often as one likes.
  const std::size_t given = args.empty() ? 0 : args.size() - 1;
  auto views = alloc.alloc<std::string_view>(given);
  if (!views) return fail(views.error());
  for (std::size_t i = 0; i < given; ++i) (*views)[i] = args[i + 1] != nullptr ? args[i + 1] : "";
  auto options = parseCommandLine(*views);
  alloc.free(*views);
  if (!options) {
    (void)writeUsage(STDOUT_FILENO);
    return fail(options.error());
  }
  if (options->help) return writeUsage(STDOUT_FILENO);
  // Every allocation of the image libraries goes to the process allocator.
  installImageAllocator(alloc);

  auto tty = host::Tty::open(tty_writer_buffer);
  if (!tty) return fail(tty.error());
  // Armed before the first byte goes out: from here on, a signal or a
  // crash restores the terminal before the process ends.
  if (auto armed = host::armEmergencyRestore(tty->fd, tty->saved_attributes); !armed) {
    tty->deinit();
    return armed;
  }
  auto made = alloc.create<App>(alloc, static_cast<host::Tty&&>(*tty), environment);
  if (!made) {
    tty->deinit();
    return fail(made.error());
  }
  App& app = **made;
  bool host_ready = false;
  auto result = runOpened(app, *options, environment, host_ready);
  shutdown(app, host_ready, result.has_value());
  alloc.destroy(&app);
  return result;
}

} // namespace tolvik::workspace
