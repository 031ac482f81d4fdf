#pragma once
// What the tty reader does between two reads, without a terminal: the bytes
// of a read go into `space()`, `feed` parses everything that is complete and
// hands each result to a sink, and an incomplete sequence is carried to the
// front of the buffer for the next read. Tests, benchmarks and fuzzers drive
// it with bytes of their own.
//
// A carried sequence is parsed again only once the bytes that came since may
// hold its end (`inputMayHaveEnded`), so a long clipboard reply or paste
// costs time linear in its length. The buffer grows for long sequences up to
// a bound; past it the sequence is dropped, and a dropped string or paste is
// skipped up to its end so that its text never arrives as typed keys.

#include "core/allocator.h"
#include "host/input_parser.h"
#include "host/read_buffer.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvik::host {

// How the reader turns bytes into input events; tests may substitute one.
using InputParser = ParseResult (*)(std::span<const std::uint8_t> bytes, Allocator* paste_allocator,
                                    KeyTextBuffer& text_buffer) noexcept;

// Called for every parse result that consumed bytes; false stops the feed.
// A key's text points into the reader's buffers: it is valid only during the
// call.
using InputSink = bool (*)(void* context, const ParseResult& result) noexcept;

class InputReader {
public:
  // `paste_allocator` (may be null: then the buffer never grows and
  // clipboard replies produce nothing) allocates the grown buffer and the
  // texts of pastes.
  InputReader(Allocator* paste_allocator, std::size_t max_sequence_size,
              InputParser parser = parseInput) noexcept
      : buffer_(paste_allocator, max_sequence_size), paste_allocator_(paste_allocator), parser_(parser) {}
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // Where the next read goes; never empty.
  std::span<std::uint8_t> space() noexcept { return {buffer_.data() + carry_, buffer_.capacity() - carry_}; }
  // `count` bytes were read into `space()`. False when the sink stopped.
  bool feed(std::size_t count, InputSink sink, void* context) noexcept;
  // Copies `bytes` in as reads of at most `chunk` bytes would bring them.
  bool feedAll(std::span<const std::uint8_t> bytes, std::size_t chunk, InputSink sink,
               void* context) noexcept;

  // Bytes of an incomplete sequence waiting for more.
  std::size_t carried() const noexcept { return carry_; }

  // A bracketed paste has begun and its end marker has not come: carried,
  // or skipped past the bound.
  bool pasteOpen() const noexcept;
  // The host terminal went quiet inside an open paste: a carried paste ends
  // with what came of it (one paste result to the sink, a cut end marker
  // left out), a skipped one stops being skipped, so that later input is
  // keys again. False when no paste was open or the sink stopped.
  bool endOpenPaste(InputSink sink, void* context) noexcept;

private:
  ReadBuffer buffer_;
  StringSkipper skipper_;
  KeyTextBuffer text_buffer_{};
  Allocator* paste_allocator_;
  InputParser parser_;
  std::size_t carry_ = 0;
  // How many of the carried bytes were there when the parser last found the
  // sequence incomplete.
  std::size_t searched_ = 0;
};

} // namespace tolvik::host
