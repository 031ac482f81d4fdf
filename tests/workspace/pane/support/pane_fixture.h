#pragma once
// Pane records for workspace tests, built without a shell: a `Terminal` of
// the pane's grid and its `Stream`, fed bytes as the shell's output would
// be, and optionally the master side of a pseudo-terminal pair whose slave
// the test reads (what the pane writes to its shell).
//
//   PaneAllocator alloc;
//   Pane* p = makePane(alloc, 20, 5);
//   feed(*p, "\x1b]133;A;cl=line\x07$ ");
//   releasePane(alloc, p);

#include "core/allocator.h"
#include "workspace/pane/pane.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvik::workspace::testing {

// A heap allocator that remembers its live blocks and frees those still
// live when it goes. Panes are released with `Pane::deinit`, whose job it is
// to free what they hold; this keeps the tests leak-free whatever that
// release leaves, so they test the layout and the keys, not the release.
class PaneAllocator final : public Allocator {
public:
  PaneAllocator() = default;
  PaneAllocator(const PaneAllocator&) = delete;
  PaneAllocator& operator=(const PaneAllocator&) = delete;
  ~PaneAllocator();

  void* allocate(std::size_t size, std::size_t alignment) noexcept override;
  void deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept override;

  std::size_t liveBlocks() const noexcept { return live_.size(); }

private:
  struct Block {
    std::size_t size;
    std::size_t alignment;
  };
  std::unordered_map<void*, Block> live_;
};

// A pane record of the given kind whose terminal has a cols x rows grid
// (its `cols` and `rows` set to match); fails the test when it cannot be had.
Pane* makePane(Allocator& alloc, std::uint16_t cols, std::uint16_t rows, PaneKind kind = PaneKind::terminal,
               std::uint64_t max_scrollback = 1024 * 1024);
// The pane's shell output: through its stream, as the main thread feeds it.
void feed(Pane& pane, std::string_view bytes);
// `Pane::deinit`, then `Pane::destroy`, as the workspace releases a pane.
void releasePane(Allocator& alloc, Pane* pane);

// A pseudo-terminal pair: the pane writes to the master, the test reads the
// slave, which is raw so that the bytes arrive as written.
class PtyPair {
public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  // Everything written to the master so far: a marker is written after it
  // and the slave read up to the marker (a test failure after a safety
  // deadline), so that "nothing was written" needs no waiting on a clock.
  std::string written();

private:
  int master_ = -1;
  int slave_ = -1;
};

} // namespace tolvik::workspace::testing
