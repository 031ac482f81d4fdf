// Terminal panes with a real shell: events carry the pane's slot and
// generation, a stopped reader posts nothing, exited shells are reaped, and
// writes to a shell that reads nothing never block, and every unit reaches
// it whole or not at all.

#include "workspace/pane/pane.h"
#include "workspace/pane/support/pane_fixture.h"
#include "workspace/shell/pty_reader.h"

#include "host/event_loop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tolvik::workspace {
namespace {

struct Loop {
  host::Tty tty;
  host::HostTerminal host{heapAllocator(), nullptr, host::HostTerminalOptions{}};
  host::EventLoop loop{tty, host};
  ~Loop() { drain(); }
  // Takes every queued event; returns the pty events of `slot`.
  std::vector<host::Event> drain() {
    std::vector<host::Event> seen;
    while (loop.queue().size() > 0) {
      auto event = loop.queue().pop();
      seen.push_back(*event);
      host::freeEventTexts(*event, heapAllocator(), ptyOutputAllocator());
    }
    return seen;
  }
};

bool waitFor(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // polling interval
  }
  return true;
}

TEST(TerminalPane, OutputAndExitCarryTheSlotAndGenerationAndTheShellIsReaped) {
  Loop l;
  auto made = Pane::spawnTerminal(heapAllocator(), 40, 10, nullptr);
  ASSERT_TRUE(made);
  Pane* pane = *made;
  EXPECT_EQ(pane->terminal.cols, 40);
  pane->generation = 77;
  pane->startPtyReader(l.loop, 5);
  ASSERT_NE(pane->reader, nullptr);
  pane->writePty("exit\r");
  bool output = false, exited = false;
  ASSERT_TRUE(waitFor([&] {
    auto event = l.loop.queue().pop();
    if (event->tag == host::EventTag::pty_output) {
      EXPECT_EQ(event->pty_output.pane, 5u);
      EXPECT_EQ(event->pty_output.generation, 77u);
      EXPECT_LE(event->pty_output.bytes.size(), host::kPtyOutputMax);
      output = true;
    } else if (event->tag == host::EventTag::pty_exit) {
      EXPECT_EQ(event->pty_exit.pane, 5u);
      EXPECT_EQ(event->pty_exit.generation, 77u);
      exited = true;
    }
    host::freeEventTexts(*event, heapAllocator(), ptyOutputAllocator());
    return exited;
  }));
  EXPECT_TRUE(output);
  const pid_t pid = pane->child_pid;
  pane->deinit(heapAllocator());
  Pane::destroy(heapAllocator(), pane);
  // The reader waited for the exit, so the release reaped the shell.
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(TerminalPane, AStoppedReaderPostsNothingEvenWhenTheQueueIsFull) {
  Loop l;
  for (std::size_t i = 0; i < host::EventQueue::kCapacity; ++i)
    ASSERT_TRUE(l.loop.postEvent(host::Event::ptyExit(99, 0)));
  auto made = Pane::spawnTerminal(heapAllocator(), 20, 5, nullptr);
  ASSERT_TRUE(made);
  Pane* pane = *made;
  pane->startPtyReader(l.loop, 2);
  // The shell's prompt leaves the reader blocked on the full queue.
  ASSERT_TRUE(waitFor([&] { return l.loop.queue().blockedProducers() == 1; }));
  pane->deinit(heapAllocator()); // returns: the blocked post gave up
  Pane::destroy(heapAllocator(), pane);
  for (const host::Event& event : l.drain()) {
    EXPECT_EQ(event.tag, host::EventTag::pty_exit);
    EXPECT_EQ(event.pty_exit.pane, 99u);
  }
}

// A raw pty pair whose master is the pane's, read by the test.
struct RawPty {
  int master = -1;
  int slave = -1;
  RawPty() {
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios raw {};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);
  }
  ~RawPty() {
    ::close(master);
    ::close(slave);
  }
  // Reads what arrives until the pane's queue is empty and nothing more
  // comes (a deadline fails the test).
  std::string drain(Pane& pane) {
    std::string got;
    std::size_t last_size = static_cast<std::size_t>(-1);
    EXPECT_TRUE(waitFor([&] {
      static char chunk[1 << 16];
      for (ssize_t n; (n = ::read(slave, chunk, sizeof chunk)) > 0;)
        got.append(chunk, static_cast<std::size_t>(n));
      std::lock_guard lock(pane.reader->outbox.mutex);
      const bool settled = pane.reader->outbox.len == 0 && got.size() == last_size;
      last_size = got.size();
      return settled;
    }));
    return got;
  }
};

// A pane over a raw pty with its reader running; the test reads the slave.
struct WritingPane : ::testing::Test {
  Loop l;
  RawPty pty;
  Pane& pane = *testing::makePane(heapAllocator(), 1, 1);
  void SetUp() override {
    pane.master_fd = pty.master;
    pane.startPtyReader(l.loop, 0);
    ASSERT_NE(pane.reader, nullptr);
  }
  void TearDown() override {
    pane.stopPtyReader();
    pane.master_fd = -1; // the pty's own to close
    testing::releasePane(heapAllocator(), &pane);
  }
};

// The shell reads nothing while far more than the pty holds is written: no
// write blocks, every unit waits whole, and all arrive in order once it reads.
TEST_F(WritingPane, WritesToAShellThatReadsNothingNeverBlockAndArriveWholeInOrder) {
  std::string sent;
  for (int i = 0; i < 4000; ++i) {
    const std::string chunk = "<" + std::to_string(i) + std::string(90, '.') + ">";
    pane.writePty(chunk);
    sent += chunk;
  }
  // An executed text in parts (alignment, text, carriage return), larger
  // than the pty's buffer.
  const std::string text(300 * 1024, 'x');
  const std::string_view unit[] = {"\r\r", text, "\r"};
  pane.writePty(unit);
  sent += "\r\r" + text + "\r";
  EXPECT_TRUE(pty.drain(pane) == sent);
}

// A unit that would take the queue past its bound is refused whole, whatever
// its parts; units that fit still go, behind what waits.
TEST_F(WritingPane, AUnitPastTheBoundIsRefusedWholeAndLaterOnesStillGo) {
  const std::string queued(64 * 1024, 'q'); // more than the pty takes at once
  pane.writePty(queued);
  // A paste of the largest text a file pane holds, between its markers, fits
  // behind it; a second one does not and leaves no unmatched start.
  const std::string text(Pane::kMaxFileBytes, 'p');
  const std::string_view paste[] = {"\x1b[200~", text, "\x1b[201~"};
  pane.writePty(paste);
  pane.writePty(paste);
  pane.writePty("k");
  const std::string got = pty.drain(pane);
  const std::string expected = queued + "\x1b[200~" + text + "\x1b[201~" + "k";
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the refused paste left bytes behind";
  // Drained, the queue takes such a unit again.
  pane.writePty(paste);
  EXPECT_EQ(pty.drain(pane).size(), text.size() + 12);
}

TEST(PtyOutbox, ReservesUpToItsBoundAndKeepsTheOrderAcrossTheRingsEnd) {
  auto box = std::make_unique<PtyOutbox>();
  EXPECT_FALSE(box->reserve(kPtyQueuedMax + 1));
  ASSERT_TRUE(box->reserve(10));
  const std::string_view unit[] = {"abc", "defgh"};
  box->append(unit, 2); // the two bytes written at once are skipped
  ASSERT_EQ(box->len, 6u);
  EXPECT_EQ(std::string_view(box->ring.data(), box->len), "cdefgh");
  // The same bytes wrapped around the ring's end, then the ring grown: they
  // stay in order at its front.
  box->head = box->ring.size() - 2;
  std::memcpy(box->ring.data() + box->head, "cd", 2);
  std::memcpy(box->ring.data(), "efgh", 4);
  ASSERT_TRUE(box->reserve(box->ring.size()));
  EXPECT_EQ(std::string_view(box->ring.data(), box->len), "cdefgh");
  EXPECT_FALSE(box->reserve(kPtyQueuedMax - box->len + 1));
  EXPECT_TRUE(box->reserve(kPtyQueuedMax - box->len));
}

TEST(TerminalPane, AnswersDeviceAttributesAsTheWorkspaceDoes) {
  emulation::Terminal terminal;
  emulation::StreamHandler handler(terminal, heapAllocator());
  const auto da = Pane::deviceAttributesCallback(handler);
  EXPECT_EQ(da.primary.conformance_level, 62);
  ASSERT_EQ(da.primary.features.size(), 1u);
  EXPECT_EQ(da.primary.features[0], 22);
  EXPECT_EQ(da.secondary.device_type, 1);
  EXPECT_EQ(da.secondary.firmware_version, 0);
  EXPECT_EQ(da.secondary.rom_cartridge, 0);
  EXPECT_EQ(da.tertiary.unit_id, 0u);
}

} // namespace
} // namespace tolvik::workspace
