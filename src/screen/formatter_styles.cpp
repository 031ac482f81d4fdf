// What the `vt` and `html` forms add to the shared text rules: the header
// and closing of each page run, style changes between cells, links (HTML
// only) and, for `vt`, the cursor's state after the rows. Every string here
// is part of the output format and must stay byte for byte.
#include "core/assert.h"
#include "core/cursor_position.h"
#include "core/utf8.h"
#include "screen/formatter_internal.h"

#include <array>
#include <cstring>

namespace tolvik::screen::detail {

namespace {

using Emit = ScreenFormatter::Emit;

// Appends into a small fixed buffer; markup pieces are assembled there and
// handed to the output in one piece.
class Assembler {
public:
  void add(std::string_view s) noexcept {
    // Only add checks the room left; number and hex2 rely on the caller's text fitting. The
    // longest text built here, a style div with every property set, comes to 324 bytes.
    TOLVIK_ASSERT(s.size() <= sizeof(buf_) - len_);
    std::memcpy(buf_ + len_, s.data(), s.size());
    len_ += s.size();
  }
  void number(std::uint32_t v) noexcept {
    // Ten digits hold the largest 32-bit value, 4294967295.
    char digits[10];
    int n = 0;
    // Digits come out lowest first and are copied back in reverse: 207 is stored as 7, 0, 2.
    // Testing at the end of the loop makes 0 give one digit instead of none.
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) buf_[len_++] = digits[--n];
  }
  // Writes two digits even for small values, so 10 becomes 0a; the #rrggbb form depends on that
  // fixed width.
  void hex2(std::uint8_t v) noexcept {
    static constexpr char kHex[] = "0123456789abcdef";
    buf_[len_++] = kHex[v >> 4];
    buf_[len_++] = kHex[v & 0xF];
  }
  // The view points into this object and is valid only while the assembler lives.
  std::string_view view() const noexcept { return {buf_, len_}; }

private:
  char buf_[512];
  std::size_t len_ = 0;
};

// kind decides which of the other fields counts. Index 0 is a real palette entry, so it cannot
// stand for "no colour".
struct ResolvedColor {
  enum class Kind : std::uint8_t { none, index, rgb };
  Kind kind = Kind::none;
  std::uint8_t index = 0;
  RGB rgb{};
};

ResolvedColor resolve(const Style::Color& c, const Palette* palette) noexcept {
  switch (c.tag) {
  case Style::Color::Tag::none: return {};
  case Style::Color::Tag::palette:
    // With a palette the index is replaced by its fixed colour; without one the index is kept, and
    // whoever displays the output decides what it looks like.
    if (palette != nullptr) return {ResolvedColor::Kind::rgb, 0, (*palette)[c.paletteIndex()]};
    return {ResolvedColor::Kind::index, c.paletteIndex(), {}};
  case Style::Color::Tag::rgb: return {ResolvedColor::Kind::rgb, 0, c.rgbValue()};
  }
  return {};
}

void decimalRgb(Assembler& a, RGB c, std::string_view sep) noexcept {
  a.number(c.r);
  a.add(sep);
  a.number(c.g);
  a.add(sep);
  a.number(c.b);
}

// param selects the target: 38 foreground, 48 background, 58 underline. Index 9 with param 38
// gives 38;5;9, and the colour 1, 2, 3 gives 38;2;1;2;3. No colour writes nothing, which relies on
// the reset that writeSgr puts first.
void sgrColor(Assembler& a, std::string_view param, const ResolvedColor& c) noexcept {
  switch (c.kind) {
  case ResolvedColor::Kind::none: return;
  case ResolvedColor::Kind::index:
    a.add("\x1b[");
    a.add(param);
    a.add(";5;");
    a.number(c.index);
    a.add("m");
    return;
  case ResolvedColor::Kind::rgb:
    a.add("\x1b[");
    a.add(param);
    a.add(";2;");
    decimalRgb(a, c.rgb, ";");
    a.add("m");
    return;
  }
}

void cssColor(Assembler& a, std::string_view name, const ResolvedColor& c) noexcept {
  switch (c.kind) {
  case ResolvedColor::Kind::none: return;
  // The colour is left to a CSS variable, for example --vt-palette-9. writeHeader does not define
  // these variables, so the surrounding page has to.
  case ResolvedColor::Kind::index:
    a.add(name);
    a.add(": var(--vt-palette-");
    a.number(c.index);
    a.add(");");
    return;
  case ResolvedColor::Kind::rgb:
    a.add(name);
    a.add(": rgb(");
    decimalRgb(a, c.rgb, ", ");
    a.add(");");
    return;
  }
}

// The colour 0, 128, 255 gives 00/80/ff with a slash as separator, as the OSC colour form needs,
// and 0080ff with an empty one, as CSS needs.
void hexRgb(Assembler& a, RGB c, std::string_view sep) noexcept {
  a.hex2(c.r);
  a.add(sep);
  a.hex2(c.g);
  a.add(sep);
  a.hex2(c.b);
}

// The cursor-position extra goes through the host renderer's writer of the
// same sequence; this sink gives its bytes the extras' pin.
struct PinnedSink {
  FormatOutput* out;
  Pin at;
  // Reports success every time, so the result of the cursor-position call carries no write failure
  // from here.
  Result<void> write(std::string_view bytes) noexcept {
    out->put(bytes, at);
    return {};
  }
};

} // namespace

// ---- page-run header and closing ----

void FormatRun::writeHeader(const Pin& at) noexcept {
  // Each page run starts with nothing open. Link ids belong to one page's set, so an id kept from
  // the previous page could wrongly match a different link in this one.
  current_style_ = Style{};
  open_link_.reset();
  link_written_ = false;
  if (emit_ == Emit::vt) {
    Assembler a;
    // OSC 10 and OSC 11 set the terminal's default foreground and background, so cells without a
    // colour of their own follow them.
    if (f_.opts.foreground) {
      a.add("\x1b]10;rgb:");
      hexRgb(a, *f_.opts.foreground, "/");
      a.add("\x1b\\");
    }
    if (f_.opts.background) {
      a.add("\x1b]11;rgb:");
      hexRgb(a, *f_.opts.background, "/");
      a.add("\x1b\\");
    }
    out_.put(a.view(), at);
  } else if (emit_ == Emit::html) {
    Assembler a;
    a.add("<div style=\"font-family: monospace; white-space: pre;");
    if (f_.opts.background) {
      a.add("background-color: #");
      hexRgb(a, *f_.opts.background, "");
      a.add(";");
    }
    if (f_.opts.foreground) {
      a.add("color: #");
      hexRgb(a, *f_.opts.foreground, "");
      a.add(";");
    }
    a.add("\">");
    out_.put(a.view(), at);
  }
}

void FormatRun::writeClosing() noexcept {
  if (emit_ == Emit::plain) return;
  // Closing runs from the inside out: the style div, then the anchor, then the div opened by
  // writeHeader. Another order would nest the tags wrongly.
  closeStyle();
  if (emit_ == Emit::html) {
    const Pin at = lastPinOr(firstCell());
    if (link_written_) out_.put("</a>", at);
    out_.put("</div>", at);
  }
  open_link_.reset();
  link_written_ = false;
}

// A default current_style_ means nothing is open, so a second call writes nothing. The choice
// below knows only vt and html; writeClosing returns before this for plain output.
void FormatRun::closeStyle() noexcept {
  if (current_style_.isDefault()) return;
  out_.put(emit_ == Emit::vt ? "\x1b[0m" : "</div>", lastPinOr(firstCell()));
  current_style_ = Style{};
}

// ---- styles ----

void FormatRun::changeStyle(const Style& style, const Pin& at) noexcept {
  // Neighbouring cells of equal style share one sequence or one div.
  if (Style::eql(style, current_style_)) return;
  if (!current_style_.isDefault()) {
    // A new SGR sequence starts with a reset of its own.
    if (emit_ == Emit::html) out_.put("</div>", at);
    else if (style.isDefault()) out_.put("\x1b[0m", at);
  }
  // Recorded before the early return, so that after a change to the default style closeStyle finds
  // nothing left to close.
  current_style_ = style;
  if (style.isDefault()) return;
  if (emit_ == Emit::vt) writeSgr(style, f_.opts.palette, at);
  else writeDivStyle(style, f_.opts.palette, at);
}

void FormatRun::writeSgr(const Style& style, const Palette* palette, const Pin& at) noexcept {
  Assembler a;
  // Starting from a reset means only attributes that are set need writing, and nothing of the
  // previous style leaks through. A default style still writes the reset, which the cursor style
  // in writeExtras relies on.
  a.add("\x1b[0m");
  if (style.has(Style::bold)) a.add("\x1b[1m");
  if (style.has(Style::faint)) a.add("\x1b[2m");
  if (style.has(Style::italic)) a.add("\x1b[3m");
  if (style.has(Style::blink)) a.add("\x1b[5m");
  if (style.has(Style::inverse)) a.add("\x1b[7m");
  if (style.has(Style::invisible)) a.add("\x1b[8m");
  if (style.has(Style::strikethrough)) a.add("\x1b[9m");
  if (style.has(Style::overline)) a.add("\x1b[53m");
  // The colon makes the underline shape a subparameter of 4. With a semicolon, 4;3 would ask for
  // underline and italic.
  switch (style.underline()) {
  case Underline::none: break;
  case Underline::single: a.add("\x1b[4m"); break;
  case Underline::double_: a.add("\x1b[4:2m"); break;
  case Underline::curly: a.add("\x1b[4:3m"); break;
  case Underline::dotted: a.add("\x1b[4:4m"); break;
  case Underline::dashed: a.add("\x1b[4:5m"); break;
  }
  sgrColor(a, "38", resolve(style.fg_color, palette));
  sgrColor(a, "48", resolve(style.bg_color, palette));
  sgrColor(a, "58", resolve(style.underline_color, palette));
  out_.put(a.view(), at);
}

void FormatRun::writeDivStyle(const Style& style, const Palette* palette, const Pin& at) noexcept {
  Assembler a;
  // A div is a block by default and would break the row at every style change, hence the inline
  // display.
  a.add("<div style=\"display: inline;");
  cssColor(a, "color", resolve(style.fg_color, palette));
  cssColor(a, "background-color", resolve(style.bg_color, palette));
  cssColor(a, "text-decoration-color", resolve(style.underline_color, palette));
  const Underline underline = style.underline();
  const bool strike = style.has(Style::strikethrough);
  const bool over = style.has(Style::overline);
  const bool blink = style.has(Style::blink);
  // A later text-decoration-line would replace an earlier one, so all lines go into a single
  // declaration: underline with strikethrough gives "underline line-through".
  if (underline != Underline::none || strike || over || blink) {
    a.add("text-decoration-line:");
    if (underline != Underline::none) a.add(" underline");
    if (strike) a.add(" line-through");
    if (over) a.add(" overline");
    if (blink) a.add(" blink");
    a.add(";");
  }
  switch (underline) {
  case Underline::none: break;
  case Underline::single: a.add("text-decoration-style: solid;"); break;
  case Underline::double_: a.add("text-decoration-style: double;"); break;
  case Underline::curly: a.add("text-decoration-style: wavy;"); break;
  case Underline::dotted: a.add("text-decoration-style: dotted;"); break;
  case Underline::dashed: a.add("text-decoration-style: dashed;"); break;
  }
  if (style.has(Style::bold)) a.add("font-weight: bold;");
  if (style.has(Style::italic)) a.add("font-style: italic;");
  if (style.has(Style::faint)) a.add("opacity: 0.5;");
  if (style.has(Style::invisible)) a.add("visibility: hidden;");
  if (style.has(Style::inverse)) a.add("filter: invert(100%);");
  a.add("\">");
  out_.put(a.view(), at);
}

// ---- links ----

bool safeHref(std::string_view uri) noexcept {
  // As a browser reads an href: leading controls and spaces are dropped and
  // tabs and line breaks vanish, so "\tjava\nscript:" still names a scheme.
  std::size_t i = 0;
  while (i < uri.size() && static_cast<unsigned char>(uri[i]) <= 0x20) ++i;
  // Collects the scheme in lower case. The longest name compared below has ten letters, so sixteen
  // places are enough.
  char scheme[16];
  std::size_t n = 0;
  for (; i < uri.size(); ++i) {
    const char c = uri[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') break;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // A scheme starts with a letter; digits and + - . count only after it. "/a:b" therefore
    // returns at its first character, and its later colon means nothing.
    const bool scheme_char =
        letter || (n > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!scheme_char) return true;        // no scheme: a relative reference
    if (n == sizeof(scheme)) return true; // longer than any scheme that runs code
    // Lower-case letters sort after 'Z', so the test picks out capitals only and 'J' becomes 'j'.
    scheme[n++] = static_cast<char>(letter && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  // The text ended without a colon, so it names no scheme, as in "page".
  if (i == uri.size()) return true;
  // "\tJava\nScript:x" arrives here as "javascript" and is refused; "https:" returns true.
  const std::string_view s(scheme, n);
  return s != "javascript" && s != "vbscript" && s != "data";
}

bool linkBytesSafe(std::span<const std::uint8_t> bytes) noexcept {
  return isPrintableText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void FormatRun::changeLink(const Page& page, const Cell& cell, const Pin& at) noexcept {
  // The cell's own flag is tested first, so the page's map is searched only for cells that carry a
  // link.
  const std::optional<std::uint16_t> link = cell.hyperlink() ? page.lookupHyperlink(&cell) : std::nullopt;
  if (link == open_link_) return;
  if (link_written_) out_.put("</a>", at);
  // The id is remembered even if the target is refused below. Following cells of that link then
  // return early without repeating the tests, and link_written_ staying false keeps a stray
  // closing tag out.
  open_link_ = link;
  link_written_ = false;
  if (!link) return;
  const HyperlinkEntry& entry = page.hyperlinkEntry(*link);
  const std::span<const std::uint8_t> uri = page.string(entry.uri);
  // A target that would run script when the page is opened is left out; the
  // text is still written.
  if (!linkBytesSafe(uri) ||
      !safeHref(std::string_view(reinterpret_cast<const char*>(uri.data()), uri.size())))
    return;
  // Both tests cover the whole target before its first byte is written, so a refused link leaves
  // no partial tag behind.
  out_.put("<a href=\"", at);
  for (const std::uint8_t byte : uri) writeEscapedUnchecked(byte, at);
  out_.put("\">", at);
  link_written_ = true;
}

// ---- extras ----

void FormatRun::writeExtras() noexcept {
  const ScreenFormatter::Extra extra = f_.extra;
  if (extra.bits == 0) return;
  const Cursor& cursor = screen_.cursor;
  // The extras describe the cursor and not a cell, so all their bytes share this one pin.
  const Pin at = lastPinOr(firstCell());

  // Passing no palette keeps indexed colours as indices here, even when the options carry a
  // palette for the cells.
  if (extra.has(ScreenFormatter::Extra::style)) writeSgr(cursor.style, nullptr, at);

  // A link whose address or id holds a control is left out: its bytes
  // would end the OSC early and act on the terminal that reads the export.
  if (extra.has(ScreenFormatter::Extra::hyperlink) && cursor.hyperlink != nullptr &&
      linkBytesSafe(cursor.hyperlink->uri) &&
      (cursor.hyperlink->tag != Hyperlink::IdTag::explicit_ ||
       linkBytesSafe(cursor.hyperlink->explicit_id))) {
    const Hyperlink& link = *cursor.hyperlink;
    auto bytes = [](std::span<const std::uint8_t> b) {
      return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    };
    // Only an explicit id is written. Any other link leaves the parameter field empty, giving 8;;
    // before the address.
    if (link.tag == Hyperlink::IdTag::explicit_) {
      out_.put("\x1b]8;id=", at);
      out_.put(bytes(link.explicit_id), at);
      out_.put(";", at);
    } else {
      out_.put("\x1b]8;;", at);
    }
    // No closing OSC 8 follows: the link stays open as part of the cursor's state and applies to
    // text printed afterwards.
    out_.put(bytes(link.uri), at);
    out_.put("\x1b\\", at);
  }

  // DECSCA with 1 marks the characters that follow as protected; an unprotected cursor writes
  // nothing.
  if (extra.has(ScreenFormatter::Extra::protection) && cursor.protected_) out_.put("\x1b[1\"q", at);

  if (extra.has(ScreenFormatter::Extra::keyboard)) {
    const std::uint8_t flags = screen_.keyboard_flags.current();
    if (flags != 0) {
      Assembler a;
      a.add("\x1b[=");
      a.number(flags);
      // Mode 1 replaces the reader's current flags with these instead of adding to them.
      a.add(";1u");
      out_.put(a.view(), at);
    }
  }

  if (extra.has(ScreenFormatter::Extra::charsets)) {
    // Indexed by slot: the byte after ESC says which of G0 to G3 is being designated. British in
    // slot 1 gives ESC ) A.
    static constexpr std::array<std::string_view, 4> kIntermediate = {"(", ")", "*", "+"};
    Assembler a;
    for (std::size_t slot = 0; slot < 4; ++slot) {
      const Charset set = screen_.charset.charsets[slot];
      std::string_view final_byte;
      switch (set) {
      // This continue moves on to the next slot, skipping the three adds after the switch; a break
      // would write a designation without its final byte.
      case Charset::utf8: continue;
      case Charset::ascii: final_byte = "B"; break;
      case Charset::british: final_byte = "A"; break;
      case Charset::dec_special: final_byte = "0"; break;
      }
      a.add("\x1b");
      a.add(kIntermediate[slot]);
      a.add(final_byte);
    }
    // G0 is taken as the starting state and writes nothing; G1 uses the single shift-out control,
    // G2 and G3 their locking shifts.
    switch (screen_.charset.gl) {
    case CharsetSlot::g0: break;
    case CharsetSlot::g1: a.add("\x0e"); break;
    case CharsetSlot::g2: a.add("\x1bn"); break;
    case CharsetSlot::g3: a.add("\x1bo"); break;
    }
    // For the right half G2 is the state that needs no sequence.
    switch (screen_.charset.gr) {
    case CharsetSlot::g0: // GR never holds G0
    case CharsetSlot::g2: break;
    case CharsetSlot::g1: a.add("\x1b~"); break;
    case CharsetSlot::g3: a.add("\x1b|"); break;
    }
    out_.put(a.view(), at);
  }

  if (extra.has(ScreenFormatter::Extra::cursor)) {
    // Cursor coordinates count from 0 and the sequence from 1, so x 0, y 4 is sent as row 5,
    // column 1.
    PinnedSink sink{&out_, at};
    (void)writeCursorPosition(sink, static_cast<std::uint16_t>(cursor.y + 1),
                              static_cast<std::uint16_t>(cursor.x + 1));
  }
}

} // namespace tolvik::screen::detail
