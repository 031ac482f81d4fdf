#pragma once
// The loop over the workspace's events: the queue, the tty reader thread that
// turns the host terminal's input into events, and the stop protocol.
//
// Threads: the main thread is the only consumer (nextEvent) and the only one
// that writes to the terminal; the tty reader reads the Tty's descriptor and
// posts; pane readers and the SIGWINCH dispatcher post too.

#include "core/allocator.h"
#include "host/event.h"
#include "host/event_queue.h"
#include "host/host_terminal.h"
#include "host/input_parser.h"
#include "host/input_reader.h"
#include "host/read_buffer.h"
#include "host/tty.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <pthread.h>
#include <span>
#include <sys/types.h>

namespace tolvik::host {

class EventLoop {
public:
  // The reader reads at most this many bytes at a time, carried-over bytes of
  // an incomplete sequence included ...
  static constexpr std::size_t kReadBufferSize = ReadBuffer::kInlineSize;
  // ... unless one incomplete sequence fills them: then its buffer grows up to
  // this bound (clipboard replies can be long), allocated with the paste
  // allocator. A longer sequence is dropped.
  static constexpr std::size_t kMaxSequenceSize = 16u << 20;

  EventLoop(Tty& tty, HostTerminal& host, InputParser parser = parseInput) noexcept
      : tty_(&tty), host_(&host), parser_(parser) {}
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop() { deinit(); }

  // Starts the tty reader. Key and clipboard texts of the events it posts are
  // allocated with `paste_allocator` (the workspace passes the host
  // terminal's `system_clipboard_allocator`); without one, clipboard replies
  // produce nothing and keys with text are dropped.
  // Errors: `SystemResources` (thread), `Unexpected`.
  Result<void> start(Allocator* paste_allocator) noexcept;

  // Blocks while the queue is full. Any thread.
  Result<void> postEvent(const Event& event) noexcept;
  // The oldest event; blocks while there is none. Main thread only.
  Result<Event> nextEvent() noexcept;

  // Removes the loop's SIGWINCH entries, then ends the reader: wakes its
  // wait through the wake pipe (the terminal is not involved) and joins.
  // Writes nothing to the terminal. Afterwards no thread touches the loop or
  // the terminal's descriptor, which may then be closed. Idempotent.
  void stop() noexcept;
  // The same as stop().
  void deinit() noexcept;

  // SIGWINCH callback (context = the loop): posts the size read from the
  // terminal, unless sizes come in band.
  static void winsizeCallback(void* context) noexcept;

  // A bracketed paste whose end marker has not come ends when the terminal
  // sends nothing for this long.
  static constexpr int kPasteQuietMs = 1000;

  // Set before start(); tests use small bounds.
  std::size_t max_sequence_size = kMaxSequenceSize;
  int paste_quiet_ms = kPasteQuietMs;

  bool readerRunning() const noexcept { return reader_.has_value(); }
  EventQueue& queue() noexcept { return queue_; }

private:
  static void* readerEntry(void* context) noexcept;
  void readerRun(Allocator* paste_allocator) noexcept;
  // Waits for terminal input or for stop(), at most `timeout_ms` (-1: no
  // bound); the bytes read, 0 once the terminal hung up, -1 after a failure
  // or when stop() woke it, kQuiet when the time ran out.
  static constexpr ssize_t kQuiet = -2;
  ssize_t readInput(std::uint8_t* into, std::size_t room, int timeout_ms) noexcept;
  void closeWakePipe() noexcept;
  // Acts on what the parser recognised; false when the reader must end.
  bool handleInput(const ParseResult& result, Allocator* paste_allocator) noexcept;
  Result<void> postFromReader(const Event& event) noexcept;

  Tty* tty_;
  HostTerminal* host_;
  InputParser parser_;
  EventQueue queue_;
  std::optional<pthread_t> reader_;
  Allocator* paste_allocator_ = nullptr;
  // Set by stop(): the reader ends at its next look, and a reader blocked on
  // a full queue gives up (nobody would ever take its event).
  std::atomic<bool> quit_requested_{false};
  // Set while stop() removes the SIGWINCH entries: a callback blocked on a
  // full queue gives up.
  std::atomic<bool> closing_{false};
  // The reader waits on the terminal and on the read end; stop() writes a
  // byte to the other. Both non-blocking, open while a reader runs.
  int wake_fds_[2] = {-1, -1};
};

} // namespace tolvik::host
