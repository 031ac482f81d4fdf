// The slice loop: pane output into printed text, C0 controls and escape
// sequences.
//
// Per slice of at most 4096 bytes:
//   1. a character left open by the last call is finished (scalar decoder);
//   2. a sequence left open is fed on to the parser;
//   3. then, alternately: ESC and the bytes of its sequence go to next one
//      at a time (a plain CSI sequence is read in one go, and the bodies of
//      OSC, DCS and APC strings are taken in runs), and text: plain
//      ASCII printed and executed straight from the slice; from a byte of a
//      multi-byte character on, the text up to the next ESC is decoded in
//      one go by the vector decoder and printed; a character cut at the end
//      of the slice goes to the scalar decoder to wait for the next slice.
// Text never meets the parser, and the parser's bytes never meet a decoder.
// The slice bound keeps the code points of one slice inside the scratch
// array on the stack: nothing here allocates.

#include "emulation/stream.h"

#include "emulation/plain_sgr.h"
#include "emulation/stream_log.h"
#include "simd/utf8.h"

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

// The code points of one run of text, in order: runs of characters through
// the terminal's shortcut, which may start on any printable code point (a
// line of wide text is a run from its first character on); what the
// shortcut leaves, one at a time.
void dispatchRun(Stream& s, const std::uint32_t* cps, std::size_t count) noexcept {
  Terminal& t = *s.handler.terminal;
  std::size_t k = 0;
  while (k < count) {
    if (cps[k] >= 0x20) {
      k += t.printNarrowRun(cps + k, count - k);
      if (k == count) break;
    }
    dispatchText(s, static_cast<char32_t>(cps[k]));
    ++k;
  }
}

// What a full-screen redraw sends between its runs of text, with no
// intermediates and the parameter counts the dispatch accepts for them: the
// same operation on the same values, without building the command and
// looking its key up. Anything else, a form the dispatch logs included, is
// left to it (false).
bool cursorShortcut(Terminal& t, std::uint8_t final, const std::uint16_t* params,
                    std::uint8_t count) noexcept {
  const std::uint16_t first = count == 0 ? std::uint16_t{1} : params[0];
  switch (final) {
  case 'H':
  case 'f':
    if (count > 2) return false;
    t.setCursorPos(first, count == 2 ? params[1] : std::uint16_t{1});
    return true;
  case 'K': {
    if (count > 1) return false;
    const std::uint16_t mode = count == 0 ? std::uint16_t{0} : params[0];
    if (mode > 2) return false;
    t.eraseLine(mode == 0 ? EraseLine::right : mode == 1 ? EraseLine::left : EraseLine::complete, false);
    return true;
  }
  default: break;
  }
  if (count > 1) return false;
  switch (final) {
  case 'A': t.cursorUp(first); return true;
  case 'B': t.cursorDown(first); return true;
  case 'C': t.cursorRight(first); return true;
  case 'D': t.cursorLeft(first); return true;
  case 'G': t.setCursorColAbsolute(first); return true;
  case 'd': t.cursorRow(first); return true;
  case 'X': t.eraseChars(first); return true;
  default: return false;
  }
}

// A colon-free SGR sequence, its list `count` values in the parser's
// params, ending at `end`, and the colon-free SGR sequences right after it
// in the slice: applied as one run (setAttributesRun), and the parser's
// fields left as the last one leaves them. Returns where the run ends.
[[gnu::noinline]] std::size_t sgrRun(Stream& s, const std::uint8_t* p, std::size_t n, std::size_t end,
                                     std::uint8_t count) noexcept {
  Parser& ps = s.parser;
  screen::Screen& screen = s.handler.screen();
  // The lists are read into the parser's params and a second array by
  // turns: a list is read while the one before it is still being applied.
  std::array<std::uint16_t, kMaxParams> aside;

  // The same run met before, from the same style in the same page.
  SgrRunMemo::Before before;
  if (SgrRunMemo::Entry* known = s.sgr_runs.find(screen, p, n, end, before); known != nullptr) {
    SgrRunMemo::replay(*known, screen, ps);
    return known->len;
  }

  std::uint16_t* const own = ps.params.data();
  std::uint16_t* into = aside.data();
  PlainSgr last{};
  setAttributesRun(screen, {own, count}, [&]() -> std::optional<std::span<const std::uint16_t>> {
    const PlainSgr next = plainSgr(p + end, n - end, into);
    if (next.len == 0) return std::nullopt;
    last = next;
    end += next.len;
    const std::span<const std::uint16_t> list{into, next.count};
    into = into == own ? aside.data() : own;
    return list;
  });
  if (last.len != 0) {
    // The last list read went to `into`'s other array.
    if (into == own) std::copy_n(aside.data(), last.count, own);
    ps.param_count = last.count;
    ps.accumulator = last.accumulator;
    ps.digits_seen = last.digits;
    s.sgr_runs.record(screen, ps, p, end, before);
  }
  return end;
}

// CSI sequences of the common shape are read straight from the slice: ESC
// [, an optional private marker, digits with ';' and ':', up to four
// intermediates in all, and a final byte, all inside the slice. The parser's
// fields end as its byte steps would leave them and the same dispatch runs.
// Anything else (a control inside, a byte that makes the parser ignore the
// sequence, a colon outside SGR, very many parameters, the slice ending)
// returns 0 having changed nothing the byte path does not reset, and the
// bytes go through the parser one at a time. Returns the sequence's length.
std::size_t csiFastPath(Stream& s, const std::uint8_t* p, std::size_t n) noexcept {
  if (n < 3 || p[1] != '[') return 0;
  Parser& ps = s.parser;
  // The counts live in registers until the sequence is whole: the parser's
  // byte fields may alias any store, so counting in place would reload them
  // at every byte.
  std::uint8_t* const intermediates = ps.intermediates.data();
  std::uint16_t* const params = ps.params.data();
  std::uint8_t intermediate_count = 0;
  std::uint8_t param_count = 0;
  std::uint32_t sep = 0;
  std::size_t j = 2;
  if (p[j] >= 0x3C && p[j] <= 0x3F) {
    intermediates[intermediate_count++] = p[j++];
  } else if (p[j] == ':') {
    return 0; // a colon first makes the parser ignore the sequence
  }
  unsigned acc = 0;
  std::uint8_t digits = 0;
  for (; j < n; ++j) {
    const std::uint8_t b = p[j];
    if (const unsigned d = b - unsigned{'0'}; d <= 9) {
      // The parser saturates both the product and the sum; with acc at
      // most 65535 one clamp of the exact value ends the same.
      acc = std::min(acc * 10 + d, unsigned{kParamMax});
      digits = 1;
    } else if (b == ';' || b == ':') {
      if (param_count >= kMaxParams - 2) return 0;
      params[param_count] = static_cast<std::uint16_t>(acc);
      if (b == ':') sep |= 1u << param_count;
      ++param_count;
      acc = 0;
      digits = 0;
    } else {
      break;
    }
  }
  for (; j < n && p[j] >= 0x20 && p[j] <= 0x2F; ++j) {
    if (intermediate_count == kMaxIntermediates) return 0;
    intermediates[intermediate_count++] = p[j];
  }
  if (j == n) return 0;
  const std::uint8_t final = p[j];
  if (final < 0x40 || final > 0x7E) return 0;
  if (sep != 0 && final != 'm') return 0; // the parser logs it
  if (digits != 0) params[param_count++] = static_cast<std::uint16_t>(acc);
  ps.intermediate_count = intermediate_count;
  ps.param_count = param_count;
  ps.params_sep = sep;
  ps.accumulator = static_cast<std::uint16_t>(acc);
  ps.digits_seen = digits;
  ps.state = Parser::State::ground;
  // SGR is most of what arrives: straight to it, as the dispatch's CSI m
  // does, with the list in registers rather than a command in memory.
  if (final == 'm' && intermediate_count == 0) {
    // Another sequence right after it may make storing this style moot.
    if (sep == 0 && j + 2 < n && p[j + 1] == kEsc && p[j + 2] == '[')
      return sgrRun(s, p, n, j + 1, param_count);
    setAttributes(s.handler.screen(), {params, param_count}, sep);
  } else if (intermediate_count == 0 && cursorShortcut(*s.handler.terminal, final, params, param_count)) {
    // Done: a redraw's positioning and line erases without the dispatch.
  } else {
    s.csiDispatch(CsiCommand{{intermediates, intermediate_count}, {params, param_count}, sep, final});
  }
  return j + 1;
}

// Whether the parser, in `from`, dispatches an ESC sequence on `b`.
constexpr bool escDispatches(ParserState from, std::uint8_t b) noexcept {
  const Transition t = kTransitionTable[b][static_cast<std::size_t>(from)];
  return t.action() == TransitionAction::esc_dispatch && t.next() == ParserState::ground;
}

// ESC sequences of one or two bytes after the ESC (charset designations,
// keypad modes, cursor save and restore: the bytes full-screen programs
// send around their line drawing) are read straight from the slice. The
// parser's fields end as its byte steps would leave them and the same
// dispatch runs; any other byte, or the slice ending, returns 0 having
// changed nothing. Returns the sequence's length.
std::size_t escFastPath(Stream& s, const std::uint8_t* p, std::size_t n) noexcept {
  if (n < 2) return 0;
  const bool intermediate = kTransitionTable[p[1]][static_cast<std::size_t>(ParserState::escape)].action() ==
                            TransitionAction::collect;
  const std::size_t j = intermediate ? 2 : 1;
  if (j >= n || !escDispatches(intermediate ? ParserState::escape_intermediate : ParserState::escape, p[j]))
    return 0;
  Parser& ps = s.parser;
  ps.clear();
  if (intermediate) ps.intermediates[ps.intermediate_count++] = p[1];
  ps.state = Parser::State::ground;
  s.escDispatch(EscCommand{{ps.intermediates.data(), ps.intermediate_count}, p[j]});
  return j + 1;
}

// The bytes of a string the parser only collects or drops: in an OSC
// string everything from 0x20 on is data; in a DCS string every byte but
// CAN, SUB, ESC and the C1 controls does nothing here (its put is dropped).
inline bool oscData(std::uint8_t b) noexcept { return b >= 0x20; }
inline bool dcsFiller(std::uint8_t b) noexcept {
  return b >= 0xA0 || (b < 0x80 && b != 0x18 && b != 0x1A && b != kEsc);
}
// An SOS, PM or APC string keeps the same bytes: those below 0x80 are put,
// those from 0xA0 on dropped.
inline bool apcData(std::uint8_t b) noexcept { return dcsFiller(b); }

// Bytes of an escape sequence until the parser is back in ground or the
// slice ends, with the results of next for each; string bodies are taken
// in runs. Returns how many bytes were taken.
std::size_t feedSequence(Stream& s, const std::uint8_t* p, std::size_t n) noexcept {
  // Where the run of bytes from `from` that `in` accepts ends.
  const auto runEnd = [p, n](std::size_t from, auto in) {
    while (from < n && in(p[from])) ++from;
    return from;
  };
  std::size_t i = 0;
  while (i < n && s.parser.state != Parser::State::ground) {
    std::size_t j = i;
    switch (s.parser.state) {
    case Parser::State::osc_string:
      j = runEnd(i, oscData);
      if (j != i) s.osc.nextRun(p + i, j - i);
      break;
    case Parser::State::sos_pm_apc_string:
      j = runEnd(i, apcData);
      if (j != i) s.handler.apcPutRun(p + i, j - i);
      break;
    case Parser::State::dcs_passthrough:
    case Parser::State::dcs_ignore: j = runEnd(i, dcsFiller); break; // their puts are dropped
    default: break;
    }
    if (j != i) {
      i = j;
      continue;
    }
    s.next(p[i++]);
  }
  return i;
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
    while (utf8.pending() && i < n) utf8.feed(p[i++], emit);
    // A sequence cut by the last call (or just entered above).
    i += feedSequence(*this, p + i, n - i);

    while (i < n) {
      while (i < n && p[i] == kEsc) {
        if (const std::size_t len = csiFastPath(*this, p + i, n - i); len != 0) {
          i += len;
          continue;
        }
        if (const std::size_t len = escFastPath(*this, p + i, n - i); len != 0) {
          i += len;
          continue;
        }
        enterEscape();
        ++i;
        i += feedSequence(*this, p + i, n - i);
      }
      if (i == n) break;

      // Plain ASCII needs no decoding: printable bytes are printed straight
      // from the slice and controls executed, until a byte of a multi-byte
      // character sends the rest up to the next ESC through the decoder.
      if (const std::uint8_t b = p[i]; b < 0x80) {
        if (b >= 0x20) {
          const std::size_t printed = handler.terminal->printAsciiRun(p + i, n - i);
          if (printed != 0) {
            i += printed;
          } else {
            handler.print(b);
            ++i;
          }
        } else if (b == '\n' || (b == '\r' && i + 1 < n && p[i + 1] == '\n')) {
          // A line feed (or CR LF) and the line after it, written into the
          // new row at once when the line feed scrolls; the lines after it
          // as well while they are plain.
          const bool cr = b == '\r';
          const std::size_t from = i + (cr ? 2 : 1);
          if (std::size_t printed = 0; handler.terminal->linefeedThenAscii(cr, p + from, n - from, printed)) {
            i = from + printed;
          } else {
            // Nothing the carriage return changes would let the line feed
            // in: both go the plain way.
            execute(b);
            if (cr) execute('\n');
            i = from;
          }
        } else {
          execute(b);
          ++i;
        }
        continue;
      }

      std::size_t count = 0;
      const std::size_t consumed = simd::simd_utf8_decode_to_esc(p + i, n - i, scratch.data(), &count);
      dispatchRun(*this, scratch.data(), count);
      i += consumed;

      if (i < n && p[i] != kEsc) {
        // The start of a character the next slice finishes: it yields
        // nothing yet.
        while (i < n) utf8.feed(p[i++], emit);
      }
    }
  }
}

} // namespace tolvik::emulation
