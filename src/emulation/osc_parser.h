#pragma once
// The parser of one OSC string (the bytes between ESC ] and its terminator).
// It reads the OSC number byte by byte over the prefixes of the numbers it
// knows, captures the rest of the string unread, and at the end hands the
// captured text to the builder of that number. It knows nothing of the
// terminal: the command it returns is applied by its caller.
//
// Capture buffers:
//   fixed       2048 bytes inside the parser: titles, paths, links, prompts,
//               colours. Never allocates.
//   allocating  clipboard (52, 5522) and text sizing (66): starts at 2048
//               bytes from the allocator and doubles up to a per-number
//               limit; past it the string is dropped, as a full fixed
//               buffer drops it, so an unterminated string cannot make the
//               pane hold everything it reads.

#include "core/allocator.h"
#include "emulation/osc_command.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tolvik::emulation {

struct OscParser {
  // The OSC number read so far (printed by its digits, see stateName).
  enum class State : std::uint8_t {
    start = 0,
    invalid = 1,
    n0 = 2,
    n1,
    n2,
    n3,
    n4,
    n5,
    n6,
    n7,
    n8,
    n9,
    n30 = 12,
    n300 = 13,
    n3008 = 14,
    n10 = 15,
    n11,
    n12,
    n13,
    n14,
    n15,
    n16,
    n17,
    n18,
    n19,
    n21 = 25,
    n22 = 26,
    n52 = 27,
    n55 = 28,
    n66 = 29,
    n77 = 30,
    n104 = 31,
    n110 = 32,
    n111,
    n112,
    n113,
    n114,
    n115,
    n116,
    n117,
    n118,
    n119,
    n133 = 42,
    n552 = 43,
    n777 = 44,
    n1337 = 45,
    n5522 = 46,
  };
  static constexpr std::size_t kStateCount = 47;

  static constexpr std::size_t kFixedCapacity = 2048;
  // Room for clipboard texts of several MiB (base64 grows them by a third).
  static constexpr std::size_t kClipboardCaptureLimit = std::size_t{8} << 20;
  // Just above the 4096-byte payload that text sizing accepts, leaving room
  // for its metadata, so an over-long payload is still reported as such.
  static constexpr std::size_t kTextSizingCaptureLimit = 4096 + 512;

  struct Writer {
    enum class Kind : std::uint8_t { none, fixed, allocating };
    Kind kind = Kind::none;
    char* heap = nullptr;      // allocating only
    std::size_t len = 0;       // bytes captured, an appended NUL included
    std::size_t capacity = 0;  // of the current buffer
    std::size_t limit = 0;     // the buffer never grows past this
    bool nul_appended = false; // the last captured byte is the builder's NUL
  };

  Allocator* alloc = nullptr; // optional; survives resets
  Writer writer{};
  OscCommand command{};
  State state = State::start;
  OscTerminator terminator = OscTerminator::st; // of the string being ended
  std::array<char, kFixedCapacity> fixed{};

  explicit OscParser(Allocator* allocator) noexcept : alloc(allocator) {}
  OscParser(const OscParser&) = delete;
  OscParser& operator=(const OscParser&) = delete;
  // Takes over the capture in progress; the command last returned by the
  // source is released, as a reset would release it.
  OscParser(OscParser&& other) noexcept;
  OscParser& operator=(OscParser&& other) noexcept;
  ~OscParser() { deinit(); }

  // Ready for a new string: releases the allocating capture and the request
  // storage of the last command; `alloc` stays.
  void reset() noexcept;
  // One data byte of the string (0x20..0xFF).
  void next(std::uint8_t c) noexcept;
  // Data bytes of the string (each 0x20..0xFF), with the result of `next`
  // for each in turn: the number is still read byte by byte, the capture
  // copied in blocks.
  void nextRun(const std::uint8_t* data, std::size_t len) noexcept;
  // Finishes the string ended by `terminator_byte` (BEL, ESC, CAN or SUB).
  // The command stays valid until the next reset; null: no command.
  OscCommand* end(std::uint8_t terminator_byte) noexcept;
  // Releases what reset releases. The parser may be reset and used again.
  void deinit() noexcept;

  // For the builders: the captured text without an appended NUL (empty when
  // nothing was captured). A NUL append may move it: take it afterwards.
  std::span<char> text() noexcept;
  // Appends one NUL through the capture so the text can be handed on
  // NUL-terminated; false when the buffer is full or cannot grow.
  bool appendNul() noexcept;

  static std::string_view stateName(State state) noexcept;

private:
  char* buffer() noexcept { return writer.kind == Writer::Kind::allocating ? writer.heap : fixed.data(); }
  bool append(char c) noexcept;
  bool grow() noexcept;
  void startCapture(bool growable, std::size_t limit) noexcept;
  void releaseCommand() noexcept;
  void releaseCapture() noexcept;
  OscCommand* build() noexcept;
};

} // namespace tolvik::emulation
