// Every delete selector, sent as a delete command against one fixed scene:
// which placements and images remain, which pins go back to the page list,
// the log lines of refused values, and that a delete is never answered.
#include "graphics/image_storage.h"

#include "graphics/support/graphics_fixture.h"
#include "graphics/support/log_capture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tolvik::graphics {
namespace {

using testing::GraphicsFixture;
using testing::LogCapture;
using testing::moveCursor;

// The scene on a 10 x 6 screen (columns and rows zero-based here; the
// selectors count from 1):
//
//   1/1    cols 0-1, rows 0-1     z 0
//   1/2    col 5, row 3           z 5
//   2/1    cols 3-5, row 1        z 5
//   2/2    col 7, row 2, no size  z 0   (covers its top-left cell only)
//   3/1    virtual                z 5
//   4/i0   cols 8-9, rows 4-5     z -1  (c=5, r=3: cut at the edges)
//   image 5 has no placement.
void buildScene(GraphicsFixture& f) {
  for (int id = 1; id <= 5; ++id) ASSERT_EQ(f.send(GraphicsFixture::rgb("q=1,i=" + std::to_string(id))), "");
  const struct {
    std::uint16_t x, y;
    const char* keys;
  } placements[] = {
      {0, 0, "i=1,p=1,c=2,r=2"}, {5, 3, "i=1,p=2,c=1,r=1,z=5"}, {3, 1, "i=2,p=1,c=3,r=1,z=5"},
      {7, 2, "i=2,p=2"},         {0, 0, "i=3,p=1,U=1,z=5"},     {8, 4, "i=4,c=5,r=3,z=-1"},
  };
  for (const auto& p : placements) {
    moveCursor(f.screen, p.x, p.y);
    ASSERT_EQ(f.send(std::string("Ga=p,C=1,q=1,") + p.keys), "");
  }
  ASSERT_EQ(f.placements().size(), 6u);
  ASSERT_EQ(f.placementPins(), 5u);
}

const std::set<std::string> kAllPlacements = {"1/1", "1/2", "2/1", "2/2", "3/1", "4/i0"};
const std::set<std::uint32_t> kAllImages = {1, 2, 3, 4, 5};

std::set<std::string> without(std::set<std::string> all, const std::set<std::string>& gone) {
  for (const auto& g : gone) all.erase(g);
  return all;
}
std::set<std::uint32_t> without(std::set<std::uint32_t> all, const std::set<std::uint32_t>& gone) {
  for (const auto g : gone) all.erase(g);
  return all;
}

TEST(ImageStorageDelete, EverySelector) {
  struct Case {
    const char* keys;
    std::set<std::string> removed;
    std::set<std::uint32_t> freed;
    std::vector<std::string> log = {};
    std::uint16_t cursor_x = 0, cursor_y = 0;
  };
  const Case cases[] = {
      {"d=a", {"1/1", "1/2", "2/1", "2/2", "4/i0"}, {}},
      {"", {"1/1", "1/2", "2/1", "2/2", "4/i0"}, {}}, // d absent is "a"
      {"d=A", {"1/1", "1/2", "2/1", "2/2", "4/i0"}, {1, 2, 4, 5}},
      {"d=i,i=1", {"1/1", "1/2"}, {}},
      {"d=i,i=1,p=2", {"1/2"}, {}},
      {"d=I,i=1,p=2", {"1/2"}, {}}, // 1/1 still shows image 1
      {"d=I,i=1", {"1/1", "1/2"}, {1}},
      {"d=I,i=5", {}, {5}}, // freed although nothing was removed
      {"d=i,i=3", {"3/1"}, {}},
      {"d=I,i=9", {}, {}},
      {"d=c", {"1/1"}, {}, {}, 1, 1},
      {"d=c", {"4/i0"}, {}, {}, 9, 5},
      {"d=C", {"2/2"}, {}, {}, 7, 2}, // image 2 still has 2/1
      {"d=p,x=4,y=2", {"2/1"}, {}},
      {"d=P,x=6,y=2", {"2/1"}, {}},
      {"d=p,x=8,y=3", {"2/2"}, {}},
      {"d=p,x=9,y=3", {}, {}},
      // Page-list order: every column of a placement's first row after its
      // top-left cell lies inside it when it spans more rows.
      {"d=p,x=10,y=1", {"1/1"}, {}},
      {"d=p,x=1,y=3", {}, {}},
      {"d=q,x=4,y=2,z=5", {"2/1"}, {}},
      {"d=q,x=4,y=2,z=0", {}, {}},
      {"d=r,x=2,y=3", {"2/1", "2/2", "3/1"}, {}},
      {"d=R,x=2,y=3", {"2/1", "2/2", "3/1"}, {2, 3}},
      {"d=R,x=4,y=9", {"4/i0"}, {4}}, // image 5 has no placement to remove
      {"d=x,x=6", {"1/2", "2/1"}, {}},
      {"d=X,x=6", {"1/2", "2/1"}, {}},
      {"d=X,x=4", {"2/1"}, {}},
      {"d=X,x=8", {"2/2"}, {}},
      {"d=X,x=9", {"4/i0"}, {4}},
      {"d=x,x=10", {"4/i0"}, {}},
      {"d=x,x=11", {}, {}},
      {"d=y,y=4", {"1/2"}, {}},
      {"d=y,y=2", {"1/1", "2/1"}, {}},
      {"d=Y,y=6", {"4/i0"}, {4}},
      {"d=y,y=7", {}, {}},
      {"d=z,z=5", {"1/2", "2/1"}, {}}, // the virtual 3/1 stays
      {"d=Z,z=-1", {"4/i0"}, {4}},
      {"d=f", {}, {}},
      {"d=F", {}, {}},
      {"d=p,x=0,y=1", {}, {}, {"[warn] kitty_gfx: delete intersect cell coords must be at least 1"}},
      {"d=q,x=1,y=0", {}, {}, {"[warn] kitty_gfx: delete intersect cell coords must be at least 1"}},
      {"d=p,x=11,y=1", {}, {}},
      {"d=p,x=1,y=70000", {}, {}},
      {"d=r,x=0,y=3", {}, {}, {"[warn] kitty_gfx: delete range values must be greater than zero"}},
      {"d=x,x=0", {}, {}, {"[warn] kitty_gfx: delete column must be greater than zero"}},
      {"d=Y", {}, {}, {"[warn] kitty_gfx: delete row must be greater than zero"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    GraphicsFixture f;
    buildScene(f);
    moveCursor(f.screen, c.cursor_x, c.cursor_y);
    LogCapture log;
    EXPECT_EQ(f.send(std::string("Ga=d") + (*c.keys != '\0' ? "," : "") + c.keys), "");
    EXPECT_EQ(f.placements(), without(kAllPlacements, c.removed));
    EXPECT_EQ(f.images(), without(kAllImages, c.freed));
    EXPECT_EQ(log.lines(), c.log);
    // One tracked pin per remaining on-grid placement.
    const std::size_t grid = f.placements().size() - f.placements().count("3/1");
    EXPECT_EQ(f.placementPins(), grid);
    std::uint64_t bytes = 0;
    f.store().images.forEach([&](const ImageMap::Entry& e) { bytes += e.value.data.size(); });
    EXPECT_EQ(f.store().total_bytes, bytes);
  }
}

// Rows added at the bottom move the active area down the list; a placement
// stays on its text, so its row counted in the active area goes up, and once
// its text has scrolled into the history no row selector of the active area
// finds it (deleting everything still does).
TEST(ImageStorageDelete, PlacementsMoveWithScrolledText) {
  GraphicsFixture f;
  ASSERT_EQ(f.send(GraphicsFixture::rgb("q=1,i=1")), "");
  moveCursor(f.screen, 2, 3);
  ASSERT_EQ(f.send("Ga=p,i=1,p=1,c=2,r=2,C=1"), "\x1b_Gi=1,p=1;OK\x1b\\");
  const screen::Pin* const pin =
      f.store().placements.find({1, {PlacementId::Tag::external, 1}})->location.pin;
  const auto activeRow = [&] { return f.screen.pages.pointFromPin(screen::PointTag::active, *pin); };
  ASSERT_EQ(activeRow()->y, 3u);

  for (int i = 0; i < 2; ++i) ASSERT_TRUE(f.screen.pages.grow().has_value());
  ASSERT_EQ(activeRow()->y, 1u);
  const struct {
    const char* keys;
    bool removes;
  } probes[] = {
      {"d=p,x=3,y=4", false}, {"d=y,y=5", false}, {"d=y,y=4", false},
      {"d=p,x=4,y=3", true},  {"d=y,y=2", true},  {"d=p,x=3,y=2", true},
  };
  for (const auto& probe : probes) {
    SCOPED_TRACE(probe.keys);
    // Put the placement back where the text now is when a probe took it.
    if (f.placements().empty()) {
      moveCursor(f.screen, 2, 1);
      ASSERT_EQ(f.send("Ga=p,i=1,p=1,c=2,r=2,C=1,q=1"), "");
    }
    EXPECT_EQ(f.send(std::string("Ga=d,") + probe.keys), "");
    EXPECT_EQ(f.placements().empty(), probe.removes);
  }

  // Scrolled into the history: out of reach of the row selectors.
  if (f.placements().empty()) {
    moveCursor(f.screen, 2, 1);
    ASSERT_EQ(f.send("Ga=p,i=1,p=1,c=2,r=2,C=1,q=1"), "");
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.screen.pages.grow().has_value());
  for (std::uint32_t row = 1; row <= 6; ++row) EXPECT_EQ(f.send("Ga=d,d=y,y=" + std::to_string(row)), "");
  EXPECT_EQ(f.placements(), std::set<std::string>{"1/1"});
  EXPECT_EQ(f.send("Ga=d,d=A"), "");
  EXPECT_TRUE(f.placements().empty());
  EXPECT_TRUE(f.images().empty());
  EXPECT_EQ(f.placementPins(), 0u);
}

// The range check the command parser cannot let through, on the store
// itself.
TEST(ImageStorageDelete, ReversedRangeOnlyLogs) {
  GraphicsFixture f;
  buildScene(f);
  LogCapture log;
  DeleteSelector range;
  range.tag = DeleteSelector::Tag::range;
  range.x = 7;
  range.y = 3;
  f.store().delete_(f.alloc, f.view, range);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[warn] kitty_gfx: delete range 'x' (7) must be less than or equal to 'y' (3)"});
  EXPECT_EQ(f.placements(), kAllPlacements);
}

} // namespace
} // namespace tolvik::graphics
