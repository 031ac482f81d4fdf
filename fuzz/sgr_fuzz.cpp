// Reads the input as SGR parameter texts (digits, ";" and ":"; any other
// byte ends a sequence as the final "m" would), collected as the escape
// parser does (saturating values, a 25th position drops the sequence), and
// applies each to one screen's cursor style. Checks what the SGR parser
// promises (it ends, only moves forward, yields at most one attribute per
// parameter) and that the cursor style always stays current in its page,
// also once the page's style set is full.

#include "core/allocator.h"
#include "core/log.h"
#include "emulation/sgr.h"
#include "screen/screen.h"
#include "support/fuzz_support.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace tolvik;

constexpr std::size_t kMaxParams = 24;
// Runs on one screen before it is made anew, so that both a fresh style set
// and a full one are exercised.
constexpr unsigned kRunsPerScreen = 512;

using tolvik::fuzzing::check;

struct Collected {
  std::array<std::uint16_t, kMaxParams> params{};
  std::size_t count = 0;
  std::uint32_t sep = 0;
  std::uint32_t acc = 0;
  bool digits = false;
  bool overflow = false;
};

void dispatch(screen::Screen& s, Collected& c) {
  if (!c.overflow && c.digits && c.count < kMaxParams)
    c.params[c.count++] = static_cast<std::uint16_t>(c.acc);
  if (!c.overflow) {
    const std::span<const std::uint16_t> params{c.params.data(), c.count};
    emulation::SgrParser p{params, c.sep};
    std::size_t yielded = 0;
    std::size_t last = 0;
    while (p.next()) {
      check(p.idx > last);
      last = p.idx;
      check(++yielded <= (c.count == 0 ? 1 : c.count));
    }
    emulation::setAttributes(s, emulation::SgrParser{params, c.sep});
    const screen::Cursor& cur = s.cursor;
    screen::Page& page = cur.page_pin->node->page;
    if (cur.style_id == 0) {
      check(cur.style.isDefault());
    } else {
      check(page.styles.isLive(page.base(), cur.style_id));
      check(page.styleOf(cur.style_id) == cur.style);
    }
  }
  c = Collected{};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvik::fuzzing::silenceLogs();
  static screen::Screen s;
  static unsigned runs = 0;
  if (runs++ % kRunsPerScreen == 0) {
    s.deinit();
    auto made = screen::Screen::init(heapAllocator(), {0, 0, 10, 3, {}});
    check(made.has_value());
    s = std::move(*made);
  }

  Collected c;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b >= '0' && b <= '9') {
      c.acc = c.acc * 10 + (b - '0');
      if (c.acc > 65535) c.acc = 65535;
      c.digits = true;
    } else if (b == ';' || b == ':') {
      if (c.count == kMaxParams) {
        c.overflow = true;
        continue;
      }
      if (b == ':') c.sep |= 1u << c.count;
      c.params[c.count++] = static_cast<std::uint16_t>(c.acc);
      c.acc = 0;
      c.digits = false;
    } else {
      dispatch(s, c);
    }
  }
  dispatch(s, c);
  return 0;
}
