#pragma once
// A host terminal played on a pty pair: the slave (in raw mode) is the
// program's Tty, and a thread drains the master into a string, so that
// large writes never block and a test waits for the bytes it expects.

#include "host/tty.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvik::workspace::testing {

class FakeHost {
public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // A Tty over the slave with its writer over `writer_buffer`.
  host::Tty tty();
  // Everything the program wrote up to `marker` (which it consumes), or a
  // test failure and what arrived after a safety deadline.
  std::string takeUntil(std::string_view marker);

private:
  void drain();

  int master_ = -1;
  int slave_ = -1;
  std::vector<std::uint8_t> writer_buffer_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string bytes_;
  bool closed_ = false;
  std::thread reader_;
};

} // namespace tolvik::workspace::testing
