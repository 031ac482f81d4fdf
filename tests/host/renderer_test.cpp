#include "core/cursor_position.h"
#include "host/host_terminal.h"
#include "host/renderer.h"
#include "host/window.h"

#include "host/support/terminal_model.h"

#include "core/log.h"

#include "support/test_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tolvik::host {
namespace {

using namespace std::string_literals;

// The bracket every alternate-screen frame opens and closes with.
const std::string kBegin = "\x1b[?2026h\x1b[?25l\x1b[H\x1b[m";
const std::string kEnd = "\x1b[?2026l";

HostCell cellOf(std::string_view text, HostStyle style = {}, std::uint8_t width = 1) {
  HostCell cell;
  cell.grapheme = text;
  cell.width = width;
  cell.style = style;
  return cell;
}

HostStyle fg(HostColor color) {
  HostStyle style;
  style.fg = color;
  return style;
}

// Plays the host terminal: what the renderer flushes lands in a memory file
// and `take()` returns what arrived since the last call.
class RendererTest : public ::testing::Test {
public:
  explicit RendererTest(Allocator& allocator = heapAllocator())
      : allocator_(allocator), host(allocator, nullptr, {}) {}

  void SetUp() override {
    fd = memfd_create("renderer_test", 0);
    ASSERT_GE(fd, 0);
    writer = TtyWriter(fd, buffer);
    host.alt_screen = true;
  }
  void TearDown() override {
    host.deinit(&allocator_, writer);
    ::close(fd);
  }

  std::string take() {
    std::string bytes;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::pread(fd, chunk, sizeof chunk, offset);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
      offset += n;
    }
    return bytes;
  }
  void resize(std::uint16_t cols, std::uint16_t rows) {
    struct winsize size {};
    size.ws_col = cols;
    size.ws_row = rows;
    ASSERT_TRUE(host.resize(writer, size));
    take();
  }
  // Renders and returns what reached the terminal; a render flushes
  // everything it wrote.
  std::string render() {
    auto result = host.render(writer);
    EXPECT_TRUE(result) << errorName(result.error());
    EXPECT_EQ(writer.buffered(), 0u);
    return take();
  }
  void put(std::uint16_t col, std::uint16_t row, const HostCell& cell) { host.frame.cellAt(col, row) = cell; }
  void text(std::uint16_t col, std::uint16_t row, std::string_view s, HostStyle style = {}) {
    for (std::size_t k = 0; k < s.size(); ++k)
      put(static_cast<std::uint16_t>(col + k), row, cellOf(s.substr(k, 1), style));
  }

  Allocator& allocator_;
  int fd = -1;
  off_t offset = 0;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kTtyWriterBufferSize);
  TtyWriter writer;
  HostTerminal host;
};

TEST(CursorPositionTest, WritesOneBasedCupInOneWrite) {
  struct Sink {
    std::vector<std::string> writes;
    Result<void> write(std::string_view bytes) {
      writes.emplace_back(bytes);
      return {};
    }
  } sink;
  ASSERT_TRUE(writeCursorPosition(sink, 3, 14));
  ASSERT_TRUE(writeCursorPosition(sink, 65535, 65535));
  EXPECT_EQ(sink.writes, (std::vector<std::string>{"\x1b[3;14H", "\x1b[65535;65535H"}));
}

// A text's key is its bytes in order from the low end and its length in the
// top byte, built byte by byte here; every text past the key's room shares
// the long key. Random bytes of every length, the top bit set or clear.
TEST(TextKeyTest, HoldsTheBytesAndTheLength) {
  std::mt19937 rng(41);
  for (int k = 0; k < 2000; ++k) {
    std::string text(static_cast<std::size_t>(k % 10), '\0');
    for (char& c : text) c = static_cast<char>(rng());
    std::uint64_t expected = kLongTextKey;
    if (text.size() <= kShortTextMax) {
      expected = static_cast<std::uint64_t>(text.size()) << 56;
      for (std::size_t i = 0; i < text.size(); ++i)
        expected |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    }
    ASSERT_EQ(textKey(text), expected) << "length " << text.size();
  }
}

// A last cell that is skipped, covered or linked, or holds a long text,
// never matches the key of a frame cell's text, whatever flags it had
// before; its own text's key stays readable, and a plain write clears the
// flags again.
TEST(LastCellTest, FlaggedCellsNeverMatchAFrameCellsKey) {
  for (const std::string_view text : {"a", "\xe4\xb8\xad", "e\xcc\x81\xcc\x82\xcc\x83\xcc\x84"}) {
    for (const bool linked : {false, true}) {
      for (const bool covered : {false, true}) {
        SCOPED_TRACE(std::string(text) + (linked ? " linked" : "") + (covered ? " covered" : ""));
        LastCell last;
        last.set(textKey(text), linked);
        if (covered) last.setCovered(true);
        last.skip();
        EXPECT_TRUE(last.skipped);
        EXPECT_NE(last.match_key, textKey(text));
        EXPECT_EQ(last.graphemeKey(), textKey(text));
        last.skip();
        EXPECT_NE(last.match_key, textKey(text)) << "skipped twice";
        EXPECT_EQ(last.graphemeKey(), textKey(text)) << "skipped twice";
        last.setCovered(false);
        last.set(textKey(text), false);
        EXPECT_EQ(last.match_key == textKey(text), text.size() <= kShortTextMax);
      }
    }
  }
}

// The run loops test the flags in the flag byte by their bits: each must be
// its bit-field's, set alone by what sets the flag.
TEST(LastCellTest, FlagBitsAreTheFlags) {
  struct Case {
    const char* name;
    std::function<void(LastCell&)> set;
    std::uint8_t bit;
  };
  const Case cases[] = {
      {"nothing", [](LastCell&) {}, 0},
      {"skipped", [](LastCell& last) { last.skip(); }, LastCell::kSkippedBit},
      {"covered", [](LastCell& last) { last.setCovered(true); }, LastCell::kCoveredBit},
      {"linked", [](LastCell& last) { last.set(textKey("a"), true); }, LastCell::kLinkedBit},
      {"long text", [](LastCell& last) { last.set(kLongTextKey, false); }, LastCell::kLongTextBit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LastCell last;
    last.is_default = false;
    c.set(last);
    EXPECT_EQ(last.flagBits(), c.bit);
  }
}

// The frames a session goes through, each with the exact bytes it costs.
struct Step {
  const char* name;
  std::function<void(RendererTest&)> draw;
  std::string expected;
  std::string expected_legacy_sgr = {}; // empty: the same as `expected`
};

class RendererGoldenTest : public RendererTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RendererGoldenTest, FrameSequence) {
  const bool legacy = GetParam();
  host.legacy_sgr = legacy;
  resize(10, 3);
  HostStyle bold_red = fg(HostColor::indexed(1));
  bold_red.bold = true;
  const Step steps[] = {
      {"blank frame after resize", [](RendererTest&) {}, ""},
      {"first frame",
       [&](RendererTest& t) {
         t.text(0, 0, "hi");
         t.put(5, 2, cellOf("x", bold_red));
       },
       kBegin + "\x1b[1;1Hhi\x1b[3;6H\x1b[31m\x1b[1mx" + kEnd},
      {"unchanged", [](RendererTest&) {}, ""},
      {"one cell", [](RendererTest& t) { t.text(1, 0, "o"); }, kBegin + "\x1b[1;2Ho" + kEnd},
      {"style change",
       [](RendererTest& t) {
         t.put(0, 0, cellOf("h", fg(HostColor::rgb(1, 2, 3))));
         t.put(1, 0, cellOf("o", fg(HostColor::indexed(200))));
       },
       kBegin + "\x1b[1;1H\x1b[38:2:1:2:3mh\x1b[38:5:200mo" + kEnd,
       kBegin + "\x1b[1;1H\x1b[38;2;1;2;3mh\x1b[38;5;200mo" + kEnd},
      {"wide over two narrow",
       [](RendererTest& t) {
         t.text(3, 1, "ab");
         t.put(0, 0, cellOf("世", {}, 2));
       },
       // The frame cell under the wide one still holds "o"; it is not looked at.
       kBegin + "\x1b[1;1H世\x1b[2;4Hab" + kEnd},
      {"two narrow over wide", [](RendererTest& t) { t.text(0, 0, "ho"); }, kBegin + "\x1b[1;1Hho" + kEnd},
      {"hyperlink span",
       [](RendererTest& t) {
         for (std::uint16_t c = 4; c < 7; ++c) {
           HostCell cell = cellOf("L");
           cell.link = {"https://example.org/", "id=7"};
           t.put(c, 0, cell);
         }
         t.text(7, 0, "z");
       },
       kBegin + "\x1b[1;5H\x1b]8;id=7;https://example.org/\x1b\\LLL\x1b]8;;\x1b\\z" + kEnd},
      {"cursor shape", [](RendererTest& t) { t.host.frame.cursor_shape = HostCursorShape::beam; },
       kBegin + "\x1b[6 q" + kEnd},
      {"cursor shown",
       [](RendererTest& t) {
         t.host.frame.cursor_visible = true;
         t.host.frame.cursor_row = 2;
         t.host.frame.cursor_col = 4;
       },
       kBegin + "\x1b[3;5H\x1b[?25h" + kEnd},
      {"unchanged with visible cursor", [](RendererTest&) {}, ""},
      {"pointer shape", [](RendererTest& t) { t.host.frame.mouse_shape = HostMouseShape::ew_resize; },
       kBegin + "\x1b[3;5H\x1b[?25h\x1b]22;ew-resize\x1b\\" + kEnd},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.draw(*this);
    const std::string& expected =
        legacy && !step.expected_legacy_sgr.empty() ? step.expected_legacy_sgr : step.expected;
    EXPECT_EQ(render(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Sgr, RendererGoldenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "legacy" : "colon";
                         });

struct SgrCase {
  const char* name;
  HostStyle style;
  std::string colon;
  std::string legacy = {}; // empty: the same
};

HostStyle styled(std::function<void(HostStyle&)> f) {
  HostStyle s;
  f(s);
  return s;
}

TEST_F(RendererTest, SgrFormsAfterThePlainState) {
  const SgrCase cases[] = {
      {"fg 7", fg(HostColor::indexed(7)), "\x1b[37m", ""},
      {"fg 8", fg(HostColor::indexed(8)), "\x1b[90m", ""},
      {"fg 15", fg(HostColor::indexed(15)), "\x1b[97m", ""},
      {"fg 16", fg(HostColor::indexed(16)), "\x1b[38:5:16m", "\x1b[38;5;16m"},
      {"bg 0", styled([](HostStyle& s) { s.bg = HostColor::indexed(0); }), "\x1b[40m", ""},
      {"bg 9", styled([](HostStyle& s) { s.bg = HostColor::indexed(9); }), "\x1b[101m", ""},
      {"bg 255", styled([](HostStyle& s) { s.bg = HostColor::indexed(255); }), "\x1b[48:5:255m",
       "\x1b[48;5;255m"},
      {"bg rgb", styled([](HostStyle& s) { s.bg = HostColor::rgb(0, 128, 255); }), "\x1b[48:2:0:128:255m",
       "\x1b[48;2;0;128;255m"},
      {"ul index 3", styled([](HostStyle& s) { s.ul = HostColor::indexed(3); }), "\x1b[58:5:3m",
       "\x1b[58;5;3m"},
      // The colour-space form does not follow the legacy separator.
      {"ul rgb", styled([](HostStyle& s) { s.ul = HostColor::rgb(9, 8, 7); }), "\x1b[58:2::9:8:7m", ""},
      {"curly", styled([](HostStyle& s) { s.ul_style = HostUnderline::curly; }), "\x1b[4:3m", ""},
      {"single", styled([](HostStyle& s) { s.ul_style = HostUnderline::single; }), "\x1b[4m", ""},
      {"bold and dim", styled([](HostStyle& s) { s.bold = s.dim = true; }), "\x1b[1m\x1b[2m\x1b[2m\x1b[1m",
       ""},
      {"dim", styled([](HostStyle& s) { s.dim = true; }), "\x1b[2m", ""},
      {"flags",
       styled([](HostStyle& s) { s.italic = s.blink = s.reverse = s.invisible = s.strikethrough = true; }),
       "\x1b[3m\x1b[5m\x1b[7m\x1b[8m\x1b[9m", ""},
      {"order", styled([](HostStyle& s) {
         s.strikethrough = true;
         s.ul_style = HostUnderline::dashed;
         s.bg = HostColor::indexed(2);
         s.fg = HostColor::indexed(1);
         s.ul = HostColor::indexed(4);
         s.bold = true;
       }),
       "\x1b[31m\x1b[42m\x1b[58:5:4m\x1b[4:5m\x1b[1m\x1b[9m",
       "\x1b[31m\x1b[42m\x1b[58;5;4m\x1b[4:5m\x1b[1m\x1b[9m"},
  };
  resize(4, 1);
  for (bool legacy : {false, true}) {
    for (const SgrCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (legacy ? " legacy" : ""));
      host.legacy_sgr = legacy;
      resize(4, 1);
      put(0, 0, cellOf("x", c.style));
      const std::string& sgr = legacy && !c.legacy.empty() ? c.legacy : c.colon;
      EXPECT_EQ(render(), kBegin + "\x1b[1;1H" + sgr + "x" + kEnd);
    }
  }
}

TEST_F(RendererTest, SgrResetsBetweenAdjacentCells) {
  resize(4, 1);
  HostStyle both;
  both.bold = both.dim = true;
  both.fg = HostColor::indexed(3);
  both.italic = true;
  put(0, 0, cellOf("a", both));
  put(1, 0, cellOf("b"));
  put(2, 0, cellOf("c", both));
  // Plain after bold and dim: each step resets (the cell has neither).
  EXPECT_EQ(render(), kBegin + "\x1b[1;1H\x1b[33m\x1b[1m\x1b[2m\x1b[2m\x1b[1m\x1b[3ma" +
                          "\x1b[39m\x1b[22m\x1b[22m\x1b[23mb" +
                          "\x1b[33m\x1b[1m\x1b[2m\x1b[2m\x1b[1m\x1b[3mc" + kEnd);
}

TEST_F(RendererTest, CursorMovesOnlyAfterGapsAndRowStarts) {
  resize(6, 3);
  text(1, 0, "ab"); // adjacent: one move
  text(4, 0, "c");  // after a gap: a second move
  text(0, 1, "d");  // a new row
  HostCell e = cellOf("e");
  e.wrapped = true; // the text of row 1 continues here without a move
  text(5, 1, "x");
  put(0, 2, e);
  EXPECT_EQ(render(), kBegin + "\x1b[1;2Hab\x1b[1;5Hc\x1b[2;1Hd\x1b[2;6Hxe" + kEnd);
}

// Moves to numbers of every digit count, on both sides of the largest
// number the renderer spells from its table, in both positions.
TEST_F(RendererTest, CursorMovesSpellRowAndColumnNumbersOfAnyLength) {
  resize(1010, 1002);
  std::string expected = kBegin;
  const std::uint16_t places[][2] = {{0, 0},     {8, 0},     {9, 1},      {99, 9},      {100, 99},
                                     {998, 100}, {999, 998}, {1000, 999}, {1003, 1000}, {5, 1001}};
  for (const auto& [col, row] : places) {
    text(col, row, "x");
    expected += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "Hx";
  }
  EXPECT_EQ(render(), expected + kEnd);
}

TEST_F(RendererTest, PrimaryScreenMovesRelativeToWhereTheLastFrameEnded) {
  host.alt_screen = false;
  resize(8, 5);
  text(2, 0, "a");
  text(5, 0, "b");
  text(3, 2, "c");
  text(0, 3, "d");
  EXPECT_EQ(render(), "\x1b[?2026h\x1b[?25l\r\x1b[m\x1b[2Ca\x1b[2Cb\n\n\r\x1b[3Cc\n\rd\x1b[?2026l"s);
  EXPECT_EQ(host.last_cursor_row, 3);
  EXPECT_EQ(host.last_cursor_col, 1);
  // The next frame climbs back from row 3 first.
  text(0, 0, "e");
  EXPECT_EQ(render(), "\x1b[?2026h\x1b[?25l\r\x1bM\x1bM\x1bM\x1b[me\x1b[?2026l"s);

  // A visible cursor: up with reverse index from below, down with line feeds.
  text(1, 4, "f");
  host.frame.cursor_visible = true;
  host.frame.cursor_row = 1;
  host.frame.cursor_col = 3;
  EXPECT_EQ(render(),
            "\x1b[?2026h\x1b[?25l\r\x1b[m\n\n\n\n\r\x1b[1Cf\r\x1bM\x1bM\x1bM\x1b[3C\x1b[?25h\x1b[?2026l"s);
  host.frame.cursor_row = 4;
  host.frame.cursor_col = 0;
  EXPECT_EQ(render(), "\x1b[?2026h\x1b[?25l\r\x1bM\x1b[m\r\n\n\n\n\x1b[?25h\x1b[?2026l"s);

  // Resize climbs back as well before clearing.
  struct winsize size {};
  size.ws_col = 8;
  size.ws_row = 5;
  ASSERT_TRUE(host.resize(writer, size));
  EXPECT_EQ(take(), "\x1bM\x1bM\x1bM\x1bM\r\x1b[m\x1b[J");
  EXPECT_EQ(host.last_cursor_row, 0);
}

TEST_F(RendererTest, ResizeClearsAndTheBlankFrameCostsNothing) {
  struct winsize size {};
  size.ws_col = 20;
  size.ws_row = 4;
  size.ws_xpixel = 200;
  size.ws_ypixel = 80;
  host.width_method = WidthMethod::unicode;
  ASSERT_TRUE(host.resize(writer, size));
  EXPECT_EQ(take(), "\x1b[H\x1b[m\x1b[J");
  EXPECT_EQ(host.frame.width, 20);
  EXPECT_EQ(host.frame.height, 4);
  EXPECT_EQ(host.frame.width_pix, 200);
  EXPECT_EQ(host.frame.height_pix, 80);
  EXPECT_EQ(host.frame.width_method, WidthMethod::unicode);
  EXPECT_EQ(host.last_cells.size(), 80u);
  EXPECT_EQ(render(), "");
  // Only the cells that differ from blanks are written.
  text(3, 3, "q");
  EXPECT_EQ(render(), kBegin + "\x1b[4;4Hq" + kEnd);
}

TEST_F(RendererTest, EmptyFrameWritesOnlyCursorAndShapes) {
  resize(0, 0);
  EXPECT_EQ(render(), "");
  host.frame.cursor_shape = HostCursorShape::underline;
  EXPECT_EQ(render(), kBegin + "\x1b[4 q" + kEnd);
  EXPECT_EQ(render(), "");
}

TEST_F(RendererTest, HyperlinksCloseBeforeGapsAndReopen) {
  resize(6, 1);
  HostCell linked = cellOf("a");
  linked.link = {"https://a/", ""};
  put(0, 0, linked);
  put(2, 0, linked);
  // An empty id writes nothing before the ";".
  EXPECT_EQ(render(),
            kBegin + "\x1b[1;1H\x1b]8;;https://a/\x1b\\a\x1b]8;;\x1b\\\x1b[1;3H\x1b]8;;https://a/\x1b\\a" +
                "\x1b]8;;\x1b\\" + kEnd);
  // A different id alone opens no new link: only the target is compared.
  HostCell other_id = linked;
  other_id.link.uri_id = "id=2";
  put(2, 0, other_id);
  put(3, 0, linked);
  EXPECT_EQ(render(), kBegin + "\x1b[1;3H\x1b]8;id=2;https://a/\x1b\\aa\x1b]8;;\x1b\\" + kEnd);
}

TEST_F(RendererTest, LinkInTheLastCellIsClosedWithTheFrame) {
  resize(2, 1);
  HostCell linked = cellOf("a");
  linked.link = {"https://a/", ""};
  put(1, 0, linked);
  EXPECT_EQ(render(), kBegin + "\x1b[1;2H\x1b]8;;https://a/\x1b\\a\x1b]8;;\x1b\\" + kEnd);
}

TEST_F(RendererTest, WideCellsSkipTheCellsTheyCover) {
  resize(5, 2);
  // Width 0 asks the renderer to measure the text.
  put(0, 0, cellOf("世", {}, 0));
  text(1, 0, "xy");
  EXPECT_EQ(render(), kBegin + "\x1b[1;1H世y" + kEnd);
  EXPECT_TRUE(host.last_cells[1].skipped);
  // The skipped cell is written once the wide cell is gone, even unchanged.
  put(0, 0, cellOf("a"));
  EXPECT_EQ(render(), kBegin + "\x1b[1;1Hax" + kEnd);
  // A wide cell in the last column covers only what is left of its row, and
  // is blanked: sent as it is, the host terminal would wrap it.
  put(4, 0, cellOf("界", {}, 2));
  text(0, 1, "z");
  EXPECT_EQ(render(), kBegin + "\x1b[1;5H \x1b[2;1Hz" + kEnd);
}

// The run loop decides most cells on packed words; every difference the
// words fold away must still make the cell go out, and equal cells held in
// other storage or with unused colour bytes set must not.
TEST_F(RendererTest, CellsAreComparedByContentNotByTheirPackedForm) {
  struct Case {
    const char* name;
    std::function<void(HostCell&)> change;
    bool written;
  };
  HostStyle noisy_index = fg(HostColor::indexed(3));
  noisy_index.fg.payload[1] = 9; // not part of an index colour
  const HostImagePlacement placement;
  const std::vector<Case> cases = {
      {"the same text elsewhere", [](HostCell&) {}, false},
      {"unused colour payload", [&](HostCell& c) { c.style = noisy_index; }, false},
      {"one style flag", [](HostCell& c) { c.style.strikethrough = true; }, true},
      {"underline colour", [](HostCell& c) { c.style.ul = HostColor::rgb(1, 2, 3); }, true},
      {"a link id alone", [](HostCell& c) { c.link.uri_id = "id=1"; }, true},
      {"a link", [](HostCell& c) { c.link.uri = "https://a/"; }, true},
      {"an image", [&](HostCell& c) { c.image = placement; }, true},
  };
  // Lengths around the packed key's limits: one byte, three, four, seven,
  // eight and more.
  for (const std::string_view base : {"a", "abc", "abcd", "abcdefg", "abcdefgh", "abcdefghijklmnopq"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(base) + ", " + c.name);
      resize(3, 1);
      put(1, 0, cellOf(base, fg(HostColor::indexed(3))));
      render();
      const std::string copy(base); // the same bytes at another address
      HostCell next = cellOf(copy, fg(HostColor::indexed(3)));
      c.change(next);
      put(1, 0, next);
      EXPECT_EQ(!render().empty(), c.written);
    }
    // A change of any one byte, or of the length, is seen.
    for (std::size_t k = 0; k <= base.size(); ++k) {
      SCOPED_TRACE(std::string(base) + ", byte " + std::to_string(k));
      resize(3, 1);
      put(1, 0, cellOf(base));
      render();
      std::string other(base);
      if (k == base.size()) other.pop_back();
      else other[k] = 'Z';
      put(1, 0, cellOf(other));
      EXPECT_EQ(render(), kBegin + "\x1b[1;2H" + other + kEnd);
    }
  }
}

TEST_F(RendererTest, RefreshWritesEveryCellOnce) {
  resize(3, 2);
  host.refresh = true;
  EXPECT_EQ(render(), kBegin + "\x1b[1;1H   \x1b[2;1H   " + kEnd);
  EXPECT_FALSE(host.refresh);
  EXPECT_EQ(render(), "");
}

TEST_F(RendererTest, DefaultCellsOverDefaultCellsAreNotCompared) {
  resize(3, 1);
  HostCell blank = cellOf("?", fg(HostColor::indexed(4)));
  blank.is_default = true;
  put(0, 0, blank); // the fresh last cell is default too: unchanged
  EXPECT_EQ(render(), "");
  text(1, 0, "b");
  EXPECT_EQ(render(), kBegin + "\x1b[1;2Hb" + kEnd);
  put(1, 0, blank); // a default cell over a non-default last cell is compared
  EXPECT_EQ(render(), kBegin + "\x1b[1;2H\x1b[34m?" + kEnd);
  EXPECT_EQ(render(), "");
}

TEST_F(RendererTest, ExtraCursorsWithMultiCursorSupport) {
  host.capabilities.multi_cursor = true;
  resize(10, 5);
  {
    // The frame keeps a copy: the caller's list may go at once.
    std::vector<ExtraCursor> list = {{1, 2}, {3, 0}};
    ASSERT_TRUE(host.frame.setExtraCursors(heapAllocator(), list));
  }
  host.frame.cursor_visible = true;
  EXPECT_EQ(render(), kBegin + "\x1b[1;1H\x1b[?25h\x1b[>0;4 q\x1b[>29;2:2:3 q\x1b[>29;2:4:1 q" + kEnd);
  EXPECT_EQ(render(), "");
  // The same contents set again are no change; new contents in the frame's
  // storage, at the same length, are.
  const ExtraCursor same[] = {{1, 2}, {3, 0}};
  ASSERT_TRUE(host.frame.setExtraCursors(heapAllocator(), same));
  EXPECT_EQ(render(), "");
  const ExtraCursor moved[] = {{1, 3}, {3, 0}};
  ASSERT_TRUE(host.frame.setExtraCursors(heapAllocator(), moved));
  EXPECT_EQ(render(), kBegin + "\x1b[1;1H\x1b[?25h\x1b[>0;4 q\x1b[>29;2:2:4 q\x1b[>29;2:4:1 q" + kEnd);
  // An empty list clears the extra cursors.
  ASSERT_TRUE(host.frame.setExtraCursors(heapAllocator(), {}));
  EXPECT_EQ(render(), kBegin + "\x1b[1;1H\x1b[?25h\x1b[>0;4 q" + kEnd);
  EXPECT_EQ(render(), "");
}

// The terminal does not change with a resize: what it was last sent still
// holds, so a new frame that asks for the defaults writes them.
TEST_F(RendererTest, ResizeKeepsTheShapesAndCursorTheTerminalWasSent) {
  resize(4, 2);
  host.frame.cursor_shape = HostCursorShape::beam;
  host.frame.mouse_shape = HostMouseShape::text;
  host.frame.cursor_visible = true;
  EXPECT_EQ(render(), kBegin + "\x1b[1;1H\x1b[?25h\x1b]22;text\x1b\\\x1b[6 q" + kEnd);
  resize(5, 2);
  EXPECT_EQ(render(), kBegin + "\x1b]22;default\x1b\\\x1b[0 q" + kEnd);
  EXPECT_EQ(render(), "");
}

TEST_F(RendererTest, ImagePlacementsAreWrittenEveryFrame) {
  host.capabilities.kitty_graphics = true;
  resize(4, 2);
  HostCell picture = cellOf(" ");
  HostImagePlacement placement;
  placement.image_id = 7;
  placement.z_index = -3;
  placement.pixel_offset = HostImagePlacement::PixelOffset{1, 2};
  placement.clip_region = HostImagePlacement::ClipRegion{std::nullopt, 5, 6, std::nullopt};
  placement.size = HostImagePlacement::Size{4, std::nullopt};
  picture.image = placement;
  put(1, 1, picture);
  const std::string frame = "\x1b[?2026h\x1b[?25l\x1b[H\x1b[m\x1b_Ga=d\x1b\\\x1b[2;2H\x1b_Ga=p,i=7,X=1,Y=2,y="
                            "5,w=6,r=4,z=-3,C=1\x1b\\ " +
                            kEnd;
  EXPECT_EQ(render(), frame);
  EXPECT_EQ(render(), frame);
  // Without the capability there is nothing to delete, but the cell is still written.
  host.capabilities.kitty_graphics = false;
  HostImagePlacement bare;
  bare.image_id = 1;
  picture.image = bare;
  put(1, 1, picture);
  EXPECT_EQ(render(), kBegin + "\x1b[2;2H\x1b_Ga=p,i=1,C=1\x1b\\ " + kEnd);
}

TEST_F(RendererTest, ExplicitWidthText) {
  host.capabilities.explicit_width = true;
  resize(4, 1);
  put(0, 0, cellOf("世", {}, 2));
  text(2, 0, "a");
  EXPECT_EQ(render(), kBegin + "\x1b[1;1H\x1b]66;w=2;世\x1b\\a" + kEnd);
}

TEST_F(RendererTest, ScaledTextCoversTheCellsItPaints) {
  host.capabilities.scaled_text = true;
  resize(4, 3);
  HostCell big = cellOf("x");
  big.scale = HostCellScale::make(2, 1, 2, 0);
  put(0, 0, big);
  text(1, 0, "abc"); // b1 is covered, c2 and d3 are not
  text(0, 1, "de");  // both covered
  text(2, 1, "f");
  EXPECT_EQ(render(), kBegin + "\x1b[1;1H\x1b]66;s=2:w=1:n=1:d=2:v=0;x\x1b\\\x1b[1;3Hbc\x1b[2;3Hf" + kEnd);
  // While the scaled cell stays, the cells under it stay untouched although
  // they differ from what was last written there.
  EXPECT_EQ(render(), "");
  big.scale = HostCellScale::make(2, 1, 1, 0);
  big.grapheme = "y";
  put(0, 0, big);
  EXPECT_EQ(render(), kBegin + "\x1b[1;1H\x1b]66;s=2:w=1;y\x1b\\" + kEnd);
  // At the frame's corner there is no room for it: a blank instead.
  put(3, 2, big);
  EXPECT_EQ(render(), kBegin + "\x1b[3;4H " + kEnd);
}

TEST_F(RendererTest, WriteFailureEndsTheRenderAndClosesTheBracket) {
  // More bytes than the render stages before handing them to the writer.
  resize(200, 50);
  for (std::uint16_t r = 0; r < 50; ++r)
    for (std::uint16_t c = 0; c < 200; c += 2) put(c, r, cellOf("世", {}, 2));
  host.refresh = true;
  int read_only = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(read_only, 0);
  std::vector<std::uint8_t> small(64);
  TtyWriter broken(read_only, small);
  auto result = host.render(broken);
  ::close(read_only);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::WriteFailed);
  EXPECT_FALSE(host.refresh);
  // The cells after the failure are still to be written; a working writer
  // then takes them, and the frame after that is unchanged.
  std::string repaired = render();
  EXPECT_NE(repaired, "");
  EXPECT_EQ(render(), "");
}

TEST_F(RendererTest, UnchangedFrameWithAVisibleCursorAndListWritesNothing) {
  host.capabilities.multi_cursor = true;
  resize(80, 24);
  text(0, 0, "prompt$ ");
  host.frame.cursor_visible = true;
  host.frame.cursor_col = 8;
  ASSERT_NE(render(), "");
  for (int k = 0; k < 3; ++k) EXPECT_EQ(render(), "");
  // A keystroke that changes one cell and moves the cursor costs a few dozen bytes.
  text(8, 0, "l");
  host.frame.cursor_col = 9;
  const std::string keystroke = render();
  EXPECT_EQ(keystroke, kBegin + "\x1b[1;9Hl\x1b[1;10H\x1b[?25h\x1b[>0;4 q" + kEnd);
  EXPECT_LT(keystroke.size(), 64u);
}

template <std::size_t kSuccesses> struct FailingHolder {
  FailingAllocator failing{heapAllocator(), kSuccesses};
};

// The frame (1) and the arena chunk holding the last cells (2) succeed;
// nothing after that. 1024 last cells fill their own chunk, so every text
// copy needs a new one.
class RendererMemoryTest : protected FailingHolder<2>, public RendererTest {
protected:
  RendererMemoryTest() : RendererTest(failing) {}
};

TEST_F(RendererMemoryTest, FailedCopyIsLoggedAndTheCellIsWrittenAgain) {
  std::string log_template = ::testing::TempDir() + "tolvik_renderer_test_XXXXXX";
  char* log_path = log_template.data();
  int log_fd = mkstemp(log_path);
  ASSERT_GE(log_fd, 0);
  ::close(log_fd);
  setLogPathForTesting(log_path);
  resize(1024, 1);
  HostCell linked = cellOf("graphemeclusterbytes");
  linked.link = {"https://example.org/x", "id=identifier-123"};
  put(0, 0, linked);
  const std::string expected =
      kBegin +
      "\x1b[1;1H\x1b]8;id=identifier-123;https://example.org/x\x1b\\graphemeclusterbytes\x1b]8;;\x1b\\" +
      kEnd;
  EXPECT_EQ(render(), expected);
  // Every copy stayed empty, so the cell differs again.
  EXPECT_EQ(render(), expected);
  std::ifstream log(log_path);
  std::stringstream contents;
  contents << log.rdbuf();
  const std::string lines = "[warn] merlo: couldn't write grapheme: error.OutOfMemory\n"
                            "[warn] merlo: couldn't write uri: error.OutOfMemory\n"
                            "[warn] merlo: couldn't write uri_id: error.OutOfMemory\n";
  EXPECT_EQ(contents.str(), lines + lines);
  setLogPathForTesting(tolvik::test_support::testLogPath());
  ::unlink(log_path);
}

TEST_F(RendererMemoryTest, ResizeFailureLeavesBothFramesEmpty) {
  resize(3, 1);
  struct winsize size {};
  size.ws_col = 4;
  size.ws_row = 4;
  auto result = host.resize(writer, size); // the new frame cannot be had
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::OutOfMemory);
  EXPECT_TRUE(host.frame.cells.empty());
  EXPECT_TRUE(host.last_cells.empty());
  EXPECT_EQ(render(), "");
}

class RendererReleaseTest : protected FailingHolder<100>, public RendererTest {
protected:
  RendererReleaseTest() : RendererTest(failing) {}
};

TEST_F(RendererReleaseTest, ResizeAndReleaseFreeEveryExtraCursorList) {
  host.capabilities.multi_cursor = true;
  resize(3, 1);
  text(0, 0, "abc");
  host.frame.cursor_visible = true;
  const ExtraCursor list[] = {{0, 1}, {0, 2}};
  ASSERT_TRUE(host.frame.setExtraCursors(failing, list));
  render();
  // A list on the frame at a resize goes with the old frame.
  resize(3, 1);
  EXPECT_TRUE(host.frame.extra_cursors.view().empty());
  ASSERT_TRUE(host.frame.setExtraCursors(failing, std::span(list, 1)));
  host.frame.cursor_visible = true;
  render();
  host.deinit(&failing, writer);
  EXPECT_EQ(failing.liveBytes(), 0u);
  EXPECT_EQ(failing.frees(), failing.allocations());
}

// Out of memory: the frame keeps the list it had; a copy the renderer could
// not make counts as a change, so the next frame writes the cursors again.
class RendererExtraCursorMemoryTest : protected FailingHolder<3>, public RendererTest {
protected:
  RendererExtraCursorMemoryTest() : RendererTest(failing) {}
};

TEST_F(RendererExtraCursorMemoryTest, FailedCopiesKeepTheOldListOrWriteAgain) {
  host.capabilities.multi_cursor = true;
  resize(3, 1); // the frame's cells and the arena chunk
  const ExtraCursor one[] = {{0, 1}};
  ASSERT_TRUE(host.frame.setExtraCursors(failing, one)); // the last success
  const ExtraCursor two[] = {{0, 1}, {0, 2}};
  auto grown = host.frame.setExtraCursors(failing, two);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error(), Error::OutOfMemory);
  ASSERT_EQ(host.frame.extra_cursors.view().size(), 1u);
  host.frame.cursor_visible = true;
  const std::string frame = kBegin + "\x1b[1;1H\x1b[?25h\x1b[>0;4 q\x1b[>29;2:1:2 q" + kEnd;
  EXPECT_EQ(render(), frame);
  EXPECT_EQ(render(), frame) << "the renderer's copy failed";
}

// Text from outside printed into a window and rendered: whatever bytes it
// holds, the host terminal receives only the renderer's own sequences and
// printable text. The model flags every other control byte, every
// ill-formed sequence and every C1 code point.
// Texts of two to seven bytes around every edge of the UTF-8 rules (lead
// bytes whose ranges are cut, continuation bytes at their ends, C1 codes,
// stray and missing bytes), alone and beside a letter of ASCII, two bytes or
// three, one a cell, narrow and wide: each goes out as it is exactly when
// the full check passes it, else as U+FFFD.
TEST_F(RendererTest, ShortTextsGoOutOnlyWhenPrintable) {
  std::vector<std::string> texts;
  const unsigned char seconds[] = {0x20, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0};
  for (unsigned lead = 0xc0; lead <= 0xf7; ++lead) {
    for (const unsigned char second : seconds) {
      const std::string head{static_cast<char>(lead), static_cast<char>(second)};
      texts.push_back(head);
      texts.push_back(head + "\x80");
      texts.push_back(head + "\xbf\x80");
      texts.push_back(head + "\x80(");
      texts.push_back(head + "(");
      texts.push_back(head + "(\x80");
      texts.push_back("e" + head);
      texts.push_back("\x1f" + head);
      texts.push_back("e" + head + "\xcc\x81");
      texts.push_back("e\xcc\x81" + head);
      texts.push_back("\x7f\xcc\x81" + head);
      texts.push_back("e\xcc\x81\xcc\x82" + head);
      texts.push_back(head + "\xcc\x81");
      texts.push_back(head + "\xcd\xaf\xdf");
      texts.push_back(head + "\x80\xef\xb8\x8f");
      texts.push_back("\xe2\x98\x80" + head + "\x80");
      texts.push_back(head + "\xbf\x80\xef\xb8\x8f");
      texts.push_back("\xf0\x9f\x98\x80" + head + "\x80");
    }
  }
  for (const int columns : {1, 2}) {
    SCOPED_TRACE(columns);
    const auto width = static_cast<std::uint8_t>(columns);
    resize(static_cast<std::uint16_t>(texts.size() * width), 1);
    (void)render();
    std::string expected = kBegin + "\x1b[1;1H";
    for (std::size_t k = 0; k < texts.size(); ++k) {
      put(static_cast<std::uint16_t>(k * width), 0, cellOf(texts[k], {}, width));
      expected += isPrintableCluster(texts[k]) ? texts[k] : std::string(kReplacementText);
    }
    EXPECT_EQ(render(), expected + kEnd);
  }
}

TEST_F(RendererTest, UnprintableTextNeverReachesTheHostTerminal) {
  struct Case {
    const char* name;
    std::string text;
    HostHyperlink link;
  };
  const Case cases[] = {
      {"stray lead byte hiding an ESC",
       "a\xe2\x1b]2;pwned\x07"
       "b",
       {}},
      {"stray lead byte before a clipboard write", "\xc3\x1b]52;c;aGk=\x1b\\", {}},
      {"truncated sequence before ESC [", "x\xf0\x9f\x1b[6n", {}},
      {"C1 CSI and OSC code points",
       "a\xc2\x9b"
       "6n\xc2\x9d"
       "0;t\xc2\x9c",
       {}},
      {"DEL and C0 bytes",
       "a\x7f\x08\x1b\x07"
       "z",
       {}},
      {"control after a combining mark", "e\xcc\x81\x1b[31m", {}},
      {"lone continuation bytes and overlongs", "\x80\xbf\xc0\xaf\xed\xa0\x80", {}},
      {"hyperlink target with ESC", "link", {"https://x/\x1b]2;t\x07", "id=\x1b[0m"}},
      {"hyperlink target with a stray byte", "link", {"https://x/\xe2\x1b\\", ""}},
  };
  for (const WidthMethod method : {WidthMethod::wcwidth, WidthMethod::unicode}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      host.width_method = method;
      resize(12, 2);
      Window root = Window::root(host.frame);
      root.print(Segment{c.text, {}, c.link}, {});
      for (const HostCell& cell : host.frame.cells) EXPECT_TRUE(isPrintableText(cell.grapheme));
      testing::TerminalModel model(12, 2, method);
      model.feed(render());
      EXPECT_EQ(model.faults(), std::vector<std::string>{});
    }
  }
  // Cells drawn directly, bypassing `Window.print`, are made safe too.
  resize(4, 1);
  text(0, 0, "ab");
  put(2, 0, cellOf("\xe2\x1b"));
  put(3, 0, cellOf("\x1b[2J"));
  EXPECT_EQ(render(), kBegin + "\x1b[1;1Hab\xef\xbf\xbd\xef\xbf\xbd" + kEnd);
}

// Wide clusters printed at the right edge of a window, of the frame and
// beside a border: replayed into the terminal model, the rendered bytes must
// show exactly the frame, with every border cell in place.
TEST_F(RendererTest, WideClustersAtRightEdgesLandWhereTheFrameHasThem) {
  struct Case {
    const char* name;
    bool primary;
    WrapMode wrap;
  };
  const std::string cjk = "\u4e2d\u6587\u5b57\u7b26\u6d4b\u8bd5\u4e2d\u6587\u5b57\u7b26";
  for (const bool primary : {false, true}) {
    for (const WrapMode wrap : {WrapMode::grapheme, WrapMode::word, WrapMode::none}) {
      SCOPED_TRACE(std::string(primary ? "primary" : "alternate") + " wrap " + std::to_string(int(wrap)));
      host.alt_screen = !primary;
      host.last_cursor_row = 0;
      resize(9, 6);
      Window root = Window::root(host.frame);
      // A bordered pane of odd inner width beside another one, and CJK text
      // running into the frame's last column.
      BorderOptions border;
      border.where = BorderLocation::all;
      const Window left = root.child({0, 0, 6, 4, border});
      const Window right = root.child({5, 0, 4, 4, border});
      PrintOptions options;
      options.wrap = wrap;
      // The cells point into the texts, which must outlive the render.
      const std::string left_text = "a" + cjk;
      const std::string bottom_text = "abcd" + cjk;
      left.print(Segment{left_text, {}, {}}, options);
      right.print(Segment{cjk, {}, {}}, options);
      root.print(Segment{bottom_text, {}, {}}, {4, 0, wrap, true});
      host.frame.cursor_visible = true;
      host.frame.cursor_row = 5;
      host.frame.cursor_col = 0;

      testing::TerminalModel model(9, 6, WidthMethod::wcwidth);
      model.feed(render());
      EXPECT_EQ(model.faults(), std::vector<std::string>{});
      for (std::uint16_t r = 0; r < 6; ++r) {
        for (std::uint16_t c = 0; c < 9;) {
          const HostCell& cell = host.frame.cellAt(c, r);
          EXPECT_EQ(model.cell(c, r), std::string(cell.grapheme)) << "row " << r << " col " << c;
          c = static_cast<std::uint16_t>(c + std::max<std::uint8_t>(cell.width, 1));
        }
      }
      EXPECT_EQ(model.cell(5, 1), "\u2502") << "the border between the panes";
      EXPECT_EQ(model.cursorRow(), 5);
    }
  }
}

} // namespace
} // namespace tolvik::host

namespace tolvik::host {
namespace {

// A host terminal of its own writing into a memory file.
struct RenderedHost {
  int fd = memfd_create("renderer_runs_test", 0);
  off_t offset = 0;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kTtyWriterBufferSize);
  TtyWriter writer{fd, buffer};
  HostTerminal host{heapAllocator(), nullptr, {}};

  RenderedHost() { host.alt_screen = true; }
  ~RenderedHost() {
    host.deinit(&heapAllocator(), writer);
    ::close(fd);
  }
  std::string taken() {
    std::string bytes;
    char chunk[4096];
    for (ssize_t n; (n = ::pread(fd, chunk, sizeof chunk, offset)) > 0; offset += n)
      bytes.append(chunk, static_cast<std::size_t>(n));
    return bytes;
  }
};

// A cell of short or wide text, or of a text longer than a key holds, some
// of either kind not printable, some longer ones wider than two columns, a
// default blank, in one of a few styles, now and then linked.
HostCell randomCell(std::mt19937& rng) {
  struct Text {
    const char* bytes;
    std::uint8_t width;
  };
  static const Text texts[] = {
      {"a", 1},
      {"b", 1},
      {" ", 1},
      {"\xc3\xa9", 1},
      {"\xe4\xb8\xad", 2},
      {"\xf0\x9f\x91\x8d", 2},
      {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", 2},
      {"\x07", 1},
      {"x", 1},
      {"e\xcc\x81\xcc\x82\xcc\x83\xcc\x84", 1},
      {"e\xcc\x81\xcc\x82\xcc\x83\xcc\x85", 1},
      {"\x1b[31mxyz", 1},
      // Three bytes, narrow, and a surrogate of three
      // bytes either wide or narrow, two of C1.
      {"\xe2\x94\x82", 1},
      {"\xed\xa0\x80", 1},
      {"\xed\xa0\x80", 2},
      {"\xc2\x85", 1},
      // Emoji sequences as wide as their parts, and a
      // wide one that is not printable.
      {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 4},
      {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 6},
      {"\xe4\xb8\xad\xcc\x81\x9b\xcc\x82", 3}};
  HostStyle bold;
  bold.bold = true;
  HostStyle curly = fg(HostColor::rgb(250, 9, 100));
  curly.ul_style = HostUnderline::curly;
  curly.dim = true;
  HostStyle back;
  back.bg = HostColor::indexed(12);
  back.italic = true;
  const HostStyle styles[] = {{}, fg(HostColor::indexed(3)), fg(HostColor::indexed(200)), bold, curly, back};
  HostCell cell;
  const std::size_t pick = rng() % (std::size(texts) + 1);
  if (pick == std::size(texts)) {
    cell.is_default = true; // the workspace's default blank
  } else {
    cell.grapheme = texts[pick].bytes;
    cell.width = texts[pick].width;
    cell.style = styles[rng() % std::size(styles)];
    if (rng() % 25 == 0) cell.link = {"https://example.org/", "k"};
    // Drawers may mark a one-column cell of one printable byte as such.
    const auto byte = static_cast<unsigned char>(cell.grapheme[0]);
    if (cell.grapheme.size() == 1 && byte >= 0x20 && byte < 0x7f && cell.width == 1 && cell.link.empty() &&
        rng() % 2 == 0)
      cell.plain_ascii = byte;
  }
  return cell;
}

// Runs of changed cells are written by a loop of their own; a host terminal
// that can scale text makes every cell take the general walk. Random frames
// of short and wide texts, blanks, styles and links must cost both the same
// bytes, with and without explicit widths.
TEST(RendererRunsTest, RunsWriteWhatTheCellByCellWalkWrites) {
  for (const bool explicit_width : {false, true}) {
    RenderedHost runs;
    RenderedHost walk;
    walk.host.capabilities.scaled_text = true;
    for (RenderedHost* h : {&runs, &walk}) {
      h->host.capabilities.explicit_width = explicit_width;
      struct winsize size {};
      size.ws_col = 23;
      size.ws_row = 6;
      ASSERT_TRUE(h->host.resize(h->writer, size));
      (void)h->taken();
    }
    std::mt19937 rng(explicit_width ? 11 : 5);
    for (int frame = 0; frame < 120; ++frame) {
      HostScreen& screen = runs.host.frame;
      const std::size_t changes = rng() % 80;
      for (std::size_t k = 0; k < changes; ++k) {
        screen.cells[rng() % screen.cells.size()] = randomCell(rng);
      }
      std::copy(screen.cells.begin(), screen.cells.end(), walk.host.frame.cells.begin());
      for (RenderedHost* h : {&runs, &walk}) {
        h->host.frame.touchRows(0, h->host.frame.height);
        ASSERT_TRUE(h->host.render(h->writer));
      }
      ASSERT_EQ(runs.taken(), walk.taken())
          << "frame " << frame << (explicit_width ? " explicit widths" : "");
    }
  }
}

// Most cells of a flood are one printable byte, which a loop of their own
// writes straight into the output buffer, handing a cell to the general path
// where the buffer might not take its bytes. Large frames of such cells in
// random styles, some unchanged and now and then a cell of another kind
// among them, must cost the walk's bytes on both screens: their bytes cross
// the buffer's end many times a frame, and the primary screen's moves are
// relative to the cursor the loop tracks.
TEST(RendererRunsTest, PrintableRunsWriteWhatTheWalkWritesAcrossTheBuffer) {
  static const std::string printable = [] {
    std::string bytes;
    for (char c = 0x20; c < 0x7f; ++c) bytes += c;
    return bytes;
  }();
  for (const bool primary : {false, true}) {
    RenderedHost runs;
    RenderedHost walk;
    walk.host.capabilities.scaled_text = true;
    for (RenderedHost* h : {&runs, &walk}) {
      h->host.alt_screen = !primary;
      struct winsize size {};
      size.ws_col = 97;
      size.ws_row = 21;
      ASSERT_TRUE(h->host.resize(h->writer, size));
      (void)h->taken();
    }
    std::mt19937 rng(primary ? 3 : 7);
    auto color = [&] {
      switch (rng() % 4) {
      case 0: return HostColor{};
      case 1: return HostColor::indexed(static_cast<std::uint8_t>(rng() % 16));
      case 2: return HostColor::indexed(static_cast<std::uint8_t>(rng()));
      default:
        return HostColor::rgb(static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                              static_cast<std::uint8_t>(rng()));
      }
    };
    std::vector<HostStyle> styles(6);
    for (HostStyle& style : styles) {
      style.fg = color();
      style.bg = color();
      style.ul = rng() % 4 == 0 ? color() : HostColor{};
      style.bold = rng() % 3 == 0;
      style.italic = rng() % 5 == 0;
    }
    for (int frame = 0; frame < 30; ++frame) {
      HostScreen& screen = runs.host.frame;
      const unsigned kept = rng() % 4; // in quarters of the cells
      for (HostCell& cell : screen.cells) {
        if (rng() % 4 < kept) continue;
        if (rng() % 40 == 0) {
          cell = randomCell(rng);
          continue;
        }
        cell = HostCell{};
        cell.grapheme = std::string_view(printable).substr(rng() % printable.size(), 1);
        cell.style = styles[rng() % (rng() % 3 == 0 ? styles.size() : 2)];
        cell.is_default = rng() % 50 == 0 && cell.grapheme == " " && cell.style == HostStyle{};
        // Marked or not, in any mix: the bytes are the same.
        if (rng() % 2 == 0) cell.plain_ascii = static_cast<std::uint8_t>(cell.grapheme[0]);
      }
      screen.cursor_visible = rng() % 2 == 0;
      screen.cursor_row = static_cast<std::uint16_t>(rng() % screen.height);
      std::copy(screen.cells.begin(), screen.cells.end(), walk.host.frame.cells.begin());
      for (RenderedHost* h : {&runs, &walk}) {
        h->host.frame.cursor_visible = screen.cursor_visible;
        h->host.frame.cursor_row = screen.cursor_row;
        h->host.frame.touchRows(0, h->host.frame.height);
        ASSERT_TRUE(h->host.render(h->writer));
      }
      ASSERT_EQ(runs.taken(), walk.taken()) << "frame " << frame << (primary ? " primary" : " alternate");
    }
  }
}

// A host terminal of its own whose writer keeps no bytes back: each piece
// the render hands on is one message of a packet socket, so that where the
// render drained its output shows.
struct DrainedHost {
  int fds[2] = {-1, -1};
  TtyWriter writer;
  HostTerminal host{heapAllocator(), nullptr, {}};

  DrainedHost() {
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) std::abort();
    const int room = 1 << 22;
    (void)::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    writer = TtyWriter(fds[0], {});
    host.alt_screen = true;
  }
  ~DrainedHost() {
    host.deinit(&heapAllocator(), writer);
    ::close(fds[0]);
    ::close(fds[1]);
  }
  std::vector<std::string> drains() {
    std::vector<std::string> pieces;
    std::vector<char> piece(1 << 16);
    for (ssize_t n; (n = ::recv(fds[1], piece.data(), piece.size(), MSG_DONTWAIT)) >= 0;)
      pieces.emplace_back(piece.data(), static_cast<std::size_t>(n));
    return pieces;
  }
};

// The run loops write straight into the output buffer, past the end of what
// a drain hands on when a cell's bytes reach beyond it; such a cell is
// written again piece by piece. Which cells a failed write leaves unwritten
// depends on where the output drains, so frames of printable and short
// texts in random styles must drain the walk's pieces exactly, on both
// screens.
TEST(RendererRunsTest, RunsDrainTheOutputWhereTheWalkDoes) {
  static const char* const texts[] = {"a",
                                      "Z",
                                      "~",
                                      " ",
                                      "\xc3\xa9",
                                      "e\xcc\x81",
                                      "\xe2\x94\x82",
                                      "\xe4\xb8\xad",
                                      "\xf0\x9f\x91\x8d",
                                      "\x01",
                                      "\xed\xa0\x80",
                                      "e\xcc\x81\xcc\x82\xcc\x83\xcc\x84",
                                      "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"};
  for (const bool primary : {false, true}) {
    DrainedHost runs;
    DrainedHost walk;
    walk.host.capabilities.scaled_text = true;
    for (DrainedHost* h : {&runs, &walk}) {
      h->host.alt_screen = !primary;
      struct winsize size {};
      size.ws_col = 61;
      size.ws_row = 19;
      ASSERT_TRUE(h->host.resize(h->writer, size));
      (void)h->drains();
    }
    std::mt19937 rng(primary ? 23 : 29);
    std::vector<HostStyle> styles(5);
    for (HostStyle& style : styles) {
      style.fg = rng() % 2 ? HostColor::indexed(static_cast<std::uint8_t>(rng())) : HostColor{};
      style.bg = rng() % 3 ? HostColor::rgb(static_cast<std::uint8_t>(rng()), 7, 200) : HostColor{};
      style.bold = rng() % 2 == 0;
    }
    std::size_t pieces = 0;
    for (int frame = 0; frame < 40; ++frame) {
      HostScreen& screen = runs.host.frame;
      for (std::size_t i = 0; i < screen.cells.size(); ++i) {
        if (rng() % 3 == 0) continue;
        HostCell& cell = screen.cells[i];
        cell = HostCell{};
        const std::size_t pick = rng() % 4 == 0 ? rng() % std::size(texts) : rng() % 3;
        cell.grapheme = texts[pick];
        cell.style = styles[rng() % styles.size()];
        // The cells under a wide one's right part are passed over
        // whatever they hold.
        if (pick >= 7 && pick <= 8) cell.width = 2;
        if (pick == 12) cell.width = 4;
      }
      std::copy(screen.cells.begin(), screen.cells.end(), walk.host.frame.cells.begin());
      for (DrainedHost* h : {&runs, &walk}) {
        h->host.frame.touchRows(0, h->host.frame.height);
        ASSERT_TRUE(h->host.render(h->writer));
      }
      const std::vector<std::string> drained = runs.drains();
      pieces += drained.size();
      ASSERT_EQ(drained, walk.drains()) << "frame " << frame << (primary ? " primary" : " alternate");
    }
    EXPECT_GT(pieces, 80u) << "the frames fill the buffer several times each";
  }
}

// Cells written through the frame's accessors and windows mark the columns
// they reach; the renderer passes over the rest of each row. Random writes
// of wide and narrow cells, single and in rectangles, must write the bytes
// of a render that compares every cell.
TEST(RendererRunsTest, PassingOverUntouchedCellsWritesWhatTheWholeWalkWrites) {
  RenderedHost spans;
  RenderedHost walk;
  spans.host.skip_untouched_rows = true;
  walk.host.skip_untouched_rows = false;
  for (RenderedHost* h : {&spans, &walk}) {
    struct winsize size {};
    size.ws_col = 23;
    size.ws_row = 6;
    ASSERT_TRUE(h->host.resize(h->writer, size));
    (void)h->taken();
  }
  std::mt19937 rng(17);
  for (int frame = 0; frame < 400; ++frame) {
    const std::size_t changes = rng() % 12;
    for (std::size_t k = 0; k < changes; ++k) {
      const HostCell cell = randomCell(rng);
      const auto col = static_cast<std::uint16_t>(rng() % 23);
      const auto row = static_cast<std::uint16_t>(rng() % 6);
      const bool rectangle = rng() % 5 == 0;
      const auto width = static_cast<std::uint16_t>(1 + rng() % 8);
      const auto height = static_cast<std::uint16_t>(1 + rng() % 3);
      for (RenderedHost* h : {&spans, &walk}) {
        HostScreen& screen = h->host.frame;
        if (rectangle) Window::root(screen).child(ChildOptions{col, row, width, height, {}}).fill(cell);
        else screen.cellAt(col, row) = cell;
      }
    }
    for (RenderedHost* h : {&spans, &walk}) ASSERT_TRUE(h->host.render(h->writer));
    ASSERT_EQ(spans.taken(), walk.taken()) << "frame " << frame;
  }
}

} // namespace
} // namespace tolvik::host
