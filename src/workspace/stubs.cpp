// Placeholders for operations whose files are still being written; each
// block goes when its real file lands.

#include "workspace/app.h"
#include "workspace/layout.h"
#include "workspace/pane.h"

#include "host/window.h"

namespace tolvik::workspace {

// ---- spine: pane_spawn.cpp, pane_pty.cpp, app.cpp, app_main.cpp, app_events.cpp, key_road.cpp, paste.cpp ----
Result<Pane*> Pane::spawnTerminal(Allocator&, std::uint16_t, std::uint16_t, const char*) noexcept {
  // The failure comes back in the Result, so a caller has to test it before using the pane
  // pointer.
  return fail(Error::Unexpected);
}
void Pane::startPtyReader(host::EventLoop&, std::size_t) noexcept {}
void Pane::writePty(std::string_view) noexcept {}
void Pane::writePtyCallback(emulation::StreamHandler&, std::string_view) noexcept {}
// Value-initialised attributes, the same for every handler.
emulation::DeviceAttributes Pane::deviceAttributesCallback(emulation::StreamHandler&) noexcept { return {}; }
void Pane::deinit(Allocator&) noexcept {}
// Hands the pane back to `alloc`, which must be the allocator it came from; the pointer is dead
// afterwards.
void Pane::destroy(Allocator& alloc, Pane* pane) noexcept { alloc.destroy(pane); }
// The cast moves tty_ into the member, so `loop` is built from the members `tty` and `host`, never
// from the emptied parameter. The same allocator serves the arena, the host terminal and its
// options, and must outlive the App.
App::App(Allocator& alloc, host::Tty&& tty_, const char* const* environment) noexcept
    : allocator(alloc), frame_arena(alloc), tty(static_cast<host::Tty&&>(tty_)),
      host(alloc, environment, host::HostTerminalOptions{29, &alloc}), loop(tty, host) {}
bool App::hasGraphics() const noexcept { return false; }
void App::placePane(std::size_t, Pane*) noexcept {}
Next App::removePane(std::size_t) noexcept { return Next::frame; }
// nullopt means no slot is free, which callers must treat as a refusal to open another pane.
std::optional<std::size_t> App::freeSlot() const noexcept { return std::nullopt; }
// Answers any event with quit, unlike handleKey and handlePtyExit, which ask for a frame.
Result<Next> App::handleEvent(host::Event&) noexcept { return Next::quit; }
Result<Next> App::handleKey(const host::Key&) noexcept { return Next::frame; }
void App::handlePtyOutput(std::size_t, std::uint32_t, std::span<const std::uint8_t>) noexcept {}
Next App::handlePtyExit(std::size_t, std::uint32_t) noexcept { return Next::frame; }
Result<void> App::handleWinsize(const struct winsize&) noexcept { return {}; }
void App::handlePaste(std::string_view) noexcept {}
Result<void> App::finishFrame() noexcept { return {}; }
// These variables have external linkage, so the program may hold only one definition of each; a
// second one fails at link time.
ByteList yank_register{};
bool yank_register_set = false;
bool clipboard_dirty = false;
std::uint64_t theme_index = 0;
bool show_debug = false;
bool syntax_colors = true;
void storeYank(Allocator&, std::string_view) noexcept {}
// Succeeds at once without reading its arguments, so a caller sees a normal end.
Result<void> runApp(Allocator&, std::span<const char* const>, const char* const*) noexcept { return {}; }

// ---- layout.cpp ----
void Layout::compute(const PaneSlots&, std::uint16_t, std::uint16_t, WindowRects&, ColumnSpans&,
                     ColumnSpans&) const noexcept {}
void Layout::insert(std::size_t, std::size_t, std::size_t) noexcept {}
void Layout::remove(std::size_t) noexcept {}
// Matches insert, which records nothing: no slot has a place.
std::optional<LayoutPlace> Layout::find(std::size_t) const noexcept { return std::nullopt; }
void Layout::giveShare(const PaneSlots&, std::size_t) const noexcept {}
void Layout::splitShare(Pane&, Pane&, std::uint16_t) noexcept {}
// The index passed by reference keeps its value, so the caller stays where it was.
void Layout::neighbor(std::size_t&, const PaneSlots&, const WindowRects&, Direction) noexcept {}
void Layout::moveToPointer(const WindowRects&, const ColumnSpans&, const ColumnSpans&, std::size_t, std::uint16_t,
                           std::uint16_t) noexcept {}
void Layout::closeIdleTerminal(PaneSlots&, Allocator&, std::size_t, std::size_t&) noexcept {}

// ---- tty_mode.cpp ----
void Pane::sendKey(const host::Key&) noexcept {}
// Changes only the mode; nothing is sent to the shell.
void Pane::enterTty() noexcept { mode = PaneMode::tty; }

// ---- image_pane.cpp ----
void App::prepareImage(Pane&, Rect) noexcept {}

// ---- window_text.cpp ----
Result<std::string_view> Pane::tagPrefix(Allocator&) const noexcept { return std::string_view{}; }
// An empty view is a success, not an error, so callers cannot use emptiness to detect failure.
Result<std::string_view> Pane::windowText(Allocator&) const noexcept { return std::string_view{}; }
Result<std::string_view> Pane::bodyText(Allocator&) const noexcept { return std::string_view{}; }
Result<std::string_view> Pane::screenText(Allocator&, screen::Screen&, screen::PointTag) noexcept {
  return std::string_view{};
}
// Appends the row's bytes unchanged and without a line break: "ls" adds two bytes. The row number
// is not used, and a failed append is passed on to the caller.
Result<void> Pane::terminalLine(Allocator& alloc, ByteList& out, std::int32_t, std::string_view row) const noexcept {
  return out.append(alloc, row);
}
Result<std::string_view> Pane::rectText(Allocator&, const ButtonSelection&) const noexcept {
  return std::string_view{};
}
Result<void> Pane::tagWordAt(Allocator&, ButtonSelection&) const noexcept { return {}; }
// The identity mapping: column 12 stays 12, whatever the row or width.
std::int32_t Pane::overlayColumn(std::int32_t, std::int32_t col, std::uint16_t) const noexcept { return col; }
std::uint32_t Pane::topLine() const noexcept { return 0; }
// The view refers to a literal, not to the caller's 1024-byte buffer, so it stays valid after that
// buffer is gone.
std::string_view Pane::cwd(std::span<char, 1024>) const noexcept { return "?"; }

// ---- draw_pane.cpp ----
Result<void> drawPane(host::Window&, Arena&, Pane&, Rect, bool) noexcept { return {}; }

// ---- normal_mode.cpp, motions.cpp, operators.cpp ----
void Pane::normalModeKey(Allocator&, Arena&, const host::Key&) noexcept {}
// Sets the flag without computing a position, so code that tests cursor_placed goes ahead with the
// position already stored.
void Pane::placeCursor() noexcept { cursor_placed = true; }
Result<EditLines> Pane::editLines(Arena&) noexcept { return EditLines{}; }
// Has nothing to release, because editLines takes nothing from the arena.
void Pane::freeEditLines(Arena&, EditLines&) noexcept {}
void Pane::setCursor(std::int32_t, std::uint64_t, std::uint64_t) noexcept {}
void Pane::keepCursorVisible() noexcept {}
void Pane::scrollBy(std::int32_t) noexcept {}
void Pane::selectLines() noexcept {}
// Every variant ends in the same state: insert mode, with text and cursor untouched.
void Pane::enterInsert(Allocator&, Arena&, InsertVariant) noexcept { mode = PaneMode::insert; }
void Pane::yank(Allocator&, Arena&) noexcept {}
void Pane::deleteSelection(Allocator&, Arena&) noexcept {}
void Pane::change(Allocator&, Arena&) noexcept {}
// There are three outcomes to tell apart: an error, success without a selection (nullopt, as
// here), and success with text.
Result<std::optional<std::string_view>> Pane::charSelectionText(Allocator&) noexcept {
  return std::optional<std::string_view>{};
}
// Here the view itself is present but empty, unlike the nullopt of the two selection functions
// around it.
Result<std::string_view> Pane::rowsText(Allocator&, std::int32_t, std::int32_t) noexcept {
  return std::string_view{};
}
Result<std::optional<std::string_view>> Pane::selectionText(Allocator&) noexcept {
  return std::optional<std::string_view>{};
}
ButtonSelection Pane::cursorRect() const noexcept { return {}; }

// ---- insert_mode.cpp, undo.cpp, tag_edit.cpp ----
void Pane::insertModeKey(Allocator&, Arena&, const host::Key&) noexcept {}
void Pane::insertText(std::string_view) noexcept {}
// nullopt rather than index 0, since 0 would name a real run.
std::optional<std::size_t> Pane::findRun(std::int32_t, std::int32_t) const noexcept { return std::nullopt; }
void Pane::pushUndo(Allocator&) noexcept {}
void Pane::undo(Allocator&) noexcept {}
void Pane::redo(Allocator&) noexcept {}
void Pane::tagKey(Allocator&, const host::Key&) noexcept {}
// No word is reported as nullopt, so callers must test it before reading the view.
std::optional<std::string_view> Pane::wordAtCursor(Allocator&) const noexcept { return std::nullopt; }
void Pane::tagYank(Allocator&) noexcept {}
void Pane::tagDelete(Allocator&, bool) noexcept {}
void Pane::tagPaste(Allocator&) noexcept {}

// ---- compose_frame.cpp, execute.cpp, mouse.cpp ----
Result<void> composeFrame(App&, Arena&) noexcept { return {}; }
// Ignores the button, slot and text alike and reports false.
bool App::executeOrLook(std::uint8_t, std::size_t, std::string_view) noexcept { return false; }
// Failure shows only as a null pointer, with no error value as in spawnTerminal, so the caller
// must check before use.
Pane* App::openTerminalAt(std::uint16_t, std::uint16_t, const char*) noexcept { return nullptr; }
void Pane::alignPromptToOverlay() noexcept {}
bool App::handleMouse(const host::Mouse&) noexcept { return false; }
void tagClick(Pane&, std::int32_t) noexcept {}

} // namespace tolvik::workspace
