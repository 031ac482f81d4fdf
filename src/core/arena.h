#pragma once
// A bump allocator over chunks from a backing allocator: the per-frame arena
// that drawing allocates its text from. Freeing a single block is a no-op;
// `reset` releases everything at once after each render.

#include "core/allocator.h"

#include <cstddef>

namespace tolvik {

class Arena final : public Allocator {
public:
  explicit Arena(Allocator& backing, std::size_t chunk_size = 64 * 1024) noexcept
      : backing_(backing), chunk_size_(chunk_size) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { deinit(); }

  void* allocate(std::size_t size, std::size_t alignment) noexcept override;
  void deallocate(void*, std::size_t, std::size_t) noexcept override {}

  // Keeps the first chunk for reuse and frees the others.
  void reset() noexcept;
  // Frees every chunk.
  void deinit() noexcept;

  std::size_t bytesUsed() const noexcept { return used_; }

private:
  struct Chunk {
    Chunk* next;
    std::size_t size; // usable bytes after the header
    std::size_t offset;
  };
  Chunk* newChunk(std::size_t min_size) noexcept;

  Allocator& backing_;
  std::size_t chunk_size_;
  Chunk* head_ = nullptr; // newest chunk first
  std::size_t used_ = 0;
};

} // namespace tolvik
