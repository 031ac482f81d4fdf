#include "emulation/sgr_run_memo.h"

#include "core/assert.h"
#include "emulation/plain_sgr.h"
#include "emulation/sgr.h"

#include <algorithm>
#include <cstring>

namespace tolvik::emulation {

namespace {

using screen::Style;

bool sameWindow(const std::uint8_t* a, const std::uint8_t* b, std::size_t width) noexcept {
  switch (width) {
  case 16: return std::memcmp(a, b, 16) == 0;
  case 8: return std::memcmp(a, b, 8) == 0;
  default: return std::memcmp(a, b, 4) == 0;
  }
}

// Whether the `len` bytes (at least 4) at `a` and `b` are the same, in
// windows of fixed width, the last one ending at `len`.
bool sameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t len) noexcept {
  const std::size_t width = len >= 16 ? 16 : len >= 8 ? 8 : 4;
  for (std::size_t i = 0; i + width < len; i += width)
    if (!sameWindow(a + i, b + i, width)) return false;
  return sameWindow(a + len - width, b + len - width, width);
}

// Up to eight of the `len` bytes at `p` as a word, the rest zero.
std::uint64_t wordOf(const std::uint8_t* p, std::size_t len, std::size_t available) noexcept {
  std::uint64_t w = 0;
  if (available >= 8) {
    // One load, the bytes past `len` masked off.
    std::memcpy(&w, p, 8);
    if (len < 8) w &= (std::uint64_t{1} << (8 * len)) - 1;
  } else {
    for (std::size_t i = 0; i < len && i < 8; ++i) w |= std::uint64_t{p[i]} << (8 * i);
  }
  return w;
}

// The key of a run: the bytes after ESC [ that every run starting so has
// (its first list, and its second when there is one: runs that start with
// the same plain list, such as ESC[m, still go apart) and the style it
// starts from (its quick hash: equal styles have one key), mixed. Its top
// bits choose the set.
std::uint64_t keyOf(const std::uint8_t* p, std::size_t n, std::size_t known, const Style& from) noexcept {
  const std::size_t len = known - 2;
  std::uint64_t w = wordOf(p + 2, len, n - 2);
  if (len > 8) {
    // The last eight of them too (overlapping the first when fewer than 16).
    const std::size_t tail = len - 8 < 8 ? len - 8 : 8;
    const std::uint64_t last = wordOf(p + 2 + len - tail, tail, n - 2 - (len - tail));
    w ^= (last << 29 | last >> 35) * 0x9E3779B97F4A7C15ULL;
  }
  return ((w ^ Style::quickHash(from)) * 0xBF58476D1CE4E5B9ULL) | 1;
}

std::size_t setOf(std::uint64_t key) noexcept {
  return static_cast<std::size_t>(key >> 60) & (SgrRunMemo::kSets - 1);
}

// Whether the run of `e` would still change nothing in `page`'s style set
// but counts, the old style `from_id` released and still live.
bool stillHolds(const SgrRunMemo::Entry& e, screen::Page& page) noexcept {
  const screen::StyleSet& set = page.styles;
  std::byte* base = page.base();
  // No check or store of the run trims a dead tail.
  if (!set.tailTrimmed(base)) return false;
  for (std::size_t i = 0; i < e.steps; ++i)
    if (!set.addThenReleaseLeavesSetAt(base, e.step_styles[i], e.step_homes[i])) return false;
  if (e.to_id == 0) return true;
  // The last list's store finds the new style live, with room in its
  // count unless the old style's release makes it.
  const auto& to = set.item(base, e.to_id);
  return to.ref_count != 0 && (to.ref_count < screen::StyleSet::kMaxRefs || e.to_id == e.from_id) &&
         Style::eql(to.value, e.to);
}

// Whether `e` holds a run read in the page of `list` and `serial` from the
// style `from` under `from_id`, the cursor's ids naming that page or not.
bool startsAs(const SgrRunMemo::Entry& e, std::uint64_t list, std::uint64_t serial, std::uint16_t from_id,
              bool ids_current, const Style& from) noexcept {
  return e.list == list && e.serial == serial && e.from_id == from_id && e.ids_current == ids_current &&
         Style::eql(e.from, from);
}

// Whether a run of SGR sequences read from the `n` bytes at `p` ends at
// `len`: no colon-free SGR sequence follows there.
bool runEndsAt(const std::uint8_t* p, std::size_t n, std::size_t len) noexcept {
  return plainSgrLength(p + len, n - len) == 0;
}

} // namespace

SgrRunMemo::Entry* SgrRunMemo::find(screen::Screen& screen, const std::uint8_t* p, std::size_t n,
                                    std::size_t known, Before& before) noexcept {
  // A kept run has two lists or more: a lone sequence, the common case, is
  // not looked up (nor recorded: `before` keeps its zero key).
  const std::size_t second_len = plainSgrLength(p + known, n - known);
  if (second_len == 0) return nullptr;
  const std::size_t second = known + second_len;
  // Compared with the cursor's own fields: a copy just written would be
  // read back in pieces.
  const screen::Cursor& cursor = screen.cursor;
  screen::PageListNode* node = cursor.page_pin->node;
  const std::uint64_t list = screen.pages.identity;
  const bool ids_current = cursor.ids_page_serial == node->serial;
  const std::uint64_t key = keyOf(p, n, second, cursor.style);
  const std::size_t set = setOf(key);

  Entry* found = nullptr;
  // The ways whose key matches, found without a branch for each: which
  // way holds a run is as good as random.
  unsigned matches = 0;
  for (std::size_t way = 0; way < kWays; ++way) matches |= unsigned{keys[set][way] == key} << way;
  for (; matches != 0; matches &= matches - 1) {
    Entry& e = entries[set][static_cast<std::size_t>(__builtin_ctz(matches))];
    if (startsAs(e, list, node->serial, cursor.style_id, ids_current, cursor.style) && e.len <= n &&
        sameBytes(e.bytes.data(), p, e.len) && runEndsAt(p, n, e.len)) {
      found = &e;
      break;
    }
  }
  screen::Page& page = node->page;
  // The release must leave the old style live, as it did then: a style
  // that dies lets the run's checks find another set.
  if (found != nullptr && (cursor.style_id == 0 || page.styles.refCount(page.base(), cursor.style_id) >= 2) &&
      (found->generation == page.styles.generation || stillHolds(*found, page)))
    return found;

  before.key = key;
  before.set = set;
  before.list = list;
  before.node = node;
  before.serial = node->serial;
  before.generation = page.styles.generation;
  before.from = cursor.style;
  before.from_id = cursor.style_id;
  before.ids_current = ids_current;
  return nullptr;
}

void SgrRunMemo::replay(Entry& entry, screen::Screen& screen, Parser& parser) noexcept {
  screen::Cursor& cursor = screen.cursor;
  screen::PageListNode* node = cursor.page_pin->node;
  screen::Page& page = node->page;
  std::byte* base = page.base();
  // The old style keeps a reference; with the generation unchanged the new
  // one is live with room in its count.
  if (entry.from_id != 0) page.styles.release(base, entry.from_id);
  if (entry.to_id != 0) {
    [[maybe_unused]] const Result<void> used = page.styles.use(base, entry.to_id);
    TOLVIK_ASSERT(used.has_value());
  }
  cursor.style = entry.to;
  cursor.style_id = entry.to_id;
  if (entry.sets_serial) cursor.ids_page_serial = node->serial;
  // Known to hold until the set changes again.
  entry.generation = page.styles.generation;

  parser.param_count = entry.last_count;
  std::copy_n(entry.last_params.data(), entry.last_count, parser.params.data());
  parser.accumulator = entry.last_accumulator;
  parser.digits_seen = entry.last_digits;
  screen.assertIntegrity();
}

void SgrRunMemo::record(screen::Screen& screen, const Parser& parser, const std::uint8_t* p, std::size_t len,
                        const Before& before) noexcept {
  if (before.key == 0 || len > kMaxBytes || parser.param_count > kMaxLastParams) return;
  const screen::Cursor& cursor = screen.cursor;
  screen::PageListNode* node = cursor.page_pin->node;
  // Only a run that stored, deleted, killed or filled nothing.
  if (node != before.node || node->serial != before.serial || screen.pages.identity != before.list ||
      node->page.styles.generation != before.generation)
    return;
  // The styles between the first list and the last, from the bytes again.
  const screen::StyleSet& set = node->page.styles;
  std::array<Style, kMaxSteps> steps;
  std::array<std::uint32_t, kMaxSteps> homes;
  std::size_t step_count = 0;
  std::array<std::uint16_t, kMaxParams> list;
  Style style = before.from;
  for (std::size_t at = 0;;) {
    const PlainSgr one = plainSgr(p + at, len - at, list.data());
    if (one.len == 0) return; // not a run the slice loop reads
    applyShortColonFreeList(style, {list.data(), one.count});
    at += one.len;
    if (at == len) break;
    if (style.isDefault()) continue;
    if (step_count == kMaxSteps) return;
    steps[step_count] = style;
    homes[step_count] = set.homeSlot(node->page.base(), style);
    ++step_count;
  }
  if (!Style::eql(style, cursor.style)) return;

  // The entry of the same run from the same start, else an empty one or
  // one of another page, else the next by turns.
  std::array<Entry, kWays>& ways = entries[before.set];
  std::array<std::uint64_t, kWays>& way_keys = keys[before.set];
  std::size_t into = kWays;
  for (std::size_t way = 0; way < kWays && into == kWays; ++way) {
    const Entry& w = ways[way];
    if (way_keys[way] == before.key &&
        startsAs(w, before.list, before.serial, before.from_id, before.ids_current, before.from) &&
        w.len == len && std::memcmp(w.bytes.data(), p, len) == 0)
      into = way;
  }
  for (std::size_t way = 0; way < kWays && into == kWays; ++way) {
    if (way_keys[way] == 0 || ways[way].list != before.list || ways[way].serial != before.serial) into = way;
  }
  if (into == kWays) {
    into = next_way[before.set];
    next_way[before.set] = static_cast<std::uint8_t>((into + 1) % kWays);
  }
  way_keys[into] = before.key;
  Entry& e = ways[into];
  e.steps = static_cast<std::uint8_t>(step_count);
  std::copy_n(steps.data(), step_count, e.step_styles.data());
  std::copy_n(homes.data(), step_count, e.step_homes.data());
  e.list = before.list;
  e.serial = before.serial;
  e.generation = before.generation;
  e.from = before.from;
  e.from_id = before.from_id;
  e.to = cursor.style;
  e.to_id = cursor.style_id;
  e.ids_current = before.ids_current;
  e.sets_serial = !before.ids_current && cursor.ids_page_serial == node->serial;
  e.len = static_cast<std::uint8_t>(len);
  e.last_count = parser.param_count;
  e.last_digits = parser.digits_seen;
  e.last_accumulator = parser.accumulator;
  std::copy_n(parser.params.data(), parser.param_count, e.last_params.data());
  std::memcpy(e.bytes.data(), p, len);
}

} // namespace tolvik::emulation
