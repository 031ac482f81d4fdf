// Page integrity verification: cells, row flags, side maps and reference
// counts must agree. Every operation that changes a page runs the check at
// its end (see assertIntegrity), so a broken invariant is caught at the
// operation that broke it rather than much later when the damage shows.
#include "core/arena.h"
#include "core/log.h"
#include "screen/page.h"

#include <cstdio>
#include <cstdlib>

namespace tolvik::screen {

namespace {

// An id that a cell holds but that names no live item cannot be counted; the
// tables below would be indexed out of range. The check treats it as a
// broken precondition, ending the process without a log line of its own.
[[noreturn]] void deadIdCrash(const char* what, unsigned y, unsigned x, unsigned id) noexcept {
  std::fprintf(stderr, "page integrity: %s id %u at y=%u x=%u is not live\n", what, id, y, x);
  std::abort();
}

// Cells per id. Ids are dense (below the set's item capacity), so the
// id -> count table is an array indexed by id.
struct IdCounts {
  std::span<std::uint64_t> counts;

  static Result<IdCounts> create(Allocator& alloc, std::uint32_t ids) noexcept {
    if (ids == 0) return IdCounts{};
    auto table = alloc.alloc<std::uint64_t>(ids);
    if (!table) return fail(Error::OutOfMemory);
    return IdCounts{*table};
  }
  void destroy(Allocator& alloc) noexcept { alloc.free(counts); }
};

// Frees both tables on every return path.
struct Tables {
  Allocator& alloc;
  IdCounts styles;
  IdCounts links;
  ~Tables() {
    styles.destroy(alloc);
    links.destroy(alloc);
  }
};

} // namespace

Result<void> Page::verifyIntegrity(Allocator& scratch) const noexcept {
  if (pause_integrity_checks != 0) return {};

  if (size.rows == 0) {
    TOLVIK_LOG_WARN("page", "page integrity violation zero row count");
    return fail(Error::ZeroRowCount);
  }
  if (size.cols == 0) {
    TOLVIK_LOG_WARN("page", "page integrity violation zero col count");
    return fail(Error::ZeroColCount);
  }

  auto style_counts = IdCounts::create(scratch, styles.capacity());
  if (!style_counts) return fail(style_counts.error());
  Tables tables{scratch, *style_counts, {}};
  auto link_counts = IdCounts::create(scratch, hyperlink_set.capacity());
  if (!link_counts) return fail(link_counts.error());
  tables.links = *link_counts;

  const std::byte* b = base();
  const bool graphemes_mapped = grapheme_map.count(b) != 0;
  const bool links_mapped = hyperlink_map.count(b) != 0;
  std::uint64_t grapheme_cells = 0;

  for (std::uint16_t y = 0; y < size.rows; ++y) {
    const Row* row = getRow(y);
    const std::span<const Cell> row_cells = getCells(row);
    bool row_has_grapheme = false;
    for (std::uint16_t x = 0; x < size.cols; ++x) {
      const Cell& c = row_cells[x];
      const std::uint32_t offset = cellOffset(&c);

      if (c.hasGrapheme()) {
        if (!grapheme_map.find(b, offset)) {
          TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=%u grapheme data missing", unsigned{y},
                          unsigned{x});
          return fail(Error::MissingGraphemeData);
        }
        grapheme_cells += 1;
        row_has_grapheme = true;
      } else if (graphemes_mapped && grapheme_map.find(b, offset)) {
        TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=%u cell not marked as grapheme", unsigned{y},
                        unsigned{x});
        return fail(Error::UnmarkedGraphemeCell);
      }

      if (const std::uint16_t id = c.styleId(); id != 0) {
        if (!styles.isLive(b, id)) deadIdCrash("style", y, x, id);
        if (!row->styled()) {
          TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=%u row not marked as styled", unsigned{y},
                          unsigned{x});
          return fail(Error::UnmarkedStyleRow);
        }
        tables.styles.counts[id] += 1;
      }

      if (c.hyperlink()) {
        const auto slot = hyperlink_map.find(b, offset);
        if (!slot) {
          TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=%u hyperlink data missing", unsigned{y},
                          unsigned{x});
          return fail(Error::MissingHyperlinkData);
        }
        if (!row->hyperlink()) {
          TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=%u row not marked as hyperlink",
                          unsigned{y}, unsigned{x});
          return fail(Error::UnmarkedHyperlinkRow);
        }
        const std::uint16_t id = hyperlink_map.valueAt(b, *slot);
        if (!hyperlink_set.isLive(b, id)) deadIdCrash("hyperlink", y, x, id);
        tables.links.counts[id] += 1;
      } else if (links_mapped && hyperlink_map.find(b, offset)) {
        TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=%u cell not marked as hyperlink",
                        unsigned{y}, unsigned{x});
        return fail(Error::UnmarkedHyperlinkCell);
      }

      switch (c.wide()) {
      case Wide::spacer_tail:
        if (x == 0) {
          TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=0 spacer tail at start", unsigned{y});
          return fail(Error::InvalidSpacerTailLocation);
        }
        if (row_cells[x - 1].wide() != Wide::wide) {
          TOLVIK_LOG_WARN("page", "page integrity violation y=%u x=%u spacer tail not following wide",
                          unsigned{y}, unsigned{x});
          return fail(Error::InvalidSpacerTailLocation);
        }
        break;
      case Wide::spacer_head:
        if (x != size.cols - 1) {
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
  }

  // Every grapheme cell found its own entry above, so only a map whose
  // recorded size is short of its entries fails here; more entries than
  // cells are tolerated.
  const std::uint64_t entries = grapheme_map.count(b);
  if (grapheme_cells > entries) {
    TOLVIK_LOG_WARN("page", "page integrity violation grapheme count mismatch expected=%llu actual=%llu",
                    static_cast<unsigned long long>(grapheme_cells),
                    static_cast<unsigned long long>(entries));
    return fail(Error::InvalidGraphemeCount);
  }

  // Counts above the cells are allowed: the cursor's style and hyperlink hold
  // references of their own, and so can an interrupted copy.
  for (std::size_t id = 0; id < tables.styles.counts.size(); ++id) {
    const std::uint64_t held = tables.styles.counts[id];
    if (held == 0) continue;
    const std::uint16_t refs = styles.refCount(b, static_cast<std::uint16_t>(id));
    if (refs < held) {
      TOLVIK_LOG_WARN("page",
                      "page integrity violation style ref count mismatch id=%zu expected=%llu actual=%u", id,
                      static_cast<unsigned long long>(held), unsigned{refs});
      return fail(Error::MismatchedStyleRef);
    }
  }
  for (std::size_t id = 0; id < tables.links.counts.size(); ++id) {
    const std::uint64_t held = tables.links.counts[id];
    if (held == 0) continue;
    const std::uint16_t refs = hyperlink_set.refCount(b, static_cast<std::uint16_t>(id));
    if (refs < held) {
      TOLVIK_LOG_WARN("page",
                      "page integrity violation hyperlink ref count mismatch id=%zu expected=%llu actual=%u",
                      id, static_cast<unsigned long long>(held), unsigned{refs});
      return fail(Error::MismatchedHyperlinkRef);
    }
  }
  return {};
}

void Page::verifyIntegrityOrCrash() const noexcept {
  if (pause_integrity_checks != 0) return;
  Arena scratch(heapAllocator());
  const auto checked = verifyIntegrity(scratch);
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
