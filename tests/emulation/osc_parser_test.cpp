/*
 * Drives OscParser through its number automaton, its capture buffers and its ownership of memory.
 * Some tests feed whole escape sequences through a ParserDriver, which exposes the parser as osc
 * and collects finished commands in record. The others call the parser directly, in the order it
 * needs: reset, then next or nextRun for the bytes after the introducer, then end or deinit. The
 * number picks the state, its semicolon picks the fixed or the allocating writer, and later bytes
 * fill that capture until it overflows and the state turns invalid. FailingAllocator limits the
 * allocations granted and counts live bytes, so growth, refusal and release can be checked.
 */
#include "emulation/osc_parser.h"

#include "core/allocator.h"
#include "support/log_capture.h"
#include "support/parser_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tolvik::emulation {
namespace {

using testing::LogCapture;
using testing::ParserDriver;
using State = OscParser::State;
using Kind = OscParser::Writer::Kind;

std::string captured(OscParser& osc) {
  std::span<char> t = osc.text();
  return std::string(t.begin(), t.end());
}

// ---- the number automaton ----

struct NumberCase {
  std::string number;
  State state;
  Kind capture; // what ";" starts with an allocator present
};

// Every supported number, with the capture its ";" starts.
const std::vector<NumberCase>& supportedNumbers() {
  static const std::vector<NumberCase> cases = [] {
    std::vector<NumberCase> v = {
        {"0", State::n0, Kind::fixed},        {"1", State::n1, Kind::fixed},
        {"2", State::n2, Kind::fixed},        {"4", State::n4, Kind::fixed},
        {"5", State::n5, Kind::fixed},        {"7", State::n7, Kind::fixed},
        {"8", State::n8, Kind::fixed},        {"9", State::n9, Kind::fixed},
        {"21", State::n21, Kind::fixed},      {"22", State::n22, Kind::fixed},
        {"52", State::n52, Kind::allocating}, {"66", State::n66, Kind::allocating},
        {"104", State::n104, Kind::fixed},    {"133", State::n133, Kind::fixed},
        {"777", State::n777, Kind::fixed},    {"1337", State::n1337, Kind::fixed},
        {"3008", State::n3008, Kind::fixed},  {"5522", State::n5522, Kind::allocating},
    };
    for (int i = 0; i <= 9; ++i) {
      // The cast relies on n10 to n19 being declared consecutively: i = 3 pairs "13" with the
      // state three after n10. The 110 to 119 block below relies on the same. An enumerator
      // inserted between them would pair numbers with wrong states.
      v.push_back(
          {"1" + std::to_string(i), static_cast<State>(static_cast<int>(State::n10) + i), Kind::fixed});
      v.push_back(
          {"11" + std::to_string(i), static_cast<State>(static_cast<int>(State::n110) + i), Kind::fixed});
    }
    return v;
  }();
  return cases;
}

// The numbers that need the allocator: without one their ";" logs and
// drops the string.
bool needsAllocator(State s) {
  // Compares declaration order, both ends included, so the ranges below hold only while each block
  // of ten stays contiguous in State.
  auto in = [s](State first, State last) {
    return static_cast<int>(s) >= static_cast<int>(first) && static_cast<int>(s) <= static_cast<int>(last);
  };
  return s == State::n4 || s == State::n5 || s == State::n21 || s == State::n104 ||
         in(State::n10, State::n19) || in(State::n110, State::n119);
}

TEST(OscParserNumbers, EverySupportedNumberCapturesAfterItsSemicolon) {
  // The second pass feeds two parsers alternately, byte by byte, so state shared between instances
  // would show up as a wrong capture.
  for (bool split : {false, true}) {
    for (const NumberCase& c : supportedNumbers()) {
      SCOPED_TRACE(c.number + (split ? " two parsers in turn" : ""));
      std::vector<ParserDriver> drivers;
      // Without the reservation, adding the second driver could reallocate the vector and move the
      // first one.
      drivers.reserve(2);
      drivers.emplace_back(&heapAllocator());
      if (split) drivers.emplace_back(&heapAllocator());
      // Only the first semicolon ends the number. The second is ordinary data, so the capture must
      // read "x;y".
      std::string bytes = "\x1b]" + c.number + ";x;y";
      for (char ch : bytes)
        for (ParserDriver& d : drivers) d.feed(static_cast<std::uint8_t>(ch));
      for (ParserDriver& d : drivers) {
        EXPECT_EQ(d.osc.state, c.state);
        EXPECT_EQ(d.osc.writer.kind, c.capture);
        EXPECT_EQ(captured(d.osc), "x;y");
        EXPECT_EQ(OscParser::stateName(d.osc.state), c.number);
      }
    }
  }
}

TEST(OscParserNumbers, WithoutAllocatorColourNumbersLogAndTheRestCaptureFixed) {
  for (const NumberCase& c : supportedNumbers()) {
    SCOPED_TRACE(c.number);
    LogCapture log;
    ParserDriver d(nullptr);
    d.feed("\x1b]" + c.number + ";x");
    // The string is refused at the semicolon, so the "x" behind it must not log a second time. 52
    // and 66 take the other branch: they prefer an allocator but make do with the fixed buffer.
    if (needsAllocator(c.state)) {
      EXPECT_EQ(d.osc.state, State::invalid);
      EXPECT_EQ(log.lines(), std::vector<std::string>{"[warn] osc: An allocator is required to process OSC " +
                                                      c.number + " but none was provided."});
    } else {
      EXPECT_EQ(d.osc.state, c.state);
      EXPECT_EQ(d.osc.writer.kind, Kind::fixed);
      EXPECT_EQ(captured(d.osc), "x");
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST(OscParserNumbers, PrefixesAndMalformedNumbersYieldNothingSilently) {
  struct Refused {
    std::string body;
    State at_end; // state just before the terminator
  };
  // Without a semicolon a body stops in the state of the digits read so far: "300" waits in n300,
  // one digit short of 3008. With ";x" the same digits become invalid, because 300 is not a number
  // that can start a capture.
  const Refused cases[] = {
      {"3", State::n3},
      {"30", State::n30},
      {"300", State::n300},
      {"6", State::n6},
      {"55", State::n55},
      {"552", State::n552},
      {"77", State::n77},
      {"", State::start},
      {"3;x", State::invalid},
      {"30;x", State::invalid},
      {"300;x", State::invalid},
      {"6;x", State::invalid},
      {"55;x", State::invalid},
      {"552;x", State::invalid},
      {"77;x", State::invalid},
      {"01;x", State::invalid},
      {"1234;x", State::invalid},
      {"99;x", State::invalid},
      {"105;x", State::invalid},
      {"4:1;x", State::invalid},
      {";x", State::invalid},
      {"a;x", State::invalid},
      {"52x;c;YQ==", State::invalid},
      // A number that ends without ";" and has no capture yields nothing.
      {"0", State::n0},
      {"52", State::n52},
      {"133", State::n133},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.body);
    LogCapture log;
    ParserDriver d(&heapAllocator());
    // The terminator is held back so that the state it is about to act on can be checked first.
    d.feed("\x1b]" + c.body);
    EXPECT_EQ(d.osc.state, c.at_end);
    d.feed("\x07");
    EXPECT_TRUE(d.record.empty());
    EXPECT_EQ(d.osc.state, State::invalid);
    EXPECT_TRUE(log.lines().empty());
  }
}

// ---- capture limits ----

TEST(OscParserCapture, TheFixedBufferHolds2048BytesAndOneMoreDropsTheString) {
  ParserDriver d(&heapAllocator());
  // The "2;" is consumed by the automaton and takes no room, so exactly 2048 captured bytes fill
  // the buffer.
  d.feed("\x1b]2;" + std::string(2048, 'a'));
  EXPECT_EQ(d.osc.state, State::n2);
  EXPECT_EQ(d.osc.text().size(), 2048u);
  // The NUL a title needs no longer fits.
  EXPECT_FALSE(d.osc.appendNul());
  d.feed("a");
  EXPECT_EQ(d.osc.state, State::invalid);
  d.feed("\x07");
  EXPECT_TRUE(d.record.empty());
}

TEST(OscParserCapture, ClipboardGrowsFromTheAllocatorUpToItsLimitAndNoFurther) {
  // The largest size_t as the number of grants means no request is refused in practice; this
  // allocator is here to count live bytes.
  FailingAllocator counting(heapAllocator(), static_cast<std::size_t>(-1));
  OscParser osc(&counting);
  osc.reset();
  for (char c : std::string("52;c;")) osc.next(static_cast<std::uint8_t>(c));
  ASSERT_EQ(osc.writer.kind, Kind::allocating);
  // The capture starts after "52;", so it holds 2 bytes of "c;" plus limit - 3 payload bytes,
  // limit - 1 in all. The NUL then takes the last byte, and text() does not count it, which is why
  // the size below stays at limit - 1.
  const std::size_t room = OscParser::kClipboardCaptureLimit - 3; // "c;" and the NUL
  for (std::size_t i = 0; i < room; ++i) osc.next('Q');
  EXPECT_EQ(osc.state, State::n52);
  EXPECT_TRUE(osc.appendNul());
  EXPECT_EQ(osc.text().size(), OscParser::kClipboardCaptureLimit - 1);
  EXPECT_LE(counting.liveBytes(), OscParser::kClipboardCaptureLimit);

  // An unterminated string of the same kind stops holding memory at the limit.
  osc.reset();
  // Resetting gives the grown buffer back at once, without waiting for deinit.
  EXPECT_EQ(counting.liveBytes(), 0u);
  for (char c : std::string("52;c;")) osc.next(static_cast<std::uint8_t>(c));
  for (std::size_t i = 0; i < OscParser::kClipboardCaptureLimit + 4096; ++i) osc.next('Q');
  EXPECT_EQ(osc.state, State::invalid);
  EXPECT_LE(counting.liveBytes(), OscParser::kClipboardCaptureLimit);
  EXPECT_EQ(osc.end(0x07), nullptr);
  osc.deinit();
  EXPECT_EQ(counting.liveBytes(), 0u);
}

TEST(OscParserCapture, TextSizingStopsJustPastItsPayloadLimit) {
  FailingAllocator counting(heapAllocator(), static_cast<std::size_t>(-1));
  OscParser osc(&counting);
  osc.reset();
  for (char c : std::string("66;s=2;")) osc.next(static_cast<std::uint8_t>(c));
  // One byte over 4096 must still be captured: the capture limit is set above the payload limit so
  // that the parser does not cut the string first.
  for (std::size_t i = 0; i < 4096 + 1; ++i) osc.next('a');
  EXPECT_EQ(osc.state, State::n66); // a payload over 4096 bytes still reaches its builder
  // Feeding a full limit's worth on top of what is already captured must overflow, whatever the
  // constant's value.
  for (std::size_t i = 0; i < OscParser::kTextSizingCaptureLimit; ++i) osc.next('a');
  EXPECT_EQ(osc.state, State::invalid);
  EXPECT_LE(counting.liveBytes(), OscParser::kTextSizingCaptureLimit);
  osc.deinit();
  EXPECT_EQ(counting.liveBytes(), 0u);
}

TEST(OscParserCapture, WithoutMemoryTheGrowableKindsFallBackToTheFixedBuffer) {
  // Zero grants refuse the very first request, which must end like having no allocator at all.
  FailingAllocator none(heapAllocator(), 0);
  for (Allocator* alloc : {static_cast<Allocator*>(&none), static_cast<Allocator*>(nullptr)}) {
    ParserDriver d(alloc);
    // "c;" and 2046 bytes make 2048, the whole fixed buffer; the next byte has nowhere to go.
    d.feed("\x1b]52;c;" + std::string(2046, 'Q'));
    EXPECT_EQ(d.osc.writer.kind, Kind::fixed);
    EXPECT_EQ(d.osc.state, State::n52);
    d.feed("Q");
    EXPECT_EQ(d.osc.state, State::invalid);
  }
  // A growth that fails drops the string and keeps what was captured until reset.
  FailingAllocator one(heapAllocator(), 1);
  // The single grant pays for the first buffer of kFixedCapacity bytes. Byte 2049 needs a second
  // allocation, which is refused, so the string becomes invalid while the first buffer stays live
  // until reset.
  OscParser osc(&one);
  osc.reset();
  for (char c : std::string("52;c;") + std::string(2046, 'Q')) osc.next(static_cast<std::uint8_t>(c));
  EXPECT_EQ(osc.state, State::n52);
  osc.next('Q');
  EXPECT_EQ(osc.state, State::invalid);
  EXPECT_EQ(one.liveBytes(), OscParser::kFixedCapacity);
  osc.reset();
  EXPECT_EQ(one.liveBytes(), 0u);
}

TEST(OscParserCapture, AMovedParserCarriesOnTheStringAndFreesOnce) {
  FailingAllocator counting(heapAllocator(), static_cast<std::size_t>(-1));
  OscParser source(&counting);
  source.reset();
  for (char c : std::string("52;c;abc")) source.next(static_cast<std::uint8_t>(c));
  OscParser moved(std::move(source));
  moved.next('d');
  EXPECT_EQ(captured(moved), "c;abcd");
  // The moved-from parser must no longer own the buffer. If this call freed it, the live count
  // below would drop to zero and moved would be left with a dangling capture.
  source.deinit();
  EXPECT_EQ(counting.liveBytes(), OscParser::kFixedCapacity);
  moved.deinit();
  EXPECT_EQ(counting.liveBytes(), 0u);
}

// Data handed over in runs ends as the same bytes one at a time: the number
// read inside a run, the capture filled across the fixed buffer's end, grown
// up to its limit, a growth refused by the allocator, and no allocator.
TEST(OscParserCapture, RunsOfDataEndAsByteByByte) {
  struct Case {
    std::string body;
    std::size_t allocations; // the allocator grants this many
    bool with_allocator;
  };
  // The lengths are chosen around the buffer ends. "2;" with 2060 bytes passes 2048 by 12, "0;"
  // with 2046 stops 2 short, and "52;c;" with 5000 needs a second allocation when only one is
  // granted. The short bodies cover malformed and empty numbers; the empty one never enters the
  // run loop.
  const std::vector<Case> cases = {
      {"2;" + std::string(2060, 't'), 8, true},
      {"0;" + std::string(2046, 't'), 8, true},
      {"52;c;" + std::string(9000, 'Q'), 8, true},
      {"52;c;" + std::string(5000, 'Q'), 1, true},
      {"66;s=2;" + std::string(OscParser::kTextSizingCaptureLimit + 100, 'a'), 8, true},
      {"4;1;rgb:ff/00/00", 8, false},
      {"8;;http://x/\x9c\xff", 8, true},
      {"13x;y", 8, true},
      {"", 8, true},
      {";;;", 8, true},
  };
  std::uint32_t rng = 7;
  for (const Case& c : cases) {
    for (int round = 0; round < 6; ++round) {
      // Each parser gets its own allocator, since a shared one would let the first use up the
      // grants of the second.
      FailingAllocator bytewise_alloc(heapAllocator(), c.allocations);
      FailingAllocator runs_alloc(heapAllocator(), c.allocations);
      OscParser bytewise(c.with_allocator ? &bytewise_alloc : nullptr);
      OscParser runs(c.with_allocator ? &runs_alloc : nullptr);
      bytewise.reset();
      runs.reset();
      const auto* data = reinterpret_cast<const std::uint8_t*>(c.body.data());
      for (std::size_t i = 0; i < c.body.size(); ++i) bytewise.next(data[i]);
      // Run lengths from 1 byte up to the whole body.
      for (std::size_t at = 0; at < c.body.size();) {
        // A fixed seed and unsigned wraparound give the same run lengths every time. The low bits
        // of such a generator repeat quickly, so the length is taken from bit 8 up.
        rng = rng * 1664525u + 1013904223u;
        const std::size_t len =
            std::min(c.body.size() - at, round == 0 ? c.body.size() : 1 + (rng >> 8) % 3000);
        runs.nextRun(data + at, len);
        at += len;
      }
      EXPECT_EQ(runs.state, bytewise.state) << c.body.substr(0, 12);
      EXPECT_EQ(runs.writer.kind, bytewise.writer.kind);
      // Equal capacities show that runs grow the buffer in the same steps, not merely to a
      // sufficient size.
      EXPECT_EQ(runs.writer.capacity, bytewise.writer.capacity);
      EXPECT_EQ(captured(runs), captured(bytewise));
      EXPECT_EQ(runs_alloc.liveBytes(), bytewise_alloc.liveBytes());
      EXPECT_EQ(runs.end(0x07) == nullptr, bytewise.end(0x07) == nullptr);
    }
  }
}

} // namespace
} // namespace tolvik::emulation
