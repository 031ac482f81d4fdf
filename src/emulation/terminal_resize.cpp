// Giving a terminal a new grid, and the column switch (DECCOLM) that asks for
// one. Each screen is resized the same way: the cursor's style and link are
// taken out of page memory while the rows move (their ids name entries of one
// page, and the resize rebuilds pages), the shell's prompt rows are cleared
// when the shell will not redraw them itself, the page list takes the new
// grid, and the cursor, the saved cursor, the link and the style come back.
//
// An out-of-memory failure never leaves the terminal's size apart from its
// screens': a page list left half resized is brought to the old or the new
// grid, the terminal takes the grid its primary screen reached (with the tab
// stops of that width, which are made first and swapped in only then), and
// an alternate screen that cannot follow is released (a later switch makes
// it again at the terminal's size).
#include "core/assert.h"
#include "core/log.h"
#include "emulation/terminal.h"

#include <string_view>

namespace tolvik::emulation {

namespace {

using screen::Cursor;
using screen::Hyperlink;
using screen::Page;
using screen::PageListNode;
using screen::Pin;
using screen::Point;
using screen::PointTag;
using screen::ResizeOptions;
using screen::Row;
using screen::Screen;

struct Grid {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend constexpr bool operator==(Grid, Grid) noexcept = default;
};

Grid gridOf(const Screen& s) noexcept { return {s.pages.cols, s.pages.rows}; }

struct ScreenResize {
  Grid to;
  bool reflow = false;
  // Primary screen only: the shell's prompt rows are cleared as its redraw
  // option says.
  std::optional<ShellRedraw> prompt_clearing;
};

void logFailure(const char* what, Error err) noexcept {
  const std::string_view name = errorName(err);
  TOLVIK_LOG_ERR("screen", "%s err=error.%.*s", what, static_cast<int>(name.size()), name.data());
}

// The node whose sets hold the cursor's ids: the cursor's own page, unless a
// page-list change moved the pin behind the cursor's back; null when that
// page is gone.
PageListNode* idsNode(Screen& s) noexcept {
  PageListNode* node = s.cursor.page_pin->node;
  if (node->serial == s.cursor.ids_page_serial) return node;
  for (node = s.pages.first; node != nullptr; node = node->next) {
    if (node->serial == s.cursor.ids_page_serial) return node;
  }
  return nullptr;
}

// Releases the cursor's style and link ids in their page and leaves the
// cursor in the default style without a link; the caller keeps the style
// and the link record.
void setIdsAside(Screen& s) noexcept {
  Cursor& c = s.cursor;
  if (c.style_id != 0 || c.hyperlink_id != 0) {
    if (PageListNode* node = idsNode(s)) {
      Page& page = node->page;
      if (c.style_id != 0) page.styles.release(page.base(), c.style_id);
      if (c.hyperlink_id != 0) page.hyperlink_set.release(page.base(), c.hyperlink_id);
    }
  }
  c.style = screen::Style{};
  c.style_id = 0;
  c.hyperlink = nullptr;
  c.hyperlink_id = 0;
}

void clearRow(Screen& s, const Pin& p) noexcept {
  Page& page = p.node->page;
  Row* row = page.getRow(p.y);
  s.clearCells(page, row, page.getCells(row).data(), s.pages.cols);
}

// The cursor on a prompt or on the command being typed: what the shell
// redraws after the resize must not also be rewrapped, or it would show
// twice. The cursor's style is the default here, so the cells are plain.
void clearPromptRows(Screen& s, ShellRedraw redraw) noexcept {
  if (redraw == ShellRedraw::false_) return;
  if (s.cursor.semantic_content == screen::SemanticContent::output) return;
  if (redraw == ShellRedraw::last) {
    clearRow(s, *s.cursor.page_pin);
    return;
  }
  screen::PromptIterator prompts =
      s.pages.promptIterator(*s.cursor.page_pin, std::nullopt, screen::Direction::up);
  const std::optional<Pin> top = prompts.next();
  if (!top) {
    TOLVIK_LOG_WARN("screen", "cursor on prompt line but promptIterator found no prompt");
    return;
  }
  screen::RowIterator rows =
      screen::RowIterator::over(screen::PageIterator{*top, std::nullopt, screen::Direction::down});
  while (const std::optional<Pin> p = rows.next()) clearRow(s, *p);
}

// The cursor's cell, when it is still in the active area.
std::optional<ResizeOptions::Cursor> cursorCell(const Screen& s) noexcept {
  const std::optional<Point> p = s.pages.pointFromPin(PointTag::active, *s.cursor.page_pin);
  if (!p) return std::nullopt;
  return ResizeOptions::Cursor{p->x, static_cast<std::uint16_t>(p->y)};
}

// A failed page-list resize may stop between its column and its row change
// (the columns changed, the rows not yet, or the other way round). The list
// is brought to the new grid, or failing that back to the old one, without
// reflow. In most cases one of the two only shrinks, which cannot fail; when
// both fail the list keeps the grid it reached, each of its sides the old or
// the new one, and the terminal takes that grid.
void settleGrid(Screen& s, Grid from, Grid to) noexcept {
  const Grid now = gridOf(s);
  if (now == from || now == to) return;
  for (const Grid target : {to, from}) {
    const ResizeOptions opts{
        .cols = target.cols, .rows = target.rows, .reflow = false, .cursor = cursorCell(s)};
    if (s.pages.resize(opts)) return;
  }
}

// The saved cursor after the rows moved: `point` is where its cell went in
// the active area, none when it went into the history.
void placeSavedCursor(Screen& s, std::optional<Point> point) noexcept {
  screen::SavedCursor& saved = *s.saved_cursor;
  if (!point) {
    saved.x = 0;
    saved.y = 0;
    saved.pending_wrap = false;
    return;
  }
  saved.x = point->x;
  saved.y = static_cast<std::uint16_t>(point->y);
  // A wrap pending in the last column no longer waits once the row is wider:
  // the next character goes in the cell after the old one.
  if (saved.pending_wrap && saved.x + 1u != s.pages.cols) {
    saved.pending_wrap = false;
    saved.x = static_cast<std::uint16_t>(saved.x + 1);
  }
}

// The link is made again in the cursor's new page (under a new implicit id
// when it had one); the record that was set aside is freed either way.
void restartHyperlink(Screen& s, Hyperlink* link) noexcept {
  const std::string_view uri(reinterpret_cast<const char*>(link->uri.data()), link->uri.size());
  std::optional<std::string_view> id;
  if (link->tag == Hyperlink::IdTag::explicit_)
    id = std::string_view(reinterpret_cast<const char*>(link->explicit_id.data()), link->explicit_id.size());
  if (auto started = s.startHyperlink(uri, id); !started)
    logFailure("failed to update hyperlink on resize", started.error());
  link->deinit(*s.alloc);
  s.alloc->destroy(link);
}

void restoreStyle(Screen& s, const screen::Style& style) noexcept {
  s.cursor.style = style;
  if (auto updated = s.manualStyleUpdate(); !updated) {
    logFailure("failed to update style on cursor reload", updated.error());
    s.cursor.style = screen::Style{};
    s.cursor.style_id = 0;
  }
}

// One screen to a new grid. On an error the screen is whole all the same:
// its list at the old or the new grid, the cursor reloaded, the saved cursor
// placed, the link and the style back.
Result<void> resizeScreen(Screen& s, const ScreenResize& r) noexcept {
  const Grid from = gridOf(s);

  // The saved cursor's cell is tracked through the resize. Its pin is the
  // only allocation before the list changes, so it comes before anything is
  // set aside and its failure leaves the screen untouched.
  Pin* saved_pin = nullptr;
  if (s.saved_cursor) {
    if (const std::optional<Pin> cell =
            s.pages.pin({PointTag::active, s.saved_cursor->x, s.saved_cursor->y})) {
      auto tracked = s.pages.trackPin(*cell);
      if (!tracked) return fail(tracked.error());
      saved_pin = *tracked;
    }
  }

  const screen::Style kept_style = s.cursor.style;
  Hyperlink* const kept_link = s.cursor.hyperlink;
  setIdsAside(s);

  if (r.prompt_clearing) clearPromptRows(s, *r.prompt_clearing);

  const ResizeOptions opts{
      .cols = r.to.cols,
      .rows = r.to.rows,
      .reflow = r.reflow,
      .cursor = ResizeOptions::Cursor{s.cursor.x, s.cursor.y},
  };
  Result<void> result = s.pages.resize(opts);
  if (!result) settleGrid(s, from, r.to);

  // Taken before the history goes: erasing it moves the pins that were in it
  // onto the top row, where they would pass for cells of the active area.
  std::optional<Point> saved_point;
  if (saved_pin != nullptr && !saved_pin->garbage)
    saved_point = s.pages.pointFromPin(PointTag::active, *saved_pin);
  if (s.no_scrollback) s.pages.eraseRows();

  s.cursorReload();
  if (saved_pin != nullptr) placeSavedCursor(s, saved_point);
  if (kept_link != nullptr) restartHyperlink(s, kept_link);
  if (saved_pin != nullptr) s.pages.untrackPin(saved_pin);
  restoreStyle(s, kept_style);
  s.assertIntegrity();
  return result;
}

// Drops the alternate screen; when it was in use the primary screen takes
// over, as after leaving it. The record goes back to the terminal's
// allocator, as at the terminal's release.
void releaseAlternate(ScreenSet& set, Allocator& alloc) noexcept {
  Screen* alt = set.get(ScreenKey::alternate);
  if (alt == nullptr) return;
  if (set.active_key == ScreenKey::alternate) {
    set.active_key = ScreenKey::primary;
    set.active_screen = set.get(ScreenKey::primary);
  }
  alt->deinit();
  alloc.destroy(alt);
  set.slots[static_cast<std::size_t>(ScreenKey::alternate)] = nullptr;
  set.initialized = static_cast<std::uint8_t>(set.initialized & ~ScreenSet::bitOf(ScreenKey::alternate));
}

} // namespace

Result<void> Terminal::resize(Allocator& alloc, std::uint16_t new_cols, std::uint16_t new_rows) noexcept {
  TOLVIK_ASSERT(new_cols >= 1 && new_rows >= 1);
  if (new_cols == cols && new_rows == rows) return {};
  const Grid from{cols, rows};

  // Made first and swapped in at the end: a failure anywhere leaves the old
  // stops in place.
  std::optional<Tabstops> new_stops;
  if (new_cols != cols) {
    auto made = Tabstops::init(alloc, new_cols);
    if (!made) return fail(made.error());
    new_stops.emplace(std::move(*made));
  }
  const auto dropNewStops = [&]() noexcept {
    if (new_stops) new_stops->deinit(alloc);
  };

  Screen& primary = primaryScreen();
  Result<void> result = resizeScreen(primary, {.to = {new_cols, new_rows},
                                               .reflow = modes.get(Mode::autowrap),
                                               .prompt_clearing = ShellRedraw{flags.shell_redraw}});
  // The grid the primary screen reached is the terminal's from now on.
  const Grid reached = gridOf(primary);
  TOLVIK_ASSERT(reached.cols == from.cols || reached.cols == new_cols);
  if (reached == from) {
    dropNewStops();
    return result;
  }

  if (Screen* alt = screens.get(ScreenKey::alternate)) {
    const Result<void> alt_result =
        resizeScreen(*alt, {.to = reached, .reflow = false, .prompt_clearing = {}});
    if (gridOf(*alt) != reached) releaseAlternate(screens, alloc);
    if (result && !alt_result) result = alt_result;
  }

  if (reached.cols != cols) {
    TOLVIK_ASSERT(new_stops.has_value());
    tabstops.deinit(alloc);
    tabstops = std::move(*new_stops);
  } else {
    dropNewStops();
  }
  cols = reached.cols;
  rows = reached.rows;
  scrolling_region = ScrollingRegion::full(cols, rows);
  return result;
}

Result<void> Terminal::setColumnMode(bool wide) noexcept {
  if (!modes.get(Mode::allow_column_switch)) {
    modes.set(Mode::column_132, false);
    return {};
  }
  TOLVIK_TRY(resize(*activeScreen().alloc, wide ? std::uint16_t{132} : std::uint16_t{80}, rows));
  eraseDisplay(EraseDisplay::complete, false);
  setCursorPos(1, 1);
  return {};
}

} // namespace tolvik::emulation
