/*
 * Pins the exact bytes a HostTerminal sends to upload, place and delete pictures over the kitty
 * graphics protocol. The fixture points a TtyWriter at a memory file, a test calls the terminal,
 * and take() returns what was flushed since its last call, so bytes still held in the writer's
 * buffer show up as missing. Output is compared literally or split by commandsOf() into keys and
 * payload. The terminal numbers pictures in sequence, so the order of uploads within a test
 * decides the ids it expects.
 */
#include "host/base64.h"
#include "host/host_terminal.h"
#include "host/image_transmission.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace tolvik::host {
namespace {

// Plays the host terminal: what is flushed lands in a memory file.
class ImageTransmissionTest : public ::testing::Test {
protected:
  void SetUp() override {
    fd = memfd_create("image_transmission_test", 0);
    ASSERT_GE(fd, 0);
    writer = TtyWriter(fd, buffer);
    // transmitImage() and deleteImage() send nothing while this is false, so the fixture turns it
    // on and individual tests turn it off.
    host.capabilities.kitty_graphics = true;
  }
  void TearDown() override {
    // deinit() still writes restore sequences through `writer`, so the descriptor is closed only
    // afterwards.
    host.deinit(&heapAllocator(), writer);
    ::close(fd);
  }

  std::string take() {
    std::string bytes;
    char chunk[4096];
    for (;;) {
      // pread() reads at our own `offset` and leaves the file position alone. The writer shares
      // that position, which stands at the end of its output, so a plain read() would find nothing
      // there.
      const ssize_t n = ::pread(fd, chunk, sizeof chunk, offset);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
      offset += n;
    }
    return bytes;
  }

  int fd = -1;
  off_t offset = 0;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kTtyWriterBufferSize);
  TtyWriter writer;
  HostTerminal host{heapAllocator(), nullptr, {}};
};

// Four bytes per pixel; the cast comes first so that the product is computed in std::size_t rather
// than in 32 bits.
std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return pixels;
}

// Golden bytes of a 3 × 1 picture, then its placement in a frame.
TEST_F(ImageTransmissionTest, SmallPictureGoesOutInOneCommandAndIsPlacedByItsId) {
  // Twelve bytes are four whole base64 groups, so the payload has 16 characters and no padding:
  // 255, 0, 0 becomes "/wAA".
  const std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128, 1, 2, 3, 4};
  const auto sent = host.transmitImage(writer, pixels, 3, 1);
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, (TransmittedImage{1, 3, 1}));
  EXPECT_EQ(writer.buffered(), 0u) << "flushed";
  EXPECT_EQ(take(), "\x1b_Gf=32,s=3,v=1,i=1;/wAA/wD/AIABAgME\x1b\\");

  struct winsize size {};
  size.ws_col = 2;
  size.ws_row = 1;
  host.alt_screen = true;
  ASSERT_TRUE(host.resize(writer, size));
  // Drops whatever the resize wrote, so that the next take() holds the rendered frame alone.
  take();
  HostImagePlacement placement;
  placement.image_id = sent->image_id;
  // Rows come first, then columns: {1, 2} goes out as r=1,c=2.
  placement.size = HostImagePlacement::Size{1, 2};
  host.frame.cellAt(0, 0).image = placement;
  ASSERT_TRUE(host.render(writer));
  EXPECT_EQ(
      take(),
      "\x1b[?2026h\x1b[?25l\x1b[H\x1b[m\x1b_Ga=d\x1b\\\x1b[1;1H\x1b_Ga=p,i=1,r=1,c=2,C=1\x1b\\ \x1b[?2026l");

  // The same 12 bytes also describe a 1 x 3 picture; only s, v and the id change.
  const auto next = host.transmitImage(writer, pixels, 1, 3);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->image_id, 2u);
  EXPECT_EQ(take(), "\x1b_Gf=32,s=1,v=3,i=2;/wAA/wD/AIABAgME\x1b\\");
}

struct Command {
  std::string keys;    // between "\x1b_G" and ";"
  std::size_t payload; // base64 characters
};

// Splits back-to-back commands. For "\x1b_Gm=0;QUJD\x1b\\" the semicolon is at 6 and the
// terminator at 11, giving keys "m=0", a payload of 4 and 13 as the next start.
std::vector<Command> commandsOf(const std::string& bytes, std::string* payloads) {
  std::vector<Command> commands;
  std::size_t at = 0;
  while (at < bytes.size()) {
    EXPECT_EQ(bytes.compare(at, 3, "\x1b_G"), 0) << "at " << at;
    const std::size_t semicolon = bytes.find(';', at);
    const std::size_t end = bytes.find("\x1b\\", at);
    // A semicolon beyond the terminator belongs to a later command, so this one has no payload
    // part.
    if (semicolon == std::string::npos || end == std::string::npos || semicolon > end) {
      ADD_FAILURE() << "malformed command at " << at;
      break;
    }
    commands.push_back({bytes.substr(at + 3, semicolon - at - 3), end - semicolon - 1});
    payloads->append(bytes, semicolon + 1, end - semicolon - 1);
    at = end + 2;
  }
  return commands;
}

TEST_F(ImageTransmissionTest, ChunksOfAtMost4096Characters) {
  struct Case {
    std::uint32_t width, height;
    std::vector<std::pair<std::string, std::size_t>> commands; // keys after the first's, payload size
  };
  // Sizes follow from 4 bytes per pixel and 4 characters per started group of 3 bytes: 32 x 25 is
  // 3200 bytes, 1067 groups, 4268 characters, hence 4096 + 172.
  const Case cases[] = {
      {16, 16, {{"", 1368}}},
      {32, 24, {{"", 4096}}}, // exactly one full chunk: no m key
      {32, 25, {{",m=1", 4096}, {"m=0", 172}}},
      {64, 64, {{",m=1", 4096}, {"m=1", 4096}, {"m=1", 4096}, {"m=1", 4096}, {"m=1", 4096}, {"m=0", 1368}}},
  };
  // Advances once per picture, however many chunks it took.
  std::uint32_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::vector<std::uint8_t> pixels = picture(c.width, c.height);
    ASSERT_TRUE(host.transmitImage(writer, pixels, c.width, c.height));
    std::string payloads;
    const std::vector<Command> commands = commandsOf(take(), &payloads);
    ASSERT_EQ(commands.size(), c.commands.size());
    const std::string first =
        "f=32,s=" + std::to_string(c.width) + ",v=" + std::to_string(c.height) + ",i=" + std::to_string(id);
    for (std::size_t k = 0; k < commands.size(); ++k) {
      EXPECT_EQ(commands[k].keys, k == 0 ? first + c.commands[k].first : c.commands[k].first) << k;
      EXPECT_EQ(commands[k].payload, c.commands[k].second) << k;
    }
    // The pieces put together are the whole picture's base64 text.
    std::string whole(base64EncodedLength(pixels.size()), '\0');
    base64Encode(std::string_view(reinterpret_cast<const char*>(pixels.data()), pixels.size()), whole);
    EXPECT_EQ(payloads, whole);
    ++id;
  }
  EXPECT_EQ(host.next_image_id, id);
}

TEST_F(ImageTransmissionTest, NoneWithoutTheProtocolOrForAPictureItCannotDescribe) {
  std::vector<std::uint8_t> pixels = picture(2, 2);
  host.capabilities.kitty_graphics = false;
  EXPECT_FALSE(host.transmitImage(writer, pixels, 2, 2));
  host.capabilities.kitty_graphics = true;
  // An empty span does match 65536 x 0 in length, so only the width can be the reason for refusal.
  EXPECT_FALSE(host.transmitImage(writer, {}, 65536, 0)) << "sides are 16-bit";
  EXPECT_FALSE(host.transmitImage(writer, pixels, 3, 2)) << "the pixels are not 3 x 2";
  EXPECT_EQ(take(), "");
  EXPECT_EQ(host.next_image_id, 1u);
}

TEST(ImageTransmissionFailure, AFailedWriteStillConsumesTheId) {
  // The 64 pixel bytes become 88 base64 characters, more than this buffer holds, so the writer has
  // to drain to the invalid descriptor.
  std::array<std::uint8_t, 64> small{};
  TtyWriter broken(-1, small);
  HostTerminal host(heapAllocator(), nullptr, {});
  host.capabilities.kitty_graphics = true;
  const std::vector<std::uint8_t> pixels = picture(4, 4);
  EXPECT_FALSE(host.transmitImage(broken, pixels, 4, 4));
  EXPECT_FALSE(host.transmitImage(broken, pixels, 4, 4));
  EXPECT_EQ(host.next_image_id, 3u);
}

TEST_F(ImageTransmissionTest, DeleteIsQuietFlushedAndOnlyForTheProtocol) {
  host.deleteImage(writer, 7);
  EXPECT_EQ(writer.buffered(), 0u);
  EXPECT_EQ(take(), "\x1b_Ga=d,d=I,i=7,q=2\x1b\\");
  // The largest 32-bit id must be printed unsigned, not as -1.
  host.deleteImage(writer, 4294967295u);
  EXPECT_EQ(take(), "\x1b_Ga=d,d=I,i=4294967295,q=2\x1b\\");

  host.capabilities.kitty_graphics = false;
  host.deleteImage(writer, 7);
  EXPECT_EQ(writer.buffered(), 0u);
  EXPECT_EQ(take(), "");

  // A terminal that cannot be written to: nothing to report, nothing breaks.
  host.capabilities.kitty_graphics = true;
  // Eight bytes cannot hold the 20-byte command, so the write itself fails, not just the final
  // flush.
  std::array<std::uint8_t, 8> small{};
  TtyWriter broken(-1, small);
  host.deleteImage(broken, 7);
}

} // namespace
} // namespace tolvik::host
