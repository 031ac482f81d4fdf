/*
 * Checks the grid of cells that makes up a frame, and the value types those cells are built from.
 * The frame tests create a HostScreen with an allocator, reach its cells through the flat array,
 * cellAt or a root Window, and release it with deinit and the same allocator. The others cover
 * equality and the limits of packed and 32-bit fields. Cells only refer to their texts and image
 * placements, yet compare them by content.
 */
#include "host/host_screen.h"
#include "host/window.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/mman.h>
#include <type_traits>

namespace tolvik::host {
namespace {

TEST(HostScreen, NewFrameIsBlankWithCursorHiddenAndDefaultShapes) {
  auto screen = HostScreen::init(heapAllocator(), 7, 3, 70, 60, WidthMethod::unicode);
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->cells.size(), 21u);
  const HostCell blank;
  for (const HostCell& cell : screen->cells) {
    EXPECT_EQ(cell, blank);
  }
  EXPECT_EQ(blank.grapheme, " ");
  EXPECT_EQ(blank.width, 1);
  EXPECT_TRUE(blank.link.empty());
  EXPECT_FALSE(blank.image);
  EXPECT_TRUE(blank.scale.isDefault());
  EXPECT_EQ(blank.style, HostStyle{});
  EXPECT_FALSE(blank.is_default);
  EXPECT_FALSE(blank.wrapped);

  EXPECT_EQ(screen->width_pix, 70);
  EXPECT_EQ(screen->height_pix, 60);
  EXPECT_EQ(screen->width_method, WidthMethod::unicode);
  EXPECT_TRUE(screen->extra_cursors.view().empty());
  EXPECT_EQ(screen->cursor_row, 0);
  EXPECT_EQ(screen->cursor_col, 0);
  EXPECT_FALSE(screen->cursor_visible);
  EXPECT_EQ(screen->mouse_shape, HostMouseShape::default_);
  EXPECT_EQ(screen->cursor_shape, HostCursorShape::default_);

  screen->cellAt(2, 1).grapheme = "x";
  // cellAt takes the column first: column 2 of row 1 in a frame 7 wide is index 1 * 7 + 2 = 9.
  EXPECT_EQ(screen->cells[1 * 7 + 2].grapheme, "x");
  screen->deinit(heapAllocator());
  EXPECT_TRUE(screen->cells.empty());
}

TEST(HostScreen, ZeroSizedFrameHasNoCellsAndAllocatesNothing) {
  // This allocator refuses even the first request, so init can succeed only by asking for nothing.
  FailingAllocator none(heapAllocator(), 0);
  for (auto [w, h] : {std::pair<std::uint16_t, std::uint16_t>{0, 24}, {80, 0}, {0, 0}}) {
    auto screen = HostScreen::init(none, w, h, 0, 0, WidthMethod::wcwidth);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->cells.empty());
    screen->deinit(none);
  }
  EXPECT_EQ(none.allocations(), 0u);
}

TEST(HostScreen, AllocationFailureIsReportedAndLeaksNothing) {
  FailingAllocator failing(heapAllocator(), 0);
  auto screen = HostScreen::init(failing, 80, 24, 0, 0, WidthMethod::wcwidth);
  ASSERT_FALSE(screen);
  EXPECT_EQ(screen.error(), Error::OutOfMemory);
  EXPECT_EQ(failing.liveBytes(), 0u);
}

// The tag decides how much of the payload counts: none for the default colour, the index alone for
// an indexed one, all three bytes for rgb. Colours with different tags differ, as rgb(5, 0, 0) and
// indexed(5) do.
TEST(HostColor, EqualityLooksOnlyAtWhatTheTagUses) {
  HostColor stale_index = HostColor::indexed(5);
  stale_index.payload[1] = 99; // leftover bytes of an earlier rgb value
  struct Case {
    HostColor a, b;
    bool equal;
  } cases[] = {
      {HostColor{}, HostColor{}, true},
      {HostColor{HostColor::Tag::default_, {1, 2, 3}}, HostColor{}, true},
      {HostColor::indexed(5), stale_index, true},
      {HostColor::indexed(5), HostColor::indexed(6), false},
      {HostColor::indexed(0), HostColor{}, false},
      {HostColor::rgb(1, 2, 3), HostColor::rgb(1, 2, 3), true},
      {HostColor::rgb(1, 2, 3), HostColor::rgb(1, 2, 4), false},
      {HostColor::rgb(5, 0, 0), HostColor::indexed(5), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << int(c.a.tag) << " vs " << int(c.b.tag);
  }
}

TEST(HostCellScale, PacksFieldsIntoTheirBits) {
  // The fields take 3, 4, 4 and 2 bits from the lowest up, so 1, 1, 1, 0 packs to 1 + 8 + 128 =
  // 0x89. The largest values fill all 13 bits, 0x1FFF.
  EXPECT_EQ(HostCellScale{}.packed, 0x89);
  EXPECT_EQ(HostCellScale::make(1, 1, 1, 0).packed, 0x89);
  const HostCellScale s = HostCellScale::make(7, 15, 15, 3);
  EXPECT_EQ(s.packed, 0x1FFF);
  const HostCellScale t = HostCellScale::make(2, 1, 2, 1);
  EXPECT_EQ(t.scale(), 2);
  EXPECT_EQ(t.numerator(), 1);
  EXPECT_EQ(t.denominator(), 2);
  EXPECT_EQ(t.valign(), 1);
  EXPECT_FALSE(t.isDefault());
}

TEST(HostCell, ComparesTextAndLinkByBytes) {
  // Equal texts in separate strings have different addresses, so a comparison of pointers would
  // fail.
  std::string a = "é", b = "é", uri1 = "file:///x", uri2 = "file:///x";
  HostCell x, y;
  x.grapheme = a;
  y.grapheme = b;
  x.link.uri = uri1;
  y.link.uri = uri2;
  EXPECT_EQ(x, y);
  y.style.bold = true;
  EXPECT_NE(x, y);
  // Bold is put back so that the image is the only difference left for the last check.
  y.style.bold = false;
  HostImagePlacement placement;
  placement.image_id = 3;
  y.image = placement;
  EXPECT_NE(x, y);
}

// The plain-ASCII mark is a drawer's promise about the text, not content:
// cells compare without it, and a cell handed out for writing loses it.
TEST(HostCell, PlainAsciiMarkIsNoContentAndWritersClearIt) {
  HostCell marked;
  marked.grapheme = "a";
  marked.plain_ascii = 'a';
  HostCell plain;
  plain.grapheme = "a";
  EXPECT_EQ(marked, plain);
  auto screen = HostScreen::init(heapAllocator(), 3, 2, 0, 0, WidthMethod::wcwidth);
  ASSERT_TRUE(screen);
  screen->cells[4] = marked;
  // Constness picks the overload: the const reference leaves the mark, the call on the non-const
  // screen clears it. The read therefore has to come first.
  const HostScreen& frame = *screen;
  EXPECT_EQ(frame.cellAt(1, 1).plain_ascii, 'a') << "a read keeps the mark";
  EXPECT_EQ(screen->cellAt(1, 1).plain_ascii, 0);
  screen->deinit(heapAllocator());
}

// A cell refers to its image placement; copies of the cell refer to the same
// one, and cells compare by the placements' content, wherever they live.
TEST(HostCell, ImagePlacementIsComparedByContentAndKeptByCopies) {
  static_assert(!std::is_constructible_v<HostImageRef, HostImagePlacement&&>,
                "a temporary placement would not outlive the render");
  HostImagePlacement a, b;
  a.image_id = b.image_id = 4;
  a.size = b.size = HostImagePlacement::Size{2, std::nullopt};
  HostCell x, y;
  x.image = a;
  y.image = b;
  EXPECT_EQ(x, y);
  // Changes the placement, not y; the cell sees it because it holds a reference.
  b.size->cols = 3;
  EXPECT_NE(x, y);
  y.image = std::nullopt;
  EXPECT_NE(x, y);
  x.image.reset();
  EXPECT_EQ(x, y);

  auto screen = HostScreen::init(heapAllocator(), 3, 2, 0, 0, WidthMethod::unicode);
  ASSERT_TRUE(screen);
  x.image = a;
  const Window root = Window::root(*screen);
  root.fill(x);
  const std::optional<HostCell> read = root.readCell(2, 1);
  ASSERT_TRUE(read && read->image);
  // Compares addresses: fill and readCell pass the reference on without copying the placement, so
  // the placement must outlive the cells that refer to it.
  EXPECT_EQ(&*read->image, &a);
  EXPECT_EQ(*read, x);
  screen->deinit(heapAllocator());
}

// Slices hold 32-bit lengths; a longer one (only address space is reserved
// here, never read) is held as U+FFFD rather than cut short.
TEST(HostBytes, SliceLongerThanItsLengthHoldsIsHeldAsReplacement) {
  // Widening before the addition keeps the sum from wrapping in 32 bits.
  const std::size_t size = std::size_t{HostBytes::kMaxHostBytes} + 1;
  void* block = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  const std::string_view huge(static_cast<const char*>(block), size);
  // The longest length that fits is kept as it is and points into the mapping, so this slice must
  // not be read after the unmapping below.
  const HostBytes longest = huge.substr(0, HostBytes::kMaxHostBytes);
  EXPECT_EQ(longest.size(), HostBytes::kMaxHostBytes);
  EXPECT_EQ(longest.data(), huge.data());
  HostCell cell;
  cell.grapheme = huge;
  cell.link = {huge, huge};
  EXPECT_EQ(cell.grapheme, kReplacementText);
  EXPECT_EQ(cell.link.uri, kReplacementText);
  EXPECT_EQ(cell.link.uri_id, kReplacementText);
  ::munmap(block, size);
}

TEST(HostMouseShape, NamesAreTheTextsWritten) {
  EXPECT_EQ(hostMouseShapeName(HostMouseShape::default_), "default");
  EXPECT_EQ(hostMouseShapeName(HostMouseShape::ew_resize), "ew-resize");
  EXPECT_EQ(hostMouseShapeName(HostMouseShape::ns_resize), "ns-resize");
  EXPECT_EQ(hostMouseShapeName(HostMouseShape::cell), "cell");
  // The number is pinned as well as the names, so inserting a shape before beam fails here.
  EXPECT_EQ(static_cast<int>(HostCursorShape::beam), 6);
}

} // namespace
} // namespace tolvik::host
