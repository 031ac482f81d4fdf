#include "host/event_loop.h"

#include "host/sigwinch.h"
#include "host/support/loop_support.h"
#include "host/support/pty_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

namespace tolvik::host {
namespace {

using testing::CountingAllocator;
using testing::PtyPair;

// A stand-in for the host input parser with a toy syntax, so that the
// reader's handling of every kind of result can be driven byte by byte:
//   k<c>  key <c>, text in the parser's scratch buffer
//   K<c>  key <c>, text pointing into the read bytes
//   m     a mouse press at column 4, row 2
//   <..>  a clipboard text (incomplete until ">")
//   w     an in-band size report of 7 rows, 9 columns
//   c     a capability answer
// Any other byte is consumed without a result (like a status answer).
ParseResult toyParse(std::span<const std::uint8_t> bytes, Allocator* paste_allocator,
                     KeyTextBuffer& text_buffer) noexcept {
  auto key = [](std::uint8_t c, std::string_view text) {
    Key k;
    k.codepoint = c;
    k.text = text;
    return k;
  };
  switch (bytes[0]) {
  case 'k':
    if (bytes.size() < 2) return {std::nullopt, 0};
    text_buffer[0] = static_cast<char>(bytes[1]);
    return {key(bytes[1], std::string_view(text_buffer.data(), 1)), 2};
  case 'K':
    if (bytes.size() < 2) return {std::nullopt, 0};
    return {key(bytes[1], std::string_view(reinterpret_cast<const char*>(bytes.data()) + 1, 1)), 2};
  case 'm': {
    Mouse mouse;
    mouse.col = 4;
    mouse.row = 2;
    mouse.button = MouseButton::left;
    return {mouse, 1};
  }
  case '<': {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(bytes.data(), '>', bytes.size()));
    if (end == nullptr) return {std::nullopt, 0};
    const std::size_t consumed = static_cast<std::size_t>(end - bytes.data()) + 1;
    if (paste_allocator == nullptr) return {std::nullopt, consumed};
    auto text = paste_allocator->alloc<char>(consumed - 2);
    if (!text) return {std::nullopt, consumed};
    std::memcpy(text->data(), bytes.data() + 1, consumed - 2);
    return {PasteText{*text}, consumed};
  }
  case 'w': {
    struct winsize size {};
    size.ws_row = 7;
    size.ws_col = 9;
    return {size, 1};
  }
  case 'c': return {CapabilityAnswer::cap_da1, 1};
  default: return {std::nullopt, 1};
  }
}

template <InputParser parser> class LoopFixture : public ::testing::Test {
protected:
  void SetUp() override {
    pty.setSize(30, 100, 800, 600);
    auto opened = Tty::open(buffer, pty.slavePath().c_str());
    ASSERT_TRUE(opened) << errorName(opened.error());
    tty = *opened;
  }
  void TearDown() override {
    stopReader();
    loop.deinit();
    while (loop.queue().size() > 0) {
      auto event = loop.nextEvent();
      freeEventTexts(*event, counting, heapAllocator());
    }
    EXPECT_EQ(counting.liveBytes(), 0u) << "every text is freed exactly once";
    tty.deinit();
  }

  void stopReader() {
    loop.stop();
    EXPECT_FALSE(loop.readerRunning());
  }

  Event next() {
    auto event = loop.nextEvent();
    EXPECT_TRUE(event);
    return *event;
  }
  std::string nextKeyText() {
    Event event = next();
    EXPECT_EQ(event.tag, EventTag::key_press);
    if (event.tag != EventTag::key_press || !event.key.text) return "<none>";
    std::string text(*event.key.text);
    freeEventTexts(event, counting, heapAllocator());
    return text;
  }
  void expectWinsize(unsigned short rows, unsigned short cols) {
    Event event = next();
    ASSERT_EQ(event.tag, EventTag::winsize);
    EXPECT_EQ(event.size.ws_row, rows);
    EXPECT_EQ(event.size.ws_col, cols);
  }

  PtyPair pty;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kTtyWriterBufferSize);
  Tty tty;
  CountingAllocator counting;
  HostTerminal host{heapAllocator(), nullptr, HostTerminalOptions{29, &counting}};
  EventLoop loop{tty, host, parser};
};

using EventLoopTest = LoopFixture<toyParse>;
using EventLoopWithHostParser = LoopFixture<parseInput>;

TEST_F(EventLoopTest, FirstEventIsTheTerminalsSizeThenInputInOrder) {
  pty.send("kam");
  ASSERT_TRUE(loop.start(&counting));
  Event first = next();
  ASSERT_EQ(first.tag, EventTag::winsize);
  EXPECT_EQ(first.size.ws_row, 30);
  EXPECT_EQ(first.size.ws_col, 100);
  EXPECT_EQ(first.size.ws_xpixel, 800);
  EXPECT_EQ(first.size.ws_ypixel, 600);
  EXPECT_EQ(nextKeyText(), "a");
  Event mouse = next();
  ASSERT_EQ(mouse.tag, EventTag::mouse);
  EXPECT_EQ(mouse.mouse.col, 4);
  EXPECT_EQ(mouse.mouse.row, 2);
}

TEST_F(EventLoopTest, KeyTextsAreIndependentCopies) {
  ASSERT_TRUE(loop.start(&counting));
  expectWinsize(30, 100);
  // Both texts come out of the same scratch buffer, then a text from the read
  // buffer is followed by far more input than the buffer holds.
  pty.send("kakbKx");
  pty.send(std::string(3000, '.') + "kz");
  // Wait until everything is read, so the buffers have been overwritten.
  while (loop.queue().size() < 4) std::this_thread::yield();
  EXPECT_EQ(nextKeyText(), "a");
  EXPECT_EQ(nextKeyText(), "b");
  EXPECT_EQ(nextKeyText(), "x");
  EXPECT_EQ(nextKeyText(), "z");
}

TEST_F(EventLoopTest, ASequenceSplitAcrossReadsYieldsOneEvent) {
  ASSERT_TRUE(loop.start(&counting));
  expectWinsize(30, 100);
  pty.send("kq<ab");
  EXPECT_EQ(nextKeyText(), "q"); // the reader has read up to the open sequence
  pty.send("c>kz");
  Event paste = next();
  ASSERT_EQ(paste.tag, EventTag::paste);
  EXPECT_EQ(std::string_view(paste.paste.data(), paste.paste.size()), "abc");
  freeEventTexts(paste, counting, heapAllocator());
  EXPECT_EQ(nextKeyText(), "z");
}

TEST_F(EventLoopTest, AnIncompleteSequenceThatFillsTheBufferGrowsIt) {
  ASSERT_TRUE(loop.start(&counting));
  expectWinsize(30, 100);
  pty.send("<" + std::string(5000, '.') + ">kz");
  Event paste = next();
  ASSERT_EQ(paste.tag, EventTag::paste);
  EXPECT_EQ(std::string(paste.paste.data(), paste.paste.size()), std::string(5000, '.'));
  freeEventTexts(paste, counting, heapAllocator());
  EXPECT_EQ(nextKeyText(), "z");
}

TEST_F(EventLoopTest, AnIncompleteSequenceOverTheBoundIsDropped) {
  loop.max_sequence_size = EventLoop::kReadBufferSize;
  ASSERT_TRUE(loop.start(&counting));
  expectWinsize(30, 100);
  pty.send("<" + std::string(1500, '.') + ">kz");
  // The 1024 carried bytes go; the rest parses as plain bytes, and the
  // reader neither stalls nor spins.
  EXPECT_EQ(nextKeyText(), "z");
}

TEST_F(EventLoopTest, AFailedTextAllocationDropsTheKey) {
  FailingAllocator none(heapAllocator(), 0);
  ASSERT_TRUE(loop.start(&none));
  expectWinsize(30, 100);
  pty.send("kaw");
  expectWinsize(7, 9); // the key never came
}

TEST_F(EventLoopTest, AnInBandSizeReportTakesOverFromSigwinch) {
  ASSERT_TRUE(installSigwinchHook());
  ASSERT_TRUE(loop.start(&counting));
  expectWinsize(30, 100);
  pty.send("w");
  expectWinsize(7, 9);
  EXPECT_TRUE(host.in_band_resize);
  EXPECT_FALSE(sigwinchInstalled());
  struct sigaction action {};
  ASSERT_EQ(::sigaction(SIGWINCH, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_DFL);

  // The SIGWINCH callback now posts nothing: the marker comes out first.
  EventLoop::winsizeCallback(&loop);
  ASSERT_TRUE(loop.postEvent(Event::ptyExit(42, 0)));
  Event marker = next();
  ASSERT_EQ(marker.tag, EventTag::pty_exit);
  EXPECT_EQ(marker.pty_exit.pane, 42u);
}

TEST_F(EventLoopTest, WinsizeCallbackPostsTheTerminalsCurrentSize) {
  pty.setSize(12, 34);
  EventLoop::winsizeCallback(&loop);
  expectWinsize(12, 34);
}

// A terminal that answers nothing: stop() must neither wait for it nor
// write to it (an answer arriving after the exit would land in the shell).
TEST_F(EventLoopTest, StopWakesTheReaderWithoutTheTerminal) {
  ASSERT_TRUE(loop.start(&counting));
  expectWinsize(30, 100);
  stopReader();
  ASSERT_TRUE(tty.writer.write("|"));
  ASSERT_TRUE(tty.writer.flush());
  EXPECT_EQ(pty.readUntil("|"), "");
  EXPECT_EQ(loop.queue().size(), 0u);
  // The loop starts again with a fresh wake pipe.
  ASSERT_TRUE(loop.start(&counting));
  expectWinsize(30, 100);
  stopReader();
}

TEST_F(EventLoopTest, StopWithoutAReaderWritesNothing) {
  loop.stop();
  ASSERT_TRUE(tty.writer.write("|"));
  ASSERT_TRUE(tty.writer.flush());
  EXPECT_EQ(pty.readUntil("|"), "");
}

// The descriptor is closed right after the loop stops: from then on no
// SIGWINCH may reach the loop's callback, which reads it.
TEST_F(EventLoopTest, StopRemovesTheLoopsSigwinchEntries) {
  const std::size_t before = sigwinchHandlers().count();
  ASSERT_TRUE(sigwinchHandlers().registerHandler(&loop, EventLoop::winsizeCallback));
  ASSERT_TRUE(loop.start(&counting));
  expectWinsize(30, 100);
  stopReader();
  EXPECT_EQ(sigwinchHandlers().count(), before);
  sigwinchHandlers().runAll(); // what a SIGWINCH would run
  EXPECT_EQ(loop.queue().size(), 0u);
}

TEST_F(EventLoopTest, StopEndsAReaderBlockedOnAFullQueue) {
  for (std::size_t i = 0; i < EventQueue::kCapacity; ++i) ASSERT_TRUE(loop.postEvent(Event::ptyExit(i, 0)));
  ASSERT_TRUE(loop.start(&counting));
  while (loop.queue().blockedProducers() != 1) std::this_thread::yield();
  loop.stop(); // no answer needed: the reader gives up its post
  EXPECT_FALSE(loop.readerRunning());
  EXPECT_EQ(loop.queue().size(), 512u);
}

TEST_F(EventLoopTest, AHungUpTerminalEndsTheReader) {
  ASSERT_TRUE(loop.start(&counting));
  expectWinsize(30, 100);
  pty.closeMaster();
  loop.stop();
  EXPECT_FALSE(loop.readerRunning());
}

// The reader with the real input parser, as the workspace runs it.
TEST_F(EventLoopWithHostParser, SplitMouseReportThenControlKey) {
  ASSERT_TRUE(loop.start(&counting));
  expectWinsize(30, 100);
  pty.send("\x1b[<0;10;");
  pty.send("5M\x03");
  Event mouse = next();
  ASSERT_EQ(mouse.tag, EventTag::mouse);
  EXPECT_EQ(mouse.mouse.col, 9);
  EXPECT_EQ(mouse.mouse.row, 4);
  EXPECT_EQ(mouse.mouse.button, MouseButton::left);
  EXPECT_EQ(mouse.mouse.action, MouseAction::press);
  Event key = next();
  ASSERT_EQ(key.tag, EventTag::key_press);
  EXPECT_TRUE(key.key.matches('c', Modifiers{Modifiers::ctrl}));
  freeEventTexts(key, counting, heapAllocator());
  stopReader();
  EXPECT_EQ(loop.queue().size(), 0u);
}

// A paste arrives as one event marked as pasted; one whose end marker never
// comes ends once the terminal stays quiet, and the keys after it are keys.
TEST_F(EventLoopWithHostParser, APasteIsOneEventAndAnUnendedOneEndsWhenTheTerminalGoesQuiet) {
  loop.paste_quiet_ms = 50;
  ASSERT_TRUE(loop.start(&counting));
  expectWinsize(30, 100);
  pty.send("\x1b[200~a\tb\rc\x1b[201~");
  pty.send("\x1b[200~cut off");
  for (const std::string_view want : {"a\tb\rc", "cut off"}) {
    Event paste = next();
    ASSERT_EQ(paste.tag, EventTag::paste);
    EXPECT_TRUE(paste.paste_bracketed);
    EXPECT_EQ(std::string_view(paste.paste.data(), paste.paste.size()), want);
    freeEventTexts(paste, counting, heapAllocator());
  }
  pty.send("z");
  EXPECT_EQ(nextKeyText(), "z");
}

} // namespace
} // namespace tolvik::host
