// Reads the input as a script of printing and of what changes how printing
// behaves: code points (ASCII, a list of the awkward ones, and any 21-bit
// value), the autowrap, insert and clustering modes, cursor moves, margins,
// character sets and shifts, styles, links, REP and the status display, on
// a small terminal whose history fills. After every step the cursor, and
// every few steps every page and the page list, must pass their checks;
// printing must never fail but for memory, and the cursor never leaves the
// grid.

#include "core/allocator.h"
#include "core/log.h"
#include "emulation/terminal.h"
#include "support/fuzz_support.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace tolvik;
using emulation::Terminal;

using tolvik::fuzzing::check;

// Code points whose handling differs: marks, selectors, joiners, wide and
// pictographic characters, regional indicators, jamo, Indic conjunct parts,
// controls that print, the graphics placeholder.
constexpr std::array<char32_t, 40> kAwkward = {
    0x0301,  0x0308,  0x20E3,  0xFE0E, 0xFE0F, 0x200D,  0x200C,   0x200B,  0x4E00,  0x3000,
    0xFF01,  0x2764,  0x231A,  0x261D, 0x270A, 0x1F468, 0x1F469,  0x1F44D, 0x1F3FB, 0x1F3FF,
    0x1F600, 0x1F1E6, 0x1F1E8, 0x1100, 0x1161, 0x11A8,  0xAC00,   0xAC01,  0x115F,  0x0915,
    0x094D,  0x093C,  0x093E,  0x0600, 0x007F, 0x0085,  0x10EEEE, 0xE0067, 0xE007F, 0x00AD,
};

class Reader {
public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

void checkAll(const Terminal& t) {
  const screen::Screen& s = *t.screens.active_screen;
  s.assertIntegrity();
  check(s.pages.verifyIntegrity().has_value());
  for (const screen::PageListNode* n = s.pages.first; n != nullptr; n = n->next)
    check(n->page.verifyIntegrity(heapAllocator()).has_value());
}

void step(Terminal& t, Reader& in) {
  screen::Screen& s = *t.screens.active_screen;
  const std::uint8_t op = in.byte();
  switch (op % 16) {
  case 0:
  case 1:
  case 2:
  case 3: { // plain text
    const auto c = static_cast<char32_t>(0x20 + in.byte() % 0x5F);
    check(t.print(c).has_value());
    break;
  }
  case 4:
  case 5:
  case 6: {
    const char32_t c = kAwkward[in.byte() % kAwkward.size()];
    check(t.print(c).has_value());
    break;
  }
  case 7: { // anything
    const char32_t c =
        (static_cast<char32_t>(in.byte()) << 16 | static_cast<char32_t>(in.byte()) << 8 | in.byte()) &
        0x1FFFFF;
    check(t.print(c).has_value());
    break;
  }
  case 8: {
    static constexpr emulation::Mode kModes[] = {emulation::Mode::autowrap, emulation::Mode::character_insert,
                                                 emulation::Mode::grapheme_clustering};
    const std::uint8_t b = in.byte();
    t.modes.set(kModes[b % 3], (b & 0x80) != 0);
    break;
  }
  case 9: {
    const auto x = static_cast<std::uint16_t>(in.byte() % t.cols);
    const auto y = static_cast<std::uint16_t>(in.byte() % t.rows);
    s.cursorAbsolute(x, y);
    s.cursor.pending_wrap = false;
    break;
  }
  case 10: { // margins, always well formed
    const auto a = static_cast<std::uint16_t>(in.byte() % t.cols);
    const auto b = static_cast<std::uint16_t>(in.byte() % t.cols);
    t.scrolling_region.left = a < b ? a : b;
    t.scrolling_region.right = a < b ? b : a;
    const auto c = static_cast<std::uint16_t>(in.byte() % t.rows);
    const auto d = static_cast<std::uint16_t>(in.byte() % t.rows);
    t.scrolling_region.top = c < d ? c : d;
    t.scrolling_region.bottom = c < d ? d : c;
    break;
  }
  case 11: {
    const std::uint8_t b = in.byte();
    const auto slot = static_cast<screen::CharsetSlot>(b & 3);
    if ((b & 0x30) == 0) {
      t.configureCharset(slot, static_cast<screen::Charset>(b >> 2 & 3));
    } else {
      const bool single = (b & 0x40) != 0;
      const auto bank = !single && (b & 0x80) != 0 ? emulation::CharsetInvocation::Bank::gr
                                                   : emulation::CharsetInvocation::Bank::gl;
      t.invokeCharset({bank, slot, single});
    }
    break;
  }
  case 12: {
    const std::uint8_t b = in.byte();
    s.cursor.style = {};
    if (b != 0) s.cursor.style.fg_color = screen::Style::Color::rgb({b, static_cast<std::uint8_t>(b * 7), 3});
    (void)s.manualStyleUpdate();
    break;
  }
  case 13: {
    const std::uint8_t b = in.byte();
    if (b & 1) {
      s.endHyperlink();
    } else {
      static constexpr std::string_view kUris[] = {"https://a.example/", "file:///tmp/x"};
      (void)s.startHyperlink(kUris[b >> 1 & 1], std::nullopt);
    }
    break;
  }
  case 14: check(t.printRepeat(static_cast<std::uint16_t>(in.byte() % 8)).has_value()); break;
  case 15: {
    const std::uint8_t b = in.byte();
    if (b < 8) {
      t.status_display = t.status_display == emulation::StatusDisplay::main_display
                             ? emulation::StatusDisplay::status_line
                             : emulation::StatusDisplay::main_display;
    }
    s.cursor.protected_ = (b & 0x10) != 0;
    s.cursor.semantic_content = static_cast<screen::SemanticContent>((b >> 5) % 3);
    break;
  }
  }
  check(s.cursor.x < t.cols && s.cursor.y < t.rows);
  s.assertIntegrity();
}

// Making a terminal costs more than most inputs take to run, so each size
// has one that a full reset brings back to its fresh state for every input.
Terminal& terminalFor(std::uint8_t pick) {
  struct Size {
    std::uint16_t cols, rows;
    std::uint64_t scrollback; // 0: rows scrolled off are dropped
  };
  static constexpr Size kSizes[] = {{1, 1, 0}, {2, 3, 1 << 20}, {5, 2, 0}, {8, 4, 1 << 20}, {13, 6, 1 << 20}};
  static Terminal terminals[std::size(kSizes)];
  static bool made[std::size(kSizes)] = {};
  const std::size_t i = pick % std::size(kSizes);
  if (!made[i]) {
    Terminal::Options opts;
    opts.cols = kSizes[i].cols;
    opts.rows = kSizes[i].rows;
    opts.max_scrollback = kSizes[i].scrollback;
    auto t = Terminal::init(heapAllocator(), opts);
    check(t.has_value());
    terminals[i] = std::move(*t);
    made[i] = true;
  }
  terminals[i].fullReset();
  return terminals[i];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvik::fuzzing::silenceLogs();
  if (size < 1) return 0;
  Terminal& t = terminalFor(data[0]);
  Reader in(data + 1, size - 1);
  for (unsigned n = 0; !in.done(); ++n) {
    step(t, in);
    if (n % 64 == 63) checkAll(t);
  }
  checkAll(t);
  return 0;
}
