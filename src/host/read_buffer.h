#pragma once
// The tty reader's buffer. Reads go into 1024 inline bytes; an incomplete
// sequence that fills them (a long clipboard reply, most often) moves to a
// heap buffer that doubles until the sequence completes or reaches the upper
// bound. Past that bound the sequence is dropped, and when it was a string
// (OSC, DCS, SOS, PM, APC) the rest of it is skipped up to its terminator, so
// that clipboard text never reaches a shell as typed keys.

#include "core/allocator.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvik::host {

class ReadBuffer {
public:
  static constexpr std::size_t kInlineSize = 1024;

  // `allocator` may be null: then the buffer never grows.
  ReadBuffer(Allocator* allocator, std::size_t max_size) noexcept
      : allocator_(allocator), max_size_(max_size) {}
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer() { release(); }

  std::uint8_t* data() noexcept { return heap_.empty() ? inline_.data() : heap_.data(); }
  const std::uint8_t* data() const noexcept { return heap_.empty() ? inline_.data() : heap_.data(); }
  std::size_t capacity() const noexcept { return heap_.empty() ? inline_.size() : heap_.size(); }
  std::size_t maxSize() const noexcept { return max_size_; }

  // The buffer is full of the `carry` bytes of one incomplete sequence: make
  // room for more. False when it may not grow (bound reached, no memory).
  bool grow(std::size_t carry) noexcept;
  // Back to the inline bytes once what is carried leaves room in them.
  void shrink(std::size_t carry) noexcept;

private:
  void release() noexcept;

  Allocator* allocator_;
  std::size_t max_size_;
  std::array<std::uint8_t, kInlineSize> inline_{};
  std::span<std::uint8_t> heap_;
};

// Skips the rest of a dropped string up to and including its terminator
// (BEL, or ESC and the byte after it), or the rest of a dropped bracketed
// paste up to and including its end marker, across reads.
class StringSkipper {
public:
  // Starts skipping when `dropped` begins a string sequence or a paste.
  void startIfString(std::span<const std::uint8_t> dropped) noexcept;
  bool active() const noexcept { return mode_ != Mode::none; }
  bool inPaste() const noexcept { return mode_ == Mode::paste; }
  // Stops skipping (the host terminal went quiet inside a dropped paste
  // whose end never came).
  void stop() noexcept {
    mode_ = Mode::none;
    matched_ = 0;
  }
  // How many bytes at the front of `bytes` still belong to the string.
  std::size_t skip(std::span<const std::uint8_t> bytes) noexcept;

private:
  enum class Mode : std::uint8_t { none, string, paste };
  Mode mode_ = Mode::none;
  bool after_esc_ = false;  // string: the last byte skipped was an ESC
  std::size_t matched_ = 0; // paste: bytes of the end marker seen so far
};

} // namespace tolvik::host
