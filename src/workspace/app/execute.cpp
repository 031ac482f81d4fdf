// Executing and looking at text: builtins, image words, commands typed into
// shells, and paths opened as terminal, file or image panes. What a look
// does and where a new pane goes are decided first (decideLook, the place*
// functions: they change nothing); openPane then carries a placement out.

#include "workspace/app/app.h"
#include "workspace/app/builtin.h"

#include "core/log.h"
#include "screen/page_list.h"
#include "screen/screen.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvik::workspace {

namespace {

// A joined path before it is resolved (with its terminating zero byte).
constexpr std::size_t kJoinedPathMax = 2048;

bool toggleImageWord(Pane& pane, std::string_view word) noexcept {
  if (word == "Petscii") pane.mosaic = !pane.mosaic;
  else if (word == "C64" || word == "Term") pane.term_palette = !pane.term_palette;
  else if (word == "Ascii") pane.text_glyphs = !pane.text_glyphs;
  else return false;
  return true;
}

// Executed text without its control bytes, trimmed again (dropping them can
// bare a space), in the arena. Empty when nothing typable is left: a bare
// carriage return would run whatever sits half typed on the shell's line.
std::string_view typableText(std::string_view text, Arena& arena) noexcept {
  auto buffer = arena.alloc<char>(text.size());
  if (!buffer) return {};
  const std::size_t kept = stripControls(text, buffer->data());
  return trimText({buffer->data(), kept});
}

// Types a command into a shell as one unit: the carriage returns that make
// the prompt follow the overlay, the text, the carriage return that runs it.
// Sent whole or not at all, so the shell never runs a part of it.
void typeCommand(Pane& target, std::string_view text, Arena& arena) noexcept {
  const std::uint16_t returns = target.alignPromptToOverlay();
  auto aligned = arena.alloc<char>(returns);
  if (!aligned) return;
  if (!aligned->empty()) std::memset(aligned->data(), '\r', aligned->size());
  const std::string_view unit[] = {{aligned->data(), aligned->size()}, text, "\r"};
  target.writePty(unit);
}

} // namespace

bool App::executeOrLook(TextCommand command, std::size_t from_slot, std::string_view text) noexcept {
  if (from_slot >= kPaneSlots || panes[from_slot] == nullptr) return false;
  Pane& origin = *panes[from_slot];
  switch (command) {
  case TextCommand::execute: return execute(from_slot, origin, text);
  case TextCommand::look: look(from_slot, origin, text); return false;
  }
  return false;
}

bool App::execute(std::size_t from_slot, Pane& origin, std::string_view text) noexcept {
  if (origin.kind() == PaneKind::image && toggleImageWord(origin, trimText(text))) return false;
  switch (parseBuiltin(TextCommand::execute, text)) {
  case Builtin::none: return false;
  case Builtin::command: {
    const std::string_view typed = typableText(trimText(text), frame_arena);
    if (typed.empty()) return false;
    Pane* target = &origin;
    if (origin.kind() == PaneKind::file) {
      const std::string_view dir = directoryOf(origin.path.view());
      std::array<char, kShellDirectoryMax> buffer{};
      if (dir.size() >= buffer.size()) return false;
      std::memcpy(buffer.data(), dir.data(), dir.size());
      target = openTerminalAt(buffer.data());
    }
    if (target == nullptr || !target->isTerminal()) return false;
    typeCommand(*target, typed, frame_arena);
    return false;
  }
  case Builtin::newcol:
    if (layout.column_count >= kMaxColumns) return false;
    openPane({NewPaneKind::shell, nullptr, 0}, placeInNewColumn(), {true, true});
    return false;
  case Builtin::delcol: {
    const auto place = layout.find(from_slot);
    if (!place) return false;
    const std::uint64_t len = layout.column_len[place->column];
    std::array<std::uint64_t, kPaneSlots> members{};
    for (std::uint64_t i = 0; i < len; ++i) members[i] = layout.columns[place->column][i];
    if (!mayDiscard(Gesture::delcol, from_slot, std::span<const std::size_t>(members.data(), len)))
      return false;
    Next next = Next::frame;
    for (std::uint64_t i = 0; i < len; ++i) next = removePane(members[i]);
    return next == Next::quit;
  }
  case Builtin::del:
    if (!mayDiscard(Gesture::del, from_slot, std::span<const std::size_t>(&from_slot, 1))) return false;
    return removePane(from_slot) == Next::quit;
  case Builtin::save:
    if (origin.kind() == PaneKind::file) saveFilePane(from_slot);
    return false;
  case Builtin::tutor: openPane({NewPaneKind::tutor, nullptr, 0}, placeAtTop(), {true, false}); return false;
  case Builtin::kill: return mayQuit(Gesture::kill);
  case Builtin::debug: show_debug = !show_debug; return false;
  case Builtin::colors: syntax_colors = !syntax_colors; return false;
  case Builtin::next_color: theme_index = theme_index == 0 ? 1 : 0; return false;
  }
  return false;
}

void App::look(std::size_t from_slot, Pane& origin, std::string_view text) noexcept {
  const LookTarget target = splitLineSuffix(trimText(text));
  if (target.path.empty()) return;

  std::array<char, kShellDirectoryMax> cwd_buffer{};
  const std::string_view base =
      origin.kind() == PaneKind::file ? directoryOf(origin.path.view()) : origin.cwd(cwd_buffer);
  std::array<char, kJoinedPathMax> joined{};
  std::size_t length = 0;
  auto append = [&](std::string_view part) {
    if (length + part.size() >= joined.size()) return false;
    std::memcpy(joined.data() + length, part.data(), part.size());
    length += part.size();
    return true;
  };
  if (target.path.front() != '/' && !(append(base) && append("/"))) return;
  if (!append(target.path)) return;
  joined[length] = '\0';

  std::array<char, PATH_MAX> resolved{};
  if (::realpath(joined.data(), resolved.data()) == nullptr) return;
  // Non-blocking, so that a FIFO or a device never holds the main thread.
  const int dir_fd = ::open(resolved.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (dir_fd >= 0) ::close(dir_fd);
  lookAt(from_slot, resolved.data(), dir_fd >= 0, target.line);
}

LookDecision App::decideLook(std::string_view path, bool directory, std::uint64_t line,
                             const PaneDirectories& directories) const noexcept {
  if (directory) {
    for (std::size_t slot = 0; slot < kPaneSlots; ++slot) {
      if (panes[slot] != nullptr && directories[slot] == path) return {LookAction::list, slot, std::nullopt};
    }
    return {LookAction::open_shell, 0, std::nullopt};
  }
  const bool image = hasImageEnding(path);
  for (std::size_t slot = 0; slot < kPaneSlots; ++slot) {
    const Pane* pane = panes[slot];
    if (pane == nullptr) continue;
    const PaneKind kind = pane->kind();
    const bool same = (kind == PaneKind::file && pane->path.view() == path) ||
                      (kind == PaneKind::image && pane->image_path.view() == path);
    if (!same) continue;
    LookDecision focus{LookAction::focus, slot, std::nullopt};
    if (line != 0 && !image && kind == PaneKind::file && line <= pane->textLineCount())
      focus.view_top = line - 1;
    return focus;
  }
  return {image ? LookAction::open_image : LookAction::open_file, 0, std::nullopt};
}

void App::lookAt(std::size_t from_slot, const char* resolved, bool directory, std::uint64_t line) noexcept {
  const std::string_view path(resolved);
  // Only a directory is matched against the shells' directories.
  std::array<std::array<char, kShellDirectoryMax>, kPaneSlots> buffers;
  PaneDirectories directories{};
  if (directory) {
    for (std::size_t slot = 0; slot < kPaneSlots; ++slot)
      if (panes[slot] != nullptr) directories[slot] = panes[slot]->cwd(buffers[slot]);
  }
  const LookDecision decision = decideLook(path, directory, line, directories);
  switch (decision.action) {
  case LookAction::focus:
    active = decision.slot;
    if (decision.view_top) panes[decision.slot]->view_top = *decision.view_top;
    return;
  case LookAction::list:
    active = decision.slot;
    panes[decision.slot]->writePty("ls\r");
    return;
  case LookAction::open_shell:
    openPane({NewPaneKind::shell, resolved, 0}, placeBelow(from_slot), {true, true});
    return;
  case LookAction::open_file:
  case LookAction::open_image: break;
  }
  // Only regular files open as panes: a FIFO would block, a device such as
  // /dev/zero would read without end, /dev/tty would steal keys.
  struct stat info {};
  if (::stat(resolved, &info) != 0 || !S_ISREG(info.st_mode)) {
    TOLVIK_LOG_WARN("default", "look: not a regular file: %.*s", static_cast<int>(path.size()), path.data());
    return;
  }
  const NewPaneKind kind = decision.action == LookAction::open_image ? NewPaneKind::image : NewPaneKind::file;
  openPane({kind, resolved, line}, placeDocument(from_slot), {true, false});
}

Pane* App::openTerminalAt(const char* directory) noexcept {
  const std::string_view dir(directory);
  for (Pane* pane : panes) {
    if (pane == nullptr || !pane->isTerminal()) continue;
    std::array<char, kShellDirectoryMax> buffer{};
    if (pane->cwd(buffer) == dir) return pane;
  }
  std::array<char, kShellDirectoryMax> copy{};
  if (dir.size() >= copy.size()) return nullptr;
  std::memcpy(copy.data(), dir.data(), dir.size());
  return openPane({NewPaneKind::shell, copy.data(), 0}, placeAtEnd(), {false, false});
}

// --- new panes ---

Pane* App::openPane(const NewPane& what, const PanePlace& place, PaneStart start) noexcept {
  const Result<Pane*> made = tryOpenPane(what, place, start);
  return made ? *made : nullptr;
}

Result<Pane*> App::tryOpenPane(const NewPane& what, const PanePlace& place, PaneStart start) noexcept {
  const auto slot = freeSlot();
  if (!slot) return fail(Error::SystemResources);
  auto made = [&]() -> Result<Pane*> {
    switch (what.kind) {
    case NewPaneKind::shell: return Pane::spawnTerminal(allocator, screen_cols, screen_rows, what.path);
    case NewPaneKind::tutor: return Pane::openTutor(allocator, screen_cols, screen_rows);
    case NewPaneKind::file: return Pane::openFile(allocator, what.path, what.line, screen_cols, screen_rows);
    case NewPaneKind::image:
      return Pane::openImage(allocator, what.path, screen_cols, screen_rows, !hasGraphics());
    }
    return fail(Error::Unexpected);
  }();
  if (!made) return fail(made.error());
  Pane* pane = *made;
  putPane(*slot, pane);
  if (start.fresh) pane->fresh = true; // before the reader starts: it waits for the first prompt
  pane->startPtyReader(loop, *slot);
  if (place.split) panes[*place.split]->height_share = place.kept_share;
  if (place.share) pane->height_share = *place.share;
  if (place.column == layout.column_count) {
    layout.appendColumn(*slot);
  } else {
    layout.insert(place.column, place.position, *slot);
  }
  if (start.activate) active = *slot;
  if (place.close_idle) layout.closeIdleTerminal(panes, allocator, *slot, active);
  return pane;
}

// --- placement of new panes ---

namespace {

PanePlace placeAt(std::size_t column, std::size_t position) noexcept {
  return {column, position, std::nullopt, std::nullopt, 1.0f, false};
}

} // namespace

PanePlace App::placeBelowActive() const noexcept {
  if (const auto place = layout.find(active)) return placeAt(place->column, place->position + 1);
  // The active pane always sits in the layout; keep the new one visible anyway.
  if (layout.column_count == 0) return placeInNewColumn();
  return placeAt(0, layout.column_len[0]);
}

PanePlace App::placeInNewColumn() const noexcept { return placeAt(layout.column_count, 0); }

PanePlace App::placeAtEnd() const noexcept {
  if (layout.column_count == 0) return placeInNewColumn();
  const std::size_t column = layout.column_count - 1;
  return placeAt(column, layout.column_len[column]);
}

PanePlace App::placeBelow(std::size_t origin_slot) const noexcept {
  const auto place = layout.find(origin_slot);
  if (!place) return placeAtTop();
  const Pane& origin = *panes[origin_slot];
  const float kept = Layout::keptShare(origin, window_rects[origin_slot].height);
  return {place->column, place->position + 1, origin.height_share - kept, origin_slot, kept, false};
}

PanePlace App::placeDocument(std::size_t origin_slot) const noexcept {
  if (!panes[origin_slot]->isTerminal()) return placeBelow(origin_slot);
  // The new pane has no slot yet, so the first document found is another.
  for (std::size_t other = 0; other < kPaneSlots; ++other) {
    const Pane* pane = panes[other];
    if (pane == nullptr || pane->isTerminal()) continue;
    return placeBelow(other);
  }
  return placeAtTop();
}

PanePlace App::placeAtTop() const noexcept {
  PanePlace place{0, 0, std::nullopt, std::nullopt, 1.0f, true};
  if (layout.column_count == 0) return place; // column 0 is a new column
  if (layout.column_len[0] > 0) {
    float sum = 0.0f;
    for (std::uint64_t i = 0; i < layout.column_len[0]; ++i) {
      const Pane* pane = panes[layout.columns[0][i]];
      sum += pane != nullptr ? pane->height_share : 1.0f;
    }
    place.share = sum / static_cast<float>(layout.column_len[0]);
  }
  return place;
}

} // namespace tolvik::workspace
