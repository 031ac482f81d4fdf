#include "screen/wyhash.h"

namespace tolvik::screen {

using namespace wyhash_detail;

namespace {

// The last step for inputs of more than 16 bytes: `p` points at the final
// 1..48 bytes (`len` of them), with at least 16 - len readable bytes before.
std::uint64_t finishLong(std::uint64_t seed, const std::uint8_t* p, std::size_t len,
                         std::uint64_t total) noexcept {
  std::size_t i = len;
  while (i > 16) {
    seed = mix(read8(p) ^ kSecret[1], read8(p + 8) ^ seed);
    i -= 16;
    p += 16;
  }
  std::uint64_t a = read8(p + i - 16) ^ kSecret[1];
  std::uint64_t b = read8(p + i - 8) ^ seed;
  mum(a, b);
  return mix(a ^ kSecret[0] ^ total, b ^ kSecret[1]);
}

std::uint64_t finishShort(std::uint64_t seed, const std::uint8_t* p, std::size_t len) noexcept {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (len >= 4) {
    const std::size_t quarter = (len >> 3) << 2;
    a = read4(p) << 32 | read4(p + quarter);
    b = read4(p + len - 4) << 32 | read4(p + len - 4 - quarter);
  } else if (len > 0) {
    a = static_cast<std::uint64_t>(p[0]) << 16 | static_cast<std::uint64_t>(p[len >> 1]) << 8 | p[len - 1];
  }
  a ^= kSecret[1];
  b ^= seed;
  mum(a, b);
  return mix(a ^ kSecret[0] ^ len, b ^ kSecret[1]);
}

} // namespace

std::uint64_t wyhash(std::span<const std::uint8_t> bytes, std::uint64_t seed) noexcept {
  const std::uint8_t* p = bytes.data();
  std::size_t len = bytes.size();
  seed ^= mix(seed ^ kSecret[0], kSecret[1]);
  if (len <= 16) return finishShort(seed, p, len);
  std::size_t i = len;
  if (i > 48) {
    std::uint64_t see1 = seed;
    std::uint64_t see2 = seed;
    do {
      seed = mix(read8(p) ^ kSecret[1], read8(p + 8) ^ seed);
      see1 = mix(read8(p + 16) ^ kSecret[2], read8(p + 24) ^ see1);
      see2 = mix(read8(p + 32) ^ kSecret[3], read8(p + 40) ^ see2);
      p += 48;
      i -= 48;
    } while (i > 48);
    seed ^= see1 ^ see2;
  }
  return finishLong(seed, p, i, len);
}

Wyhash::Wyhash(std::uint64_t seed) noexcept {
  const std::uint64_t s = seed ^ mix(seed ^ kSecret[0], kSecret[1]);
  state_[0] = state_[1] = state_[2] = s;
}

void Wyhash::round(const std::uint8_t* block) noexcept {
  for (int i = 0; i < 3; ++i) {
    state_[i] = mix(read8(block + 16 * i) ^ kSecret[i + 1], read8(block + 16 * i + 8) ^ state_[i]);
  }
}

// A 48-byte block is consumed only once more input follows it, because the
// one-shot form keeps the last 1..48 bytes for its tail. When that tail is
// shorter than 16 bytes, the tail read reaches back into the block before it,
// so those bytes are kept at the end of the buffer.
void Wyhash::update(std::span<const std::uint8_t> bytes) noexcept {
  const std::uint8_t* in = bytes.data();
  const std::size_t len = bytes.size();
  total_len_ += len;
  if (len <= sizeof(buf_) - buf_len_) {
    if (len > 0) std::memcpy(buf_ + buf_len_, in, len);
    buf_len_ += len;
    return;
  }
  std::size_t i = 0;
  if (buf_len_ > 0) {
    i = sizeof(buf_) - buf_len_;
    std::memcpy(buf_ + buf_len_, in, i);
    round(buf_);
    buf_len_ = 0;
  }
  while (i + 48 < len) {
    round(in + i);
    i += 48;
  }
  const std::size_t rest = len - i;
  if (rest < 16 && i >= 48) {
    const std::size_t keep = 16 - rest;
    std::memcpy(buf_ + sizeof(buf_) - keep, in + i - keep, keep);
  }
  std::memcpy(buf_, in + i, rest);
  buf_len_ = rest;
}

std::uint64_t Wyhash::final() const noexcept {
  if (total_len_ <= 16) return finishShort(state_[0], buf_, buf_len_);
  const std::uint64_t seed = state_[0] ^ state_[1] ^ state_[2];
  if (buf_len_ >= 16) return finishLong(seed, buf_, buf_len_, total_len_);
  std::uint8_t scratch[16];
  const std::size_t keep = 16 - buf_len_;
  std::memcpy(scratch, buf_ + sizeof(buf_) - keep, keep);
  std::memcpy(scratch + keep, buf_, buf_len_);
  return finishLong(seed, scratch + keep, buf_len_, total_len_);
}

} // namespace tolvik::screen
