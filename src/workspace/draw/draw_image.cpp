// An image pane's body: the block mosaic centred in the body, or one cell
// carrying the placement of the picture transmitted to the host terminal.

#include "workspace/draw/draw_internal.h"
#include "workspace/image/mosaic.h"

#include "host/utf8.h"

#include <algorithm>

namespace tolvik::workspace::draw {

namespace {

// A mosaic smaller than the body is centred, an odd spare column going to the right: 61 columns in
// 80 start at 9. A larger one starts at 0 and shows its top left part.
void drawMosaic(const host::Window& body, const Pane& pane) noexcept {
  const std::uint64_t mw = pane.mosaic_cols;
  const std::uint64_t mh = pane.mosaic_rows;
  const std::uint64_t left = body.width > mw ? (body.width - mw) / 2 : 0;
  const std::uint64_t top = body.height > mh ? (body.height - mh) / 2 : 0;
  const std::uint64_t rows = std::min<std::uint64_t>(mh, body.height - top);
  const std::uint64_t cols = std::min<std::uint64_t>(mw, body.width - left);
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < cols; ++c) {
      // The stride is the mosaic's full width, not the visible `cols`, or a cropped picture would
      // shear.
      const std::uint64_t index = r * mw + c;
      if (index >= pane.mosaic_cells.size()) return;
      const MosaicCell& m = pane.mosaic_cells[index];
      host::HostCell cell{};
      const std::string_view glyph{m.glyph.data(), std::min<std::size_t>(m.glyph_len, m.glyph.size())};
      // The glyph tables are this program's own, but nothing unprintable
      // goes into a frame cell unchecked.
      cell.grapheme = host::isPrintableText(glyph) ? glyph : host::kReplacementText;
      // The same four-bit index picks either a slot of the host terminal's palette or a fixed RGB
      // colour; the mask keeps it within 0 to 15.
      if (pane.term_palette) {
        cell.style.fg = host::HostColor::indexed(m.fg & 0xFu);
        cell.style.bg = host::HostColor::indexed(m.bg & 0xFu);
      } else {
        cell.style.fg = hostRgb(kC64Palette[m.fg & 0xFu]);
        cell.style.bg = hostRgb(kC64Palette[m.bg & 0xFu]);
      }
      body.writeCell(static_cast<std::uint16_t>(left + c), static_cast<std::uint16_t>(top + r), cell);
    }
  }
}

// Rounds up, so 10 over 3 gives 4. `b` must not be 0, which drawPlacement rules out first.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) noexcept { return (a + b - 1) / b; }

Result<void> drawPlacement(const host::Window& body, Arena& arena, const HostImage& image) noexcept {
  const host::HostScreen& frame = *body.screen;
  if (frame.width == 0 || frame.height == 0) return {};
  const std::uint64_t cell_w = ceilDiv(frame.width_pix, frame.width);
  const std::uint64_t cell_h = ceilDiv(frame.height_pix, frame.height);
  const std::uint64_t area_w = cell_w * body.width;
  const std::uint64_t area_h = cell_h * body.height;
  auto placement = arena.create<host::HostImagePlacement>();
  if (!placement) return fail(placement.error());
  (*placement)->image_id = image.id;
  const bool wide = image.width > area_w;
  const bool tall = image.height > area_h;
  if (wide || tall) {
    const std::uint64_t over_w = wide ? image.width - area_w : 0;
    const std::uint64_t over_h = tall ? image.height - area_h : 0;
    // The host scales the picture into that many cells, keeping its aspect.
    if ((tall && !wide) || (tall && wide && over_w <= over_h)) {
      (*placement)->size = host::HostImagePlacement::Size{body.height, std::nullopt};
    } else {
      (*placement)->size = host::HostImagePlacement::Size{std::nullopt, body.width};
    }
  }
  if (host::HostCell* cell = body.cellAt(0, 0)) {
    cell->grapheme = " ";
    cell->width = 1;
    cell->image = **placement;
    cell->is_default = false;
  }
  return {};
}

} // namespace

// The transmitted picture comes first unless the pane asks for the mosaic. It is also the fallback
// when the mosaic is asked for but has no cells.
Result<void> imageBody(const host::Window& pane_window, Arena& arena, const Pane& pane) noexcept {
  if (pane_window.height < 2) return {};
  const host::Window body = pane_window.child(
      host::ChildOptions{0, 1, pane_window.width, static_cast<std::uint16_t>(pane_window.height - 1), {}});
  if (!pane.mosaic && pane.host_image) return drawPlacement(body, arena, *pane.host_image);
  if (!pane.mosaic_cells.empty()) {
    drawMosaic(body, pane);
    return {};
  }
  if (pane.host_image) return drawPlacement(body, arena, *pane.host_image);
  return {};
}

} // namespace tolvik::workspace::draw
