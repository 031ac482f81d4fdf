#include "host/sigwinch.h"

#include "host/event_loop.h"
#include "host/support/pty_pair.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

namespace tolvik::host {
namespace {

using testing::PtyPair;

TEST(SigwinchHandlers, HoldsEightEntriesAndRunsThemInRegistrationOrder) {
  SigwinchHandlers table;
  struct Recorder {
    std::vector<int>* calls;
    int id;
  };
  std::vector<int> calls;
  std::vector<Recorder> recorders;
  for (int i = 0; i < 9; ++i) recorders.push_back(Recorder{&calls, i});
  auto record = [](void* context) noexcept {
    auto* r = static_cast<Recorder*>(context);
    r->calls->push_back(r->id);
  };
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(table.registerHandler(&recorders[static_cast<std::size_t>(i)], record));
  auto ninth = table.registerHandler(&recorders[8], record);
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error(), Error::OutOfMemory);

  table.runAll();
  EXPECT_EQ(calls, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

  table.unregisterHandler(&recorders[3]);
  EXPECT_EQ(table.count(), 7u);
  calls.clear();
  table.runAll();
  EXPECT_EQ(calls, (std::vector<int>{0, 1, 2, 4, 5, 6, 7}));
}

TEST(SigwinchHook, InstallsHandlerWithEmptyMaskAndNoRestartOnce) {
  ASSERT_TRUE(installSigwinchHook());
  ASSERT_TRUE(installSigwinchHook()); // a second call changes nothing
  struct sigaction action {};
  ASSERT_EQ(::sigaction(SIGWINCH, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, &handleSigwinch);
  EXPECT_EQ(action.sa_flags & static_cast<int>(SA_RESTART | SA_SIGINFO | SA_RESETHAND), 0);
  for (int s = 1; s < NSIG; ++s) EXPECT_EQ(sigismember(&action.sa_mask, s), 0) << s;
}

// The terminal's size changes while the main thread is inside the queue
// (holding its mutex, or with every slot taken): the signal is taken on the
// main thread itself, so anything in signal context that waited for the
// queue would never return.
class SigwinchDelivery : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(installSigwinchHook());
    auto opened = Tty::open(buffer, pty.slavePath().c_str());
    ASSERT_TRUE(opened);
    tty = *opened;
    ASSERT_TRUE(sigwinchHandlers().registerHandler(&loop, EventLoop::winsizeCallback));
    pty.setSize(33, 77);
  }
  void TearDown() override {
    loop.deinit(); // unregisters the callback
    tty.deinit();
  }

  void expectSize(const Event& event) {
    ASSERT_EQ(event.tag, EventTag::winsize);
    EXPECT_EQ(event.size.ws_row, 33);
    EXPECT_EQ(event.size.ws_col, 77);
  }

  PtyPair pty;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kTtyWriterBufferSize);
  Tty tty;
  HostTerminal host{heapAllocator(), nullptr, {}};
  EventLoop loop{tty, host};
};

TEST_F(SigwinchDelivery, RaisedWhileTheMainThreadHoldsTheQueueMutex) {
  {
    auto held = loop.queue().holdForTesting();
    ASSERT_EQ(::raise(SIGWINCH), 0); // returns: signal context took no lock
  }
  auto event = loop.nextEvent();
  ASSERT_TRUE(event);
  expectSize(*event);
}

TEST_F(SigwinchDelivery, RaisedWhileTheQueueIsFull) {
  for (std::size_t i = 0; i < EventQueue::kCapacity; ++i) ASSERT_TRUE(loop.postEvent(Event::ptyExit(i, 0)));
  ASSERT_EQ(::raise(SIGWINCH), 0); // returns: signal context did not wait for room
  for (std::size_t i = 0; i < EventQueue::kCapacity; ++i) {
    auto event = loop.nextEvent();
    ASSERT_TRUE(event);
    ASSERT_EQ(event->tag, EventTag::pty_exit);
    EXPECT_EQ(event->pty_exit.pane, i);
  }
  auto event = loop.nextEvent();
  ASSERT_TRUE(event);
  expectSize(*event);
}

TEST_F(SigwinchDelivery, DeinitReleasesACallbackBlockedOnAFullQueue) {
  for (std::size_t i = 0; i < EventQueue::kCapacity; ++i) ASSERT_TRUE(loop.postEvent(Event::ptyExit(i, 0)));
  ASSERT_EQ(::raise(SIGWINCH), 0);
  while (loop.queue().blockedProducers() != 1) std::this_thread::yield();
  loop.deinit(); // would wait forever on the table lock if the post kept waiting
  EXPECT_EQ(sigwinchHandlers().count(), 0u);
}

} // namespace
} // namespace tolvik::host
