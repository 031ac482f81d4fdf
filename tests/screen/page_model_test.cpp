// The page layer under its model (support/page_model.h), fed the fuzz
// target's seed inputs and pseudo-random operation streams, so the ordinary
// test run checks what the fuzzer checks.
#include "support/page_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace tolvik::screen {
namespace {

TEST(PageModel, SeedInputs) {
  // From the build, not __FILE__: Ninja hands the compiler a path relative
  // to the build tree, which the test, run from build-test/tests, misses.
  const std::filesystem::path corpus = TOLVIK_PAGE_MODEL_CORPUS_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    page_model::run(bytes);
  }
}

TEST(PageModel, PseudoRandomStreams) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(4096);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    page_model::run(bytes);
  }
}

} // namespace
} // namespace tolvik::screen
