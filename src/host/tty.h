#pragma once
// The program's hold on the terminal it runs in: "/dev/tty" (never the
// standard streams) in raw mode, with the attributes it had before, and the
// buffered writer through which every byte for the host terminal leaves.

#include "core/expected.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <termios.h>

namespace tolvik::host {

inline constexpr const char* kTtyPath = "/dev/tty";
// Size of the writer buffer the caller supplies.
inline constexpr std::size_t kTtyWriterBufferSize = 65536;

// Raw mode keeps every input flag but these (INPCK among the kept ones) ...
inline constexpr tcflag_t kRawInputMask = 0xfffffa14;
// ... and every local flag but ECHO, ECHONL, ICANON, ISIG and IEXTEN.
inline constexpr tcflag_t kRawLocalMask = 0xffff7fb4;

// Bytes collect in a caller-supplied buffer; a write that does not fit drains
// the buffer to the file first (and goes straight to the file when it is
// larger than the whole buffer). Every failure is `WriteFailed`. Main thread
// only.
class TtyWriter {
public:
  TtyWriter() = default;
  TtyWriter(int fd, std::span<std::uint8_t> buffer) noexcept : fd_(fd), buffer_(buffer) {}

  Result<void> write(std::span<const std::uint8_t> bytes) noexcept;
  Result<void> write(std::string_view text) noexcept;
  Result<void> flush() noexcept;

  std::size_t buffered() const noexcept { return used_; }
  int fd() const noexcept { return fd_; }

private:
  Result<void> writeToFile(const std::uint8_t* bytes, std::size_t size) noexcept;

  int fd_ = -1;
  std::span<std::uint8_t> buffer_;
  std::size_t used_ = 0;
};

struct Tty {
  int fd = -1;
  struct termios saved_attributes {};
  TtyWriter writer;

  // Opens `path` (the controlling terminal unless a test names another)
  // for reading and writing, saves its attributes and switches it to raw
  // mode. `writer_buffer` (kTtyWriterBufferSize bytes) must outlive the Tty.
  // Errors: the error of opening the file (`NoDevice` when the process has no
  // controlling terminal), `NotATerminal`, `ProcessOrphaned`, `Unexpected`.
  // On failure the descriptor is closed again and nothing has been written.
  static Result<Tty> open(std::span<std::uint8_t> writer_buffer, const char* path = kTtyPath) noexcept;

  // On a normal exit, after the restore sequence: reads and drops what the
  // terminal still sends (late answers to queries) until it has been quiet
  // for kLateAnswerQuietMs, for at most kLateAnswerMaxMs.
  static constexpr int kLateAnswerQuietMs = 20;
  static constexpr int kLateAnswerMaxMs = 100;
  void discardLateAnswers() noexcept;

  // Puts the saved attributes back in force (discarding unread input),
  // disarms the emergency restore when it was armed for this terminal, and
  // closes the descriptor. The last use of the terminal: call it after the
  // restore sequence has been flushed.
  void deinit() noexcept;
};

// The raw attributes derived from `attributes`.
struct termios rawAttributes(const struct termios& attributes) noexcept;

} // namespace tolvik::host
