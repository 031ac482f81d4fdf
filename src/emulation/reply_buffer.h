#pragma once
// A reply to the program, assembled whole before it is written: a stack
// buffer of N bytes that moves to the heap when a fallback allocator is
// given and the text outgrows it. There is always a NUL after the last
// byte (not counted), as write_pty callers are promised. A text that
// cannot be assembled marks the buffer failed, and a failed reply is never
// sent.

#include "core/allocator.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace tolvik::emulation {

template <std::size_t N> class ReplyBuffer {
public:
  explicit ReplyBuffer(Allocator* fallback = nullptr) noexcept : fallback_(fallback) {}
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;
  ~ReplyBuffer() {
    if (fallback_ != nullptr) fallback_->free(heap_);
  }

  void add(std::string_view text) noexcept {
    if (failed_) return;
    // One byte stays free for the NUL.
    if (len_ + text.size() + 1 > capacity() && !grow(len_ + text.size() + 1)) {
      failed_ = true;
      return;
    }
    if (!text.empty()) std::memcpy(data() + len_, text.data(), text.size());
    len_ += text.size();
    data()[len_] = '\0';
  }
  void addDecimal(std::uint64_t value) noexcept {
    char digits[20];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    add(std::string_view(digits, ec == std::errc{} ? static_cast<std::size_t>(end - digits) : 0));
  }
  // Eight upper-case hexadecimal digits, zero padded.
  void addHex8(std::uint32_t value) noexcept {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char digits[8];
    for (int i = 7; i >= 0; --i) {
      digits[i] = kDigits[value & 0xF];
      value >>= 4;
    }
    add(std::string_view(digits, 8));
  }

  bool failed() const noexcept { return failed_; }
  std::string_view view() const noexcept { return {data(), len_}; }

private:
  char* data() noexcept { return heap_.empty() ? inline_.data() : heap_.data(); }
  const char* data() const noexcept { return heap_.empty() ? inline_.data() : heap_.data(); }
  std::size_t capacity() const noexcept { return heap_.empty() ? N : heap_.size(); }

  bool grow(std::size_t needed) noexcept {
    if (fallback_ == nullptr) return false;
    std::size_t cap = capacity() * 2;
    while (cap < needed) cap *= 2;
    auto bigger = fallback_->alloc<char>(cap);
    if (!bigger) return false;
    std::memcpy(bigger->data(), data(), len_);
    fallback_->free(heap_);
    heap_ = *bigger;
    return true;
  }

  Allocator* fallback_;
  std::array<char, N> inline_{};
  std::span<char> heap_{};
  std::size_t len_ = 0;
  bool failed_ = false;
};

} // namespace tolvik::emulation
