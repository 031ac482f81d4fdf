/*
 * Checks parseInput(), which turns the front of a byte stream into at most one event and says how
 * many bytes it used. One table of inputs with their expected events drives two tests: one parses
 * each entry whole, the other also cuts the escape sequences at the points where a read could
 * split them. Further tests cover cut-off UTF-8, where key text is stored, allocation failure,
 * logging and random input. A result with 0 consumed means more bytes are needed, while no event
 * with bytes consumed means the input was recognised as finished and dropped. Events are compared
 * and described before release() frees paste bytes.
 */
#include "host/input_parser.h"

#include "core/allocator.h"
#include "core/log.h"

#include "support/test_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tolvik::host {
namespace {

using Cap = CapabilityAnswer;

// What a parse should give, with owned text so cases can be written inline.
struct Expect {
  // Selects which of the fields below matches() looks at; the others keep their defaults and are
  // ignored.
  enum class Kind { nothing, key, mouse, paste, size, capability } kind = Kind::nothing;
  Key key;
  // Without a value the event must carry no text at all, which is not the same as empty text. This
  // is compared in place of `key.text`, which stays unset.
  std::optional<std::string> key_text;
  Mouse mouse;
  std::string paste;
  bool bracketed = false; // a bracketed paste, not a clipboard reply
  struct winsize size {};
  Cap cap = Cap::cap_da1;
};

Expect nothing() { return {}; }

// Leaving out `text` is itself an expectation: Ctrl+A, written key('a', kCtrl), must arrive
// without text. The last two arguments are the optional shifted and base-layout code points of the
// kitty form.
Expect key(std::uint32_t cp, std::uint8_t mods = 0, std::optional<std::string> text = std::nullopt,
           std::optional<std::uint32_t> shifted = std::nullopt,
           std::optional<std::uint32_t> base = std::nullopt) {
  Expect e;
  e.kind = Expect::Kind::key;
  e.key.codepoint = cp;
  e.key.mods = Modifiers{mods};
  e.key.shifted_codepoint = shifted;
  e.key.base_layout_codepoint = base;
  e.key_text = std::move(text);
  return e;
}

// Positions count from 0 while the wire counts from 1, so "\x1b[<0;10;5M" is expected as column 9,
// row 4. They are signed because reports may lie left of or above the grid: -5 becomes -6.
Expect mouse(MouseButton button, MouseAction action, std::int16_t col, std::int16_t row,
             std::uint8_t mods = 0) {
  Expect e;
  e.kind = Expect::Kind::mouse;
  e.mouse.button = button;
  e.mouse.action = action;
  e.mouse.col = col;
  e.mouse.row = row;
  e.mouse.mods = Modifiers{mods};
  return e;
}

// Text from a clipboard reply; `bracketed` stays false, and matches() tells the two kinds of paste
// apart by it.
Expect paste(std::string text) {
  Expect e;
  e.kind = Expect::Kind::paste;
  e.paste = std::move(text);
  return e;
}

Expect pasted(std::string text) {
  Expect e = paste(std::move(text));
  e.bracketed = true;
  return e;
}

// Pixel width comes before pixel height here, but the report has them the other way round:
// "48;40;120;800;1920" is size(40, 120, 1920, 800).
Expect size(std::uint16_t rows, std::uint16_t cols, std::uint16_t xpixel, std::uint16_t ypixel) {
  Expect e;
  e.kind = Expect::Kind::size;
  e.size.ws_row = rows;
  e.size.ws_col = cols;
  e.size.ws_xpixel = xpixel;
  e.size.ws_ypixel = ypixel;
  return e;
}

Expect cap(Cap answer) {
  Expect e;
  e.kind = Expect::Kind::capability;
  e.cap = answer;
  return e;
}

// Renders an event for failure messages. It reads paste bytes through the event, so it has to run
// before release().
std::string describe(const std::optional<InputEvent>& event) {
  if (!event) return "nothing";
  std::ostringstream out;
  if (const Key* k = std::get_if<Key>(&*event)) {
    // The braces widen the modifier bits to unsigned, so that a byte-sized value prints as a
    // number and not as a character.
    out << "key cp=" << k->codepoint << " mods=" << unsigned{k->mods.bits};
    if (k->text) out << " text=\"" << *k->text << "\"";
    if (k->shifted_codepoint) out << " shifted=" << *k->shifted_codepoint;
    if (k->base_layout_codepoint) out << " base=" << *k->base_layout_codepoint;
  } else if (const Mouse* m = std::get_if<Mouse>(&*event)) {
    out << "mouse button=" << unsigned(m->button) << " action=" << unsigned(m->action) << " col=" << m->col
        << " row=" << m->row << " mods=" << unsigned{m->mods.bits};
  } else if (const PasteText* p = std::get_if<PasteText>(&*event)) {
    out << "paste \"" << std::string(p->bytes.data(), p->bytes.size()) << "\"";
  } else if (const struct winsize* w = std::get_if<struct winsize>(&*event)) {
    out << "size " << w->ws_row << "x" << w->ws_col << " px " << w->ws_xpixel << "x" << w->ws_ypixel;
  } else {
    out << "capability " << unsigned(std::get<Cap>(*event));
  }
  return out.str();
}

// Compares strictly by kind: a missing event matches only `nothing`, and a present one never does,
// because each branch below demands its own kind.
bool matches(const std::optional<InputEvent>& event, const Expect& e) {
  using K = Expect::Kind;
  if (!event) return e.kind == K::nothing;
  if (const Key* k = std::get_if<Key>(&*event)) {
    std::optional<std::string> text;
    // Copies the view into an owned optional so that "no text" and "empty text" remain different
    // in the comparison.
    if (k->text) text = std::string(*k->text);
    return e.kind == K::key && k->codepoint == e.key.codepoint && k->mods == e.key.mods &&
           k->shifted_codepoint == e.key.shifted_codepoint &&
           k->base_layout_codepoint == e.key.base_layout_codepoint && text == e.key_text;
  }
  // Expect has no field for the offsets within a cell, so they are required to be 0 for every
  // mouse case.
  if (const Mouse* m = std::get_if<Mouse>(&*event))
    return e.kind == K::mouse && m->button == e.mouse.button && m->action == e.mouse.action &&
           m->col == e.mouse.col && m->row == e.mouse.row && m->mods == e.mouse.mods && m->x_offset == 0 &&
           m->y_offset == 0;
  if (const PasteText* p = std::get_if<PasteText>(&*event))
    return e.kind == K::paste && std::string(p->bytes.data(), p->bytes.size()) == e.paste &&
           p->bracketed == e.bracketed;
  if (const struct winsize* w = std::get_if<struct winsize>(&*event))
    return e.kind == K::size && w->ws_row == e.size.ws_row && w->ws_col == e.size.ws_col &&
           w->ws_xpixel == e.size.ws_xpixel && w->ws_ypixel == e.size.ws_ypixel;
  // The kind is tested first, so std::get runs only when a capability is expected; it would throw
  // if the variant held another type.
  return e.kind == K::capability && std::get<Cap>(*event) == e.cap;
}

// Pastes are the only events freed here. `allocator` must be the one given to parseInput(). The
// event itself is left as it was, with its bytes gone, so it must not be read or released again.
void release(std::optional<InputEvent>& event, Allocator& allocator) {
  if (!event) return;
  if (PasteText* p = std::get_if<PasteText>(&*event)) allocator.free(p->bytes);
}

// Returns a view, so the string must outlive the span and any key text that points into it.
std::span<const std::uint8_t> asBytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One input and its outcome. Since 0 stands for the full length, an entry cannot say "incomplete";
// the tests for prefixes and cut-off UTF-8 cover that result.
struct Case {
  std::string bytes;
  Expect expected;
  std::size_t consumed; // 0: all of `bytes`
};

constexpr std::uint8_t kShift = Modifiers::shift, kAlt = Modifiers::alt, kCtrl = Modifiers::ctrl;
using MB = MouseButton;
using MA = MouseAction;

// Built on first use and then shared, so the strings live until the program ends and views into
// them stay valid. Entries followed by extra bytes give an explicit count:
// "\x1b[200~\x1b[A\x1b[201~x" uses 6 + 3 + 6 = 15 and leaves the x. The modifier parameter of a
// key is one more than the bits: 5 gives 4, Ctrl, and 40 gives 39, while 300 gives 299, which no
// longer fits in a byte, so the key is dropped.
const std::vector<Case>& cases() {
  // The NUL entry uses the count constructor because a string made from a literal would end at the
  // NUL. The text "\x80" "a" is split in two because a hex escape would otherwise take the a as
  // another digit. In SGR mouse reports the modifiers are added to the button: 28 is 4 + 8 + 16,
  // left button with Shift, Alt and Ctrl. The X10 form adds 32 to the button and 33 to zero-based
  // positions: "#*+" is 35, 42, 43, so a release at column 9, row 10.
  static const std::vector<Case> all = {
      // Single bytes.
      {std::string(1, '\0'), key('@', kCtrl), 0},
      {"\x01", key('a', kCtrl), 0},
      {"\x03", key('c', kCtrl), 0},
      {"\x0b", key('k', kCtrl), 0},
      {"\x1a", key('z', kCtrl), 0},
      {"\x08", key(127), 0},
      {"\x7f", key(127), 0},
      {"\x09", key(9), 0},
      {"\x0a", key('j', kCtrl), 0},
      {"\x0d", key(13), 0},
      {"\x1b", key(27), 0},
      // Text: one grapheme cluster.
      {"a", key('a', 0, "a"), 0},
      {"ab", key('a', 0, "a"), 1},
      {"\x1c", key(0x1c, 0, "\x1c"), 0},
      {"\xc3\xa9", key(0xe9, 0, "\xc3\xa9"), 0},
      {"e\xcc\x81x", key(keycode::multicodepoint, 0, "e\xcc\x81"), 3},
      {"e\xcc\x81", key(keycode::multicodepoint, 0, "e\xcc\x81"), 0},
      // An ill-formed sequence never takes the byte that breaks it: a stray
      // byte cannot swallow the ESC (or anything else) after it.
      {"\xe9x", key(0xfffd, 0, "\xe9"), 1},
      {"\xc3\x1b[<0;10;5M", key(0xfffd, 0, "\xc3"), 1},
      {"\xe2\x82\x1b[A", key(0xfffd, 0, "\xe2\x82"), 2},
      {"\xc3\xc3\xa9", key(0xfffd, 0, "\xc3"), 1},
      {"\x80\xc3\xa9", key(0xfffd, 0, "\x80"), 1},
      {"\xff\xcc\x81", key(keycode::multicodepoint, 0, "\xff\xcc\x81"), 0},
      {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab",
       key(keycode::multicodepoint, 0, "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"), 8},
      {"a\x1b[A", key('a', 0, "a"), 1},
      // ESC and a second byte.
      {"\x1bx", key('x', kAlt), 0},
      {"\x1b\x1b", key(27, kAlt), 0},
      {"\x1b\x01", key(1, kAlt), 0},
      {"\x1b\xc3\xa9", key(0xc3, kAlt), 2},
      // SS3.
      {"\x1bOA", key(keycode::up), 0},
      {"\x1bOB", key(keycode::down), 0},
      {"\x1bOC", key(keycode::right), 0},
      {"\x1bOD", key(keycode::left), 0},
      {"\x1bOE", key(keycode::keypad_begin), 0},
      {"\x1bOF", key(keycode::end), 0},
      {"\x1bOH", key(keycode::home), 0},
      {"\x1bOP", key(57364), 0},
      {"\x1bOQ", key(57365), 0},
      {"\x1bOR", key(57366), 0},
      {"\x1bOS", key(57367), 0},
      {"\x1bO\x1b[A", nothing(), 2},
      // Legacy CSI keys.
      {"\x1b[A", key(keycode::up), 0},
      {"\x1b[B", key(keycode::down), 0},
      {"\x1b[C", key(keycode::right), 0},
      {"\x1b[D", key(keycode::left), 0},
      {"\x1b[E", key(keycode::keypad_begin), 0},
      {"\x1b[F", key(keycode::end), 0},
      {"\x1b[H", key(keycode::home), 0},
      {"\x1b[P", key(57364), 0},
      {"\x1b[Q", key(57365), 0},
      {"\x1b[S", key(57367), 0},
      {"\x1b[1;5A", key(keycode::up, kCtrl), 0},
      {"\x1b[1;5:2A", key(keycode::up, kCtrl), 0},
      {"\x1b[1;5:3A", nothing(), 0},
      {"\x1b[1;A", key(keycode::up), 0},
      {"\x1b[1;300A", nothing(), 0},
      {"\x1b[1;2R", key(57366, kShift), 0}, // a cursor position report
      {"\x1b[12;40R", key(57366, 39), 0},
      {"\x1b[1;1;97A", key(keycode::up, 0, "a"), 0},
      {"\x1b[1;1;97;1A", nothing(), 0},
      // "~" keys.
      {"\x1b[2~", key(keycode::insert), 0},
      {"\x1b[3~", key(keycode::delete_), 0},
      {"\x1b[3;5~", key(keycode::delete_, kCtrl), 0},
      {"\x1b[5~", key(keycode::page_up), 0},
      {"\x1b[6~", key(keycode::page_down), 0},
      {"\x1b[7~", key(keycode::home), 0},
      {"\x1b[8~", key(keycode::end), 0},
      {"\x1b[11~", key(57364), 0},
      {"\x1b[15~", key(57368), 0},
      {"\x1b[17~", key(57369), 0},
      {"\x1b[21~", key(57373), 0},
      {"\x1b[23~", key(57374), 0},
      {"\x1b[24~", key(57375), 0},
      {"\x1b[57427~", key(keycode::keypad_begin), 0},
      {"\x1b[16~", nothing(), 0},
      // A bracketed paste arrives whole; a stray end marker is nothing.
      {"\x1b[200~hi\nthere\x1b[201~", pasted("hi\nthere"), 0},
      {"\x1b[200~\x1b[201~", pasted(""), 0},
      {"\x1b[200~\x1b[A\x1b[201~x", pasted("\x1b[A"), 15},
      {"\x1b[201~", nothing(), 0},
      {"\x1b[99999~", nothing(), 0},
      {"\x1b[~", nothing(), 0},
      // Kitty keyboard protocol.
      {"\x1b[97;5u", key('a', kCtrl), 0},
      {"\x1b[97;2u", key('a', kShift, "A", 'A'), 0},
      {"\x1b[97:65;2;65u", key('a', kShift, "A", 65), 0},
      {"\x1b[97::98u", key('a', 0, std::nullopt, std::nullopt, 98), 0},
      {"\x1b[97:9999999:98u", key('a', 0, std::nullopt, std::nullopt, 98), 0},
      {"\x1b[97;;97u", key('a', 0, "a"), 0},
      {"\x1b[97;66u", key('a', kShift | Modifiers::caps_lock, "A", 'A'), 0},
      {"\x1b[49;2u", key('1', kShift, "1", '1'), 0},
      {"\x1b[97;6u", key('a', kShift | kCtrl), 0},
      {"\x1b[57441;2u", key(57441, kShift), 0},
      {"\x1b[97;5:3u", nothing(), 0},
      {"\x1b[97;1:1;128512:97u",
       key('a', 0,
           "\xf0\x9f\x98\x80"
           "a"),
       0},
      {"\x1b[97;1;55296u", nothing(), 0},
      {"\x1b[97;1;u", nothing(), 0},
      {"\x1b[-1u", nothing(), 0},
      {"\x1b[u", nothing(), 0},
      {"\x1b[2097152u", nothing(), 0},
      {"\x1b[?31u", cap(Cap::cap_kitty_keyboard), 0},
      {"\x1b[Z", key(9, kShift), 0},
      // Mouse, SGR form.
      {"\x1b[<0;10;5M", mouse(MB::left, MA::press, 9, 4), 0},
      {"\x1b[<0;10;5m", mouse(MB::left, MA::release, 9, 4), 0},
      {"\x1b[<32;10;5M", mouse(MB::left, MA::drag, 9, 4), 0},
      {"\x1b[<35;10;5M", mouse(MB::none, MA::motion, 9, 4), 0},
      {"\x1b[<64;1;1M", mouse(MB::wheel_up, MA::press, 0, 0), 0},
      {"\x1b[<67;1;1M", mouse(MB::wheel_left, MA::press, 0, 0), 0},
      {"\x1b[<130;1;1M", mouse(MB::button_10, MA::press, 0, 0), 0},
      {"\x1b[<2;1;1m", mouse(MB::right, MA::release, 0, 0), 0},
      {"\x1b[<28;3;4M", mouse(MB::left, MA::press, 2, 3, kShift | kAlt | kCtrl), 0},
      {"\x1b[<;;M", mouse(MB::middle, MA::press, 0, 0), 0},
      {"\x1b[<0;-5;0M", mouse(MB::left, MA::press, -6, -1), 0},
      {"\x1b[<0;-32768;1M", mouse(MB::left, MA::press, -32768, 0), 0},
      {"\x1b[<0;32768;1M", nothing(), 0},
      {"\x1b[<256;1;1M", nothing(), 0},
      {"\x1b[<192;1;1M", nothing(), 0},
      {"\x1b[<0;10M", nothing(), 0},
      {"\x1b[<0;10;5;1M", nothing(), 0},
      {"\x1b[0;10;5M", nothing(), 0},
      {"\x1b[m", nothing(), 0},
      // Mouse, X10 form.
      {"\x1b[M !!", mouse(MB::left, MA::press, 0, 0), 0},
      {"\x1b[M#*+", mouse(MB::none, MA::release, 9, 10), 0},
      {"\x1b[M@!!", mouse(MB::left, MA::drag, 0, 0), 0},
      {"\x1b[MC!!", mouse(MB::none, MA::motion, 0, 0), 0},
      {"\x1b[M\x1f!!", nothing(), 0},
      // Size reports.
      {"\x1b[48;40;120;800;1920t", size(40, 120, 1920, 800), 0},
      {"\x1b[48;40;120t", size(40, 120, 0, 0), 0},
      {"\x1b[48;40t", nothing(), 0},
      {"\x1b[48;;120t", nothing(), 0},
      {"\x1b[8;40;120t", nothing(), 0},
      {"\x1b[48;70000;1t", nothing(), 0},
      {"\x1b[48;1;2;3;4;5t", nothing(), 0},
      // Capability answers.
      {"\x1b[?1016;2$y", cap(Cap::cap_pixel_mouse), 0},
      {"\x1b[?2027;1$y", cap(Cap::cap_unicode), 0},
      {"\x1b[?2031;3$y", cap(Cap::cap_color_scheme_updates), 0},
      {"\x1b[?2027;0$y", nothing(), 0},
      {"\x1b[?2027;4$y", nothing(), 0},
      {"\x1b[?2026;2$y", nothing(), 0},
      {"\x1b[?2027$y", nothing(), 0},
      {"\x1b[?62;22c", cap(Cap::cap_da1), 0},
      {"\x1b[c", nothing(), 0},
      {"\x1b[>1;10;0c", nothing(), 0},
      {"\x1b[>1;2;3q", cap(Cap::cap_multi_cursor), 0},
      {"\x1b[>1;2 q", nothing(), 0},
      {"\x1b[>1q", nothing(), 0},
      {"\x1b_Gi=1;OK\x1b\\", cap(Cap::cap_kitty_graphics), 0},
      {"\x1b_Gi=1;EINVAL:bad\x1b\\", cap(Cap::cap_kitty_graphics), 0},
      // Consumed without a result.
      {"\x1b[I", nothing(), 0},
      {"\x1b[O", nothing(), 0},
      {"\x1b[0n", nothing(), 0},
      {"\x1b[?997;1n", nothing(), 0},
      {"\x1bP>|term 1.0\x1b\\", nothing(), 0},
      {"\x1b_X\x1b\\", nothing(), 0},
      {"\x1bXsos\x1b\\", nothing(), 0},
      {"\x1b^pm\x1b\\", nothing(), 0},
      {"\x1b]11;rgb:0000/0000/0000\x1b\\", nothing(), 0},
      {"\x1b]4;1;rgb:ffff/0000/0000\x07", nothing(), 0},
      // Clipboard replies.
      {"\x1b]52;c;aGk=\x1b\\", paste("hi"), 0},
      {"\x1b]52;c;aGk=\x07", paste("hi"), 0},
      {"\x1b]52;c;aGk=\x07\x1b[A", paste("hi"), 12},
      {"\x1b]52;c;YWJj\x07", paste("abc"), 0},
      {"\x1b]52;c;YWJjZA==\x07", paste("abcd"), 0},
      {"\x1b]52;c;aGVsbG8sIHdvcmxkIQ==\x1b\\", paste("hello, world!"), 0},
      {"\x1b]52;c;\x1b\\", paste(""), 0},
      {"\x1b]5_2;c;aGk=\x07", paste("hi"), 0},
      {"\x1b]_52;c;aGk=\x07", nothing(), 0},
      {"\x1b]52_;c;aGk=\x07", nothing(), 0},
      {"\x1b]52;c;aGk\x07", nothing(), 0},
      {"\x1b]52;c;aG!=\x07", nothing(), 0},
      {"\x1b]52;c;a=k=\x07", nothing(), 0},
      {"\x1b]52;p;aGk=\x07", nothing(), 0},
      {"\x1b]52;c\x07", nothing(), 0},
      {"\x1b]52\x07", nothing(), 0},
      {"\x1b]300;c;aGk=\x07", nothing(), 0},
      {"\x1b];c;aGk=\x07", nothing(), 0},
  };
  return all;
}

std::size_t expectedConsumed(const Case& c) { return c.consumed == 0 ? c.bytes.size() : c.consumed; }

TEST(ParseInput, EveryForm) {
  KeyTextBuffer buffer{};
  for (const Case& c : cases()) {
    // Key text may point into `buffer`, which the next call can overwrite, so the event is checked
    // within the same round.
    ParseResult r = parseInput(asBytes(c.bytes), &heapAllocator(), buffer);
    EXPECT_TRUE(matches(r.event, c.expected))
        << testing::PrintToString(c.bytes) << " gave " << describe(r.event);
    // Checked for dropped sequences too: if too little were consumed, their tail would be parsed
    // next as typed text.
    EXPECT_EQ(r.consumed, expectedConsumed(c)) << testing::PrintToString(c.bytes);
    release(r.event, heapAllocator());
  }
}

// Escape sequences split by a read anywhere after ESC and its second byte:
// the front reports "incomplete" and the whole, once it has arrived, parses as
// if it had come at once.
TEST(ParseInput, ProperPrefixesAreIncomplete) {
  KeyTextBuffer buffer{};
  for (const Case& c : cases()) {
    const std::size_t n = expectedConsumed(c);
    // The length tested is what the parser uses, not what the entry holds, so "\x1bO\x1b[A", which
    // uses 2 bytes, is skipped along with the plain ESC pairs.
    if (c.bytes[0] != '\x1b' || n < 3) continue;
    // Starts at 2 because a lone ESC is already a complete Escape key. It stops before n, where
    // the sequence is finished even if other bytes follow it in the entry.
    for (std::size_t k = 2; k < n; ++k) {
      const std::string prefix = c.bytes.substr(0, k);
      ParseResult r = parseInput(asBytes(prefix), &heapAllocator(), buffer);
      EXPECT_EQ(r.consumed, 0u) << testing::PrintToString(prefix) << " gave " << describe(r.event);
      EXPECT_FALSE(r.event);
    }
    // Starts again from the ESC, as a reader would that kept the bytes because 0 were consumed.
    ParseResult whole = parseInput(asBytes(c.bytes), &heapAllocator(), buffer);
    EXPECT_TRUE(matches(whole.event, c.expected)) << testing::PrintToString(c.bytes);
    release(whole.event, heapAllocator());
  }
}

// A code point cut off by the end of the bytes waits for the rest rather
// than becoming U+FFFD (and the rest a second U+FFFD); so does a cluster
// whose next code point is still arriving.
TEST(ParseInput, TruncatedUtf8IsIncomplete) {
  KeyTextBuffer buffer{};
  // The last two begin with a complete character, yet the cut-off 0xcc could become a combining
  // mark that belongs to the same cluster, so even the finished part is held back.
  for (const std::string_view text : {"\xc3", "\xe4\xb8", "\xf0\x9f\x91", "e\xcc", "\xc3\xa9\xcc"}) {
    ParseResult r = parseInput(asBytes(std::string(text)), &heapAllocator(), buffer);
    EXPECT_EQ(r.consumed, 0u) << testing::PrintToString(text) << " gave " << describe(r.event);
  }
  // Bytes that can never complete are not waited for.
  for (const std::string_view text : {"\xc0", "\xf5", "\xed\xa0", "\xe0\x80"}) {
    const std::string bytes(text); // the key's text points into it
    ParseResult r = parseInput(asBytes(bytes), &heapAllocator(), buffer);
    // Only the first byte is used up. In "\xed\xa0" the second byte would lead to a surrogate and
    // in "\xe0\x80" to an overlong form, so it is not part of the sequence and stays for the next
    // call.
    EXPECT_EQ(r.consumed, 1u) << testing::PrintToString(text);
    // The code point is the replacement character, but the text keeps the raw byte that was read.
    EXPECT_TRUE(matches(r.event, key(0xfffd, 0, std::string(text.substr(0, 1)))));
  }
}

TEST(ParseInput, KeyTextPointsIntoInputOrBuffer) {
  KeyTextBuffer buffer{};
  const std::string typed = "e\xcc\x81x";
  // A null allocator is enough here, because key events do not allocate.
  ParseResult r = parseInput(asBytes(typed), nullptr, buffer);
  const Key& k = std::get<Key>(*r.event);
  // The text is a view of the bytes passed in, so a caller must use or copy it before reusing its
  // read buffer.
  EXPECT_EQ(k.text->data(), typed.data());

  const std::string kitty = "\x1b[97;2u";
  r = parseInput(asBytes(kitty), nullptr, buffer);
  // The "A" derived from 97 with Shift appears nowhere in the input, so it is stored in the
  // caller's buffer and lasts only until that buffer is written again.
  EXPECT_EQ(std::get<Key>(*r.event).text->data(), buffer.data());
}

TEST(ParseInput, AssociatedTextUpTo128Bytes) {
  KeyTextBuffer buffer{};
  // Joins `count` copies of a code point with colons: textOf(2, "97") gives "\x1b[97;1;97:97u".
  auto textOf = [](int count, const char* code) {
    std::string s = "\x1b[97;1;";
    for (int i = 0; i < count; ++i) s += std::string(i ? ":" : "") + code;
    return s + "u";
  };
  const std::string fits = textOf(32, "128512"); // 32 four-byte characters
  ParseResult r = parseInput(asBytes(fits), nullptr, buffer);
  ASSERT_TRUE(r.event);
  // 32 characters of four bytes fill the limit exactly, which shows that 128 itself is still
  // allowed.
  EXPECT_EQ(std::get<Key>(*r.event).text->size(), 128u);
  // 129 one-byte characters go over by a single byte. The whole key is then dropped rather than
  // its text cut short, and the sequence is still consumed.
  const std::string too_long = textOf(129, "97");
  r = parseInput(asBytes(too_long), nullptr, buffer);
  EXPECT_FALSE(r.event);
  EXPECT_EQ(r.consumed, too_long.size());
}

TEST(ParseInput, ClipboardReplyNeedsAnAllocator) {
  KeyTextBuffer buffer{};
  const std::string reply = "\x1b]52;c;aGk=\x1b\\";
  // Decoded clipboard text needs memory of its own, so without an allocator the reply yields no
  // event. It is consumed all the same; returning 0 would make the reader wait for bytes that
  // never come.
  ParseResult r = parseInput(asBytes(reply), nullptr, buffer);
  EXPECT_FALSE(r.event);
  EXPECT_EQ(r.consumed, reply.size());

  // A failed allocation must look to the caller just like a missing allocator.
  FailingAllocator failing(heapAllocator(), 0);
  r = parseInput(asBytes(reply), &failing, buffer);
  EXPECT_FALSE(r.event);
  EXPECT_EQ(r.consumed, reply.size());

  // A bad character found after the allocation gives the buffer back.
  FailingAllocator counting(heapAllocator(), 100);
  // Four characters make a valid base64 length, so only the '*' at the end gives the text away as
  // bad.
  const std::string bad = "\x1b]52;c;aGk*\x07";
  r = parseInput(asBytes(bad), &counting, buffer);
  EXPECT_FALSE(r.event);
  EXPECT_EQ(counting.liveBytes(), 0u);

  r = parseInput(asBytes(reply), &counting, buffer);
  ASSERT_TRUE(r.event);
  // Released through `counting` itself, since the live count returns to 0 only if the same
  // allocator gets the bytes back.
  release(r.event, counting);
  EXPECT_EQ(counting.liveBytes(), 0u);
}

TEST(ParseInput, UnhandledSs3IsLogged) {
  const std::string path = testing::TempDir() + "input_parser_test.log";
  // Sends log output to a file of this test's own, so that the exact text can be compared below.
  setLogPathForTesting(path.c_str());
  KeyTextBuffer buffer{};
  const std::string bytes = "\x1bOx";
  ParseResult r = parseInput(asBytes(bytes), nullptr, buffer);
  EXPECT_FALSE(r.event);
  EXPECT_EQ(r.consumed, 3u);
  std::ifstream in(path);
  std::stringstream log;
  log << in.rdbuf();
  // The byte is logged in hexadecimal: 78 is 'x'.
  EXPECT_EQ(log.str(), "[warn] merlo_parser: unhandled ss3: 78\n");
  // Puts the shared test log back, or later tests in this process would write to the temporary
  // file. The checks above use EXPECT, which does not return early, so this line is still reached
  // when one fails.
  setLogPathForTesting(tolvik::test_support::testLogPath());
}

// The reader's loop: parse from the front, keep an incomplete rest for the
// next read. Random and cut-off input must always make progress, stay inside
// the bytes and release what it allocates.
TEST(ParseInput, RandomAndTruncatedInputIsSafe) {
  // Pieces of the grammar, so that random joins often come close to real sequences, which purely
  // random bytes rarely would. The long numbers push parameters to and past their ranges, and the
  // partial UTF-8 pieces create broken or joined clusters.
  static const char* const fragments[] = {
      "\x1b",        "[",        "]",
      "O",           "P",        "_",
      "G",           "<",        ";",
      ":",           "?",        "$",
      "~",           "u",        "M",
      "m",           "t",        "y",
      "q",           "c",        "0",
      "1",           "5",        "9",
      "48",          "52",       "c;",
      "aGk=",        "=",        "\x07",
      "\\",          " ",        "-",
      "_",           "A",        "R",
      "\xc3",        "\xa9",     "\xe2\x80\x8d",
      "\xcc\x81",    "\xf0\x9f", "\x80",
      "\xff",        "x",        "65535",
      "99999999999",
  };
  // With a fixed seed mt19937 gives the same numbers on every run, so a failing input can be
  // reproduced.
  std::mt19937 rng(12345);
  // The largest possible limit, so that allocations are counted without being made to fail.
  FailingAllocator allocator(heapAllocator(), ~std::size_t{0});
  KeyTextBuffer buffer{};
  for (int round = 0; round < 50000; ++round) {
    std::string input;
    const int pieces = 1 + static_cast<int>(rng() % 24);
    for (int i = 0; i < pieces; ++i) {
      // About one piece in four is a single arbitrary byte, which breaks sequences at places the
      // fragments alone would not.
      if (rng() % 4 == 0) input += static_cast<char>(rng() % 256);
      else input += fragments[rng() % std::size(fragments)];
    }
    std::span<const std::uint8_t> rest = asBytes(input);
    while (!rest.empty()) {
      ParseResult r = parseInput(rest, &allocator, buffer);
      // Must hold before subspan() below, whose behaviour is undefined for an offset beyond the
      // end.
      ASSERT_LE(r.consumed, rest.size());
      // Either the loop stops here or `rest` gets shorter, so it always ends. An event together
      // with 0 consumed would be delivered again on the next read.
      if (r.consumed == 0) {
        ASSERT_FALSE(r.event);
        break; // incomplete: the reader would wait for more
      }
      if (r.event) {
        // Text must lie entirely within the bytes just passed or within the buffer. The check uses
        // `rest`, not `input`, so a view reaching back into bytes consumed earlier fails as well.
        if (const Key* k = std::get_if<Key>(&*r.event); k && k->text) {
          const char* begin = k->text->data();
          const bool in_input =
              begin >= reinterpret_cast<const char*>(rest.data()) &&
              begin + k->text->size() <= reinterpret_cast<const char*>(rest.data() + rest.size());
          const bool in_buffer =
              begin >= buffer.data() && begin + k->text->size() <= buffer.data() + buffer.size();
          ASSERT_TRUE(in_input || in_buffer) << testing::PrintToString(input);
        }
        release(r.event, allocator);
      }
      rest = rest.subspan(r.consumed);
    }
  }
  // Covers all rounds at once: pastes were released above, so anything still live was allocated by
  // the parser and not handed out.
  EXPECT_EQ(allocator.liveBytes(), 0u);
}

} // namespace
} // namespace tolvik::host
