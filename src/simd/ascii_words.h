#pragma once
// Plain ASCII text laid into 64-bit words, one word per byte, with the
// build's vector target: the store of a run of printable characters into
// the cells of a row, without decoding.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tolvik::simd {

// For the leading bytes of `src` (at most `length`) that are printable ASCII
// or DEL (0x20..0x7F), and as long as the word already at that place in
// `words` has `expect` in its `mask` bits: words[k] = base | src[k] << shift.
// Stops at the first byte or old word that fails; returns how many words
// were stored. `base` must have no bits where a shifted byte lands, and
// `expect` none outside `mask`. A zero mask (and `expect`) reads no old word.
inline std::size_t simd_store_ascii_words(const std::uint8_t* src, std::size_t length, std::uint64_t* words,
                                          std::uint64_t base, unsigned shift, std::uint64_t mask,
                                          std::uint64_t expect) noexcept;

// The forms of simd_store_ascii_words compiled in that this machine runs,
// the build's fixed target first and the one the store uses last: for tests
// that hold each of them to the same results.
using AsciiWordsStore = std::size_t (*)(const std::uint8_t*, std::size_t, std::uint64_t*, std::uint64_t,
                                        unsigned, std::uint64_t, std::uint64_t) noexcept;
struct AsciiWordsForms {
  AsciiWordsStore forms[3];
  std::size_t count;
};
AsciiWordsForms simd_ascii_words_forms() noexcept;

namespace detail {
// The form the store uses: until its first call, a function that chooses
// it, puts it here and calls it. Read inline, so that a line's store is one
// indirect call rather than a call into a function that makes it.
extern std::atomic<AsciiWordsStore> ascii_words_store;
} // namespace detail

inline std::size_t simd_store_ascii_words(const std::uint8_t* src, std::size_t length, std::uint64_t* words,
                                          std::uint64_t base, unsigned shift, std::uint64_t mask,
                                          std::uint64_t expect) noexcept {
  return detail::ascii_words_store.load(std::memory_order_relaxed)(src, length, words, base, shift, mask,
                                                                   expect);
}

} // namespace tolvik::simd
