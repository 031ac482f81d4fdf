/*
 * Checks how a window maps its own cells onto a screen frame and which of them get through. Each
 * test makes a small frame, derives a window by asking for a child or by setting offsets and sizes
 * directly, acts through that window, and then reads the frame back. Window coordinates are
 * relative, so the tests pair a position in the window with an absolute one in the frame. Tables
 * of cases cover negative offsets, oversized children, nesting and borders, with a fresh frame for
 * each case so that nothing carries over.
 */
#include "host/window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tolvik::host {
namespace {

// Owns one screen for the length of a test. Windows refer to the screen member by pointer, so a
// window must not outlive its frame. The destructor hands the screen back with the same allocator
// that init was given, and copying is deleted so that this happens once per screen.
class Frame {
public:
  Frame(std::uint16_t w, std::uint16_t h) {
    auto made = HostScreen::init(heapAllocator(), w, h, 0, 0, WidthMethod::wcwidth);
    EXPECT_TRUE(made);
    screen = *made;
  }
  ~Frame() { screen.deinit(heapAllocator()); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  Window root() { return Window::root(screen); }
  void clear() { root().fill(HostCell{}); }

  // The frame row as the concatenated cell texts.
  std::string row(std::uint16_t y) const {
    // Appends whole graphemes, so the byte length can exceed the number of columns: a box-drawing
    // glyph is one cell but three bytes in UTF-8.
    std::string text;
    for (std::uint16_t x = 0; x < screen.width; ++x) text += screen.cellAt(x, y).grapheme;
    return text;
  }
  // Every frame position holding `text`.
  std::vector<std::pair<int, int>> find(std::string_view text) const {
    // Scans row by row and gives pairs as column, then row. The scan covers the whole frame, so a
    // write that landed in the wrong place, or twice, shows up as well.
    std::vector<std::pair<int, int>> at;
    for (std::uint16_t y = 0; y < screen.height; ++y)
      for (std::uint16_t x = 0; x < screen.width; ++x)
        if (screen.cellAt(x, y).grapheme == text) at.emplace_back(x, y);
    return at;
  }

  HostScreen screen;
};

HostCell marker(std::string_view text = "#") {
  HostCell cell;
  cell.grapheme = text;
  // The colour differs from a default cell's style, so comparing a cell with marker() checks that
  // the style arrived along with the text.
  cell.style.fg = HostColor::indexed(3);
  return cell;
}

using Pos = std::pair<int, int>;
// Cannot clash with a real landing place, since frame positions start at 0.
constexpr Pos kDropped{-1, -1};

// Where a write at (col, row) of the window lands on an 80 × 24 frame.
struct ClipCase {
  // The position is relative to the window that make returns, while lands is in frame coordinates,
  // or kDropped when the write must leave no trace.
  const char* name;
  std::function<Window(Window root)> make;
  std::uint16_t col, row;
  Pos lands;
};

TEST(Window, WritesAreClippedToTheWindowItsAncestorsAndTheFrame) {
  auto child = [](std::int32_t x, std::int32_t y, std::optional<std::uint16_t> w = {},
                  std::optional<std::uint16_t> h = {}) {
    // Captures by value because the returned function runs after the arguments of child are gone.
    return [=](Window parent) { return parent.initChild(x, y, w, h); };
  };
  auto boxed = [](Window root) {
    ChildOptions options;
    options.x_offset = 10;
    options.y_offset = 5;
    options.width = 20;
    options.height = 10;
    options.border.where = BorderLocation::all;
    return root.child(options); // inner: 18 × 8 at (11, 6)
  };
  // Offsets add up through the ancestors. A child at (-3, -2) of a parent at (10, 5) starts at
  // frame (7, 3), so its cell (3, 2) lands on (10, 5). Its cell (2, 3) would fall on frame column
  // 9, which exists but lies left of the parent, so it is dropped. For oversized children, width
  // 50 at column 70 is cut to 10, which makes column 9 the last one to land.
  const ClipCase cases[] = {
      {"root origin", child(0, 0), 0, 0, {0, 0}},
      {"root last cell", child(0, 0), 79, 23, {79, 23}},
      {"root column width", child(0, 0), 80, 0, kDropped},
      {"root row height", child(0, 0), 0, 24, kDropped},
      {"left of frame", child(-3, 0), 2, 0, kDropped},
      {"first visible column", child(-3, 0), 3, 0, {0, 0}},
      {"above frame", child(0, -30), 0, 29, kDropped},
      {"first visible row", child(0, -30), 5, 30, {5, 0}},
      {"oversized width cut to room", child(70, 0, 50), 9, 0, {79, 0}},
      {"past the cut width", child(70, 0, 50), 10, 0, kDropped},
      {"offset past parent: width 0", child(90, 0, 50), 0, 0, kDropped},
      {"oversized both ways", child(75, 20, 50, 50), 4, 3, {79, 23}},
      {"oversized both ways, row past", child(75, 20, 50, 50), 0, 4, kDropped},
      {"nested negative offsets clipped by parent",
       [](Window root) { return root.initChild(10, 5, 20, 10).initChild(-3, -2, {}, {}); }, 2, 3, kDropped},
      {"nested negative offsets, row above parent",
       [](Window root) { return root.initChild(10, 5, 20, 10).initChild(-3, -2, {}, {}); }, 3, 1, kDropped},
      {"nested negative offsets, first visible cell",
       [](Window root) { return root.initChild(10, 5, 20, 10).initChild(-3, -2, {}, {}); },
       3,
       2,
       {10, 5}},
      {"nested child cut at parent's right edge",
       [](Window root) { return root.initChild(10, 5, 20, 10).initChild(15, 0, 30, {}); }, 5, 0, kDropped},
      {"grandchild keeps the grandparent's left clip",
       [](Window root) { return root.initChild(-5, 0, 20, {}).initChild(2, 0, 10, {}); }, 2, 0, kDropped},
      {"grandchild first visible column",
       [](Window root) { return root.initChild(-5, 0, 20, {}).initChild(2, 0, 10, {}); },
       3,
       0,
       {0, 0}},
      {"inside a border", boxed, 0, 0, {11, 6}},
      {"inside a border, last cell", boxed, 17, 7, {28, 13}},
      {"inside a border, onto the right side", boxed, 18, 0, kDropped},
      {"inside a border, onto the bottom side", boxed, 0, 8, kDropped},
      {"bordered child hanging off the frame",
       [](Window root) {
         ChildOptions options;
         options.x_offset = -4;
         // The top side takes frame row 0 and the left side takes column -4, so cell (3, 0) of the
         // inside lands on (0, 1).
         options.border.where = BorderLocation::all;
         return root.child(options); // inner origin at frame column -3
       },
       3,
       0,
       {0, 1}},
      {"window running past the frame's right edge",
       [](Window root) {
         Window w = root;
         // Set by hand because initChild would cut the width to 5. Column 5 is then inside the
         // window's own width of 10 but falls on frame column 80, so only the check against the
         // frame can drop it.
         w.x_offset = 75;
         w.width = 10;
         return w;
       },
       5, 0, kDropped},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame(80, 24);
    const Window window = c.make(frame.root());
    frame.clear(); // a bordered case has drawn its border
    window.writeCell(c.col, c.row, marker());
    const auto found = frame.find("#");
    // Reading uses the same position as the write, so both must agree on what is clipped: no value
    // where the write was dropped, the marker where it landed.
    const std::optional<HostCell> read = window.readCell(c.col, c.row);
    if (c.lands == kDropped) {
      EXPECT_TRUE(found.empty());
      EXPECT_FALSE(read);
    } else {
      // Fatal, because the next line indexes the first match.
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0], c.lands);
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, marker());
    }
  }
}

// A requested width is cut to the room from the child's offset to the parent's right edge, and a
// missing width takes all of it. A negative offset adds room: at -3 in 80 columns the child gets
// 83, while a request for 20 stays 20. The parent offset records only the negative part, so it is
// 0 for children that start inside.
TEST(Window, ChildSizesFollowTheRoomInTheParent) {
  Frame frame(80, 24);
  const Window root = frame.root();
  struct Case {
    std::int32_t x;
    std::optional<std::uint16_t> w;
    std::uint16_t width;
    std::int32_t parent_x;
  } cases[] = {
      {70, 50, 10, 0}, {90, 50, 0, 0},   {0, {}, 80, 0},   {0, 100, 80, 0},
      {5, 10, 10, 0},  {-3, {}, 83, -3}, {-3, 20, 20, -3},
  };
  for (const Case& c : cases) {
    const Window w = root.initChild(c.x, 0, c.w, {});
    EXPECT_EQ(w.width, c.width) << c.x;
    EXPECT_EQ(w.x_offset, c.x);
    EXPECT_EQ(w.parent_x_offset, c.parent_x);
  }
  // The child starts at 10 - 3 = 7 in the frame and gets the parent's 20 columns plus the 3
  // hanging off to the left.
  const Window inner = root.initChild(10, 0, 20, {}).initChild(-3, 0, {}, {});
  EXPECT_EQ(inner.x_offset, 7);
  EXPECT_EQ(inner.parent_x_offset, -3);
  EXPECT_EQ(inner.width, 23);
}

TEST(Window, ReadCellOutsideTheFrameIsNoneNotBlank) {
  Frame frame(10, 4);
  Window w = frame.root();
  // Only the offset moves and the width stays 10, so column 2 is still within the window but maps
  // to frame column 10, one past the last.
  w.x_offset = 8; // columns 2.. lie past the frame
  EXPECT_TRUE(w.readCell(1, 0));
  EXPECT_FALSE(w.readCell(2, 0));
  EXPECT_FALSE(frame.root().readCell(0, 4));
}

TEST(Window, WideCellAtTheLastColumnIsStoredThereOnly) {
  Frame frame(10, 2);
  // Covers frame columns 2 to 6, so window column 4 is its last and frame column 7 is a real cell
  // outside it.
  const Window w = frame.root().initChild(2, 0, 5, {});
  HostCell wide = marker("字");
  wide.width = 2;
  w.writeCell(4, 0, wide);
  EXPECT_EQ(frame.screen.cellAt(6, 0), wide);
  // The second half of the wide character must not leak past the window's edge, even though the
  // frame has a column there.
  EXPECT_EQ(frame.screen.cellAt(7, 0), HostCell{});
  w.writeCell(5, 0, wide);
  EXPECT_EQ(frame.find("字").size(), 1u);
}

// The size w by h is that of the whole bordered window, while the inner values describe the window
// that child returns, with its origin in frame coordinates.
struct BorderCase {
  const char* name;
  std::uint16_t w, h;
  BorderOptions border;
  std::vector<std::string> rows; // the frame after drawing
  std::int32_t inner_x, inner_y;
  std::uint16_t inner_w, inner_h;
  std::int32_t x = 0; // of the bordered window in the frame
};

// The sides mask can stay 0 for the fixed locations, which draw their sides without it; only the
// cases using BorderLocation::other pass one.
BorderOptions border(BorderLocation where, BorderGlyphs glyphs = BorderGlyphs::rounded(),
                     std::uint8_t sides = 0) {
  BorderOptions options;
  options.where = where;
  options.glyphs = glyphs;
  options.sides = sides;
  return options;
}

TEST(Window, ChildDrawsBorderGlyphsAndReturnsTheInside) {
  // Six distinct glyphs in the order top left, horizontal, top right, vertical, bottom right,
  // bottom left, so a swapped corner shows in the row text.
  const BorderGlyphs custom = BorderGlyphs::customSet({"1", "-", "2", "|", "3", "4"});
  // Each drawn side takes one row or column from the inside, and a size too small for its sides
  // stops at 0 instead of wrapping. Where sides overlap, the last one drawn wins: a single cell
  // ends as the bottom-right corner, and a window one row high shows its bottom row.
  const BorderCase cases[] = {
      {"rounded all", 4, 3, border(BorderLocation::all), {"╭──╮..", "│..│..", "╰──╯.."}, 1, 1, 2, 1},
      {"square all",
       3,
       3,
       border(BorderLocation::all, BorderGlyphs::square()),
       {"┌─┐...", "│.│...", "└─┘..."},
       1,
       1,
       1,
       1},
      {"top only", 6, 3, border(BorderLocation::top), {"──────", "......", "......"}, 0, 1, 6, 2},
      {"right only", 3, 2, border(BorderLocation::right), {"..│...", "..│...", "......"}, 0, 0, 2, 2},
      {"bottom only", 3, 2, border(BorderLocation::bottom), {"......", "───...", "......"}, 0, 0, 3, 1},
      {"left only", 3, 2, border(BorderLocation::left), {"│.....", "│.....", "......"}, 1, 0, 2, 2},
      {"other: bottom and left, custom",
       4,
       3,
       border(BorderLocation::other, custom, border_side::bottom | border_side::left),
       {"|.....", "|.....", "4---.."},
       1,
       0,
       3,
       2},
      {"other: high bits ignored",
       2,
       2,
       border(BorderLocation::other, custom, 0xF0),
       {"......", "......", "......"},
       0,
       0,
       2,
       2},
      {"1 x 1 all: bottom-right corner last",
       1,
       1,
       border(BorderLocation::all, custom),
       {"3.....", "......", "......"},
       1,
       1,
       0,
       0},
      {"1 high all: bottom row is row 0",
       3,
       1,
       border(BorderLocation::all, custom),
       {"4-3...", "......", "......"},
       1,
       1,
       1,
       0},
      {"0 wide all: nothing drawn",
       0,
       2,
       border(BorderLocation::all, custom),
       {"......", "......", "......"},
       1,
       1,
       0,
       0},
      {"clipped by the frame",
       4,
       2,
       border(BorderLocation::all, custom),
       {"--2...", "--3...", "......"},
       0,
       1,
       2,
       0,
       -1},
  };
  for (const BorderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame(6, 3);
    frame.root().fill(marker("."));
    ChildOptions options;
    options.x_offset = c.x;
    options.width = c.w;
    options.height = c.h;
    options.border = c.border;
    options.border.style.fg = HostColor::rgb(1, 2, 3);
    // The border is drawn while the child is being made, so the rows can be compared right after
    // this call.
    const Window inner = frame.root().child(options);
    for (std::uint16_t y = 0; y < 3; ++y) EXPECT_EQ(frame.row(y), c.rows[y]) << "row " << y;
    EXPECT_EQ(inner.x_offset, c.inner_x);
    EXPECT_EQ(inner.y_offset, c.inner_y);
    EXPECT_EQ(inner.width, c.inner_w);
    EXPECT_EQ(inner.height, c.inner_h);
  }
}

TEST(Window, BorderCellsCarryTheBorderStyleAndNothingElse) {
  Frame frame(4, 3);
  ChildOptions options;
  options.border = border(BorderLocation::all);
  options.border.style.fg = HostColor::rgb(9, 8, 7);
  options.border.style.bold = true;
  frame.root().child(options);
  // Fields other than the text and style keep their defaults, so the comparison fails if drawing
  // sets anything more.
  HostCell expected;
  expected.grapheme = "╭";
  expected.style = options.border.style;
  EXPECT_EQ(frame.screen.cellAt(0, 0), expected);
}

TEST(Window, BorderOfANestedChildIsClippedByItsParent) {
  Frame frame(8, 4);
  const Window parent = frame.root().initChild(2, 1, 4, 2);
  ChildOptions options;
  // With no size given the child is 5 wide and covers frame columns 1 to 5. Column 1 lies outside
  // the parent, so the left side and its corners vanish while the right corners stay at column 5.
  options.x_offset = -1;
  options.border = border(BorderLocation::all, BorderGlyphs::customSet({"1", "-", "2", "|", "3", "4"}));
  parent.child(options);
  EXPECT_EQ(frame.row(0), "        ");
  EXPECT_EQ(frame.row(1), "  ---2  ");
  EXPECT_EQ(frame.row(2), "  ---3  ");
  EXPECT_EQ(frame.row(3), "        ");
}

struct FillCase {
  const char* name;
  std::function<Window(Window root)> make;
  std::vector<std::string> rows;
};

TEST(Window, FillCoversWhatWriteCellWouldWrite) {
  // Sets the rectangle directly, without the cutting that initChild does, so fill itself has to
  // stop at the frame. A window 5 wide at column 4 reaches only columns 4 and 5 of the 6.
  auto manual = [](std::int32_t x, std::int32_t y, std::uint16_t w, std::uint16_t h) {
    return [=](Window root) {
      root.x_offset = x;
      root.y_offset = y;
      root.width = w;
      root.height = h;
      return root;
    };
  };
  const FillCase cases[] = {
      {"whole frame", [](Window root) { return root; }, {"######", "######", "######", "######"}},
      {"two rows above the frame",
       [](Window root) { return root.initChild(0, -2, {}, 5); },
       {"######", "######", "######", "......"}},
      {"left of the frame",
       [](Window root) { return root.initChild(-3, 1, 5, 1); },
       {"......", "##....", "......", "......"}},
      {"past the right edge", manual(4, 1, 5, 2), {"......", "....##", "....##", "......"}},
      {"past the bottom edge", manual(1, 3, 2, 5), {"......", "......", "......", ".##..."}},
      {"starting at the frame width", manual(6, 0, 3, 3), {"......", "......", "......", "......"}},
      {"entirely left", manual(-5, 0, 5, 3), {"......", "......", "......", "......"}},
      {"entirely below", manual(0, 4, 3, 3), {"......", "......", "......", "......"}},
      {"clipped by its parent",
       [](Window root) { return root.initChild(3, 1, 2, 2).initChild(-2, -1, 4, 4); },
       {"......", "...##.", "...##.", "......"}},
      {"zero size",
       [](Window root) { return root.initChild(2, 2, 0, 0); },
       {"......", "......", "......", "......"}},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame(6, 4);
    frame.root().fill(marker("."));
    const Window window = c.make(frame.root());
    window.fill(marker());
    for (std::uint16_t y = 0; y < 4; ++y) EXPECT_EQ(frame.row(y), c.rows[y]) << "row " << y;

    // The same cells as writing each position of the window.
    Frame by_cell(6, 4);
    by_cell.root().fill(marker("."));
    Window same = window;
    // The copy keeps the offsets, size and clipping of the window and only swaps the target, so
    // both ways of filling start from equal frames.
    same.screen = &by_cell.screen;
    // The cap bounds the loops if a size ever came out near 65535. The windows here are at most 6
    // by 5, so it cuts nothing.
    for (std::uint16_t row = 0; row < std::min<std::uint16_t>(same.height, 40); ++row)
      for (std::uint16_t col = 0; col < std::min<std::uint16_t>(same.width, 40); ++col)
        same.writeCell(col, row, marker());
    for (std::uint16_t y = 0; y < 4; ++y) EXPECT_EQ(by_cell.row(y), c.rows[y]) << "by cell, row " << y;
  }
}

// The right and bottom frame edges are not checked: window column 7 at offset 8 gives cursor
// column 15 on a frame 10 wide, and it is still shown. A position left of the frame, such as -3 +
// 2, leaves the cursor hidden at its initial 0, 0.
TEST(Window, ShowCursorChecksOnlyTheWindowAndNegativePositions) {
  struct Case {
    const char* name;
    std::int32_t x, y;
    std::uint16_t w, h, col, row;
    bool shown;
    std::uint16_t frame_col, frame_row;
  } cases[] = {
      {"inside", 2, 1, 5, 3, 4, 2, true, 6, 3},
      {"at the window width", 2, 1, 5, 3, 5, 0, false, 0, 0},
      {"at the window height", 2, 1, 5, 3, 0, 3, false, 0, 0},
      {"left of the frame", -3, 0, 10, 3, 2, 0, false, 0, 0},
      {"first column on the frame", -3, 0, 10, 3, 3, 0, true, 0, 0},
      {"inside the window but past the frame", 8, 0, 10, 3, 7, 2, true, 15, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame(10, 4);
    Window w = frame.root();
    w.x_offset = c.x;
    w.y_offset = c.y;
    // Matches what initChild stores for a child of the root: the negative part of the offset, or
    // 0.
    w.parent_x_offset = std::min(c.x, 0);
    w.width = c.w;
    w.height = c.h;
    w.showCursor(c.col, c.row);
    EXPECT_EQ(frame.screen.cursor_visible, c.shown);
    EXPECT_EQ(frame.screen.cursor_col, c.frame_col);
    EXPECT_EQ(frame.screen.cursor_row, c.frame_row);
  }
}

} // namespace
} // namespace tolvik::host
