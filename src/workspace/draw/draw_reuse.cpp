// Row reuse between frames (see draw_reuse.h): the draw key of a terminal
// pane, the signatures of its body rows, and the body text of the rows
// drawn again.

#include "workspace/draw/draw_reuse.h"

#include "workspace/draw/draw_internal.h"
#include "workspace/draw/theme.h"

#include "screen/formatter.h"
#include "screen/page_list.h"
#include "screen/screen.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

namespace tolvik::workspace {

void PaneRows::deinit(Allocator& alloc) noexcept {
  for (ReusedRow& row : rows) {
    row.signature.deinit(alloc);
    row.text.deinit(alloc);
    row.next.deinit(alloc);
  }
  alloc.free(rows);
  rows = {};
  key.deinit(alloc);
  scratch.deinit(alloc);
  body_key.deinit(alloc);
  tag_key.deinit(alloc);
  gutter_key.deinit(alloc);
  part_scratch.deinit(alloc);
  tag.deinit(alloc);
  pane = nullptr;
  valid = false;
  whole_valid = false;
  stamp.reset();
}

FrameReuse::~FrameReuse() {
  if (allocator == nullptr) return;
  for (PaneRows& rows : panes) rows.deinit(*allocator);
  key.deinit(*allocator);
  scratch.deinit(*allocator);
  forced.deinit(*allocator);
  written.deinit(*allocator);
  graphemes.deinit(*allocator);
}

void FrameReuse::invalidate() noexcept {
  valid = false;
  for (PaneRows& rows : panes) rows.invalidate();
}

namespace draw {

namespace {

// Keys are built field by field every frame for every pane: a field that
// fits the list's room goes in without a call.
inline Result<void> putBytes(Allocator& alloc, ByteList& out, const void* data, std::size_t size) noexcept {
  if (size <= out.capacity() - out.len) {
    if (size != 0) std::memcpy(out.buffer.data() + out.len, data, size);
    out.len += size;
    return {};
  }
  return out.append(alloc, std::string_view(static_cast<const char*>(data), size));
}

// Appends the bytes of a plain value.
template <class T> Result<void> put(Allocator& alloc, ByteList& out, const T& value) noexcept {
  static_assert(std::is_trivially_copyable_v<T> && std::has_unique_object_representations_v<T>);
  return putBytes(alloc, out, &value, sizeof value);
}

constexpr std::int32_t clampRowKey(std::uint64_t row) noexcept {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(row, std::numeric_limits<std::int32_t>::max()));
}

// Whether a body row is drawn from more than its page row: outside tty
// mode the overlay's runs and the editor's selections lie over text rows,
// found through the view's offset. Without them a row shows its page row
// alone, wherever the view stands.
bool rowsFollowOffset(const Pane& pane) noexcept {
  if (pane.mode == PaneMode::tty) return false;
  return pane.overlay_count != 0 ||
         (pane.mode == PaneMode::normal && (pane.line_selection_active || pane.char_selection_active));
}

// Everything the body of a terminal pane is drawn from but its rows' contents.
Result<void> paneKey(Allocator& alloc, ByteList& out, Pane& pane, Rect rect,
                     const host::Window& pane_window) noexcept {
  out.clear();
  TOLVIK_TRY(put(alloc, out, rect.x));
  TOLVIK_TRY(put(alloc, out, rect.y));
  TOLVIK_TRY(put(alloc, out, rect.width));
  TOLVIK_TRY(put(alloc, out, rect.height));
  TOLVIK_TRY(put(alloc, out, pane_window.width));
  TOLVIK_TRY(put(alloc, out, pane_window.height));
  TOLVIK_TRY(put(alloc, out, static_cast<std::uint8_t>(pane.mode)));
  TOLVIK_TRY(put(alloc, out, pane.rows));
  const auto screen = reinterpret_cast<std::uintptr_t>(pane.terminal.screens.active_screen);
  TOLVIK_TRY(put(alloc, out, screen));
  for (const ButtonSelection& sel : pane.button_selections) {
    TOLVIK_TRY(put(alloc, out, static_cast<std::uint8_t>(sel.state)));
    if (sel.state != SelectionState::dragging) continue;
    TOLVIK_TRY(put(alloc, out, sel.start_col));
    TOLVIK_TRY(put(alloc, out, sel.end_col));
    TOLVIK_TRY(put(alloc, out, sel.start_row));
    TOLVIK_TRY(put(alloc, out, sel.end_row));
  }
  const bool follow = rowsFollowOffset(pane);
  TOLVIK_TRY(put(alloc, out, follow));
  if (!follow) return {};
  // The rows map to text rows through the view's offset, and the overlay
  // and the editor's selections lie over them.
  const std::uint64_t offset = pane.terminal.activeScreen().pages.scrollPosition().offset;
  TOLVIK_TRY(put(alloc, out, offset));
  TOLVIK_TRY(put(alloc, out, pane.topLine()));
  const std::uint64_t runs = std::min<std::uint64_t>(pane.overlay_count, kOverlayRuns);
  TOLVIK_TRY(put(alloc, out, runs));
  for (std::size_t i = 0; i < runs; ++i) {
    const InsertionRun& run = pane.overlay_runs[i];
    TOLVIK_TRY(put(alloc, out, run.row));
    TOLVIK_TRY(put(alloc, out, run.col));
    TOLVIK_TRY(put(alloc, out, run.len));
    TOLVIK_TRY(putBytes(alloc, out, run.text.data(), std::min<std::size_t>(run.len, kOverlayRunBytes)));
  }
  if (pane.mode != PaneMode::normal) return {};
  TOLVIK_TRY(put(alloc, out, pane.line_selection_active));
  if (pane.line_selection_active) {
    TOLVIK_TRY(put(alloc, out, pane.line_selection_anchor));
    TOLVIK_TRY(put(alloc, out, pane.line_selection_end));
  }
  TOLVIK_TRY(put(alloc, out, pane.char_selection_active));
  if (pane.char_selection_active) {
    TOLVIK_TRY(put(alloc, out, pane.char_selection_anchor.row));
    TOLVIK_TRY(put(alloc, out, pane.char_selection_anchor.col));
    TOLVIK_TRY(put(alloc, out, pane.cursor_row));
    TOLVIK_TRY(put(alloc, out, pane.cursor_col));
  }
  return {};
}

// Bit i (from 1) set where cell i holds a style id, not 0, other than the
// id of cell i - 1; at most 64 cells. On the cells' bits under the id's
// mask, four cells a step where vector compares are at hand, and without a
// branch a cell either way.
std::uint64_t styleChanges(std::span<const screen::Cell> cells) noexcept {
  constexpr std::uint64_t kIdMask = std::uint64_t{0xFFFF} << screen::Cell::kStyleId;
  static_assert(sizeof(screen::Cell) == sizeof(std::uint64_t));
  std::uint64_t changes = 0;
  std::size_t i = 1;
#if defined(__SSE4_1__)
  const __m128i mask = _mm_set1_epi64x(static_cast<long long>(kIdMask));
  const __m128i zero = _mm_setzero_si128();
  // Four cells a step, each compared with the one before it, which the
  // two vectors already hold but for the first.
  for (; i + 4 <= cells.size(); i += 4) {
    const __m128i before =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.data() + i - 1)), mask);
    const __m128i low =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.data() + i)), mask);
    const __m128i high =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.data() + i + 2)), mask);
    const __m128i middle = _mm_alignr_epi8(high, low, 8); // cells i + 1 and i + 2
    const __m128i kept_low = _mm_or_si128(_mm_cmpeq_epi64(low, before), _mm_cmpeq_epi64(low, zero));
    const __m128i kept_high = _mm_or_si128(_mm_cmpeq_epi64(high, middle), _mm_cmpeq_epi64(high, zero));
    const auto bits = (static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(kept_low))) |
                       static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(kept_high))) << 2) ^
                      0xFu;
    changes |= std::uint64_t{bits} << i;
  }
#endif
  for (; i < cells.size(); ++i) {
    const std::uint64_t id = cells[i].bits & kIdMask;
    const bool change = (id != 0) & (id != (cells[i - 1].bits & kIdMask));
    changes |= std::uint64_t{change} << i;
  }
  return changes;
}

// Bit i set where cell i's content tag (its low two bits) is `tag`; at
// most 64 cells. Eight cells a step where vector instructions are at hand:
// rows mix such cells with others at random, which no branch a cell
// predicts.
std::uint64_t cellsTagged(std::span<const screen::Cell> cells, screen::ContentTag tag) noexcept {
  constexpr std::uint64_t kTagMask = 0x3;
  const auto value = static_cast<std::uint64_t>(tag);
  static_assert(sizeof(screen::Cell) == sizeof(std::uint64_t));
  std::uint64_t found = 0;
  std::size_t i = 0;
#if defined(__SSE4_1__)
  // Each cell's tag, masked, is its low 32-bit half: packing halves to 16
  // bits twice leaves one tag a 16-bit lane, and once more one a byte.
  const __m128i masks = _mm_set1_epi64x(static_cast<long long>(kTagMask));
  const __m128i values = _mm_set1_epi8(static_cast<char>(value));
  auto tags = [&](std::size_t at) {
    return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.data() + at)), masks);
  };
  for (; i + 8 <= cells.size(); i += 8) {
    const __m128i low = _mm_packs_epi32(tags(i), tags(i + 2));
    const __m128i high = _mm_packs_epi32(tags(i + 4), tags(i + 6));
    const __m128i lanes = _mm_packs_epi32(low, high);
    const __m128i bytes = _mm_packus_epi16(lanes, lanes);
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, values))) & 0xFFu;
    found |= std::uint64_t{hits} << i;
  }
#endif
  for (; i < cells.size(); ++i) found |= std::uint64_t{(cells[i].bits & kTagMask) == value} << i;
  return found;
}

// The page row's flags (less the dirty mark), its cells, the code points of
// its clusters and the style at each cell whose style id differs from the
// cell's before it: equal signatures mean equal text and colours, whichever
// page holds the row.
// `graphemes(c)` gives the code points of the cluster at column c as
// `Page.lookupGrapheme` does.
template <class Graphemes>
Result<void> rowSignature(Allocator& alloc, ByteList& out, const screen::Page& page, const screen::Row& row,
                          Graphemes&& graphemes) noexcept {
  out.clear();
  const std::uint64_t flags = row.bits & screen::Row::kFlagsMask & ~(std::uint64_t{1} << screen::Row::kDirty);
  const std::span<const screen::Cell> cells = page.getCells(&row);
  // Flags and cells go in without a call each: room for them is made first.
  TOLVIK_TRY(out.ensureCapacity(alloc, sizeof flags + cells.size_bytes() + sizeof(std::uint32_t)));
  auto* bytes = out.buffer.data();
  auto raw = [&](const void* data, std::size_t size) {
    std::memcpy(bytes + out.len, data, size);
    out.len += size;
  };
  raw(&flags, sizeof flags);
  raw(cells.data(), cells.size_bytes());
  // The clusters' code points, after the count of their bytes: the row's
  // drawing reads them here rather than from the page's map again.
  const std::size_t graphemes_at = out.len;
  const std::uint32_t no_bytes = 0;
  raw(&no_bytes, sizeof no_bytes);
  if (row.grapheme()) {
    for (std::size_t from = 0; from < cells.size(); from += 64) {
      const std::span<const screen::Cell> chunk =
          cells.subspan(from, std::min<std::size_t>(64, cells.size() - from));
      for (std::uint64_t found = cellsTagged(chunk, screen::ContentTag::codepoint_grapheme); found != 0;
           found &= found - 1) {
        const std::size_t c = from + static_cast<std::size_t>(std::countr_zero(found));
        const auto cps = graphemes(c);
        if (!cps) continue;
        TOLVIK_TRY(put(alloc, out, static_cast<std::uint32_t>(c)));
        TOLVIK_TRY(put(alloc, out, static_cast<std::uint32_t>(cps->size())));
        TOLVIK_TRY(putBytes(alloc, out, cps->data(), cps->size_bytes()));
      }
    }
    const auto bytes_of = static_cast<std::uint32_t>(out.len - graphemes_at - sizeof no_bytes);
    std::memcpy(out.buffer.data() + graphemes_at, &bytes_of, sizeof bytes_of);
  }
  // Styles go in without a call each: room for the most they can take.
  constexpr std::size_t kStyleEntry = sizeof(std::uint32_t) + sizeof(screen::Style);
  if (row.styled()) TOLVIK_TRY(out.ensureCapacity(alloc, out.len + cells.size() * kStyleEntry));
  if (row.styled()) {
    // The length in a local: stores through the byte pointer could change
    // the list's own, which would then be read back at every entry.
    std::uint8_t* const to = out.buffer.data();
    std::size_t len = out.len;
    // An entry at each cell whose id (not 0) differs from the cell's before
    // it: every run of an id has its style, so equal signatures still mean
    // equal styles. The cells where that holds are found 64 at a time as a
    // bit mask without a branch each (styled output changes style every
    // few cells, which no branch predicts), then only those are visited.
    std::uint16_t before = 0;
    for (std::size_t from = 0; from < cells.size(); from += 64) {
      const std::span<const screen::Cell> chunk =
          cells.subspan(from, std::min<std::size_t>(64, cells.size() - from));
      const std::uint16_t first_id = chunk[0].styleId();
      std::uint64_t changes = std::uint64_t{first_id != 0 && first_id != before};
      changes |= styleChanges(chunk);
      before = chunk.back().styleId();
      for (; changes != 0; changes &= changes - 1) {
        const std::size_t c = from + static_cast<std::size_t>(std::countr_zero(changes));
        const screen::Style& style = page.styleOf(cells[c].styleId());
        const auto column = static_cast<std::uint32_t>(c);
        std::memcpy(to + len, &column, sizeof column);
        std::memcpy(to + len + sizeof column, &style, sizeof style);
        len += kStyleEntry;
      }
    }
    out.len = len;
  }
  return {};
}

// Slots of a map one pass over it reads for what one probe costs (sixteen
// slots a step against a hash and a few lines read at random): the pass
// pays where the rows drawn from the page hold more clusters than the
// map's slots over this.
constexpr std::uint64_t kSlotsPerProbe = 48;

// Whether one pass over `page`'s map costs less than a probe a cluster of
// `clustered` of its rows, taking the page's clusters spread evenly over
// its rows.
bool passPays(const screen::Page& page, std::size_t clustered) noexcept {
  const std::uint64_t count = page.grapheme_map.count(page.base());
  const std::uint64_t slots = page.grapheme_map.capacity(page.base());
  return count * clustered * kSlotsPerProbe >= slots * std::max<std::uint64_t>(page.size.rows, 1);
}

// Marks in `tabled` the rows from `first` on (of `rows`, each of page
// `pages[k]`) whose clusters `table` holds: those of the pages that hold a
// fair share of their clusters in them. The others are looked up one by one.
void findGraphemes(GraphemeTable& table, Allocator& alloc, std::span<const screen::Row*> rows,
                   std::span<const screen::Page*> pages, bool* tabled, std::uint16_t cols,
                   std::size_t first) noexcept {
  bool reserved = false;
  for (std::size_t k = first; k < rows.size();) {
    const screen::Page* page = pages[k];
    std::size_t end = k + 1;
    std::size_t clustered = page != nullptr && rows[k]->grapheme() ? 1 : 0;
    for (; end < rows.size() && pages[end] == page; ++end)
      if (page != nullptr && rows[end]->grapheme()) ++clustered;
    if (page != nullptr && clustered != 0 && passPays(*page, clustered)) {
      if (!reserved) {
        if (!table.reserve(alloc, static_cast<std::uint16_t>(rows.size()), cols)) return;
        reserved = true;
      }
      if (table.fill(alloc, *page, rows.subspan(k, end - k), k)) std::fill(tabled + k, tabled + end, true);
    }
    k = end;
  }
}

bool sameBytes(const ByteList& a, const ByteList& b) noexcept { return a.view() == b.view(); }

void swapLists(ByteList& a, ByteList& b) noexcept {
  std::swap(a.buffer, b.buffer);
  std::swap(a.len, b.len);
}

// The rows the body text has (`Pane.bodyText`), and how many of them the
// page colours reach.
std::uint32_t textRows(const Pane& pane) noexcept {
  return static_cast<std::uint32_t>(std::min<std::size_t>(pane.rows, kMaxTerminalBodyRows));
}

} // namespace

std::optional<PaneStamp> paneStamp(Pane& pane, Rect rect, bool active,
                                   const host::Window& pane_window) noexcept {
  if (!pane.isTerminal() || pane.terminal.screens.active_screen == nullptr) return std::nullopt;
  // What the keys hold beyond a stamp: the overlay's runs, the selections'
  // spans, the text of a tag typed over.
  if (pane.overlay_count != 0 || pane.tag_edit || pane.tag_edited) return std::nullopt;
  if (pane.mode == PaneMode::normal && (pane.line_selection_active || pane.char_selection_active))
    return std::nullopt;
  PaneStamp stamp;
  for (std::size_t i = 0; i < pane.button_selections.size(); ++i) {
    if (pane.button_selections[i].state == SelectionState::dragging) return std::nullopt;
    stamp.selections[i] = pane.button_selections[i].state;
  }
  stamp.rect = rect;
  stamp.window_width = pane_window.width;
  stamp.window_height = pane_window.height;
  stamp.rows = pane.rows;
  stamp.mode = pane.mode;
  stamp.active = active;
  stamp.tag_selection_active = pane.tag_selection_active;
  stamp.tag_cursor = pane.tag_cursor;
  stamp.tag_anchor = pane.tag_anchor;
  stamp.child_pid = pane.child_pid;
  stamp.screen = reinterpret_cast<std::uintptr_t>(pane.terminal.screens.active_screen);
  stamp.output_serial = pane.output_serial;
  stamp.top = pane.topLine();
  stamp.position = pane.terminal.activeScreen().pages.scrollPosition();
  return stamp;
}

bool keptOnStamp(const FrameReuse& frame, const PaneRows& rows, const Pane& pane, Rect rect,
                 const host::Window& pane_window, const std::optional<PaneStamp>& stamp) noexcept {
  if (!stamp || !rows.stamp || !(*stamp == *rows.stamp)) return false;
  if (rows.pane != &pane || rows.generation != pane.generation || rows.rows.size() != pane_window.height ||
      !rows.whole_valid || !rows.valid)
    return false;
  for (std::int64_t k = 0; k < rect.height; ++k)
    if (frame.forcedRow(rect.y + k)) return false;
  return true;
}

Result<PaneParts> unchangedParts(FrameReuse& frame, PaneRows& rows, Pane& pane, Rect rect, bool active,
                                 const host::Window& pane_window, std::string_view tag) noexcept {
  Allocator& alloc = *frame.allocator;
  const bool same_pane =
      rows.pane == &pane && rows.generation == pane.generation && rows.rows.size() == pane_window.height;
  const bool was_valid = same_pane && rows.whole_valid && rows.valid;
  rows.whole_valid = false;
  // This frame's key of one part in place of the last one; whether they match.
  auto part = [&](ByteList& kept, auto&& build) -> Result<bool> {
    ByteList& out = rows.part_scratch;
    out.clear();
    TOLVIK_TRY(build(out));
    const bool same = was_valid && sameBytes(out, kept);
    swapLists(out, kept);
    return same;
  };
  auto body = part(rows.body_key, [&](ByteList& out) -> Result<void> {
    TOLVIK_TRY(paneKey(alloc, out, pane, rect, pane_window));
    return put(alloc, out, pane.output_serial);
  });
  if (!body) return fail(body.error());
  // The tag row: the selections dragged over it too.
  auto tag_same = part(rows.tag_key, [&](ByteList& out) -> Result<void> {
    TOLVIK_TRY(paneKey(alloc, out, pane, rect, pane_window));
    TOLVIK_TRY(put(alloc, out, pane.tag_edit));
    TOLVIK_TRY(put(alloc, out, pane.tag_selection_active));
    TOLVIK_TRY(put(alloc, out, pane.tag_cursor));
    TOLVIK_TRY(put(alloc, out, pane.tag_anchor));
    TOLVIK_TRY(put(alloc, out, static_cast<std::uint64_t>(tag.size())));
    return putBytes(alloc, out, tag.data(), tag.size());
  });
  if (!tag_same) return fail(tag_same.error());
  auto gutter = part(rows.gutter_key, [&](ByteList& out) -> Result<void> {
    TOLVIK_TRY(put(alloc, out, rect.x));
    TOLVIK_TRY(put(alloc, out, rect.y));
    TOLVIK_TRY(put(alloc, out, rect.width));
    TOLVIK_TRY(put(alloc, out, rect.height));
    TOLVIK_TRY(put(alloc, out, active));
    TOLVIK_TRY(put(alloc, out, pane.topLine()));
    const screen::ScrollPosition position = pane.terminal.activeScreen().pages.scrollPosition();
    TOLVIK_TRY(put(alloc, out, position.total));
    TOLVIK_TRY(put(alloc, out, position.offset));
    return put(alloc, out, position.len);
  });
  if (!gutter) return fail(gutter.error());
  bool forced = false;
  for (std::int64_t k = 0; !forced && k < rect.height; ++k) forced = frame.forcedRow(rect.y + k);
  PaneParts parts;
  parts.tag = *tag_same && !frame.forcedRow(rect.y);
  parts.gutter = *gutter && !forced;
  parts.whole = *body && parts.tag && parts.gutter && !forced;
  if (parts.whole) rows.whole_valid = true;
  return parts;
}

Result<RowMask> changedRows(FrameReuse& frame, PaneRows& rows, Arena& arena, const Pane& const_pane,
                            Rect rect, const host::Window& pane_window) noexcept {
  Pane& pane = const_cast<Pane&>(const_pane); // the scroll position is computed on demand
  Allocator& alloc = *frame.allocator;
  const std::uint16_t height = pane_window.height;
  auto mask = arena.alloc<bool>(std::max<std::size_t>(height, 1));
  if (!mask) return fail(mask.error());
  bool* draw = mask->data();
  // By row, whether this frame's signature differs from the kept one.
  auto differs = arena.alloc<bool>(std::max<std::size_t>(height, 1));
  if (!differs) return fail(differs.error());
  bool* changed = differs->data();

  if (rows.pane != &pane || rows.generation != pane.generation || rows.rows.size() != height) {
    rows.deinit(alloc);
    auto made = alloc.alloc<ReusedRow>(height);
    if (!made) return fail(made.error());
    rows.rows = *made;
    rows.pane = &pane;
    rows.generation = pane.generation;
  }
  if (auto keyed = paneKey(alloc, rows.scratch, pane, rect, pane_window); !keyed) {
    rows.invalidate();
    return fail(keyed.error());
  }
  const bool same_key = rows.valid && sameBytes(rows.scratch, rows.key);
  swapLists(rows.scratch, rows.key);
  // Until every row below is settled the record describes nothing.
  rows.valid = false;

  const screen::PageList& pages = pane.terminal.activeScreen().pages;
  const std::uint32_t page_rows = std::max(textRows(pane), std::min<std::uint32_t>(pane.rows, height - 1u));
  std::span<ReusedRow> kept = rows.rows;
  auto forced = [&](std::int64_t k) { return frame.forcedRow(rect.y + k); };
  // From the first row with clusters on, the page rows (null: none) are
  // found at once, so that the clusters of the rows of one page are found
  // together where that pays (`tabled`).
  const screen::Row** page_row = nullptr;
  const screen::Page** row_page = nullptr;
  bool* tabled = nullptr;
  auto pinRow = [&](std::uint32_t k) {
    page_row[k] = nullptr;
    row_page[k] = nullptr;
    tabled[k] = false;
    if (k - 1 >= page_rows) return;
    const std::optional<screen::Pin> pin = pages.pin(screen::Point{screen::PointTag::viewport, 0, k - 1});
    if (!pin) return;
    row_page[k] = &pin->node->page;
    page_row[k] = row_page[k]->getRow(pin->y);
  };
  auto findFrom = [&](std::uint32_t k) -> Result<void> {
    auto row_list = arena.alloc<const screen::Row*>(height);
    auto page_list = arena.alloc<const screen::Page*>(height);
    auto tabled_list = arena.alloc<bool>(height);
    if (!row_list || !page_list || !tabled_list) return fail(Error::OutOfMemory);
    page_row = row_list->data();
    row_page = page_list->data();
    tabled = tabled_list->data();
    std::uint16_t widest = 0;
    for (std::uint32_t j = k; j < height; ++j) {
      pinRow(j);
      if (row_page[j] != nullptr) widest = std::max(widest, row_page[j]->size.cols);
    }
    findGraphemes(frame.graphemes, alloc, std::span(page_row, height), std::span(row_page, height), tabled,
                  widest, k);
    return {};
  };
  bool clustered = false;
  std::int64_t first_changed = -1;
  for (std::uint32_t k = 1; k < height; ++k) {
    ByteList& signature = kept[k].next;
    signature.clear();
    if (k - 1 < page_rows) {
      const screen::Page* page = nullptr;
      const screen::Row* row = nullptr;
      if (clustered) {
        page = row_page[k];
        row = page_row[k];
      } else if (const std::optional<screen::Pin> pin =
                     pages.pin(screen::Point{screen::PointTag::viewport, 0, k - 1})) {
        page = &pin->node->page;
        row = page->getRow(pin->y);
        if (row->grapheme()) {
          TOLVIK_TRY(findFrom(k));
          clustered = true;
        }
      }
      if (row != nullptr) {
        const screen::Cell* cells = page->getCells(row).data();
        GraphemeTable& table = frame.graphemes;
        auto signed_row = [&] {
          if (clustered && tabled[k])
            return rowSignature(alloc, signature, *page, *row,
                                [&](std::size_t c) { return table.at(*page, k, c); });
          return rowSignature(alloc, signature, *page, *row,
                              [&](std::size_t c) { return page->lookupGrapheme(cells + c); });
        }();
        if (!signed_row) {
          frame.graphemes.clear();
          return fail(signed_row.error());
        }
      } else if (auto none = signature.append(alloc, "-"); !none) {
        frame.graphemes.clear();
        return fail(none.error());
      }
    }
    changed[k] = !sameBytes(signature, kept[k].signature);
    draw[k] = !same_key || forced(k) || changed[k];
    if (draw[k] && first_changed < 0) first_changed = k;
  }

  if (clustered) frame.graphemes.clear();

  // Rows that moved up or down by one distance (the screen scrolled) take
  // their cells from where the last frame drew them, with the text they
  // point into. Only where nothing drawn over a body row depends on where
  // the row is: no selection being dragged, and the rows drawn from their
  // page rows alone.
  bool dragging = false;
  for (const ButtonSelection& sel : pane.button_selections)
    dragging = dragging || sel.state == SelectionState::dragging;
  std::int64_t shift = 0;
  if (same_key && !dragging && !rowsFollowOffset(pane) && first_changed > 0) {
    const ByteList& wanted = kept[static_cast<std::size_t>(first_changed)].next;
    for (std::int64_t j = 1; j < height; ++j) {
      if (j != first_changed && draw[j] && !forced(j) &&
          sameBytes(kept[static_cast<std::size_t>(j)].signature, wanted)) {
        shift = j - first_changed;
        break;
      }
    }
  }
  if (shift != 0) {
    const std::int64_t step = shift > 0 ? 1 : -1;
    const std::int64_t begin = shift > 0 ? 1 : height - 1;
    for (std::int64_t k = begin; k >= 1 && k < height; k += step) {
      const std::int64_t from = k + shift;
      if (!draw[k] || from < 1 || from >= height || !draw[from] || forced(from)) continue;
      ReusedRow& to_row = kept[static_cast<std::size_t>(k)];
      ReusedRow& from_row = kept[static_cast<std::size_t>(from)];
      if (!sameBytes(from_row.signature, to_row.next)) continue;
      const RowCells to_cells = rowCells(pane_window, static_cast<std::uint16_t>(k));
      const RowCells from_cells = rowCells(pane_window, static_cast<std::uint16_t>(from));
      if (to_cells.cells == nullptr || from_cells.cells == nullptr) continue;
      std::copy(from_cells.cells, from_cells.cells + (from_cells.end - from_cells.first), to_cells.cells);
      std::swap(to_row.text.buffer, from_row.text.buffer);
      std::swap(to_row.text.len, from_row.text.len);
      // The source row is still to be drawn: by a later move or whole.
      draw[k] = false;
    }
  }
  for (std::uint32_t k = 1; k < height; ++k) {
    if (changed[k]) swapLists(kept[k].signature, kept[k].next);
  }
  draw[0] = true;
  rows.valid = true;
  return RowMask{draw};
}

namespace {

// Whether an overlay run lies in the text row `row_key`.
bool overlaidRow(const Pane& pane, std::int32_t row_key) noexcept {
  const std::size_t runs = std::min<std::uint64_t>(pane.overlay_count, kOverlayRuns);
  for (std::size_t i = 0; i < runs; ++i)
    if (pane.overlay_runs[i].row == row_key && pane.overlay_runs[i].len != 0) return true;
  return false;
}

} // namespace

Result<void> terminalBodyRows(const host::Window& pane_window, Arena& arena, Allocator& alloc,
                              const Pane& const_pane, PaneRows& rows, RowMask mask,
                              const host::HostStyle& style, const BodyFill* fill) noexcept {
  Pane& pane = const_cast<Pane&>(const_pane);
  screen::Screen& screen = pane.terminal.activeScreen();
  const std::uint64_t offset = screen.pages.scrollPosition().offset;
  const bool tty = pane.mode == PaneMode::tty;
  const std::uint32_t n = textRows(pane);
  for (std::uint32_t k = 1; k < pane_window.height; ++k) {
    if (!mask(k)) continue;
    const auto frame_row = static_cast<std::uint16_t>(k);
    if (fill != nullptr) fill->drawn[k] = false;
    auto blankRow = [&] {
      if (fill != nullptr)
        pane_window.child(host::ChildOptions{0, frame_row, pane_window.width, 1, {}}).fill(fill->blank);
    };
    if (k - 1 >= n) {
      blankRow();
      continue;
    }
    ByteList& text = rows.rows[k].text;
    text.clear();
    const std::uint32_t r = k - 1;
    const std::optional<screen::Pin> pin = screen.pages.pin(screen::Point{screen::PointTag::viewport, 0, r});
    std::string_view line;
    bool prompt = false;
    if (pin) {
      const screen::Page& page = pin->node->page;
      const screen::Row& page_row = *page.getRow(pin->y);
      prompt = page_row.semanticPrompt() != screen::SemanticPrompt::none;
      // Most rows go from page memory to the frame in one pass; outside
      // tty mode only where no overlay run changes the row's text.
      if (fill != nullptr && (tty || !overlaidRow(pane, clampRowKey(offset + r))) &&
          terminalRowCells(pane_window, frame_row, page, page_row, tty || !prompt, alloc, text, fill->colors,
                           fill->blank, style,
                           rows.rows[k].signature.buffer.first(rows.rows[k].signature.len))) {
        fill->drawn[k] = true;
        continue;
      }
      text.clear();
    }
    blankRow();
    if (pin) {
      const screen::Page& page = pin->node->page;
      screen::Pin end = *pin;
      end.x = static_cast<std::uint16_t>(page.size.cols - 1);
      screen::ScreenFormatter formatter{&screen};
      formatter.content = screen::ScreenFormatter::Content::of(screen::Selection::byValue(*pin, end));
      screen::BufferWriter out(arena);
      if (auto written = formatter.format(out); !written) {
        rows.invalidate();
        return fail(written.error());
      }
      line = out.bytes();
    }
    // The shell's prompt rows are left to the editor's own view in normal
    // and insert mode, as in the whole body's text.
    if (!tty && prompt) line = {};
    Result<void> built =
        tty ? text.append(alloc, line) : pane.terminalLine(alloc, text, clampRowKey(offset + r), line);
    if (!built) {
      rows.invalidate();
      return fail(built.error());
    }
    // As the whole body prints it: overlay text may hold tabs and control
    // bytes, which take their stops and pictures here too.
    if (!text.empty()) printTextLine(pane_window, static_cast<std::uint16_t>(k), text.view(), style, 0);
  }
  return {};
}

} // namespace draw

} // namespace tolvik::workspace
