#include "screen/bitmap_alloc.h"

#include "core/assert.h"

#include <algorithm>
#include <bit>

namespace tolvik::screen::bitmap {

namespace {
constexpr std::uint64_t kAll = ~std::uint64_t{0};

// Bits [from, from + n) of a word, n <= 64 - from.
constexpr std::uint64_t bitRange(std::uint64_t from, std::uint64_t n) noexcept {
  const std::uint64_t low = n >= 64 ? kAll : (std::uint64_t{1} << n) - 1;
  return low << from;
}
} // namespace

namespace {
// Bit j survives when chunks j .. j + n - 1 of the word are free (1 <= n <= 64):
// each step doubles the run a surviving bit stands for, up to n.
constexpr std::uint64_t runStarts(std::uint64_t word, std::uint64_t n) noexcept {
  std::uint64_t m = word;
  std::uint64_t covered = 1;
  while (covered < n && m != 0) {
    const std::uint64_t step = covered < n - covered ? covered : n - covered;
    m &= m >> step;
    covered += step;
  }
  return m;
}

// Runs longer than one word, from word `i` on: they start at the top of a
// word and run on into the following words.
std::optional<std::uint64_t> findLongRun(std::uint64_t* words, std::uint64_t count, std::uint64_t n,
                                         std::uint64_t i) noexcept {
  while (i < count) {
    const auto head = static_cast<std::uint64_t>(std::countl_one(words[i]));
    if (head == 0) {
      ++i;
      continue;
    }
    std::uint64_t rest = n - head;
    std::uint64_t j = i + 1;
    bool fits = true;
    while (rest > 64) {
      if (j >= count) return std::nullopt;
      if (words[j] != kAll) {
        fits = false;
        break;
      }
      rest -= 64;
      ++j;
    }
    if (fits) {
      if (j >= count) return std::nullopt;
      if (static_cast<std::uint64_t>(std::countr_one(words[j])) < rest) fits = false;
    }
    if (!fits) {
      i = j; // the word that failed may itself start a run
      continue;
    }
    words[i] &= ~bitRange(64 - head, head);
    for (std::uint64_t k = i + 1; k < j; ++k) words[k] = 0;
    words[j] &= ~bitRange(0, rest);
    return 64 * i + (64 - head);
  }
  return std::nullopt;
}
} // namespace

std::optional<std::uint64_t> findFreeChunks(std::uint64_t* words, std::uint64_t count, std::uint64_t n,
                                            std::uint64_t& full_below) noexcept {
  TOLVIK_ASSERT(n >= 1);
  std::uint64_t w = full_below < count ? full_below : count;
  TOLVIK_ASSERT(std::all_of(words, words + w, [](std::uint64_t word) { return word == 0; }));
  while (w < count && words[w] == 0) ++w;
  full_below = w;
  if (n > 64) return findLongRun(words, count, n, w);

  for (; w < count; ++w) {
    const std::uint64_t word = words[w];
    const std::uint64_t m = n == 1 ? word : runStarts(word, n);
    if (m == 0) continue;
    const auto j = static_cast<std::uint64_t>(std::countr_zero(m));
    const std::uint64_t left = word & ~bitRange(j, n);
    words[w] = left;
    if (left == 0 && w == full_below) full_below = w + 1;
    return 64 * w + j;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> findFreeChunks(std::uint64_t* words, std::uint64_t count,
                                            std::uint64_t n) noexcept {
  std::uint64_t from = 0;
  return findFreeChunks(words, count, n, from);
}

void freeChunks(std::uint64_t* words, std::uint64_t first, std::uint64_t n) noexcept {
  std::uint64_t w = first / 64;
  std::uint64_t bit = first % 64;
  while (n > 0) {
    const std::uint64_t take = n < 64 - bit ? n : 64 - bit;
    TOLVIK_ASSERT((words[w] & bitRange(bit, take)) == 0); // freeing a free chunk
    words[w] |= bitRange(bit, take);
    n -= take;
    bit = 0;
    ++w;
  }
}

std::uint64_t countFree(const std::uint64_t* words, std::uint64_t count) noexcept {
  std::uint64_t free = 0;
  for (std::uint64_t w = 0; w < count; ++w) free += static_cast<std::uint64_t>(std::popcount(words[w]));
  return free;
}

} // namespace tolvik::screen::bitmap
