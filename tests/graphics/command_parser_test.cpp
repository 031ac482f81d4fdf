/*
 * Runs APC strings through ApcHandler byte by byte and checks the command, error and log lines
 * that come out. Most tests are tables of Case entries passed to run(), which feeds each body and
 * either compares the error or hands the command to the case's check. The later tests drive
 * reset(), put() and end() themselves, because they look at the handler in mid-string, interleave
 * two handlers or count allocated bytes. Within a string the order is reset, then the bytes, then
 * end. A command that comes out owns its payload and is released with the allocator the handler
 * was given.
 */
#include "graphics/command_parser.h"

#include "graphics/support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::graphics {
namespace {

using testing::LogCapture;
using Tag = GraphicsControl::Tag;

// Ends in "error." so that a test can append the bare error name and get the whole line, for
// example "OutOfMemory".
constexpr std::string_view kProtocolError = "[warn] terminal_apc: kitty graphics protocol error: error.";

// One APC string through the three entry points, one byte at a time, as the
// stream hands it over.
Result<std::optional<GraphicsCommand>> feed(ApcHandler& apc, std::string_view body) {
  // reset() has to come first: it starts a new string and releases whatever an unfinished one left
  // behind. put() hands nothing back here, so a failure in mid-string shows in the log and as an
  // empty optional from end(), not as an error.
  apc.reset();
  // char may be signed, and the cast keeps byte values above 127 in the range 128 to 255.
  for (char c : body) apc.put(static_cast<std::uint8_t>(c));
  return apc.end();
}

// Takes the length from the span and not from a terminator, so zero bytes in the payload survive.
// The string is a copy and stays valid after the command is released.
std::string dataOf(const GraphicsCommand& command) {
  return {reinterpret_cast<const char*>(command.bytes().data()), command.bytes().size()};
}

const Transmission& transmission(const GraphicsCommand& c) {
  const Transmission* t = c.control.transmission();
  // A fatal ASSERT cannot be used in a function that returns a value. The failure is recorded here
  // and a default object is returned instead, static because the caller gets a reference, so the
  // remaining checks run without reading through null.
  EXPECT_NE(t, nullptr);
  static const Transmission none{};
  return t != nullptr ? *t : none;
}
const Display& display(const GraphicsCommand& c) {
  const Display* d = c.control.display();
  EXPECT_NE(d, nullptr);
  static const Display none{};
  return d != nullptr ? *d : none;
}
const DeleteSelector& selector(const GraphicsCommand& c) {
  const auto* d = std::get_if<GraphicsControl::Delete>(&c.control.value);
  EXPECT_NE(d, nullptr);
  static const DeleteSelector none{};
  return d != nullptr ? d->selector : none;
}

// Exactly one of the two outcomes applies. With error set, check is not called and may be left
// empty; without it, check must hold a function, since calling an empty std::function throws.
struct Case {
  std::string_view body;                             // after ESC _
  std::optional<Error> error;                        // expected failure
  std::function<void(const GraphicsCommand&)> check; // on success
};

void run(const std::vector<Case>& cases) {
  // One handler serves the whole table, so each case after the first also shows that the string
  // before it, refused or not, left nothing that disturbs the next.
  ApcHandler apc(heapAllocator());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body));
    // Made anew for each case, so the line counts below concern this body alone.
    LogCapture log;
    auto result = feed(apc, c.body);
    if (c.error) {
      // Refused at the end, or earlier: then the rest was dropped and the
      // end has no command.
      if (result) EXPECT_FALSE(result->has_value());
      else EXPECT_EQ(result.error(), *c.error);
      // Fatal, because the next line reads element 0. Exactly one line also means that a string
      // refused early is not reported a second time at its end.
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0], std::string(kProtocolError) + std::string(errorName(*c.error)));
    } else {
      // Both checks must stop the case before the double dereference below: the first rules out an
      // error, the second a string that gave no command.
      ASSERT_TRUE(result);
      ASSERT_TRUE(result->has_value());
      EXPECT_TRUE(log.lines().empty());
      // Must run before the command is released, as checks such as those using dataOf() read the
      // payload it owns.
      c.check(**result);
      (*result)->deinit(heapAllocator());
    }
    // Holds after success and failure alike: end() closes the string whatever its result.
    EXPECT_EQ(apc.kind(), ApcHandler::Kind::inactive);
  }
  apc.deinit();
}

// The action in "a" decides what the other keys mean and which values they may take. X=15 is a
// plain offset for a=T, while a=f takes X=1 and refuses X=2; C=1 stops the cursor for a display
// but is a different setting for a=c.
TEST(GraphicsCommandParser, ControlsAndTheirParameters) {
  run({
      {"Ga=q,i=1",
       {},
       [](auto& c) { // complete without ";": the last value ends with the string
         EXPECT_EQ(c.control.tag(), Tag::query);
         EXPECT_EQ(transmission(c).image_id, 1u);
       }},
      {"Gi=7", {}, [](auto& c) { EXPECT_EQ(c.control.tag(), Tag::transmit); }}, // a absent
      {"Ga=T,f=24,s=2,v=3,S=4,O=5,i=6,I=7,p=8,o=z,c=9,r=10,C=1,U=1,z=-2,H=-3,V=4,x=11,y=12,w=13,h=14,X=15,"
       "Y=16,P=17,Q=18",
       {},
       [](auto& c) {
         EXPECT_EQ(c.control.tag(), Tag::transmit_and_display);
         const Transmission& t = transmission(c);
         EXPECT_EQ(t.format, Transmission::Format::rgb);
         EXPECT_EQ(t.compression, Transmission::Compression::zlib_deflate);
         // Nearly every key in this body has its own number, so two swapped fields would show up.
         // The ids i=6, I=7 and p=8 are expected here and again in the display part, since a=T
         // fills both.
         EXPECT_EQ((std::vector<std::uint32_t>{t.width, t.height, t.size, t.offset, t.image_id,
                                               t.image_number, t.placement_id}),
                   (std::vector<std::uint32_t>{2, 3, 4, 5, 6, 7, 8}));
         const Display& d = display(c);
         EXPECT_EQ((std::vector<std::uint32_t>{d.image_id, d.image_number, d.placement_id, d.x, d.y, d.width,
                                               d.height, d.x_offset, d.y_offset, d.columns, d.rows,
                                               d.parent_id, d.parent_placement_id}),
                   (std::vector<std::uint32_t>{6, 7, 8, 11, 12, 13, 14, 15, 16, 9, 10, 17, 18}));
         EXPECT_EQ(d.horizontal_offset, -3);
         EXPECT_EQ(d.vertical_offset, 4);
         EXPECT_EQ(d.z, -2);
         EXPECT_EQ(d.cursor_movement, Display::CursorMovement::none);
         EXPECT_TRUE(d.virtual_placement);
       }},
      {"Ga=p,i=1",
       {},
       [](auto& c) {
         EXPECT_EQ(c.control.tag(), Tag::display);
         // Without C the cursor moves after the image; C=1 in the case above turns that off.
         EXPECT_EQ(display(c).cursor_movement, Display::CursorMovement::after);
         EXPECT_FALSE(display(c).virtual_placement);
         EXPECT_EQ(c.control.transmission(), nullptr);
       }},
      {"Ga=f,X=1", {}, [](auto& c) { EXPECT_EQ(c.control.tag(), Tag::transmit_animation_frame); }},
      {"Ga=a,s=3", {}, [](auto& c) { EXPECT_EQ(c.control.tag(), Tag::control_animation); }},
      {"Ga=c,C=1", {}, [](auto& c) { EXPECT_EQ(c.control.tag(), Tag::compose_animation); }},
      {"Ga=84", {}, [](auto& c) { EXPECT_EQ(c.control.tag(), Tag::transmit_and_display); }}, // 84 is "T"
      {"Ga=x", Error::InvalidFormat, {}},
      {"Ga=f,X=2", Error::InvalidFormat, {}},
      {"Ga=a,s=4", Error::InvalidFormat, {}},
      {"Ga=c,C=2", Error::InvalidFormat, {}},
      {"Ga=p,C=2", Error::InvalidFormat, {}},
      {"Ga=T,U=2", Error::InvalidFormat, {}},
  });
}

// Letters and numbers are interchangeable in these values, because a single non-digit byte stands
// for its code: t=d equals t=100, and f=d equals f=100, which is png.
TEST(GraphicsCommandParser, TransmissionValues) {
  // Each helper builds a check for one expected value. The value is captured by copy, because the
  // helper has returned long before run() calls the check.
  auto medium = [](Transmission::Medium m) {
    return [m](const GraphicsCommand& c) { EXPECT_EQ(transmission(c).medium, m); };
  };
  auto format = [](Transmission::Format f) {
    return [f](const GraphicsCommand& c) { EXPECT_EQ(transmission(c).format, f); };
  };
  // Any nonzero m counts as true, hence the case with 7. With t=f the flag reads false even though
  // m=1 was given.
  auto chunks = [](bool more) {
    return [more](const GraphicsCommand& c) { EXPECT_EQ(transmission(c).more_chunks, more); };
  };
  run({
      {"Gi=1",
       {},
       [](auto& c) {
         // The values that hold when a key is left out. Leaving out "o" gives no compression, yet
         // writing o=0 is refused.
         EXPECT_EQ(transmission(c).format, Transmission::Format::rgba);
         EXPECT_EQ(transmission(c).medium, Transmission::Medium::direct);
         EXPECT_EQ(transmission(c).compression, Transmission::Compression::none);
         EXPECT_EQ(c.quiet, 0);
       }},
      {"Gt=d", {}, medium(Transmission::Medium::direct)},
      {"Gt=100", {}, medium(Transmission::Medium::direct)}, // the code of "d"
      {"Gt=f", {}, medium(Transmission::Medium::file)},
      {"Gt=t", {}, medium(Transmission::Medium::temporary_file)},
      {"Gt=s", {}, medium(Transmission::Medium::shared_memory)},
      {"Gt=x", Error::InvalidFormat, {}},
      {"Gf=24", {}, format(Transmission::Format::rgb)},
      {"Gf=32", {}, format(Transmission::Format::rgba)},
      {"Gf=100", {}, format(Transmission::Format::png)},
      {"Gf=d", {}, format(Transmission::Format::png)}, // "d" is 100
      {"Gf=8", Error::InvalidFormat, {}},
      {"Go=y", Error::InvalidFormat, {}},
      {"Go=0", Error::InvalidFormat, {}},
      {"Gm=1", {}, chunks(true)},
      {"Gm=7", {}, chunks(true)},
      {"Gm=0", {}, chunks(false)},
      {"Gt=f,m=1", {}, chunks(false)}, // only direct data comes in chunks
      {"Gq=2", {}, [](auto& c) { EXPECT_EQ(c.quiet, 2); }},
      {"Gq=3", Error::InvalidFormat, {}},
  });
}

// Underscores may stand between digits, even doubled, but not at either end or right after a sign.
// Length is judged before value: the eleven characters of 99999999999 are parsed and overflow,
// while twelve characters drop the pair without an error and leave the id at 0.
TEST(GraphicsCommandParser, NumbersAndTheirRefusals) {
  // Image ids are unsigned 32-bit: 4294967295 is the largest accepted, and -1 overflows although
  // -0 is a valid zero.
  auto id = [](std::uint32_t v) {
    return [v](const GraphicsCommand& c) { EXPECT_EQ(transmission(c).image_id, v); };
  };
  // z is signed, so its limits are -2147483648 and 2147483647. It is read from the display part,
  // which is why these cases carry a=p.
  auto z = [](std::int32_t v) { return [v](const GraphicsCommand& c) { EXPECT_EQ(display(c).z, v); }; };
  run({
      {"Gi=1_000", {}, id(1000)},
      {"Gi=1__0", {}, id(10)},
      {"Gi=+5", {}, id(5)},
      {"Gi=-0", {}, id(0)},
      {"Gi=-0_0", {}, id(0)},
      {"Gi=00000000001", {}, id(1)}, // eleven characters still fit
      {"Gi=4294967295", {}, id(4294967295u)},
      {"Gi=123456789012", {}, id(0)}, // twelve: the pair is dropped silently
      {"Gi=1,i=2", {}, id(2)},        // the last one holds
      {"Gi=-", {}, id('-')},          // one non-digit byte is its code
      {"Gi=_1", Error::InvalidCharacter, {}},
      {"Gi=1_", Error::InvalidCharacter, {}},
      {"Gi=+_1", Error::InvalidCharacter, {}},
      {"Gi=", Error::InvalidCharacter, {}},
      {"Gi=,a=q", Error::InvalidCharacter, {}},
      {"Gi=1x", Error::InvalidCharacter, {}},
      {"Gi=0x10", Error::InvalidCharacter, {}},
      {"Gi=-1", Error::Overflow, {}},
      {"Gi=4294967296", Error::Overflow, {}},
      {"Gi=99999999999", Error::Overflow, {}},
      {"Ga=p,z=-2147483648", {}, z(-2147483648)},
      {"Ga=p,z=2147483647", {}, z(2147483647)},
      {"Ga=p,z=2147483648", Error::Overflow, {}},
      {"Ga=p,z=-2147483649", Error::Overflow, {}},
      {"Ga=p,z=-1_0", {}, z(-10)},
  });
}

// A pair whose key is not a single letter is skipped and the pairs after it still count. Ending
// inside a key is an error, even when that key is still empty, as after the trailing comma in
// "Ga=q,".
TEST(GraphicsCommandParser, KeysThatAreDropped) {
  auto id = [](std::uint32_t v) {
    return [v](const GraphicsCommand& c) { EXPECT_EQ(transmission(c).image_id, v); };
  };
  run({
      {"Gab=5,i=2", {}, id(2)},              // two-letter key
      {"G=5,i=3", {}, id(3)},                // empty key
      {"Gabcdefghijkl=5,i=4", {}, id(4)},    // a key past eleven bytes
      {"Gabcdefghijkl;i=9", {}, id(0)},      // ...in which only "=" counts: no payload, no i
      {"Gi=5,zz", Error::InvalidFormat, {}}, // ends inside a key
      {"G", Error::InvalidFormat, {}},
      {"Ga=q,", Error::InvalidFormat, {}},
  });
}

TEST(GraphicsCommandParser, DeleteSelectors) {
  using S = DeleteSelector::Tag;
  // The second argument follows the letter's case: an upper-case selector also deletes the image
  // data, a lower-case one does not. With no "d" key the selector is all, without data.
  auto is = [](S tag, bool data) {
    return [tag, data](const GraphicsCommand& c) {
      EXPECT_EQ(selector(c).tag, tag);
      EXPECT_EQ(selector(c).delete_data, data);
    };
  };
  run({
      {"Ga=d", {}, is(S::all, false)},
      {"Ga=d,d=A", {}, is(S::all, true)},
      {"Ga=d,d=c", {}, is(S::intersect_cursor, false)},
      {"Ga=d,d=F", {}, is(S::animation_frames, true)},
      {"Ga=d,d=I,i=3,p=4",
       {},
       [](auto& c) {
         EXPECT_EQ(selector(c).tag, S::id);
         EXPECT_TRUE(selector(c).delete_data);
         EXPECT_EQ(selector(c).image_id, 3u);
         EXPECT_EQ(selector(c).placement_id, 4u);
       }},
      {"Ga=d,d=n,I=5,p=6",
       {},
       [](auto& c) {
         EXPECT_EQ(selector(c).tag, S::newest);
         EXPECT_EQ(selector(c).image_number, 5u);
         EXPECT_EQ(selector(c).placement_id, 6u);
       }},
      {"Ga=d,d=p,x=2,y=3",
       {},
       [](auto& c) {
         EXPECT_EQ(selector(c).tag, S::intersect_cell);
         EXPECT_EQ(selector(c).x, 2u);
         EXPECT_EQ(selector(c).y, 3u);
       }},
      {"Ga=d,d=Q,x=2,y=3,z=-4",
       {},
       [](auto& c) {
         EXPECT_EQ(selector(c).tag, S::intersect_cell_z);
         EXPECT_TRUE(selector(c).delete_data);
         EXPECT_EQ(selector(c).z, -4);
       }},
      {"Ga=d,d=R,x=3,y=7",
       {},
       [](auto& c) {
         EXPECT_EQ(selector(c).tag, S::range);
         // For a range, x is the low end and y the high end. Both are required and x may equal y,
         // so 5 to 5 passes while 5 to 4 is refused. Further down, 353 checks that the value is
         // not cut to eight bits, which would turn it into 97, the code of "a".
         EXPECT_EQ(selector(c).x, 3u);
         EXPECT_EQ(selector(c).y, 7u);
       }},
      {"Ga=d,d=r,x=5,y=5", {}, is(S::range, false)},
      {"Ga=d,d=x,x=4",
       {},
       [](auto& c) {
         EXPECT_EQ(selector(c).tag, S::column);
         EXPECT_EQ(selector(c).x, 4u);
       }},
      {"Ga=d,d=Y,y=2",
       {},
       [](auto& c) {
         EXPECT_EQ(selector(c).tag, S::row);
         EXPECT_EQ(selector(c).y, 2u);
       }},
      {"Ga=d,d=z,z=-1",
       {},
       [](auto& c) {
         EXPECT_EQ(selector(c).tag, S::z);
         EXPECT_EQ(selector(c).z, -1);
       }},
      {"Ga=d,d=r,x=5", Error::InvalidFormat, {}},
      {"Ga=d,d=r,y=5", Error::InvalidFormat, {}},
      {"Ga=d,d=r,x=5,y=4", Error::InvalidFormat, {}},
      {"Ga=d,d=b", Error::InvalidFormat, {}},
      {"Ga=d,d=@", Error::InvalidFormat, {}},
      {"Ga=d,d=353", Error::InvalidFormat, {}}, // "a" + 256
  });
}

// Four base64 characters give three bytes, so YWJj becomes "abc". An empty payload is valid and
// gives no bytes, and the keys before the semicolon may be missing altogether.
TEST(GraphicsCommandParser, PayloadIsDecodedFromBase64) {
  auto data = [](std::string_view expected) {
    return [expected](const GraphicsCommand& c) { EXPECT_EQ(dataOf(c), expected); };
  };
  run({
      {"Gi=1;YWJj", {}, data("abc")},
      {"Gi=1;YQ==", {}, data("a")},
      {"Gi=1;YQ", {}, data("a")}, // padding may be left out
      {"Gi=1;YWI=", {}, data("ab")},
      {"Gi=1;", {}, data("")},
      {"G;YWJj", {}, data("abc")}, // no keys at all
      {"Gab=1;YWJj", {}, data("abc")},
      {"Gi=1,m=1;AAAA",
       {},
       [](auto& c) {
         EXPECT_TRUE(transmission(c).more_chunks);
         // AAAA is 24 zero bits, thus three zero bytes. The expected string is built by count
         // because a literal would end at the first zero.
         EXPECT_EQ(dataOf(c), std::string(3, '\0'));
       }},
  });
}

// This failure writes two log lines, which run() would reject, so the strings are fed by hand.
TEST(GraphicsCommandParser, PayloadThatIsNotBase64LogsBothLines) {
  // In turn: a lone character, whose six bits do not fill a byte; characters outside the alphabet;
  // data after the padding; and "=" and "," in a payload, where they no longer separate keys.
  for (std::string_view body : {"Gi=1;Y", "Gi=1;!!!!", "Gi=1;YQ==YQ==", "Gi=1;a=b,c"}) {
    SCOPED_TRACE(std::string(body));
    ApcHandler apc(heapAllocator());
    LogCapture log;
    auto result = feed(apc, body);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::InvalidData);
    // The order matters: the decoder reports its own error first, then the handler reports the
    // InvalidData that end() returns.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[warn] kitty_gfx: failed to decode base64 payload data: error.Base64Invalid",
                               "[warn] terminal_apc: kitty graphics protocol error: error.InvalidData"}));
    apc.deinit();
  }
}

TEST(GraphicsCommandParser, EverythingAfterTheFirstSemicolonIsPayload) {
  ApcHandler apc(heapAllocator());
  // Fed without end(), since the parser is inspected while the string is still open.
  apc.reset();
  for (char c : std::string_view("Gi=1;a=2,b;c")) apc.put(static_cast<std::uint8_t>(c));
  // Counts the raw characters of "a=2,b;c", second semicolon included, before any decoding.
  EXPECT_EQ(apc.parser().payloadSize(), 7u);
  EXPECT_EQ(apc.parser().keys().get('i'), 1u);
  // The "a=2" behind the semicolon must not have reached the keys.
  EXPECT_FALSE(apc.parser().keys().get('a'));
  apc.deinit();
}

TEST(GraphicsCommandParser, StringsThatAreNotGraphicsCommandsDoNothing) {
  ApcHandler apc(heapAllocator());
  LogCapture log;
  // Only a capital G as the very first byte opens a graphics command; the last body has one, but
  // in second place.
  for (std::string_view body : {"", "H", "g", "Hello;a=q", "xG"}) {
    auto result = feed(apc, body);
    // Such a string is not an error: end() succeeds with an empty optional and nothing is logged.
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->has_value()) << body;
    EXPECT_EQ(apc.kind(), ApcHandler::Kind::inactive);
  }
  EXPECT_TRUE(log.lines().empty());
  apc.deinit();
}

// The limit counts raw payload bytes: the one past it abandons the command,
// which logs once and drops the rest of the string.
TEST(GraphicsCommandParser, PayloadLimit) {
  // One length exactly at the limit of 16 and one a single byte past it.
  for (std::size_t length : {16u, 17u}) {
    SCOPED_TRACE(length);
    FailingAllocator alloc(heapAllocator(), 1000);
    ApcHandler apc(alloc, 16);
    LogCapture log;
    auto result = feed(apc, "Gi=1;" + std::string(length, 'A'));
    // Holds for 17 bytes too: the failure was already logged when the byte arrived, so end()
    // reports no error, just no command.
    ASSERT_TRUE(result);
    if (length == 16) {
      ASSERT_TRUE(result->has_value());
      // The limit applies to the 16 encoded characters, which decode to 16 / 4 * 3 = 12 bytes.
      EXPECT_EQ((*result)->bytes().size(), 12u);
      EXPECT_TRUE(log.lines().empty());
      (*result)->deinit(alloc);
    } else {
      EXPECT_FALSE(result->has_value());
      EXPECT_EQ(log.lines(), std::vector<std::string>{std::string(kProtocolError) + "OutOfMemory"});
    }
    apc.deinit();
    // Checked after the command and the handler are both released, so a payload kept by either
    // would show.
    EXPECT_EQ(alloc.liveBytes(), 0u);
  }
}

TEST(GraphicsCommandParser, DefaultPayloadLimitIs65MiB) {
  ApcHandler apc(heapAllocator());
  LogCapture log;
  apc.reset();
  for (char c : std::string_view("Gi=1;")) apc.put(static_cast<std::uint8_t>(c));
  // Fills the payload exactly to the limit, which must still be accepted.
  for (std::uint64_t i = 0; i < kDefaultMaxPayloadBytes; ++i) apc.put('A');
  EXPECT_EQ(apc.kind(), ApcHandler::Kind::graphics);
  EXPECT_EQ(apc.parser().payloadSize(), kDefaultMaxPayloadBytes);
  // The byte past the limit switches the handler to ignore at once, and the log line is there
  // before end() is called.
  apc.put('A');
  EXPECT_EQ(apc.kind(), ApcHandler::Kind::ignore);
  EXPECT_EQ(log.lines(), std::vector<std::string>{std::string(kProtocolError) + "OutOfMemory"});
  auto result = apc.end();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->has_value());
  apc.deinit();
}

// With a budget of 0 the allocation fails while the payload is coming in, and the outcome is the
// same as passing the size limit: one OutOfMemory line and an empty result.
TEST(GraphicsCommandParser, OutOfMemoryAbandonsTheCommandAndFreesEverything) {
  FailingAllocator alloc(heapAllocator(), 0);
  ApcHandler apc(alloc);
  LogCapture log;
  auto result = feed(apc, "Gi=1;YWJj");
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(log.lines(), std::vector<std::string>{std::string(kProtocolError) + "OutOfMemory"});
  // Checked before deinit(), so abandoning the command must itself have freed everything.
  EXPECT_EQ(alloc.liveBytes(), 0u);
  apc.deinit();
}

// A string cut off by a new one (no end in between) leaves a parser behind;
// the next start releases its payload.
TEST(GraphicsCommandParser, ResetReleasesALeftoverParser) {
  FailingAllocator alloc(heapAllocator(), 1000);
  ApcHandler apc(alloc);
  apc.reset();
  for (char c : std::string_view("Gi=1;YWJj")) apc.put(static_cast<std::uint8_t>(c));
  // Makes sure the open string really holds memory; otherwise the zero counts below would prove
  // nothing.
  EXPECT_GT(alloc.liveBytes(), 0u);
  auto result = feed(apc, "Gi=2;YQ==");
  ASSERT_TRUE(result && result->has_value());
  // Id 2 and "a" show that neither keys nor payload of the cut-off string leaked into the new one.
  EXPECT_EQ(transmission(**result).image_id, 2u);
  EXPECT_EQ(dataOf(**result), "a");
  (*result)->deinit(alloc);
  // The handler is still alive here, so once the command is released nothing may remain from
  // either string.
  EXPECT_EQ(alloc.liveBytes(), 0u);
  // Released at deinit too.
  apc.reset();
  for (char c : std::string_view("Gi=3;YWJj")) apc.put(static_cast<std::uint8_t>(c));
  apc.deinit();
  EXPECT_EQ(alloc.liveBytes(), 0u);
}

TEST(GraphicsCommandParser, TwoHandlersDoNotInterfere) {
  ApcHandler first(heapAllocator());
  ApcHandler second(heapAllocator());
  const std::string_view a = "Ga=T,i=11,c=2;YWJj";
  const std::string_view b = "Ga=d,d=I,i=22";
  first.reset();
  second.reset();
  // The bytes alternate between the handlers, so parser state shared by the two would mix the
  // strings. The second body has 13 bytes and the first 18, so the second handler waits, still
  // open, while the first takes its payload.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    if (i < a.size()) first.put(static_cast<std::uint8_t>(a[i]));
    if (i < b.size()) second.put(static_cast<std::uint8_t>(b[i]));
  }
  auto ra = first.end();
  auto rb = second.end();
  ASSERT_TRUE(ra && ra->has_value());
  ASSERT_TRUE(rb && rb->has_value());
  // Ids 11 and 22 differ so that a value ending up in the wrong handler is noticed.
  EXPECT_EQ(transmission(**ra).image_id, 11u);
  EXPECT_EQ(display(**ra).columns, 2u);
  EXPECT_EQ(dataOf(**ra), "abc");
  EXPECT_EQ(selector(**rb).image_id, 22u);
  (*ra)->deinit(heapAllocator());
  (*rb)->deinit(heapAllocator());
  first.deinit();
  second.deinit();
}

} // namespace
} // namespace tolvik::graphics
