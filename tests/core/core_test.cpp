#include "core/allocator.h"
#include "core/arena.h"
#include "core/error.h"
#include "core/log.h"

#include "support/test_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvik {
namespace {

TEST(Error, NamesMatchTheEnumerators) {
  EXPECT_EQ(errorName(Error::OutOfMemory), "OutOfMemory");
  EXPECT_EQ(errorName(Error::NotATerminal), "NotATerminal");
  EXPECT_EQ(errorName(Error::ViewportPinInsufficientRows), "ViewportPinInsufficientRows");
}

Result<int> half(int v) {
  if (v % 2 != 0) return fail(Error::BadArgs);
  return v / 2;
}

Result<void> halfTwice(int v, int& out) {
  auto a = half(v);
  TOLVIK_TRY(a);
  auto b = half(*a);
  TOLVIK_TRY(b);
  out = *b;
  return {};
}

TEST(Result, CarriesValueOrError) {
  int out = 0;
  EXPECT_TRUE(halfTwice(8, out));
  EXPECT_EQ(out, 2);
  auto r = halfTwice(6, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::BadArgs);
}

TEST(Allocator, FailingAllocatorFailsAfterItsBudget) {
  FailingAllocator alloc(heapAllocator(), 2);
  auto a = alloc.alloc<int>(4);
  auto b = alloc.create<long>(7L);
  auto c = alloc.alloc<char>(1);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), Error::OutOfMemory);
  EXPECT_EQ(**b, 7L);
  alloc.free(*a);
  alloc.destroy(*b);
  EXPECT_EQ(alloc.liveBytes(), 0u);
}

TEST(Allocator, EmptyArraysHoldNoMemory) {
  FailingAllocator alloc(heapAllocator(), 0); // any real allocation would fail
  auto empty = alloc.alloc<int>(0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  alloc.free(*empty);
  EXPECT_EQ(alloc.allocations(), 0u);
  EXPECT_EQ(alloc.liveBytes(), 0u);
}

TEST(Allocator, HonoursLargeAlignment) {
  auto p = heapAllocator().allocBytes(8192, 4096);
  ASSERT_TRUE(p);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(*p) % 4096, 0u);
  heapAllocator().freeBytes(*p, 8192, 4096);
}

bool allZero(const void* ptr, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(ptr);
  for (std::size_t i = 0; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// Every shape the heap tells apart (small; mapped; large but aligned past
// what a mapping gives) comes zeroed even right after a dirtied block of the
// same shape was freed, plain or zeroed, and goes back through
// deallocateZeroed whichever way it came. A mapped block given back dirty is
// the one handed out next: it must have been filled again.
TEST(Allocator, ZeroedBlocksAreZeroWhateverWasFreedBefore) {
  struct Shape {
    std::size_t size;
    std::size_t alignment;
  };
  const Shape shapes[] = {
      {24, 8}, {4096, 4096}, {kHeapZeroMapMin, 64}, {585728, 4096}, {kHeapZeroMapMin, 1 << 16}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(::testing::Message() << shape.size << " aligned " << shape.alignment);
    void* given_back = nullptr;
    for (int round = 0; round < 3; ++round) {
      void* dirty = heapAllocator().allocate(shape.size, shape.alignment);
      ASSERT_NE(dirty, nullptr);
      std::memset(dirty, 0xAB, shape.size);
      heapAllocator().deallocate(dirty, shape.size, shape.alignment);

      void* zero = heapAllocator().allocateZeroed(shape.size, shape.alignment);
      ASSERT_NE(zero, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(zero) % shape.alignment, 0u);
      EXPECT_TRUE(allZero(zero, shape.size));
      if (shape.size >= kHeapZeroMapMin && shape.alignment <= 4096 && given_back != nullptr) {
        EXPECT_EQ(zero, given_back);
      }
      std::memset(zero, 0xCD, shape.size); // writable throughout
      heapAllocator().deallocateZeroed(zero, shape.size, shape.alignment);
      given_back = zero;
    }
  }
}

// An allocator without a zeroed pair of its own gets the default (allocate
// and fill; freed by deallocate); FailingAllocator counts and fails zeroed
// requests like any other and forwards them to its backing's own pair.
TEST(Allocator, ZeroedAllocationThroughWrappers) {
  Arena arena(heapAllocator(), 128);
  void* dirty = arena.allocate(100, 8);
  ASSERT_NE(dirty, nullptr);
  std::memset(dirty, 0xAB, 100);
  arena.reset(); // the same memory is handed out again
  void* from_arena = arena.allocateZeroed(100, 8);
  ASSERT_EQ(from_arena, dirty);
  EXPECT_TRUE(allZero(from_arena, 100));

  FailingAllocator alloc(heapAllocator(), 2);
  auto a = alloc.allocZeroedBytes(kHeapZeroMapMin, 4096);
  auto b = alloc.allocZeroedBytes(40);
  auto c = alloc.allocZeroedBytes(kHeapZeroMapMin, 4096);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), Error::OutOfMemory);
  EXPECT_TRUE(allZero(*a, kHeapZeroMapMin));
  EXPECT_TRUE(allZero(*b, 40));
  EXPECT_EQ(alloc.allocations(), 2u);
  EXPECT_EQ(alloc.liveBytes(), kHeapZeroMapMin + 40);
  alloc.freeZeroedBytes(*a, kHeapZeroMapMin, 4096);
  alloc.freeZeroedBytes(*b, 40);
  EXPECT_EQ(alloc.frees(), 2u);
  EXPECT_EQ(alloc.liveBytes(), 0u);
}

// A mapped block resized, up or down and across the mapping threshold, is
// writable to its new end and frees at its new size; where the new block
// cannot be had (FailingAllocator, the default resize) the old one stays
// whole and counted.
TEST(Allocator, MappedBlocksResizeWithinAndAcrossTheThreshold) {
  const std::size_t sizes[] = {3 * kHeapZeroMapMin, 5 * kHeapZeroMapMin, kHeapZeroMapMin, 8192,
                               2 * kHeapZeroMapMin};
  std::size_t size = 2 * kHeapZeroMapMin;
  void* block = heapAllocator().allocateMapped(size, 4096);
  ASSERT_NE(block, nullptr);
  for (const std::size_t next : sizes) {
    SCOPED_TRACE(::testing::Message() << size << " to " << next);
    std::memset(block, 0xAB, size);
    block = heapAllocator().resizeMapped(block, size, next, 4096);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 4096, 0u);
    size = next;
    std::memset(block, 0xCD, size);
  }
  heapAllocator().deallocateMapped(block, size, 4096);

  FailingAllocator alloc(heapAllocator(), 1);
  auto kept = alloc.allocMappedBytes(kHeapZeroMapMin, 4096);
  ASSERT_TRUE(kept);
  EXPECT_EQ(alloc.resizeMapped(*kept, kHeapZeroMapMin, 2 * kHeapZeroMapMin, 4096), nullptr);
  EXPECT_EQ(alloc.liveBytes(), kHeapZeroMapMin);
  std::memset(*kept, 0xEF, kHeapZeroMapMin);
  alloc.freeMappedBytes(*kept, kHeapZeroMapMin, 4096);
  EXPECT_EQ(alloc.liveBytes(), 0u);
}

TEST(Allocator, RefusesOverflowingCounts) {
  auto huge = heapAllocator().alloc<std::uint64_t>(static_cast<std::size_t>(-1) / 4);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), Error::OutOfMemory);
}

TEST(Arena, AllocatesAlignedAndResets) {
  FailingAllocator backing(heapAllocator(), 100);
  {
    Arena arena(backing, 256);
    for (int i = 0; i < 50; ++i) {
      void* p = arena.allocate(40, 16);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    }
    void* big = arena.allocate(10000, 8);
    ASSERT_NE(big, nullptr);
    arena.reset();
    EXPECT_EQ(arena.bytesUsed(), 0u);
    EXPECT_NE(arena.allocate(8, 8), nullptr);
  }
  EXPECT_EQ(backing.liveBytes(), 0u);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Log, WritesLinesAndDropsOverlongOnes) {
  std::string path = testing::TempDir() + "tolvik-log-test.log";
  {
    std::ofstream stale(path);
    stale << "from an earlier run\n";
  }
  setLogPathForTesting(path.c_str());
  TOLVIK_LOG_WARN("stream", "invalid C0 character, ignoring: 0x%x", 0x1f);
  std::string long_text(kLogLineMax, 'x');
  TOLVIK_LOG_INFO("default", "%s", long_text.c_str());
  TOLVIK_LOG_ERR("default", "error.%s", errorName(Error::BadArgs).data());
  EXPECT_EQ(readFile(path),
            "[warn] stream: invalid C0 character, ignoring: 0x1f\n[err] default: error.BadArgs\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::unlink(path.c_str());
}

TEST(Log, EscapesBytesThatCouldActOnATerminalShowingIt) {
  std::string path = testing::TempDir() + "tolvik-log-escape-test.log";
  setLogPathForTesting(path.c_str());
  // ESC, BEL, a C1 control in UTF-8, DEL, a newline, a lone C1 byte and a
  // cut sequence go escaped; well-formed text beyond ASCII stays.
  TOLVIK_LOG_WARN("stream", "title: %s", "a\x1b]0;x\x07\xc2\x9b\x7f\nb\x9b\xe2\x82 \xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(
      readFile(path),
      "[warn] stream: title: a\\x1b]0;x\\x07\\xc2\\x9b\\x7f\\x0ab\\x9b\\xe2\\x82 \xc3\xa9\xe2\x82\xac\n");
  ::unlink(path.c_str());
}

TEST(Log, StopsAtItsBoundWithALastLine) {
  std::string path = testing::TempDir() + "tolvik-log-bound-test.log";
  setLogPathForTesting(path.c_str());
  const std::string chunk(1000, 'y');
  const std::string line = "[info] default: " + chunk + "\n";
  const std::size_t fit = kLogFileMax / line.size();
  for (std::size_t i = 0; i < fit + 100; ++i) TOLVIK_LOG_INFO("default", "%s", chunk.c_str());
  const std::string text = readFile(path);
  ASSERT_EQ(text.size(), fit * line.size() + kLogFullLine.size());
  EXPECT_EQ(text.substr(fit * line.size()), kLogFullLine);
  ::unlink(path.c_str());
}

TEST(Log, RefusesAPlantedSymlink) {
  std::string target = testing::TempDir() + "tolvik-log-victim";
  std::string link = testing::TempDir() + "tolvik-log-link.log";
  {
    std::ofstream victim(target);
    victim << "precious\n";
  }
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  setLogPathForTesting(link.c_str());
  TOLVIK_LOG_INFO("default", "should go nowhere");
  EXPECT_EQ(readFile(target), "precious\n");
  ::unlink(link.c_str());
  ::unlink(target.c_str());
}

// A FIFO planted where the log goes, with nobody reading it (or somebody
// who is): the open must not block and the line goes nowhere. The alarm
// turns a blocked open into a failure instead of a hang.
TEST(Log, RefusesAPlantedFifoWithoutBlocking) {
  const std::string path = testing::TempDir() + "tolvik-log-fifo." + std::to_string(::getpid());
  ::unlink(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  setLogPathForTesting(path.c_str());
  ::alarm(10);
  TOLVIK_LOG_INFO("default", "no reader");
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  setLogPathForTesting(path.c_str());
  TOLVIK_LOG_INFO("default", "a reader");
  ::alarm(0);
  char byte;
  EXPECT_EQ(::read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
  ::close(reader);
  ::unlink(path.c_str());
  setLogPathForTesting(test_support::testLogPath());
}

} // namespace
} // namespace tolvik
