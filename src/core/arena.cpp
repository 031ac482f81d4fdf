/*
 * Hands out memory by advancing an offset in the newest chunk, and puts a new chunk at the head of
 * the list when a request does not fit. Older chunks are not tried again, so what is left in them
 * stays unused. Blocks die together: reset leaves one chunk, deinit none.
 */
#include "core/arena.h"

#include <cstdint>

namespace tolvik {

namespace {
// Rounded up so that chunk data keeps the alignment of the chunk itself: with 8-byte pointers and
// a maximum alignment of 16, 24 becomes 32.
constexpr std::size_t kHeader =
    (sizeof(void*) * 3 + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

std::byte* chunkData(void* chunk) { return static_cast<std::byte*>(chunk) + kHeader; }
} // namespace

Arena::Chunk* Arena::newChunk(std::size_t min_size) noexcept {
  std::size_t size = min_size > chunk_size_ ? min_size : chunk_size_;
  void* raw = backing_.allocate(kHeader + size, alignof(std::max_align_t));
  if (raw == nullptr) return nullptr;
  auto* chunk = static_cast<Chunk*>(raw);
  chunk->next = head_;
  chunk->size = size;
  chunk->offset = 0;
  head_ = chunk;
  return chunk;
}

void* Arena::allocate(std::size_t size, std::size_t alignment) noexcept {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (head_ != nullptr) {
      auto base = reinterpret_cast<std::uintptr_t>(chunkData(head_));
      std::uintptr_t start = (base + head_->offset + alignment - 1) & ~(alignment - 1);
      std::size_t end = static_cast<std::size_t>(start - base) + size;
      if (end <= head_->size) {
        // Padding counts as used: from offset 5, 16 bytes aligned to 8 end at 24 and add 19.
        used_ += end - head_->offset;
        head_->offset = end;
        return reinterpret_cast<void*>(start);
      }
    }
    // The extra `alignment` bytes cover the worst padding, so the second attempt fits.
    if (newChunk(size + alignment) == nullptr) return nullptr;
  }
  return nullptr;
}

void Arena::reset() noexcept {
  if (head_ == nullptr) return;
  // Keep the oldest chunk (the last in the list): it is the steady-state size.
  Chunk* keep = head_;
  while (keep->next != nullptr) {
    Chunk* next = keep->next;
    backing_.deallocate(keep, kHeader + keep->size, alignof(std::max_align_t));
    keep = next;
  }
  keep->offset = 0;
  head_ = keep;
  used_ = 0;
}

void Arena::deinit() noexcept {
  while (head_ != nullptr) {
    Chunk* next = head_->next;
    backing_.deallocate(head_, kHeader + head_->size, alignof(std::max_align_t));
    head_ = next;
  }
  used_ = 0;
}

} // namespace tolvik
