// Graphics commands of the stream: a completed APC string's command runs
// against the terminal's active screen, and its answer goes back to the
// program through write_pty before the next byte is handled.
#include "emulation/stream_handler.h"

#include "graphics/execute.h"
#include "graphics/terminal_view.h"

#include <array>
#include <span>
#include <string_view>

namespace tolvik::emulation {

namespace {

Result<void> indexThrough(void* terminal) noexcept { return static_cast<Terminal*>(terminal)->index(); }

Result<void> indexRowsThrough(void* terminal, std::uint32_t n) noexcept {
  return static_cast<Terminal*>(terminal)->indexRows(n);
}

void setCursorPosThrough(void* terminal, std::uint16_t row, std::uint16_t col) noexcept {
  static_cast<Terminal*>(terminal)->setCursorPos(row, col);
}

// The graphics library cannot include the terminal, so a command sees it
// through this view: the active screen (store, page list, cursor), the
// pixel size the cell size derives from, and the terminal's own index and
// cursor positioning, so a placement's cursor move scrolls and clamps
// exactly as IND and CUP do.
graphics::TerminalView viewOf(Terminal& t) noexcept {
  graphics::TerminalView view;
  view.screen = t.screens.active_screen;
  view.width_px = t.width_px;
  view.height_px = t.height_px;
  view.cursor_ops = {&t, &indexThrough, &setCursorPosThrough, &indexRowsThrough};
  return view;
}

void writeResponse(StreamHandler& handler, const graphics::GraphicsResponse& response) noexcept {
  if (handler.write_pty == nullptr) return;
  // The response buffer and one byte more for the NUL write_pty promises.
  std::array<std::uint8_t, graphics::kResponseBufferBytes + 1> buffer;
  const auto wire = graphics::encodeGraphicsResponse(
      response,
      std::span<std::uint8_t, graphics::kResponseBufferBytes>(buffer.data(), graphics::kResponseBufferBytes));
  if (!wire) return; // no ids to answer with, or too long for the buffer
  buffer[wire->size()] = 0;
  handler.reply({reinterpret_cast<const char*>(buffer.data()), wire->size()});
}

} // namespace

void StreamHandler::apcEnd() noexcept {
  Result<std::optional<graphics::GraphicsCommand>> ended = apc.end();
  // Failures were logged by the APC handler and are never answered.
  if (!ended || !*ended) return;
  graphics::GraphicsCommand& command = **ended;
  // The store belongs to the screen and is released with the screen's
  // allocator, so everything the command stores comes from that one.
  screen::Screen& active = screen();
  const std::optional<graphics::GraphicsResponse> response =
      graphics::executeGraphicsCommand(*active.alloc, viewOf(*terminal), command);
  if (response) writeResponse(*this, *response);
  command.deinit(apc.commandAllocator());
}

} // namespace tolvik::emulation
