// The formatter's in-memory writer and pin map: growable arrays from an
// explicit allocator that report failure instead of losing bytes silently.
#include "screen/formatter.h"

#include <cstring>
#include <utility>

namespace tolvik::screen {

namespace {

// The capacity for `needed` items: at least doubling, so appends are
// amortised O(1); 0 when `needed` cannot be represented.
std::size_t grownCapacity(std::size_t current, std::size_t needed, std::size_t item_size) noexcept {
  // Item counts above this limit would overflow size_t once multiplied by item_size.
  const std::size_t max_items = static_cast<std::size_t>(-1) / item_size;
  // This test also lets the loop below end: a needed count within the limit is reached at the
  // latest when cap is clamped to max_items.
  if (needed > max_items) return 0;
  // Example: current 0 and needed 100 start at 64 and double once to 128.
  std::size_t cap = current < 64 ? 64 : current;
  while (cap < needed) cap = cap > max_items / 2 ? max_items : cap * 2;
  return cap;
}

} // namespace

// ---- BufferWriter ----

BufferWriter::BufferWriter(BufferWriter&& other) noexcept
    : alloc_(other.alloc_), buf_(std::exchange(other.buf_, {})), len_(std::exchange(other.len_, 0)) {}

BufferWriter& BufferWriter::operator=(BufferWriter&& other) noexcept {
  if (this != &other) {
    // The old block must go back to the allocator it came from, so it is freed before alloc_ is
    // replaced.
    deinit();
    alloc_ = other.alloc_;
    buf_ = std::exchange(other.buf_, {});
    len_ = std::exchange(other.len_, 0);
  }
  return *this;
}

void BufferWriter::deinit() noexcept {
  alloc_->free(buf_);
  buf_ = {};
  len_ = 0;
}

Result<void> BufferWriter::write(std::string_view bytes) noexcept {
  // len_ never exceeds the buffer size, so this subtraction cannot wrap, whereas len_ +
  // bytes.size() could and gets its own test next.
  if (bytes.size() > buf_.size() - len_) {
    if (bytes.size() > static_cast<std::size_t>(-1) - len_) return fail(Error::WriteFailed);
    const std::size_t cap = grownCapacity(buf_.size(), len_ + bytes.size(), 1);
    if (cap == 0) return fail(Error::WriteFailed);
    auto fresh = alloc_->alloc<char>(cap);
    if (!fresh) return fail(Error::WriteFailed);
    if (len_ > 0) std::memcpy(fresh->data(), buf_.data(), len_);
    // The old block is released only after the new one exists and holds the copy, so a failed
    // write leaves the earlier bytes and len_ as they were.
    alloc_->free(buf_);
    buf_ = *fresh;
  }
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(buf_.data() + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
  return {};
}

// ---- PinMap ----

PinMap::PinMap(PinMap&& other) noexcept
    : alloc_(other.alloc_), items_(std::exchange(other.items_, {})), len_(std::exchange(other.len_, 0)) {}

PinMap& PinMap::operator=(PinMap&& other) noexcept {
  if (this != &other) {
    deinit();
    alloc_ = other.alloc_;
    items_ = std::exchange(other.items_, {});
    len_ = std::exchange(other.len_, 0);
  }
  return *this;
}

void PinMap::deinit() noexcept {
  alloc_->free(items_);
  items_ = {};
  len_ = 0;
}

// Appends the same pin count times, and zero adds nothing. The pin is taken by value, so it
// outlives the freeing of items_ during growth.
Result<void> PinMap::append(Pin pin, std::size_t count) noexcept {
  if (count > items_.size() - len_) {
    if (count > static_cast<std::size_t>(-1) - len_) return fail(Error::OutOfMemory);
    // Capacity is counted in pins, and sizeof(Pin) keeps its size in bytes representable.
    const std::size_t cap = grownCapacity(items_.size(), len_ + count, sizeof(Pin));
    if (cap == 0) return fail(Error::OutOfMemory);
    auto fresh = alloc_->alloc<Pin>(cap);
    if (!fresh) return fail(Error::OutOfMemory);
    if (len_ > 0) std::memcpy(fresh->data(), items_.data(), len_ * sizeof(Pin));
    alloc_->free(items_);
    items_ = *fresh;
  }
  for (std::size_t i = 0; i < count; ++i) items_[len_ + i] = pin;
  len_ += count;
  return {};
}

} // namespace tolvik::screen
