// The OSC commands that act, fed as bytes: colour queries (never answered),
// palette and dynamic colours set and reset, the title, pointer shapes,
// hyperlinks on printed cells and the semantic-prompt marks.
#include "emulation/support/stream_fixture.h"
#include "emulation/terminal_prompt.h"

#include <gtest/gtest.h>

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::emulation {
namespace {

using screen::PromptClick;
using screen::SemanticContent;
using screen::SemanticPrompt;
using testing::Pos;
using testing::shown;
using testing::StreamFixture;
using testing::streamLine;

using Lines = std::vector<std::string>;
using namespace std::string_literals;
using namespace std::string_view_literals;

constexpr std::string_view kBel = "\x07";
constexpr std::string_view kSt = "\x1b\\";

std::string osc(std::string_view body, std::string_view terminator = kBel) {
  return "\x1b]" + std::string(body) + std::string(terminator);
}

screen::Page::RowAndCell rowAndCell(const StreamFixture& f, std::uint16_t x, std::uint16_t y) {
  const std::optional<screen::Pin> pin =
      f.terminal.activeScreen().pages.pin({screen::PointTag::active, x, y});
  EXPECT_TRUE(pin.has_value());
  return pin->rowAndCell();
}

std::vector<SemanticPrompt> rowMarks(const StreamFixture& f) {
  std::vector<SemanticPrompt> marks;
  for (std::uint16_t y = 0; y < f.terminal.rows; ++y)
    marks.push_back(rowAndCell(f, 0, y).row->semanticPrompt());
  return marks;
}

// The uri and id of the link on a cell; empty strings when it has none.
struct CellLink {
  std::string uri;
  std::string explicit_id;
  std::optional<std::uint32_t> implicit_id;
  friend bool operator==(const CellLink&, const CellLink&) = default;
};

CellLink linkAt(const StreamFixture& f, std::uint16_t x, std::uint16_t y) {
  const std::optional<screen::Pin> pin =
      f.terminal.activeScreen().pages.pin({screen::PointTag::active, x, y});
  EXPECT_TRUE(pin.has_value());
  const screen::Page& page = pin->node->page;
  const screen::Cell* cell = pin->rowAndCell().cell;
  if (!cell->hyperlink()) return {};
  const std::optional<std::uint16_t> id = page.lookupHyperlink(cell);
  EXPECT_TRUE(id.has_value());
  const screen::HyperlinkEntry& entry = page.hyperlinkEntry(*id);
  auto text = [&](screen::StringSlice s) {
    const std::span<const std::uint8_t> bytes = page.string(s);
    return std::string(bytes.begin(), bytes.end());
  };
  CellLink link{text(entry.uri), {}, {}};
  if (entry.kind == screen::HyperlinkEntry::IdKind::explicit_) link.explicit_id = text(entry.explicit_id);
  else link.implicit_id = entry.implicit_id;
  return link;
}

// ---- colours ----

TEST(StreamOscColor, QueriesAreNeverAnsweredWhateverTheTerminator) {
  const std::string_view queries[] = {
      "4;1;?", "4;255;?", "4;0;?;1;?", "5;0;?",
      "10;?",  "11;?",    "12;?",      "13;?",
      "14;?",  "15;?",    "16;?",      "17;?",
      "18;?",  "19;?",    "10;?;?",    "21;foreground=?;background=?;cursor=?;selection_background=?;7=?",
  };
  for (const bool callback : {true, false}) {
    for (const std::string_view terminator : {kBel, kSt}) {
      for (const std::string_view query : queries) {
        const std::string bytes = osc(query, terminator);
        SCOPED_TRACE(shown(bytes) + (callback ? " with write_pty" : " without write_pty"));
        StreamFixture::Options opts;
        opts.write_pty = callback;
        StreamFixture f(opts);
        const TerminalColors before = f.terminal.colors;
        f.feed(bytes);
        EXPECT_TRUE(f.replies().empty());
        EXPECT_EQ(f.terminal.colors, before);
        EXPECT_EQ(f.takeLog(), Lines{});
        EXPECT_EQ(f.stream->parser.state, Parser::State::ground);
      }
    }
  }
}

TEST(StreamOscColor, PaletteEntriesSetAndResetWithTheMask) {
  StreamFixture f;
  const Palette builtin = TerminalColors::builtin().palette;
  const Palette& p = f.terminal.colors.palette;
  auto mask = [](std::initializer_list<std::size_t> bits) {
    std::bitset<Palette::kSize> m;
    for (std::size_t b : bits) m.set(b);
    return m;
  };

  f.feed(osc("4;1;#ff0000;200;rgb:00/80/ff"));
  EXPECT_EQ(p.current[1], (RGB{0xff, 0, 0}));
  EXPECT_EQ(p.current[200], (RGB{0, 0x80, 0xff}));
  EXPECT_EQ(p.mask, mask({1, 200}));
  EXPECT_EQ(p.initial, builtin.initial);

  // A query in between changes nothing; a reset of one entry restores it.
  f.feed(osc("4;200;?", kSt) + osc("104;1"));
  EXPECT_EQ(p.current[1], builtin.initial[1]);
  EXPECT_EQ(p.current[200], (RGB{0, 0x80, 0xff}));
  EXPECT_EQ(p.mask, mask({200}));

  // The kitty protocol sets and resets the same entries and the same mask.
  f.feed(osc("21;3=#010203;4=?;5=#0a0b0c", kSt));
  EXPECT_EQ(p.current[3], (RGB{1, 2, 3}));
  EXPECT_EQ(p.current[5], (RGB{10, 11, 12}));
  EXPECT_EQ(p.mask, mask({3, 5, 200}));
  f.feed(osc("21;5="));
  EXPECT_EQ(p.current[5], builtin.initial[5]);
  EXPECT_EQ(p.mask, mask({3, 200}));

  // OSC 104 without an index resets every changed entry.
  f.feed(osc("4;1;blue") + osc("104"));
  EXPECT_EQ(p, builtin);

  // Special colours (OSC 5) are not kept.
  f.feed(osc("5;0;red") + osc("104;"));
  EXPECT_EQ(p, builtin);
  EXPECT_EQ(f.takeLog(), Lines{});
  EXPECT_TRUE(f.replies().empty());
}

TEST(StreamOscColor, ResettingAnEntryThatWasNeverSetLeavesTheOthers) {
  StreamFixture f;
  f.feed(osc("4;7;#123456") + osc("104;8;9"));
  EXPECT_EQ(f.terminal.colors.palette.current[7], (RGB{0x12, 0x34, 0x56}));
  EXPECT_TRUE(f.terminal.colors.palette.mask.test(7));
  EXPECT_EQ(f.terminal.colors.palette.mask.count(), 1u);
}

TEST(StreamOscColor, DynamicColoursSetAndResetToTheirDefaults) {
  StreamFixture f;
  TerminalColors& c = f.terminal.colors;
  c.foreground.default_ = RGB{1, 1, 1};
  c.background.default_ = RGB{2, 2, 2};
  // The cursor has no default: a reset takes its override away.

  f.feed(osc("10;#aa0000") + osc("11;#00bb00", kSt) + osc("12;#0000cc"));
  EXPECT_EQ(c.foreground.override, (RGB{0xaa, 0, 0}));
  EXPECT_EQ(c.background.override, (RGB{0, 0xbb, 0}));
  EXPECT_EQ(c.cursor.override, (RGB{0, 0, 0xcc}));

  f.feed(osc("110") + osc("112"));
  EXPECT_EQ(c.foreground.override, (RGB{1, 1, 1}));
  EXPECT_EQ(c.background.override, (RGB{0, 0xbb, 0}));
  EXPECT_EQ(c.cursor.override, std::nullopt);

  // One OSC 10 with several colours goes on to 11 and 12; 13 to 19 are not
  // kept, and nor is the palette touched.
  f.feed(osc("10;#010203;#040506;#070809;#0a0b0c;#0d0e0f") + osc("17;red") + osc("117"));
  EXPECT_EQ(c.foreground.override, (RGB{1, 2, 3}));
  EXPECT_EQ(c.background.override, (RGB{4, 5, 6}));
  EXPECT_EQ(c.cursor.override, (RGB{7, 8, 9}));
  EXPECT_EQ(c.palette, TerminalColors::builtin().palette);

  // The kitty protocol: foreground, background and cursor; other keys are
  // not kept.
  f.feed(osc("21;foreground=#101010;cursor=#303030;selection_background=#404040;visual_bell=#505050"));
  EXPECT_EQ(c.foreground.override, (RGB{0x10, 0x10, 0x10}));
  EXPECT_EQ(c.cursor.override, (RGB{0x30, 0x30, 0x30}));
  f.feed(osc("21;background=;foreground=", kSt));
  EXPECT_EQ(c.foreground.override, (RGB{1, 1, 1}));
  EXPECT_EQ(c.background.override, (RGB{2, 2, 2}));
  EXPECT_EQ(c.cursor.override, (RGB{0x30, 0x30, 0x30}));
  EXPECT_EQ(c.palette, TerminalColors::builtin().palette);
  EXPECT_EQ(f.takeLog(), Lines{});
}

TEST(StreamOscColor, SplitWritesGiveTheSameColours) {
  const std::string bytes = osc("4;1;#ff0000") + osc("10;#aa0000;?", kSt) +
                            osc("21;2=#020202;cursor=#030303") + osc("104;1") + osc("111");
  StreamFixture whole;
  whole.feed(bytes);
  StreamFixture split({10, 5, nullptr, true, false});
  for (char b : bytes) split.feed(std::string_view(&b, 1));
  EXPECT_EQ(split.terminal.colors, whole.terminal.colors);
  EXPECT_NE(whole.terminal.colors, TerminalColors::builtin());
}

// ---- title and icon ----

TEST(StreamOscTitle, StoredNulTerminatedAndReported) {
  StreamFixture f;
  f.feed(osc("2;w\xc3\xa9rld"));
  EXPECT_EQ(f.terminal.title.view(), "w\xc3\xa9rld\0"sv);
  EXPECT_EQ(f.title_changes, 1);

  // The parser drops a NUL inside the string; the stored text still ends
  // with exactly one.
  f.feed("\x1b]0;a\0b\x1b\\"sv);
  EXPECT_EQ(f.terminal.title.view(), "ab\0"sv);
  EXPECT_EQ(f.title_changes, 2);

  // An empty title empties the list (no NUL), keeps its memory, and is
  // still reported.
  const std::size_t capacity = f.terminal.title.capacity();
  f.feed(osc("2;"));
  EXPECT_EQ(f.terminal.title.len, 0u);
  EXPECT_EQ(f.terminal.title.capacity(), capacity);
  EXPECT_EQ(f.title_changes, 3);
  EXPECT_EQ(f.takeLog(), Lines{});
}

TEST(StreamOscTitle, ALongTitleIsCutAtACodePointBoundary) {
  struct Case {
    std::string title;
    std::size_t kept; // bytes of the title that are stored
  };
  const std::string a1020(1020, 'a');
  const Case cases[] = {
      {std::string(1500, 't'), 1024},
      {std::string(1024, 't'), 1024},                  // exactly the limit: no cut
      {std::string(1023, 'a') + "\xc3\xa9", 1023},     // a 2-byte sequence across the limit
      {std::string(1022, 'a') + "\xe2\x82\xac", 1022}, // a 3-byte one
      {std::string(1021, 'a') + "\xf0\x9f\x98\x80", 1021},
      {std::string(1023, 'a') + "\xf0\x9f\x98\x80", 1023},
      {a1020 + "\xf0\x9f\x98\x80" + "b", 1024}, // the sequence ends at the limit
      {a1020 + "\xf0\x9f\x98\x80" + "\xc3\xa9", 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.size());
    StreamFixture f;
    f.feed(osc("2;" + c.title));
    EXPECT_EQ(f.terminal.title.view(), c.title.substr(0, c.kept) + "\0"s);
    EXPECT_EQ(f.terminal.title.len, c.kept + 1);
    const Lines expected_log =
        c.title.size() > 1024 ? Lines{"[warn] stream_terminal: title length " +
                                      std::to_string(c.title.size()) + " exceeds max length 1024, truncating"}
                              : Lines{};
    EXPECT_EQ(f.takeLog(), expected_log);
    EXPECT_EQ(f.title_changes, 1);
  }
}

TEST(StreamOscTitle, InvalidUtf8IsRefusedAndTheOldTitleStays) {
  const std::string_view invalid[] = {
      "bad\xc3",          // cut short
      "\xc0\xaf",         // overlong
      "\xe0\x80\xaf",     // overlong, three bytes
      "\xed\xa0\x80",     // a surrogate
      "\xf4\x90\x80\x80", // above U+10FFFF
      "\xff",             // never a UTF-8 byte
      "ok\x80",           // a stray continuation byte
  };
  for (const std::string_view title : invalid) {
    SCOPED_TRACE(shown(title));
    StreamFixture f;
    f.feed(osc("2;old"));
    f.takeLog();
    f.feed(osc("2;" + std::string(title)));
    EXPECT_EQ(f.terminal.title.view(), "old\0"sv);
    EXPECT_EQ(f.title_changes, 1);
    EXPECT_EQ(f.takeLog(), Lines{streamLine("change title request: invalid utf-8, ignoring request")});
  }
}

TEST(StreamOscTitle, RunningOutOfMemoryLogsAndIsNotReported) {
  testing::SwitchAllocator alloc;
  StreamFixture f({10, 3, &alloc});
  alloc.failing = true;
  f.feed(osc("2;hello"));
  alloc.failing = false;
  EXPECT_EQ(f.takeLog(), Lines{"[warn] stream_terminal: error setting title err=error.OutOfMemory"});
  EXPECT_EQ(f.terminal.title.len, 0u);
  EXPECT_EQ(f.title_changes, 0);
  f.feed(osc("2;hello"));
  EXPECT_EQ(f.terminal.title.view(), "hello\0"sv);
}

TEST(StreamOscTitle, TheIconIsOnlyLogged) {
  StreamFixture f;
  const testing::TerminalState before = f.state();
  f.feed(osc("1;my icon", kSt));
  EXPECT_EQ(f.takeLog(), Lines{"[info] stream: OSC 1 (change icon) received and ignored icon=my icon"});
  EXPECT_EQ(f.state(), before);
  EXPECT_EQ(f.title_changes, 0);
}

// ---- pointer shapes ----

TEST(StreamOscMouseShape, EveryNameOfTheTable) {
  struct Case {
    std::string_view name;
    std::uint8_t value;
  };
  const Case cases[] = {
      {"help", 2},
      {"wait", 5},
      {"cell", 6},
      {"text", 8},
      {"copy", 11},
      {"move", 12},
      {"grab", 15},
      {"hand", 3},
      {"fleur", 17},
      {"hand1", 15},
      {"xterm", 8},
      {"cross", 7},
      {"alias", 10},
      {"watch", 5},
      {"default", 0},
      {"pointer", 3},
      {"no-drop", 13},
      {"zoom-in", 32},
      {"dnd-copy", 11},
      {"n-resize", 20},
      {"e-resize", 21},
      {"s-resize", 22},
      {"w-resize", 23},
      {"progress", 4},
      {"top_side", 20},
      {"dnd-move", 12},
      {"zoom-out", 33},
      {"left_ptr", 0},
      {"grabbing", 16},
      {"dnd-link", 10},
      {"crosshair", 7},
      {"ne-resize", 24},
      {"nw-resize", 25},
      {"se-resize", 26},
      {"sw-resize", 27},
      {"ns-resize", 29},
      {"left_side", 23},
      {"ew-resize", 28},
      {"col-resize", 18},
      {"row-resize", 19},
      {"all-scroll", 17},
      {"right_side", 21},
      {"not-allowed", 14},
      {"dnd-no-drop", 13},
      {"nwse-resize", 31},
      {"bottom_side", 22},
      {"nesw-resize", 30},
      {"context-menu", 1},
      {"vertical-text", 9},
      {"question_arrow", 2},
      {"crossed_circle", 14},
      {"left_ptr_watch", 4},
      {"top_left_corner", 25},
      {"top_right_corner", 24},
      {"bottom_left_corner", 27},
      {"bottom_right_corner", 26},
  };
  static_assert(std::size(cases) == 56);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFixture f;
    // Start from a shape the name does not give, so a lookup that fails
    // shows.
    f.terminal.mouse_shape = c.value == 33 ? MouseShape::zoom_in : MouseShape::zoom_out;
    f.feed(osc("22;" + std::string(c.name)));
    EXPECT_EQ(static_cast<unsigned>(f.terminal.mouse_shape), c.value);
    EXPECT_EQ(f.takeLog(), Lines{});
  }
}

TEST(StreamOscMouseShape, UnknownNamesAreLoggedAndTheShapeStays) {
  const std::string_view names[] = {
      "Pointer", "POINTER", "hel", "pointer ", "bottom_right_corners", "not-a-shape", "xterm\xc3\xa9",
  };
  for (const std::string_view name : names) {
    SCOPED_TRACE(shown(name));
    StreamFixture f;
    f.feed(osc("22;pointer"));
    f.feed(osc("22;" + std::string(name)));
    EXPECT_EQ(f.terminal.mouse_shape, MouseShape::pointer);
    EXPECT_EQ(f.takeLog(), Lines{streamLine("unknown cursor shape: " + std::string(name))});
  }
  // A new terminal shows the text shape.
  StreamFixture fresh;
  EXPECT_EQ(fresh.terminal.mouse_shape, MouseShape::text);
}

// ---- hyperlinks ----

TEST(StreamOscHyperlink, PrintedCellsCarryTheLinkUntilItEnds) {
  StreamFixture f(10, 3);
  f.feed("ab" + osc("8;id=x;https://a.example", kSt) + "cd" + osc("8;;") + "e");
  EXPECT_EQ(f.rows(), Lines{"abcde"});
  const CellLink a{"https://a.example", "x", {}};
  EXPECT_EQ(linkAt(f, 0, 0), CellLink{});
  EXPECT_EQ(linkAt(f, 1, 0), CellLink{});
  EXPECT_EQ(linkAt(f, 2, 0), a);
  EXPECT_EQ(linkAt(f, 3, 0), a);
  EXPECT_EQ(linkAt(f, 4, 0), CellLink{});
  EXPECT_TRUE(rowAndCell(f, 0, 0).row->hyperlink());
  EXPECT_EQ(f.terminal.activeScreen().cursor.hyperlink_id, 0);
  EXPECT_EQ(f.takeLog(), Lines{});
}

TEST(StreamOscHyperlink, LinksWithoutAnIdGetOneEachAndANewStartEndsTheOld) {
  StreamFixture f(10, 3);
  // Two starts of one uri without an id are two links; a start while a
  // link is open ends it. The same explicit id and uri are one link.
  f.feed(osc("8;;https://b") + "f" + osc("8;;https://b") + "g" + osc("8;id=k;https://c") + "h" + osc("8;;") +
         "i" + osc("8;id=k;https://c") + "j" + osc("8;;"));
  const CellLink f_link = linkAt(f, 0, 0);
  const CellLink g_link = linkAt(f, 1, 0);
  EXPECT_EQ(f_link.uri, "https://b");
  EXPECT_EQ(g_link.uri, "https://b");
  ASSERT_TRUE(f_link.implicit_id.has_value() && g_link.implicit_id.has_value());
  EXPECT_NE(*f_link.implicit_id, *g_link.implicit_id);
  EXPECT_EQ(linkAt(f, 2, 0), (CellLink{"https://c", "k", {}}));
  EXPECT_EQ(linkAt(f, 3, 0), CellLink{});
  const screen::Page& page = f.terminal.activeScreen().cursor.page_pin->node->page;
  EXPECT_EQ(page.lookupHyperlink(rowAndCell(f, 2, 0).cell), page.lookupHyperlink(rowAndCell(f, 4, 0).cell));
  // Ending with no link open does nothing.
  f.feed(osc("8;;") + "z");
  EXPECT_EQ(linkAt(f, 5, 0), CellLink{});
  // The page may have grown for the links' strings (an info line); nothing
  // failed.
  for (const std::string& line : f.takeLog())
    EXPECT_TRUE(line.starts_with("[info] page_list: adjusting page capacity")) << line;
}

// ---- semantic prompts ----

TEST(PromptOptions, FirstItemWithTheKeyCounts) {
  EXPECT_EQ(promptOption("a=1;k=i;k=s", "k"), "i");
  EXPECT_EQ(promptOption("k;k=c", "k"), "c"); // an item without "=" is skipped
  EXPECT_EQ(promptOption("kk=i;k=", "k"), "");
  EXPECT_EQ(promptOption("", "k"), std::nullopt);
  EXPECT_EQ(promptOption("redraw=1", "k"), std::nullopt);
  EXPECT_EQ(promptOption("a=b=c", "a"), "b=c");

  EXPECT_EQ(parsePromptKind("k=i"), PromptKind::initial);
  EXPECT_EQ(parsePromptKind("x=1;k=r"), PromptKind::right);
  EXPECT_EQ(parsePromptKind("k=c"), PromptKind::continuation);
  EXPECT_EQ(parsePromptKind("k=s;k=i"), PromptKind::secondary);
  EXPECT_EQ(parsePromptKind("k=ss"), std::nullopt);
  EXPECT_EQ(parsePromptKind("k="), std::nullopt);
  EXPECT_EQ(parsePromptKind("k=x;k=i"), std::nullopt);
  EXPECT_EQ(parsePromptKind("K=i"), std::nullopt);
}

TEST(StreamOscSemanticPrompt, MarksOnRowsAndTheCursorContent) {
  using SP = SemanticPrompt;
  using SC = SemanticContent;
  struct Case {
    std::string bytes; // fed to a 10 x 3 terminal
    std::vector<SP> marks;
    Pos cursor;
    SC content;
    bool clear_eol = false;
    Lines rows{};
  };
  const Case cases[] = {
      {osc("133;A"), {SP::prompt, SP::none, SP::none}, {0, 0}, SC::prompt},
      {osc("133;A;k=s"), {SP::prompt_continuation, SP::none, SP::none}, {0, 0}, SC::prompt},
      {osc("133;A;k=c", kSt), {SP::prompt_continuation, SP::none, SP::none}, {0, 0}, SC::prompt},
      {osc("133;A;k=r"), {SP::prompt, SP::none, SP::none}, {0, 0}, SC::prompt},
      {osc("133;A;k=ss"), {SP::prompt, SP::none, SP::none}, {0, 0}, SC::prompt},
      {osc("133;N;k=s"), {SP::prompt_continuation, SP::none, SP::none}, {0, 0}, SC::prompt},
      // After output without a newline the prompt starts on the next row.
      {"out" + osc("133;A"), {SP::none, SP::prompt, SP::none}, {0, 1}, SC::prompt, false, {"out"}},
      {"out" + osc("133;N"), {SP::none, SP::prompt, SP::none}, {0, 1}, SC::prompt, false, {"out"}},
      // At the bottom the screen scrolls.
      {"\x1b[3;1Hlast" + osc("133;A"),
       {SP::none, SP::none, SP::prompt},
       {0, 2},
       SC::prompt,
       false,
       {"", "last"}},
      // A full row leaves a pending wrap: still a fresh line, not two.
      {"0123456789" + osc("133;A"),
       {SP::none, SP::prompt, SP::none},
       {0, 1},
       SC::prompt,
       false,
       {"0123456789"}},
      // L only makes the fresh line; P only marks.
      {"out" + osc("133;L"), {SP::none, SP::none, SP::none}, {0, 1}, SC::output, false, {"out"}},
      {osc("133;L"), {SP::none, SP::none, SP::none}, {0, 0}, SC::output},
      {"out" + osc("133;P;k=c"),
       {SP::prompt_continuation, SP::none, SP::none},
       {3, 0},
       SC::prompt,
       false,
       {"out"}},
      // The prompt ends, the input starts, the output starts, the command ends.
      {osc("133;A") + "$ " + osc("133;B"),
       {SP::prompt, SP::none, SP::none},
       {2, 0},
       SC::input,
       false,
       {"$ "}},
      {osc("133;A") + "$ " + osc("133;I"), {SP::prompt, SP::none, SP::none}, {2, 0}, SC::input, true, {"$ "}},
      {osc("133;A") + "$ ls" + osc("133;C"),
       {SP::prompt, SP::none, SP::none},
       {4, 0},
       SC::output,
       false,
       {"$ ls"}},
      {osc("133;A") + osc("133;C"), {SP::none, SP::none, SP::none}, {0, 0}, SC::output},
      {osc("133;A;k=s") + osc("133;C"), {SP::none, SP::none, SP::none}, {0, 0}, SC::output},
      // Input that goes on to the next row continues the prompt; the output
      // starting at the beginning of that row takes it back.
      {osc("133;A") + "$ ls" + osc("133;B") + "\r\n",
       {SP::prompt, SP::prompt_continuation, SP::none},
       {0, 1},
       SC::input,
       false,
       {"$ ls"}},
      {osc("133;A") + "$ ls" + osc("133;B") + "\r\n" + osc("133;C") + "x\r\n" + osc("133;D;0"),
       {SP::prompt, SP::none, SP::none},
       {0, 2},
       SC::output,
       false,
       {"$ ls", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    StreamFixture f(10, 3);
    f.feed(c.bytes);
    EXPECT_EQ(rowMarks(f), c.marks);
    EXPECT_EQ(f.cursor(), c.cursor);
    const screen::Cursor& cur = f.terminal.activeScreen().cursor;
    EXPECT_EQ(cur.semantic_content, c.content);
    EXPECT_EQ(cur.semantic_content_clear_eol, c.clear_eol);
    EXPECT_EQ(f.rows(), c.rows);
    EXPECT_EQ(f.takeLog(), Lines{});
    EXPECT_TRUE(f.replies().empty());
    StreamFixture split({10, 3, nullptr, true, false});
    for (char b : c.bytes) split.feed(std::string_view(&b, 1));
    EXPECT_EQ(rowMarks(split), c.marks);
    EXPECT_EQ(split.cursor(), c.cursor);
    EXPECT_EQ(split.terminal.activeScreen().cursor.semantic_content, c.content);
  }
}

TEST(StreamOscSemanticPrompt, AFreshLineGoesToTheLineStartOfTheMargins) {
  StreamFixture f(10, 4);
  // Left and right margins 3..8; the cursor right of the left margin goes
  // to it, the one left of it to column 0.
  f.feed("\x1b[?69h\x1b[4;9s\x1b[1;6Hx" + osc("133;A"));
  EXPECT_EQ(f.cursor(), (Pos{3, 1}));
  f.feed("\x1b[3;2Hy" + osc("133;A"));
  EXPECT_EQ(f.cursor(), (Pos{0, 3}));
  // Already at the line start: nothing moves.
  f.feed("\x1b[1;4H" + osc("133;A"));
  EXPECT_EQ(f.cursor(), (Pos{3, 0}));
  EXPECT_EQ(rowMarks(f), (std::vector<SemanticPrompt>{SemanticPrompt::prompt, SemanticPrompt::prompt,
                                                      SemanticPrompt::none, SemanticPrompt::prompt}));
}

TEST(StreamOscSemanticPrompt, RedrawAndClickOptions) {
  using Kind = PromptClick::ClickKind;
  struct Case {
    std::string bytes;
    ShellRedraw redraw;
    PromptClick click;
  };
  const PromptClick none{};
  const PromptClick events{PromptClick::Tag::click_events};
  auto cl = [](Kind k) { return PromptClick{PromptClick::Tag::cl, k}; };
  const Case cases[] = {
      {osc("133;A;redraw=0"), ShellRedraw::false_, none},
      {osc("133;A;redraw=1;redraw=0"), ShellRedraw::true_, none},
      {osc("133;A;redraw=0") + osc("133;A;redraw=last"), ShellRedraw::last, none},
      {osc("133;A;redraw=0") + osc("133;A;redraw=2"), ShellRedraw::false_, none},
      {osc("133;A;redraw=0") + osc("133;A;redraw;redraw=1"), ShellRedraw::true_, none},
      {osc("133;A;redraw=0") + osc("133;A"), ShellRedraw::false_, none},
      {osc("133;N;redraw=0;cl=v"), ShellRedraw::false_, cl(Kind::conservative_vertical)},
      {osc("133;A;click_events=1;cl=line"), ShellRedraw::true_, events},
      {osc("133;A;cl=line"), ShellRedraw::true_, cl(Kind::line)},
      {osc("133;A;cl=m"), ShellRedraw::true_, cl(Kind::multiple)},
      {osc("133;A;cl=v"), ShellRedraw::true_, cl(Kind::conservative_vertical)},
      {osc("133;A;cl=w;cl=m"), ShellRedraw::true_, cl(Kind::smart_vertical)},
      {osc("133;A;click_events=0;cl=w"), ShellRedraw::true_, cl(Kind::smart_vertical)},
      {osc("133;A;cl=w") + osc("133;A;cl=x"), ShellRedraw::true_, cl(Kind::smart_vertical)},
      {osc("133;A;cl=w") + osc("133;A;click_events=1"), ShellRedraw::true_, events},
      {osc("133;A;cl=w") + osc("133;A"), ShellRedraw::true_, cl(Kind::smart_vertical)},
      // Only a new prompt reads them.
      {osc("133;P;redraw=0;cl=line"), ShellRedraw::true_, none},
      {osc("133;B;redraw=0;click_events=1"), ShellRedraw::true_, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    StreamFixture f(10, 3);
    f.feed(c.bytes);
    EXPECT_EQ(f.terminal.flags.shell_redraw, c.redraw);
    EXPECT_EQ(f.terminal.activeScreen().prompt_click, c.click);
    EXPECT_EQ(f.takeLog(), Lines{});
  }
}

TEST(StreamOscSemanticPrompt, AFailedFreshLineWritesTheActionErrorLine) {
  testing::SwitchAllocator alloc;
  StreamFixture f({4, 2, &alloc});
  f.feed("\x1b[2;1H");
  // Each prompt after output needs a new row at the bottom, which needs a
  // page the allocator will not give once the first page is full.
  alloc.failing = true;
  Lines lines;
  for (int i = 0; i < 400000 && lines.empty(); ++i) {
    f.feed("x" + osc("133;A"));
    lines = f.takeLog();
  }
  alloc.failing = false;
  Lines errors;
  for (const std::string& l : lines)
    if (!l.starts_with("[info]")) errors.push_back(l);
  EXPECT_EQ(errors, Lines{"[warn] stream_terminal: error handling VT action action=semantic_prompt "
                          "err=error.OutOfMemory"});
  f.feed("\x1b[?2004h");
  EXPECT_TRUE(f.terminal.modes.get(Mode::bracketed_paste));
}

} // namespace
} // namespace tolvik::emulation
