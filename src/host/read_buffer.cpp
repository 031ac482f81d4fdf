#include "host/read_buffer.h"

#include <cstring>

namespace tolvik::host {

namespace {
constexpr std::uint8_t kEsc = 0x1b;
constexpr std::uint8_t kBel = 0x07;
} // namespace

bool ReadBuffer::grow(std::size_t carry) noexcept {
  if (allocator_ == nullptr) return false;
  const std::size_t size = capacity() * 2;
  if (size > max_size_) return false;
  auto bigger = allocator_->alloc<std::uint8_t>(size);
  if (!bigger) return false;
  std::memcpy(bigger->data(), data(), carry);
  release();
  heap_ = *bigger;
  return true;
}

void ReadBuffer::shrink(std::size_t carry) noexcept {
  if (heap_.empty() || carry >= inline_.size()) return; // a full inline buffer could not be read into
  std::memcpy(inline_.data(), heap_.data(), carry);
  release();
}

void ReadBuffer::release() noexcept {
  if (!heap_.empty()) allocator_->free(heap_);
  heap_ = {};
}

void StringSkipper::startIfString(std::span<const std::uint8_t> dropped) noexcept {
  if (dropped.size() < 2 || dropped[0] != kEsc) return;
  switch (dropped[1]) {
  case ']': case 'P': case 'X': case '^': case '_': break;
  default: return;
  }
  active_ = true;
  after_esc_ = dropped.back() == kEsc;
}

std::size_t StringSkipper::skip(std::span<const std::uint8_t> bytes) noexcept {
  std::size_t i = 0;
  while (active_ && i < bytes.size()) {
    const std::uint8_t b = bytes[i++];
    if (after_esc_ || b == kBel) active_ = false; // ESC and its follower, or BEL, end it
    else after_esc_ = b == kEsc;
  }
  return i;
}

} // namespace tolvik::host
