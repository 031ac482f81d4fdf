// The page layer under a model: every input is a bounded stream of cell,
// copy, re-layout and row operations on three small pages, each checked
// against a value model of its cells and exact reference counts (see
// tests/screen/support/page_model.h).
#include "screen/support/page_model.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvik::screen::page_model::run({data, size});
  return 0;
}
