/*
 * Follows image data from a graphics command into a LoadingImage, whether the payload is the data
 * itself or names a file, a temporary file or a shared-memory object. Command wraps a payload as a
 * command, load() runs init on it and copies the bytes out, and text() turns bytes or error into
 * one string that the case tables compare. What happens to the source is checked as well: plain
 * files stay, while temporary files and shared-memory objects are removed once accepted, even if
 * the read then fails. Captured log lines separate causes that share one error.
 */
#include "graphics/loading_image.h"

#include "graphics/support/log_capture.h"
#include "graphics/support/media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tolvik::graphics {
namespace {

using testing::LogCapture;
using testing::ScratchDir;
using testing::sharedMemoryUnusable;
using testing::ShmObject;
using testing::TempDirEnvironment;
using Medium = Transmission::Medium;

// Tests clear single bits from this mask, so a refusal can be traced to the one medium taken away.
constexpr std::uint8_t kAllMedia = kMediumFileBit | kMediumTemporaryFileBit | kMediumSharedMemoryBit;
constexpr std::uint64_t kStorageLimit = 320'000'000;

// A command as the parser would hand it over.
struct Command {
  GraphicsCommand command;
  // The payload is copied into the command with heapAllocator and the destructor frees it with the
  // same one, so a case may pass a temporary string. The display is used only with
  // transmit_and_display and ignored otherwise.
  Command(Transmission t, std::string_view payload, GraphicsControl::Tag tag = GraphicsControl::Tag::transmit,
          Display d = {}, std::uint8_t quiet = 0) {
    switch (tag) {
    case GraphicsControl::Tag::query: command.control.value = GraphicsControl::Query{t}; break;
    case GraphicsControl::Tag::transmit_and_display:
      command.control.value = GraphicsControl::TransmitAndDisplay{t, d};
      break;
    default: command.control.value = GraphicsControl::Transmit{t}; break;
    }
    command.quiet = quiet;
    EXPECT_TRUE(command.data.append(heapAllocator(),
                                    {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}));
  }
  ~Command() { command.deinit(heapAllocator()); }
};

// Format rgb is set because png is refused from a medium. Size 0 stands for everything from the
// offset on.
Transmission medium(Medium m, std::uint32_t offset = 0, std::uint32_t size = 0) {
  Transmission t;
  t.medium = m;
  t.offset = offset;
  t.size = size;
  t.format = Transmission::Format::rgb;
  return t;
}

std::string dataOf(const LoadingImage& loading) {
  return {reinterpret_cast<const char*>(loading.data.data()), loading.data.size()};
}

// Loads and returns the data, or the error.
Result<std::string> load(const Transmission& t, std::string_view payload, std::uint8_t allowed = kAllMedia,
                         std::uint64_t storage_limit = kStorageLimit) {
  // The command has to live until init returns, and the bytes are copied out before deinit frees
  // them. After a failed init there is no LoadingImage to release.
  Command c(t, payload);
  auto loading = LoadingImage::init(heapAllocator(), c.command, allowed, storage_limit);
  if (!loading) return fail(loading.error());
  std::string data = dataOf(*loading);
  loading->deinit(heapAllocator());
  return data;
}

// Lets one expected string stand for either outcome: "abc" for the bytes, "error.InvalidData" for
// a failure.
std::string text(const Result<std::string>& r) {
  return r ? *r : "error." + std::string(errorName(r.error()));
}

// The test's own directory outside every temporary directory, and one in /tmp.
class LoadingImageMedia : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(outside.ok() && in_tmp.ok());
    // From inside such a directory the outside files would count as temporary, and the refusals
    // expected for them would not come.
    if (pathIsUnder(outside.path(), "/tmp") || pathIsUnder(outside.path(), "/dev/shm"))
      GTEST_SKIP() << "the working directory lies in a temporary directory";
  }
  ScratchDir outside{std::filesystem::current_path().string()};
  ScratchDir in_tmp{"/tmp"};
  // Unsets TMPDIR and TMP for each test, so a setting of the machine cannot make another directory
  // acceptable.
  TempDirEnvironment no_temp_dirs{std::nullopt, std::nullopt};
};

TEST(LoadingImage, DirectDataCopiesTheFirstCommandsFields) {
  Transmission t;
  t.image_id = 5;
  t.image_number = 6;
  t.width = 7;
  t.height = 8;
  t.format = Transmission::Format::png;
  t.compression = Transmission::Compression::zlib_deflate;
  Display d;
  d.columns = 3;
  Command c(t, "abc", GraphicsControl::Tag::transmit_and_display, d, 1);
  FailingAllocator alloc(heapAllocator(), 100);
  // The mask is 0, yet the load succeeds: direct data needs no permission bit.
  auto loading = LoadingImage::init(alloc, c.command, 0, kStorageLimit);
  ASSERT_TRUE(loading);
  EXPECT_EQ(loading->image.id, 5u);
  EXPECT_EQ(loading->image.number, 6u);
  EXPECT_EQ(loading->image.width, 7u);
  EXPECT_EQ(loading->image.height, 8u);
  EXPECT_EQ(loading->image.format, Transmission::Format::png);
  EXPECT_EQ(loading->image.compression, Transmission::Compression::zlib_deflate);
  EXPECT_FALSE(loading->image.implicit_id);
  ASSERT_TRUE(loading->display);
  EXPECT_EQ(loading->display->columns, 3u);
  EXPECT_EQ(loading->quiet, 1);
  EXPECT_EQ(dataOf(*loading), "abc");
  ASSERT_TRUE(loading->addData(alloc, std::vector<std::uint8_t>{'d', 'e'}));
  EXPECT_EQ(dataOf(*loading), "abcde");
  loading->deinit(alloc);
  EXPECT_EQ(alloc.liveBytes(), 0u);

  // A plain transmit of the same fields has no display, and an empty payload gives empty data
  // rather than an error.
  Command plain(t, "");
  auto empty = LoadingImage::init(alloc, plain.command, 0, kStorageLimit);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->display);
  EXPECT_TRUE(empty->data.empty());
  empty->deinit(alloc);
}

TEST(LoadingImage, OutOfMemoryLeavesNothingAllocated) {
  Command c(Transmission{}, "abc");
  // With no allocation allowed, copying the payload fails. init then returns no object the caller
  // could release, so it must leave no bytes behind itself.
  FailingAllocator alloc(heapAllocator(), 0);
  auto loading = LoadingImage::init(alloc, c.command, 0, kStorageLimit);
  ASSERT_FALSE(loading);
  EXPECT_EQ(loading.error(), Error::OutOfMemory);
  EXPECT_EQ(alloc.liveBytes(), 0u);
}

// Loading data stops at what the image store could hold, not only at the
// 400 MiB of one image: a pane whose store takes 10,000,000 bytes cannot be
// made to hold more while a transmission is in progress.
TEST(LoadingImage, ChunksPastTheStorageLimitAreRefusedAndDropped) {
  constexpr std::uint64_t kPaneLimit = 10'000'000;
  // The limit is the smaller of the store's limit and the bound on one image, so a store limit of
  // 0 admits nothing.
  EXPECT_EQ(imageDataLimit(kPaneLimit), kPaneLimit);
  EXPECT_EQ(imageDataLimit(UINT64_MAX), kMaxImageDataBytes);
  EXPECT_EQ(imageDataLimit(0), 0u);

  Command c(Transmission{}, "");
  auto loading = LoadingImage::init(heapAllocator(), c.command, 0, kPaneLimit);
  ASSERT_TRUE(loading);
  // One byte below the limit. Two more bytes would make 10,000,001 and are refused as a whole,
  // while a single byte then reaches exactly 10,000,000.
  const std::vector<std::uint8_t> chunk(kPaneLimit - 1, 'x');
  ASSERT_TRUE(loading->addData(heapAllocator(), chunk));
  LogCapture log;
  auto refused = loading->addData(heapAllocator(), std::vector<std::uint8_t>(2, 'y'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::InvalidData);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[warn] kitty_gfx: image data too large max_size=10000000"});
  EXPECT_EQ(loading->data.size(), kPaneLimit - 1); // nothing of it was appended
  // The transmission goes on: a chunk that fits is still taken.
  ASSERT_TRUE(loading->addData(heapAllocator(), std::vector<std::uint8_t>(1, 'z')));
  EXPECT_EQ(loading->data.size(), kPaneLimit);
  loading->deinit(heapAllocator());

  // A first chunk over the limit fails the init itself.
  Command big(Transmission{}, "0123456789a");
  auto over = LoadingImage::init(heapAllocator(), big.command, 0, 10);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), Error::InvalidData);
}

TEST_F(LoadingImageMedia, MediaNotAllowedTouchNoFile) {
  const std::string temp = in_tmp.write("a-tty-graphics-protocol-b.rgb", "abc");
  const std::string file = outside.write("image.rgb", "abc");
  struct Case {
    Medium medium;
    std::string payload;
    std::uint8_t allowed;
  };
  // The files exist and are named and placed properly, so the mask alone can cause these refusals.
  const Case cases[] = {
      {Medium::file, file, kAllMedia & ~kMediumFileBit},
      {Medium::temporary_file, temp, kAllMedia & ~kMediumTemporaryFileBit},
      {Medium::temporary_file, temp, 0},
  };
  for (const Case& c : cases) {
    auto r = load(medium(c.medium), c.payload, c.allowed);
    EXPECT_EQ(text(r), "error.UnsupportedMedium") << c.payload;
  }
  // png never comes from another medium, allowed or not.
  Transmission png = medium(Medium::temporary_file);
  png.format = Transmission::Format::png;
  EXPECT_EQ(text(load(png, temp)), "error.UnsupportedMedium");
  // A load that got as far as reading would have deleted this file.
  EXPECT_TRUE(in_tmp.exists("a-tty-graphics-protocol-b.rgb"));

  // Placed after the file cases so that they run even on a machine without usable shared memory.
  if (const auto& why = sharedMemoryUnusable(); !why.empty()) GTEST_SKIP() << why;
  ShmObject shm("abc");
  EXPECT_EQ(text(load(medium(Medium::shared_memory), shm.name(), kAllMedia & ~kMediumSharedMemoryBit)),
            "error.UnsupportedMedium");
  EXPECT_TRUE(shm.exists());
}

TEST_F(LoadingImageMedia, FileRanges) {
  const std::string file = outside.write("image.rgb", "0123456789");
  struct Case {
    std::uint32_t offset, size;
    std::string expected;
  };
  // Size 4 at offset 3 gives bytes 3 to 6, and size 0 means up to the end. An offset beyond the
  // end is not an error here, unlike with shared memory.
  const Case cases[] = {
      {0, 0, "0123456789"}, {0, 4, "0123"},   {3, 4, "3456"},
      {3, 0, "3456789"},    {6, 100, "6789"}, // S past the end reads the rest
      {10, 0, ""},          {50, 0, ""},      // an offset at or past the end reads nothing
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(load(medium(Medium::file, c.offset, c.size), file)), c.expected)
        << c.offset << " " << c.size;
  EXPECT_TRUE(outside.exists("image.rgb")); // a plain file stays
}

TEST_F(LoadingImageMedia, FileReadsStopAtTheDataLimit) {
  const std::string file = outside.write("image.rgb", "0123456789a");
  LogCapture log;
  // The file has 11 bytes and a limit of 11 takes them. With size 50 and limit 10 the read is cut
  // to 10 bytes and succeeds. With no size given the whole file is wanted, and 11 bytes against a
  // limit of 10 is an error.
  EXPECT_EQ(text(load(medium(Medium::file), file, kAllMedia, 11)), "0123456789a");
  EXPECT_EQ(text(load(medium(Medium::file, 0, 50), file, kAllMedia, 10)), "0123456789");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(text(load(medium(Medium::file), file, kAllMedia, 10)), "error.InvalidData");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[warn] kitty_gfx: failed to read temporary file: null"});
}

TEST_F(LoadingImageMedia, PathsThatAreRefused) {
  const std::string dir = outside.file("sub");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string fifo = outside.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = outside.file("status-link");
  // The link itself lies in an allowed place, so it can be refused only once its target has been
  // resolved.
  ASSERT_EQ(::symlink("/proc/self/status", link.c_str()), 0);
  const std::string missing = outside.file("missing");

  struct Case {
    std::string payload;
    std::vector<std::string> log;
  };
  // Each case gives InvalidData, so the log lines, where one is written, separate the reasons. The
  // explicit length 8 keeps the zero byte inside the path, which would otherwise end there. The
  // last path is one byte longer than kMaxMediumNameBytes because of its leading "/".
  const std::vector<Case> cases = {
      // Forbidden places, silently, also behind a link.
      {"/proc/self/mem", {}},
      {"/dev/zero", {}},
      {link, {}},
      {std::string("/tmp/a\0b", 8), {"[warn] kitty_gfx: failed to get absolute path: BadPathName"}},
      {"relative/path", {"[warn] kitty_gfx: failed to get absolute path: BadPathName"}},
      {"", {"[warn] kitty_gfx: failed to get absolute path: BadPathName"}},
      {missing, {"[warn] kitty_gfx: failed to get absolute path: error.FileNotFound"}},
      {dir, {"[warn] kitty_gfx: file is not a regular file kind=.directory"}},
      // Opening a pipe does not wait for a writer.
      {fifo, {"[warn] kitty_gfx: file is not a regular file kind=.named_pipe"}},
      {"/" + std::string(kMaxMediumNameBytes, 'a'), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.substr(0, 80));
    LogCapture log;
    EXPECT_EQ(text(load(medium(Medium::file), c.payload)), "error.InvalidData");
    EXPECT_EQ(log.lines(), c.log);
  }
}

TEST(LoadingImage, ForbiddenPaths) {
  struct Case {
    std::string_view path;
    bool forbidden;
  };
  // The forbidden prefixes include their trailing "/", so "/proc" alone and "/procx/a" pass.
  // "/dev/shm/" is exempt from the "/dev/" rule, but "/dev/shmx" is not.
  const Case cases[] = {
      {"/proc/self/mem", true}, {"/sys/x", true},          {"/dev/zero", true},
      {"/dev/shm/x", false},    {"/dev/shmx", true},       {"/proc", false},
      {"/procx/a", false},      {"/home/u/proc/a", false}, {"/tmp/a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isForbiddenPath(c.path), c.forbidden) << c.path;

  // The check comes first, on the path as given.
  LoadingImage loading;
  LogCapture log;
  auto r = loading.readFile(heapAllocator(), "/sys/kernel/mm", 0, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::InvalidData);
  EXPECT_TRUE(log.lines().empty());
  loading.deinit(heapAllocator());
}

TEST(LoadingImage, FileUnderDevShmIsRead) {
  if (const auto& why = sharedMemoryUnusable(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir{"/dev/shm"};
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.write("x.rgb", "abc");
  EXPECT_EQ(text(load(medium(Medium::file), file)), "abc");
}

// Whole components: the directory itself or "dir/..."; a trailing "/" of the
// directory does not count, and "/" (or nothing) contains no path at all.
TEST(LoadingImage, PathIsUnderComparesWholeComponents) {
  struct Case {
    std::string_view path, dir;
    bool under;
  };
  // Trailing slashes of the directory are ignored: "/tmp//" counts as "/tmp", and "//" as empty,
  // which matches nothing. After the prefix the path must end or go on with "/", so "/tmpx/a"
  // fails at the "x".
  const Case cases[] = {
      {"/tmp/a", "/tmp", true},
      {"/tmp", "/tmp", true},
      {"/tmpx/a", "/tmp", false},
      {"/tm", "/tmp", false},
      {"/tmp/a", "/tmp/", true},
      {"/tmp/a", "/tmp//", true},
      {"/tmp/a", "/", false},
      {"/tmp/a", "", false},
      {"/tmp/a", "//", false},
      {"/home/u/t/x", "/home/u/t", true},
      {"/home/u/tx/x", "/home/u/t", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pathIsUnder(c.path, c.dir), c.under) << c.path << " in " << c.dir;
}

TEST_F(LoadingImageMedia, TemporaryFileIsReadAndDeleted) {
  const std::string temp = in_tmp.write("a-tty-graphics-protocol-b.rgba", "0123456789");
  EXPECT_EQ(text(load(medium(Medium::temporary_file, 2, 3), temp)), "234");
  EXPECT_FALSE(in_tmp.exists("a-tty-graphics-protocol-b.rgba"));

  // The marker may name a directory too.
  const std::string marked_dir = in_tmp.file("tty-graphics-protocol");
  ASSERT_EQ(::mkdir(marked_dir.c_str(), 0700), 0);
  const std::string inner = in_tmp.write("tty-graphics-protocol/plain.rgb", "abc");
  EXPECT_EQ(text(load(medium(Medium::temporary_file), inner)), "abc");
  EXPECT_FALSE(in_tmp.exists("tty-graphics-protocol/plain.rgb"));

  // A read that fails deletes the file all the same.
  const std::string big = in_tmp.write("big-tty-graphics-protocol", "0123456789a");
  // The file passed the name and place checks before the read failed, which is why it is deleted.
  EXPECT_EQ(text(load(medium(Medium::temporary_file), big, kAllMedia, 10)), "error.InvalidData");
  EXPECT_FALSE(in_tmp.exists("big-tty-graphics-protocol"));

  // A failed deletion is logged and changes nothing of the outcome.
  const std::string subdir = in_tmp.file("d-tty-graphics-protocol");
  // A directory passes the name and place checks, so the load goes on to refuse its kind and then
  // tries to delete it. The log shows both steps in that order.
  ASSERT_EQ(::mkdir(subdir.c_str(), 0700), 0);
  LogCapture log;
  EXPECT_EQ(text(load(medium(Medium::temporary_file), subdir)), "error.InvalidData");
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[warn] kitty_gfx: file is not a regular file kind=.directory",
                                      "[warn] kitty_gfx: failed to delete temporary file: error.IsDir"}));
}

TEST_F(LoadingImageMedia, TemporaryFileMustBeNamedAndPlacedSo) {
  // The place is right and the marker is missing. A refused file stays: deletion comes only after
  // both checks pass.
  const std::string unnamed = in_tmp.write("a.rgba", "abc");
  EXPECT_EQ(text(load(medium(Medium::temporary_file), unnamed)), "error.TemporaryFileNotNamedCorrectly");
  EXPECT_TRUE(in_tmp.exists("a.rgba"));

  const std::string outside_file = outside.write("a-tty-graphics-protocol.rgb", "abc");
  EXPECT_EQ(text(load(medium(Medium::temporary_file), outside_file)), "error.TemporaryFileNotInTempDir");
  EXPECT_TRUE(outside.exists("a-tty-graphics-protocol.rgb"));

  // A directory whose name merely begins like /tmp is no temporary directory.
  LoadingImage loading;
  // Called directly on a path that need not exist, since the place is judged from the path.
  auto r = loading.readTemporaryFile(heapAllocator(), "/tmpx/a-tty-graphics-protocol", 0, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::TemporaryFileNotInTempDir);
  auto shm_like = loading.readTemporaryFile(heapAllocator(), "/dev/shmx/a-tty-graphics-protocol", 0, 0);
  ASSERT_FALSE(shm_like);
  EXPECT_EQ(shm_like.error(), Error::InvalidData); // under /dev/ but not /dev/shm/: forbidden first
  loading.deinit(heapAllocator());
}

TEST_F(LoadingImageMedia, TemporaryDirectoryFromTheEnvironment) {
  const std::string name = "a-tty-graphics-protocol.rgb";
  const std::string dir = outside.path();
  const std::string link = in_tmp.file("link-to-dir");
  ASSERT_EQ(::symlink(dir.c_str(), link.c_str()), 0);
  struct Case {
    std::optional<std::string> tmpdir, tmp;
    bool accepted;
  };
  // Each row sets TMPDIR and TMP. "/nonexistent" shows that a TMPDIR that is set but useless does
  // not fall back to TMP.
  const Case cases[] = {
      {dir, std::nullopt, true},           {dir + "/", std::nullopt, true}, // a trailing "/" does not count
      {dir + "//", std::nullopt, true},    {std::nullopt, dir, true},       // TMP when TMPDIR is unset
      {"/nonexistent", dir, false},                                         // TMPDIR wins over TMP
      {link, std::nullopt, true},                                           // matched once resolved
      {"/", std::nullopt, false}, // "/" is no directory that holds everything
      {"", std::nullopt, false},           {dir + "x", std::nullopt, false}, // whole components
      {std::nullopt, std::nullopt, false}, {"relative", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("<unset>") + " / " + c.tmp.value_or("<unset>"));
    // Written anew each time, because an accepted case deletes it.
    const std::string file = outside.write(name, "abc");
    TempDirEnvironment case_env(c.tmpdir, c.tmp);
    EXPECT_EQ(text(load(medium(Medium::temporary_file), file)),
              c.accepted ? "abc" : "error.TemporaryFileNotInTempDir");
    EXPECT_EQ(outside.exists(name), !c.accepted);
  }
}

TEST(LoadingImage, SharedMemoryRanges) {
  if (const auto& why = sharedMemoryUnusable(); !why.empty()) GTEST_SKIP() << why;
  // 2 x 2 rgb: 12 bytes expected of a 16-byte object.
  auto t = [](std::uint32_t offset, std::uint32_t size) {
    Transmission tr = medium(Medium::shared_memory, offset, size);
    tr.width = 2;
    tr.height = 2;
    return tr;
  };
  struct Case {
    std::uint32_t offset, size;
    std::string expected;
  };
  // The range is cut to the 12 bytes the dimensions ask for, not to the object's 16: offset 10
  // with size 50 gives 2 bytes. Offset 12 is the end and gives none, while offset 13 is an error,
  // where a file would just give nothing.
  const Case cases[] = {
      {0, 0, "0123456789ab"},
      {2, 4, "2345"},
      {2, 0, "23456789ab"},
      {10, 50, "ab"}, // never past width x height x bytes per pixel
      {12, 0, ""},
      {13, 0, "error.InvalidData"}, // an offset past the image
      {4'000'000'000u, 4'000'000'000u, "error.InvalidData"},
  };
  for (const Case& c : cases) {
    // Each load removes the object, also after an error, so every case needs its own.
    ShmObject shm("0123456789abcdef");
    EXPECT_EQ(text(load(t(c.offset, c.size), shm.name())), c.expected) << c.offset << " " << c.size;
    EXPECT_FALSE(shm.exists());
  }
}

TEST(LoadingImage, SharedMemoryRefusals) {
  auto sized = [](std::uint32_t w, std::uint32_t h, Transmission::Format f = Transmission::Format::rgb) {
    Transmission tr = medium(Medium::shared_memory);
    tr.width = w;
    tr.height = h;
    tr.format = f;
    return tr;
  };
  // An object that cannot be opened is named in the log, also where the
  // machine has no shared memory at all.
  {
    LogCapture log;
    const std::string missing = "/tolvik-gfx-test-missing-" + std::to_string(::getpid());
    EXPECT_EQ(text(load(sized(1, 1), missing)), "error.InvalidData");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[warn] kitty_gfx: unable to open shared memory " +
                                                    missing + ": NOENT"});
    EXPECT_EQ(text(load(sized(1, 1), std::string(kMaxMediumNameBytes + 1, 'a'))), "error.InvalidData");
  }
  if (const auto& why = sharedMemoryUnusable(); !why.empty()) GTEST_SKIP() << why;
  {
    // 2 x 2 pixels of 3 bytes need 12 bytes and the object has 8. It had been opened by then, so
    // it is removed.
    ShmObject shm("01234567");
    LogCapture log;
    EXPECT_EQ(text(load(sized(2, 2), shm.name())), "error.InvalidData");
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[warn] kitty_gfx: shared memory size too small expected=12 actual=8"});
    EXPECT_FALSE(shm.exists());
  }
  {
    // Dimensions of 0 ask for 0 bytes, which the empty object would satisfy. It is refused all the
    // same, without a log line, and removed.
    ShmObject shm("");
    LogCapture log;
    EXPECT_EQ(text(load(sized(0, 0), shm.name())), "error.InvalidData");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(shm.exists());
  }
  {
    // Hostile dimensions: the product leaves 64 bits.
    ShmObject shm("0123");
    // Width times height, about 1.8446744065e19, still just fits into 64 bits. The factor of 4
    // bytes per pixel is what overflows, so that step needs its check too.
    EXPECT_EQ(text(load(sized(0xFFFFFFFFu, 0xFFFFFFFFu, Transmission::Format::rgba), shm.name())),
              "error.InvalidData");
    EXPECT_FALSE(shm.exists());
  }
  {
    ShmObject shm("0123456789ab");
    // All 12 bytes are there, but the limit is one less. The data is refused, not cut short.
    EXPECT_EQ(text(load(sized(2, 2), shm.name(), kAllMedia, 11)), "error.InvalidData");
    EXPECT_FALSE(shm.exists());
  }
}

// A named pipe where a shared-memory object is looked for is refused at
// once, not waited on for a writer, and removed like any object opened.
TEST(LoadingImage, SharedMemoryFifoIsRefusedWithoutBlocking) {
  if (const auto& why = sharedMemoryUnusable(); !why.empty()) GTEST_SKIP() << why;
  const std::string name = "/tolvik-gfx-test-fifo-" + std::to_string(::getpid());
  // On Linux a shared-memory name is a file under /dev/shm, which lets the test put a pipe where
  // shm_open will look.
  const std::string path = "/dev/shm" + name;
  ::unlink(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  Transmission tr = medium(Medium::shared_memory);
  tr.width = 1;
  tr.height = 1;
  LogCapture log;
  // The load runs on its own thread so that a blocked open can be noticed after ten seconds. The
  // thread uses tr and name by reference, so the test must wait for it before it returns.
  auto loaded = std::async(std::launch::async, [&] { return text(load(tr, name)); });
  if (loaded.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Blocked in the open: a writer lets it go on, so the test ends.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    // Does not end the test, so get() below still waits for the thread.
    ADD_FAILURE() << "opening the pipe blocked";
  }
  EXPECT_EQ(loaded.get(), "error.InvalidData");
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[warn] kitty_gfx: shared memory is not a regular file kind=.named_pipe"});
  struct stat st {};
  EXPECT_NE(::stat(path.c_str(), &st), 0); // removed
  ::unlink(path.c_str());
}

// An object that shrinks while it is read ends the read early instead of
// faulting, as touching a mapping past its end would.
TEST(LoadingImage, ObjectShorterThanItsSizeIsAShortRead) {
  if (const auto& why = sharedMemoryUnusable(); !why.empty()) GTEST_SKIP() << why;
  ShmObject shm("0123");
  const int fd = ::shm_open(shm.name().c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  LoadingImage loading;
  // The last two arguments are a start and an end that is not included: 1 and 3 give bytes 1 and
  // 2.
  ASSERT_TRUE(loading.appendRange(heapAllocator(), fd, 1, 3));
  EXPECT_EQ(dataOf(loading), "12");
  // Asks for 4096 bytes of a 4-byte object. The read meets the end early and returns an error, and
  // the bytes it did get do not stay in the data.
  auto r = loading.appendRange(heapAllocator(), fd, 0, 4096);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::ReadFailed);
  EXPECT_EQ(dataOf(loading), "12");
  ::close(fd);
  loading.deinit(heapAllocator());
}

} // namespace
} // namespace tolvik::graphics
