#include "host/host_screen.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolvik::host {

namespace {

// Cells that hold a touched span and a mark byte per row.
constexpr std::size_t kTouchedBytesPerRow = sizeof(TouchedSpan) + 1;
std::size_t touchedCells(std::uint16_t height) noexcept {
  return (height * kTouchedBytesPerRow + sizeof(HostCell) - 1) / sizeof(HostCell);
}

} // namespace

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
    // The row marks live in cells of their own after the frame's, so that
    // a frame is still one block.
    auto cells = allocator.alloc<HostCell>(count + touchedCells(height));
    if (!cells) return fail(cells.error());
    screen.cells = cells->first(count);
    static_assert(alignof(TouchedSpan) <= alignof(HostCell));
    auto* spans = reinterpret_cast<TouchedSpan*>(cells->data() + count);
    for (std::size_t row = 0; row < height; ++row) new (spans + row) TouchedSpan{0, width};
    screen.touched_spans = {spans, height};
    screen.touched_rows = {reinterpret_cast<std::uint8_t*>(spans + height), height};
    std::fill(screen.touched_rows.begin(), screen.touched_rows.end(), std::uint8_t{1});
  }
  return screen;
}

Result<void> ExtraCursorList::assign(Allocator& allocator, std::span<const ExtraCursor> cursors) noexcept {
  if (cursors.size() > storage.size()) {
    auto grown = allocator.alloc<ExtraCursor>(cursors.size());
    if (!grown) return fail(grown.error());
    // Copied before the old storage goes: `cursors` may be this list's own.
    std::copy(cursors.begin(), cursors.end(), grown->begin());
    allocator.free(storage);
    storage = *grown;
  } else if (!cursors.empty()) {
    std::memmove(storage.data(), cursors.data(), cursors.size_bytes()); // may overlap
  }
  count = cursors.size();
  return {};
}

void ExtraCursorList::deinit(Allocator& allocator) noexcept {
  allocator.free(storage);
  storage = {};
  count = 0;
}

void HostScreen::deinit(Allocator& allocator) noexcept {
  if (!cells.empty()) allocator.free(std::span<HostCell>(cells.data(), cells.size() + touchedCells(height)));
  cells = {};
  touched_rows = {};
  touched_spans = {};
  extra_cursors.deinit(allocator);
  width = 0;
  height = 0;
}

} // namespace tolvik::host
