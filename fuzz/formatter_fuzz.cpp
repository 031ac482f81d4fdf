// Screen export over screens and ranges built from the input: small grids on
// one to three pages holding text, markup characters, wide characters with
// their spacers, spacer heads before wraps, clusters, colours, styles and
// links, exported in every form with random selections and options. Checks:
// one pin per byte; plain text the same with and without a pin map (the two
// cell paths); plain and vt text valid UTF-8 with no control byte but the row
// ends; HTML pure ASCII with every division and link closed.
#include "screen/formatter.h"
#include "screen/screen.h"
#include "support/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace tolvik;
using namespace tolvik::screen;

// Keeps freed blocks for the next input: every screen takes the same few
// page blocks, and mapping them afresh each time would be most of the work.
class RecyclingAllocator final : public Allocator {
public:
  // A block is reused only for exactly the same size and alignment, the last one freed going out
  // first. It still holds its former bytes; nothing is cleared here.
  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    auto& free = free_[{size, alignment}];
    if (!free.empty()) {
      void* p = free.back();
      free.pop_back();
      return p;
    }
    return heapAllocator().allocate(size, alignment);
  }
  void deallocate(void* ptr, std::size_t size, std::size_t alignment) noexcept override {
    // The size and alignment must be those of the allocation, since they alone pick the list the
    // block is handed out from again.
    free_[{size, alignment}].push_back(ptr);
  }

private:
  std::map<std::pair<std::size_t, std::size_t>, std::vector<void*>> free_;
};

RecyclingAllocator& blocks() {
  static RecyclingAllocator* a = new RecyclingAllocator; // never freed: the blocks live for the run
  return *a;
}

// Reading past the end gives 0, so even a one-byte input builds a whole screen and picks all
// options.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  std::uint8_t next() noexcept { return pos < size ? data[pos++] : 0; }
};

using tolvik::fuzzing::check;

// The lead byte sets how many continuation bytes must follow: E4 B8 AD has n = 2 and moves i by 3.
// A stray continuation byte, C0, C1 or anything above F4 is refused as a lead.
bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (b < 0x80) n = 0;
    else if (b >= 0xC2 && b <= 0xDF) n = 1;
    else if (b >= 0xE0 && b <= 0xEF) n = 2;
    else if (b >= 0xF0 && b <= 0xF4) n = 3;
    else return false;
    // Refuses a sequence cut off by the end, and so keeps the reads of s[i + k] below in range.
    if (i + n >= s.size() && n > 0) return false;
    for (std::size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// A node of `rows` blank rows linked at the bottom of the list.
bool appendNode(PageList& list, std::uint16_t rows) {
  auto node = list.createNode(PageList::standardCapacityFor(list.cols));
  if (!node) return false;
  PageListNode* n = *node;
  n->page.size.rows = rows;
  // The old tail is needed for both links, so list.last moves only after them.
  n->prev = list.last;
  list.last->next = n;
  list.last = n;
  // The list is linked by hand here, so its row total has to be kept in step by hand too.
  list.total_rows += rows;
  return true;
}

std::size_t count(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// When the page has no string space left the result is an empty slice, and the caller builds its
// link with that.
StringSlice put(Page& p, std::string_view s) {
  auto slice = p.string_alloc.alloc(p.base(), s.size());
  if (!slice) return {};
  if (!s.empty()) std::memcpy(slice->in(p.base()).data(), s.data(), s.size());
  return *slice;
}

// One byte makes one cell: b % 8 picks the kind, the other bits its details. For 0x0A, 10 % 8 = 2
// and 10 / 8 = 1, which is the '<' of kText.
void fillRow(Input& in, Page& page, std::uint16_t y, std::uint16_t cols) {
  static constexpr char32_t kText[] = {U'a', U'<', U'&', U'"', U'\'', U'>', 0xE9, 0x1F600, 0xD800, U' '};
  static constexpr std::string_view kUris[] = {"https://e/?a=<b>&c=\"d\"", "javascript:x", "file:///t"};
  Row* row = page.getRow(y);
  const std::span<Cell> cells = page.getCells(row);
  for (std::uint16_t x = 0; x < cols; ++x) {
    const std::uint8_t b = in.next();
    Cell& c = cells[x];
    switch (b % 8) {
    case 0: break; // empty
    case 1:
    case 2: c.setCodepoint(static_cast<std::uint32_t>(kText[b / 8 % 10])); break;
    case 3:
      // A wide character needs a column for its tail, so in the last column the cell stays empty.
      // The ++x steps over the tail, and one input byte covers both cells.
      if (x + 1 < cols) {
        c.setCodepoint(0x4E2D);
        c.setWide(Wide::wide);
        cells[++x].setWide(Wide::spacer_tail);
      }
      break;
    case 4:
      // A spacer head stands only in the last column and needs a row below in the same page, as
      // the wrap is marked on both rows.
      if (x + 1 == cols && y + 1u < page.size.rows) {
        c.setWide(Wide::spacer_head);
        row->setWrap(true);
        page.getRow(static_cast<std::uint16_t>(y + 1))->setWrapContinuation(true);
      }
      break;
    // The top bit picks the colour form: 0x85 gives palette entry 133, 0x05 gives rgb 5, 1, 2.
    case 5: c = *Cell::fromBgColor(b & 0x80 ? Style::Color::palette(b) : Style::Color::rgb({b, 1, 2})); break;
    case 6: {
      c.setCodepoint('e');
      const std::uint32_t extra[] = {0x301};
      if (page.setGraphemes(row, &c, extra)) row->setGrapheme(true);
      break;
    }
    case 7: {
      c.setCodepoint('s');
      Style s;
      // For b = 0x67 the palette index is 12, bit 0x40 makes it bold, bit 0x20 adds a link, and
      // 103 % 3 = 1 picks the javascript URI.
      s.fg_color = Style::Color::palette(static_cast<std::uint8_t>(b >> 3));
      s.set(Style::bold, (b & 0x40) != 0);
      if (auto id = page.styles.add(page.base(), s)) {
        c.setStyleId(*id);
        row->setStyled(true);
      }
      if (b & 0x20) {
        const HyperlinkEntry entry = HyperlinkEntry::makeImplicit(1, put(page, kUris[b % 3]));
        auto link = page.hyperlink_set.add(page.hyperlinkContext(), entry);
        // This leaves the switch, not the loop: the cell keeps its text without a link and the row
        // goes on.
        if (!link) break;
        auto slot = page.hyperlink_map.findOrInsert(page.base(), page.cellOffset(&c));
        if (!slot) {
          // No cell will refer to the link, so the reference taken by add is given back.
          page.hyperlink_set.release(page.base(), *link);
          break;
        }
        // The map entry is written before the flags, so a cell marked as a link has its value in
        // place.
        page.hyperlink_map.valueAt(page.base(), slot->slot) = *link;
        c.setHyperlink(true);
        row->setHyperlink(true);
      }
      break;
    }
    }
  }
  // A wrap independent of the last cell, within one page. An exhausted input reads 0, so its rows
  // wrap too.
  if (in.next() % 5 == 0 && y + 1u < page.size.rows) {
    row->setWrap(true);
    page.getRow(static_cast<std::uint16_t>(y + 1))->setWrapContinuation(true);
  }
}

std::string run(const ScreenFormatter& f, std::size_t* pins) {
  BufferWriter out(heapAllocator());
  PinMap map(heapAllocator());
  // Works on a copy, so the caller's formatter never keeps a pointer to the local map. The text is
  // likewise copied out before the writer is released.
  ScreenFormatter g = f;
  if (pins != nullptr) g.pin_map = &map;
  check(g.format(out).has_value());
  std::string text(out.bytes());
  if (pins != nullptr) *pins = map.size();
  map.deinit();
  out.deinit();
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const auto cols = static_cast<std::uint16_t>(2 + in.next() % 14);
  const auto rows = static_cast<std::uint16_t>(1 + in.next() % 6);
  auto made = Screen::init(blocks(), {10'000'000, 0, cols, rows, {}});
  if (!made) return 0;
  Screen s = std::move(*made);

  // One to three pages; the first page's rows lie above the active area
  // when there are more rows than the screen's.
  const std::uint8_t shape = in.next();
  // For shape = 44 this gives 3 pages; the first has 1 + 14 % 4 = 3 rows, and the others 1 + 5 % 3
  // = 3 and 1 + 2 % 3 = 3.
  const std::uint16_t pages = static_cast<std::uint16_t>(1 + shape % 3);
  PageList& list = s.pages;
  if (pages > 1) {
    std::uint16_t first_rows = static_cast<std::uint16_t>(1 + shape / 3 % 4);
    list.first->page.size.rows = first_rows;
    list.total_rows = first_rows;
    for (std::uint16_t p = 1; p < pages; ++p)
      check(appendNode(list, static_cast<std::uint16_t>(1 + (shape >> (2 + p)) % 3)));
    while (list.total_rows < rows) check(appendNode(list, 2));
    // Changing the pages moved the active area, so the cursor's pin, row and cell are all set to
    // its new top left.
    const Pin top = list.topLeftPin(PointTag::active);
    *s.cursor.page_pin = top;
    s.cursor.page_row = top.rowAndCell().row;
    s.cursor.page_cell = top.rowAndCell().cell;
  }
  for (PageListNode* n = list.first; n != nullptr; n = n->next)
    for (std::uint16_t y = 0; y < n->page.size.rows; ++y) fillRow(in, n->page, y, cols);

  static const CodepointMap::Entry kEntries[] = {
      {U'a', U'z', CodepointMap::Replacement::of(U'#')},
      {U's', U's', CodepointMap::Replacement::of(std::string_view("<\u00e9>"))},
  };
  static const CodepointMap kMap{kEntries};
  static const Palette kPalette{};

  ScreenFormatter f;
  f.screen = &s;
  const std::uint8_t opt = in.next();
  f.opts.unwrap = (opt & 1) != 0;
  f.opts.trim = (opt & 2) != 0;
  if (opt & 4) f.opts.codepoint_map = &kMap;
  if (opt & 8) f.opts.palette = &kPalette;
  if (opt & 16) f.opts.foreground = RGB{opt, 2, 3};
  if (opt & 32) f.opts.background = RGB{4, opt, 6};
  f.extra.bits = in.next();
  const std::uint8_t sel = in.next();
  // Remainder 0 selects no range: bit 4 then chooses between no content (sel = 4) and the
  // formatter's default (sel = 8). The two ends are drawn independently, so the first may lie
  // after the second.
  if (sel % 4 != 0) {
    const auto total = static_cast<std::uint32_t>(list.total_rows);
    const Pin a =
        *list.pin({PointTag::screen, static_cast<std::uint16_t>(in.next() % cols), in.next() % total});
    const Pin b =
        *list.pin({PointTag::screen, static_cast<std::uint16_t>(in.next() % cols), in.next() % total});
    f.content = ScreenFormatter::Content::of(Selection::byValue(a, b, sel % 4 == 3));
  } else if (sel & 4) {
    f.content = ScreenFormatter::Content::nothing();
  }

  for (const auto emit :
       {ScreenFormatter::Emit::plain, ScreenFormatter::Emit::vt, ScreenFormatter::Emit::html}) {
    f.opts.emit = emit;
    std::size_t pins = 0;
    const std::string text = run(f, &pins);
    check(pins == text.size());
    switch (emit) {
    case ScreenFormatter::Emit::plain: {
      check(run(f, nullptr) == text);
      check(validUtf8(text));
      // Without the cast, bytes of 0x80 and above would be negative where char is signed and fail
      // the test.
      for (const char c : text) check(static_cast<unsigned char>(c) >= 0x20 || c == '\n');
      break;
    }
    case ScreenFormatter::Emit::vt:
      check(validUtf8(text));
      for (const char c : text)
        check(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\r' || c == '\x1b' || c == '\x0e');
      break;
    case ScreenFormatter::Emit::html:
      for (const char c : text) check(static_cast<unsigned char>(c) < 0x80);
      // The opening tag is searched without its bracket so that attributes may follow. Any '<'
      // from cell text or a URI must be escaped, or the counts could differ.
      check(count(text, "<div") == count(text, "</div>"));
      check(count(text, "<a ") == count(text, "</a>"));
      // No cell text contains a j, so the word could only come from the javascript URI in kUris.
      check(count(text, "javascript") == 0);
      break;
    }
  }
  // Hands the page blocks back to the recycling allocator for the next input.
  s.deinit();
  return 0;
}
