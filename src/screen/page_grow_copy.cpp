// Whole-page copy for capacity growth. The row copy adds each cell's style
// (and looks up each linked cell's entry by value, hashing its uri) in the
// new page; growing a page of dense colour that way re-adds every run of
// every row, several times over as the style capacity doubles. Into an
// empty page, though, what those additions hand out is fixed by the order
// in which the old ids first appear: the first cell of an old id adds its
// value exactly as the row copy would, and every later cell of that id
// only raises the count of the id the first one got. So the first cell of
// each old id takes the row copy's own steps, later cells take one count,
// and everything else (the cells in their order, graphemes, the row
// headers) goes exactly as in the row copy, which makes the sets, maps and
// allocators come out as the row copy leaves them.
#include "screen/page_grow_copy.h"

#include "core/assert.h"
#include "screen/wyhash.h"

#include <array>
#include <cstring>
#include <optional>

namespace tolvik::screen {

namespace {

// Old ids of a set -> the id the first cell holding one got here (0: none
// yet). Every 16-bit id indexes it; only ids below the old set's capacity
// are ever remembered, so only those entries are cleared.
template <std::size_t N> struct IdMemo {
  std::array<std::uint16_t, N> ids; // entries at or past `limit` are never read
  std::uint32_t limit = 0;

  void reset(std::uint32_t capacity) noexcept {
    limit = capacity < N ? capacity : static_cast<std::uint32_t>(N);
    std::memset(ids.data(), 0, limit * sizeof(std::uint16_t));
  }
  std::uint16_t known(std::uint16_t old_id) const noexcept { return old_id < limit ? ids[old_id] : 0; }
  void remember(std::uint16_t old_id, std::uint16_t id) noexcept {
    if (old_id < limit) ids[old_id] = id;
  }
};

// A cell with no style, cluster or link: copied as it is.
constexpr std::uint64_t kStyleBits = std::uint64_t{0xFFFF} << Cell::kStyleId;
constexpr bool plain(Cell c) noexcept {
  return (c.bits & (kStyleBits | Cell::kHyperlinkBit)) == 0 &&
         c.contentTag() != ContentTag::codepoint_grapheme;
}

// What a block of cells holds: `rich` is zero when every cell is plain, and
// `placeholder` whether any is a placeholder. Read two cells to a vector
// register with no branch per cell: a cluster's tag (1) is the one with its
// low bit set and the next clear, and the masked placeholder bits xor their
// value are zero only for a placeholder, which taking one off wraps to the
// top bit.
struct BlockScan {
  std::uint64_t rich = 0;
  bool placeholder = false;
};
template <std::size_t N> BlockScan scanBlock(const Cell* cells) noexcept {
  static_assert(static_cast<int>(ContentTag::codepoint_grapheme) == 1 && N % 2 == 0);
  using Pair = std::uint64_t __attribute__((vector_size(16)));
  Pair styled{};
  Pair tags{};
  Pair placeholder{};
  for (std::size_t k = 0; k < N; k += 2) {
    Pair bits;
    std::memcpy(&bits, cells + k, sizeof bits);
    styled |= bits & (kStyleBits | Cell::kHyperlinkBit);
    tags |= bits & ~(bits >> 1);
    placeholder |= ((bits & Cell::kPlaceholderMask) ^ Cell::kPlaceholderBits) - 1u;
  }
  return {styled[0] | styled[1] | ((tags[0] | tags[1]) & 1u), ((placeholder[0] | placeholder[1]) >> 63) != 0};
}

// The largest hyperlink set a page lays out: 65,535 bytes of 48-byte entries.
constexpr std::uint32_t kMaxLinkIds = HyperlinkSet::layout(0xFFFF / kHyperlinkEntryBytes).cap;

// The old page's link ids by cell, from one walk of its link map in slot
// order: the copy then reads them in cell order instead of probing the map
// (mostly a cache miss) for every linked cell. Pages of more cells than it
// holds look their links up in the map.
class LinkIdsByCell {
public:
  static constexpr std::uint32_t kMaxCells = 65536;

  // Fills it from `src`'s map; false (and nothing to read) when the page has
  // no links or more cells than fit. Only the cells of the rows in use are
  // read, so only their entries are cleared: a page grows long before its
  // rows are all in use.
  bool fill(const Page& src) noexcept {
    ready_ = false;
    const PageLayout l = Page::layout(src.capacity);
    const std::uint64_t cells = l.cells_size / sizeof(Cell);
    const std::byte* sb = src.base();
    if (src.hyperlink_map.count(sb) == 0 || cells > kMaxCells) return false;
    cells_start_ = l.cells_start;
    std::uint64_t lo = cells;
    std::uint64_t hi = 0;
    for (std::uint16_t y = 0; y < src.size.rows; ++y) {
      const std::uint64_t first = (src.getRow(y)->cells().offset - cells_start_) / sizeof(Cell);
      lo = first < lo ? first : lo;
      hi = first + src.size.cols > hi ? first + src.size.cols : hi;
    }
    TOLVIK_ASSERT(hi <= cells);
    if (lo >= hi || hi > cells) return false;
    // Id 0 for a cell without an entry: it reads as the failed lookup would.
    std::memset(ids_.data() + lo, 0, (hi - lo) * sizeof(std::uint16_t));
    src.hyperlink_map.forEach(sb, [this, lo, hi](std::uint32_t key, std::uint16_t id) noexcept {
      const std::uint64_t at = key - cells_start_;
      TOLVIK_ASSERT(key >= cells_start_ && at % sizeof(Cell) == 0);
      if (key >= cells_start_ && at / sizeof(Cell) >= lo && at / sizeof(Cell) < hi)
        ids_[at / sizeof(Cell)] = id;
    });
    ready_ = true;
    return true;
  }
  bool ready() const noexcept { return ready_; }
  // The old link id of the cell at `key` (its offset in the old page), 0 for none.
  std::uint16_t at(std::uint32_t key) const noexcept { return ids_[(key - cells_start_) / sizeof(Cell)]; }

private:
  std::array<std::uint16_t, kMaxCells> ids_; // entries of cells outside the rows in use are never read
  std::uint64_t cells_start_ = 0;
  bool ready_ = false;
};

class PageRowsCopy {
public:
  PageRowsCopy(Page& dst, const Page& src) noexcept : dst_(dst), src_(src) {
    styles_.reset(src.styles.capacity());
    links_.reset(src.hyperlink_set.capacity());
    link_ids_.fill(src);
  }

  Result<void> run() noexcept {
    const std::uint16_t cols = src_.size.cols;
    // The row copy takes every destination row's cells for writing.
    if (src_.size.rows > 0) dst_.noteCellsWritten();
    const std::byte* src_base = src_.base();
    std::byte* dst_base = dst_.base();
    for (std::uint16_t y = 0; y < src_.size.rows; ++y) {
      const Row* src_row = src_.getRow(y);
      Row* dst_row = dst_.getRow(y);
      // A whole-row copy: the source's flags, the destination's own cells.
      dst_row->bits = (src_row->bits & Row::kFlagsMask) | (dst_row->bits & ~Row::kFlagsMask);
      const Cell* src_cells = src_row->cells().ptr(src_base);
      Cell* dst_cells = dst_row->cells().ptr(dst_base);
      if (!src_row->managedMemory()) {
        std::memcpy(static_cast<void*>(dst_cells), src_cells, std::size_t{cols} * sizeof(Cell));
        continue;
      }
      if (!src_row->grapheme() && !src_row->hyperlink()) {
        TOLVIK_TRY(copyStyledRow(dst_row, dst_cells, src_cells, cols));
        continue;
      }
      TOLVIK_TRY(copyManagedRow(dst_row, dst_cells, src_cells, cols));
    }
    return {};
  }

private:
  // Cells of one style in a row take their references together, as one
  // count at the end of the run.
  struct StyleRun {
    std::uint16_t src = 0; // the old style of the run, 0 for none
    std::uint16_t dst = 0;
    std::uint32_t more = 0; // references of the run's cells not yet counted
  };

  // All or nothing: a count that cannot take the whole run fails the copy.
  // A run of one cell has its reference already.
  Result<void> endRun(StyleRun& run) noexcept {
    if (run.more == 0) return {};
    std::byte* const b = dst_.base();
    if (run.more > std::uint32_t{StyleSet::kMaxRefs} - dst_.styles.refCount(b, run.dst))
      return fail(Error::StyleSetOutOfMemory);
    dst_.styles.useMany(b, run.dst, run.more);
    run.more = 0;
    return {};
  }

  // A cell of the old style `style_id` takes its id here: counted with the
  // run when it continues it, else the run ends and a new one starts.
  Result<void> restyle(Cell& cell, std::uint16_t style_id, StyleRun& run) noexcept {
    if (style_id == run.src) {
      run.more += 1;
    } else {
      TOLVIK_TRY(endRun(run));
      const auto id = styleFor(style_id);
      if (!id) return fail(id.error());
      run.src = style_id;
      run.dst = *id;
    }
    cell.setStyleId(run.dst);
    return {};
  }

  // A row whose cells hold styles but no cluster or link (its flags say
  // so): what copyManagedRow does for it, in one pass without the tests
  // for the other two.
  Result<void> copyStyledRow(Row* dst_row, Cell* dst, const Cell* src, std::uint16_t cols) noexcept {
    StyleRun run;
    bool styled = false;
    bool placeholder = false;
    for (std::uint16_t x = 0; x < cols; ++x) {
      Cell cell = src[x];
      TOLVIK_ASSERT(!cell.hasGrapheme() && !cell.hyperlink());
      if (const std::uint16_t style_id = cell.styleId(); style_id != 0) {
        styled = true;
        TOLVIK_TRY(restyle(cell, style_id, run));
      }
      dst[x] = cell;
      placeholder |= cell.isKittyPlaceholder();
    }
    TOLVIK_TRY(endRun(run));
    if (styled) dst_row->setStyled(true);
    if (placeholder) dst_row->setKittyVirtualPlaceholder(true);
    return {};
  }

  // A row holding styles, graphemes or links. Cells of one style in a row
  // take their references together, as one count at the end of the run;
  // so do the cells of one link.
  Result<void> copyManagedRow(Row* dst_row, Cell* dst, const Cell* src, std::uint16_t cols) noexcept {
    StyleRun run;
    bool styled = false;
    bool placeholder = false;
    // Copies the cell at x and moves x past it, or past the run of linked
    // cells it starts.
    const auto copyCell = [&](std::uint16_t& x) noexcept -> Result<void> {
      Cell cell = src[x];
      if (plain(cell)) {
        dst[x] = cell;
        placeholder |= cell.isKittyPlaceholder();
        x += 1;
        return {};
      }
      if (cell.hasGrapheme() || cell.hyperlink()) {
        TOLVIK_TRY(endRun(run));
        run.src = 0;
        if (!cell.hasGrapheme() && link_ids_.ready()) return copyLinkRun(dst_row, dst, src, x, cols);
        TOLVIK_TRY(copyRichCell(dst_row, &dst[x], &src[x]));
        x += 1;
        return {};
      }
      if (const std::uint16_t style_id = cell.styleId(); style_id != 0) {
        styled = true;
        TOLVIK_TRY(restyle(cell, style_id, run));
      }
      dst[x] = cell;
      placeholder |= cell.isKittyPlaceholder();
      x += 1;
      return {};
    };
    // Most cells of a row with a cluster or a link are plain text:
    // a block of them is tested without a branch per cell and copied whole.
    constexpr std::uint16_t kBlock = 8;
    std::uint16_t x = 0;
    while (cols - x >= kBlock) {
      const BlockScan block = scanBlock<kBlock>(src + x);
      if (block.rich == 0) {
        std::memcpy(static_cast<void*>(dst + x), src + x, kBlock * sizeof(Cell));
        placeholder |= block.placeholder;
        x = static_cast<std::uint16_t>(x + kBlock);
        continue;
      }
      // Cell by cell to the block's end (a link's run may go past it).
      for (const auto end = static_cast<std::uint16_t>(x + kBlock); x < end;) TOLVIK_TRY(copyCell(x));
    }
    while (x < cols) TOLVIK_TRY(copyCell(x));
    TOLVIK_TRY(endRun(run));
    if (styled) dst_row->setStyled(true);
    if (placeholder) dst_row->setKittyVirtualPlaceholder(true);
    return {};
  }

  // The linked cells from x on that hold the same old link and no cluster,
  // each as copyRichCell copies it, with one lookup of the link for all of
  // them: the row copy's lookup by value finds for every later cell the id
  // the first one got. Moves x past them.
  Result<void> copyLinkRun(Row* dst_row, Cell* dst, const Cell* src, std::uint16_t& x,
                           std::uint16_t cols) noexcept {
    const std::uint32_t src_key = src_.cellOffset(src + x);
    const std::uint16_t old_id = link_ids_.at(src_key);
    // A linked cell has an entry, and entries name live ids.
    TOLVIK_ASSERT(old_id != 0);
    if (old_id == 0) {
      TOLVIK_TRY(copyRichCell(dst_row, &dst[x], &src[x]));
      x += 1;
      return {};
    }
    const std::uint16_t first = x;
    auto end = static_cast<std::uint16_t>(x + 1);
    while (end < cols && src[end].hyperlink() && !src[end].hasGrapheme() &&
           link_ids_.at(src_key + static_cast<std::uint32_t>((end - first) * sizeof(Cell))) == old_id)
      end += 1;
    const auto cells = static_cast<std::uint32_t>(end - first);
    // The map here has at least the old one's slots, and each of the old
    // entries becomes at most one here: the run's insertions cannot fail, so
    // the lookup comes first and then the entries, in the cells' order, at
    // once.
    TOLVIK_TRY(linkMapHasRoom(cells));
    const auto got = linkFor(old_id);
    if (!got) return fail(got.error());
    const std::uint16_t id = *got;
    dst_.hyperlink_map.insertNewRun(dst_.base(), dst_.cellOffset(dst + first), cells, sizeof(Cell), id);
    for (; x < end; ++x) {
      const Cell cell = src[x];
      Cell copy = cell;
      copy.setStyleId(0);
      dst[x] = copy;
      TOLVIK_TRY(styleCopied(dst_row, &dst[x], cell));
    }
    dst_row->setHyperlink(true);
    // The first cell's reference came with the lookup.
    if (cells > 1) {
      std::byte* base = dst_.base();
      if (cells - 1 > std::uint32_t{HyperlinkSet::kMaxRefs} - dst_.hyperlink_set.refCount(base, id))
        return fail(Error::HyperlinkSetOutOfMemory);
      dst_.hyperlink_set.useMany(base, id, cells - 1);
    }
    return {};
  }

  // The id here for the old style `src_id`: what the row copy's addWithId
  // gives its first cell, one more reference to that id for the others
  // (what the same call does once the value is in the set).
  Result<std::uint16_t> styleFor(std::uint16_t src_id) noexcept {
    std::byte* b = dst_.base();
    if (const std::uint16_t known = styles_.known(src_id); known != 0) {
      if (!dst_.styles.use(b, known)) return fail(Error::StyleSetOutOfMemory);
      return known;
    }
    // The old page's live styles are distinct, so nothing here equals one
    // not seen before: addWithId would find nothing and add it.
    // With as many slots here as there, the old item's home slot is the
    // value's home here: no need to hash it again.
    // Nothing is released here during the copy, so the set has no dead items.
    const std::byte* sb = src_.base();
    const auto added = dst_.styles.addAbsentUnreleased(
        b, src_.styles.get(sb, src_id),
        same_style_slots_ ? std::optional<std::uint32_t>{src_.styles.homeOf(sb, src_id)} : std::nullopt);
    if (!added) {
      return fail(added.error() == Error::NeedsRehash ? Error::StyleSetNeedsRehash
                                                      : Error::StyleSetOutOfMemory);
    }
    styles_.remember(src_id, *added);
    return *added;
  }

  // The id here for the old link `src_id`, its reference counted: what the
  // row copy's lookup by value and copy of the entry give its first cell;
  // for the others that lookup finds the id the first one got.
  Result<std::uint16_t> linkFor(std::uint16_t src_id) noexcept {
    std::byte* b = dst_.base();
    if (const std::uint16_t known = links_.known(src_id); known != 0) {
      if (!dst_.hyperlink_set.use(b, known)) return fail(Error::HyperlinkSetOutOfMemory);
      return known;
    }
    // As with styles, a link not seen before is absent here: the lookup
    // finds nothing, and the copy of its entry is added under a new id.
    auto copy = src_.hyperlinkEntry(src_id).dupe(src_, dst_);
    if (!copy) return fail(Error::StringAllocOutOfMemory);
    const auto added = same_link_slots_
                           ? dst_.hyperlink_set.addAbsentAt(dst_.hyperlinkContext(), *copy,
                                                            src_.hyperlink_set.homeOf(src_.base(), src_id))
                           : dst_.hyperlink_set.addAbsent(dst_.hyperlinkContext(), *copy);
    if (!added) {
      copy->free(dst_);
      return fail(added.error() == Error::NeedsRehash ? Error::HyperlinkSetNeedsRehash
                                                      : Error::HyperlinkSetOutOfMemory);
    }
    links_.remember(src_id, *added);
    return *added;
  }

  // A cell with a grapheme or a link, in the row copy's order: the plain
  // cell, its cluster, its link, its style.
  Result<void> copyRichCell(Row* dst_row, Cell* dst, const Cell* src) noexcept {
    Cell plain = *src;
    plain.setStyleId(0);
    plain.setHyperlink(false);
    if (plain.hasGrapheme()) plain.setContentTag(ContentTag::codepoint);
    *dst = plain;

    // Both maps are keyed by the cell's offset, which is the same in both
    // pages while the source's rows are in their own order: one hash then
    // serves the lookup there and the insertion here.
    const std::uint32_t src_key = src_.cellOffset(src);
    const std::uint32_t dst_key = dst_.cellOffset(dst);
    const std::uint64_t src_hash = wyhashU32(src_key);
    const std::uint64_t dst_hash = dst_key == src_key ? src_hash : wyhashU32(dst_key);
    std::byte* b = dst_.base();
    const std::byte* sb = src_.base();
    if (src->hasGrapheme()) {
      // Page.setGraphemes, with the hash taken.
      const auto slot = src_.grapheme_map.findHashed(sb, src_key, src_hash);
      TOLVIK_ASSERT(slot.has_value());
      if (slot) {
        const std::span<const std::uint32_t> cps = src_.grapheme_map.valueAt(sb, *slot).in(sb);
        if (!cps.empty()) {
          const auto slice = dst_.grapheme_alloc.alloc(b, cps.size());
          if (!slice) return fail(Error::GraphemeAllocOutOfMemory);
          Page::storeGraphemes(slice->offset.ptr(b), cps);
          if (!dst_.grapheme_map.insertNewHashed(b, dst_key, *slice, dst_hash)) {
            dst_.grapheme_alloc.free(b, *slice);
            return fail(Error::GraphemeMapOutOfMemory);
          }
          dst->setContentTag(ContentTag::codepoint_grapheme);
          dst_row->setGrapheme(true);
        }
      }
    }
    if (src->hyperlink()) {
      std::uint16_t old_id = 0;
      if (link_ids_.ready()) {
        old_id = link_ids_.at(src_key);
      } else if (const auto slot = src_.hyperlink_map.findHashed(sb, src_key, src_hash)) {
        old_id = src_.hyperlink_map.valueAt(sb, *slot);
      }
      // A linked cell has an entry, and entries name live ids.
      TOLVIK_ASSERT(old_id != 0);
      if (old_id != 0) {
        TOLVIK_TRY(linkMapHasRoom());
        const auto id = linkFor(old_id);
        if (!id) return fail(id.error());
        insertLink(dst_key, *id, dst_hash);
        dst->setHyperlink(true);
        dst_row->setHyperlink(true);
      }
    }
    return styleCopied(dst_row, dst, *src);
  }

  // The row copy checks the map for room before it looks the link up:
  // here for `cells` new entries.
  Result<void> linkMapHasRoom(std::uint32_t cells = 1) const noexcept {
    const std::byte* b = dst_.base();
    if (dst_.hyperlink_map.capacity(b) - dst_.hyperlink_map.count(b) < cells)
      return fail(Error::HyperlinkMapOutOfMemory);
    return {};
  }

  // Page.setHyperlink of a copied cell, which has no link here yet: its
  // offset is absent, so the entry is a new one (the map has room, checked
  // before the lookup).
  void insertLink(std::uint32_t dst_key, std::uint16_t id, std::uint64_t dst_hash) noexcept {
    [[maybe_unused]] const auto added =
        dst_.hyperlink_map.insertNewHashed(dst_.base(), dst_key, id, dst_hash);
    TOLVIK_ASSERT(added.has_value());
  }

  // The last of the row copy's steps for the copy `dst` of the old cell
  // `src`: its style, and the row's flags of both.
  Result<void> styleCopied(Row* dst_row, Cell* dst, Cell src) noexcept {
    if (const std::uint16_t style_id = src.styleId(); style_id != 0) {
      dst_row->setStyled(true);
      const auto id = styleFor(style_id);
      if (!id) return fail(id.error());
      dst->setStyleId(*id);
    }
    if (dst->isKittyPlaceholder()) dst_row->setKittyVirtualPlaceholder(true);
    return {};
  }

  Page& dst_;
  const Page& src_;
  const bool same_style_slots_ = dst_.styles.sameSlots(src_.styles);
  const bool same_link_slots_ = dst_.hyperlink_set.sameSlots(src_.hyperlink_set);
  IdMemo<65536> styles_;
  IdMemo<kMaxLinkIds> links_;
  LinkIdsByCell link_ids_;
};

} // namespace

Result<void> copyPageRows(Page& dst, const Page& src) noexcept {
  TOLVIK_ASSERT(&dst != &src);
  TOLVIK_ASSERT(dst.size == src.size);
  TOLVIK_ASSERT(dst.styles.living == 0 && dst.hyperlink_set.living == 0);
  dst.pause_integrity_checks += 1;
  PageRowsCopy copy(dst, src);
  const Result<void> copied = copy.run();
  dst.pause_integrity_checks -= 1;
  return copied;
}

} // namespace tolvik::screen
