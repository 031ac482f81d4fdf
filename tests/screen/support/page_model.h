#pragma once
// A model-checked stress driver of the page layer, shared by the libFuzzer
// target fuzz/page_model_fuzz.cpp and the seeded test page_model_test.cpp.
//
// Bytes are read as a stream of operations on three small pages of varied
// capacities, the way a terminal and the page list use them: cell writes
// with styles, grapheme clusters and links, wide characters and spacer heads,
// clears, moves, copies within and between pages (including copies that run
// out of room, answered as the page list does by re-laying the page out with
// the exhausted field doubled), whole-page re-layouts into recycled blocks
// that still hold an older page, rows taken out of use and back, and extra
// references held the way the cursor holds its style.
//
// After every operation each page passes the whole-page check, matches a
// value model of its cells and row flags, and balances exactly: every style
// and link count equals the cells holding it plus the references held, every
// grapheme chunk and string chunk in use belongs to an entry, and no map is
// more than a quarter tombstones. A mismatch ends the process with a line
// naming it, which libFuzzer reports as a crash. The work per input is
// bounded (kMaxSteps operations on pages of at most 24 x 8 cells).

#include "core/allocator.h"
#include "screen/page.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::screen::page_model {

inline constexpr unsigned kMaxSteps = 400;
inline constexpr unsigned kPages = 3;
inline constexpr unsigned kMaxExtraCodepoints = 8;

[[noreturn]] inline void mismatch(const char* what, unsigned page, unsigned y = 0, unsigned x = 0) {
  std::fprintf(stderr, "page model mismatch: %s (page %u y=%u x=%u)\n", what, page, y, x);
  std::abort();
}

struct Link {
  bool is_explicit = false;
  std::string id;
  std::uint32_t implicit = 0;
  std::string uri;
  friend bool operator==(const Link&, const Link&) = default;
};

// A cell as values, independent of its page's ids and offsets.
struct CellValue {
  std::uint64_t plain = 0; // the cell word without style id, link flag and grapheme tag
  std::vector<std::uint32_t> extra;
  Style style{};
  std::optional<Link> link;

  Wide wide() const {
    Cell c;
    c.bits = plain;
    return c.wide();
  }
  friend bool operator==(const CellValue& a, const CellValue& b) {
    return a.plain == b.plain && a.extra == b.extra && Style::eql(a.style, b.style) && a.link == b.link;
  }
};

struct RowValue {
  bool wrap = false;
  bool wrap_continuation = false;
  SemanticPrompt prompt = SemanticPrompt::none;
  bool dirty = false;
  friend bool operator==(const RowValue&, const RowValue&) = default;
};

inline std::uint64_t plainBits(Cell c) {
  c.setStyleId(0);
  c.setHyperlink(false);
  if (c.hasGrapheme()) c.setContentTag(ContentTag::codepoint);
  return c.bits;
}

inline std::string stringOf(const Page& page, StringSlice s) {
  const auto bytes = page.string(s);
  return std::string(bytes.begin(), bytes.end());
}

inline CellValue readCell(const Page& page, const Cell& c) {
  CellValue v;
  v.plain = plainBits(c);
  if (c.hasGrapheme()) {
    const auto cps = page.lookupGrapheme(&c);
    if (!cps) mismatch("grapheme cell without its code points", 99);
    v.extra.assign(cps->begin(), cps->end());
  }
  v.style = page.styleOf(c.styleId());
  if (c.hyperlink()) {
    const auto id = page.lookupHyperlink(&c);
    if (!id) mismatch("linked cell without its entry", 99);
    const HyperlinkEntry& e = page.hyperlinkEntry(*id);
    Link l;
    l.is_explicit = e.kind == HyperlinkEntry::IdKind::explicit_;
    if (l.is_explicit) l.id = stringOf(page, e.explicit_id);
    else l.implicit = e.implicit_id;
    l.uri = stringOf(page, e.uri);
    v.link = l;
  }
  return v;
}

// readCell(page, c) == v, without building the value.
inline bool sameCell(const Page& page, const Cell& c, const CellValue& v) {
  if (plainBits(c) != v.plain || !Style::eql(page.styleOf(c.styleId()), v.style)) return false;
  if (c.hasGrapheme() != !v.extra.empty() || c.hyperlink() != v.link.has_value()) return false;
  if (c.hasGrapheme()) {
    const auto cps = page.lookupGrapheme(&c);
    if (!cps || !std::equal(cps->begin(), cps->end(), v.extra.begin(), v.extra.end())) return false;
  }
  if (c.hyperlink()) {
    const auto id = page.lookupHyperlink(&c);
    if (!id) return false;
    const HyperlinkEntry& e = page.hyperlinkEntry(*id);
    const auto text = [&](StringSlice slice) {
      const auto bytes = page.string(slice);
      return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    const bool is_explicit = e.kind == HyperlinkEntry::IdKind::explicit_;
    if (is_explicit != v.link->is_explicit || text(e.uri) != v.link->uri) return false;
    if (is_explicit ? text(e.explicit_id) != v.link->id : e.implicit_id != v.link->implicit) return false;
  }
  return true;
}

inline RowValue readRow(const Row& r) {
  return {r.wrap(), r.wrapContinuation(), r.semanticPrompt(), r.dirty()};
}

// Operations read from the input; an exhausted input reads as zeros.
class ByteSource {
public:
  explicit ByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t byte() { return pos_ < bytes_.size() ? bytes_[pos_++] : 0; }
  unsigned below(unsigned n) { return n <= 1 ? 0 : static_cast<unsigned>(byte()) % n; }
  bool done() const { return pos_ >= bytes_.size(); }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

inline Style styleNumber(unsigned n) {
  Style s;
  s.fg_color = Style::Color::palette(static_cast<std::uint8_t>(n));
  if (n % 3 == 1) s.bg_color = Style::Color::rgb({static_cast<std::uint8_t>(n * 7), 2, 3});
  s.flags = static_cast<std::uint16_t>(n % 4);
  return s;
}

inline constexpr std::uint32_t kCodepoints[] = {'a',    'b', 'x', '0', 0x4E2D, 0x3042, kKittyPlaceholder,
                                                0x1F468};
inline constexpr std::uint32_t kCombining[] = {0x301, 0x308, 0x200D, 0x1F469, 0xFE0F};
inline constexpr std::string_view kUris[] = {"https://a.test", "https://b.test/x", "file:///tmp/z", "u",
                                             "https://thirty-three-bytes.test/x"};
inline constexpr std::string_view kIds[] = {"w", "id-2"};
inline constexpr unsigned kStyles = 16;

// Largest fields a re-layout grows to: small pages of a few distinct values
// never need more, and every such page still fits a standard block.
inline constexpr Capacity kFieldLimit{24, 8, 256, 48 * 128, 8192, 4096};

struct Slot {
  std::byte* block = nullptr;
  Page page{};
  std::vector<std::vector<CellValue>> cells; // [y][x] for the rows in use
  std::vector<RowValue> rows;
  std::vector<std::uint32_t> style_holds; // references held besides the cells, per id
  std::vector<std::uint32_t> link_holds;
  std::uint64_t grapheme_chunks = 0; // free chunks of the empty page
  std::uint64_t string_chunks = 0;
  bool touched = true; // to be checked after this step
};

// Standard blocks kept for the whole process: every page is laid out in one
// that an earlier page (of this run or an earlier one) left its bytes in, and
// runs do not pay for fresh memory.
class BlockPool {
public:
  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() {
    for (std::byte* b : all_) Page::freeBlock(heapAllocator(), {b, kStandardPageSize});
  }
  std::byte* take() {
    if (!free_.empty()) {
      std::byte* b = free_.back();
      free_.pop_back();
      return b;
    }
    auto block = Page::allocBlock(heapAllocator(), kStandardPageSize);
    if (!block) std::abort();
    std::memset(block->data(), 0xA5, block->size()); // nothing may rely on a zero block
    all_.push_back(block->data());
    return block->data();
  }
  void give(std::byte* b) {
    if (b != nullptr) free_.push_back(b);
  }
  static BlockPool& shared() {
    static BlockPool pool;
    return pool;
  }

private:
  std::vector<std::byte*> free_;
  std::vector<std::byte*> all_;
};

class Driver {
public:
  explicit Driver(std::span<const std::uint8_t> input) : in_(input) {
    was_slow_ = slowPageChecks();
    setSlowPageChecks(true);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  ~Driver() {
    for (Slot& s : slots_) blocks_.give(s.block);
    setSlowPageChecks(was_slow_);
  }

  void run() {
    for (unsigned i = 0; i < kPages; ++i) freshPage(slots_[i]);
    checkAll();
    for (unsigned step = 0; step < kMaxSteps && !in_.done(); ++step) {
      const unsigned op = in_.byte() % 16u;
      switch (op) {
      case 0:
      case 1:
      case 2: writeCell(pick()); break;
      case 3: appendGrapheme(pick()); break;
      case 4: clearRange(pick()); break;
      case 5: clearSideData(pick()); break;
      case 6: moveCells(pick()); break;
      case 7:
      case 8:
      case 9: {
        // One pick after the other: the order of arguments is unspecified.
        Slot& to = pick();
        Slot& from = pick();
        copyRow(to, from, op == 9);
        break;
      }
      case 10: relayoutOp(pick()); break;
      case 11: resizeRows(pick()); break;
      case 12: holdReferences(pick()); break;
      case 13: rowFlags(pick()); break;
      case 14: writeWide(pick()); break;
      case 15: freshPage(pick()); break;
      }
      checkAll();
    }
  }

private:
  // The page an operation works on; only the pages picked change.
  Slot& pick() {
    Slot& s = slots_[in_.below(kPages)];
    s.touched = true;
    return s;
  }
  unsigned index(const Slot& s) const { return static_cast<unsigned>(&s - slots_.data()); }

  std::byte* takeBlock() { return blocks_.take(); }
  void giveBlock(std::byte* b) { blocks_.give(b); }

  // Lays a page out for `cap` in a recycled block; the slot's model is left
  // for the caller.
  Page layOut(std::byte*& block, const Capacity& cap) {
    if (Page::layout(cap).total_size > kStandardPageSize) std::abort();
    block = takeBlock();
    return Page::init({block, kStandardPageSize}, cap);
  }

  void adopt(Slot& s, std::byte* block, const Page& page) {
    giveBlock(s.block);
    s.block = block;
    s.page = page;
    s.style_holds.assign(page.styles.capacity(), 0);
    s.link_holds.assign(page.hyperlink_set.capacity(), 0);
  }

  void freshPage(Slot& s) {
    Capacity cap;
    cap.cols = static_cast<std::uint16_t>(1 + in_.below(24));
    cap.rows = static_cast<std::uint16_t>(1 + in_.below(8));
    cap.styles = static_cast<std::uint16_t>(in_.below(4) == 0 ? 0 : 1u << in_.below(5));
    cap.hyperlink_bytes = static_cast<std::uint16_t>(48 * in_.below(5));
    cap.grapheme_bytes = 16 * in_.below(17);
    cap.string_bytes = 32 * in_.below(9);
    std::byte* block = nullptr;
    Page page = layOut(block, cap);
    page.size.rows = static_cast<std::uint16_t>(1 + in_.below(cap.rows));
    adopt(s, block, page);
    s.grapheme_chunks = s.page.grapheme_alloc.freeChunkCount(s.page.base());
    s.string_chunks = s.page.string_alloc.freeChunkCount(s.page.base());
    s.cells.assign(s.page.size.rows, std::vector<CellValue>(cap.cols));
    s.rows.assign(s.page.size.rows, RowValue{});
  }

  static Capacity grown(Capacity c, Error e) {
    const auto grow16 = [](std::uint16_t v, std::uint16_t least, std::uint16_t limit) {
      const unsigned n = v * 2u < least ? least : v * 2u;
      return static_cast<std::uint16_t>(n > limit ? limit : n);
    };
    const auto grow32 = [](std::uint32_t v, std::uint32_t least, std::uint32_t limit) {
      const std::uint32_t n = v * 2 < least ? least : v * 2;
      return n > limit ? limit : n;
    };
    switch (e) {
    case Error::StyleSetOutOfMemory: c.styles = grow16(c.styles, 4, kFieldLimit.styles); break;
    case Error::HyperlinkSetOutOfMemory:
    case Error::HyperlinkMapOutOfMemory:
      c.hyperlink_bytes = grow16(c.hyperlink_bytes, 192, kFieldLimit.hyperlink_bytes);
      break;
    case Error::StringAllocOutOfMemory:
      c.string_bytes = grow32(c.string_bytes, 64, kFieldLimit.string_bytes);
      break;
    case Error::GraphemeMapOutOfMemory:
    case Error::GraphemeAllocOutOfMemory:
    case Error::OutOfMemory:
      c.grapheme_bytes = grow32(c.grapheme_bytes, 32, kFieldLimit.grapheme_bytes);
      break;
    default: break; // a rehash: the same capacity
    }
    return c;
  }

  // Re-creates the page with `cap` and copies every row over, growing the
  // field that a copy exhausts, as the page list does.
  void relayout(Slot& s, Capacity cap) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::byte* block = nullptr;
      Page page = layOut(block, cap);
      const std::uint64_t grapheme_chunks = page.grapheme_alloc.freeChunkCount(page.base());
      const std::uint64_t string_chunks = page.string_alloc.freeChunkCount(page.base());
      page.size = s.page.size;
      Result<void> copied{};
      for (std::uint16_t y = 0; y < s.page.size.rows && copied; ++y)
        copied = page.cloneRowFrom(s.page, page.getRow(y), s.page.getRow(y));
      if (copied) {
        page.dirty = s.page.dirty;
        adopt(s, block, page);
        s.grapheme_chunks = grapheme_chunks;
        s.string_chunks = string_chunks;
        return;
      }
      giveBlock(block);
      cap = grown(cap, copied.error());
    }
    mismatch("a re-layout never found room for the page's rows", index(s));
  }

  void relayoutOp(Slot& s) {
    static constexpr Error kGrow[] = {Error::NeedsRehash, Error::StyleSetOutOfMemory,
                                      Error::HyperlinkMapOutOfMemory, Error::StringAllocOutOfMemory,
                                      Error::GraphemeAllocOutOfMemory};
    relayout(s, grown(s.page.capacity, kGrow[in_.below(5)]));
  }

  Row* row(Slot& s, std::uint16_t y) { return s.page.getRow(y); }
  Cell* cell(Slot& s, std::uint16_t x, std::uint16_t y) { return s.page.getRowAndCell(x, y).cell; }

  // Clears [a, b) of row y, widened so that no wide character is cut.
  void erase(Slot& s, std::uint16_t y, std::uint16_t a, std::uint16_t b) {
    const std::uint16_t cols = s.page.size.cols;
    if (a > 0 && cell(s, a, y)->wide() == Wide::spacer_tail) a = static_cast<std::uint16_t>(a - 1);
    if (b < cols && cell(s, b, y)->wide() == Wide::spacer_tail) b = static_cast<std::uint16_t>(b + 1);
    if (in_.below(4) == 0) {
      const Cell blank = *Cell::fromBgColor(Style::Color::palette(static_cast<std::uint8_t>(in_.byte())));
      s.page.clearCells(row(s, y), a, b, b - a == cols, blank);
      for (std::uint16_t x = a; x < b; ++x) s.cells[y][x] = CellValue{blank.bits, {}, {}, {}};
    } else {
      s.page.clearCells(row(s, y), a, b);
      for (std::uint16_t x = a; x < b; ++x) s.cells[y][x] = CellValue{};
    }
  }

  // A style reference for a new cell, or 0; a full set re-lays the page out
  // and the write is given up (false).
  bool styleFor(Slot& s, std::uint16_t& id, unsigned n) {
    id = 0;
    if (n >= kStyles) return true;
    auto added = s.page.styles.add(s.page.base(), styleNumber(n));
    if (!added) {
      relayout(s, grown(s.page.capacity, added.error() == Error::NeedsRehash ? Error::NeedsRehash
                                                                             : Error::StyleSetOutOfMemory));
      return false;
    }
    id = *added;
    return true;
  }

  std::optional<StringSlice> put(Slot& s, std::string_view text) {
    auto slice = s.page.string_alloc.alloc(s.page.base(), text.size());
    if (!slice) return std::nullopt;
    std::memcpy(slice->in(s.page.base()).data(), text.data(), text.size());
    return *slice;
  }

  // Gives the cell at (x, y) a link as a terminal does; on a full page the
  // page is re-laid out and the cell keeps no link.
  void linkCell(Slot& s, std::uint16_t x, std::uint16_t y) {
    const unsigned which = in_.below(4);
    if (which == 0) return;
    Link l;
    l.uri = std::string(kUris[in_.below(5)]);
    l.is_explicit = which == 3;
    if (l.is_explicit) l.id = std::string(kIds[in_.below(2)]);
    else l.implicit = 1 + in_.below(3);
    const auto uri = put(s, l.uri);
    if (!uri) return relayout(s, grown(s.page.capacity, Error::StringAllocOutOfMemory));
    HyperlinkEntry entry = HyperlinkEntry::makeImplicit(l.implicit, *uri);
    if (l.is_explicit) {
      const auto id = put(s, l.id);
      if (!id) {
        s.page.string_alloc.free(s.page.base(), *uri);
        return relayout(s, grown(s.page.capacity, Error::StringAllocOutOfMemory));
      }
      entry = HyperlinkEntry::makeExplicit(*id, *uri);
    }
    auto id = s.page.hyperlink_set.add(s.page.hyperlinkContext(), entry);
    if (!id) {
      entry.free(s.page); // not consumed on an error
      return relayout(s, grown(s.page.capacity, id.error() == Error::NeedsRehash
                                                    ? Error::NeedsRehash
                                                    : Error::HyperlinkSetOutOfMemory));
    }
    if (!s.page.setHyperlink(row(s, y), cell(s, x, y), *id)) {
      s.page.hyperlink_set.release(s.page.base(), *id);
      return relayout(s, grown(s.page.capacity, Error::HyperlinkMapOutOfMemory));
    }
    s.cells[y][x].link = l;
  }

  void writeCell(Slot& s) {
    const auto x = static_cast<std::uint16_t>(in_.below(s.page.size.cols));
    const auto y = static_cast<std::uint16_t>(in_.below(s.page.size.rows));
    std::uint32_t cp = kCodepoints[in_.below(8)];
    if (cp == 0x4E2D || cp == 0x3042) cp = 'w'; // wide ones go through writeWide
    const unsigned style = in_.below(kStyles + 8);
    const std::uint8_t attrs = in_.byte();
    erase(s, y, x, static_cast<std::uint16_t>(x + 1));
    std::uint16_t id = 0;
    if (!styleFor(s, id, style)) return;
    Cell c = Cell::init(cp);
    c.setProtected((attrs & 1) != 0);
    c.setSemanticContent(static_cast<SemanticContent>(attrs >> 1 & 1));
    c.setStyleId(id);
    *cell(s, x, y) = c;
    if (id != 0) row(s, y)->setStyled(true);
    if (cp == kKittyPlaceholder) row(s, y)->setKittyVirtualPlaceholder(true);
    s.cells[y][x] = CellValue{plainBits(c), {}, styleNumber(style), {}};
    if (id == 0) s.cells[y][x].style = Style{};
    linkCell(s, x, y);
  }

  void writeWide(Slot& s) {
    if (s.page.size.cols < 2) return;
    const auto x = static_cast<std::uint16_t>(in_.below(s.page.size.cols - 1u));
    const auto y = static_cast<std::uint16_t>(in_.below(s.page.size.rows));
    const unsigned style = in_.below(kStyles + 8);
    const auto tail_x = static_cast<std::uint16_t>(x + 1);
    erase(s, y, x, static_cast<std::uint16_t>(x + 2));
    std::uint16_t head_id = 0;
    std::uint16_t tail_id = 0;
    if (!styleFor(s, head_id, style)) return;
    if (!styleFor(s, tail_id, style)) {
      return; // the page was re-laid out without the head's reference: nothing was written
    }
    Cell head = Cell::init(0x4E2D);
    head.setWide(Wide::wide);
    head.setStyleId(head_id);
    Cell tail;
    tail.setWide(Wide::spacer_tail);
    tail.setStyleId(tail_id);
    *cell(s, x, y) = head;
    *cell(s, tail_x, y) = tail;
    if (head_id != 0) row(s, y)->setStyled(true);
    const Style st = head_id != 0 ? styleNumber(style) : Style{};
    s.cells[y][x] = CellValue{plainBits(head), {}, st, {}};
    s.cells[y][tail_x] = CellValue{plainBits(tail), {}, st, {}};
  }

  void appendGrapheme(Slot& s) {
    const auto x = static_cast<std::uint16_t>(in_.below(s.page.size.cols));
    const auto y = static_cast<std::uint16_t>(in_.below(s.page.size.rows));
    Cell* c = cell(s, x, y);
    const std::uint32_t cp = kCombining[in_.below(5)];
    const ContentTag tag = c->contentTag();
    if ((tag != ContentTag::codepoint && tag != ContentTag::codepoint_grapheme) || c->codepoint() == 0)
      return;
    if (s.cells[y][x].extra.size() >= kMaxExtraCodepoints) return;
    if (!s.page.appendGrapheme(row(s, y), c, cp))
      return relayout(s, grown(s.page.capacity, Error::OutOfMemory));
    s.cells[y][x].extra.push_back(cp);
  }

  void clearRange(Slot& s) {
    const auto y = static_cast<std::uint16_t>(in_.below(s.page.size.rows));
    const auto a = static_cast<std::uint16_t>(in_.below(s.page.size.cols));
    const auto b = static_cast<std::uint16_t>(a + in_.below(s.page.size.cols - a + 1u));
    erase(s, y, a, b);
  }

  void clearSideData(Slot& s) {
    const auto x = static_cast<std::uint16_t>(in_.below(s.page.size.cols));
    const auto y = static_cast<std::uint16_t>(in_.below(s.page.size.rows));
    Cell* c = cell(s, x, y);
    if (in_.below(2) == 0) {
      if (!c->hasGrapheme()) return;
      s.page.clearGrapheme(c);
      s.cells[y][x].extra.clear();
    } else {
      s.page.clearHyperlink(c);
      s.cells[y][x].link.reset();
    }
  }

  // Whether a row of values keeps the placement rules of wide cells.
  static bool placementHolds(const std::vector<CellValue>& cells, bool wrap) {
    for (std::size_t x = 0; x < cells.size(); ++x) {
      const Wide w = cells[x].wide();
      if (w == Wide::spacer_tail && (x == 0 || cells[x - 1].wide() != Wide::wide)) return false;
      if (w == Wide::spacer_head && (x + 1 != cells.size() || !wrap)) return false;
    }
    return true;
  }

  void moveCells(Slot& s) {
    const std::uint16_t cols = s.page.size.cols;
    const auto len = static_cast<std::uint16_t>(1 + in_.below(cols));
    const auto sy = static_cast<std::uint16_t>(in_.below(s.page.size.rows));
    const auto dy = static_cast<std::uint16_t>(in_.below(s.page.size.rows));
    const auto sx = static_cast<std::uint16_t>(in_.below(cols - len + 1u));
    const auto dx = static_cast<std::uint16_t>(in_.below(cols - len + 1u));
    if (sy == dy && !(sx + len <= dx || dx + len <= sx)) return;
    auto src = s.cells[sy];
    auto dst = sy == dy ? src : s.cells[dy];
    const auto moved = std::vector<CellValue>(src.begin() + sx, src.begin() + sx + len);
    for (std::uint16_t i = 0; i < len; ++i) {
      if (sy == dy) {
        dst[sx + i] = CellValue{};
      } else {
        src[sx + i] = CellValue{};
      }
      dst[dx + i] = moved[i];
    }
    if (!placementHolds(dst, s.rows[dy].wrap)) return;
    if (sy != dy && !placementHolds(src, s.rows[sy].wrap)) return;
    s.page.moveCells(row(s, sy), sx, row(s, dy), dx, len);
    if (sy != dy) s.cells[sy] = src;
    s.cells[dy] = dst;
  }

  void copyRow(Slot& d, Slot& s, bool whole) {
    const auto sy = static_cast<std::uint16_t>(in_.below(s.page.size.rows));
    const auto dy = static_cast<std::uint16_t>(in_.below(d.page.size.rows));
    if (&d == &s && sy == dy) return;
    std::uint16_t x_start = 0;
    std::uint16_t x_end = d.page.size.cols;
    if (!whole) {
      x_start = static_cast<std::uint16_t>(in_.below(28));
      x_end = in_.below(4) == 0 ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(in_.below(28));
      if (x_end < x_start && in_.below(2) == 0) std::swap(x_start, x_end);
      if (x_end < x_start) return; // callers never ask for a reversed range
    }
    const std::uint16_t xe = std::min({x_end, d.page.size.cols, s.page.size.cols});
    const std::uint16_t xs = std::min(x_start, xe);
    const std::uint16_t len = static_cast<std::uint16_t>(xe - xs);

    // What a successful copy gives.
    std::vector<CellValue> src = s.cells[sy];
    if (d.page.size.cols > s.page.size.cols && len > 0 && xe == s.page.size.cols &&
        src[xe - 1u].wide() == Wide::spacer_head) {
      Cell c;
      c.bits = src[xe - 1u].plain;
      c.setWide(Wide::narrow);
      src[xe - 1u].plain = c.bits;
    }
    std::vector<CellValue> expect = d.cells[dy];
    for (std::uint16_t x = xs; x < xe; ++x) expect[x] = src[x];
    RowValue header = d.rows[dy];
    const RowValue src_header = s.rows[sy];
    if (len >= d.page.size.cols) {
      header = src_header;
    } else {
      header.prompt = src_header.prompt;
      header.dirty = header.dirty || src_header.dirty;
    }
    if (!placementHolds(expect, header.wrap)) return;

    const std::vector<CellValue> before = d.cells[dy];
    const auto copied = d.page.clonePartialRowFrom(s.page, row(d, dy), s.page.getRow(sy), x_start, x_end);
    d.rows[dy] = header;
    if (copied) {
      d.cells[dy] = expect;
      return;
    }

    // A failed copy: the cells before the failing one are copied, the
    // failing one keeps what did not fail, the rest of the range is blank,
    // and so is a spacer tail past the range whose head was blanked.
    const Error e = copied.error();
    std::vector<CellValue> got(d.page.size.cols);
    for (std::uint16_t x = 0; x < d.page.size.cols; ++x) got[x] = readCell(d.page, *cell(d, x, dy));
    std::uint16_t i = xs;
    while (i < xe && got[i] == src[i]) ++i;
    if (i == xe) mismatch("a failed copy copied every cell", index(d), dy, i);
    const CellValue& f = got[i];
    if (f.plain != src[i].plain || !Style::eql(f.style, Style{}) ||
        (!f.extra.empty() && f.extra != src[i].extra) || (f.link && f.link != src[i].link))
      mismatch("the failing cell of a copy", index(d), dy, i);
    std::vector<CellValue> model = before;
    for (std::uint16_t x = xs; x < i; ++x) model[x] = src[x];
    model[i] = f;
    for (std::uint16_t x = static_cast<std::uint16_t>(i + 1); x < xe; ++x) model[x] = CellValue{};
    if (xe < d.page.size.cols && model[xe].wide() == Wide::spacer_tail && model[xe - 1u].wide() != Wide::wide)
      model[xe] = CellValue{};
    d.cells[dy] = model;
    checkSlot(d, false); // counts may exceed the cells until the page is rebuilt
    relayout(d, grown(d.page.capacity, e == Error::StyleSetNeedsRehash || e == Error::HyperlinkSetNeedsRehash
                                           ? Error::NeedsRehash
                                           : e));
  }

  void resizeRows(Slot& s) {
    const std::uint16_t rows = s.page.size.rows;
    if (in_.below(2) == 0) {
      if (rows < 2) return;
      const auto n = static_cast<std::uint16_t>(1 + in_.below(rows - 1u));
      s.page.resetRows(static_cast<std::uint16_t>(rows - n), rows);
      s.page.size.rows = static_cast<std::uint16_t>(rows - n);
      s.cells.resize(s.page.size.rows);
      s.rows.resize(s.page.size.rows);
    } else {
      const unsigned room = s.page.capacity.rows - rows;
      if (room == 0) return;
      const auto n = static_cast<std::uint16_t>(1 + in_.below(room));
      s.page.size.rows = static_cast<std::uint16_t>(rows + n);
      s.cells.resize(s.page.size.rows, std::vector<CellValue>(s.page.size.cols));
      s.rows.resize(s.page.size.rows);
    }
  }

  // References held besides the cells, up to the 16-bit limit, the way the
  // cursor holds its style and link; or all of them given back.
  void holdReferences(Slot& s) {
    const auto x = static_cast<std::uint16_t>(in_.below(s.page.size.cols));
    const auto y = static_cast<std::uint16_t>(in_.below(s.page.size.rows));
    const Cell* c = cell(s, x, y);
    const bool link = in_.below(2) == 0;
    const std::uint8_t amount = in_.byte();
    std::byte* b = s.page.base();
    std::uint16_t id = 0;
    if (link) {
      if (!c->hyperlink()) return;
      id = *s.page.lookupHyperlink(c);
    } else {
      id = c->styleId();
      if (id == 0) return;
    }
    std::uint32_t& held = link ? s.link_holds[id] : s.style_holds[id];
    if (amount < 64) {
      for (; held > 0; --held) link ? s.page.hyperlink_set.release(b, id) : s.page.styles.release(b, id);
      return;
    }
    const unsigned want = amount >= 192 ? 0xFFFFu : amount;
    for (unsigned k = 0; k < want; ++k) {
      const bool used =
          link ? s.page.hyperlink_set.use(b, id).has_value() : s.page.styles.use(b, id).has_value();
      if (!used) break;
      held += 1;
    }
  }

  void rowFlags(Slot& s) {
    const auto y = static_cast<std::uint16_t>(in_.below(s.page.size.rows));
    Row* r = row(s, y);
    const std::uint16_t last = static_cast<std::uint16_t>(s.page.size.cols - 1);
    switch (in_.below(5)) {
    case 0: // a wide character that did not fit: a spacer head ends the wrapped row
      erase(s, y, last, static_cast<std::uint16_t>(last + 1));
      r->setWrap(true);
      s.rows[y].wrap = true;
      {
        Cell head;
        head.setWide(Wide::spacer_head);
        *cell(s, last, y) = head;
        s.cells[y][last] = CellValue{plainBits(head), {}, {}, {}};
      }
      break;
    case 1:
      if (s.cells[y][last].wide() == Wide::spacer_head) return;
      r->setWrap(!r->wrap());
      s.rows[y].wrap = r->wrap();
      break;
    case 2:
      r->setWrapContinuation(!r->wrapContinuation());
      s.rows[y].wrap_continuation = r->wrapContinuation();
      break;
    case 3: {
      const auto p = static_cast<SemanticPrompt>(in_.below(3));
      r->setSemanticPrompt(p);
      s.rows[y].prompt = p;
      break;
    }
    case 4:
      r->setDirty(!r->dirty());
      s.rows[y].dirty = r->dirty();
      break;
    }
  }

  void checkAll() {
    for (Slot& s : slots_) {
      if (s.touched) checkSlot(s, true);
      s.touched = false;
    }
  }

  void checkSlot(Slot& s, bool exact) {
    const unsigned p = index(s);
    Page& page = s.page;
    const std::byte* b = page.base();
    if (const auto ok = page.verifyIntegrity(heapAllocator()); !ok) logPageIntegrityCrash(ok.error());
    std::vector<std::uint32_t> style_cells(page.styles.capacity(), 0);
    std::vector<std::uint32_t> link_cells(page.hyperlink_set.capacity(), 0);
    std::uint32_t grapheme_cells = 0;
    std::uint32_t linked_cells = 0;
    for (std::uint16_t y = 0; y < page.size.rows; ++y) {
      if (readRow(*page.getRow(y)) != s.rows[y]) mismatch("row flags", p, y);
      for (std::uint16_t x = 0; x < page.size.cols; ++x) {
        const Cell& c = *page.getRowAndCell(x, y).cell;
        if (!sameCell(page, c, s.cells[y][x])) mismatch("cell", p, y, x);
        if (c.styleId() != 0) style_cells[c.styleId()] += 1;
        if (c.hasGrapheme()) grapheme_cells += 1;
        if (c.hyperlink()) {
          link_cells[*page.lookupHyperlink(&c)] += 1;
          linked_cells += 1;
        }
      }
    }
    if (page.grapheme_map.count(b) != grapheme_cells) mismatch("grapheme entries without their cells", p);
    if (page.hyperlink_map.count(b) != linked_cells) mismatch("link entries without their cells", p);

    std::uint64_t grapheme_chunks = 0;
    page.grapheme_map.forEach(
        b, [&](std::uint32_t, const CodepointSlice& slice) { grapheme_chunks += (slice.len + 3) / 4; });
    if (s.grapheme_chunks - page.grapheme_alloc.freeChunkCount(b) != grapheme_chunks)
      mismatch("grapheme chunks leaked", p);
    std::uint64_t string_chunks = 0;
    for (std::uint16_t id = 1; id < page.hyperlink_set.capacity(); ++id) {
      const auto& item = page.hyperlink_set.item(b, id);
      if (item.bucket == HyperlinkSet::kNoBucket) continue;
      string_chunks += (item.value.uri.len + 31) / 32;
      if (item.value.kind == HyperlinkEntry::IdKind::explicit_)
        string_chunks += (item.value.explicit_id.len + 31) / 32;
    }
    if (s.string_chunks - page.string_alloc.freeChunkCount(b) != string_chunks)
      mismatch("string chunks leaked", p);

    checkTombstones(page.grapheme_map, b, p);
    checkTombstones(page.hyperlink_map, b, p);
    if (!exact) return;

    std::uint64_t living = 0;
    for (std::uint16_t id = 1; id < page.styles.capacity(); ++id) {
      const std::uint16_t refs = page.styles.refCount(b, id);
      if (refs != style_cells[id] + s.style_holds[id]) mismatch("style reference count", p, 0, id);
      living += refs != 0 ? 1 : 0;
    }
    if (living != page.styles.living) mismatch("live styles", p);
    living = 0;
    for (std::uint16_t id = 1; id < page.hyperlink_set.capacity(); ++id) {
      const std::uint16_t refs = page.hyperlink_set.refCount(b, id);
      if (refs != link_cells[id] + s.link_holds[id]) mismatch("link reference count", p, 0, id);
      living += refs != 0 ? 1 : 0;
    }
    if (living != page.hyperlink_set.living) mismatch("live links", p);
  }

  template <class Map> static void checkTombstones(const Map& map, const std::byte* b, unsigned p) {
    const std::uint8_t* meta = map.metadata.ptr(b);
    std::uint32_t tombstones = 0;
    for (std::uint32_t slot = 0; slot < map.capacity(b); ++slot)
      tombstones += meta[slot] == Map::kTombstone ? 1u : 0u;
    if (tombstones * 4 > map.capacity(b)) mismatch("a map of tombstones", p);
  }

  ByteSource in_;
  bool was_slow_ = false;
  std::array<Slot, kPages> slots_{};
  BlockPool& blocks_ = BlockPool::shared();
};

inline void run(std::span<const std::uint8_t> input) {
  Driver driver(input);
  driver.run();
}

} // namespace tolvik::screen::page_model
