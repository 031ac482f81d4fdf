/*
 * Runs App::prepareImage on image panes and checks what it leaves behind. A file is decoded at
 * most once per pane into RGBA pixels, reduced if a side exceeds 1280. The pixels then go to a
 * host with graphics support, or are turned into a mosaic of character cells that is rebuilt when
 * the grid or the settings change. The fixture holds the host, the picture directory and the App,
 * and hostBytes reads back what was sent. The last tests cover the way back: deleting the host's
 * copy and freeing the pane's fields.
 */
#include "workspace/image/image_pane.h"

#include "host/base64.h"
#include "workspace/app/app.h"
#include "workspace/image/image_alloc.h"
#include "workspace/image/mosaic.h"
#include "workspace/image/support/fake_host.h"
#include "workspace/image/support/picture_files.h"
#include "workspace/pane/support/pane_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvik::workspace {
namespace {

using testing::bitmapPicture;
using testing::patternPicture;
using testing::Picture;
using testing::solidPicture;

class ImagePaneTest : public ::testing::Test {
protected:
  // The body runs before the members are destroyed, so the panes are released while app, dir and
  // host still exist. It uses heapAllocator, so whatever a pane still holds by then must come from
  // that allocator.
  ~ImagePaneTest() override {
    for (Pane* pane : panes_) testing::releasePane(heapAllocator(), pane);
  }

  // Makes a pane that the fixture owns; the reference stays valid until the test ends. With mosaic
  // left true the picture is not sent to the host, so tests of sending pass false. The path is
  // copied with heapAllocator and has to be freed with it.
  Pane& imagePane(std::string_view path, bool mosaic = true) {
    Pane* pane = testing::makePane(heapAllocator(), 1, 1, PaneKind::image);
    panes_.push_back(pane);
    pane->mosaic = mosaic;
    EXPECT_TRUE(pane->image_path.append(heapAllocator(), path));
    return *pane;
  }

  // Writes a marker and returns what the host received before it.
  std::string hostBytes() {
    // The marker takes the same writer as the picture data and so arrives after it, and the flush
    // pushes out anything still buffered. This lets a test prove that nothing was sent, since the
    // marker then comes first. Each call returns only what came since the one before.
    EXPECT_TRUE(app.tty.writer.write("\x07mark") && app.tty.writer.flush());
    return host.takeUntil("\x07mark");
  }

  // The order matters: app's initializer calls host.tty(), so host has to be built before app, and
  // it is destroyed after it.
  testing::FakeHost host;
  testing::PictureDir dir;
  App app{heapAllocator(), host.tty(), nullptr};

private:
  std::vector<Pane*> panes_;
};

// Two columns and one row of a window are not available to the mosaic, so this one gives a grid of
// 38 × 19.
constexpr Rect kWindow{0, 1, 40, 20};

std::vector<std::uint8_t> paneBytes(const Pane& pane) { return {pane.pixels.begin(), pane.pixels.end()}; }

TEST_F(ImagePaneTest, PicturesAreReducedToFit1280Pixels) {
  struct Case {
    const char* format;
    std::uint32_t w, h;
    std::uint64_t want_w, want_h;
  };
  // The longer side becomes 1280 and the other is scaled with it, rounded down but never below 1.
  // For 1281 × 4 that is 4 · 1280 / 1281 = 3.99, so 3; for 2000 × 10 it is 6.4, so 6; for 1281 × 1
  // it is 0.99, which is raised to 1.
  const Case cases[] = {
      {"png", 1280, 4, 1280, 4},  {"png", 1281, 4, 1280, 3}, {"png", 4, 1281, 3, 1280},
      {"png", 2000, 10, 1280, 6}, {"bmp", 1280, 2, 1280, 2}, {"bmp", 1281, 5, 1280, 4},
      {"ppm", 3, 1280, 3, 1280},  {"ppm", 1281, 1, 1280, 1},
  };
  for (const Case& c : cases) {
    const std::string name =
        std::string("p") + std::to_string(c.w) + "x" + std::to_string(c.h) + "." + c.format;
    SCOPED_TRACE(name);
    const bool reduced = c.want_w != c.w || c.want_h != c.h;
    // Kept pictures must arrive byte for byte; reduced ones keep their colour.
    const Picture picture = reduced ? solidPicture(c.w, c.h, 200, 40, 90) : patternPicture(c.w, c.h);
    const std::string format = c.format;
    const std::string path = format == "png"   ? dir.writePng(name, picture)
                             : format == "bmp" ? dir.writeBmp(name, picture)
                                               : dir.writePpm(name, picture);
    Pane& pane = imagePane(path);
    app.prepareImage(pane, kWindow);
    ASSERT_EQ(pane.pixel_width, c.want_w);
    ASSERT_EQ(pane.pixel_height, c.want_h);
    ASSERT_EQ(pane.pixels.size(), c.want_w * c.want_h * 4);
    if (!reduced) {
      EXPECT_TRUE(paneBytes(pane) == picture.rgba);
    } else {
      // Four bytes make a pixel; the size asserted above is a multiple of four, so i + 2 stays in
      // range. Scaling may round a channel by one. The alpha byte is not compared.
      for (std::size_t i = 0; i < pane.pixels.size(); i += 4) {
        ASSERT_NEAR(pane.pixels[i], 200, 1) << i;
        ASSERT_NEAR(pane.pixels[i + 1], 40, 1) << i;
        ASSERT_NEAR(pane.pixels[i + 2], 90, 1) << i;
      }
    }
    EXPECT_FALSE(pane.mosaic_cells.empty());
  }
}

TEST_F(ImagePaneTest, FilesWithoutAPictureLeaveOnlyTheTag) {
  const Picture noise = patternPicture(64, 64);
  const std::string whole = testing::readFile(dir.writePng("whole.png", noise));
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open of this
  // path would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(dir.path("x.png").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.path("folder.png"));
  struct Case {
    const char* name;
    std::string path;
  };
  // In the NUL case the part before the NUL names whole.png, a good picture. Code that passed the
  // path on as a C string would decode that file, so the empty pane shows that the full path was
  // judged.
  const Case cases[] = {
      {"truncated PNG", dir.writeBytes("cut.png", whole.substr(0, whole.size() / 2))},
      {"text", dir.writeBytes("notes.png", "not a picture\n")},
      {"empty", dir.writeBytes("empty.png", "")},
      {"missing", dir.path("missing.png")},
      {"directory", dir.path("folder.png")},
      {"FIFO without a writer", dir.path("x.png")},
      {"path of 4096 bytes", "/" + std::string(4095, 'a')},
      {"path with a NUL", dir.path("whole.png") + std::string(1, '\0') + "x"},
      // Beyond the decoder's dimension limit: refused by the header.
      {"60000 x 60000 header", dir.writePngHeader("huge.png", 60000, 60000)},
      // Within the limit, but 400 MB of RGBA: refused by the budget.
      {"10000 x 10000 header", dir.writePngHeader("large.png", 10000, 10000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pane& pane = imagePane(c.path);
    // The peak is reset for each case so that an earlier one cannot hide in it. The refused count
    // is compared with its value from before the call instead.
    resetImageAllocPeak();
    const ImageAllocStats before = imageAllocStats();
    app.prepareImage(pane, kWindow);
    EXPECT_TRUE(pane.decode_attempted);
    EXPECT_TRUE(pane.pixels.empty());
    EXPECT_EQ(pane.pixel_width, 0u);
    EXPECT_TRUE(pane.mosaic_cells.empty());
    EXPECT_FALSE(pane.host_image);
    const ImageAllocStats after = imageAllocStats();
    EXPECT_LT(after.peak_bytes, std::size_t{1} << 20) << "the decoder was never given the picture's size";
    // An unchanged count means that the oversized pictures were turned down before their memory
    // was asked for, not by the allocator's cap. The check after it shows that a decode that
    // breaks off midway, as with the truncated PNG, gives back what it had taken.
    EXPECT_EQ(after.refused, before.refused);
    EXPECT_EQ(after.live_bytes, 0u);
  }
}

TEST_F(ImagePaneTest, APictureIsDecodedOncePerPane) {
  const std::string path = dir.path("late.png");
  Pane& failed = imagePane(path);
  app.prepareImage(failed, kWindow);
  // The file becomes valid only after the first attempt failed. The pane must stay empty, so a bad
  // file is not opened again on every frame; a new pane for the same path does decode it.
  dir.writePng("late.png", solidPicture(4, 4, 9, 9, 9));
  app.prepareImage(failed, kWindow);
  EXPECT_TRUE(failed.pixels.empty()) << "the first attempt counts";

  Pane& pane = imagePane(path);
  app.prepareImage(pane, kWindow);
  ASSERT_EQ(pane.pixel_width, 4u);
  std::filesystem::remove(path);
  // Flipping the setting makes the old mosaic stale while the file is already gone, so the new one
  // can come only from the pixels kept in the pane.
  pane.text_glyphs = !pane.text_glyphs;
  app.prepareImage(pane, kWindow);
  EXPECT_EQ(pane.pixel_width, 4u);
  EXPECT_FALSE(pane.mosaic_cells.empty());
}

// Copies the glyphs into strings, so the result outlives a rebuild of the cells.
std::vector<std::string> glyphTexts(const Pane& pane) {
  std::vector<std::string> out;
  for (const MosaicCell& c : pane.mosaic_cells) out.emplace_back(c.text());
  return out;
}

TEST_F(ImagePaneTest, TheMosaicFollowsTheWindowAndTheSettings) {
  // These are the rows of the font's own 'A', one bit per pixel. In a grid of one cell each pixel
  // is compared with one glyph bit, so the text set matches it without error.
  const std::uint8_t letter[8] = {0x1C, 0x36, 0x63, 0x7F, 0x63, 0x63, 0x63, 0x00};
  Pane& pane = imagePane(dir.writePng("a.png", bitmapPicture(letter)));
  // A window 2 wide leaves no column for the grid, and the one below, 1 high, leaves no row. Both
  // give no cells, but the pixels are kept for a larger window.
  app.prepareImage(pane, Rect{0, 1, 2, 10});
  EXPECT_EQ(pane.pixel_width, 8u) << "decoded even when too narrow to show";
  EXPECT_TRUE(pane.mosaic_cells.empty());
  app.prepareImage(pane, Rect{0, 1, 10, 1});
  EXPECT_TRUE(pane.mosaic_cells.empty());

  // Window 3 × 2: a grid of one cell.
  app.prepareImage(pane, Rect{5, 1, 3, 2});
  ASSERT_EQ(pane.mosaic_cells.size(), 1u);
  EXPECT_EQ(pane.mosaic_grid_cols, 1);
  EXPECT_EQ(pane.mosaic_grid_rows, 1);
  EXPECT_EQ(glyphTexts(pane), std::vector<std::string>{"A"});
  // White is entry 1 of the default palette and entry 15 of the terminal palette, which is why the
  // same letter has fg 15 further down.
  EXPECT_EQ(pane.mosaic_cells[0].fg, 1);
  // The next call moves the window but keeps its size. The same cell storage must remain, since
  // the position is not part of what makes a mosaic stale.
  const MosaicCell* first = pane.mosaic_cells.data();
  app.prepareImage(pane, Rect{9, 3, 3, 2});
  EXPECT_EQ(pane.mosaic_cells.data(), first) << "same grid and settings: reused";

  pane.text_glyphs = false;
  app.prepareImage(pane, Rect{9, 3, 3, 2});
  // The pane records the settings its mosaic was built with; a difference between them and the
  // current ones triggers the rebuild.
  EXPECT_FALSE(pane.mosaic_text_glyphs);
  ASSERT_EQ(pane.mosaic_cells.size(), 1u);
  EXPECT_NE(glyphTexts(pane), std::vector<std::string>{"A"});
  pane.text_glyphs = true;
  app.prepareImage(pane, Rect{9, 3, 3, 2});
  EXPECT_EQ(glyphTexts(pane), std::vector<std::string>{"A"});

  pane.term_palette = true;
  app.prepareImage(pane, Rect{9, 3, 3, 2});
  EXPECT_TRUE(pane.mosaic_term_palette);
  EXPECT_EQ(pane.mosaic_cells[0].fg, 15);

  // Window 80 × 24: the grid 78 × 23 holds a 46 × 23 mosaic of the 8 × 8 picture.
  app.prepareImage(pane, Rect{0, 1, 80, 24});
  // mosaic_cols is what the picture fills, while mosaic_grid_cols is the room there is. Cells
  // count as twice as tall as wide, so a square picture 23 rows high takes 46 of the 78 columns.
  EXPECT_EQ(pane.mosaic_cols, 46u);
  EXPECT_EQ(pane.mosaic_rows, 23u);
  EXPECT_EQ(pane.mosaic_cells.size(), 46u * 23u);
}

TEST_F(ImagePaneTest, AFailedMosaicIsTriedAgainOnTheNextFrame) {
  FailingAllocator none(heapAllocator(), 0);
  App starved{none, host.tty(), nullptr};
  Pane& pane = imagePane(dir.writePng("s.png", solidPicture(4, 4, 1, 1, 1)));
  // The decode has to succeed with the working allocator first. Under the starved App it would
  // fail as well, and as an attempt counts only once, the pane would stay empty for good and the
  // retry could not be seen.
  app.prepareImage(pane, Rect{0, 1, 2, 2}); // decoded, no mosaic yet
  starved.prepareImage(pane, kWindow);
  EXPECT_TRUE(pane.mosaic_cells.empty());
  app.prepareImage(pane, kWindow);
  EXPECT_FALSE(pane.mosaic_cells.empty()) << "an empty mosaic is never reused";
}

struct Command {
  std::string keys;
  std::string payload;
};

std::vector<Command> commands(const std::string& bytes) {
  std::vector<Command> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.compare(at, 3, "\x1b_G") != 0) {
      ADD_FAILURE() << "not a graphics command at " << at;
      break;
    }
    const std::size_t semicolon = bytes.find(';', at);
    const std::size_t end = bytes.find("\x1b\\", at);
    // A command without a payload has no semicolon, and the search would then find one in a later
    // command, past this end. Such commands are reported as malformed, so the delete command is
    // compared as raw bytes instead.
    if (semicolon == std::string::npos || end == std::string::npos || semicolon > end) {
      ADD_FAILURE() << "malformed command at " << at;
      break;
    }
    out.push_back(
        {bytes.substr(at + 3, semicolon - at - 3), bytes.substr(semicolon + 1, end - semicolon - 1)});
    at = end + 2;
  }
  return out;
}

TEST_F(ImagePaneTest, AGraphicsHostGetsThePictureOnceInChunksAndLosesItOnRelease) {
  app.host.capabilities.kitty_graphics = true;
  const Picture picture = patternPicture(32, 25); // 3200 bytes: 4268 base64 characters
  Pane& pane = imagePane(dir.writePng("g.png", picture), /*mosaic=*/false);
  app.prepareImage(pane, kWindow);

  const auto sent = commands(hostBytes());
  ASSERT_EQ(sent.size(), 2u);
  // Only the first chunk carries the format (32-bit RGBA), the size and the id; m=1 says that more
  // follows and m=0 ends the picture. 3200 bytes make 1067 groups of three, the last one padded,
  // so 4268 characters, split into 4096 and 172.
  EXPECT_EQ(sent[0].keys, "f=32,s=32,v=25,i=1,m=1");
  EXPECT_EQ(sent[0].payload.size(), 4096u);
  EXPECT_EQ(sent[1].keys, "m=0");
  EXPECT_EQ(sent[1].payload.size(), 172u);
  // The joined payloads must equal one encoding of the whole picture. Encoding each chunk's bytes
  // separately could put padding in the middle.
  std::string encoded(host::base64EncodedLength(picture.rgba.size()), '\0');
  host::base64Encode(
      std::string_view(reinterpret_cast<const char*>(picture.rgba.data()), picture.rgba.size()), encoded);
  EXPECT_EQ(sent[0].payload + sent[1].payload, encoded);
  ASSERT_TRUE(pane.host_image);
  EXPECT_EQ(pane.host_image->id, 1u);
  EXPECT_EQ(pane.host_image->width, 32);
  EXPECT_EQ(pane.host_image->height, 25);
  EXPECT_TRUE(pane.mosaic_cells.empty()) << "shown as a placement, no mosaic";

  pane.mosaic = true; // "Petscii"
  app.prepareImage(pane, kWindow);
  EXPECT_FALSE(pane.mosaic_cells.empty());
  EXPECT_EQ(hostBytes(), "") << "never sent twice";

  deleteHostImage(app.host, app.tty.writer, pane);
  // Has to come before hostBytes, which flushes too: this shows that deleteHostImage itself sent
  // the command and did not leave it in the buffer.
  EXPECT_EQ(app.tty.writer.buffered(), 0u);
  EXPECT_EQ(hostBytes(), "\x1b_Ga=d,d=I,i=1,q=2\x1b\\");
  EXPECT_FALSE(pane.host_image);
  deleteHostImage(app.host, app.tty.writer, pane);
  EXPECT_EQ(hostBytes(), "") << "deleted once";
}

TEST_F(ImagePaneTest, WithoutATransmittedPictureTheMosaicIsShown) {
  const std::string path = dir.writePng("m.png", solidPicture(6, 6, 255, 255, 255));
  // A host without graphics: nothing is sent, no id is used.
  Pane& plain = imagePane(path, /*mosaic=*/false);
  app.prepareImage(plain, kWindow);
  EXPECT_EQ(hostBytes(), "");
  EXPECT_FALSE(plain.host_image);
  EXPECT_EQ(app.host.next_image_id, 1u);
  EXPECT_FALSE(plain.mosaic_cells.empty());

  // A failed write: the id is used up and the mosaic shown instead.
  app.host.capabilities.kitty_graphics = true;
  // hostBytes has just flushed, so the copy holds no pending bytes. It must be put back before
  // hostBytes is used again, since that writes its marker through the same writer.
  const host::TtyWriter working = app.tty.writer;
  std::vector<std::uint8_t> small(16);
  // Writing to descriptor -1 fails, and a 16-byte buffer cannot hold the command for 144 bytes of
  // pixels, so the failure shows while sending.
  app.tty.writer = host::TtyWriter(-1, small);
  Pane& failed = imagePane(path, /*mosaic=*/false);
  app.prepareImage(failed, kWindow);
  app.tty.writer = working;
  EXPECT_FALSE(failed.host_image);
  EXPECT_EQ(app.host.next_image_id, 2u);
  EXPECT_FALSE(failed.mosaic_cells.empty());
  deleteHostImage(app.host, app.tty.writer, failed);
  EXPECT_EQ(hostBytes(), "") << "nothing to delete";
}

TEST_F(ImagePaneTest, ReleaseFreesThePictureFields) {
  // Everything prepareImage stores in the pane comes from this allocator, so liveBytes reveals a
  // field that releasePicture forgets. The limit of 1000 is high enough for the test to run
  // without a refusal.
  FailingAllocator counted(heapAllocator(), 1000);
  App owner{counted, host.tty(), nullptr};
  Pane& pane = imagePane(dir.writePng("r.png", patternPicture(20, 20)));
  owner.prepareImage(pane, kWindow);
  ASSERT_FALSE(pane.pixels.empty());
  ASSERT_FALSE(pane.mosaic_cells.empty());
  // releasePicture frees the path with the allocator it is given. The copy made by heapAllocator
  // therefore has to go first, and a new one from counted takes its place.
  pane.image_path.deinit(heapAllocator()); // the fixture's copy; the pane's own goes below
  EXPECT_TRUE(pane.image_path.append(counted, "r.png"));
  releasePicture(counted, pane);
  EXPECT_EQ(counted.liveBytes(), 0u);
  EXPECT_TRUE(pane.pixels.empty());
  EXPECT_TRUE(pane.mosaic_cells.empty());
  EXPECT_EQ(pane.mosaic_cols, 0u);
  EXPECT_TRUE(pane.image_path.empty());
  // The first call left the fields empty, so the second finds nothing to free. The same state lets
  // the fixture release the pane later with heapAllocator without meeting memory from counted.
  releasePicture(counted, pane); // twice is harmless
}

} // namespace
} // namespace tolvik::workspace
