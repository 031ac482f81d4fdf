// SGR: the attribute grammar as a table of parameter texts (";" and ":"
// separators as the escape parser delivers them) and the attributes they
// yield; termination over every separator pattern of short lists; the style
// a sequence leaves on the cursor, stored in the cursor's page, the same
// whether applied in one update or attribute by attribute; and a full style
// set: the page grown and the style stored, or, when the page can take no
// more (the heap refuses a larger page, or a one-row page at its largest
// style capacity can neither grow nor split), the attribute dropped, the old
// style kept, or the default style with the warning.
#include "emulation/sgr.h"

#include "graphics/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::emulation {
namespace {

using screen::RGB;
using screen::Screen;
using screen::Style;
using screen::Underline;
using Kind = SgrAttribute::Kind;
using A = SgrAttribute;

// A parameter text as the escape parser hands it over: ";" and ":" end a
// parameter (an empty one is 0), ":" sets the parameter's separator bit, and
// a separator at the very end adds no empty parameter.
struct ParamList {
  std::vector<std::uint16_t> values;
  std::uint32_t sep = 0;

  SgrParser parser() const { return SgrParser{values, sep}; }
};

ParamList paramsOf(std::string_view text) {
  ParamList out;
  std::uint32_t acc = 0;
  bool digits = false;
  for (char c : text) {
    if (c == ';' || c == ':') {
      if (c == ':') out.sep |= 1u << out.values.size();
      out.values.push_back(static_cast<std::uint16_t>(acc));
      acc = 0;
      digits = false;
    } else {
      acc = std::min<std::uint32_t>(acc * 10 + static_cast<std::uint32_t>(c - '0'), 65535);
      digits = true;
    }
  }
  if (digits) out.values.push_back(static_cast<std::uint16_t>(acc));
  return out;
}

std::vector<SgrAttribute> attributesOf(std::string_view text) {
  const ParamList list = paramsOf(text);
  SgrParser p = list.parser();
  std::vector<SgrAttribute> out;
  while (const auto attr = p.next()) out.push_back(*attr);
  return out;
}

std::string describe(const SgrAttribute& a) {
  return "kind " + std::to_string(static_cast<int>(a.kind)) + " ul " +
         std::to_string(static_cast<int>(a.underline)) + " idx " + std::to_string(a.index) + " rgb " +
         std::to_string(a.rgb.r) + "," + std::to_string(a.rgb.g) + "," + std::to_string(a.rgb.b);
}

constexpr A kUnrec = A::of(Kind::unrecognized);
constexpr A ul(Underline u) { return A::ofUnderline(u); }

struct GrammarCase {
  std::string_view params;
  std::vector<SgrAttribute> expected;
};

TEST(SgrParser, Grammar) {
  const RGB rgb123{1, 2, 3};
  const GrammarCase cases[] = {
      // Resets; an empty list and an empty first parameter are 0.
      {"", {A::of(Kind::unset)}},
      {"0", {A::of(Kind::unset)}},
      {";1", {A::of(Kind::unset), A::of(Kind::bold)}},
      {"1;22", {A::of(Kind::bold), A::of(Kind::reset_bold)}},
      {"2;21", {A::of(Kind::faint), ul(Underline::double_)}},
      {"3;23;5;6;25;7;27;8;28;9;29;53;55",
       {A::of(Kind::italic), A::of(Kind::reset_italic), A::of(Kind::blink), A::of(Kind::blink),
        A::of(Kind::reset_blink), A::of(Kind::inverse), A::of(Kind::reset_inverse), A::of(Kind::invisible),
        A::of(Kind::reset_invisible), A::of(Kind::strikethrough), A::of(Kind::reset_strikethrough),
        A::of(Kind::overline), A::of(Kind::reset_overline)}},
      {"39;49;59", {A::of(Kind::reset_fg), A::of(Kind::reset_bg), A::of(Kind::reset_underline_color)}},
      // Underline styles.
      {"4", {ul(Underline::single)}},
      {"4:0", {ul(Underline::none)}},
      {"4:1;4:2;4:4", {ul(Underline::single), ul(Underline::double_), ul(Underline::dotted)}},
      {"4:3", {ul(Underline::curly)}},
      {"4:5", {ul(Underline::dashed)}},
      {"4:7", {ul(Underline::single)}},
      {"4:65535", {ul(Underline::single)}},
      {"24", {ul(Underline::none)}},
      {"4:", {kUnrec}},
      {"4:3:1", {kUnrec}},
      {"4:3:1;1", {kUnrec, A::of(Kind::bold)}},
      {"4:3;1", {ul(Underline::curly), A::of(Kind::bold)}},
      // The 8 and 16 colours.
      {"30;37;31", {A::ofIndex(Kind::fg_8, 0), A::ofIndex(Kind::fg_8, 7), A::ofIndex(Kind::fg_8, 1)}},
      {"40;47", {A::ofIndex(Kind::bg_8, 0), A::ofIndex(Kind::bg_8, 7)}},
      {"90;91;97",
       {A::ofIndex(Kind::fg_bright, 8), A::ofIndex(Kind::fg_bright, 9), A::ofIndex(Kind::fg_bright, 15)}},
      {"100;101;107",
       {A::ofIndex(Kind::bg_bright, 8), A::ofIndex(Kind::bg_bright, 9), A::ofIndex(Kind::bg_bright, 15)}},
      // Indexed colours, separators not looked at, values modulo 256.
      {"38;5;300", {A::ofIndex(Kind::fg_256, 44)}},
      {"38:5:9;48;5:1;58:5;2",
       {A::ofIndex(Kind::fg_256, 9), A::ofIndex(Kind::bg_256, 1), A::ofIndex(Kind::underline_color_256, 2)}},
      {"58:5:9", {A::ofIndex(Kind::underline_color_256, 9)}},
      {"48;5", {kUnrec, A::of(Kind::blink)}},
      {"38", {kUnrec}},
      // Direct colours: semicolon form, colon form with and without the
      // colour-space id, a trailing colon.
      {"38;2;1;2;3", {A::ofRgb(Kind::fg_direct, rgb123)}},
      {"38:2:1:2:3", {A::ofRgb(Kind::fg_direct, rgb123)}},
      {"38:2::1:2:3", {A::ofRgb(Kind::fg_direct, rgb123)}},
      {"38:2:0:1:2:3", {A::ofRgb(Kind::fg_direct, rgb123)}},
      {"38:2:1:2:3:", {A::ofRgb(Kind::fg_direct, rgb123)}},
      {"38;2;256;0;0", {A::ofRgb(Kind::fg_direct, {0, 0, 0})}},
      {"38;2:1:2:3", {A::ofRgb(Kind::fg_direct, rgb123)}},
      {"48:2:1:2:3;1", {A::ofRgb(Kind::bg_direct, rgb123), A::of(Kind::bold)}},
      {"58;2;7;8;9", {A::ofRgb(Kind::underline_color_direct, {7, 8, 9})}},
      {"48;2;65535;257;511;7", {A::ofRgb(Kind::bg_direct, {255, 1, 255}), A::of(Kind::inverse)}},
      // Malformed extended colours: only the 38 goes, or the whole colon group.
      {"38:2:1:2", {kUnrec, kUnrec}},
      {"38;2;10;20", {kUnrec, A::of(Kind::faint), kUnrec, kUnrec}},
      {"38:2:1:2:3:4:5;1", {kUnrec, A::of(Kind::bold)}},
      {"38:2:1;2;3", {kUnrec, A::of(Kind::faint), A::of(Kind::italic)}},
      {"38;7;1", {kUnrec, A::of(Kind::inverse), A::of(Kind::bold)}},
      // Colon groups on attributes without sub-parameters, unknown numbers.
      {"1:2;3", {kUnrec, A::of(Kind::italic)}},
      {"1:", {kUnrec}},
      {"10;26;60;98;108;65535", {kUnrec, kUnrec, kUnrec, kUnrec, kUnrec, kUnrec}},
      // 24 parameters, the last one colon-ended at the separator set's top.
      {"1;2;3;5;7;8;9;53;38;5;1;48;2;1;2;3;58:2::4:5:6;4:3",
       {A::of(Kind::bold), A::of(Kind::faint), A::of(Kind::italic), A::of(Kind::blink), A::of(Kind::inverse),
        A::of(Kind::invisible), A::of(Kind::strikethrough), A::of(Kind::overline),
        A::ofIndex(Kind::fg_256, 1), A::ofRgb(Kind::bg_direct, rgb123),
        A::ofRgb(Kind::underline_color_direct, {4, 5, 6}), ul(Underline::curly)}},
  };
  for (const GrammarCase& c : cases) {
    SCOPED_TRACE(std::string("CSI ") + std::string(c.params) + " m");
    const std::vector<SgrAttribute> got = attributesOf(c.params);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], c.expected[i]) << "attribute " << i << ": " << describe(got[i]);
  }
  EXPECT_EQ(paramsOf("1;2;3;5;7;8;9;53;38;5;1;48;2;1;2;3;58:2::4:5:6;4:3").values.size(), 24u);
}

// Every list of up to four parameters from values that open each branch,
// under every separator pattern (bits past the list included): the parser
// ends, only moves forward, and yields at most one attribute per parameter.
TEST(SgrParser, EndsOnEverySeparatorPattern) {
  const std::uint16_t values[] = {0, 2, 4, 5, 38, 58, 300};
  constexpr std::size_t kValues = std::size(values);
  for (std::size_t len = 0; len <= 4; ++len) {
    std::size_t combos = 1;
    for (std::size_t k = 0; k < len; ++k) combos *= kValues;
    for (std::size_t combo = 0; combo < combos; ++combo) {
      std::vector<std::uint16_t> params;
      for (std::size_t k = 0, rest = combo; k < len; ++k, rest /= kValues)
        params.push_back(values[rest % kValues]);
      for (std::uint32_t sep = 0; sep < (1u << (len + 1)); ++sep) {
        SgrParser p{params, sep};
        std::size_t yielded = 0;
        std::size_t last_idx = 0;
        while (p.next()) {
          ASSERT_GT(p.idx, last_idx);
          last_idx = p.idx;
          ASSERT_LE(++yielded, params.empty() ? 1 : params.size());
        }
        EXPECT_FALSE(p.next().has_value());
      }
    }
  }
}

// Lists without colons are applied straight from their values: every list
// of up to three values from a set around each attribute's edges, and long
// random lists, leave the same style as the attributes SgrParser reads, from
// several starting styles. Separator bits past the list change nothing.
TEST(SgrParser, ColonFreeListsApplyAsTheParserReadsThem) {
  const std::uint16_t values[] = {0,  1,  2,  3,  4,  5,  6,  7,   8,   9,   10,  20,  21,  22,   23, 24,
                                  25, 26, 27, 28, 29, 30, 37, 38,  39,  40,  47,  48,  49,  50,   53, 55,
                                  58, 59, 89, 90, 97, 98, 99, 100, 107, 108, 255, 256, 511, 65535};
  constexpr std::size_t kValues = std::size(values);
  Style bold_red;
  bold_red.set(Style::bold | Style::italic, true);
  bold_red.setUnderline(Underline::curly);
  bold_red.fg_color = Style::Color::palette(1);
  bold_red.bg_color = Style::Color::rgb({1, 2, 3});
  bold_red.underline_color = Style::Color::palette(9);
  const Style starts[] = {Style{}, bold_red};

  const auto check = [&](const std::vector<std::uint16_t>& params, std::uint32_t sep) {
    for (const Style& start : starts) {
      Style expected = start;
      SgrParser p{params, sep};
      while (const auto attr = p.next()) applyAttribute(expected, *attr);
      Style fast = start;
      applyColonFreeList(fast, params);
      ASSERT_TRUE(fast == expected) << ::testing::PrintToString(params);
    }
  };

  std::vector<std::uint16_t> params;
  for (std::size_t len = 0; len <= 3; ++len) {
    std::size_t combos = 1;
    for (std::size_t k = 0; k < len; ++k) combos *= kValues;
    for (std::size_t combo = 0; combo < combos; ++combo) {
      params.clear();
      for (std::size_t k = 0, rest = combo; k < len; ++k, rest /= kValues)
        params.push_back(values[rest % kValues]);
      check(params, 0);
    }
  }
  std::uint32_t rng = 12345;
  const auto random = [&rng] {
    rng = rng * 1664525u + 1013904223u;
    return rng >> 8;
  };
  for (int round = 0; round < 20000; ++round) {
    params.resize(random() % 25);
    for (std::uint16_t& v : params)
      v = random() % 3 == 0 ? static_cast<std::uint16_t>(random() % 6) : values[random() % kValues];
    const std::uint32_t past = params.size() >= 24 ? 0 : (0xFFFFFFu << params.size()) & 0xFFFFFFu;
    check(params, random() & past);
  }
}

// How the cursor's page refuses a style it has no room for.
enum class Refusal {
  heap_exhausted,   // every allocation after the screen is made fails
  page_cannot_grow, // one row, a style set at its largest capacity
};

const char* nameOf(Refusal r) {
  return r == Refusal::heap_exhausted ? "heap exhausted" : "page that can neither grow nor split";
}

// A small screen whose cursor page's style set the tests look into.
class SgrScreen : public ::testing::Test {
protected:
  void SetUp() override { remake(std::nullopt); }
  void TearDown() override { screen.deinit(); }

  // A fresh screen; with a refusal, one whose cursor page cannot be made
  // larger to hold another style.
  void remake(std::optional<Refusal> refusal) {
    screen.deinit();
    failing.reset();
    Screen::Options opts{0, 0, 20, 5, {}};
    if (refusal == Refusal::page_cannot_grow) opts.rows = 1;
    Allocator* alloc = &heapAllocator();
    if (refusal == Refusal::heap_exhausted) {
      // Making the screen takes the same allocations every time: count them
      // once, then allow exactly those.
      FailingAllocator probe(heapAllocator(), std::numeric_limits<std::size_t>::max());
      auto probed = Screen::init(probe, opts);
      ASSERT_TRUE(probed.has_value());
      probed->deinit();
      alloc = &failing.emplace(heapAllocator(), probe.allocations());
    }
    auto made = Screen::init(*alloc, opts);
    ASSERT_TRUE(made.has_value());
    screen = std::move(*made);
    if (refusal == Refusal::page_cannot_grow) {
      while (page().capacity.styles < 0xFFFF)
        ASSERT_TRUE(screen.increaseCapacity(screen.cursor.page_pin->node, screen::CapacityField::styles));
      ASSERT_EQ(page().size.rows, 1);
    }
  }

  screen::Page& page() { return screen.cursor.page_pin->node->page; }
  screen::StyleSet& styles() { return page().styles; }

  void apply(std::string_view text) {
    const ParamList list = paramsOf(text);
    setAttributes(screen, list.values, list.sep);
  }
  void applySingly(std::string_view text) {
    const ParamList list = paramsOf(text);
    SgrParser p = list.parser();
    while (const auto attr = p.next()) setAttribute(screen, *attr);
  }

  // The cursor style is what its id names in the page, with the cursor's
  // reference; the default style has id 0.
  void expectStored() {
    const screen::Cursor& cur = screen.cursor;
    if (cur.style.isDefault()) {
      EXPECT_EQ(cur.style_id, 0);
      return;
    }
    ASSERT_NE(cur.style_id, 0);
    EXPECT_TRUE(styles().isLive(page().base(), cur.style_id));
    EXPECT_EQ(page().styleOf(cur.style_id), cur.style);
  }

  // A reference to `s` in the cursor's page, as a printed cell holds it.
  void holdInPage(const Style& s) { ASSERT_TRUE(styles().add(page().base(), s).has_value()); }

  // Fills the set with distinct live styles until it takes no more.
  void fillStyleSet() {
    for (std::uint32_t i = 0;; ++i) {
      Style s;
      s.fg_color = Style::Color::rgb({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 200});
      if (!styles().add(page().base(), s)) break;
      ASSERT_LT(i, 0x10000u);
    }
  }

  std::optional<FailingAllocator> failing; // outlives the screen made from it
  Screen screen;
};

// The log lines other than the page growth attempts' info lines.
std::vector<std::string> complaints(std::vector<std::string> lines) {
  std::erase_if(lines, [](const std::string& l) {
    return l.starts_with("[info] page_list: adjusting page capacity=");
  });
  return lines;
}

Style styleWith(std::uint16_t flags, Style::Color fg = {}, Style::Color bg = {}, Style::Color ul_color = {},
                Underline ul_kind = Underline::none) {
  Style s;
  s.flags = flags;
  s.fg_color = fg;
  s.bg_color = bg;
  s.underline_color = ul_color;
  s.setUnderline(ul_kind);
  return s;
}

struct StyleCase {
  std::string_view before; // applied first
  std::string_view params;
  Style expected;
};

// The style a sequence leaves, the same whether the list is applied in one
// update or attribute by attribute, and stored for the cursor either way.
TEST_F(SgrScreen, SequenceChangesTheCursorStyle) {
  using C = Style::Color;
  const StyleCase cases[] = {
      {"1;31", "", {}},
      {"1;31", "0", {}},
      {"4;31", ";1", styleWith(Style::bold)},
      {"", "1;22", {}},
      {"", "2;22", {}},
      {"1", "21", styleWith(Style::bold, {}, {}, {}, Underline::double_)},
      {"", "5;25;6", styleWith(Style::blink)},
      {"", "3;7;8;9;53",
       styleWith(Style::italic | Style::inverse | Style::invisible | Style::strikethrough | Style::overline)},
      {"3;7;8;9;53;5", "23;27;28;29;55;25", {}},
      {"4:3", "4:3:1", styleWith(0, {}, {}, {}, Underline::curly)},
      {"4:3", "4:", styleWith(0, {}, {}, {}, Underline::curly)},
      {"4", "4:0", {}},
      {"", "4:5", styleWith(0, {}, {}, {}, Underline::dashed)},
      {"", "4:7", styleWith(0, {}, {}, {}, Underline::single)},
      {"4:2", "24", {}},
      {"", "31;101", styleWith(0, C::palette(1), C::palette(9))},
      {"", "91", styleWith(0, C::palette(9))},
      {"", "38;5;300", styleWith(0, C::palette(44))},
      {"", "38:2::1:2:3;48;2;256;0;0", styleWith(0, C::rgb({1, 2, 3}), C::rgb({0, 0, 0}))},
      {"", "38:2:1:2", {}},
      {"", "38;2;10;20", styleWith(Style::faint)},
      {"", "58:5:9", styleWith(0, {}, {}, C::palette(9))},
      {"58:2:4:5:6", "59", {}},
      {"41", "48;5", styleWith(Style::blink, {}, C::palette(1))},
      {"31;41;58;5;3", "39;49", styleWith(0, {}, {}, C::palette(3))},
      {"", "1:2;3", styleWith(Style::italic)},
      {"1", "10;26;60", styleWith(Style::bold)},
  };
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(std::string("after CSI ") + std::string(c.before) + " m: CSI " + std::string(c.params) +
                 " m");
    for (bool one_update : {true, false}) {
      SCOPED_TRACE(one_update ? "one update" : "attribute by attribute");
      apply("0");
      if (!c.before.empty()) apply(c.before);
      if (one_update) apply(c.params);
      else applySingly(c.params);
      EXPECT_EQ(screen.cursor.style, c.expected);
      expectStored();
    }
  }
}

TEST_F(SgrScreen, TheCursorHoldsOneReferenceAndTheDefaultStyleNone) {
  apply("1;38;5;208");
  const std::uint16_t id = screen.cursor.style_id;
  ASSERT_NE(id, 0);
  EXPECT_EQ(styles().refCount(page().base(), id), 1);

  // The same style again, in one sequence and attribute by attribute.
  apply("1;38;5;208");
  setAttribute(screen, A::of(Kind::bold));
  EXPECT_EQ(screen.cursor.style_id, id);
  EXPECT_EQ(styles().refCount(page().base(), id), 1);

  // A cell printed in it keeps its reference when the cursor moves on.
  ASSERT_TRUE(styles().use(page().base(), id));
  apply("22");
  EXPECT_NE(screen.cursor.style_id, id);
  EXPECT_EQ(styles().refCount(page().base(), id), 1);
  expectStored();

  // The default style takes no entry: back to only the cell's reference.
  apply("0");
  EXPECT_EQ(screen.cursor.style_id, 0);
  EXPECT_EQ(styles().living, 1u);
  EXPECT_EQ(styles().refCount(page().base(), id), 1);
}

// Under normal conditions a full set is no limit: the page grows and the
// new style is stored in it.
TEST_F(SgrScreen, FullStyleSetGrowsThePage) {
  for (bool one_update : {true, false}) {
    SCOPED_TRACE(one_update ? "one update" : "attribute by attribute");
    remake(std::nullopt);
    apply("3");
    fillStyleSet();
    const std::uint16_t capacity = page().capacity.styles;
    graphics::testing::LogCapture log;
    if (one_update) apply("31");
    else applySingly("31");
    EXPECT_EQ(screen.cursor.style, styleWith(Style::italic, Style::Color::palette(1)));
    expectStored();
    const screen::Capacity& grown = page().capacity;
    EXPECT_EQ(grown.styles, 2 * capacity);
    EXPECT_EQ(log.take(),
              std::vector<std::string>{
                  "[info] page_list: adjusting page capacity=.{ .cols = " + std::to_string(grown.cols) +
                  ", .rows = " + std::to_string(grown.rows) + ", .styles = " + std::to_string(grown.styles) +
                  ", .hyperlink_bytes = " + std::to_string(grown.hyperlink_bytes) +
                  ", .grapheme_bytes = " + std::to_string(grown.grapheme_bytes) +
                  ", .string_bytes = " + std::to_string(grown.string_bytes) + " }"});
  }
}

TEST_F(SgrScreen, FullStyleSetDropsTheAttributeAndKeepsTheOldStyle) {
  for (Refusal refusal : {Refusal::heap_exhausted, Refusal::page_cannot_grow}) {
    SCOPED_TRACE(nameOf(refusal));
    remake(refusal);
    apply("3"); // italic, also held by a printed cell
    const std::uint16_t italic_id = screen.cursor.style_id;
    ASSERT_TRUE(styles().use(page().base(), italic_id));
    fillStyleSet();

    graphics::testing::LogCapture log;
    for (bool one_update : {true, false}) {
      SCOPED_TRACE(one_update ? "one update" : "attribute by attribute");
      if (one_update) apply("31");
      else setAttribute(screen, A::ofIndex(Kind::fg_8, 1));
      EXPECT_EQ(screen.cursor.style, styleWith(Style::italic));
      EXPECT_EQ(screen.cursor.style_id, italic_id);
      EXPECT_EQ(styles().refCount(page().base(), italic_id), 2);
    }
    EXPECT_EQ(complaints(log.take()), std::vector<std::string>{});
  }
}

TEST_F(SgrScreen, FullStyleSetFallsBackToTheDefaultStyleWhenTheOldOneIsGoneToo) {
  struct Case {
    Refusal refusal;
    std::string_view error;
  };
  const Case cases[] = {{Refusal::heap_exhausted, "OutOfMemory"}, {Refusal::page_cannot_grow, "OutOfSpace"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(nameOf(c.refusal));
    for (bool one_update : {true, false}) {
      SCOPED_TRACE(one_update ? "one update" : "attribute by attribute");
      remake(c.refusal);
      // Italic held by the cursor alone under a low id, every later id live:
      // once released it cannot come back.
      apply("3");
      ASSERT_EQ(screen.cursor.style_id, 1);
      fillStyleSet();
      graphics::testing::LogCapture log;
      if (one_update) apply("31");
      else setAttribute(screen, A::ofIndex(Kind::fg_8, 1));
      EXPECT_TRUE(screen.cursor.style.isDefault());
      EXPECT_EQ(screen.cursor.style_id, 0);
      EXPECT_EQ(complaints(log.take()),
                std::vector<std::string>{
                    "[warn] screen: setAttribute error restoring old style after failure err=error." +
                    std::string(c.error)});
    }
  }
}

// When the whole list's style does not fit, the attributes before the one
// that fails still count, as they would applied one at a time, and on the
// old style: a list is never replayed from the default style because the old
// one could not be stored again.
TEST_F(SgrScreen, FullStyleSetKeepsTheAttributesThatFit) {
  struct Case {
    const char* name;
    bool italic_in_page; // else only the cursor holds it
    Style also_in_page;
    std::string_view params;
    Style expected;
  };
  const Case cases[] = {
      {"reset, then a style the page holds", true, styleWith(Style::bold), "0;1;31", styleWith(Style::bold)},
      {"the old style gone, the next one held", false, styleWith(Style::bold | Style::italic), "1;31",
       styleWith(Style::bold | Style::italic)},
  };
  for (Refusal refusal : {Refusal::heap_exhausted, Refusal::page_cannot_grow}) {
    SCOPED_TRACE(nameOf(refusal));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      for (bool one_update : {true, false}) {
        SCOPED_TRACE(one_update ? "one update" : "attribute by attribute");
        remake(refusal);
        apply("3");
        if (c.italic_in_page) holdInPage(styleWith(Style::italic));
        holdInPage(c.also_in_page);
        fillStyleSet();
        graphics::testing::LogCapture log;
        if (one_update) apply(c.params);
        else applySingly(c.params);
        EXPECT_EQ(screen.cursor.style, c.expected);
        expectStored();
        EXPECT_EQ(complaints(log.take()), std::vector<std::string>{});
      }
    }
  }
}

} // namespace
} // namespace tolvik::emulation
