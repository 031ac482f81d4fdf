#pragma once
// Iterators over a page list: runs of rows page by page (`PageIterator`),
// single rows (`RowIterator`) and the first rows of shell prompts
// (`PromptIterator`). They are plain values built by `PageList.pageIterator`,
// `PageList.rowIterator` and `PageList.promptIterator`, and stay valid only
// until the next mutation of the list.

#include "screen/pin.h"

#include <cstdint>
#include <optional>

namespace tolvik::screen {

enum class Direction : std::uint8_t {
  up = 0,   // towards the first row
  down = 1, // towards the last row
};

// Rows [start, end) of one page.
struct Chunk {
  PageListNode* node = nullptr;
  std::uint16_t start = 0;
  std::uint16_t end = 0;

  friend bool operator==(const Chunk&, const Chunk&) noexcept = default;
};

struct PageIterator {
  std::optional<Pin> row;   // the next row to hand out; none when finished
  std::optional<Pin> limit; // the last row to include; none = to the end of the list
  Direction direction = Direction::down;

  std::optional<Chunk> next() noexcept;
};

struct RowIterator {
  PageIterator page_it;
  std::optional<Chunk> chunk; // the chunk being walked
  std::uint16_t offset = 0;   // the next row inside the chunk

  // A row iterator that walks `it`'s chunks in its direction (from the start
  // of the first chunk going down, from its end going up).
  static RowIterator over(PageIterator it) noexcept;

  // Column 0 of each row in turn.
  std::optional<Pin> next() noexcept;
};

// A prompt block is a `prompt` row followed by its `prompt_continuation`
// rows; the iterator yields the first row of each block it meets (column 0).
struct PromptIterator {
  std::optional<Pin> current; // where the search continues; none when finished
  std::optional<Pin> limit;   // the last row to look at, inclusive
  Direction direction = Direction::down;

  std::optional<Pin> next() noexcept;

private:
  std::optional<Pin> nextDown() noexcept;
  std::optional<Pin> nextUp() noexcept;
  bool atLimit(const Pin& p) const noexcept { return limit && *limit == p; }
};

} // namespace tolvik::screen
