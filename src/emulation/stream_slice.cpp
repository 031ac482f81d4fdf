// The slice loop: pane output into printed text, C0 controls and escape
// sequences.
//
// Per slice of at most 4096 bytes:
//   1. a character left open by the last call is finished (scalar decoder);
//   2. a sequence left open is fed on to the parser;
//   3. then, alternately: ESC and the bytes of its sequence go to next one
//      at a time, and the text up to the next ESC is decoded in one go by
//      the vector decoder and printed; a character cut at the end of the
//      slice goes to the scalar decoder to wait for the next slice.
// Text never meets the parser, and the parser's bytes never meet a decoder.
// The slice bound keeps the code points of one slice inside the scratch
// array on the stack: nothing here allocates.

#include "emulation/stream.h"

#include "emulation/simd/utf8.h"
#include "emulation/stream_log.h"

#include <algorithm>
#include <array>

namespace tolvik::emulation {

namespace {

constexpr std::size_t kSliceBytes = 4096;
constexpr std::uint8_t kEsc = 0x1B;

// A code point of text, the parser in ground: C0 controls are executed (ESC,
// which only the scalar decoder yields, enters escape), everything else is
// printed, DEL and the C1 range included.
inline void dispatchText(Stream& s, char32_t c) noexcept {
  if (c >= 0x20) [[likely]] {
    s.handler.print(c);
  } else if (c == kEsc) {
    s.enterEscape();
  } else {
    s.execute(static_cast<std::uint8_t>(c));
  }
}

// The code points of one run of text, in order: runs of narrow characters
// through the terminal's shortcut, the rest one at a time.
void dispatchRun(Stream& s, const std::uint32_t* cps, std::size_t count) noexcept {
  Terminal& t = *s.handler.terminal;
  std::size_t k = 0;
  while (k < count) {
    if (cps[k] - 0x20u <= 0xFFu - 0x20u) {
      k += t.printNarrowRun(cps + k, count - k);
      if (k == count) break;
    }
    dispatchText(s, static_cast<char32_t>(cps[k]));
    ++k;
  }
}

} // namespace

void Stream::logInvalidC0(std::uint8_t c) noexcept { emulation::logInvalidC0(c); }

void Stream::nextSlice(std::span<const std::uint8_t> bytes) noexcept {
  // Uninitialised on purpose: the decoder writes what is read.
  std::array<std::uint32_t, kSliceBytes> scratch;
  const auto emit = [this](char32_t c) { dispatchText(*this, c); };

  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kSliceBytes);
    const std::uint8_t* const p = bytes.data();
    bytes = bytes.subspan(n);
    std::size_t i = 0;

    // A character cut by the last call. It may end in ESC (after the
    // U+FFFD of the cut character), which the next phase continues.
    while (utf8.pending() && i < n)
      utf8.feed(p[i++], emit);
    // A sequence cut by the last call (or just entered above).
    while (parser.state != Parser::State::ground && i < n)
      next(p[i++]);

    while (i < n) {
      while (i < n && p[i] == kEsc) {
        enterEscape();
        ++i;
        while (i < n && parser.state != Parser::State::ground)
          next(p[i++]);
      }
      if (i == n) break;

      std::size_t count = 0;
      const std::size_t consumed = simd::simd_utf8_decode_to_esc(p + i, n - i, scratch.data(), &count);
      dispatchRun(*this, scratch.data(), count);
      i += consumed;

      if (i < n && p[i] != kEsc) {
        // The start of a character the next slice finishes: it yields
        // nothing yet.
        while (i < n)
          utf8.feed(p[i++], emit);
      }
    }
  }
}

} // namespace tolvik::emulation
