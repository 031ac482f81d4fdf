/*
 * Creates panes through `Pane::create`, passes bytes to their stream and tears them down, with an
 * allocator that keeps a record of live blocks beside the heap. A pane has to be released through
 * the allocator that made it, and before that allocator goes, since the destructor frees whatever
 * is still on record. `PtyPair` works apart from panes: bytes put on its master are read back from
 * its slave.
 */
#include "workspace/pane/support/pane_fixture.h"

#include "emulation/terminal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <span>

namespace tolvik::workspace::testing {

PaneAllocator::~PaneAllocator() {
  // Goes to the heap directly: this class's own `deallocate` would erase from the map while it is
  // being walked.
  for (const auto& [ptr, block] : live_) heapAllocator().deallocate(ptr, block.size, block.alignment);
}

void* PaneAllocator::allocate(std::size_t size, std::size_t alignment) noexcept {
  void* ptr = heapAllocator().allocate(size, alignment);
  if (ptr != nullptr) live_.emplace(ptr, Block{size, alignment});
  return ptr;
}

void PaneAllocator::deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept {
  live_.erase(ptr);
  heapAllocator().deallocate(ptr, size, alignment);
}

Pane* makePane(Allocator& alloc, std::uint16_t cols, std::uint16_t rows, PaneKind kind,
               std::uint64_t max_scrollback) {
  emulation::Terminal::Options opts;
  opts.cols = cols;
  opts.rows = rows;
  opts.max_scrollback = max_scrollback;
  auto made = Pane::create(alloc, kind, opts);
  EXPECT_TRUE(made.has_value());
  // `EXPECT_TRUE` lets the function run on, so a failed creation needs its own way out;
  // `releasePane` accepts the null.
  if (!made) return nullptr;
  return *made;
}

void feed(Pane& pane, std::string_view bytes) {
  pane.stream.nextSlice(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void releasePane(Allocator& alloc, Pane* pane) {
  if (pane == nullptr) return;
  pane->deinit(alloc);
  Pane::destroy(alloc, pane);
}

PtyPair::PtyPair() {
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed, errno " << errno;
    return;
  }
  termios attrs{};
  tcgetattr(slave_, &attrs);
  // Raw mode also turns off line buffering; with it on, the marker, which has no line feed, would
  // not become readable.
  cfmakeraw(&attrs);
  tcsetattr(slave_, TCSANOW, &attrs);
  fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

std::string PtyPair::written() {
  static constexpr std::string_view kMarker = "<end of test bytes>";
  EXPECT_EQ(::write(master_, kMarker.data(), kMarker.size()), static_cast<ssize_t>(kMarker.size()));
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The marker may arrive split over several reads, so the end of all the text gathered is
  // compared, not the last chunk.
  while (out.size() < kMarker.size() ||
         out.compare(out.size() - kMarker.size(), kMarker.size(), kMarker) != 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "the marker did not arrive; read so far: " << out;
      return out;
    }
    pollfd fd{slave_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(slave_, buffer, sizeof buffer);
    if (got > 0) out.append(buffer, static_cast<std::size_t>(got));
  }
  out.resize(out.size() - kMarker.size());
  return out;
}

} // namespace tolvik::workspace::testing
