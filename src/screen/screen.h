#pragma once
// One screen of an emulated terminal (the primary screen with its
// scrollback, or the alternate screen): the page list of its rows, the cursor
// the terminal operations move and print at, what DECSC saved, the
// character-set, protection and keyboard-flag state of the screen, its image
// store and the click mode of the shell's last prompt mark.
//
// The cursor reaches its cell three ways that always agree:
//
//   page_pin  (tracked Pin: node, y, x) ── moved by every page-list change
//   page_row  ──▶ Row header in the pin's page memory
//   page_cell ──▶ Cell (x) of that row
//
// so printing writes the cursor cell without walking the list. `style_id`
// and `hyperlink_id` are ids in the sets of the pin's page; each holds one
// reference there while it is not 0.

#include "core/allocator.h"
#include "core/assert.h"
#include "core/expected.h"
#include "graphics/image_storage.h"
#include "screen/cell.h"
#include "screen/charset.h"
#include "screen/page_list.h"
#include "screen/pin.h"
#include "screen/style.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolvik::screen {

enum class CursorStyle : std::uint8_t { bar = 0, block = 1, underline = 2 };

enum class ProtectedMode : std::uint8_t { off = 0, iso = 1, dec = 2 };

// The id a link starts with: explicit bytes, or an implicit number.
struct HyperlinkIdArg {
  std::optional<std::string_view> explicit_id; // set: explicit
  std::uint32_t implicit_id = 0;               // otherwise
};

// The cursor's own copy of its OSC 8 link (the page holds another copy of the
// strings in its own memory). Heap record from the screen's allocator.
struct Hyperlink {
  enum class IdTag : std::uint8_t { explicit_ = 0, implicit = 1 };

  std::span<std::uint8_t> explicit_id{}; // owned; explicit ids only
  std::uint32_t implicit_id = 0;         // implicit ids only
  IdTag tag = IdTag::implicit;
  std::span<std::uint8_t> uri{}; // owned

  // Frees the uri and, for a non-empty explicit id, the id bytes; the record
  // itself is the caller's.
  void deinit(Allocator& alloc) noexcept;
};
static_assert(sizeof(Hyperlink) == 40);

struct Cursor {
  std::uint16_t x = 0; // column in the active area
  std::uint16_t y = 0; // row in the active area
  bool pending_wrap = false;
  bool protected_ = false; // cells printed now are protected
  SemanticContent semantic_content = SemanticContent::output;
  bool semantic_content_clear_eol = false;
  CursorStyle cursor_style = CursorStyle::block;
  Style style{};
  std::uint16_t style_id = 0; // 0: `style` is the default style
  // The ids the cursor's styles got, by the style's hash: coloured output
  // switches among a few hundred styles, and a live one is found again from
  // these without a set search. Only hints: they may name items of another
  // page or dead ones.
  std::array<std::uint16_t, 1024> style_id_cache{};
  Hyperlink* hyperlink = nullptr; // owned; null when hyperlink_id is 0
  std::uint16_t hyperlink_id = 0;
  std::uint32_t hyperlink_implicit_id = 0; // taken by the next link without an id
  Pin* page_pin = nullptr;                 // tracked by the screen's page list
  // Serial of the page whose sets hold style_id and hyperlink_id (both are
  // always made in one page). A page-list change can move the pin into
  // another page behind the cursor's back; a reload then finds the ids here.
  std::uint64_t ids_page_serial = 0;
  Row* page_row = nullptr;
  Cell* page_cell = nullptr;
};

// What DECSC (and mode 1048) saves.
struct SavedCursor {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  Style style{};
  bool protected_ = false;
  bool pending_wrap = false;
  bool origin = false; // origin mode was set
  CharsetState charset{};
};

// Kitty keyboard progressive-enhancement flags: a stack of 8 entries of 5
// flag bits; `idx` names the current one.
struct KeyFlagStack {
  static constexpr std::size_t kDepth = 8;
  static constexpr std::uint8_t kFlagMask = 0x1F;

  std::array<std::uint8_t, kDepth> flags{};
  std::uint8_t idx = 0; // 0..7

  std::uint8_t current() const noexcept { return flags[idx & (kDepth - 1)]; }
  friend bool operator==(const KeyFlagStack&, const KeyFlagStack&) noexcept = default;
};

// The click mode announced with the shell's last prompt mark.
struct PromptClick {
  enum class Tag : std::uint8_t { none = 0, click_events = 1, cl = 2 };
  enum class ClickKind : std::uint8_t {
    line = 0,
    multiple = 1,
    conservative_vertical = 2,
    smart_vertical = 3
  };

  Tag tag = Tag::none;
  ClickKind kind = ClickKind::line; // `cl` only

  friend bool operator==(PromptClick, PromptClick) noexcept = default;
};

struct Screen {
  struct Options {
    std::uint64_t max_scrollback = 0;            // page-memory budget; 0: no scrollback
    std::uint64_t kitty_image_storage_limit = 0; // 0: no images are stored
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    graphics::AllowedMedia kitty_image_loading{};
  };

  Allocator* alloc = nullptr; // everything the screen owns, page blocks included
  PageList pages{};
  bool no_scrollback = false;
  Cursor cursor{};
  std::optional<SavedCursor> saved_cursor{};
  CharsetState charset{};
  ProtectedMode protected_mode = ProtectedMode::off;
  KeyFlagStack keyboard_flags{};
  graphics::ImageStorage kitty_images{};
  PromptClick prompt_click{};

  Screen() noexcept = default;
  // The page list, the cursor's pin and link and the image store are owned:
  // a copy would free them twice. A moved-from screen is only destroyed.
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  Screen(Screen&& other) noexcept;
  Screen& operator=(Screen&& other) noexcept;
  ~Screen() = default;

  // A screen of cols x rows blank cells in the default style with the cursor
  // at (0, 0). OutOfMemory, or the page list's own errors, with nothing left
  // allocated.
  static Result<Screen> init(Allocator& alloc, const Options& opts) noexcept;

  // Releases everything the screen owns: the image store first (its pins
  // belong to the page list), the cursor's link, then the page list.
  void deinit() noexcept;

  // The cursor invariants: inside the grid, and its pin at (x, y) of the
  // active area with the row and cell references naming the same cell. A
  // violation ends the process. Compiled out of builds without checks.
  void assertIntegrity() const noexcept {
    if constexpr (kChecksEnabled) checkIntegrityOrCrash();
  }

  // ---- cursor movement (screen_cursor.cpp) ----
  //
  // Positions are 0-based cells of the active area. The callers clamp: a
  // position or count outside the grid ends the process. None of these
  // touch pending_wrap, protection, semantic content or the charsets, and
  // every one but previousCell ends with assertIntegrity().

  void cursorAbsolute(std::uint16_t x, std::uint16_t y) noexcept;
  // y + n < rows.
  void cursorDown(std::uint16_t n) noexcept;
  // n <= x. Within the row: nothing is marked dirty, no id is touched.
  // Inline, as cursorRight: tabs, BS and printing move within the row at
  // nearly every field.
  void cursorLeft(std::uint16_t n) noexcept {
    TOLVIK_ASSERT(n <= cursor.x);
    cursor.x = static_cast<std::uint16_t>(cursor.x - n);
    cursor.page_pin->x = cursor.x;
    cursor.page_cell -= n;
    assertIntegrity();
  }
  // x + n < cols.
  void cursorRight(std::uint16_t n) noexcept {
    TOLVIK_ASSERT(std::uint32_t{cursor.x} + n < pages.cols);
    cursor.x = static_cast<std::uint16_t>(cursor.x + n);
    cursor.page_pin->x = cursor.x;
    cursor.page_cell += n;
    assertIntegrity();
  }
  void cursorHorizontalAbsolute(std::uint16_t x) noexcept;
  // After the text under the cursor moved (resize, erase, a rebuilt page):
  // x, y and the row and cell references from the tracked pin, which is put
  // on the top-left cell when it went into the history; the style is made
  // current in the pin's page. The hyperlink is left alone.
  void cursorReload() noexcept;
  // The cell in the last column of the row above the cursor (y > 0).
  Cell* previousCell() noexcept;
  // Puts the cursor's pin on `to` and its row and cell references with it,
  // marking both rows dirty when the cell changes. Into another page the
  // cursor's style and link are released in the old page and made again in
  // the new one; a failure there is logged and the cursor goes on with the
  // default style or without a link. x and y are the caller's.
  void moveCursorPin(Pin to) noexcept;
  // The same re-homing after the page list itself moved the cursor's pin
  // out of `from` into another page with its row (a page split): ids
  // released in `from`, made in the pin's page, the row dirty.
  void cursorChangedPage(PageListNode* from) noexcept;
  // Takes over `other`'s position, style, pending wrap, protection,
  // semantic content and cursor shape (screen_cursor_copy.cpp): the cursor
  // of the screen left behind by an alternate-screen switch. This cursor
  // keeps its own pin and ends its link. `other` must lie inside this grid.
  // When the style cannot be stored nothing of this cursor changes except
  // the link, and the error is returned.
  Result<void> cursorCopy(const Cursor& other) noexcept;

  // ---- scrolling at the cursor (screen_scroll.cpp) ----

  // Moves the rows from the top of the active area down to the cursor row
  // up by one (the top row into the scrollback, or dropped without
  // scrollback) and leaves the cursor on a blank row at the same (x, y),
  // filled with the cursor style's background when it has one. Never copies
  // the screen: one row is appended and only the rows below the cursor are
  // rotated. OutOfMemory or OutOfSpace when a page cannot be had or grown;
  // the cursor invariants hold either way.
  Result<void> scrollUpToCursor() noexcept;
  // scrollUpToCursor on the last row of a screen with scrollback and the
  // cursor in the default style without a link, for a caller that writes
  // the new row at once: the row is not cleared (PageList::growUncleared).
  // Returns the columns from 0 that the caller must store into or zero
  // before anything else reads the row; then it checks the row
  // (Page::assertRowIntegrity). The cursor lands in column x of the new row
  // (its own, or 0 after a carriage return); on failure it moves to column
  // x of its row.
  // Inline: a stream of plain lines calls it for every line, and nearly
  // every line stays in the cursor's page.
  Result<std::uint16_t> scrollAtLastRowUncleared(std::uint16_t x) noexcept {
    // Nothing below reads the new row's cells: no style or link moves with
    // the cursor into a new page, and no background fills the row.
    TOLVIK_ASSERT(cursor.y + 1u == pages.rows && !no_scrollback);
    TOLVIK_ASSERT(cursor.style_id == 0 && cursor.hyperlink_id == 0 && cursor.hyperlink == nullptr);
    kitty_images.dirty = true;
    std::uint16_t stale = 0;
    if (const Result<PageListNode*> grown = pages.growUncleared(stale); !grown) [[unlikely]] {
      cursorHorizontalAbsolute(x);
      return fail(grown.error());
    }
    // The pin and cell take the column as the cursor moves to the new row.
    cursor.x = x;
    if (cursor.page_pin->node == pages.last) [[likely]] {
      // The new last row of the cursor's page: moveCursorPin without the
      // call, nothing to rehome.
      Row* const from_row = cursor.page_row;
      Pin& pin = *cursor.page_pin;
      const Page& page = pin.node->page;
      pin.y = static_cast<std::uint16_t>(page.size.rows - 1);
      pin.x = cursor.x;
      pin.garbage = false;
      refreshCursorCell();
      from_row->setDirty(true);
      // The next line's row header: the headers were laid out when the
      // page was, long out of the cache by the time the page fills.
      if (page.size.rows < page.capacity.rows) __builtin_prefetch(cursor.page_row + 1, 1);
    } else {
      moveCursorToNewLastPage();
    }
    cursor.page_row->setDirty(true);
    assertIntegrity();
    return stale;
  }

  // ---- clearing cells (screen_cells.cpp) ----

  // The blank cell of erasing: the cursor style's background colour alone
  // when the style is stored and has one, else the zero cell.
  Cell blankCell() const noexcept;
  // Releases the graphemes, links and styles of `count` cells of `row` from
  // `first` and fills them with blankCell(); the row's flags follow (all
  // cleared when the whole row is cleared). Then the page and the cursor
  // are checked.
  void clearCells(Page& page, Row* row, Cell* first, std::uint16_t count) noexcept;

  // ---- erasing by rows and runs (screen_clear.cpp) ----

  // Clears every row of the active area from `from` down to `to` (the last
  // row when absent). With `protected_only` the unprotected runs of each row
  // are cleared and the row keeps its flags; otherwise whole rows are
  // cleared and their headers reset to `dirty` alone.
  void clearRows(Point from, std::optional<Point> to, bool protected_only) noexcept;
  // Clears the runs of cells without the `protected` flag among `count`
  // cells of `row` from `first`; protected cells keep content and style.
  void clearUnprotectedCells(Page& page, Row* row, Cell* first, std::uint16_t count) noexcept;
  // Clears the pending wrap and undoes a soft wrap of the cursor row: its
  // `wrap`, the next row's `wrap_continuation` and a spacer_head that ends
  // the row.
  void cursorResetWrap() noexcept {
    cursor.pending_wrap = false;
    if (cursor.page_row->wrap()) unwrapCursorRow();
  }
  // Its part for a cursor row marked `wrap`.
  void unwrapCursorRow() noexcept;
  // Keeps wide characters whole at column boundary `c` (0..cols) of the
  // cursor row: a character split by it is blanked in both halves; at the
  // row's ends the spacer_head of a soft wrap that no longer holds is
  // blanked.
  void splitCellBoundary(std::uint16_t c) noexcept {
    // Most boundaries hold no wide character and lie on a row that neither
    // wraps nor continues one: a test of two flags and one cell.
    constexpr std::uint64_t kWrap = std::uint64_t{1} << Row::kWrap;
    constexpr std::uint64_t kWraps = kWrap | std::uint64_t{1} << Row::kWrapContinuation;
    if ((cursor.page_row->bits & kWraps) == 0 &&
        (c == 0 || c >= pages.cols || (cursor.page_cell + (c - 1 - cursor.x))->wide() != Wide::wide))
      return;
    splitCellBoundaryAt(c);
  }
  // Its work, for a boundary that may split a character.
  void splitCellBoundaryAt(std::uint16_t c) noexcept;

  // ---- cursor style (screen_style.cpp) ----

  // Makes `cursor.style` current in the cursor's page: the old id released,
  // the style added (the default style is never stored: id 0). A full set
  // grows the page; a page that cannot grow is split. OutOfMemory, or the
  // split's error, with style_id 0.
  Result<void> manualStyleUpdate() noexcept;
  // For a `cursor.style` that the very next style update replaces, with
  // nothing between, by another style that is not the default one: the old
  // id is released as manualStyleUpdate does, and when storing this style
  // would be undone by that update (the page's style set left exactly as it
  // is, see RefCountedSet::addThenReleaseLeavesSet) it is not stored: true,
  // with `style_id` 0 while the style counts as current. False when it must
  // be stored: manualStyleUpdate then does that (its release already done).
  bool passStyle() noexcept;
  // Rebuilds `node` with more room of one kind (none: the same capacity,
  // which rehashes its sets) and returns the node that replaced it. For the
  // cursor's page the cursor's style and link are made again in the new page
  // and the cursor reloaded. OutOfMemory, or OutOfSpace when that room is at
  // its limit; nothing changed then.
  Result<PageListNode*> increaseCapacity(PageListNode* node,
                                         std::optional<CapacityField> adjustment) noexcept;

  // ---- hyperlinks (screen_hyperlink.cpp) ----

  // Makes (uri, id) the link of the cells printed from now on, ending the
  // current one. Without an id the link takes the next implicit id, which a
  // failed start gives back. A full page grows and the start is retried;
  // OutOfMemory, or OutOfSpace when the page cannot grow.
  Result<void> startHyperlink(std::string_view uri, std::optional<std::string_view> id) noexcept;
  // Ends the current link, if any.
  void endHyperlink() noexcept;
  // Links the cursor cell to the cursor's link (hyperlink_id != 0), growing
  // the page when its link map is full. OutOfMemory, or OutOfSpace when the
  // page cannot grow or the link's count is at its limit; the cell is then
  // left as it was.
  Result<void> applyCursorHyperlink() noexcept;
  // How many cells from the cursor on a run may link to the cursor's link
  // (hyperlink_id != 0) without growing the page or meeting the link's count
  // limit: free slots of the page's link map and references left.
  std::size_t cursorHyperlinkRoom() const noexcept;
  // applyCursorHyperlink for `n` cells of the cursor's row from `first` on,
  // n within cursorHyperlinkRoom(): the same map entries in the same order
  // (a linked cell keeps its entry and takes the cursor's link in it, its
  // old link let go), the references taken at once.
  void applyCursorHyperlinkRun(Cell* first, std::size_t n) noexcept;

  // ---- graphemes (screen_grapheme.cpp) ----

  // Adds `cp` to the cluster of `cell`: the cursor cell, a cell before it
  // in its row, or previousCell(). Full grapheme memory grows the page that
  // holds the cell and the append is retried once there. OutOfMemory or
  // OutOfSpace.
  Result<void> appendGrapheme(Cell* cell, std::uint32_t cp) noexcept;
  // appendGrapheme for a cell of the cursor's row, unless its cluster holds
  // `max_len` code points already: false then, nothing changed. Otherwise
  // the cursor's row is marked dirty, also when the append fails.
  Result<bool> appendGraphemeUpTo(Cell* cell, std::uint32_t cp, std::size_t max_len) noexcept;

private:
  // Both appends: the cluster kept to `max_extra` extra code points, and
  // `dirty_row` (if any) marked when the code point is added or fails.
  Result<bool> appendGraphemeIn(Cell* cell, std::uint32_t cp, std::uint64_t max_extra,
                                Row* dirty_row) noexcept;
  void checkIntegrityOrCrash() const noexcept;
  // Sets page_row and page_cell from page_pin.
  void refreshCursorCell() noexcept {
    const Pin& p = *cursor.page_pin;
    const Page::RowAndCell rac = p.node->page.cursorRowAndCell(p.x, p.y);
    cursor.page_row = rac.row;
    cursor.page_cell = rac.cell;
  }
  // scrollAtLastRowUncleared where the list grew into a new or recycled
  // page.
  void moveCursorToNewLastPage() noexcept;
  // The style and link the cursor held in `from` released there and made
  // again in the page of its pin. When the ids were not made in `from`
  // (none given, or a page rebuilt or recycled since), the page they were
  // made in is found by its serial; a page that is gone releases nothing.
  void rehomeCursor(PageListNode* from) noexcept;
  // One attempt of a link start with the given id (explicit bytes or an
  // implicit number): StringsOutOfMemory, SetOutOfMemory or SetNeedsRehash
  // when the page is full, OutOfMemory when the heap is.
  Result<void> startHyperlinkOnce(std::string_view uri, const HyperlinkIdArg& id) noexcept;
  // Copies `src_y` of `src` into `dst_y` of `dst` over the full width,
  // growing `dst` for the kind of memory a failed copy ran out of and
  // copying again. `dst` is updated when its node was replaced.
  Result<void> cloneRowGrowing(PageListNode*& dst, std::uint16_t dst_y, PageListNode* src,
                               std::uint16_t src_y) noexcept;
  Result<void> scrollWithinActive() noexcept;
  Result<void> scrollAtLastRow() noexcept;
  Result<void> rotateAcrossPages(bool& cursor_row_ready) noexcept;
  Result<void> eraseActiveTopRow() noexcept;
  void fillCursorRowBackground() noexcept;
  void shiftPinsDown(Pin from) noexcept;
};

} // namespace tolvik::screen
