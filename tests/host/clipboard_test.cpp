// OSC 52 against a pty whose master side plays the host terminal: the exact
// bytes of a copy and of the query, and the reply's way back through the
// tty reader as one paste event (or none).

#include "host/base64.h"
#include "host/clipboard.h"

#include "host/event_loop.h"
#include "host/host_terminal.h"
#include "host/support/loop_support.h"
#include "host/support/pty_pair.h"
#include "host/support/reader_feed.h"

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

class ClipboardTest : public ::testing::Test {
protected:
  void SetUp() override {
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
  EventLoop loop{tty, host};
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

// However a reply is split across reads, it arrives as one paste event and
// what follows it is parsed normally. The reader's byte handling is driven
// without a terminal here, so every split is exact.
TEST(ClipboardReply, ArrivesWholeHoweverItIsSplitAcrossReads) {
  std::string lines;
  for (int i = 0; lines.size() < 700; ++i) lines += "line " + std::to_string(i) + "\n";
  auto reply = [](std::string_view text) {
    std::string encoded(base64EncodedLength(text.size()), '\0');
    encoded.resize(base64Encode(text, encoded));
    return "\x1b]52;c;" + encoded + "\x1b\\";
  };
  const std::string long_text(3000, 'Q'); // longer than the reader's 1024 bytes
  struct Case {
    const char* name;
    std::string reply;
    std::vector<std::string> pastes;
  };
  const Case cases[] = {
      {"ST", "\x1b]52;c;aGk=\x1b\\", {"paste hi"}},
      {"BEL", "\x1b]52;c;aGk=\x07", {"paste hi"}},
      {"empty payload", "\x1b]52;c;\x1b\\", {"paste "}},
      {"two in a row", "\x1b]52;c;YQ==\x07\x1b]52;c;Yg==\x07", {"paste a", "paste b"}},
      {"length not a multiple of 4", "\x1b]52;c;aGk\x07", {}},
      {"outside the alphabet", "\x1b]52;c;aG*=\x07", {}},
      {"other selection", "\x1b]52;p;aGk=\x07", {}},
      {"no selection", "\x1b]52;;aGk=\x07", {}},
      {"other command", "\x1b]53;c;aGk=\x07", {}},
      {"no command", "\x1b];c;aGk=\x07", {}},
      {"lines", reply(lines), {"paste " + lines}},
      {"longer than the read buffer",
       reply(long_text) + "\x1b]52;c;aGk=\x1b\\",
       {"paste " + long_text, "paste hi"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected = c.pastes;
    expected.push_back("key 122 z");
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{100}, std::size_t{4096}}) {
      CountingAllocator counting;
      EXPECT_EQ(testing::readerItems(c.reply + "z", chunk, counting), expected)
          << c.name << ", reads of " << chunk;
      EXPECT_EQ(counting.liveBytes(), 0u);
    }
  }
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
