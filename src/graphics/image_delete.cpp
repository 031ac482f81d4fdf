// The delete selectors of the image store.
//
// Cells are compared in page-list order: by their row counted from the first
// row of the list, then by column. A placement's rectangle contains a cell
// when the cell lies at or after its top-left and at or before its
// bottom-right, so on the rows strictly between its first and last row
// every column matches.
#include "core/assert.h"
#include "core/log.h"
#include "graphics/image_storage.h"
#include "graphics/terminal_view.h"

#include <optional>

#include <limits>

namespace tolvik::graphics {

namespace {

using screen::PageList;
using screen::Pin;

struct CellPos {
  std::uint64_t row = 0; // from the first row of the list
  std::uint16_t col = 0;
};

constexpr bool operator<=(CellPos a, CellPos b) noexcept {
  return a.row < b.row || (a.row == b.row && a.col <= b.col);
}

// Makes pins on different pages comparable by adding up the rows of every page before the pin's
// own, so the cost grows with the length of the list. With pages of 100 and 80 rows ahead of it, a
// pin at y 5 gets row 185.
CellPos positionOf(const PageList& pages, const Pin& pin) noexcept {
  std::uint64_t row = 0;
  for (const screen::PageListNode* node = pages.first; node != nullptr && node != pin.node; node = node->next)
    row += node->page.size.rows;
  return {row + pin.y, pin.x};
}

struct RectPos {
  CellPos top_left;
  CellPos bottom_right;
};

// The rectangle of a placement in list positions; none for virtual ones.
std::optional<RectPos> rectOf(const ImageStorage& store, const TerminalView& terminal,
                              const Placement& placement, std::uint32_t image_id) noexcept {
  // A placement can refer to an id that has no stored image. An empty image then stands in, so the
  // placement still gets a rectangle and the position selectors can still remove it.
  static const Image kMissing{};
  const Image* image = store.images.find(image_id);
  const auto rect = placement.rect(image != nullptr ? *image : kMissing, terminal);
  if (!rect) return std::nullopt;
  const PageList& pages = terminal.pages();
  return RectPos{positionOf(pages, rect->top_left), positionOf(pages, rect->bottom_right)};
}

// The list position of a 1-based cell (x, y) of the active area; none when
// it lies outside.
std::optional<CellPos> activeCell(const TerminalView& terminal, std::uint32_t x, std::uint32_t y) noexcept {
  const std::uint32_t col = x - 1;
  const std::uint32_t row = y - 1;
  // Checked before the cast below narrows the column: x = 65,537 gives column 65,536, which would
  // become 0 and match the wrong cell. An x or y of 0 wraps to 4,294,967,295 and is turned away
  // here too.
  if (col > std::numeric_limits<std::uint16_t>::max() || row > std::numeric_limits<std::uint16_t>::max())
    return std::nullopt;
  const PageList& pages = terminal.pages();
  const auto pin = pages.pin({screen::PointTag::active, static_cast<std::uint16_t>(col), row});
  if (!pin) return std::nullopt;
  return positionOf(pages, *pin);
}

} // namespace

void ImageStorage::delete_(Allocator& alloc, const TerminalView& terminal,
                           const DeleteSelector& selector) noexcept {
  // Pins of removed placements go back to this view's page list, so the view has to be the one
  // whose screen holds this store.
  TOLVIK_ASSERT(&terminal.store() == this);
  PageList& pages = terminal.pages();
  const bool delete_data = selector.delete_data;
  using Tag = DeleteSelector::Tag;

  // The `id` selector, shared with `newest`.
  auto deleteById = [&](std::uint32_t image_id, std::uint32_t placement_id) {
    // A placement id of 0 selects all placements of the image, virtual ones included. Any other
    // value names an external placement; internal ones cannot be reached by number.
    if (placement_id != 0) {
      removePlacement(pages, {image_id, {PlacementId::Tag::external, placement_id}});
    } else {
      removePlacementsIf(alloc, pages, false,
                         [image_id](const PlacementMap::Entry& e) { return e.key.image_id == image_id; });
    }
    // Done here and not by removePlacementsIf, which frees only images that lost a placement in
    // its walk. This way an image that never had a placement is freed as well, while one with
    // other placements left stays.
    if (delete_data) freeImageIfUnplaced(alloc, image_id);
    dirty = true;
  };
  auto deleteContaining = [&](CellPos cell, std::optional<std::int32_t> z) {
    removePlacementsIf(alloc, pages, delete_data, [&](const PlacementMap::Entry& e) {
      if (z && e.value.z != *z) return false;
      const auto rect = rectOf(*this, terminal, e.value, e.key.image_id);
      // With a rectangle from row 10, column 5 to row 12, column 8, the cell at row 11, column 0
      // matches, but row 10, column 4 and row 12, column 9 do not. Virtual placements have no
      // rectangle and never match.
      return rect && rect->top_left <= cell && cell <= rect->bottom_right;
    });
  };

  switch (selector.tag) {
  case Tag::all: deleteAll(alloc, pages, delete_data); return;
  case Tag::id: deleteById(selector.image_id, selector.placement_id); return;
  case Tag::newest: {
    const Image* newest = newestWithNumber(selector.image_number);
    // The number serves only to find one id; older images with the same number are left alone.
    if (newest != nullptr) deleteById(newest->id, selector.placement_id);
    return;
  }
  case Tag::intersect_cursor:
    deleteContaining(positionOf(pages, *terminal.screen->cursor.page_pin), std::nullopt);
    return;
  case Tag::intersect_cell:
  case Tag::intersect_cell_z: {
    if (selector.x == 0 || selector.y == 0) {
      TOLVIK_LOG_WARN("kitty_gfx", "delete intersect cell coords must be at least 1");
      return;
    }
    const auto cell = activeCell(terminal, selector.x, selector.y);
    if (!cell) return;
    deleteContaining(*cell, selector.tag == Tag::intersect_cell_z ? std::optional(selector.z) : std::nullopt);
    return;
  }
  case Tag::range: {
    if (selector.x == 0 || selector.y == 0) {
      TOLVIK_LOG_WARN("kitty_gfx", "delete range values must be greater than zero");
      return;
    }
    if (selector.x > selector.y) {
      TOLVIK_LOG_WARN("kitty_gfx", "delete range 'x' (%u) must be less than or equal to 'y' (%u)", selector.x,
                      selector.y);
      return;
    }
    // The bounds are image ids, both inclusive: x = 3 and y = 5 select ids 3, 4 and 5. Virtual
    // placements match too, as no rectangle is asked for.
    removePlacementsIf(alloc, pages, delete_data, [&](const PlacementMap::Entry& e) {
      return e.key.image_id >= selector.x && e.key.image_id <= selector.y;
    });
    return;
  }
  case Tag::column: {
    if (selector.x == 0) {
      TOLVIK_LOG_WARN("kitty_gfx", "delete column must be greater than zero");
      return;
    }
    // Needs no upper check, unlike activeCell: nothing is narrowed, and a column past the right
    // edge simply lies in no rectangle.
    const std::uint64_t col = selector.x - 1;
    removePlacementsIf(alloc, pages, delete_data, [&](const PlacementMap::Entry& e) {
      const auto rect = rectOf(*this, terminal, e.value, e.key.image_id);
      return rect && rect->top_left.col <= col && col <= rect->bottom_right.col;
    });
    return;
  }
  case Tag::row: {
    if (selector.y == 0) {
      TOLVIK_LOG_WARN("kitty_gfx", "delete row must be greater than zero");
      return;
    }
    // Column 1 is only a means to look up the row; the predicate below ignores it. A row outside
    // the active area deletes nothing.
    const auto cell = activeCell(terminal, 1, selector.y);
    if (!cell) return;
    removePlacementsIf(alloc, pages, delete_data, [&](const PlacementMap::Entry& e) {
      const auto rect = rectOf(*this, terminal, e.value, e.key.image_id);
      return rect && rect->top_left.row <= cell->row && cell->row <= rect->bottom_right.row;
    });
    return;
  }
  case Tag::z:
    removePlacementsIf(alloc, pages, delete_data, [&](const PlacementMap::Entry& e) {
      // The other position selectors drop virtual placements through rectOf; this one compares z
      // alone, so it has to test for a pin itself.
      return e.value.location.isPin() && e.value.z == selector.z;
    });
    return;
  case Tag::animation_frames: return;
  }
}

} // namespace tolvik::graphics
