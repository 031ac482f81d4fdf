#include "workspace/image/image_alloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <vector>

namespace tolvik::workspace {
namespace {

// Maps every block from the kernel without reserving it, so blocks near
// the cap cost address space only; counts what is live.
class MappingAllocator final : public Allocator {
public:
  void* allocate(std::size_t size, std::size_t) noexcept override {
    void* p =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    live += size;
    ++blocks;
    return p;
  }
  void deallocate(void* ptr, std::size_t size, std::size_t) noexcept override {
    ::munmap(ptr, size);
    live -= size;
    --blocks;
  }
  std::size_t live = 0;
  std::size_t blocks = 0;
};

// One process-wide table: the tests run in order on one installed allocator.
MappingAllocator& mapped() {
  static MappingAllocator instance;
  return instance;
}

class ImageAllocTest : public ::testing::Test {
protected:
  void SetUp() override { installImageAllocator(mapped()); }
  void TearDown() override {
    releaseImageAllocator();
    EXPECT_EQ(mapped().live, 0u) << "the table and every block went back";
  }
};

TEST_F(ImageAllocTest, HooksBehaveAsMallocReallocAndFree) {
  auto* a = static_cast<unsigned char*>(imageAlloc(100));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % alignof(std::max_align_t), 0u);
  for (int i = 0; i < 100; ++i) a[i] = static_cast<unsigned char>(i);
  auto* b = static_cast<unsigned char*>(imageRealloc(a, 5000));
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(b[i], i);
  auto* c = static_cast<unsigned char*>(imageRealloc(b, 10));
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(c[i], i);
  EXPECT_EQ(imageAllocStats().live_bytes, 10u);
  EXPECT_EQ(imageAllocStats().live_blocks, 1u);

  void* fresh = imageRealloc(nullptr, 32);
  ASSERT_NE(fresh, nullptr);
  int foreign = 0;
  imageFree(&foreign); // not one of ours: ignored
  EXPECT_EQ(imageRealloc(&foreign, 8), nullptr);
  imageFree(nullptr);
  imageFree(fresh);
  imageFree(c);
  EXPECT_EQ(imageAllocStats().live_blocks, 0u);
  EXPECT_EQ(imageAllocStats().live_bytes, 0u);
}

TEST_F(ImageAllocTest, TheTableKeepsManyBlocksApart) {
  std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  for (std::size_t i = 0; i < 500; ++i) {
    auto* p = static_cast<unsigned char*>(imageAlloc(i + 1));
    ASSERT_NE(p, nullptr);
    std::memset(p, static_cast<int>(i & 0xFF), i + 1);
    blocks.emplace_back(p, i + 1);
  }
  // Free every other one, then grow the rest: each keeps its own bytes.
  for (std::size_t i = 0; i < blocks.size(); i += 2) imageFree(blocks[i].first);
  for (std::size_t i = 1; i < blocks.size(); i += 2) {
    auto* p = static_cast<unsigned char*>(imageRealloc(blocks[i].first, blocks[i].second * 3));
    ASSERT_NE(p, nullptr);
    for (std::size_t k = 0; k < blocks[i].second; ++k) ASSERT_EQ(p[k], i & 0xFF) << i;
    blocks[i].first = p;
  }
  EXPECT_EQ(imageAllocStats().live_blocks, 250u);
  // The rest is left live: the release at shutdown frees it (TearDown).
}

TEST_F(ImageAllocTest, NothingBeyondTheCapIsHandedOut) {
  const std::size_t refused = imageAllocStats().refused;
  EXPECT_EQ(imageAlloc(kImageAllocCap + 1), nullptr);
  void* big = imageAlloc(kImageAllocCap - 4096);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(imageAlloc(8192), nullptr);
  void* small = imageAlloc(1024);
  ASSERT_NE(small, nullptr);
  // A realloc that would pass the cap fails and leaves the block alone.
  EXPECT_EQ(imageRealloc(small, 8192), nullptr);
  EXPECT_EQ(imageAllocStats().live_bytes, kImageAllocCap - 4096 + 1024);
  EXPECT_EQ(imageAllocStats().refused, refused + 3);
  imageFree(big);
  EXPECT_NE(imageRealloc(small, 8192), nullptr) << "room again once the big block is gone";
}

TEST_F(ImageAllocTest, ThreadsShareTheTable) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      std::vector<void*> mine;
      for (int i = 0; i < 2000; ++i) {
        mine.push_back(imageAlloc(static_cast<std::size_t>(16 + (i + t) % 64)));
        if (i % 3 == 0) {
          imageFree(mine.back());
          mine.pop_back();
        }
      }
      for (void* p : mine) imageFree(p);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(imageAllocStats().live_blocks, 0u);
  EXPECT_EQ(imageAllocStats().live_bytes, 0u);
}

} // namespace
} // namespace tolvik::workspace
