// Executing and looking at text: builtins, image words, commands typed into
// shells, and paths opened as terminal, file or image panes.

#include "workspace/app.h"
#include "workspace/builtin.h"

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
// A directory handed to a new shell (with its terminating zero byte).
constexpr std::size_t kShellDirectoryMax = 1024;

// Flips one display flag of an image pane and returns true if the word named one. The match is
// exact and case-sensitive, so the caller trims the text first. "C64" and "Term" flip the same
// flag, so running one after the other restores the earlier look.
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
  // Dropping bytes can only shorten the text, so a buffer of its own size is enough. A failed
  // allocation gives the same empty result as text with nothing typable, and the caller then types
  // nothing. The returned view points into the arena and must not outlive its contents.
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
  // When no returns are needed, the memset is skipped and the unit simply begins with an empty
  // piece.
  if (!aligned->empty()) std::memset(aligned->data(), '\r', aligned->size());
  // With two returns and the text "ls", the shell receives "\r\rls\r". All the pieces go through
  // one writePty call, because separate calls could deliver the text without its final return.
  const std::string_view unit[] = {{aligned->data(), aligned->size()}, text, "\r"};
  target.writePty(unit);
}

} // namespace

// Only the two low bits of the action count: 1 executes, 2 looks, 0 and 3 do nothing, so an action
// of 5 also executes. The result is true when the program is to quit, which only execute can ask
// for. An empty or out-of-range slot is ignored.
bool App::executeOrLook(std::uint8_t action, std::size_t from_slot, std::string_view text) noexcept {
  if (from_slot >= kPaneSlots || panes[from_slot] == nullptr) return false;
  Pane& origin = *panes[from_slot];
  switch (action & 3) {
  case 1: return execute(from_slot, origin, text);
  case 2: look(from_slot, origin, text); return false;
  default: return false;
  }
}

// Returns true only for kill, or when removing panes reports Next::quit. A builtin that cannot be
// carried out returns false like a successful one, so the caller cannot tell them apart.
bool App::execute(std::size_t from_slot, Pane& origin, std::string_view text) noexcept {
  // The image words are tried before the builtins, and only for image panes. In any other pane the
  // same word goes on to parseBuiltin.
  if (origin.is_image && toggleImageWord(origin, trimText(text))) return false;
  switch (parseBuiltin(1, text)) {
  case Builtin::none: return false;
  case Builtin::command: {
    const std::string_view typed = typableText(trimText(text), frame_arena);
    if (typed.empty()) return false;
    Pane* target = &origin;
    // A file pane has no shell of its own, so its command goes to a terminal in the file's
    // directory, which is reused or started by openTerminalAt.
    if (origin.is_file) {
      const std::string_view dir = directoryOf(origin.path.view());
      std::array<char, kShellDirectoryMax> buffer{};
      // The buffer is zero-filled and a directory of exactly its size is refused, so at least one
      // zero byte always ends the copied path.
      if (dir.size() >= buffer.size()) return false;
      std::memcpy(buffer.data(), dir.data(), dir.size());
      target = openTerminalAt(screen_cols, screen_rows, buffer.data());
    }
    if (target == nullptr || target->is_image) return false;
    typeCommand(*target, typed, frame_arena);
    return false;
  }
  case Builtin::newcol: {
    // The slot and the column limit are checked before the spawn, so no shell is started that
    // would have no place.
    const auto slot = freeSlot();
    if (!slot || layout.column_count >= kMaxColumns) return false;
    auto pane = Pane::spawnTerminal(allocator, screen_cols, screen_rows, nullptr);
    if (!pane) return false;
    placePane(*slot, *pane);
    layout.appendColumn(*slot);
    active = *slot;
    (*pane)->fresh = true;
    return false;
  }
  case Builtin::delcol: {
    const auto place = layout.find(from_slot);
    if (!place) return false;
    const std::uint64_t len = layout.column_len[place->column];
    // The slots are copied before the first removal, so the loop does not read the layout's column
    // while removePane is working on the panes.
    std::array<std::uint64_t, kPaneSlots> members{};
    for (std::uint64_t i = 0; i < len; ++i) members[i] = layout.columns[place->column][i];
    Next next = Next::frame;
    // Only the answer of the last removal decides whether to quit. An empty column leaves it at
    // Next::frame.
    for (std::uint64_t i = 0; i < len; ++i) next = removePane(members[i]);
    return next == Next::quit;
  }
  case Builtin::del: return removePane(from_slot) == Next::quit;
  case Builtin::save:
    if (!origin.is_file) return false;
    // A failed save is only logged. The pane and its text stay as they are, so the save can be
    // tried again.
    if (auto saved = Pane::saveFile(origin.path.view(), origin.text.view()); !saved) {
      const std::string_view path = origin.path.view();
      const std::string_view name = errorName(saved.error());
      TOLVIK_LOG_WARN("default", "save %.*s: %.*s", static_cast<int>(path.size()), path.data(),
                      static_cast<int>(name.size()), name.data());
    }
    return false;
  case Builtin::tutor: {
    const auto slot = freeSlot();
    if (!slot) return false;
    auto pane = Pane::openTutor(allocator, screen_cols, screen_rows);
    if (!pane) return false;
    placePane(*slot, *pane);
    placeAtTop(*slot);
    return false;
  }
  case Builtin::kill: return true;
  case Builtin::debug: show_debug = !show_debug; return false;
  case Builtin::colors: syntax_colors = !syntax_colors; return false;
  case Builtin::next_color: theme_index = theme_index == 0 ? 1 : 0; return false;
  }
  return false;
}

void App::look(std::size_t from_slot, Pane& origin, std::string_view text) noexcept {
  const LookTarget target = splitLineSuffix(trimText(text));
  if (target.path.empty()) return;

  std::array<char, 1024> cwd_buffer{};
  // A relative path is taken from the file's directory in a file pane, and from the pane's working
  // directory otherwise.
  const std::string_view base = origin.is_file ? directoryOf(origin.path.view()) : origin.cwd(cwd_buffer);
  std::array<char, kJoinedPathMax> joined{};
  std::size_t length = 0;
  auto append = [&](std::string_view part) {
    // Refusing a part that would fill the array keeps one byte for the terminator written below,
    // so a joined path holds at most 2047 bytes.
    if (length + part.size() >= joined.size()) return false;
    std::memcpy(joined.data() + length, part.data(), part.size());
    length += part.size();
    return true;
  };
  // An absolute path skips the base. Otherwise "/tmp" and "a.c" join to "/tmp/a.c".
  if (target.path.front() != '/' && !(append(base) && append("/"))) return;
  if (!append(target.path)) return;
  joined[length] = '\0';

  std::array<char, PATH_MAX> resolved{};
  // Resolving removes symbolic links and dot components, so that one file reached by different
  // spellings compares equal to the path of an open pane. A path that does not exist ends the look
  // here.
  if (::realpath(joined.data(), resolved.data()) == nullptr) return;
  // Non-blocking, so that a FIFO or a device never holds the main thread.
  const int dir_fd = ::open(resolved.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  // O_DIRECTORY makes the open fail on anything else, so a descriptor proves a directory and is
  // closed at once. A directory that cannot be opened for reading falls through to lookAtFile,
  // which turns it down as not a regular file.
  if (dir_fd >= 0) {
    ::close(dir_fd);
    lookAtDirectory(from_slot, resolved.data());
    return;
  }
  lookAtFile(from_slot, resolved.data(), target.line);
}

// The first pane whose working directory equals the path gets the focus and a typed "ls". Only
// when there is none is a new terminal started, below the pane the look came from.
void App::lookAtDirectory(std::size_t from_slot, const char* directory) noexcept {
  const std::string_view path(directory);
  for (std::size_t slot = 0; slot < kPaneSlots; ++slot) {
    Pane* pane = panes[slot];
    if (pane == nullptr) continue;
    std::array<char, 1024> buffer{};
    if (pane->cwd(buffer) != path) continue;
    active = slot;
    pane->writePty("ls\r");
    return;
  }
  const auto slot = freeSlot();
  if (!slot) return;
  auto pane = Pane::spawnTerminal(allocator, screen_cols, screen_rows, directory);
  if (!pane) return;
  placePane(*slot, *pane);
  placeBelow(from_slot, *slot);
  (*pane)->fresh = true;
}

void App::lookAtFile(std::size_t from_slot, const char* resolved, std::uint64_t line) noexcept {
  const std::string_view path(resolved);
  const bool image = hasImageEnding(path);
  for (std::size_t slot = 0; slot < kPaneSlots; ++slot) {
    Pane* pane = panes[slot];
    if (pane == nullptr) continue;
    const bool same = (pane->is_file && pane->path.view() == path) || (pane->is_image && pane->image_path.view() == path);
    if (!same) continue;
    active = slot;
    if (line != 0 && !image && pane->is_file && line <= lineCount(pane->text.view())) pane->view_top = line - 1;
    return;
  }
  // Only regular files open as panes: a FIFO would block, a device such as
  // /dev/zero would read without end, /dev/tty would steal keys.
  struct stat info {};
  if (::stat(resolved, &info) != 0 || !S_ISREG(info.st_mode)) {
    TOLVIK_LOG_WARN("default", "look: not a regular file: %.*s", static_cast<int>(path.size()), path.data());
    return;
  }
  const auto slot = freeSlot();
  if (!slot) return;
  auto pane = image ? Pane::openImage(allocator, resolved, screen_cols, screen_rows, !hasGraphics())
                    : Pane::openFile(allocator, resolved, line, screen_cols, screen_rows);
  if (!pane) return;
  placePane(*slot, *pane);
  placeDocument(from_slot, *slot);
}

// Returns a pane already in that directory, or else starts a terminal there. The active pane is
// left as it is. The result is null when no slot is free, the path does not fit or the spawn
// fails.
Pane* App::openTerminalAt(std::uint16_t cols, std::uint16_t rows, const char* directory) noexcept {
  const std::string_view dir(directory);
  for (Pane* pane : panes) {
    if (pane == nullptr || pane->is_file) continue;
    std::array<char, 1024> buffer{};
    if (pane->cwd(buffer) == dir) return pane;
  }
  const auto slot = freeSlot();
  if (!slot) return nullptr;
  std::array<char, kShellDirectoryMax> copy{};
  if (dir.size() >= copy.size()) return nullptr;
  std::memcpy(copy.data(), dir.data(), dir.size());
  auto pane = Pane::spawnTerminal(allocator, cols, rows, copy.data());
  if (!pane) return nullptr;
  placePane(*slot, *pane);
  // The new terminal goes to the bottom of the last column, or opens the first column of an empty
  // layout.
  if (layout.column_count == 0) {
    layout.appendColumn(*slot);
  } else {
    const std::size_t column = layout.column_count - 1;
    layout.insert(column, layout.column_len[column], *slot);
  }
  return *pane;
}

// --- placement of new panes ---

void App::placeBelow(std::size_t origin_slot, std::size_t slot) noexcept {
  // The new pane must already be in its slot, since both panes are dereferenced to split the
  // origin's share. An origin that is in no column sends the new pane to the top instead.
  const auto place = layout.find(origin_slot);
  if (!place) {
    placeAtTop(slot);
    return;
  }
  layout.insert(place->column, place->position + 1, slot);
  Layout::splitShare(*panes[origin_slot], *panes[slot], window_rects[origin_slot].height);
  active = slot;
}

void App::placeDocument(std::size_t origin_slot, std::size_t slot) noexcept {
  const Pane& origin = *panes[origin_slot];
  if (origin.is_file || origin.is_image) {
    placeBelow(origin_slot, slot);
    return;
  }
  for (std::size_t other = 0; other < kPaneSlots; ++other) {
    const Pane* pane = panes[other];
    // The new pane is already in the table, so it has to be skipped or it could be chosen as its
    // own neighbour.
    if (other == slot || pane == nullptr || !(pane->is_file || pane->is_image)) continue;
    placeBelow(other, slot);
    return;
  }
  placeAtTop(slot);
}

void App::placeAtTop(std::size_t slot) noexcept {
  if (layout.column_count > 0 && layout.column_len[0] > 0) {
    // The new pane takes the mean share of the first column: shares of 1.0 and 3.0 give it 2.0.
    // This must come before the insert, or the pane's own share would enter the sum.
    float sum = 0.0f;
    for (std::uint64_t i = 0; i < layout.column_len[0]; ++i) {
      const Pane* pane = panes[layout.columns[0][i]];
      sum += pane != nullptr ? pane->height_share : 1.0f;
    }
    panes[slot]->height_share = sum / static_cast<float>(layout.column_len[0]);
  }
  if (layout.column_count == 0) {
    layout.appendColumn(slot);
  } else {
    layout.insert(0, 0, slot);
  }
  active = slot;
  layout.closeIdleTerminal(panes, allocator, slot, active);
}

} // namespace tolvik::workspace
