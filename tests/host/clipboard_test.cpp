// OSC 52 against a pty whose master side plays the host terminal: the exact
// bytes of a copy and of the query, and the reply's way back through the
// tty reader as one paste event (or none).

#include "host/base64.h"
#include "host/clipboard.h"

#include "host/event_loop.h"
#include "host/host_terminal.h"
#include "host/support/loop_support.h"
#include "host/support/pty_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tolvik::host {
namespace {

using testing::CountingAllocator;
using testing::PtyPair;

constexpr std::string_view kEnd = "<end>";

// The real parser, counting the reads it is called on. Within one read each
// call continues exactly where the previous one stopped; any other call is
// the first of a new read (the reader's buffer may move when it grows).
const std::uint8_t* continuation_data = nullptr; // reader thread only
std::size_t continuation_size = 0;
std::atomic<std::size_t> reads{0};

ParseResult countingParse(std::span<const std::uint8_t> bytes, Allocator* paste_allocator,
                          KeyTextBuffer& text_buffer) noexcept {
  if (bytes.data() != continuation_data || bytes.size() != continuation_size) ++reads;
  ParseResult result = parseInput(bytes, paste_allocator, text_buffer);
  continuation_data = result.consumed == 0 ? nullptr : bytes.data() + result.consumed;
  continuation_size = bytes.size() - result.consumed;
  return result;
}

class ClipboardTest : public ::testing::Test {
protected:
  void SetUp() override {
    continuation_data = nullptr;
    auto opened = Tty::open(buffer, pty.slavePath().c_str());
    ASSERT_TRUE(opened) << errorName(opened.error());
    tty = *opened;
  }
  void TearDown() override {
    loop.stop();
    loop.deinit();
    while (loop.queue().size() > 0) {
      Event event = next();
      freeEventTexts(event, counting, heapAllocator());
    }
    EXPECT_EQ(counting.liveBytes(), 0u) << "every text is freed exactly once";
    tty.deinit();
  }

  std::string written() {
    EXPECT_TRUE(tty.writer.write(kEnd));
    EXPECT_TRUE(tty.writer.flush());
    return pty.readUntil(kEnd);
  }

  void startReader() {
    ASSERT_TRUE(loop.start(&counting));
    EXPECT_EQ(next().tag, EventTag::winsize);
  }
  Event next() {
    auto event = loop.nextEvent();
    EXPECT_TRUE(event);
    return event ? *event : Event{};
  }
  // Sends `bytes` as pieces, each only once the reader has read the one
  // before, so that every piece is a read of its own. (A pty master write
  // reaches the reader whole.)
  void sendPiece(std::string_view piece) {
    const std::size_t before = reads.load();
    pty.send(piece);
    while (reads.load() == before)
      std::this_thread::yield();
  }
  // The first piece is the introducer "ESC ]": a read that ends right after
  // a lone ESC is the Escape key, however the stream goes on.
  void sendInPieces(std::string_view bytes, std::size_t piece) {
    ASSERT_EQ(bytes.substr(0, 2), "\x1b]");
    sendPiece(bytes.substr(0, 2));
    for (std::size_t at = 2; at < bytes.size(); at += piece)
      sendPiece(bytes.substr(at, piece));
  }
  // The events up to the key "z": the texts of the paste events among them.
  std::vector<std::string> pastesBeforeZ() {
    std::vector<std::string> pastes;
    for (;;) {
      Event event = next();
      if (event.tag == EventTag::paste) pastes.emplace_back(event.paste.data(), event.paste.size());
      const bool z = event.tag == EventTag::key_press && event.key.codepoint == 'z';
      freeEventTexts(event, counting, heapAllocator());
      if (z || event.tag == EventTag::quit) return pastes;
    }
  }

  PtyPair pty;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kTtyWriterBufferSize);
  Tty tty;
  CountingAllocator counting;
  HostTerminal host{heapAllocator(), nullptr, HostTerminalOptions{29, &counting}};
  EventLoop loop{tty, host, countingParse};
};

TEST_F(ClipboardTest, CopyWritesTheExactBytes) {
  struct Case {
    std::string_view text, expected;
  };
  const Case cases[] = {
      {"hi", "\x1b]52;c;aGk=\x1b\\"},
      {"abc", "\x1b]52;c;YWJj\x1b\\"},
      {"abcd", "\x1b]52;c;YWJjZA==\x1b\\"},
      {"", "\x1b]52;c;\x1b\\"},
      {"\xc3\xa9\n\x1b", "\x1b]52;c;w6kKGw==\x1b\\"}, // control bytes travel encoded
  };
  for (const Case& c : cases) {
    CountingAllocator encoder;
    host.copyToSystemClipboard(c.text, encoder, tty.writer);
    EXPECT_EQ(written(), c.expected) << c.text;
    EXPECT_EQ(encoder.allocations(), c.text.empty() ? 0u : 1u);
    EXPECT_EQ(encoder.liveBytes(), 0u) << "the encoded text is freed";
  }
}

TEST_F(ClipboardTest, ACopyWhoseEncodingCannotBeAllocatedWritesNothing) {
  FailingAllocator failing(heapAllocator(), 0);
  host.copyToSystemClipboard("hi", failing, tty.writer);
  EXPECT_EQ(written(), "");
}

TEST_F(ClipboardTest, TheQueryIsWrittenOnlyWithAClipboardAllocator) {
  host.requestSystemClipboard(tty.writer);
  EXPECT_EQ(written(), "\x1b]52;c;?\x1b\\");
  HostTerminal without(heapAllocator(), nullptr, HostTerminalOptions{29, nullptr});
  without.requestSystemClipboard(tty.writer);
  EXPECT_EQ(written(), "");
}

TEST_F(ClipboardTest, ACopiedTextComesBackAsOnePasteEvent) {
  // The terminal answers the query with what was copied before.
  startReader();
  const std::string text = "first line\nsecond line \xe2\x9c\x93";
  host.copyToSystemClipboard(text, heapAllocator(), tty.writer);
  const std::string copy = written();
  host.requestSystemClipboard(tty.writer);
  EXPECT_EQ(written(), kClipboardQuery);
  pty.send(copy + "z");
  EXPECT_EQ(pastesBeforeZ(), std::vector<std::string>{text});
}

TEST_F(ClipboardTest, ALongReplySplitOverManyReadsIsOnePasteEvent) {
  startReader();
  std::string text;
  for (int i = 0; text.size() < 700; ++i)
    text += "line " + std::to_string(i) + "\n";
  host.copyToSystemClipboard(text, heapAllocator(), tty.writer);
  const std::string reply = written();
  ASSERT_LT(reply.size(), EventLoop::kReadBufferSize) << "the whole reply fits the reader's buffer";
  sendInPieces(reply, 7);
  pty.send("z");
  EXPECT_EQ(pastesBeforeZ(), std::vector<std::string>{text});
}

TEST_F(ClipboardTest, RepliesAndWhatTheyYield) {
  struct Case {
    const char* name;
    std::string_view reply;
    std::vector<std::string> pastes;
    bool bytewise = true; // also fed a byte per read
  };
  const Case cases[] = {
      {"ST", "\x1b]52;c;aGk=\x1b\\", {"hi"}},
      {"BEL", "\x1b]52;c;aGk=\x07", {"hi"}},
      {"empty payload", "\x1b]52;c;\x1b\\", {""}},
      // (byte by byte the second ESC would be read alone: the Escape key)
      {"two in a row", "\x1b]52;c;YQ==\x07\x1b]52;c;Yg==\x07", {"a", "b"}, false},
      {"length not a multiple of 4", "\x1b]52;c;aGk\x07", {}},
      {"outside the alphabet", "\x1b]52;c;aG*=\x07", {}},
      {"other selection", "\x1b]52;p;aGk=\x07", {}},
      {"no selection", "\x1b]52;;aGk=\x07", {}},
      {"other command", "\x1b]53;c;aGk=\x07", {}},
      {"no command", "\x1b];c;aGk=\x07", {}},
  };
  startReader();
  for (const Case& c : cases) {
    pty.send(std::string(c.reply) + "z");
    EXPECT_EQ(pastesBeforeZ(), c.pastes) << c.name;
    if (!c.bytewise) continue;
    sendInPieces(c.reply, 1);
    pty.send("z");
    EXPECT_EQ(pastesBeforeZ(), c.pastes) << c.name << ", byte by byte";
  }
}

TEST_F(ClipboardTest, AReplyLongerThanTheReadBufferArrivesWhole) {
  startReader();
  const std::string text(3000, 'Q');
  std::string encoded(base64EncodedLength(text.size()), '\0');
  encoded.resize(base64Encode(text, encoded));
  sendInPieces("\x1b]52;c;" + encoded + "\x1b\\", 100);
  pty.send("\x1b]52;c;aGk=\x1b\\z");
  EXPECT_EQ(pastesBeforeZ(), (std::vector<std::string>{text, "hi"}));
}

TEST_F(ClipboardTest, AReplyOverTheBoundIsSkippedWholeAndReadingGoesOn) {
  loop.max_sequence_size = EventLoop::kReadBufferSize;
  startReader();
  // Sent whole: the reader takes it 1024 bytes at a time.
  pty.send("\x1b]52;c;" + std::string(3000, 'Q') + "\x1b\\\x1b]52;c;aGk=\x1b\\z");
  // Nothing of the dropped reply may arrive as typed keys: only the next
  // reply and the final key come through.
  std::vector<std::string> seen;
  for (;;) {
    Event event = next();
    if (event.tag == EventTag::paste) seen.emplace_back(event.paste.data(), event.paste.size());
    if (event.tag == EventTag::key_press) seen.push_back("key:" + std::to_string(event.key.codepoint));
    const bool z = event.tag == EventTag::key_press && event.key.codepoint == 'z';
    freeEventTexts(event, counting, heapAllocator());
    if (z || event.tag == EventTag::quit) break;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"hi", "key:122"}));
}

TEST_F(ClipboardTest, AReplyWhoseTextCannotBeAllocatedYieldsNothing) {
  FailingAllocator failing(heapAllocator(), 0);
  HostTerminal refusing(heapAllocator(), nullptr, HostTerminalOptions{29, &failing});
  EventLoop refusing_loop(tty, refusing);
  ASSERT_TRUE(refusing_loop.start(&failing));
  auto size = refusing_loop.nextEvent();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->tag, EventTag::winsize);
  pty.send("\x1b]52;c;aGk=\x1b\\\x1b[?1;2c");
  // Nothing comes of the reply; an event from the input after it shows that
  // the reader has gone past it.
  pty.send("\x1b[48;1;2t");
  auto after = refusing_loop.nextEvent();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->tag, EventTag::winsize);
  EXPECT_EQ(failing.liveBytes(), 0u);
  refusing_loop.stop();
}

} // namespace
} // namespace tolvik::host
