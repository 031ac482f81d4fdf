// Escape-sequence and HTML export: golden bytes for styled, coloured,
// linked and wide text, page-run headers and closings, the extras of the
// cursor's state, and HTML escaping of text and link targets full of markup.
#include "screen/formatter.h"

#include "screen/screen.h"
#include "screen/support/screen_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolvik::screen {
namespace {

using testing::ScreenBuilder;
using Emit = ScreenFormatter::Emit;

const std::string kWrap = "<div style=\"font-family: monospace; white-space: pre;\">";

std::string format(const ScreenBuilder& b, Emit emit, ScreenFormatter::Options opts = {},
                   std::uint8_t extra = 0, bool with_rows = true) {
  opts.emit = emit;
  PinMap map(heapAllocator());
  ScreenFormatter f;
  f.screen = &b.screen;
  f.opts = opts;
  f.extra.bits = extra;
  f.pin_map = &map;
  if (!with_rows) f.content = ScreenFormatter::Content::nothing();
  BufferWriter out(heapAllocator());
  EXPECT_TRUE(f.format(out).has_value());
  std::string text(out.bytes());
  EXPECT_EQ(map.size(), text.size()) << "one pin per byte";
  out.deinit();
  map.deinit();
  return text;
}

Style fg(std::uint8_t index) {
  Style s;
  s.fg_color = Style::Color::palette(index);
  return s;
}
Style flag(std::uint16_t f) {
  Style s;
  s.set(f, true);
  return s;
}

TEST(FormatterVt, StyleChangesBetweenCells) {
  {
    // A palette-coloured a, then a default b: nothing after b.
    ScreenBuilder b(4, 1);
    b.text(0, 0, U"ab").style(0, 0, 1, fg(1));
    EXPECT_EQ(format(b, Emit::vt), "\x1b[0m\x1b[38;5;1ma\x1b[0mb");
  }
  {
    // Two different styles side by side: one sequence before the second, and
    // the page run closes the last.
    ScreenBuilder b(4, 1);
    b.text(0, 0, U"ab").style(0, 0, 1, flag(Style::bold)).style(0, 1, 1, flag(Style::italic));
    EXPECT_EQ(format(b, Emit::vt), "\x1b[0m\x1b[1ma\x1b[0m\x1b[3mb\x1b[0m");
  }
  {
    // Equal styles on neighbouring cells: one sequence; row ends close it.
    ScreenBuilder b(4, 2);
    b.text(0, 0, U"ab").style(0, 0, 2, flag(Style::bold)).text(1, 0, U"c");
    EXPECT_EQ(format(b, Emit::vt), "\x1b[0m\x1b[1mab\x1b[0m\r\nc");
  }
  {
    // A wide character keeps its style once; its tail writes nothing.
    ScreenBuilder b(4, 1);
    b.wide(0, 0, U'中').style(0, 0, 1, fg(2)).text(0, 2, U"x");
    EXPECT_EQ(format(b, Emit::vt), "\x1b[0m\x1b[38;5;2m\xe4\xb8\xad\x1b[0mx");
  }
}

TEST(FormatterVt, ColouredBlanksAreWrittenAsSpaces) {
  ScreenBuilder b(8, 1);
  b.text(0, 0, U"a").background(0, 1, Style::Color::palette(4)).text(0, 3, U"b");
  b.style(0, 4, 1, fg(3)); // a styled empty cell
  b.text(0, 5, U"c  ");    // printed spaces stay in vt even with trim
  ScreenFormatter::Options o;
  o.trim = true;
  EXPECT_EQ(format(b, Emit::vt, o), "a\x1b[0m\x1b[48;5;4m  \x1b[0mb\x1b[0m\x1b[38;5;3m \x1b[0mc  ");
}

TEST(FormatterVt, EverySgrAttributeInOrderAndPaletteResolution) {
  Style all;
  for (std::uint16_t f : {Style::bold, Style::italic, Style::faint, Style::blink, Style::inverse,
                          Style::invisible, Style::strikethrough, Style::overline})
    all.set(f, true);
  all.setUnderline(Underline::dashed);
  all.fg_color = Style::Color::rgb({1, 2, 3});
  all.bg_color = Style::Color::palette(200);
  all.underline_color = Style::Color::rgb({4, 5, 6});
  {
    ScreenBuilder b(2, 1);
    b.text(0, 0, U"x").style(0, 0, 1, all);
    EXPECT_EQ(format(b, Emit::vt), "\x1b[0m\x1b[1m\x1b[2m\x1b[3m\x1b[5m\x1b[7m\x1b[8m\x1b[9m\x1b[53m\x1b[4:5m"
                                   "\x1b[38;2;1;2;3m\x1b[48;5;200m\x1b[58;2;4;5;6mx\x1b[0m");
    EXPECT_EQ(format(b, Emit::html),
              kWrap +
                  "<div style=\"display: inline;color: rgb(1, 2, 3);background-color: var(--vt-palette-200);"
                  "text-decoration-color: rgb(4, 5, 6);text-decoration-line: underline line-through overline "
                  "blink;text-decoration-style: dashed;font-weight: bold;font-style: italic;opacity: "
                  "0.5;visibility: hidden;filter: invert(100%);\">x</div></div>");
  }
  struct Kind {
    Underline kind;
    const char* sgr;
    const char* css;
  };
  const Kind kinds[] = {
      {Underline::single, "\x1b[4m", "solid"},    {Underline::double_, "\x1b[4:2m", "double"},
      {Underline::curly, "\x1b[4:3m", "wavy"},    {Underline::dotted, "\x1b[4:4m", "dotted"},
      {Underline::dashed, "\x1b[4:5m", "dashed"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.css);
    Style s;
    s.setUnderline(k.kind);
    ScreenBuilder b(2, 1);
    b.text(0, 0, U"x").style(0, 0, 1, s);
    EXPECT_EQ(format(b, Emit::vt), std::string("\x1b[0m") + k.sgr + "x\x1b[0m");
    EXPECT_EQ(format(b, Emit::html), kWrap +
                                         "<div style=\"display: inline;text-decoration-line: underline;"
                                         "text-decoration-style: " +
                                         k.css + ";\">x</div></div>");
  }
  {
    Palette palette{};
    palette[1] = {10, 20, 30};
    palette[7] = {0, 0, 255};
    Style s = fg(1);
    s.bg_color = Style::Color::palette(7);
    ScreenBuilder b(2, 1);
    b.text(0, 0, U"x").style(0, 0, 1, s);
    ScreenFormatter::Options o;
    o.palette = &palette;
    EXPECT_EQ(format(b, Emit::vt, o), "\x1b[0m\x1b[38;2;10;20;30m\x1b[48;2;0;0;255mx\x1b[0m");
    EXPECT_EQ(format(b, Emit::html, o),
              kWrap + "<div style=\"display: inline;color: rgb(10, 20, 30);background-color: "
                      "rgb(0, 0, 255);\">x</div></div>");
  }
}

TEST(FormatterVt, HeadersPerPageRun) {
  ScreenBuilder b(4, 2, {1, 1});
  b.text(0, 0, U"a").text(1, 0, U"b");
  ScreenFormatter::Options o;
  o.foreground = RGB{255, 0, 16};
  o.background = RGB{0, 0, 0};
  const std::string vt_header = "\x1b]10;rgb:ff/00/10\x1b\\\x1b]11;rgb:00/00/00\x1b\\";
  EXPECT_EQ(format(b, Emit::vt, o), vt_header + "a" + vt_header + "\r\nb");
  // Each page gets a whole wrapper; the row end waits for the next text.
  const std::string html_header =
      "<div style=\"font-family: monospace; white-space: pre;background-color: #000000;color: #ff0010;\">";
  EXPECT_EQ(format(b, Emit::html, o), html_header + "a</div>" + html_header + "\nb</div>");
  EXPECT_EQ(format(b, Emit::html), kWrap + "a</div>" + kWrap + "\nb</div>");
}

TEST(FormatterVt, ExtrasRestoreTheCursorState) {
  ScreenBuilder b(20, 10);
  Screen& s = b.screen;
  const Pin at = b.pin(4, 9);
  *s.cursor.page_pin = at;
  s.cursor.x = 9;
  s.cursor.y = 4;
  s.cursor.page_row = at.rowAndCell().row;
  s.cursor.page_cell = at.rowAndCell().cell;
  s.assertIntegrity();
  s.charset.at(CharsetSlot::g0) = Charset::dec_special;
  // Only the charsets and the cursor position: G0's designation, GL on G0.
  EXPECT_EQ(format(b, Emit::vt, {}, ScreenFormatter::Extra::charsets | ScreenFormatter::Extra::cursor, false),
            "\x1b(0\x1b[5;10H");

  // Everything, in its order; palette colours stay indexes here.
  s.charset.at(CharsetSlot::g0) = Charset::utf8;
  s.charset.at(CharsetSlot::g1) = Charset::british;
  s.charset.at(CharsetSlot::g3) = Charset::ascii;
  s.charset.gl = CharsetSlot::g1;
  s.charset.gr = CharsetSlot::g3;
  s.cursor.style = flag(Style::bold);
  s.cursor.style.fg_color = Style::Color::palette(5);
  s.cursor.protected_ = true;
  s.keyboard_flags.flags[2] = 3;
  s.keyboard_flags.idx = 2;
  Hyperlink link;
  std::uint8_t uri[] = {'h', 't', 't', 'p', 's', ':', '/', '/', 'e'};
  std::uint8_t id[] = {'x'};
  link.tag = Hyperlink::IdTag::explicit_;
  link.explicit_id = id;
  link.uri = uri;
  s.cursor.hyperlink = &link;
  Palette palette{};
  ScreenFormatter::Options o;
  o.palette = &palette;
  const std::string expected = "\x1b[0m\x1b[1m\x1b[38;5;5m"
                               "\x1b]8;id=x;https://e\x1b\\"
                               "\x1b[1\"q"
                               "\x1b[=3;1u"
                               "\x1b)A\x1b+B\x0e\x1b|"
                               "\x1b[5;10H";
  EXPECT_EQ(format(b, Emit::vt, o, 0x3F, false), expected);
  // After the rows, once the last page run is closed.
  b.text(0, 0, U"q");
  EXPECT_EQ(format(b, Emit::vt, o, 0x3F), "q" + expected);

  // An implicit link, GL on G2, GR on G1; the other forms write no extras.
  link.tag = Hyperlink::IdTag::implicit;
  link.explicit_id = {};
  s.charset = CharsetState{};
  s.charset.gl = CharsetSlot::g2;
  s.charset.gr = CharsetSlot::g1;
  EXPECT_EQ(
      format(b, Emit::vt, {}, ScreenFormatter::Extra::hyperlink | ScreenFormatter::Extra::charsets, false),
      "\x1b]8;;https://e\x1b\\\x1b\x6e\x1b~");
  EXPECT_EQ(format(b, Emit::html, {}, 0x3F, false), "");
  EXPECT_EQ(format(b, Emit::plain, {}, 0x3F), "q");
  s.cursor.hyperlink = nullptr; // the record is the test's
}

TEST(FormatterHtml, StyleDivisions) {
  {
    ScreenBuilder b(4, 1);
    b.text(0, 0, U"ab").style(0, 0, 1, flag(Style::bold)).style(0, 1, 1, flag(Style::italic));
    EXPECT_EQ(format(b, Emit::html), kWrap +
                                         "<div style=\"display: inline;font-weight: bold;\">a</div>"
                                         "<div style=\"display: inline;font-style: italic;\">b</div></div>");
  }
  {
    Style s = flag(Style::bold);
    s.set(Style::italic, true);
    s.setUnderline(Underline::curly);
    s.underline_color = Style::Color::palette(1);
    ScreenBuilder b(4, 2);
    b.text(0, 0, U"a").style(0, 0, 1, s).background(0, 1, Style::Color::rgb({9, 8, 7})).text(1, 0, U"b");
    EXPECT_EQ(
        format(b, Emit::html),
        kWrap +
            "<div style=\"display: inline;text-decoration-color: var(--vt-palette-1);text-decoration-line: "
            "underline;text-decoration-style: wavy;font-weight: bold;font-style: italic;\">a</div>"
            "<div style=\"display: inline;background-color: rgb(9, 8, 7);\"> </div>\nb</div>");
  }
}

TEST(FormatterHtml, MarkupInTextIsEscaped) {
  ScreenBuilder b(20, 1);
  b.text(0, 0, U"<a href=\"x\">&'\u00e9\U0001F600</a>");
  EXPECT_EQ(format(b, Emit::html),
            kWrap + "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&#233;&#128512;&lt;/a&gt;</div>");
  // Replacements are escaped too.
  const CodepointMap::Entry entries[] = {
      {U'y', U'y', CodepointMap::Replacement::of(std::string_view("<b>"))}};
  const CodepointMap map{entries};
  ScreenBuilder c(4, 1);
  c.text(0, 0, U"y");
  ScreenFormatter::Options o;
  o.codepoint_map = &map;
  EXPECT_EQ(format(c, Emit::html, o), kWrap + "&lt;b&gt;</div>");
}

TEST(FormatterHtml, LinksAndTheirTargets) {
  struct Case {
    const char* name;
    std::string uri;
    std::string expected; // the wrapper's contents for "ab" linked, then "c"
  };
  const Case cases[] = {
      {"markup in the target is escaped", "https://e.com/?a=1&b=\"2\"<x>'\xc3\xa9",
       "<a href=\"https://e.com/?a=1&amp;b=&quot;2&quot;&lt;x&gt;&#39;&#195;&#169;\">ab</a>c"},
      {"a file link", "file:///tmp/a b", "<a href=\"file:///tmp/a b\">ab</a>c"},
      {"a relative target", "docs/x:y", "<a href=\"docs/x:y\">ab</a>c"},
      {"an unknown scheme", "man:ls(1)", "<a href=\"man:ls(1)\">ab</a>c"},
      {"script runs no link", "javascript:alert(1)", "abc"},
      {"in any case, after blanks, split by tabs", " \x01JaVa\tScRiPt:alert(1)", "abc"},
      {"vbscript", "VBScript:x", "abc"},
      {"data", "data:text/html,<script>", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenBuilder b(6, 1);
    b.text(0, 0, U"abc").link(0, 0, 2, c.uri);
    EXPECT_EQ(format(b, Emit::html), kWrap + c.expected + "</div>");
  }
  {
    // Two links side by side, a styled cell inside a link, and a link still
    // open at the end of the page run (a page holds few distinct links).
    ScreenBuilder b(8, 2);
    b.text(0, 0, U"abcd").link(0, 0, 1, "u1").link(0, 1, 3, "u2").style(0, 2, 1, flag(Style::bold));
    b.text(1, 0, U"e").link(1, 0, 1, "u2");
    EXPECT_EQ(format(b, Emit::html), kWrap + "<a href=\"u1\">a</a><a href=\"u2\">b"
                                             "<div style=\"display: inline;font-weight: bold;\">c</div>d"
                                             "\ne</a></div>");
  }
  {
    // vt writes no links for cells.
    ScreenBuilder b(4, 1);
    b.text(0, 0, U"ab").link(0, 0, 2, "https://x");
    EXPECT_EQ(format(b, Emit::vt), "ab");
  }
}

// What the export writes is read back by terminals and browsers, so no form
// writes a control taken from the screen: cell and cluster text holding C0,
// DEL or C1 gives U+FFFD, and a link whose address holds one is left out
// (its text stays).
struct ControlScan {
  std::size_t replacements = 0; // U+FFFD written
  std::vector<std::string> faults;
};

ControlScan scanControls(std::string_view out, Emit emit) {
  ControlScan scan;
  const auto fault = [&](std::size_t i, const char* what) {
    scan.faults.push_back(std::string(what) + " at byte " + std::to_string(i));
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (out.substr(i).starts_with("\xEF\xBF\xBD")) ++scan.replacements;
    if (emit == Emit::html && out.substr(i).starts_with("&#")) {
      const unsigned long v = std::stoul(std::string(out.substr(i + 2, 8)));
      if (v == 65533) ++scan.replacements;
      if (v < 0x20 || (v >= 0x7F && v <= 0x9F)) fault(i, "a numeric reference to a control");
    }
    if (b == '\n') continue; // every form's own row end
    if (emit == Emit::vt && out.substr(i).starts_with("\r\n")) continue;
    if (emit == Emit::vt && out.substr(i).starts_with("\x1b[")) { // its own SGR and CSI extras
      std::size_t k = i + 2;
      while (k < out.size() &&
             (static_cast<unsigned char>(out[k]) < 0x40 || static_cast<unsigned char>(out[k]) > 0x7E))
        ++k;
      i = k;
      continue;
    }
    if (b < 0x20) fault(i, "a C0 control");
    if (b == 0x7F) fault(i, "DEL");
    if (b == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(out[i + 1]) >= 0x80)
      fault(i, "a C1 control");
  }
  return scan;
}

TEST(FormatterControls, NoFormWritesAControlFromTheScreen) {
  const std::string kLinks[] = {
      "http://e.x/\xC2\x9C\xC2\x9B"
      "2J",                       // UTF-8 C1: ST, then CSI 2 J
      "http://e.x/\x1b\\\x1b[2J", // ESC: the OSC ended early
      "http://e.x/\x07",          // BEL ends an OSC too
      "http://e.x/\x7f",
      "http://e.x/\n",
      "http://e.x/\x9c", // a raw C1 byte, ill-formed
  };
  for (const std::string& uri : kLinks) {
    for (const Emit emit : {Emit::plain, Emit::vt, Emit::html}) {
      SCOPED_TRACE(::testing::Message()
                   << "form " << static_cast<int>(emit) << ", link " << uri.size() << " bytes");
      ScreenBuilder b(12, 2);
      // Cells: ESC, BEL, DEL, CSI and ST as characters, styled so vt writes
      // its own sequences around them; a cluster of ST and ESC.
      b.text(0, 0, std::u32string{U'a', 0x1B, 0x07, 0x7F, 0x9B, 0x9C, U'b', U'e'})
          .style(0, 1, 3, flag(Style::bold))
          .grapheme(0, 7, {0x9C, 0x1B});
      b.text(1, 0, U"cd").link(1, 0, 2, uri);
      Hyperlink link;
      std::vector<std::uint8_t> bytes(uri.begin(), uri.end());
      link.uri = bytes;
      b.screen.cursor.hyperlink = &link;
      const std::string out = format(b, emit, {}, 0x3F);
      b.screen.cursor.hyperlink = nullptr; // the record is the test's

      const ControlScan scan = scanControls(out, emit);
      EXPECT_EQ(scan.faults, std::vector<std::string>{});
      EXPECT_EQ(scan.replacements, 7u) << "five cells and two cluster code points";
      EXPECT_NE(out.find("cd"), std::string::npos) << "the link's text stays";
      EXPECT_EQ(out.find("<a"), std::string::npos) << "the link is left out";
      EXPECT_EQ(out.find("\x1b]8"), std::string::npos) << "the cursor's link is left out";
    }
  }
  // A link without controls is still written, in both places.
  ScreenBuilder b(6, 1);
  b.text(0, 0, U"cd").link(0, 0, 2, "http://e.x/\xC3\xA9");
  Hyperlink link;
  std::uint8_t uri[] = {'h', 't', 't', 'p', ':', '/', '/', 'e', 0xC3, 0xA9};
  link.uri = uri;
  b.screen.cursor.hyperlink = &link;
  EXPECT_EQ(format(b, Emit::html), kWrap + "<a href=\"http://e.x/&#195;&#169;\">cd</a></div>");
  EXPECT_EQ(format(b, Emit::vt, {}, ScreenFormatter::Extra::hyperlink), "cd\x1b]8;;http://e\xC3\xA9\x1b\\");
  b.screen.cursor.hyperlink = nullptr;
}

} // namespace
} // namespace tolvik::screen
