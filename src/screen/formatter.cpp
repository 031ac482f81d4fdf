// The formatter's range and the text rules every form shares: which cells a
// range covers, blank cells as pending spaces, blank rows as pending row
// ends, and how a code point is mapped and escaped.
#include "screen/formatter.h"

#include "core/assert.h"
#include "core/utf8.h"
#include "screen/formatter_internal.h"

#include <algorithm>
#include <cstring>

namespace tolvik::screen {

using detail::FormatOutput;
using detail::FormatRun;

SelectionOrder selectionOrder(Point start, Point end, bool rectangle) noexcept {
  if (!rectangle) {
    if (start.y > end.y || (start.y == end.y && start.x > end.x)) return SelectionOrder::reverse;
    return SelectionOrder::forward;
  }
  if ((end.y < start.y && start.x >= end.x) || (start.y >= end.y && end.x < start.x))
    return SelectionOrder::reverse;
  if (end.y < start.y) return SelectionOrder::mirrored_reverse;
  if (start.y < end.y && end.x < start.x) return SelectionOrder::mirrored_forward;
  return SelectionOrder::forward;
}

Result<void> ScreenFormatter::format(Writer& writer) const noexcept {
  TOLVIK_ASSERT(screen != nullptr);
  FormatRun run(*this, writer);
  return run.run();
}

namespace detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

constexpr bool isControlCodepoint(char32_t cp) noexcept { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// UTF-8 of a code point; U+FFFD for one that has none.
std::size_t encodeUtf8(char32_t cp, char* out) noexcept {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

char32_t brokenReplacement() noexcept {
  [[maybe_unused]] constexpr bool replacement_is_utf8 = false;
  TOLVIK_ASSERT(replacement_is_utf8);
  return kReplacement;
}

// The next code point of a replacement string. Replacements are the
// caller's and promised to be valid UTF-8; a broken one is a bug (checks
// builds stop) and otherwise reads as U+FFFD for the byte that broke it.
char32_t decodeUtf8(std::string_view s, std::size_t& i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  const Utf8Step step = utf8DecodeStrict(s, i);
  i += step.length;
  return step.status == Utf8Status::ok ? step.codepoint : brokenReplacement();
}

char* formatDecimal(char* out, std::uint64_t v) noexcept {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

} // namespace

// ---- FormatOutput ----

bool FormatOutput::mapBytes(const Pin& at, std::size_t count) noexcept {
  if (!map_->append(at, count)) {
    failed_ = true;
    return false;
  }
  last_ = at;
  return true;
}

void FormatOutput::put(std::string_view bytes, const Pin& at) noexcept {
  if (failed_ || bytes.empty()) return;
  if (map_ != nullptr && !mapBytes(at, bytes.size())) return;
  if (bytes.size() > kStage - len_) {
    flush();
    if (failed_) return;
    if (bytes.size() > kStage) {
      if (!writer_.write(bytes)) failed_ = true;
      return;
    }
  }
  std::memcpy(stage_ + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
}

void FormatOutput::flush() noexcept {
  if (failed_ || len_ == 0) return;
  if (!writer_.write(std::string_view(stage_, len_))) failed_ = true;
  len_ = 0;
}

// ---- FormatRun: range and walk ----

FormatRun::FormatRun(const ScreenFormatter& f, Writer& writer) noexcept
    : f_(f), screen_(*f.screen), emit_(f.opts.emit),
      fast_plain_(f.opts.emit == ScreenFormatter::Emit::plain && f.opts.codepoint_map == nullptr &&
                  f.pin_map == nullptr),
      out_(writer, f.pin_map), space_pins_(f.pin_map != nullptr ? f.pin_map->allocator() : heapAllocator()) {}

Pin FormatRun::firstCell() const noexcept { return Pin{screen_.pages.first, 0, 0, false}; }

Result<void> FormatRun::run() noexcept {
  const PageList& pages = screen_.pages;
  if (f_.content.tag == ScreenFormatter::Content::Tag::selection) {
    Pin tl;
    Pin br;
    bool rect = false;
    if (!f_.content.selection) {
      tl = Pin{pages.first, 0, 0, false};
      br = Pin{pages.last, static_cast<std::uint16_t>(pages.last->page.size.rows - 1),
               static_cast<std::uint16_t>(pages.last->page.size.cols - 1), false};
    } else {
      const Selection& sel = *f_.content.selection;
      const Pin start = sel.start.get();
      const Pin end = sel.end.get();
      rect = sel.rectangle;
      const std::optional<Point> sp = pages.pointFromPin(PointTag::screen, start);
      const std::optional<Point> ep = pages.pointFromPin(PointTag::screen, end);
      TOLVIK_ASSERT(sp.has_value() && ep.has_value());
      if (!sp || !ep) return fail(Error::InvalidValue);
      auto withColumn = [](Pin p, std::uint16_t x) noexcept {
        p.x = x;
        return p;
      };
      switch (selectionOrder(*sp, *ep, rect)) {
      case SelectionOrder::forward: tl = start, br = end; break;
      case SelectionOrder::reverse: tl = end, br = start; break;
      case SelectionOrder::mirrored_forward:
        tl = withColumn(start, end.x), br = withColumn(end, start.x);
        break;
      case SelectionOrder::mirrored_reverse:
        tl = withColumn(end, start.x), br = withColumn(start, end.x);
        break;
      }
    }
    PageIterator it{Pin{tl.node, tl.y, 0, false}, Pin{br.node, br.y, 0, false}, Direction::down};
    while (const std::optional<Chunk> chunk = it.next()) {
      if (out_.failed()) break;
      writeChunk(*chunk, tl, br, rect);
    }
  }
  // Pending row ends and spaces at the end are never written.
  if (emit_ == ScreenFormatter::Emit::vt) writeExtras();
  out_.flush();
  if (out_.failed()) return fail(Error::WriteFailed);
  return {};
}

void FormatRun::writeChunk(const Chunk& chunk, const Pin& tl, const Pin& br, bool rect) noexcept {
  PageListNode* node = chunk.node;
  const Page& page = node->page;
  const auto last_col = static_cast<std::uint16_t>(page.size.cols - 1);
  std::uint16_t end = chunk.end;

  // Columns of the run's first and last rows (of every row in a block).
  const std::uint16_t first_x = rect || node == tl.node ? tl.x : std::uint16_t{0};
  std::uint16_t last_x = rect || node == br.node ? std::min(br.x, last_col) : last_col;

  // A wide character that wrapped leaves a spacer head where the selection
  // ends: take the row it continues on, up to the character itself.
  if (f_.opts.unwrap && !rect && end < page.size.rows) {
    const Row* row = page.getRow(static_cast<std::uint16_t>(end - 1));
    if (page.getCells(row)[last_x].wide() == Wide::spacer_head) {
      end = static_cast<std::uint16_t>(end + 1);
      last_x = 0;
    }
  }
  if (end - chunk.start == 1 && first_x > last_x) return;

  writeHeader(Pin{node, chunk.start, 0, false});
  for (std::uint16_t y = chunk.start; y < end && !out_.failed(); ++y) {
    const std::uint16_t x0 = rect || y == chunk.start ? first_x : std::uint16_t{0};
    const std::uint16_t x1 = rect || y == end - 1 ? last_x : last_col;
    writeRow(node, y, x0, x1);
  }
  writeClosing();
}

// ---- FormatRun: rows ----

// A row whose cells in the range are all like these writes nothing at all.
bool FormatRun::rowBlank(const Cell& cell) const noexcept {
  switch (cell.contentTag()) {
  case ContentTag::bg_color_palette:
  case ContentTag::bg_color_rgb: return true;
  case ContentTag::codepoint:
  case ContentTag::codepoint_grapheme: break;
  }
  const std::uint32_t cp = cell.codepoint();
  return cp == 0 || (cp == ' ' && f_.opts.trim && emit_ == ScreenFormatter::Emit::plain);
}

// A cell that becomes a pending space rather than text of its own. In `vt`
// and `html` only an unstyled empty cell: a coloured one is written so its
// colour shows.
bool FormatRun::cellBlank(const Cell& cell) const noexcept {
  if (emit_ == ScreenFormatter::Emit::plain) return rowBlank(cell);
  const ContentTag tag = cell.contentTag();
  return cell.styleId() == 0 && cell.wide() == Wide::narrow &&
         (tag == ContentTag::codepoint || tag == ContentTag::codepoint_grapheme) && cell.codepoint() == 0;
}

void FormatRun::writeRow(PageListNode* node, std::uint16_t y, std::uint16_t x0, std::uint16_t x1) noexcept {
  const Page& page = node->page;
  const Row* row = page.getRow(y);
  const std::span<const Cell> cells = page.getCells(row);

  if (x0 > 0 && x0 <= x1) {
    switch (cells[x0].wide()) {
    case Wide::spacer_tail: x0 = static_cast<std::uint16_t>(x0 - 1); break; // start at its wide character
    case Wide::spacer_head: return; // the row holds nothing from here on
    case Wide::narrow:
    case Wide::wide: break;
    }
  }

  bool blank = true;
  for (std::uint32_t x = x0; x <= x1; ++x) {
    if (!rowBlank(cells[x])) {
      blank = false;
      break;
    }
  }
  if (blank) {
    // Unwrapped, a blank soft-wrapped row is the middle of a line: its cells
    // are spaces if text follows on the continuation, and it ends no row.
    if (f_.opts.unwrap && row->wrap()) {
      if (!row->wrapContinuation()) dropSpaces();
      for (std::uint32_t x = x0; x <= x1 && !out_.failed(); ++x) {
        const Wide wide = cells[x].wide();
        if (wide != Wide::spacer_tail && wide != Wide::spacer_head)
          addSpace(Pin{node, y, static_cast<std::uint16_t>(x), false});
      }
      return;
    }
    addRowEnd(Pin{node, y, 0, false});
    return;
  }

  flushRowEnds();
  if (!(f_.opts.unwrap && row->wrapContinuation())) dropSpaces();

  std::optional<Pin> last_written;
  if (fast_plain_) {
    // Plain text without a code point map or a pin map: ASCII cells go
    // straight to the output, which is most of what a shell shows.
    for (std::uint32_t x = x0; x <= x1; ++x) {
      const Cell& cell = cells[x];
      const Wide wide = cell.wide();
      if (wide == Wide::spacer_tail || wide == Wide::spacer_head) continue;
      if (rowBlank(cell)) {
        ++pending_spaces_;
        continue;
      }
      if (pending_spaces_ != 0) flushSpaces();
      const std::uint32_t cp = cell.codepoint();
      if (cell.contentTag() == ContentTag::codepoint && cp >= 0x20 && cp < 0x7F)
        out_.putAscii(static_cast<char>(cp));
      else writeCellText(page, cell, Pin{});
    }
  } else {
    for (std::uint32_t x = x0; x <= x1 && !out_.failed(); ++x) {
      const Cell& cell = cells[x];
      const Wide wide = cell.wide();
      if (wide == Wide::spacer_tail || wide == Wide::spacer_head) continue;
      const Pin at{node, y, static_cast<std::uint16_t>(x), false};
      if (cellBlank(cell)) {
        addSpace(at);
        continue;
      }
      if (pending_spaces_ != 0) flushSpaces();
      if (emit_ != ScreenFormatter::Emit::plain) {
        Style style;
        switch (cell.contentTag()) {
        case ContentTag::bg_color_palette: style.bg_color = Style::Color::palette(cell.colorPalette()); break;
        case ContentTag::bg_color_rgb: style.bg_color = Style::Color::rgb(cell.colorRgb()); break;
        case ContentTag::codepoint:
        case ContentTag::codepoint_grapheme: style = page.styleOf(cell.styleId()); break;
        }
        changeStyle(style, at);
        if (emit_ == ScreenFormatter::Emit::html) changeLink(page, cell, at);
      }
      writeCellText(page, cell, at);
      last_written = at;
    }
  }

  // A soft-wrapped row joined to the next keeps its trailing blanks pending:
  // they become spaces when text follows on the continuation row.
  if (f_.opts.unwrap && row->wrap()) return;
  dropSpaces();
  addRowEnd(last_written.value_or(Pin{node, y, 0, false}));
}

void FormatRun::writeCellText(const Page& page, const Cell& cell, const Pin& at) noexcept {
  switch (cell.contentTag()) {
  case ContentTag::bg_color_palette:
  case ContentTag::bg_color_rgb: writeCodepoint(' ', at); return;
  case ContentTag::codepoint: {
    const std::uint32_t cp = cell.codepoint();
    writeCodepoint(cp == 0 ? U' ' : static_cast<char32_t>(cp), at);
    return;
  }
  case ContentTag::codepoint_grapheme: {
    const std::uint32_t cp = cell.codepoint();
    writeCodepoint(cp == 0 ? U' ' : static_cast<char32_t>(cp), at);
    if (const auto extra = page.lookupGrapheme(&cell)) {
      for (const std::uint32_t g : *extra) writeCodepoint(static_cast<char32_t>(g), at);
    }
    return;
  }
  }
}

void FormatRun::addRowEnd(const Pin& at) noexcept {
  if (pending_row_ends_ == 0) first_row_end_ = at;
  ++pending_row_ends_;
}

void FormatRun::flushRowEnds() noexcept {
  if (pending_row_ends_ == 0) return;
  if (emit_ != ScreenFormatter::Emit::plain) closeStyle();
  const std::string_view row_end = emit_ == ScreenFormatter::Emit::vt ? "\r\n" : "\n";
  // The first row end belongs to the row it ended; each further one to the
  // blank row after it.
  Pin at = first_row_end_;
  for (std::uint64_t i = 0; i < pending_row_ends_ && !out_.failed(); ++i) {
    if (i > 0 && out_.mapping()) {
      const DownResult below = at.down(1);
      at = below.pin;
      at.x = 0;
    }
    out_.put(row_end, at);
  }
  pending_row_ends_ = 0;
}

void FormatRun::addSpace(const Pin& at) noexcept {
  ++pending_spaces_;
  if (out_.mapping() && !space_pins_.append(at)) out_.fail();
}

void FormatRun::flushSpaces() noexcept {
  if (pending_spaces_ == 0) return;
  if (out_.mapping()) {
    // Each space maps to the blank cell it stands for, in order.
    for (const Pin& p : space_pins_.pins()) out_.putByte(' ', p);
  } else {
    static constexpr std::string_view kSpaces =
        "                                                                ";
    std::uint64_t left = pending_spaces_;
    while (left > 0 && !out_.failed()) {
      const std::size_t n = left < kSpaces.size() ? static_cast<std::size_t>(left) : kSpaces.size();
      out_.put(kSpaces.substr(0, n), Pin{});
      left -= n;
    }
  }
  dropSpaces();
}

// ---- code points ----

void FormatRun::writeCodepoint(char32_t cp, const Pin& at) noexcept {
  if (const CodepointMap* map = f_.opts.codepoint_map) {
    for (std::size_t i = map->entries.size(); i > 0; --i) {
      const CodepointMap::Entry& e = map->entries[i - 1];
      if (cp < e.first || cp > e.last) continue;
      if (e.replacement.tag == CodepointMap::Replacement::Tag::codepoint) {
        writeEscaped(e.replacement.codepoint, at);
      } else {
        const std::string_view s = e.replacement.string;
        std::size_t k = 0;
        while (k < s.size()) writeEscaped(decodeUtf8(s, k), at);
      }
      return;
    }
  }
  writeEscaped(cp, at);
}

void FormatRun::writeEscaped(char32_t cp, const Pin& at) noexcept {
  // Text is never a control: the export is read back by terminals (vt) and
  // browsers, and a C0, DEL or C1 code point from a cell would act there.
  if (isControlCodepoint(cp)) cp = kReplacement;
  writeEscapedUnchecked(cp, at);
}

void FormatRun::writeEscapedUnchecked(char32_t cp, const Pin& at) noexcept {
  if (emit_ == ScreenFormatter::Emit::html) {
    switch (cp) {
    case U'"': out_.put("&quot;", at); return;
    case U'&': out_.put("&amp;", at); return;
    case U'\'': out_.put("&#39;", at); return;
    case U'<': out_.put("&lt;", at); return;
    case U'>': out_.put("&gt;", at); return;
    default: break;
    }
    if (cp > 127) {
      char buf[24] = {'&', '#'}; // room for any 64-bit decimal
      char* p = formatDecimal(buf + 2, cp);
      *p++ = ';';
      out_.put(std::string_view(buf, static_cast<std::size_t>(p - buf)), at);
      return;
    }
    out_.putByte(static_cast<char>(cp), at);
    return;
  }
  if (cp < 0x80) {
    out_.putByte(static_cast<char>(cp), at);
    return;
  }
  char buf[4];
  out_.put(std::string_view(buf, encodeUtf8(cp, buf)), at);
}

} // namespace detail

} // namespace tolvik::screen
