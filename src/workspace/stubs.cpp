// Placeholders for operations whose files are still being written; each
// block goes when its real file lands.

#include "workspace/app.h"
#include "workspace/layout.h"
#include "workspace/pane.h"

#include "host/window.h"

namespace tolvik::workspace {

// ---- pane_file.cpp, highlight.cpp ----
Result<Pane*> Pane::openFile(Allocator&, const char*, std::uint64_t, std::uint16_t, std::uint16_t) noexcept {
  return fail(Error::OpenFailed);
}
Result<Pane*> Pane::openImage(Allocator&, const char*, std::uint16_t, std::uint16_t, bool) noexcept {
  return fail(Error::OutOfMemory);
}
Result<Pane*> Pane::openTutor(Allocator&, std::uint16_t, std::uint16_t) noexcept { return fail(Error::OutOfMemory); }
Result<void> Pane::saveFile(std::string_view, std::string_view) noexcept { return fail(Error::Unexpected); }
void Pane::setText(Allocator& alloc, ByteList&& new_text) noexcept {
  text.deinit(alloc);
  text = static_cast<ByteList&&>(new_text);
}

// ---- window_text.cpp ----
Result<std::string_view> Pane::tagPrefix(Allocator&) const noexcept { return std::string_view{}; }
Result<std::string_view> Pane::windowText(Allocator&) const noexcept { return std::string_view{}; }
Result<std::string_view> Pane::bodyText(Allocator&) const noexcept { return std::string_view{}; }
Result<std::string_view> Pane::screenText(Allocator&, screen::Screen&, screen::PointTag) noexcept {
  return std::string_view{};
}
Result<void> Pane::terminalLine(Allocator& alloc, ByteList& out, std::int32_t, std::string_view row) const noexcept {
  return out.append(alloc, row);
}
Result<std::string_view> Pane::rectText(Allocator&, const ButtonSelection&) const noexcept {
  return std::string_view{};
}
Result<void> Pane::tagWordAt(Allocator&, ButtonSelection&) const noexcept { return {}; }
std::int32_t Pane::overlayColumn(std::int32_t, std::int32_t col, std::uint16_t) const noexcept { return col; }
std::uint32_t Pane::topLine() const noexcept { return 0; }
std::string_view Pane::cwd(std::span<char, 1024>) const noexcept { return "?"; }

// ---- draw_pane.cpp ----
Result<void> drawPane(host::Window&, Arena&, Pane&, Rect, bool) noexcept { return {}; }

// ---- normal_mode.cpp, motions.cpp, operators.cpp ----
void Pane::normalModeKey(Allocator&, Arena&, const host::Key&) noexcept {}
void Pane::placeCursor() noexcept { cursor_placed = true; }
Result<EditLines> Pane::editLines(Arena&) noexcept { return EditLines{}; }
void Pane::freeEditLines(Arena&, EditLines&) noexcept {}
void Pane::setCursor(std::int32_t, std::uint64_t, std::uint64_t) noexcept {}
void Pane::keepCursorVisible() noexcept {}
void Pane::scrollBy(std::int32_t) noexcept {}
void Pane::selectLines() noexcept {}
void Pane::enterInsert(Allocator&, Arena&, InsertVariant) noexcept { mode = PaneMode::insert; }
void Pane::yank(Allocator&, Arena&) noexcept {}
void Pane::deleteSelection(Allocator&, Arena&) noexcept {}
void Pane::change(Allocator&, Arena&) noexcept {}
Result<std::optional<std::string_view>> Pane::charSelectionText(Allocator&) noexcept {
  return std::optional<std::string_view>{};
}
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
std::optional<std::size_t> Pane::findRun(std::int32_t, std::int32_t) const noexcept { return std::nullopt; }
void Pane::pushUndo(Allocator&) noexcept {}
void Pane::undo(Allocator&) noexcept {}
void Pane::redo(Allocator&) noexcept {}
void Pane::tagKey(Allocator&, const host::Key&) noexcept {}
std::optional<std::string_view> Pane::wordAtCursor(Allocator&) const noexcept { return std::nullopt; }
void Pane::tagYank(Allocator&) noexcept {}
void Pane::tagDelete(Allocator&, bool) noexcept {}
void Pane::tagPaste(Allocator&) noexcept {}

// ---- compose_frame.cpp, execute.cpp, mouse.cpp ----
Result<void> composeFrame(App&, Arena&) noexcept { return {}; }
bool App::executeOrLook(std::uint8_t, std::size_t, std::string_view) noexcept { return false; }
Pane* App::openTerminalAt(std::uint16_t, std::uint16_t, const char*) noexcept { return nullptr; }
void Pane::alignPromptToOverlay() noexcept {}
bool App::handleMouse(const host::Mouse&) noexcept { return false; }
void tagClick(Pane&, std::int32_t) noexcept {}

} // namespace tolvik::workspace
