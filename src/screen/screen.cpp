#include "screen/screen.h"

#include "core/assert.h"

#include <utility>

namespace tolvik::screen {

void Hyperlink::deinit(Allocator& alloc) noexcept {
  alloc.free(uri);
  uri = {};
  if (tag == IdTag::explicit_ && !explicit_id.empty()) alloc.free(explicit_id);
  explicit_id = {};
}

Screen::Screen(Screen&& other) noexcept
    : alloc(std::exchange(other.alloc, nullptr)), pages(std::exchange(other.pages, PageList{})),
      no_scrollback(other.no_scrollback), cursor(std::exchange(other.cursor, Cursor{})),
      saved_cursor(other.saved_cursor), charset(other.charset), protected_mode(other.protected_mode),
      keyboard_flags(other.keyboard_flags), kitty_images(std::move(other.kitty_images)),
      prompt_click(other.prompt_click) {}

Screen& Screen::operator=(Screen&& other) noexcept {
  if (this == &other) return *this;
  TOLVIK_ASSERT(alloc == nullptr); // a live screen is released before it is replaced
  alloc = std::exchange(other.alloc, nullptr);
  pages = std::exchange(other.pages, PageList{});
  no_scrollback = other.no_scrollback;
  cursor = std::exchange(other.cursor, Cursor{});
  saved_cursor = other.saved_cursor;
  charset = other.charset;
  protected_mode = other.protected_mode;
  keyboard_flags = other.keyboard_flags;
  kitty_images = std::move(other.kitty_images);
  prompt_click = other.prompt_click;
  return *this;
}

Result<Screen> Screen::init(Allocator& alloc, const Options& opts) noexcept {
  auto list = PageList::init(alloc, opts.cols, opts.rows, opts.max_scrollback, alloc);
  if (!list) return fail(list.error());

  Screen screen;
  screen.alloc = &alloc;
  screen.pages = std::move(*list);

  // A new list is exactly the active area, so its first cell is the cursor's.
  const Pin top_left = screen.pages.topLeftPin(PointTag::active);
  auto pin = screen.pages.trackPin(top_left);
  if (!pin) {
    screen.pages.deinit();
    return fail(pin.error());
  }
  const Page::RowAndCell rac = (*pin)->node->page.cursorRowAndCell((*pin)->x, (*pin)->y);
  screen.cursor.page_pin = *pin;
  screen.cursor.page_row = rac.row;
  screen.cursor.page_cell = rac.cell;
  screen.no_scrollback = opts.max_scrollback == 0;

  // A zero limit means the store keeps nothing: release it and start again
  // from the initial state, then take the options' limit and media.
  if (opts.kitty_image_storage_limit == 0) {
    screen.kitty_images.deinit(alloc, screen.pages);
    screen.kitty_images = graphics::ImageStorage{};
  }
  screen.kitty_images.total_limit = opts.kitty_image_storage_limit;
  screen.kitty_images.allowed_media = opts.kitty_image_loading;

  screen.assertIntegrity();
  return screen;
}

void Screen::deinit() noexcept {
  if (alloc == nullptr) return; // moved from, or never built
  // The store's placements hold pins of the page list: release it first.
  kitty_images.deinit(*alloc, pages);
  if (cursor.hyperlink != nullptr) {
    cursor.hyperlink->deinit(*alloc);
    alloc->destroy(cursor.hyperlink);
    cursor.hyperlink = nullptr;
  }
  cursor.hyperlink_id = 0;
  // The cursor's style and link references live in page memory, which goes
  // as a whole; so does its tracked pin.
  pages.deinit();
  cursor.page_pin = nullptr;
  cursor.page_row = nullptr;
  cursor.page_cell = nullptr;
  alloc = nullptr;
}

void Screen::checkIntegrityOrCrash() const noexcept {
  TOLVIK_ASSERT(cursor.x < pages.cols);
  TOLVIK_ASSERT(cursor.y < pages.rows);
  TOLVIK_ASSERT(cursor.page_pin != nullptr);
  [[maybe_unused]] const std::optional<Point> point = pages.pointFromPin(PointTag::active, *cursor.page_pin);
  TOLVIK_ASSERT(point.has_value());
  TOLVIK_ASSERT(point->tag == PointTag::active);
  TOLVIK_ASSERT(point->x == cursor.x);
  TOLVIK_ASSERT(point->y == cursor.y);
  [[maybe_unused]] const Page::RowAndCell rac =
      cursor.page_pin->node->page.cursorRowAndCell(cursor.page_pin->x, cursor.page_pin->y);
  TOLVIK_ASSERT(rac.row == cursor.page_row);
  TOLVIK_ASSERT(rac.cell == cursor.page_cell);
}

} // namespace tolvik::screen
