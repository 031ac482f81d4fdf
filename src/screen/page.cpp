#include "screen/page.h"

#include "core/assert.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace tolvik::screen {

namespace {

// Page.init after the cell area: what the layout reads before it writes is
// zeroed (the set tables and items, bitmaps and map metadata by their own
// init, every row header here). The chunk areas, map keys and values and
// the padding between regions are written before they are read, so a block
// recycled from another page (a third of it chunk areas) needs no more.
Page layOut(std::span<std::byte> block, const Capacity& cap, const PageLayout& l) noexcept {
  Page page;
  page.memory = block.first(l.total_size);
  page.capacity = cap;
  page.size = {cap.cols, cap.rows};
  page.rows = Offset<Row>{static_cast<std::uint32_t>(l.rows_start)};
  page.cells = Offset<Cell>{static_cast<std::uint32_t>(l.cells_start)};

  std::byte* base = page.base();
  Row* rows = page.rows.ptr(base);
  const std::uint64_t row_bytes = std::uint64_t{cap.cols} * sizeof(Cell);
  for (std::uint32_t y = 0; y < cap.rows; ++y) {
    rows[y].bits = 0;
    rows[y].setCells(Offset<Cell>{static_cast<std::uint32_t>(l.cells_start + y * row_bytes)});
  }

  const auto at = [](std::uint64_t offset) { return static_cast<std::uint32_t>(offset); };
  page.styles = StyleSet::init(base, at(l.styles_start), l.styles_layout);
  page.grapheme_alloc = GraphemeAlloc::init(base, at(l.grapheme_alloc_start), l.grapheme_alloc_layout);
  page.grapheme_map = GraphemeMap::init(base, at(l.grapheme_map_start), l.grapheme_map_layout);
  page.string_alloc = StringAlloc::init(base, at(l.string_alloc_start), l.string_alloc_layout);
  page.hyperlink_set = HyperlinkSet::init(base, at(l.hyperlink_set_start), l.hyperlink_set_layout);
  page.hyperlink_map = HyperlinkMap::init(base, at(l.hyperlink_map_start), l.hyperlink_map_layout);
  return page;
}

// The layout of `cap`, which `block` must hold at the page alignment.
PageLayout layoutIn([[maybe_unused]] std::span<std::byte> block, const Capacity& cap) noexcept {
  const PageLayout l = pageLayout(cap);
  TOLVIK_ASSERT(l.representable());
  TOLVIK_ASSERT(block.size() >= l.total_size);
  TOLVIK_ASSERT(reinterpret_cast<std::uintptr_t>(block.data()) % kPageAlign == 0);
  return l;
}

} // namespace

Page Page::init(std::span<std::byte> block, const Capacity& cap) noexcept {
  const PageLayout l = layoutIn(block, cap);
  std::memset(block.data() + l.cells_start, 0, l.cells_size);
  return layOut(block, cap, l);
}

Page Page::initForCopy(std::span<std::byte> block, const Capacity& cap, std::uint16_t rows,
                       std::uint16_t cols) noexcept {
  const PageLayout l = layoutIn(block, cap);
  TOLVIK_ASSERT(rows <= cap.rows && cols <= cap.cols);
  const std::uint64_t row_bytes = std::uint64_t{cap.cols} * sizeof(Cell);
  std::byte* cells = block.data() + l.cells_start;
  if (cols < cap.cols) {
    for (std::uint16_t y = 0; y < rows; ++y)
      std::memset(cells + y * row_bytes + std::uint64_t{cols} * sizeof(Cell), 0,
                  row_bytes - cols * sizeof(Cell));
  }
  // The rows past the copied ones are cleared as they come into use
  // (appendRow), as a recycled page's are: a page grown for its styles or
  // links is often far from full, and zeroing all of its block costs more
  // than the copy.
  Page page = layOut(block, cap, l);
  if (rows < cap.rows) {
    page.written_cols = cap.cols;
    page.stale_cols = cap.cols;
  }
  return page;
}

Page Page::initZeroed(std::span<std::byte> block, const Capacity& cap) noexcept {
  const PageLayout l = layoutIn(block, cap);
  // A block wrongly claimed zero would show stale cells as text. Checked
  // builds read a word of every 4096 bytes and the last one (every word under
  // the slow page checks); reading backs the memory the claim lets release
  // builds leave alone.
  if constexpr (kChecksEnabled) {
    const std::byte* cells = block.data() + l.cells_start;
    const auto zero_at = [cells](std::uint64_t at) {
      std::uint64_t word;
      std::memcpy(&word, cells + at, sizeof(word));
      return word == 0;
    };
    constexpr std::uint64_t kWord = sizeof(std::uint64_t);
    const std::uint64_t step = slowPageChecks() ? kWord : 4096;
    bool zero = l.cells_size < kWord || zero_at(l.cells_size - kWord);
    for (std::uint64_t at = 0; zero && at + kWord <= l.cells_size; at += step) zero = zero_at(at);
    TOLVIK_ASSERT(zero);
  }
  return layOut(block, cap, l);
}

Page Page::reinit(const Page& old, std::span<std::byte> block, const Capacity& cap) noexcept {
  TOLVIK_ASSERT(block.data() == old.memory.data());
  if (old.capacity != cap) return init(block, cap);
  // The same capacity lays the cell area out where it was, so its cells
  // beyond the columns the old page wrote in are zero already, and those
  // within them are cleared a row at a time as the rows come into use.
  const std::uint16_t cols = old.written_cols;
  TOLVIK_ASSERT(old.cellAreaBlankFrom(cols));
  const PageLayout l = pageLayout(cap);
  TOLVIK_ASSERT(block.size() >= l.total_size);
  Page page = layOut(block, cap, l);
  page.written_cols = cols;
  page.stale_cols = cols;
  return page;
}

Row* Page::appendRow() noexcept {
  TOLVIK_ASSERT(size.rows < capacity.rows);
  Row* row = getRow(size.rows);
  if (const std::uint16_t stale = appendRowUncleared(); stale != 0)
    std::memset(static_cast<void*>(row->cells().ptr(base())), 0, std::size_t{stale} * sizeof(Cell));
  return row;
}

bool Page::cellAreaBlankFrom(std::uint16_t x) const noexcept {
  const PageLayout l = pageLayout(capacity);
  const Cell* row = reinterpret_cast<const Cell*>(base() + l.cells_start);
  for (std::uint32_t y = 0; y < capacity.rows; ++y, row += capacity.cols) {
    for (std::uint32_t c = x; c < capacity.cols; ++c) {
      if (row[c] != Cell{}) return false;
    }
  }
  return true;
}

Row* Page::rowOfCell(const Cell* cell) noexcept {
  const std::uint32_t row_bytes = std::uint32_t{capacity.cols} * std::uint32_t{8};
  const std::uint32_t block = (cellOffset(cell) - cells.offset) / row_bytes;
  const Offset<Cell> row_cells{cells.offset + block * row_bytes};
  // Row headers may have been rotated: find the one that owns the block. The
  // usual case, an unrotated page, is the first guess.
  Row* guess = block < capacity.rows ? getRow(static_cast<std::uint16_t>(block)) : nullptr;
  if (guess != nullptr && guess->cells() == row_cells) return guess;
  for (std::uint16_t y = 0; y < capacity.rows; ++y) {
    if (getRow(y)->cells() == row_cells) return getRow(y);
  }
  TOLVIK_ASSERT(false); // every cell belongs to a row
  return getRow(0);
}

Result<std::span<std::byte>> Page::allocBlock(Allocator& alloc, std::uint64_t size) noexcept {
  TOLVIK_ASSERT(size % kPageAlign == 0);
  auto bytes = alloc.allocMappedBytes(size, kPageAlign);
  if (!bytes) return fail(bytes.error());
  return std::span<std::byte>(static_cast<std::byte*>(*bytes), size);
}

void Page::freeBlock(Allocator& alloc, std::span<std::byte> block) noexcept {
  alloc.freeMappedBytes(block.data(), block.size(), kPageAlign);
}

Result<std::span<std::byte>> Page::resizeBlock(Allocator& alloc, std::span<std::byte> block,
                                               std::uint64_t size) noexcept {
  TOLVIK_ASSERT(size % kPageAlign == 0);
  void* resized = alloc.resizeMapped(block.data(), block.size(), size, kPageAlign);
  if (resized == nullptr) return fail(Error::OutOfMemory);
  return std::span<std::byte>(static_cast<std::byte*>(resized), size);
}

Result<Page> Page::create(Allocator& alloc, const Capacity& cap) noexcept {
  const PageLayout l = pageLayout(cap);
  if (!l.representable()) return fail(Error::OutOfMemory);
  auto block = allocBlock(alloc, l.total_size);
  if (!block) return fail(block.error());
  return init(*block, cap);
}

void Page::deinit(Allocator& alloc) noexcept {
  freeBlock(alloc, memory);
  memory = {};
}

const Style& Page::styleOf(std::uint16_t id) const noexcept {
  static constexpr Style kDefault{};
  if (id == 0) return kDefault;
  return styles.get(base(), id);
}

std::optional<std::span<const std::uint32_t>> Page::lookupGrapheme(const Cell* cell) const noexcept {
  const auto slice = grapheme_map.get(base(), cellOffset(cell));
  if (!slice) return std::nullopt;
  return slice->in(base());
}

std::optional<std::uint16_t> Page::lookupHyperlink(const Cell* cell) const noexcept {
  return hyperlink_map.get(base(), cellOffset(cell));
}

namespace {
// One bit per possible 16-bit id: 8 KiB, on the stack.
struct IdBitset {
  std::uint64_t words[65536 / 64];
  void clear() noexcept { std::memset(words, 0, sizeof(words)); }
  // Sets the bit; true when it was clear.
  bool set(std::uint16_t id) noexcept {
    std::uint64_t& w = words[id / 64];
    const std::uint64_t bit = std::uint64_t{1} << (id % 64);
    const bool fresh = (w & bit) == 0;
    w |= bit;
    return fresh;
  }
};

// ceil(n / 0.8125): the requested size whose set holds n items.
std::uint64_t setRequestFor(std::uint64_t n) noexcept { return (n * 16 + 12) / 13; }

std::uint32_t saturate32(std::uint64_t v) noexcept {
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}
} // namespace

Capacity Page::exactRowCapacity(std::uint16_t y_start, std::uint16_t y_end) const noexcept {
  TOLVIK_ASSERT(y_start < y_end && y_end <= size.rows);
  IdBitset seen;
  seen.clear();

  std::uint64_t distinct_styles = 0;
  std::uint64_t grapheme_bytes = 0;
  for (std::uint16_t y = y_start; y < y_end; ++y) {
    for (const Cell& cell : getCells(getRow(y))) {
      if (cell.styleId() != 0 && seen.set(cell.styleId())) distinct_styles += 1;
      if (cell.hasGrapheme()) {
        if (const auto cps = lookupGrapheme(&cell)) grapheme_bytes += alignForward(cps->size() * 4, 16);
      }
    }
  }

  seen.clear();
  std::uint64_t distinct_links = 0;
  std::uint64_t linked_cells = 0;
  std::uint64_t string_bytes = 0;
  for (std::uint16_t y = y_start; y < y_end; ++y) {
    for (const Cell& cell : getCells(getRow(y))) {
      if (!cell.hyperlink()) continue;
      linked_cells += 1;
      const auto id = lookupHyperlink(&cell);
      if (!id || !seen.set(*id)) continue;
      distinct_links += 1;
      const HyperlinkEntry& entry = hyperlinkEntry(*id);
      string_bytes += alignForward(entry.uri.len, 32);
      if (entry.kind == HyperlinkEntry::IdKind::explicit_)
        string_bytes += alignForward(entry.explicit_id.len, 32);
    }
  }

  // The counts come from a page whose own sets and map held them, so the
  // clamped sizes below still lay out sets and a map large enough for them.
  const std::uint64_t style_request = distinct_styles == 0 ? 0 : setRequestFor(distinct_styles + 1);
  const std::uint64_t link_set = distinct_links == 0 ? 0 : setRequestFor(distinct_links + 1);
  std::uint64_t entries = link_set;
  if (linked_cells != 0) {
    const std::uint64_t for_map = (linked_cells + 15) / 16;
    if (for_map > entries) entries = for_map;
  }
  const std::uint64_t max_entries = 0xFFFF / kHyperlinkEntryBytes;
  if (entries > max_entries) entries = max_entries;

  Capacity cap;
  cap.cols = size.cols;
  cap.rows = static_cast<std::uint16_t>(y_end - y_start);
  cap.styles = style_request > 0xFFFF ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(style_request);
  cap.hyperlink_bytes = static_cast<std::uint16_t>(entries * kHyperlinkEntryBytes);
  cap.grapheme_bytes = saturate32(grapheme_bytes);
  cap.string_bytes = saturate32(string_bytes);
  return cap;
}

// One header kept aside and the rest moved in one copy: std::rotate swaps
// element by element for a type with a default member initializer.
void Page::rotateRows(std::uint16_t y_start, std::uint16_t y_end, bool down) noexcept {
  static_assert(std::is_trivially_copyable_v<Row>);
  TOLVIK_ASSERT(y_start <= y_end && y_end <= size.rows);
  if (y_end - y_start < 2) return;
  Row* const first = getRow(y_start);
  const auto moved = static_cast<std::size_t>(y_end - y_start - 1);
  if (down) {
    const Row kept = first[moved];
    std::memmove(static_cast<void*>(first + 1), first, moved * sizeof(Row));
    first[0] = kept;
  } else {
    const Row kept = first[0];
    std::memmove(static_cast<void*>(first), first + 1, moved * sizeof(Row));
    first[moved] = kept;
  }
}

} // namespace tolvik::screen
