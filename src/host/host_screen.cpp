#include "host/host_screen.h"

namespace tolvik::host {

std::string_view hostMouseShapeName(HostMouseShape shape) noexcept {
  switch (shape) {
  case HostMouseShape::default_: return "default";
  case HostMouseShape::text: return "text";
  case HostMouseShape::pointer: return "pointer";
  case HostMouseShape::help: return "help";
  case HostMouseShape::progress: return "progress";
  case HostMouseShape::wait: return "wait";
  case HostMouseShape::ew_resize: return "ew-resize";
  case HostMouseShape::ns_resize: return "ns-resize";
  case HostMouseShape::cell: return "cell";
  }
  return "default";
}

Result<HostScreen> HostScreen::init(Allocator& allocator, std::uint16_t width, std::uint16_t height,
                                    std::uint16_t width_pix, std::uint16_t height_pix,
                                    WidthMethod width_method) noexcept {
  HostScreen screen;
  screen.width = width;
  screen.height = height;
  screen.width_pix = width_pix;
  screen.height_pix = height_pix;
  screen.width_method = width_method;
  const std::size_t count = static_cast<std::size_t>(width) * height;
  if (count > 0) {
    // alloc() value-initialises, and a default cell is the blank cell.
    auto cells = allocator.alloc<HostCell>(count);
    if (!cells) return fail(cells.error());
    screen.cells = *cells;
  }
  return screen;
}

void HostScreen::deinit(Allocator& allocator) noexcept {
  allocator.free(cells);
  cells = {};
  extra_cursors = {};
  width = 0;
  height = 0;
}

} // namespace tolvik::host
