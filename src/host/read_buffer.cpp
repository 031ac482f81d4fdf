/*
 * Stores an incomplete terminal sequence between reads and discards the tail of one that could not
 * be kept. `InputReader::feed` calls `grow` when carried bytes fill the buffer; if that fails, it
 * passes them to `startIfString`, and later reads go through `skip` before parsing. The skipper's
 * state outlives each call, so a terminator split across reads is still found.
 */
#include "host/read_buffer.h"

#include <cstring>
#include <string_view>

namespace tolvik::host {

namespace {
constexpr std::uint8_t kEsc = 0x1b;
constexpr std::uint8_t kBel = 0x07;
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
} // namespace

// Capacity only doubles, so a bound of 5000 stops growth at 4096. On failure the old buffer and
// its bytes stay as they were.
bool ReadBuffer::grow(std::size_t carry) noexcept {
  if (allocator_ == nullptr) return false;
  const std::size_t size = capacity() * 2;
  if (size > max_size_) return false;
  auto bigger = allocator_->alloc<std::uint8_t>(size);
  if (!bigger) return false;
  std::memcpy(bigger->data(), data(), carry);
  // Must follow the copy: `data()` may point into the heap block freed here.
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
  // Emptying the span sends `data()` and `capacity()` back to the inline bytes and makes a
  // repeated release harmless.
  heap_ = {};
}

void StringSkipper::startIfString(std::span<const std::uint8_t> dropped) noexcept {
  if (dropped.size() < 2 || dropped[0] != kEsc) return;
  const std::string_view text(reinterpret_cast<const char*>(dropped.data()), dropped.size());
  if (text.substr(0, kPasteStart.size()) == kPasteStart) {
    mode_ = Mode::paste;
    // The end marker may have begun in the dropped bytes.
    matched_ = 0;
    // Longest prefix first: dropped bytes ending in ESC [ 2 0 give 4, so `skip` expects '1' next.
    for (std::size_t n = kPasteEnd.size() - 1; n > 0; --n) {
      if (text.size() >= kPasteStart.size() + n && text.substr(text.size() - n) == kPasteEnd.substr(0, n)) {
        matched_ = n;
        break;
      }
    }
    return;
  }
  switch (dropped[1]) {
  case ']':
  case 'P':
  case 'X':
  case '^':
  case '_': break;
  // Other sequences, such as CSI, start no skipping; their later bytes are parsed as input.
  default: return;
  }
  mode_ = Mode::string;
  after_esc_ = dropped.back() == kEsc;
}

std::size_t StringSkipper::skip(std::span<const std::uint8_t> bytes) noexcept {
  std::size_t i = 0;
  if (mode_ == Mode::paste) {
    while (i < bytes.size()) {
      if (matched_ == 0) {
        // Only an ESC can begin the marker: jump to the next one.
        const void* esc = std::memchr(bytes.data() + i, kEsc, bytes.size() - i);
        if (esc == nullptr) return bytes.size();
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(esc) - bytes.data());
      }
      const auto b = static_cast<char>(bytes[i++]);
      if (b == kPasteEnd[matched_]) {
        if (++matched_ == kPasteEnd.size()) {
          mode_ = Mode::none;
          matched_ = 0;
          return i;
        }
      } else {
        // The marker's ESC occurs only at its start.
        matched_ = b == static_cast<char>(kEsc) ? 1 : 0;
      }
    }
    // Input ran out before the marker completed; paste mode and `matched_` carry over to the next
    // read.
    return i;
  }
  while (mode_ == Mode::string && i < bytes.size()) {
    const std::uint8_t b = bytes[i++];
    if (after_esc_ || b == kBel) mode_ = Mode::none; // ESC and its follower, or BEL, end it
    else after_esc_ = b == kEsc;
  }
  return i;
}

} // namespace tolvik::host
