#pragma once
// wyhash, final version 4, with its default secret: the hash of the offset
// maps' keys and of hyperlink entries. `wyhash` hashes one contiguous byte
// string; `Wyhash` gives the same result for a string fed in pieces, so an
// entry whose parts live apart in page memory is hashed without a copy.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tolvik::screen {

namespace wyhash_detail {
inline constexpr std::uint64_t kSecret[4] = {0xa0761d6478bd642fULL, 0xe7037ed1a0b428dbULL,
                                             0x8ebc6af09c88c6e3ULL, 0x589965cc75374cc3ULL};

// The full 64 x 64 -> 128-bit product; both compilers provide the type.
__extension__ typedef unsigned __int128 U128;

inline void mum(std::uint64_t& a, std::uint64_t& b) noexcept {
  const U128 r = static_cast<U128>(a) * b;
  a = static_cast<std::uint64_t>(r);
  b = static_cast<std::uint64_t>(r >> 64);
}
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
  mum(a, b);
  return a ^ b;
}
inline std::uint64_t read8(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint64_t read4(const std::uint8_t* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
} // namespace wyhash_detail

std::uint64_t wyhash(std::span<const std::uint8_t> bytes, std::uint64_t seed = 0) noexcept;

// The hash of a u32 key's 4 little-endian bytes, seed 0 (the maps' key hash).
inline std::uint64_t wyhashU32(std::uint32_t key) noexcept {
  using namespace wyhash_detail;
  const std::uint64_t seed = mix(kSecret[0], kSecret[1]); // seed 0 mixed in
  const std::uint64_t k = key;
  std::uint64_t a = (k << 32 | k) ^ kSecret[1];
  std::uint64_t b = (k << 32 | k) ^ seed;
  mum(a, b);
  return mix(a ^ kSecret[0] ^ 4u, b ^ kSecret[1]);
}

class Wyhash {
public:
  explicit Wyhash(std::uint64_t seed = 0) noexcept;
  void update(std::span<const std::uint8_t> bytes) noexcept;
  std::uint64_t final() const noexcept;

private:
  void round(const std::uint8_t* block) noexcept;

  std::uint64_t state_[3];
  std::uint8_t buf_[48];
  std::size_t buf_len_ = 0;
  std::uint64_t total_len_ = 0;
};

} // namespace tolvik::screen
