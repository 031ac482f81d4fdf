// The terminal record: what init builds (tab stops by width, the primary
// screen from the options, modes and colours), all-or-nothing init under
// allocation failure, and the full reset: from a dirty state back to a fresh
// terminal apart from what it keeps, image-store limits included, without
// growing memory over many cycles.
#include "emulation/terminal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace tolvik::emulation {
namespace {

using screen::Screen;

// Passed to FailingAllocator as the number of allocations that may succeed, so it never fails in
// practice and only serves to count live bytes.
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// Sets the size alone. The other options stay at their defaults, and FreshState relies on that for
// the scrollback budget and the image limit.
Terminal::Options optionsFor(std::uint16_t cols, std::uint16_t rows) {
  Terminal::Options opts;
  opts.cols = cols;
  opts.rows = rows;
  return opts;
}

// Collects the stops through get(), column by column, so tables kept inline and tables on the heap
// compare alike. With 80 columns the result is 8, 16, and so on up to 72.
std::vector<std::size_t> stopsOf(const Tabstops& t) {
  std::vector<std::size_t> out;
  for (std::size_t c = 0; c < t.cols; ++c) {
    if (t.get(c)) out.push_back(c);
  }
  return out;
}

TEST(TerminalInit, FreshState) {
  Terminal::Options opts = optionsFor(100, 30);
  // The mode set built here must arrive twice: as the current values and as the defaults that a
  // later reset goes back to.
  opts.default_modes.set(Mode::cursor_visible, false);
  opts.default_modes.set(Mode::bracketed_paste, true);
  opts.colors.palette.current[3] = {1, 2, 3};
  opts.colors.cursor.default_ = RGB{9, 9, 9};
  opts.kitty_image_loading = graphics::AllowedMedia::fromBits(0xFF); // only the low 3 bits count

  auto made = Terminal::init(heapAllocator(), opts);
  ASSERT_TRUE(made);
  Terminal& t = *made;
  EXPECT_EQ(t.cols, 100);
  EXPECT_EQ(t.rows, 30);
  // Bounds are zero-based and inclusive, in the order top, bottom, left, right: 30 rows and 100
  // columns give 0..29 and 0..99.
  EXPECT_EQ(t.scrolling_region, (ScrollingRegion{0, 29, 0, 99}));
  EXPECT_EQ(t.modes.values, opts.default_modes);
  EXPECT_EQ(t.modes.default_, opts.default_modes);
  EXPECT_EQ(t.modes.saved.word, 0x64002204u);
  EXPECT_EQ(t.colors, opts.colors);
  EXPECT_EQ(t.mouse_shape, MouseShape::text);
  EXPECT_EQ(t.flags, TerminalFlags{});
  EXPECT_EQ(t.flags.shell_redraw, ShellRedraw::true_);
  EXPECT_EQ(t.status_display, StatusDisplay::main_display);
  EXPECT_FALSE(t.previous_char);
  EXPECT_TRUE(t.pwd.empty() && t.title.empty());
  EXPECT_EQ(t.width_px, 0u);
  EXPECT_EQ(t.height_px, 0u);

  ASSERT_EQ(t.screens.initialized, ScreenSet::bitOf(ScreenKey::primary));
  EXPECT_EQ(t.screens.active_key, ScreenKey::primary);
  EXPECT_EQ(t.screens.active_screen, t.screens.get(ScreenKey::primary));
  EXPECT_EQ(t.screens.get(ScreenKey::alternate), nullptr);
  const Screen& s = *t.screens.active_screen;
  EXPECT_EQ(s.pages.cols, 100);
  EXPECT_EQ(s.pages.rows, 30);
  // The test sets neither this budget nor the image limit below, so both checks pin the defaults
  // of Options.
  EXPECT_EQ(s.pages.scrollback_budget, 16u * 1024 * 1024);
  EXPECT_FALSE(s.no_scrollback);
  EXPECT_EQ(s.kitty_images.total_limit, 10'000'000u);
  EXPECT_EQ(s.kitty_images.allowed_media.bits, graphics::AllowedMedia::kMask);
  t.deinit(heapAllocator());
}

TEST(TerminalInit, TabStopsByWidth) {
  struct Case {
    std::uint16_t cols;
    std::size_t last; // the stops are every multiple of 8 from 8 up to this; 0: none
  };
  // 513: the last column is 512, so 504 is the last stop; 600: 512 and up on the heap.
  const Case cases[] = {{8, 0}, {80, 72}, {513, 504}, {600, 592}};
  // A stop must lie inside the screen: with 8 columns the last column is 7, so the first
  // candidate, 8, is already outside and the expected list stays empty. With 80 columns 72 is the
  // last stop, since 80 is past column 79.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cols << " columns");
    auto made = Terminal::init(heapAllocator(), optionsFor(c.cols, 5));
    ASSERT_TRUE(made);
    std::vector<std::size_t> expected;
    for (std::size_t col = 8; c.last != 0 && col <= c.last; col += 8) expected.push_back(col);
    EXPECT_EQ(stopsOf(made->tabstops), expected);
    EXPECT_EQ(made->tabstops.cols, c.cols);
    made->deinit(heapAllocator());
  }
}

// Lets init make zero allocations, then one, then two, until it succeeds, so that each allocation
// it needs is the failing one in some round. Every failed round must report OutOfMemory and leave
// no live bytes.
TEST(TerminalInit, EveryAllocationFailureLeavesNothing) {
  // 513 and 600 columns make the tab stops allocate as well, which adds a failure point that 8 and
  // 80 do not have.
  for (std::uint16_t cols : std::initializer_list<std::uint16_t>{8, 80, 513, 600}) {
    SCOPED_TRACE(::testing::Message() << cols << " columns");
    std::size_t failures = 0;
    for (std::size_t successes = 0;; ++successes) {
      FailingAllocator alloc(heapAllocator(), successes);
      auto made = Terminal::init(alloc, optionsFor(cols, 24));
      // The first success ends the search. The terminal is released with the allocator that built
      // it, so the count of live bytes must come back to zero here too.
      if (made) {
        made->deinit(alloc);
        EXPECT_EQ(alloc.liveBytes(), 0u);
        break;
      }
      ++failures;
      EXPECT_EQ(made.error(), Error::OutOfMemory);
      ASSERT_EQ(alloc.liveBytes(), 0u) << "after " << successes << " allocations";
      // Bounds a loop that would otherwise run forever if init kept failing.
      ASSERT_LT(successes, 1000u);
    }
    // The screen record, the page list and, past 512 columns, the tab stops.
    EXPECT_GE(failures, cols > 512 ? 3u : 2u);
  }
}

// ---- full reset ----

// Moves the cursor of `s` to (x, y) of its active area, keeping its
// invariants (the cursor-movement operations are not needed for this).
void placeCursor(Screen& s, std::uint16_t x, std::uint16_t y) {
  // The pin is written through the cursor's pointer, so the cursor keeps the same pin object and
  // only its position changes. An ASSERT here leaves this helper only; the calling test goes on.
  auto pin = s.pages.pin({screen::PointTag::active, x, y});
  ASSERT_TRUE(pin);
  *s.cursor.page_pin = *pin;
  const screen::Page::RowAndCell rac = pin->rowAndCell();
  s.cursor.x = x;
  s.cursor.y = y;
  // The row and cell pointers are cached addresses inside the page the pin names. They must change
  // together with x, y and the pin, or the cursor would describe two places at once.
  s.cursor.page_row = rac.row;
  s.cursor.page_cell = rac.cell;
}

// Links a page to the tail of the list by hand and adds its rows to the total. The list must
// already hold a page, since its last node is dereferenced, and the rows must fit the new page's
// capacity, which is not checked here.
void appendRows(Screen& s, std::uint16_t rows) {
  screen::PageList& list = s.pages;
  auto node = list.createNode(screen::PageList::standardCapacityFor(list.cols));
  ASSERT_TRUE(node);
  (*node)->page.size.rows = rows;
  (*node)->prev = list.last;
  // The old tail gets its link before the tail pointer moves; the other way round the new node
  // would point to itself.
  list.last->next = *node;
  list.last = *node;
  list.total_rows += rows;
}

// The returned bytes belong to whatever structure they are put in, and must come from the
// terminal's allocator because the terminal frees them. EXPECT is used since ASSERT needs a
// function returning void.
std::span<std::uint8_t> copyBytes(Allocator& alloc, std::string_view text) {
  auto bytes = alloc.alloc<std::uint8_t>(text.size());
  EXPECT_TRUE(bytes);
  std::memcpy(bytes->data(), text.data(), text.size());
  return *bytes;
}

// An alternate screen made the way the screen switch makes it.
void addAlternate(Terminal& t, Allocator& alloc) {
  // The image limit and allowed media are taken from the primary screen, not from the original
  // options, so both screens agree on them.
  const Screen& primary = t.primaryScreen();
  auto record = alloc.create<Screen>();
  ASSERT_TRUE(record);
  auto s = Screen::init(alloc, {.max_scrollback = 0,
                                .kitty_image_storage_limit = primary.kitty_images.total_limit,
                                .cols = t.cols,
                                .rows = t.rows,
                                .kitty_image_loading = primary.kitty_images.allowed_media});
  ASSERT_TRUE(s);
  **record = std::move(*s);
  // Slot, initialized bit, active key and active pointer describe one state and are changed
  // together. The slot must be empty beforehand, as its old pointer is overwritten without being
  // released.
  t.screens.slots[1] = *record;
  t.screens.initialized |= ScreenSet::bitOf(ScreenKey::alternate);
  t.screens.active_key = ScreenKey::alternate;
  t.screens.active_screen = *record;
}

// Everything a program can change, changed; returns a pin that followed text.
screen::Pin* dirty(Terminal& t, Allocator& alloc) {
  Screen& s = t.primaryScreen();
  // The last page gets 50 rows, more than the 40 of the active area in the test that calls this.
  // The active area is then rows 10..49 of that page, and a cursor at active row 5 stands on page
  // row 15, away from the first page.
  appendRows(s, 200);
  appendRows(s, 50);
  s.pages.first->page.getRowAndCell(2, 3).cell->setCodepoint('a');
  s.pages.last->page.getRowAndCell(4, 49).cell->setCodepoint('b');
  // Moves the viewport off the active area, so the check after the reset has something to undo.
  s.pages.scroll(screen::Scroll::top());
  placeCursor(s, 7, 5);
  s.cursor.pending_wrap = true;
  s.cursor.protected_ = true;
  s.cursor.semantic_content = screen::SemanticContent::prompt;
  s.cursor.cursor_style = screen::CursorStyle::bar;
  s.cursor.style.set(screen::Style::bold, true);
  s.cursor.hyperlink_implicit_id = 12;
  // The link record and both of its strings come from the counted allocator, so a reset that
  // forgot one of them would show up in the live bytes at the end.
  auto* link = *alloc.create<screen::Hyperlink>();
  link->tag = screen::Hyperlink::IdTag::explicit_;
  link->explicit_id = copyBytes(alloc, "id");
  link->uri = copyBytes(alloc, "https://example.org");
  s.cursor.hyperlink = link;
  s.saved_cursor = screen::SavedCursor{.x = 3, .y = 4, .origin = true};
  s.charset.at(screen::CharsetSlot::g1) = screen::Charset::dec_special;
  s.charset.gl = screen::CharsetSlot::g1;
  s.charset.single_shift = screen::CharsetSlot::g3;
  s.protected_mode = screen::ProtectedMode::dec;
  s.keyboard_flags.flags[1] = 0x1F;
  s.keyboard_flags.idx = 1;

  // An image with a placement pinned to the old text.
  auto image_pin = s.pages.trackPin(screen::Pin{s.pages.last, 10, 1, false});
  EXPECT_TRUE(image_pin);
  graphics::Image image;
  image.id = 5;
  image.data = copyBytes(alloc, "pixels");
  EXPECT_TRUE(s.kitty_images.images.put(alloc, 5, image));
  graphics::Placement placement;
  placement.location = graphics::Placement::Location::onGrid(*image_pin);
  EXPECT_TRUE(s.kitty_images.placements.put(alloc, {5, {}}, placement));
  // Putting the image straight into the map skips the store's own accounting, so the six bytes of
  // "pixels" are entered by hand.
  s.kitty_images.total_bytes = 6;
  s.kitty_images.next_image_id = 77;
  // Unlike the pin above, this one belongs to no placement. The caller gets it back to inspect
  // after the reset and has to untrack it.
  auto other_pin = s.pages.trackPin(screen::Pin{s.pages.last, 20, 3, false});
  EXPECT_TRUE(other_pin);

  addAlternate(t, alloc);

  // Each mode is flipped first and saved afterwards, so the current and the saved values both
  // carry the flipped state into the reset.
  for (const ModeEntry& e : kModeTable) {
    t.modes.set(e.mode, !t.modes.get(e.mode));
    t.modes.save(e.mode);
  }
  t.flags.shell_redraw = ShellRedraw::last;
  t.flags.modify_other_keys_2 = true;
  t.flags.mouse_event = MouseEvent::any;
  t.flags.mouse_format = MouseFormat::sgr_pixels;
  t.flags.mouse_shift_capture = MouseShiftCapture::true_;
  // A single stop at column 3, which is not a multiple of 8, cannot be mistaken for the default
  // stops.
  t.tabstops.clearAll();
  t.tabstops.set(3);
  t.previous_char = U'x';
  EXPECT_TRUE(t.pwd.append(alloc, "file:///home/someone"));
  EXPECT_TRUE(t.title.append(alloc, "vim"));
  t.status_display = StatusDisplay::status_line;
  t.scrolling_region = {2, 10, 1, 30};
  t.colors.palette.current[4] = {0xaa, 0xbb, 0xcc};
  t.colors.palette.mask.set(4);
  t.colors.foreground.override = RGB{1, 1, 1};
  t.mouse_shape = MouseShape::pointer;
  return *other_pin;
}

// The pins are compared by coordinates and not by node, because the two cursors live in different
// page lists. For the same reason the cached row and cell pointers are left out. The hyperlink
// pointers can match only when both are null.
void expectSameCursor(const screen::Cursor& a, const screen::Cursor& b) {
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.pending_wrap, b.pending_wrap);
  EXPECT_EQ(a.protected_, b.protected_);
  EXPECT_EQ(a.semantic_content, b.semantic_content);
  EXPECT_EQ(a.semantic_content_clear_eol, b.semantic_content_clear_eol);
  EXPECT_EQ(a.cursor_style, b.cursor_style);
  EXPECT_EQ(a.style, b.style);
  EXPECT_EQ(a.style_id, b.style_id);
  EXPECT_EQ(a.hyperlink, b.hyperlink);
  EXPECT_EQ(a.hyperlink_id, b.hyperlink_id);
  EXPECT_EQ(a.hyperlink_implicit_id, b.hyperlink_implicit_id);
  EXPECT_EQ(a.page_pin->x, b.page_pin->x);
  EXPECT_EQ(a.page_pin->y, b.page_pin->y);
  EXPECT_FALSE(a.page_pin->garbage);
}

TEST(TerminalFullReset, DirtyTerminalBecomesFreshApartFromWhatIsKept) {
  Terminal::Options opts = optionsFor(120, 40);
  opts.default_modes.set(Mode::grapheme_clustering, true);
  opts.kitty_image_loading = graphics::AllowedMedia::fromBits(graphics::AllowedMedia::file);
  // Only the terminal that gets dirtied uses the counting allocator; the fresh one is a reference
  // built on the plain heap and does not disturb the count.
  FailingAllocator alloc(heapAllocator(), kUnlimited);
  auto made = Terminal::init(alloc, opts);
  auto fresh = Terminal::init(heapAllocator(), opts);
  ASSERT_TRUE(made && fresh);
  Terminal& t = *made;
  screen::Pin* old_pin = dirty(t, alloc);
  // Copied after the changes, so the later comparison shows that the altered colours survive, not
  // that the defaults came back.
  const TerminalColors colors = t.colors;

  t.fullReset();

  // Kept: size, colours, pointer shape.
  EXPECT_EQ(t.cols, 120);
  EXPECT_EQ(t.rows, 40);
  EXPECT_EQ(t.colors, colors);
  EXPECT_EQ(t.mouse_shape, MouseShape::pointer);

  // Everything else as in a fresh terminal.
  EXPECT_EQ(t.modes, fresh->modes);
  EXPECT_EQ(t.flags, fresh->flags);
  EXPECT_EQ(stopsOf(t.tabstops), stopsOf(fresh->tabstops));
  EXPECT_EQ(t.previous_char, fresh->previous_char);
  EXPECT_TRUE(t.pwd.empty());
  EXPECT_TRUE(t.title.empty());
  EXPECT_EQ(t.status_display, fresh->status_display);
  EXPECT_EQ(t.scrolling_region, fresh->scrolling_region);
  EXPECT_EQ(t.width_px, fresh->width_px);
  EXPECT_EQ(t.height_px, fresh->height_px);

  // One screen, the primary, active.
  EXPECT_EQ(t.screens.initialized, ScreenSet::bitOf(ScreenKey::primary));
  EXPECT_EQ(t.screens.active_key, ScreenKey::primary);
  EXPECT_EQ(t.screens.active_screen, &t.primaryScreen());
  EXPECT_EQ(t.screens.slots[1], nullptr);

  const Screen& s = t.primaryScreen();
  const Screen& f = fresh->primaryScreen();
  expectSameCursor(s.cursor, f.cursor);
  // Before the reset the cursor stood on the last of several pages.
  EXPECT_EQ(s.cursor.page_pin->node, s.pages.first);
  EXPECT_FALSE(s.saved_cursor);
  EXPECT_EQ(s.charset, f.charset);
  EXPECT_EQ(s.protected_mode, f.protected_mode);
  EXPECT_EQ(s.keyboard_flags, f.keyboard_flags);

  // The rows: no scrollback, every cell blank, the viewport on the active area.
  EXPECT_EQ(s.pages.total_rows, f.pages.total_rows);
  EXPECT_EQ(s.pages.page_size, f.pages.page_size);
  EXPECT_EQ(s.pages.viewport, screen::Viewport::active);
  for (const screen::PageListNode* n = s.pages.first; n != nullptr; n = n->next) {
    for (std::uint16_t y = 0; y < n->page.size.rows; ++y) {
      for (const screen::Cell& c : n->page.getCells(n->page.getRow(y))) ASSERT_EQ(c.codepoint(), 0u);
    }
  }
  // The text this pin followed is gone, so it is marked as garbage. The pin object itself remains
  // readable until it is untracked below.
  EXPECT_TRUE(old_pin->garbage);

  // The image store: empty and changed, with the limits of the creator.
  EXPECT_TRUE(s.kitty_images.images.empty());
  EXPECT_TRUE(s.kitty_images.placements.empty());
  EXPECT_EQ(s.kitty_images.total_bytes, 0u);
  EXPECT_EQ(s.kitty_images.next_image_id, f.kitty_images.next_image_id);
  EXPECT_EQ(s.kitty_images.total_limit, f.kitty_images.total_limit);
  EXPECT_EQ(s.kitty_images.allowed_media, f.kitty_images.allowed_media);
  EXPECT_TRUE(s.kitty_images.dirty);

  // Untracking needs the page list, so it comes before deinit.
  t.primaryScreen().pages.untrackPin(old_pin);
  t.deinit(alloc);
  // Zero covers what dirty() allocated as well: the link, the image, the placement, the alternate
  // screen and both strings.
  EXPECT_EQ(alloc.liveBytes(), 0u);
  fresh->deinit(heapAllocator());
}

TEST(TerminalFullReset, ImageStoreKeepsTheCreatorsLimits) {
  struct Case {
    std::uint64_t limit;
    std::uint8_t media;
  };
  const Case cases[] = {
      {10'000'000, 0},
      {0, 0}, // storage off stays off
      {1234, graphics::AllowedMedia::file | graphics::AllowedMedia::shared_memory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.limit);
    Terminal::Options opts = optionsFor(80, 24);
    opts.kitty_image_storage_limit = c.limit;
    opts.kitty_image_loading = graphics::AllowedMedia::fromBits(c.media);
    auto made = Terminal::init(heapAllocator(), opts);
    ASSERT_TRUE(made);
    // The second reset starts from a store that the first one rebuilt, so limits carried over only
    // once would be caught.
    made->fullReset();
    made->fullReset();
    const graphics::ImageStorage& store = made->primaryScreen().kitty_images;
    EXPECT_EQ(store.total_limit, c.limit);
    EXPECT_EQ(store.allowed_media.bits, c.media);
    made->deinit(heapAllocator());
  }
}

TEST(TerminalFullReset, AThousandCyclesDoNotGrowMemory) {
  FailingAllocator alloc(heapAllocator(), kUnlimited);
  auto made = Terminal::init(alloc, optionsFor(80, 24));
  ASSERT_TRUE(made);
  Terminal& t = *made;
  // The level is taken after the first reset, not after init, because a reset may keep a different
  // amount than init allocated. Cycle 0 also appends rows and adds the alternate screen, so it
  // takes the fullest path.
  std::size_t steady = 0;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    Screen& s = t.primaryScreen();
    if (cycle % 10 == 0) appendRows(s, 100);
    placeCursor(s, 3, 10);
    // This appends, so a title that a reset failed to empty would grow from cycle to cycle.
    ASSERT_TRUE(t.title.append(alloc, "a title that a program sets again and again"));
    // A new alternate screen costs a page list of its own: now and then.
    if (cycle % 100 == 0) addAlternate(t, alloc);
    t.fullReset();
    if (cycle == 0) steady = alloc.liveBytes();
    // Exact equality, not an upper bound: a single byte left over in any cycle fails, and the
    // message names the cycle.
    ASSERT_EQ(alloc.liveBytes(), steady) << "cycle " << cycle;
  }
  t.deinit(alloc);
  EXPECT_EQ(alloc.liveBytes(), 0u);
}

} // namespace
} // namespace tolvik::emulation
