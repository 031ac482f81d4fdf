// Terminal panes with a real shell: events carry the pane's slot and
// generation, a stopped reader posts nothing, exited shells are reaped, and
// writes to a shell that reads nothing never block.

#include "workspace/pane.h"
#include "workspace/pty_reader.h"

#include "host/event_loop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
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
  for (std::size_t i = 0; i < host::EventQueue::kCapacity; ++i) ASSERT_TRUE(l.loop.postEvent(host::Event::ptyExit(99, 0)));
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

TEST(TerminalPane, WritesToAShellThatReadsNothingNeverBlockAndKeepTheirOrder) {
  Loop l;
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios raw {};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  Pane pane;
  pane.master_fd = master;
  pane.startPtyReader(l.loop, 0);
  ASSERT_NE(pane.reader, nullptr);
  // Far more than the pty and the outgoing buffer hold, in numbered chunks.
  std::string sent;
  for (int i = 0; i < 4000; ++i) {
    const std::string chunk = "<" + std::to_string(i) + std::string(90, '.') + ">";
    pane.writePty(chunk);
    sent += chunk;
  }
  // What arrives is a prefix of what was sent, whole chunks, and bounded.
  ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);
  std::string got;
  std::size_t last_size = static_cast<std::size_t>(-1);
  ASSERT_TRUE(waitFor([&] {
    char chunk[65536];
    for (ssize_t n; (n = ::read(slave, chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
    std::lock_guard lock(pane.reader->outbox.mutex);
    const bool settled = pane.reader->outbox.len == 0 && got.size() == last_size;
    last_size = got.size();
    return settled;
  }));
  ASSERT_FALSE(got.empty());
  EXPECT_LT(got.size(), sent.size());
  EXPECT_EQ(sent.compare(0, got.size(), got), 0);
  EXPECT_EQ(got.back(), '>');
  pane.stopPtyReader();
  pane.master_fd = -1;
  ::close(master);
  ::close(slave);
}

TEST(PtyOutbox, KeepsWholeWritesOnlyAndItsBound) {
  auto box = std::make_unique<PtyOutbox>();
  EXPECT_EQ(box->append(std::string(kPtyOutgoingMax - 3, 'a')), 0u);
  EXPECT_EQ(box->append("bcde"), 4u); // does not fit: dropped whole
  EXPECT_EQ(box->append("bcd"), 0u);
  EXPECT_EQ(box->len, kPtyOutgoingMax);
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
