#pragma once
// What the graphics commands need of the terminal they run against: its
// active screen (whose image store, page list and cursor they use), its size
// in pixels, and the two cursor operations a placement moves the cursor
// with. The terminal lives in the emulation library, which links this one,
// so it hands a view of itself in instead of being included here; it builds
// the view for every command (nothing here keeps it).

#include "core/expected.h"
#include "screen/screen.h"

#include <cstdint>

namespace tolvik::graphics {

struct TerminalView {
  // The terminal's index (IND: one row down, scrolling the scrolling region
  // at its bottom margin) and cursor position (CUP: one-based row and
  // column, clamped by the terminal). Without them a placement leaves the
  // cursor where it is; the erase operations, which only delete, pass none.
  struct CursorOps {
    void* context = nullptr;
    Result<void> (*index)(void* context) noexcept = nullptr;
    void (*set_cursor_pos)(void* context, std::uint16_t row, std::uint16_t col) noexcept = nullptr;
    // `n` index calls at once (the same rows, scrolls and first failure);
    // without it the index above is called `n` times.
    Result<void> (*index_rows)(void* context, std::uint32_t n) noexcept = nullptr;

    bool present() const noexcept { return index != nullptr && set_cursor_pos != nullptr; }
  };

  screen::Screen* screen = nullptr; // the active screen
  std::uint32_t width_px = 0;       // the terminal's size in pixels (0 in this program)
  std::uint32_t height_px = 0;
  CursorOps cursor_ops{};

  std::uint16_t cols() const noexcept { return screen->pages.cols; }
  std::uint16_t rows() const noexcept { return screen->pages.rows; }
  ImageStorage& store() const noexcept { return screen->kitty_images; }
  screen::PageList& pages() const noexcept { return screen->pages; }
};

} // namespace tolvik::graphics
