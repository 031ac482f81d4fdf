// Graphics commands end to end: APC string bodies in, the bytes written back
// to the program and the store's contents out. Transmissions whole and in
// chunks, their checks, zlib (a bomb refused within the store's budget),
// display at the cursor with the cursor moves, queries, every delete
// selector, quiet levels, a store with no budget, and the wire form.
#include "graphics/execute.h"

#include "graphics/support/graphics_fixture.h"
#include "graphics/support/log_capture.h"
#include "graphics/support/zlib_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <zlib.h>

namespace tolvik::graphics {
namespace {

using testing::base64;
using testing::GraphicsFixture;
using testing::LogCapture;
using testing::moveCursor;
using testing::TestAllocator;
using testing::zlibCompress;
using testing::zlibZeros;
using Call = GraphicsFixture::CursorCall;

constexpr std::string_view kOk31 = "\x1b_Gi=31;OK\x1b\\";

// Each case gets its own fixture, so both counter cases start from the same first id, 2147483647.
// The quiet cases expect an empty answer but still look for image 31 in the store, which tells a
// hidden OK from a command that did nothing.
TEST(GraphicsTransmit, AnsweredByIdAndQuietLevel) {
  struct Case {
    const char* name;
    std::string body;
    std::string answer;
    std::uint32_t stored_id;
    // True only when the command gave neither i nor I. The I=5 case also takes its id from the
    // counter, but its answer tells the program that id, so it does not count as implicit.
    bool implicit = false;
  };
  const Case cases[] = {
      {"i given", GraphicsFixture::rgb("i=31", 1, 1), std::string(kOk31), 31},
      {"q=1 hides OK", GraphicsFixture::rgb("i=31,q=1", 1, 1), "", 31},
      {"q=2 hides all", GraphicsFixture::rgb("i=31,q=2", 1, 1), "", 31},
      {"no ids: counter id, no answer", GraphicsFixture::rgb("", 1, 1), "", 2'147'483'647, true},
      {"number only: counter id and the number", GraphicsFixture::rgb("I=5", 1, 1),
       "\x1b_Gi=2147483647,I=5;OK\x1b\\", 2'147'483'647},
      {"t=100 is direct", GraphicsFixture::rgb("i=31,t=100", 1, 1), std::string(kOk31), 31},
      {"10,000 pixels wide", GraphicsFixture::rgb("i=31", 10'000, 1), std::string(kOk31), 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphicsFixture f;
    EXPECT_EQ(f.send(c.body), c.answer);
    // This has to be an ASSERT: the next line dereferences what find returns, which would be null
    // if the image were not stored.
    ASSERT_EQ(f.images(), std::set<std::uint32_t>{c.stored_id});
    const Image& image = *f.store().images.find(c.stored_id);
    // The width is widened to size_t first so that the product is not computed in a narrower type.
    // The widest case gives 10,000 * 1 * 3 = 30,000 bytes.
    EXPECT_EQ(image.data.size(), std::size_t{image.width} * image.height * 3);
    EXPECT_EQ(f.store().total_bytes, image.data.size());
    EXPECT_EQ(image.implicit_id, c.implicit);
    EXPECT_NE(image.transmit_time, 0);
    EXPECT_EQ(image.compression, Transmission::Compression::none);
  }
}

TEST(GraphicsTransmit, RefusalsAreLoggedAndAnsweredOnlyWithAnId) {
  struct Case {
    const char* name;
    std::string body;
    std::string answer;
    // The expected lines in order. A wrong payload length logs its measurements first, then the
    // general line with the error that the answer also carries.
    std::vector<std::string> log;
  };
  // The payload decodes to 3 bytes, while one RGBA pixel needs 1 * 1 * 4 = 4.
  const std::string kRgba3 = "Gf=32,s=1,v=1,i=4;" + base64("abc");
  const Case cases[] = {
      {"both i and I",
       GraphicsFixture::rgb("i=1,I=1"),
       "",
       {"[warn] kitty_gfx: erroneous kitty graphics response: EINVAL: image ID and number are mutually "
        "exclusive"}},
      {"too wide",
       GraphicsFixture::rgb("i=2", 10'001, 1),
       "\x1b_Gi=2;EINVAL: dimensions too large\x1b\\",
       {"[warn] kitty_gfx: erroneous kitty graphics response: EINVAL: dimensions too large"}},
      {"no height",
       "Gi=2,f=24,s=1;" + base64("abc"),
       "\x1b_Gi=2;EINVAL: dimensions required\x1b\\",
       {"[warn] kitty_gfx: erroneous kitty graphics response: EINVAL: dimensions required"}},
      {"png",
       "Gi=3,f=100;" + base64("\x89PNG"),
       "\x1b_Gi=3;EINVAL: unsupported format\x1b\\",
       {"[warn] kitty_gfx: erroneous kitty graphics response: EINVAL: unsupported format"}},
      {"file medium not allowed",
       "Gi=3,t=f,f=24,s=1,v=1;" + base64("/etc/passwd"),
       "\x1b_Gi=3;EINVAL: unsupported medium\x1b\\",
       {"[warn] kitty_gfx: erroneous kitty graphics response: EINVAL: unsupported medium"}},
      {"short rgba",
       kRgba3,
       "\x1b_Gi=4;EINVAL: invalid data\x1b\\",
       {"[warn] default: unexpected length image id=4 width=1 height=1 bpp=4 expected_len=4 actual_len=3",
        "[warn] kitty_gfx: erroneous kitty graphics response: EINVAL: invalid data"}},
      {"short rgba, quiet 1 still answers",
       "Gq=1,f=32,s=1,v=1,i=4;" + base64("abc"),
       "\x1b_Gi=4;EINVAL: invalid data\x1b\\",
       {"[warn] default: unexpected length image id=4 width=1 height=1 bpp=4 expected_len=4 actual_len=3",
        "[warn] kitty_gfx: erroneous kitty graphics response: EINVAL: invalid data"}},
      {"short rgba without ids is only logged",
       "Gf=32,s=1,v=1;" + base64("abc"),
       "",
       {"[warn] default: unexpected length image id=2147483647 width=1 height=1 bpp=4 expected_len=4 "
        "actual_len=3",
        "[warn] kitty_gfx: erroneous kitty graphics response: EINVAL: invalid data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphicsFixture f;
    LogCapture log;
    EXPECT_EQ(f.send(c.body), c.answer);
    EXPECT_EQ(log.lines(), c.log);
    EXPECT_TRUE(f.images().empty());
    // A refused image must leave no bytes charged to the store and no half-built transmission, or
    // the next command would be counted or continued wrongly.
    EXPECT_EQ(f.store().total_bytes, 0u);
    EXPECT_EQ(f.store().loading, nullptr);
  }
}

TEST(GraphicsTransmit, ChunksAnswerOnceAfterTheLastWhateverComesBetween) {
  GraphicsFixture f;
  // The string is cut at 4 and 12 below, giving pieces of 4, 8 and 4 characters. Each is a run of
  // whole base64 groups, so they decode separately to 3, 6 and 3 bytes.
  const std::string pixels = base64(std::string(12, 'p')); // 2 x 2 rgb, 16 base64 characters
  EXPECT_EQ(f.send("Gi=7,f=24,s=2,v=2,m=1;" + pixels.substr(0, 4)), "");
  // The unfinished image lives in loading, outside the image map, until a chunk with m=0 arrives.
  ASSERT_NE(f.store().loading, nullptr);
  // Other commands between the chunks leave the transmission alone.
  EXPECT_EQ(f.send("Ga=q,i=99;" + base64("xyz")), "\x1b_Gi=99;OK\x1b\\");
  EXPECT_EQ(f.send("Ga=d"), "");
  // A chunk's other keys are ignored: this one names another image.
  EXPECT_EQ(f.send("Gi=8,s=9,m=1;" + pixels.substr(4, 8)), "");
  EXPECT_TRUE(f.images().empty());
  // The last chunk names no image; the 7 in the answer comes from the first chunk, not from the
  // i=8 of the middle one.
  EXPECT_EQ(f.send("Gm=0;" + pixels.substr(12)), "\x1b_Gi=7;OK\x1b\\");
  EXPECT_EQ(f.store().loading, nullptr);
  ASSERT_EQ(f.images(), std::set<std::uint32_t>{7});
  const Image& image = *f.store().images.find(7);
  // Twelve bytes mean that each of the three pieces was appended exactly once, and that the s=9 of
  // the middle chunk did not change the expected size.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data.data()), image.data.size()),
            std::string(12, 'p'));
}

TEST(GraphicsTransmit, ChunkQuietLevelsAndAFailedLastChunk) {
  {
    SCOPED_TRACE("a later chunk sets the quiet level");
    GraphicsFixture f;
    EXPECT_EQ(f.send("Gi=7,f=24,s=1,v=1,m=1;" + base64("ab")), "");
    // The bytes "ab" and "c" make up the 3 that a 1 x 1 RGB image needs, so this succeeds and only
    // the OK is hidden. The image check that follows proves it.
    EXPECT_EQ(f.send("Gq=1,m=0;" + base64("c")), "");
    EXPECT_EQ(f.images(), std::set<std::uint32_t>{7});
  }
  {
    SCOPED_TRACE("the first chunk's quiet level holds");
    GraphicsFixture f;
    EXPECT_EQ(f.send("Gi=7,q=2,f=24,s=1,v=1,m=1;" + base64("ab")), "");
    EXPECT_EQ(f.send("Gm=0;" + base64("cd")), ""); // 4 bytes: refused, but quiet
    EXPECT_TRUE(f.images().empty());
  }
  {
    SCOPED_TRACE("a failed last chunk without ids is only logged and ends the transmission");
    GraphicsFixture f;
    LogCapture log;
    EXPECT_EQ(f.send("Gf=24,s=1,v=1,m=1;" + base64("ab")), "");
    EXPECT_EQ(f.send("Gm=0;" + base64("cd")), "");
    // Only the last line is compared, because a wrong length may log its own line before this one.
    EXPECT_EQ(log.lines().back(),
              "[warn] kitty_gfx: erroneous kitty graphics response: EINVAL: invalid data");
    EXPECT_EQ(f.store().loading, nullptr);
    EXPECT_TRUE(f.images().empty());
    // The next transmission starts afresh.
    EXPECT_EQ(f.send(GraphicsFixture::rgb("i=3")), "\x1b_Gi=3;OK\x1b\\");
  }
}

TEST(GraphicsTransmit, ZlibDataIsInflatedAndBrokenStreamsRefused) {
  GraphicsFixture f;
  LogCapture log;
  // 4 columns * 3 rows * 4 bytes is 48 bytes, exactly what f=32,s=4,v=3 asks for once inflated.
  const std::string pixels(4 * 3 * 4, 'q');
  EXPECT_EQ(f.send("Gi=5,o=z,f=32,s=4,v=3;" + base64(zlibCompress(pixels))), "\x1b_Gi=5;OK\x1b\\");
  ASSERT_EQ(f.images(), std::set<std::uint32_t>{5});
  const Image& image = *f.store().images.find(5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data.data()), image.data.size()), pixels);
  EXPECT_TRUE(log.lines().empty());

  std::string truncated = zlibCompress(pixels);
  // A zlib stream ends in a 4-byte checksum, so cutting 3 bytes leaves the compressed data whole
  // but the checksum incomplete. The stream must be refused even though all 48 pixel bytes could
  // be produced.
  truncated.resize(truncated.size() - 3);
  const struct {
    const char* name;
    std::string stream;
    const char* line;
  } broken[] = {
      {"not zlib", "definitely not a zlib stream",
       "[warn] kitty_gfx: failed to read decompressed data: error.CorruptInput"},
      {"cut short", truncated, "[warn] kitty_gfx: failed to read decompressed data: error.EndOfStream"},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.name);
    // One capture serves the whole test, so the lines of the previous case are taken out before
    // the exact comparison below.
    log.take();
    EXPECT_EQ(f.send("Gi=6,o=z,f=32,s=4,v=3;" + base64(b.stream)),
              "\x1b_Gi=6;EINVAL: decompression failed\x1b\\");
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            b.line, "[warn] kitty_gfx: erroneous kitty graphics response: EINVAL: decompression failed"}));
    // Image 5 from the first half is still stored, so the check is for id 6 and not for an empty
    // store.
    EXPECT_EQ(f.store().images.find(6), nullptr);
  }
}

// A few hundred KiB that inflate to 200 MiB must not make the pane allocate
// 200 MiB: inflating stops past the 4,000,000 bytes a 1000 x 1000 image
// must have.
TEST(GraphicsTransmit, ZlibBombIsRefusedWithinTheStoreBudget) {
  const std::string bomb = zlibZeros(200u << 20);
  // Makes sure the input is small enough for the peak check to mean something: under 1 MiB of
  // stream stands for 209,715,200 bytes of output.
  ASSERT_LT(bomb.size(), 1u << 20);
  const std::string body = "Gi=5,o=z,f=32,s=1000,v=1000;" + base64(bomb);
  GraphicsFixture f;
  LogCapture log;
  // Starts the peak afresh after the fixture is built, so that only the command is measured
  // against what is live now.
  f.alloc.resetPeak();
  EXPECT_EQ(f.send(body), "\x1b_Gi=5;EINVAL: decompression failed\x1b\\");
  // The stream itself is valid, so there is no error name to log. The line ends in "null" when
  // inflating stopped at the limit instead of at a broken stream.
  EXPECT_EQ(log.lines().front(), "[warn] kitty_gfx: failed to read decompressed data: null");
  EXPECT_TRUE(f.images().empty());
  // The payload and its decoded copy, plus at most one output buffer of
  // about the budget and the buffer it grew from.
  const std::size_t payload = body.size() + bomb.size();
  // With a stream under 1 MiB this bound stays below 26 million bytes, far from the 200 MiB the
  // stream would expand to. The payload counts twice to allow for buffers that grow by copying.
  EXPECT_LT(f.alloc.peakBytes(), payload * 2 + 2 * 10'000'001u + (1u << 20));
  // The peak alone could hide one oversized request among small ones, so the largest single block
  // is bounded as well: either the output buffer or the growing payload.
  EXPECT_LE(f.alloc.largestBlock(), std::max<std::size_t>(10'000'001, body.size() * 2));
}

// An image the store could never hold is refused for want of memory before
// anything is inflated, whether its data came compressed or not; one that
// fits is inflated into a single buffer of exactly its size.
TEST(GraphicsTransmit, ImagesPastTheStoreLimitAreOutOfMemory) {
  const std::string bomb = zlibZeros(64u << 20);
  const struct {
    const char* name;
    std::string body;
    const char* reply;
  } cases[] = {
      {"compressed, one row over", "Gi=5,o=z,f=32,s=2500,v=1001;" + base64(bomb),
       "\x1b_Gi=5;ENOMEM: out of memory\x1b\\"},
      {"plain, far over", "Gi=6,f=32,s=10000,v=10000;" + base64("abcd"),
       "\x1b_Gi=6;ENOMEM: out of memory\x1b\\"},
      {"compressed, exactly the limit", "Gi=7,o=z,f=32,s=2500,v=1000;" + base64(zlibZeros(10'000'000)),
       "\x1b_Gi=7;OK\x1b\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GraphicsFixture f;
    LogCapture log;
    // The fixture's own memory is subtracted from the peak below, which leaves what the command
    // itself used.
    const std::size_t before = f.alloc.liveBytes();
    f.alloc.resetPeak();
    EXPECT_EQ(f.send(c.body), c.reply);
    // The payload, its decoded copy and at most the one output buffer.
    EXPECT_LT(f.alloc.peakBytes() - before, 2 * c.body.size() + 10'000'000u + (1u << 20));
    EXPECT_LE(f.alloc.largestBlock(), std::max<std::size_t>(10'000'000, c.body.size() * 2));
  }
}

// The limit is inclusive: 1000 bytes of output pass with a limit of 1000 and fail with 999. A
// limit of 0 refuses any stream that yields a byte.
TEST(GraphicsInflate, StopsExactlyPastTheLimit) {
  const std::string stream = zlibZeros(1000);
  const struct {
    std::uint64_t limit;
    bool ok;
  } cases[] = {{1000, true}, {1001, true}, {999, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    TestAllocator alloc;
    LogCapture log;
    ByteList out;
    const auto r = inflateImageData(
        alloc, {reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()}, c.limit, out);
    EXPECT_EQ(r.has_value(), c.ok);
    // On failure the partial output is dropped, so a caller never sees a prefix of the data.
    EXPECT_EQ(out.size(), c.ok ? 1000u : 0u);
    if (!c.ok) {
      EXPECT_EQ(r.error(), Error::DecompressionFailed);
    }
    // The list does not know its allocator, so it has to be released with the one that filled it
    // before the live bytes are counted.
    out.deinit(alloc);
    EXPECT_EQ(alloc.liveBytes(), 0u); // the inflater's own memory included
  }
}

TEST(GraphicsDisplay, PlacesAtTheCursorAndMovesPastTheImage) {
  GraphicsFixture f;
  ASSERT_EQ(f.send(GraphicsFixture::rgb("i=1")), "\x1b_Gi=1;OK\x1b\\");
  moveCursor(f.screen, 2, 1);

  // C=1: placed, the cursor stays.
  EXPECT_EQ(f.send("Ga=p,i=1,p=4,C=1"), "\x1b_Gi=1,p=4;OK\x1b\\");
  EXPECT_EQ(f.indexes, 0u);
  EXPECT_TRUE(f.cursor_calls.empty());
  // A placement is keyed by image id and placement id. The tag keeps ids the program chose with p
  // apart from those the store hands out, so that equal numbers cannot collide.
  const Placement* p = f.store().placements.find({1, {PlacementId::Tag::external, 4}});
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->location.isPin());
  EXPECT_EQ(*p->location.pin, *f.screen.cursor.page_pin);
  EXPECT_NE(p->location.pin, f.screen.cursor.page_pin); // a pin of its own

  // c=3,r=2: two indexes, then CUP to the image's last row (the one-based
  // row argument is the zero-based row 3), three columns right of it.
  EXPECT_EQ(f.send("Ga=p,i=1,p=5,c=3,r=2,z=-7,X=2,Y=3,x=1,y=1,w=5,h=6"), "\x1b_Gi=1,p=5;OK\x1b\\");
  EXPECT_EQ(f.indexes, 2u);
  // From column 2, row 1, two indexes reach zero-based row 3. Passing that 3 as a one-based
  // argument lands on row 2, the image's last. The column is 2 + 3 + 1 = 6 in one-based terms, so
  // x becomes 5.
  EXPECT_EQ(f.cursor_calls, (std::vector<Call>{{3, 6}}));
  EXPECT_EQ(f.screen.cursor.y, 2);
  EXPECT_EQ(f.screen.cursor.x, 5);
  p = f.store().placements.find({1, {PlacementId::Tag::external, 5}});
  ASSERT_NE(p, nullptr);
  // The placement keeps the place where the cursor stood before the command, although the cursor
  // has since moved to column 5, row 2.
  EXPECT_EQ(p->location.pin->y, 1);
  EXPECT_EQ(p->location.pin->x, 2);
  EXPECT_EQ(p->columns, 3u);
  EXPECT_EQ(p->rows, 2u);
  EXPECT_EQ(p->z, -7);
  EXPECT_EQ(p->x_offset, 2u);
  EXPECT_EQ(p->y_offset, 3u);
  EXPECT_EQ(p->source_x, 1u);
  EXPECT_EQ(p->source_y, 1u);
  EXPECT_EQ(p->source_width, 5u);
  EXPECT_EQ(p->source_height, 6u);

  // At the bottom the index scrolls (the terminal's business); without c
  // and r the grid size is 0 here (no pixel size), so the cursor goes one
  // row up.
  moveCursor(f.screen, 0, 5);
  f.cursor_calls.clear();
  EXPECT_EQ(f.send("Ga=p,i=1,p=6,c=2,r=3"), "\x1b_Gi=1,p=6;OK\x1b\\");
  EXPECT_EQ(f.scrolls, 3u);
  // The cursor was already on the last row, so three indexes scroll and leave it on row 5; the
  // argument 5 then means zero-based row 4. The column is 0 + 2 + 1 = 3.
  EXPECT_EQ(f.cursor_calls, (std::vector<Call>{{5, 3}}));
  f.cursor_calls.clear();
  moveCursor(f.screen, 4, 2);
  EXPECT_EQ(f.send("Ga=p,i=1,p=7"), "\x1b_Gi=1,p=7;OK\x1b\\");
  // A grid size of 0 adds no index and no columns: row 2 passed as one-based is zero-based row 1,
  // and the column is 4 + 0 + 1 = 5.
  EXPECT_EQ(f.cursor_calls, (std::vector<Call>{{2, 5}}));
  EXPECT_EQ(f.screen.cursor.y, 1);

  // A hostile row count is bounded, and the column saturates.
  f.scrolls = 0;
  EXPECT_EQ(f.send("Ga=p,i=1,p=8,c=4294967295,r=4294967295"), "\x1b_Gi=1,p=8;OK\x1b\\");
  // The index counter was never reset, so the 2 and 3 from the placements above are part of the
  // allowance.
  EXPECT_LE(f.indexes, 2u + 3u + kMaxCursorMoveRows + 1);
  EXPECT_EQ(f.cursor_calls.back().col, 65535);
  // Placements 4 to 8 each own one pin; moving the cursor did not add or lose any.
  EXPECT_EQ(f.placementPins(), 5u);
}

TEST(GraphicsDisplay, RefusalsAndReplacement) {
  GraphicsFixture f;
  LogCapture log;
  ASSERT_EQ(f.send(GraphicsFixture::rgb("i=1")), "\x1b_Gi=1;OK\x1b\\");
  EXPECT_EQ(f.send("Ga=p,i=9"), "\x1b_Gi=9;ENOENT: image not found\x1b\\");
  EXPECT_EQ(f.send("Ga=p,I=9,p=2"), "\x1b_GI=9,p=2;ENOENT: image not found\x1b\\");
  EXPECT_EQ(f.send("Ga=p"), "");
  EXPECT_EQ(f.send("Ga=p,i=1,U=1,P=3"), "\x1b_Gi=1;EINVAL: virtual placement cannot refer to a parent\x1b\\");
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[warn] kitty_gfx: erroneous kitty graphics response: ENOENT: image not found",
                "[warn] kitty_gfx: erroneous kitty graphics response: ENOENT: image not found",
                "[warn] kitty_gfx: erroneous kitty graphics response: EINVAL: image ID or number required",
                "[warn] kitty_gfx: erroneous kitty graphics response: EINVAL: virtual placement cannot "
                "refer to a parent"}));
  EXPECT_TRUE(f.placements().empty());
  // Refused displays must hand back any pin they took, or the page list would go on tracking
  // places that no placement uses.
  EXPECT_EQ(f.placementPins(), 0u);

  // The same key again replaces the placement and returns the old pin.
  EXPECT_EQ(f.send("Ga=p,i=1,p=3,C=1"), "\x1b_Gi=1,p=3;OK\x1b\\");
  moveCursor(f.screen, 4, 4);
  EXPECT_EQ(f.send("Ga=p,i=1,p=3,C=1"), "\x1b_Gi=1,p=3;OK\x1b\\");
  EXPECT_EQ(f.placementPins(), 1u);
  EXPECT_EQ(f.store().placements.find({1, {PlacementId::Tag::external, 3}})->location.pin->y, 4);
  // Without p each placement takes the next internal id; a virtual one
  // holds no pin.
  EXPECT_EQ(f.send("Ga=p,i=1,C=1"), "\x1b_Gi=1;OK\x1b\\");
  EXPECT_EQ(f.send("Ga=p,i=1,U=1"), "\x1b_Gi=1;OK\x1b\\");
  // Numbering starts at i0 although two earlier displays without p were refused: a refusal uses up
  // no internal id.
  EXPECT_EQ(f.placements(), (std::set<std::string>{"1/3", "1/i0", "1/i1"}));
  EXPECT_EQ(f.placementPins(), 2u);
  EXPECT_TRUE(f.store().dirty);
}

TEST(GraphicsDisplay, TransmitAndDisplayAnswersWithTheDisplay) {
  {
    GraphicsFixture f;
    EXPECT_EQ(f.send(GraphicsFixture::rgb("a=T,i=3,p=2,c=2,r=2")), "\x1b_Gi=3,p=2;OK\x1b\\");
    EXPECT_EQ(f.placements(), std::set<std::string>{"3/2"});
    EXPECT_EQ(f.indexes, 2u);
    // The cursor starts at column 0, row 0: two indexes bring it to row 2, and the column is 0 + 2
    // + 1 = 3.
    EXPECT_EQ(f.cursor_calls, (std::vector<Call>{{2, 3}}));
  }
  {
    SCOPED_TRACE("chunked: the first chunk's display; an implicit id is never answered");
    GraphicsFixture f;
    EXPECT_EQ(f.send("Ga=T,f=24,s=1,v=1,U=1,m=1;" + base64("ab")), "");
    EXPECT_EQ(f.send("Gm=0;" + base64("c")), "");
    // Both chunks are answered with nothing, so the placement is the only sign of success. It also
    // shows that a=T and U=1 were remembered from the first chunk.
    EXPECT_EQ(f.placements(), std::set<std::string>{"2147483647/i0"});
  }
  {
    SCOPED_TRACE("the display's refusal is the answer");
    GraphicsFixture f;
    EXPECT_EQ(f.send(GraphicsFixture::rgb("a=T,i=3,U=1,P=1")),
              "\x1b_Gi=3;EINVAL: virtual placement cannot refer to a parent\x1b\\");
    // Transmitting and displaying are two steps: a refused display does not undo the stored image.
    EXPECT_EQ(f.images(), std::set<std::uint32_t>{3});
  }
}

TEST(GraphicsDisplay, NewestImageOfANumber) {
  GraphicsFixture f;
  EXPECT_EQ(f.send(GraphicsFixture::rgb("I=7")), "\x1b_Gi=2147483647,I=7;OK\x1b\\");
  // A second image with the same number does not replace the first; it takes the next counter id,
  // and both stay stored.
  EXPECT_EQ(f.send(GraphicsFixture::rgb("I=7")), "\x1b_Gi=2147483648,I=7;OK\x1b\\");
  // The clock decides, not the id.
  f.store().images.find(2'147'483'647)->transmit_time = 5'000;
  f.store().images.find(2'147'483'648u)->transmit_time = 4'000;
  EXPECT_EQ(f.send("Ga=p,I=7,C=1"), "\x1b_Gi=2147483647,I=7;OK\x1b\\");
  EXPECT_EQ(f.send("Ga=d,d=N,I=9"), "");
  EXPECT_EQ(f.images().size(), 2u);
  EXPECT_EQ(f.send("Ga=d,d=N,I=7"), "");
  EXPECT_TRUE(f.placements().empty());
  // The capital N frees the image along with its placement. The image with the later time goes,
  // and the older one then remains as the only holder of number 7.
  EXPECT_EQ(f.images(), std::set<std::uint32_t>{2'147'483'648u});
}

TEST(GraphicsQuery, ChecksTheMediumAndStoresNothing) {
  GraphicsFixture f;
  LogCapture log;
  EXPECT_EQ(f.send("Ga=q,i=4,p=1,f=24,s=1,v=1;" + base64("abc")), "\x1b_Gi=4,p=1;OK\x1b\\");
  // No size or format checks: the query only loads.
  EXPECT_EQ(f.send("Ga=q,i=4,f=100;" + base64("abc")), "\x1b_Gi=4;OK\x1b\\");
  EXPECT_EQ(f.send("Ga=q,i=4,t=s;" + base64("/shm-name")), "\x1b_Gi=4;EINVAL: unsupported medium\x1b\\");
  // Unlike a transmission, a query without an id is itself an error, but it can only be logged.
  EXPECT_EQ(f.send("Ga=q;" + base64("abc")), "");
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "[warn] kitty_gfx: erroneous kitty graphics response: EINVAL: unsupported medium",
                "[warn] kitty_gfx: erroneous kitty graphics response: EINVAL: image ID required"}));
  EXPECT_TRUE(f.images().empty());
}

// These refusals are silent even though i is given, unlike those of transmit and display, which
// answer when they have an id.
TEST(GraphicsCommands, AnimationIsUnimplementedAndNeverAnswered) {
  for (const char* body : {"Ga=f,i=1", "Ga=a,i=1", "Ga=c,i=1"}) {
    SCOPED_TRACE(body);
    GraphicsFixture f;
    LogCapture log;
    EXPECT_EQ(f.send(body), "");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "[warn] kitty_gfx: erroneous kitty graphics response: ERROR: unimplemented action"});
  }
}

TEST(GraphicsCommands, NoBudgetMeansNoAnswerAndNoChange) {
  // With a limit of 0, commands are dropped before they are checked. The display of a missing
  // image and the unimplemented a=f would both be logged otherwise, and the m=1 chunk would leave
  // a transmission open.
  GraphicsFixture f({.storage_limit = 0});
  LogCapture log;
  for (const std::string& body :
       {GraphicsFixture::rgb("i=31"), std::string("Ga=q,i=1;") + base64("x"), std::string("Ga=p,i=1"),
        GraphicsFixture::rgb("i=1,m=1"), std::string("Ga=f,i=2")})
    EXPECT_EQ(f.send(body), "");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(f.images().empty());
  EXPECT_EQ(f.store().loading, nullptr);
}

// The primary and alternate screens each hold a store; commands change only
// the one of the screen they are given.
TEST(GraphicsCommands, EachScreenHasItsOwnStore) {
  GraphicsFixture primary;
  auto made = screen::Screen::init(primary.alloc, {0, 10'000'000, 10, 6, {}});
  ASSERT_TRUE(made.has_value());
  screen::Screen alternate = std::move(*made);
  TerminalView alt_view;
  alt_view.screen = &alternate;

  EXPECT_EQ(primary.sendTo(alt_view, GraphicsFixture::rgb("i=31")), std::string(kOk31));
  EXPECT_EQ(primary.sendTo(alt_view, "Ga=p,i=31"), "\x1b_Gi=31;OK\x1b\\");
  EXPECT_TRUE(primary.images().empty());
  EXPECT_EQ(primary.send("Ga=p,i=31"), "\x1b_Gi=31;ENOENT: image not found\x1b\\");
  EXPECT_EQ(alternate.kitty_images.images.count(), 1u);
  EXPECT_EQ(alternate.kitty_images.placements.count(), 1u);
  // The alternate screen takes its memory from the primary fixture's allocator, so it has to be
  // released before that fixture goes out of scope.
  alternate.deinit();
}

TEST(GraphicsCommands, PlacementsAreBounded) {
  GraphicsFixture f;
  ASSERT_EQ(f.send(GraphicsFixture::rgb("i=1")), "\x1b_Gi=1;OK\x1b\\");
  // q=1 hides OK but not errors, so a placement refused before the cap would answer and stop the
  // loop here.
  for (std::size_t i = 0; i < ImageStorage::kMaxPlacements; ++i) ASSERT_EQ(f.send("Ga=p,i=1,C=1,q=1"), "");
  EXPECT_EQ(f.send("Ga=p,i=1,C=1"), "\x1b_Gi=1;ENOMEM: out of memory\x1b\\");
  EXPECT_EQ(f.store().placements.count(), ImageStorage::kMaxPlacements);
  EXPECT_EQ(f.placementPins(), ImageStorage::kMaxPlacements);
  // A new external key is refused as well.
  EXPECT_EQ(f.send("Ga=p,i=1,p=1,C=1"), "\x1b_Gi=1,p=1;ENOMEM: out of memory\x1b\\");
  EXPECT_EQ(f.send("Ga=d,d=a"), "");
  EXPECT_EQ(f.placementPins(), 0u);
}

// Every allocation of a transmit-and-display fails in turn: the answer is
// the out-of-memory message or success, and nothing leaks.
TEST(GraphicsCommands, OutOfMemoryAtEveryStep) {
  const std::string chunk1 = "Ga=T,i=3,c=1,r=1,f=24,s=2,v=2,o=z,m=1;";
  const std::string stream = zlibCompress(std::string(12, 'z'));
  // Five bytes become 8 base64 characters ending in one padding sign, so each chunk is complete
  // base64 by itself while the zlib stream is split in the middle.
  const std::string first = chunk1 + base64(stream.substr(0, 5));
  const std::string last = "Gm=0;" + base64(stream.substr(5));
  // n is the number of allocations allowed before they start to fail. It grows by one per round
  // with a new fixture, moving the failure one step later until the whole sequence succeeds.
  for (std::size_t n = 0;; ++n) {
    SCOPED_TRACE(n);
    GraphicsFixture f;
    // Armed only after the fixture is built, so its own setup cannot be what fails.
    f.alloc.failAfter(n);
    const std::string a = f.send(first);
    const std::string b = f.send(last);
    // Failures are turned off before the checks, so the inspection and teardown do not run under
    // them.
    f.alloc.neverFail();
    EXPECT_TRUE(a == "" || a == "\x1b_Gi=3;ENOMEM: out of memory\x1b\\") << a;
    if (b == "\x1b_Gi=3;OK\x1b\\") {
      EXPECT_EQ(f.placements(), std::set<std::string>{"3/i0"});
      break;
    }
    // Which message comes back depends on the step that failed: loading, inflating or placing. It
    // may also be empty, since the last chunk carries no id of its own.
    EXPECT_TRUE(b == "" || b.find("ENOMEM") != std::string::npos ||
                b.find("decompression failed") != std::string::npos ||
                b.find("failed to prepare terminal state") != std::string::npos)
        << b;
    // A failure halfway through placing must not leave a pin without a placement or a placement
    // without its pin.
    EXPECT_EQ(f.placementPins(), f.placements().size());
    // Ends the loop with a failure if success never comes, instead of letting it run forever.
    ASSERT_LT(n, 200u);
  }
}

// Keys appear in the order i, I, p, and a zero means absent. A placement id alone cannot address
// an answer, so nothing is encoded. A message too long for the buffer yields nothing either,
// rather than a cut-off string that would lack its terminator.
TEST(GraphicsResponse, WireForm) {
  const std::string long_message(1100, 'x');
  const struct {
    GraphicsResponse response;
    std::optional<std::string> wire;
  } cases[] = {
      {{"OK", 31, 0, 0}, "\x1b_Gi=31;OK\x1b\\"},
      {{"ENOENT: image not found", 7, 3, 2}, "\x1b_Gi=7,I=3,p=2;ENOENT: image not found\x1b\\"},
      {{"OK", 0, 5, 0}, "\x1b_GI=5;OK\x1b\\"},
      {{"OK", 0, 5, 9}, "\x1b_GI=5,p=9;OK\x1b\\"},
      {{"OK", 4'294'967'295u, 0, 10}, "\x1b_Gi=4294967295,p=10;OK\x1b\\"},
      {{"OK", 0, 0, 4}, std::nullopt},
      {{long_message, 1, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, kResponseBufferBytes> buffer{};
    const auto wire = encodeGraphicsResponse(c.response, buffer);
    // Both sides must agree on whether there is an answer before the comparison below dereferences
    // them.
    ASSERT_EQ(wire.has_value(), c.wire.has_value());
    if (wire) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(wire->data()), wire->size()), *c.wire);
    }
  }
}

} // namespace
} // namespace tolvik::graphics
