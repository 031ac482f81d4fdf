#include "host/input_reader.h"

#include "core/assert.h"
#include "core/log.h"

#include <algorithm>
#include <cstring>

namespace tolvik::host {

bool InputReader::feed(std::size_t count, InputSink sink, void* context) noexcept {
  TOLVIK_ASSERT(count <= buffer_.capacity() - carry_);
  std::uint8_t* bytes = buffer_.data();
  const std::size_t length = carry_ + count;
  // A read that filled all the room left most likely stopped in the middle
  // of what the terminal wrote: an ESC at its end starts a sequence whose
  // rest is already waiting, not the Escape key. It is held back for the
  // next read.
  const bool full = count == buffer_.capacity() - carry_;
  const std::size_t parse_end = full && length > 0 && bytes[length - 1] == 0x1b ? length - 1 : length;
  std::size_t pos = 0;
  if (skipper_.active()) pos = skipper_.skip(std::span<const std::uint8_t>(bytes, length));
  bool go_on = true;
  if (pos == 0 && carry_ > 0 && !inputMayHaveEnded(std::span<const std::uint8_t>(bytes, length), searched_)) {
    pos = length; // nothing to parse yet; the whole buffer stays carried
    carry_ = length;
  } else {
    while (pos < parse_end) {
      const ParseResult result = parser_(std::span<const std::uint8_t>(bytes + pos, parse_end - pos),
                                         paste_allocator_, text_buffer_);
      if (result.consumed == 0) break; // incomplete: wait for more bytes
      TOLVIK_ASSERT(result.consumed <= parse_end - pos);
      pos += result.consumed;
      if (!sink(context, result)) {
        go_on = false;
        break;
      }
    }
    carry_ = length - pos;
    if (carry_ > 0 && pos > 0) std::memmove(bytes, bytes + pos, carry_);
  }
  searched_ = carry_;
  if (!go_on) return false;
  if (carry_ == buffer_.capacity() && !buffer_.grow(carry_)) {
    // The sequence cannot complete within the bound: drop it, or the next
    // read would have no room and return nothing forever.
    skipper_.startIfString(std::span<const std::uint8_t>(buffer_.data(), carry_));
    if (skipper_.inPaste())
      TOLVIK_LOG_WARN("default", "paste longer than %zu bytes refused", buffer_.maxSize());
    carry_ = 0;
    searched_ = 0;
  }
  buffer_.shrink(carry_);
  return true;
}

bool InputReader::pasteOpen() const noexcept {
  if (skipper_.inPaste()) return true;
  if (carry_ < kPasteStart.size()) return false;
  const std::string_view carried(reinterpret_cast<const char*>(buffer_.data()), kPasteStart.size());
  return carried == kPasteStart;
}

bool InputReader::endOpenPaste(InputSink sink, void* context) noexcept {
  if (skipper_.inPaste()) {
    skipper_.stop();
    return true;
  }
  if (!pasteOpen()) return false;
  std::string_view text(reinterpret_cast<const char*>(buffer_.data()) + kPasteStart.size(),
                        carry_ - kPasteStart.size());
  for (std::size_t n = std::min(kPasteEnd.size() - 1, text.size()); n > 0; --n) {
    if (text.substr(text.size() - n) == kPasteEnd.substr(0, n)) {
      text.remove_suffix(n);
      break;
    }
  }
  ParseResult result{std::nullopt, carry_};
  if (paste_allocator_ != nullptr) {
    if (text.empty()) {
      result.event = InputEvent{PasteText{{}, true}};
    } else if (auto copy = paste_allocator_->alloc<char>(text.size())) {
      std::memcpy(copy->data(), text.data(), text.size());
      result.event = InputEvent{PasteText{*copy, true}};
    }
  }
  carry_ = 0;
  searched_ = 0;
  buffer_.shrink(0);
  return sink(context, result);
}

bool InputReader::feedAll(std::span<const std::uint8_t> bytes, std::size_t chunk, InputSink sink,
                          void* context) noexcept {
  while (!bytes.empty()) {
    const std::span<std::uint8_t> room = space();
    const std::size_t n = std::min({room.size(), chunk, bytes.size()});
    std::memcpy(room.data(), bytes.data(), n);
    bytes = bytes.subspan(n);
    if (!feed(n, sink, context)) return false;
  }
  return true;
}

} // namespace tolvik::host
