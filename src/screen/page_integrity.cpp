// Page integrity verification: cells, row flags, side maps and reference
// counts must agree. Structural operations check the whole page; cell
// operations check the rows they changed (or the whole page while the slow
// checks are on), so a broken invariant is caught at the operation that
// broke it rather than much later when the damage shows, and printing a
// character does not cost a walk over every cell of its page.
//
// Which cells the grapheme and hyperlink maps name is learnt by walking the
// maps' entries once into a bitset, not by one hash lookup per cell: the cost
// of a check does not depend on how full, or how worn, the maps are.
#include "core/log.h"
#include "screen/page.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolvik::screen {

namespace {

bool g_slow_page_checks = false;

constexpr std::uint32_t kCellBytes = sizeof(Cell);

// An id that a cell holds but that names no live item cannot be counted; the
// tables below would be indexed out of range. The check treats it as a
// broken precondition, ending the process without a log line of its own.
[[noreturn]] void deadIdCrash(const char* what, unsigned y, unsigned x, unsigned id) noexcept {
  std::fprintf(stderr, "page integrity: %s id %u at y=%u x=%u is not live\n", what, id, y, x);
  std::abort();
}

// A page must have zero cells at and right of written_cols: growth recycles
// it without clearing them.
[[noreturn, maybe_unused]] void unwrittenPageCrash() noexcept {
  std::fprintf(stderr, "page integrity: a cell was written without marking the page\n");
  std::abort();
}

// Rows out of use must be blank: growth takes them into use as they are.
// Both crashes are reached only from checks that release builds leave out.
[[noreturn, maybe_unused]] void unusedRowCrash(unsigned y, const char* what) noexcept {
  std::fprintf(stderr, "page integrity: unused row y=%u %s\n", y, what);
  std::abort();
}

// A bitset with one bit per examined cell: bit (first + x) for column x.
struct CellBits {
  std::uint64_t* words = nullptr;
  bool test(std::uint64_t bit) const noexcept { return (words[bit / 64] >> (bit % 64) & 1u) != 0; }
  void set(std::uint64_t bit) noexcept { words[bit / 64] |= std::uint64_t{1} << (bit % 64); }
};

// Cells per id over the whole page: ids are dense (below the set's item
// capacity), so the table is an array indexed by id.
struct ArrayTally {
  std::span<std::uint32_t> counts;
  void add(std::uint16_t id) noexcept { counts[id] += 1; }
  template <class F> void forEach(F&& f) const noexcept {
    for (std::size_t id = 0; id < counts.size(); ++id) {
      if (counts[id] != 0) f(static_cast<std::uint16_t>(id), counts[id]);
    }
  }
};

// Cells per id within one row, without allocation: a small open-addressing
// table on the stack. A row with more distinct ids than it holds has the
// rest left to the whole-page check.
struct RowTally {
  static constexpr std::uint32_t kSlots = 256;
  std::uint16_t ids[kSlots];
  std::uint32_t counts[kSlots];
  std::uint32_t used = 0;
  RowTally() noexcept { std::memset(ids, 0, sizeof(ids)); }
  void add(std::uint16_t id) noexcept {
    std::uint32_t slot = (id * 0x9E37u) % kSlots;
    for (std::uint32_t probed = 0; probed < kSlots; ++probed) {
      if (ids[slot] == id) {
        counts[slot] += 1;
        return;
      }
      if (ids[slot] == 0) {
        if (used * 4 >= kSlots * 3) return; // full enough: leave the id to the page check
        ids[slot] = id;
        counts[slot] = 1;
        used += 1;
        return;
      }
      slot = (slot + 1) % kSlots;
    }
  }
  template <class F> void forEach(F&& f) const noexcept {
    for (std::uint32_t slot = 0; slot < kSlots; ++slot) {
      if (ids[slot] != 0) f(ids[slot], counts[slot]);
    }
  }
};

struct Tallies {
  std::uint64_t grapheme_cells = 0;
};

// The checks of one row's cells in column order; the first failure is
// logged and returned. `g` and `l` tell which cells the grapheme and
// hyperlink maps name, from bit `first` on.
template <class Tally>
Result<void> checkRowCells(const Page& page, std::uint16_t y, CellBits g, CellBits l, std::uint64_t first,
                           Tally& styles, Tally& links, Tallies& t) noexcept {
  const std::byte* b = page.base();
  const Row* row = page.getRow(y);
  const std::span<const Cell> cells = page.getCells(row);
  const std::uint16_t cols = page.size.cols;
  // A cell with no style, link, cluster or wide part and no map entry has
  // nothing to check: the common case, skipped with one mask test.
  constexpr std::uint64_t kChecked = std::uint64_t{0xFFFF} << Cell::kStyleId |
                                     std::uint64_t{3} << Cell::kWide | std::uint64_t{1} << Cell::kHyperlink |
                                     std::uint64_t{1};
  bool row_has_grapheme = false;
  for (std::uint16_t x = 0; x < cols; ++x) {
    const Cell& c = cells[x];
    const bool mapped_grapheme = g.words != nullptr && g.test(first + x);
    const bool mapped_link = l.words != nullptr && l.test(first + x);
    if ((c.bits & kChecked) == 0 && !mapped_grapheme && !mapped_link) continue;

    if (c.hasGrapheme()) {
      if (!mapped_grapheme) {
        TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=%u grapheme data missing", unsigned{y},
                        unsigned{x});
        return fail(Error::MissingGraphemeData);
      }
      t.grapheme_cells += 1;
      row_has_grapheme = true;
    } else if (mapped_grapheme) {
      TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=%u cell not marked as grapheme", unsigned{y},
                      unsigned{x});
      return fail(Error::UnmarkedGraphemeCell);
    }

    if (const std::uint16_t id = c.styleId(); id != 0) {
      if (!page.styles.isLive(b, id)) deadIdCrash("style", y, x, id);
      if (!row->styled()) {
        TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=%u row not marked as styled", unsigned{y},
                        unsigned{x});
        return fail(Error::UnmarkedStyleRow);
      }
      styles.add(id);
    }

    if (c.hyperlink()) {
      if (!mapped_link) {
        TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=%u hyperlink data missing", unsigned{y},
                        unsigned{x});
        return fail(Error::MissingHyperlinkData);
      }
      if (!row->hyperlink()) {
        TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=%u row not marked as hyperlink", unsigned{y},
                        unsigned{x});
        return fail(Error::UnmarkedHyperlinkRow);
      }
      const std::uint16_t id = *page.hyperlink_map.get(b, page.cellOffset(&c));
      if (!page.hyperlink_set.isLive(b, id)) deadIdCrash("hyperlink", y, x, id);
      links.add(id);
    } else if (mapped_link) {
      TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=%u cell not marked as hyperlink", unsigned{y},
                      unsigned{x});
      return fail(Error::UnmarkedHyperlinkCell);
    }

    switch (c.wide()) {
    case Wide::spacer_tail:
      if (x == 0) {
        TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=0 spacer tail at start", unsigned{y});
        return fail(Error::InvalidSpacerTailLocation);
      }
      if (cells[x - 1].wide() != Wide::wide) {
        TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=%u spacer tail not following wide",
                        unsigned{y}, unsigned{x});
        return fail(Error::InvalidSpacerTailLocation);
      }
      break;
    case Wide::spacer_head:
      if (x != cols - 1) {
        TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=%u spacer head not at end", unsigned{y},
                        unsigned{x});
        return fail(Error::InvalidSpacerHeadLocation);
      }
      if (!row->wrap()) {
        TOLVIK_LOG_WARN("page", "page integrity violation y=%u spacer head not wrapped", unsigned{y});
        return fail(Error::UnwrappedSpacerHead);
      }
      break;
    case Wide::narrow:
    case Wide::wide: break;
    }
  }
  if (row_has_grapheme && !row->grapheme()) {
    TOLVIK_LOG_WARN("page", "page integrity violation y=%u grapheme data but row not marked", unsigned{y});
    return fail(Error::UnmarkedGraphemeRow);
  }
  return {};
}

// What follows the cell pass: the grapheme count and the reference counts
// (at least the cells counted; more are allowed, the cursor's style and
// hyperlink hold references of their own, and so can an interrupted copy).
template <class Tally>
Result<void> checkCounts(const Page& page, const Tally& styles, const Tally& links,
                         const Tallies& t) noexcept {
  const std::byte* b = page.base();
  const std::uint64_t entries = page.grapheme_map.count(b);
  if (t.grapheme_cells > entries) {
    TOLVIK_LOG_WARN("page", "page integrity violation grapheme count mismatch expected=%llu actual=%llu",
                    static_cast<unsigned long long>(t.grapheme_cells),
                    static_cast<unsigned long long>(entries));
    return fail(Error::InvalidGraphemeCount);
  }
  Result<void> result{};
  styles.forEach([&](std::uint16_t id, std::uint32_t held) {
    if (!result) return;
    const std::uint16_t refs = page.styles.refCount(b, id);
    if (refs < held) {
      TOLVIK_LOG_WARN("page", "page integrity violation style ref count mismatch id=%u expected=%u actual=%u",
                      unsigned{id}, held, unsigned{refs});
      result = fail(Error::MismatchedStyleRef);
    }
  });
  if (!result) return result;
  links.forEach([&](std::uint16_t id, std::uint32_t held) {
    if (!result) return;
    const std::uint16_t refs = page.hyperlink_set.refCount(b, id);
    if (refs < held) {
      TOLVIK_LOG_WARN("page",
                      "page integrity violation hyperlink ref count mismatch id=%u expected=%u actual=%u",
                      unsigned{id}, held, unsigned{refs});
      result = fail(Error::MismatchedHyperlinkRef);
    }
  });
  return result;
}

Result<void> checkSize(const Page& page) noexcept {
  if (page.size.rows == 0) {
    TOLVIK_LOG_WARN("page", "page integrity violation zero row count");
    return fail(Error::ZeroRowCount);
  }
  if (page.size.cols == 0) {
    TOLVIK_LOG_WARN("page", "page integrity violation zero col count");
    return fail(Error::ZeroColCount);
  }
  return {};
}

// Calls f(key) for every key of a map.
template <class Map, class F> void forEachKey(const Map& map, const std::byte* b, F&& f) noexcept {
  if (map.count(b) != 0) map.forEachKey(b, f);
}

// Frees the scratch tables on every return path.
struct Scratch {
  Allocator& alloc;
  std::span<std::uint32_t> style_counts{};
  std::span<std::uint32_t> link_counts{};
  std::span<std::uint64_t> bits{};
  std::span<std::uint16_t> row_of_block{};
  ~Scratch() {
    alloc.free(style_counts);
    alloc.free(link_counts);
    alloc.free(bits);
    alloc.free(row_of_block);
  }
};

} // namespace

void setSlowPageChecks(bool on) noexcept { g_slow_page_checks = on; }
bool slowPageChecks() noexcept { return g_slow_page_checks; }

Result<void> Page::verifyIntegrity(Allocator& scratch) const noexcept {
  if (pause_integrity_checks != 0) return {};
  TOLVIK_TRY(checkSize(*this));

  const std::byte* b = base();
  const std::uint64_t examined = std::uint64_t{size.rows} * size.cols;
  const std::uint64_t words = (examined + 63) / 64;
  const std::uint32_t row_bytes = std::uint32_t{capacity.cols} * kCellBytes;

  Scratch s{scratch};
  const auto take = [&](auto& span, std::uint64_t n) -> bool {
    using T = typename std::remove_reference_t<decltype(span)>::element_type;
    if (n == 0) return true;
    auto got = scratch.alloc<T>(n);
    if (!got) return false;
    span = *got;
    return true;
  };
  if (!take(s.style_counts, styles.capacity()) || !take(s.link_counts, hyperlink_set.capacity()) ||
      !take(s.bits, 2 * words) || !take(s.row_of_block, capacity.rows))
    return fail(Error::OutOfMemory);

  // Rows keep their cells when their headers are rotated (scrolling, erasing
  // the history), so a key is mapped to its row through the header that
  // points at its block of cells.
  constexpr std::uint16_t kUnused = 0xFFFF;
  std::fill(s.row_of_block.begin(), s.row_of_block.end(), kUnused);
  for (std::uint16_t y = 0; y < size.rows; ++y) {
    const std::uint32_t block = (getRow(y)->cells().offset - cells.offset) / row_bytes;
    s.row_of_block[block] = y;
  }
  CellBits g{s.bits.data()};
  CellBits l{s.bits.data() + words};
  const auto mark = [&](CellBits& bits, std::uint32_t key) {
    if (key < cells.offset || (key - cells.offset) % kCellBytes != 0) return;
    const std::uint32_t block = (key - cells.offset) / row_bytes;
    const std::uint32_t x = (key - cells.offset) % row_bytes / kCellBytes;
    if (block >= capacity.rows) return;
    const std::uint16_t y = s.row_of_block[block];
    if (y == kUnused) {
      if constexpr (kChecksEnabled) unusedRowCrash(block, "has a map entry");
      return;
    }
    if (x < size.cols) bits.set(std::uint64_t{y} * size.cols + x);
  };
  forEachKey(grapheme_map, b, [&](std::uint32_t key) { mark(g, key); });
  forEachKey(hyperlink_map, b, [&](std::uint32_t key) { mark(l, key); });

  ArrayTally style_tally{s.style_counts};
  ArrayTally link_tally{s.link_counts};
  Tallies t;
  for (std::uint16_t y = 0; y < size.rows; ++y) {
    TOLVIK_TRY(checkRowCells(*this, y, g, l, std::uint64_t{y} * size.cols, style_tally, link_tally, t));
  }
  TOLVIK_TRY(checkCounts(*this, style_tally, link_tally, t));

  if constexpr (kChecksEnabled) {
    for (std::uint32_t y = size.rows; y < capacity.rows; ++y) {
      const Row* row = getRow(static_cast<std::uint16_t>(y));
      if ((row->bits & Row::kFlagsMask) != 0) unusedRowCrash(y, "has row flags");
      // Left of stale_cols a recycled page's rows keep their old cells
      // until they are taken into use.
      const Cell* c = row->cells().ptr(b);
      for (std::uint16_t x = stale_cols; x < size.cols; ++x) {
        if (c[x] != Cell{}) unusedRowCrash(y, "has a cell that is not blank");
      }
    }
    // The columns a page claims were never written are recycled as they are.
    if (written_cols < capacity.cols && !cellAreaBlankFrom(written_cols)) unwrittenPageCrash();
    if (stale_cols > written_cols) unwrittenPageCrash();
  }
  return {};
}

Result<void> Page::verifyRowIntegrity(const Row* row) const noexcept {
  if (pause_integrity_checks != 0) return {};
  TOLVIK_TRY(checkSize(*this));
  const std::byte* b = base();
  const auto y = static_cast<std::uint16_t>(row - getRow(0));
  TOLVIK_ASSERT(y < size.rows);

  // At most 65,535 columns: 1,024 words on the stack.
  std::uint64_t g_words[1024];
  std::uint64_t l_words[1024];
  const std::size_t words = (std::size_t{size.cols} + 63) / 64;
  std::memset(g_words, 0, words * sizeof(std::uint64_t));
  std::memset(l_words, 0, words * sizeof(std::uint64_t));
  CellBits g{g_words};
  CellBits l{l_words};
  const std::uint32_t first = row->cells().offset;
  const std::uint32_t end = first + std::uint32_t{size.cols} * kCellBytes;
  const auto mark = [&](CellBits& bits, std::uint32_t key) {
    // Cell offsets are multiples of 8 from a row's first cell.
    if (key - first < end - first) bits.set((key - first) / kCellBytes);
  };
  forEachKey(grapheme_map, b, [&](std::uint32_t key) { mark(g, key); });
  forEachKey(hyperlink_map, b, [&](std::uint32_t key) { mark(l, key); });

  RowTally style_tally;
  RowTally link_tally;
  Tallies t;
  TOLVIK_TRY(checkRowCells(*this, y, g, l, 0, style_tally, link_tally, t));
  return checkCounts(*this, style_tally, link_tally, t);
}

void Page::verifyIntegrityOrCrash() const noexcept {
  if (pause_integrity_checks != 0) return;
  // The check frees each of its few tables before it returns.
  const auto checked = verifyIntegrity(heapAllocator());
  if (!checked) logPageIntegrityCrash(checked.error());
}

void Page::verifyRowIntegrityOrCrash(const Row* row) const noexcept {
  if (pause_integrity_checks != 0) return;
  if (g_slow_page_checks) {
    verifyIntegrityOrCrash();
    return;
  }
  const auto checked = verifyRowIntegrity(row);
  if (!checked) logPageIntegrityCrash(checked.error());
}

void logPageIntegrityCrash(Error err) noexcept {
  const std::string_view name = errorName(err);
  TOLVIK_LOG_ERR("page", "page integrity violation, crashing. err=error.%.*s", static_cast<int>(name.size()),
                 name.data());
  std::fputs("page integrity violation\n", stderr);
  std::abort();
}

} // namespace tolvik::screen
