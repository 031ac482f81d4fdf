// Graphics commands through the byte stream: APC strings in a pane's
// output, the answers written back through write_pty and the active
// screen's image store out. What the command itself does is tested in
// tests/graphics/; here it is the path through the stream and the real
// terminal: answers and their quiet levels, the cursor moved with the
// terminal's own index and positioning, placements carried by scrolling
// and removed by erasing, the store of each screen, the budget, and the
// memory a compressed bomb may cost.
#include "emulation/support/stream_fixture.h"
#include "graphics/execute.h"
#include "graphics/image_storage.h"
#include "graphics/support/graphics_fixture.h"
#include "graphics/support/test_allocator.h"
#include "graphics/support/zlib_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::emulation {
namespace {

using graphics::ImageStorage;
using graphics::PlacementId;
using graphics::testing::base64;
using graphics::testing::zlibZeros;
using testing::Pos;
using testing::StreamFixture;

constexpr std::uint32_t kCounterId = ImageStorage::kFirstImageId;

std::string apc(std::string_view body) { return "\x1b_" + std::string(body) + "\x1b\\"; }

// A w x h rgb image of `w * h * 3` bytes as a transmit command.
std::string rgb(std::string_view keys, std::uint32_t w = 1, std::uint32_t h = 1) {
  return apc(graphics::testing::GraphicsFixture::rgb(keys, w, h));
}

// A zero-filled image sent compressed, so budget-sized images cost the
// stream a few kilobytes.
std::string zeros(std::string_view keys, std::uint32_t w, std::uint32_t h, std::uint32_t bpp) {
  return apc("Gf=" + std::to_string(bpp == 3 ? 24 : 32) + ",s=" + std::to_string(w) +
             ",v=" + std::to_string(h) + ",o=z," + std::string(keys) + ";" +
             base64(zlibZeros(std::size_t{w} * h * bpp)));
}

std::string ok(std::uint32_t id) { return "\x1b_Gi=" + std::to_string(id) + ";OK\x1b\\"; }

std::string responseLine(std::string_view message) {
  return "[warn] kitty_gfx: erroneous kitty graphics response: " + std::string(message);
}

ImageStorage& store(StreamFixture& f) { return f.terminal.activeScreen().kitty_images; }

// "image/placement" for every placement, "i" marking internal ids.
std::set<std::string> placements(const ImageStorage& s) {
  std::set<std::string> out;
  s.placements.forEach([&](const graphics::PlacementMap::Entry& e) {
    out.insert(std::to_string(e.key.image_id) + "/" +
               (e.key.placement_id.tag == PlacementId::Tag::internal ? "i" : "") +
               std::to_string(e.key.placement_id.value));
  });
  return out;
}

std::set<std::uint32_t> images(const ImageStorage& s) {
  std::set<std::uint32_t> out;
  s.images.forEach([&](const graphics::ImageMap::Entry& e) { out.insert(e.key); });
  return out;
}

// Where a placement's top-left cell is in the active area; none once its
// text has scrolled out of it (or when there is no such placement).
std::optional<Pos> placedAt(StreamFixture& f, std::uint32_t image, PlacementId id) {
  const graphics::Placement* p = store(f).placements.find({image, id});
  if (p == nullptr || !p->location.isPin()) return std::nullopt;
  const auto point = f.terminal.activeScreen().pages.pointFromPin(screen::PointTag::active, *p->location.pin);
  if (!point) return std::nullopt;
  return Pos{point->x, static_cast<std::uint16_t>(point->y)};
}

constexpr PlacementId kInternal0{PlacementId::Tag::internal, 0};
constexpr PlacementId external(std::uint32_t v) { return {PlacementId::Tag::external, v}; }

// Transmit and display at the cursor: the answer, where the image is
// placed, and where the terminal's own index and cursor positioning leave
// the cursor (the text written next shows it), also at the bottom where the
// moves scroll the placement up with its text. SOS and PM strings are
// graphics commands as APC strings are.
TEST(StreamGraphics, TransmitAndDisplayAtTheCursor) {
  const std::string pixel = ";" + base64("rgb");
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> replies;
    std::optional<Pos> placed;
    Pos cursor;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"moved to the image's last row, right of it",
       "ab\x1b[2;3H" + apc("Ga=T,i=31,f=24,s=1,v=1,c=3,r=2" + pixel) + "X",
       {ok(31)},
       Pos{2, 1},
       {6, 2},
       {"ab", "", "     X"}},
      {"scrolled at the bottom: the placement goes up with its text",
       "top\x1b[5;1Hbot" + apc("Ga=T,i=31,f=24,s=1,v=1,c=2,r=2" + pixel) + "X",
       {ok(31)},
       Pos{3, 2},
       {6, 3},
       {"", "", "bot", "     X"}},
      {"C=1 leaves the cursor",
       "ab" + apc("Ga=T,i=31,f=24,s=1,v=1,c=3,r=2,C=1" + pixel) + "X",
       {ok(31)},
       Pos{2, 0},
       {3, 0},
       {"abX"}},
      // Without r (and without a pixel size to derive it from) the image
      // covers no rows and no columns.
      {"r=0 moves one row up",
       "\x1b[3;2H" + apc("Ga=T,i=31,f=24,s=1,v=1,c=2" + pixel) + "X",
       {ok(31)},
       Pos{1, 2},
       {2, 1},
       {"", " X"}},
      {"SOS string",
       "ab\x1bXGa=T,i=31,f=24,s=1,v=1,c=1,r=1,C=1" + pixel + "\x1b\\X",
       {ok(31)},
       Pos{2, 0},
       {3, 0},
       {"abX"}},
      {"PM string",
       "ab\x1b^Ga=T,i=31,f=24,s=1,v=1,c=1,r=1,C=1" + pixel + "\x1b\\X",
       {ok(31)},
       Pos{2, 0},
       {3, 0},
       {"abX"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFixture f(10, 5);
    f.feed(c.bytes);
    EXPECT_EQ(f.replies(), c.replies);
    EXPECT_EQ(images(store(f)), std::set<std::uint32_t>{31});
    EXPECT_EQ(placedAt(f, 31, kInternal0), c.placed);
    EXPECT_EQ(f.cursor(), c.cursor);
    EXPECT_EQ(f.rows(), c.rows);
    EXPECT_TRUE(f.takeLog().empty());
    EXPECT_TRUE(StreamFixture::sameBytewise({10, 5, nullptr}, c.bytes));
  }

  // With a pixel size the cells derive from the image: 25 x 30 pixels in
  // 10 x 20-pixel cells cover 3 columns and 2 rows.
  StreamFixture f(10, 5);
  f.terminal.width_px = 100;
  f.terminal.height_px = 100;
  f.feed(rgb("a=T,i=31", 25, 30) + "X");
  EXPECT_EQ(f.replies(), std::vector<std::string>{ok(31)});
  EXPECT_EQ(f.rows(), (std::vector<std::string>{"", "   X"}));
}

// What is answered, by the quiet level and the ids, and what is logged.
// Deletes and animation commands are never answered.
TEST(StreamGraphics, AnswersQuietLevelsAndLogLines) {
  const std::string not_found = "ENOENT: image not found";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> replies;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"q=0: OK", rgb("i=9"), {ok(9)}, {}},
      {"q=1: no OK", rgb("i=9,q=1"), {}, {}},
      {"q=1: errors", apc("Ga=p,i=9,q=1"), {"\x1b_Gi=9;" + not_found + "\x1b\\"}, {responseLine(not_found)}},
      {"q=2: nothing", apc("Ga=p,i=9,q=2"), {}, {responseLine(not_found)}},
      {"no ids: nothing", rgb(""), {}, {}},
      {"number only: the counter id and the number", rgb("I=5"), {"\x1b_Gi=2147483647,I=5;OK\x1b\\"}, {}},
      {"query", apc("Ga=q,i=5,I=2,p=3;" + base64("abc")), {"\x1b_Gi=5,I=2,p=3;OK\x1b\\"}, {}},
      {"query of a medium not allowed",
       apc("Ga=q,i=5,t=f;" + base64("/etc/hostname")),
       {"\x1b_Gi=5;EINVAL: unsupported medium\x1b\\"},
       {responseLine("EINVAL: unsupported medium")}},
      {"query without i", apc("Ga=q;" + base64("abc")), {}, {responseLine("EINVAL: image ID required")}},
      {"wrong length",
       apc("Gi=4,f=32,s=1,v=1;" + base64("abc")),
       {"\x1b_Gi=4;EINVAL: invalid data\x1b\\"},
       {"[warn] default: unexpected length image id=4 width=1 height=1 bpp=4 expected_len=4 actual_len=3",
        responseLine("EINVAL: invalid data")}},
      {"delete", apc("Ga=d,d=i,i=9"), {}, {}},
      {"animation", apc("Ga=f,i=9"), {}, {responseLine("ERROR: unimplemented action")}},
      {"ended by another sequence, which applies",
       "\x1b_Gi=1;AA\x1b[?2004h",
       {"\x1b_Gi=1;EINVAL: dimensions required\x1b\\"},
       {responseLine("EINVAL: dimensions required")}},
      {"parse failure",
       apc("Ga=x,i=9"),
       {},
       {"[warn] terminal_apc: kitty graphics protocol error: error.InvalidFormat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFixture f(10, 5);
    f.feed(c.bytes + "z");
    EXPECT_EQ(f.replies(), c.replies);
    EXPECT_EQ(f.takeLog(), c.log);
    EXPECT_EQ(f.rows(), std::vector<std::string>{"z"}); // back in ground, the cursor untouched
    EXPECT_EQ(store(f).loading, nullptr);
  }

  // Queries store nothing.
  StreamFixture f(10, 5);
  f.feed(apc("Ga=q,i=5;" + base64("abc")));
  EXPECT_TRUE(images(store(f)).empty());
}

// Without a write_pty callback commands still run; nothing is written.
TEST(StreamGraphics, NoReplyCallbackStillStores) {
  StreamFixture f({.cols = 10, .rows = 5, .write_pty = false});
  f.feed(rgb("i=9") + apc("Ga=p,i=9,p=2") + apc("Ga=p,i=10"));
  EXPECT_TRUE(f.replies().empty());
  EXPECT_EQ(images(store(f)), std::set<std::uint32_t>{9});
  EXPECT_EQ(placements(store(f)), std::set<std::string>{"9/2"});
}

// A chunked transmission goes on across text and other sequences; it is
// answered once, after its last chunk, and shown where the cursor is then.
TEST(StreamGraphics, ChunkedTransmissionInterleavedWithText) {
  const std::string bytes = apc("Ga=T,i=7,f=24,s=3,v=1,c=1,r=1,m=1;" + base64("abc")) + "hello" +
                            apc("Gm=1;" + base64("def")) + "\r\n\x1b[1mwor" + apc("Gm=0;" + base64("ghi")) +
                            "ld";
  StreamFixture f(10, 5);
  const std::size_t last = bytes.rfind("\x1b_G");
  f.feed(bytes.substr(0, last));
  EXPECT_TRUE(f.replies().empty());
  ASSERT_NE(store(f).loading, nullptr);
  EXPECT_TRUE(images(store(f)).empty());

  f.feed(bytes.substr(last));
  EXPECT_EQ(f.replies(), std::vector<std::string>{ok(7)});
  EXPECT_EQ(store(f).loading, nullptr);
  const graphics::Image* image = store(f).images.find(7);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->data.data()), image->data.size()), "abcdefghi");
  EXPECT_EQ(placedAt(f, 7, kInternal0), (Pos{3, 1}));
  EXPECT_EQ(f.rows(), (std::vector<std::string>{"hello", "wor ld"}));
  EXPECT_TRUE(f.takeLog().empty());
  EXPECT_TRUE(StreamFixture::sameBytewise({10, 5, nullptr}, bytes));

  // A last chunk that fails without ids is only logged.
  StreamFixture g(10, 5);
  g.feed(apc("Gf=24,s=3,v=1,m=1;" + base64("abc")) + "x" + apc("Gm=0;" + base64("de")));
  EXPECT_TRUE(g.replies().empty());
  EXPECT_TRUE(images(store(g)).empty());
  EXPECT_EQ(store(g).loading, nullptr);
  EXPECT_EQ(g.takeLog().back(), responseLine("EINVAL: invalid data"));
}

// The scene of the delete tests on a 10 x 6 terminal whose first rows have
// scrolled into the history, so the active area is not the top of the page
// list. Cells 1-based as the selectors count:
//
//   1/1  cols 1-2, rows 1-2   z 0
//   2/1  cols 4-6, row 2      z 5
//   3/1  virtual              z 5
//   N/1  col 8, row 5         z 0   image N has the number 7 (N: counter id)
//   image 5 has no placement.
void buildScene(StreamFixture& f) {
  f.feed("one\r\ntwo\r\nthree\x1b[6;1H\n\n\n");
  for (const char* keys : {"i=1", "i=2", "i=3", "I=7", "i=5"}) f.feed(rgb(std::string("q=1,") + keys));
  f.feed("\x1b[1;1H" + apc("Ga=p,C=1,q=1,i=1,p=1,c=2,r=2"));
  f.feed("\x1b[2;4H" + apc("Ga=p,C=1,q=1,i=2,p=1,c=3,r=1,z=5"));
  f.feed(apc("Ga=p,C=1,q=1,i=3,p=1,U=1,z=5"));
  f.feed("\x1b[5;8H" + apc("Ga=p,C=1,q=1,I=7,p=1,c=1,r=1"));
  ASSERT_TRUE(f.replies().empty());
  ASSERT_EQ(placements(store(f)).size(), 4u);
  ASSERT_EQ(placedAt(f, 1, external(1)), (Pos{0, 0}));
}

TEST(StreamGraphics, EveryDeleteSelector) {
  const std::string n = std::to_string(kCounterId);
  const std::set<std::string> all = {"1/1", "2/1", "3/1", n + "/1"};
  const std::set<std::uint32_t> all_images = {1, 2, 3, 5, kCounterId};
  struct Case {
    std::string keys;
    std::set<std::string> removed;
    std::set<std::uint32_t> freed = {};
    std::string cursor = "";
    std::vector<std::string> log = {};
  };
  const Case cases[] = {
      {"d=a", {"1/1", "2/1", n + "/1"}},
      {"d=A", {"1/1", "2/1", n + "/1"}, {1, 2, 5, kCounterId}},
      {"d=i,i=2", {"2/1"}},
      {"d=I,i=1,p=1", {"1/1"}, {1}},
      {"d=n,I=7", {n + "/1"}},
      {"d=N,I=7", {n + "/1"}, {kCounterId}},
      {"d=c", {"1/1"}, {}, "\x1b[2;2H"},
      {"d=C", {"2/1"}, {2}, "\x1b[2;6H"},
      {"d=p,x=5,y=2", {"2/1"}},
      {"d=P,x=8,y=5", {n + "/1"}, {kCounterId}},
      {"d=q,x=4,y=2,z=5", {"2/1"}},
      {"d=q,x=4,y=2,z=0", {}},
      {"d=r,x=1,y=2", {"1/1", "2/1"}},
      {"d=R,x=2,y=5", {"2/1", "3/1"}, {2, 3}},
      {"d=x,x=8", {n + "/1"}},
      {"d=y,y=2", {"1/1", "2/1"}},
      {"d=z,z=5", {"2/1"}},
      {"d=f", {}},
      {"d=p,x=0,y=1", {}, {}, "", {"[warn] kitty_gfx: delete intersect cell coords must be at least 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    StreamFixture f(10, 6);
    buildScene(f);
    f.takeLog();
    f.feed(c.cursor + apc("Ga=d," + c.keys));
    std::set<std::string> left = all;
    for (const std::string& r : c.removed) left.erase(r);
    std::set<std::uint32_t> kept = all_images;
    for (std::uint32_t id : c.freed) kept.erase(id);
    EXPECT_EQ(placements(store(f)), left);
    EXPECT_EQ(images(store(f)), kept);
    EXPECT_TRUE(f.replies().empty());
    EXPECT_EQ(f.takeLog(), c.log);
  }
}

// Placements ride on their text as the terminal scrolls, the whole screen
// or a scrolling region; erasing the complete display removes every one on
// the grid with its image, and nothing less than that removes any.
TEST(StreamGraphics, PlacementsMoveWithScrolledTextAndGoWithErasure) {
  StreamFixture f(10, 4);
  const std::size_t base_pins = f.terminal.activeScreen().pages.tracked_pins.count();
  f.feed(rgb("q=1,i=1") + rgb("q=1,i=2") + rgb("q=1,i=3"));
  f.feed("\x1b[2;3H" + apc("Ga=p,C=1,q=1,i=1,p=1"));
  f.feed("\x1b[4;5H" + apc("Ga=p,C=1,q=1,i=2,p=1"));
  f.feed(apc("Ga=p,C=1,q=1,i=3,p=1,U=1"));
  ASSERT_EQ(placedAt(f, 1, external(1)), (Pos{2, 1}));

  f.feed("\n"); // at the bottom: everything goes up one row
  EXPECT_EQ(placedAt(f, 1, external(1)), (Pos{2, 0}));
  EXPECT_EQ(placedAt(f, 2, external(1)), (Pos{4, 2}));

  // Inside a region of rows 2 to 4 only the region's text moves.
  f.feed("\x1b[2;4r\x1b[4;1H\n");
  EXPECT_EQ(placedAt(f, 1, external(1)), (Pos{2, 0}));
  EXPECT_EQ(placedAt(f, 2, external(1)), (Pos{4, 1}));
  f.feed("\x1b[r");

  // Scrolled into the history: still stored, out of the active area.
  f.feed("\x1b[4;1H\n");
  EXPECT_EQ(placedAt(f, 1, external(1)), std::nullopt);
  EXPECT_EQ(placements(store(f)), (std::set<std::string>{"1/1", "2/1", "3/1"}));

  // Erasing parts of the display or lines leaves them.
  f.feed("\x1b[J\x1b[1J\x1b[2K");
  EXPECT_EQ(placements(store(f)), (std::set<std::string>{"1/1", "2/1", "3/1"}));

  f.feed("\x1b[2J");
  EXPECT_EQ(placements(store(f)), std::set<std::string>{"3/1"});
  EXPECT_EQ(images(store(f)), std::set<std::uint32_t>{3});
  EXPECT_EQ(f.terminal.activeScreen().pages.tracked_pins.count(), base_pins);
  EXPECT_TRUE(f.replies().empty());
}

// Eviction at the 10,000,000-byte budget every pane's screen has: unplaced
// images oldest first, then placed ones with their placements; an image of
// exactly the budget fits, a larger one is refused without evicting.
TEST(StreamGraphics, EvictionAtTheBudget) {
  constexpr std::uint64_t kBudget = 10'000'000;
  StreamFixture f(10, 5);
  ASSERT_EQ(store(f).total_limit, kBudget);
  const std::size_t base_pins = f.terminal.activeScreen().pages.tracked_pins.count();

  f.feed(zeros("i=1", 1000, 1000, 3) + zeros("i=2", 1000, 1000, 3));
  EXPECT_TRUE(f.takeLog().empty());
  f.feed(zeros("i=3", 2000, 1000, 3));
  EXPECT_EQ(f.takeLog(),
            (std::vector<std::string>{"[info] kitty_gfx: evicting images to make space for 2000000 bytes",
                                      "[info] kitty_gfx: evicting image id=1 bytes=3000000"}));
  EXPECT_EQ(images(store(f)), (std::set<std::uint32_t>{2, 3}));
  EXPECT_EQ(store(f).total_bytes, 9'000'000u);

  // Image 2 is older but placed, so image 3 goes first; then image 2 with
  // its placement.
  f.feed(apc("Ga=p,i=2,p=1,q=1"));
  f.feed(zeros("i=4", 2000, 1000, 4));
  EXPECT_EQ(f.takeLog(),
            (std::vector<std::string>{"[info] kitty_gfx: evicting images to make space for 7000000 bytes",
                                      "[info] kitty_gfx: evicting image id=3 bytes=6000000",
                                      "[info] kitty_gfx: evicting image id=2 bytes=3000000"}));
  EXPECT_EQ(images(store(f)), std::set<std::uint32_t>{4});
  EXPECT_TRUE(placements(store(f)).empty());
  EXPECT_EQ(f.terminal.activeScreen().pages.tracked_pins.count(), base_pins);

  f.feed(zeros("i=5", 2500, 1000, 4));
  EXPECT_EQ(images(store(f)), std::set<std::uint32_t>{5});
  EXPECT_EQ(store(f).total_bytes, kBudget);
  f.takeLog();

  // One row more than the budget holds: refused before inflating.
  f.feed(zeros("i=6", 2500, 1001, 4));
  EXPECT_EQ(images(store(f)), std::set<std::uint32_t>{5});
  EXPECT_EQ(store(f).total_bytes, kBudget);
  EXPECT_EQ(f.replies(), (std::vector<std::string>{ok(1), ok(2), ok(3), ok(4), ok(5),
                                                   "\x1b_Gi=6;ENOMEM: out of memory\x1b\\"}));
}

// A store without a budget turns the protocol off on its screen: commands
// are parsed and dropped, nothing answered, logged or stored.
TEST(StreamGraphics, NoBudgetAnswersNothing) {
  StreamFixture f(10, 5);
  store(f).total_limit = 0;
  f.feed(rgb("i=9") + apc("Ga=q,i=5;" + base64("abc")) + apc("Ga=p,i=9") + rgb("i=8,m=1") + apc("Ga=f,i=9") +
         apc("Ga=d,d=A") + "ok");
  EXPECT_TRUE(f.replies().empty());
  EXPECT_TRUE(f.takeLog().empty());
  EXPECT_TRUE(images(store(f)).empty());
  EXPECT_EQ(store(f).loading, nullptr);
  EXPECT_EQ(f.rows(), std::vector<std::string>{"ok"});
}

// Commands work on the active screen's store only.
TEST(StreamGraphics, EachScreenHasItsOwnStore) {
  StreamFixture f(10, 5);
  f.feed(rgb("i=1") + apc("Ga=p,i=1,p=1,C=1"));
  ASSERT_EQ(f.replies().size(), 2u);
  f.takeReplies();

  f.feed("\x1b[?1049h");
  f.feed(apc("Ga=p,i=1") + rgb("i=2") + apc("Ga=p,i=2,p=1,C=1") + "\x1b[2J");
  EXPECT_EQ(f.takeReplies(), (std::vector<std::string>{"\x1b_Gi=1;ENOENT: image not found\x1b\\", ok(2),
                                                       "\x1b_Gi=2,p=1;OK\x1b\\"}));
  EXPECT_TRUE(images(store(f)).empty()); // erased with the alternate display

  f.feed("\x1b[?1049l");
  EXPECT_EQ(images(store(f)), std::set<std::uint32_t>{1});
  EXPECT_EQ(placements(store(f)), std::set<std::string>{"1/1"});
  f.feed(apc("Ga=p,i=2"));
  EXPECT_EQ(f.takeReplies(), std::vector<std::string>{"\x1b_Gi=2;ENOENT: image not found\x1b\\"});
}

// A few hundred KiB that inflate to 200 MiB: refused once the output passes
// the image's own size, so the pane never holds much more than the budget.
TEST(StreamGraphics, ZlibBombIsRefusedWithoutALargeAllocation) {
  const std::string bomb = zlibZeros(200u << 20);
  ASSERT_LT(bomb.size(), 1u << 20);
  const std::string bytes = apc("Gi=5,o=z,f=32,s=1500,v=1500;" + base64(bomb));
  graphics::testing::TestAllocator alloc;
  {
    StreamFixture f({.cols = 10, .rows = 5, .alloc = &alloc});
    const std::size_t before = alloc.liveBytes();
    alloc.resetPeak();
    f.feed(bytes);
    EXPECT_EQ(f.replies(), std::vector<std::string>{"\x1b_Gi=5;EINVAL: decompression failed\x1b\\"});
    EXPECT_EQ(f.takeLog().front(), "[warn] kitty_gfx: failed to read decompressed data: null");
    EXPECT_TRUE(images(store(f)).empty());
    EXPECT_EQ(alloc.liveBytes(), before);
    // The payload, its decoded copy, and output of about the budget.
    EXPECT_LE(alloc.largestBlock(), 10'000'001u);
    EXPECT_LT(alloc.peakBytes() - before, 2 * bytes.size() + 2 * 10'000'001u);
  }
  EXPECT_EQ(alloc.liveBytes(), 0u);
}

} // namespace
} // namespace tolvik::emulation
