#pragma once
// The APC state of a stream handler and the graphics command parser it runs.
// The stream hands an APC (or SOS, PM) string over in three steps, which are
// the entry points here:
//
//   apc_start → ApcHandler::reset
//   each body byte → ApcHandler::put        (one byte, no look-back)
//   apc_end → ApcHandler::end → a command, nothing, or an error
//
// Only strings whose first byte is "G" are graphics commands. Every failure
// is logged under terminal_apc here; the caller only executes a command it
// gets back and never answers a failure.
//
// Parser states (collecting a key, its value, or the payload):
//
//   control_key ──"="(1-byte key)──▶ control_value ──","──▶ control_key
//       │  └──"="(other)─▶ control_value_ignore ─","─┘      │
//       │  └─12th byte─▶ control_key_ignore ─"="─▶ control_value_ignore
//       └──";"──────────▶ data ◀───────────";"──────────────┘
//                         (every later byte is payload)

#include "core/allocator.h"
#include "core/assert.h"
#include "core/byte_list.h"
#include "core/expected.h"
#include "graphics/command.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tolvik::graphics {

// The payload limit when the handler's creator sets none (65 MiB).
inline constexpr std::uint64_t kDefaultMaxPayloadBytes = 68'157'440;
// Longest key or value text; longer ones are dropped.
inline constexpr std::size_t kMaxControlText = 11;

// One value per key byte. A fixed table: keys are single bytes, so the map
// never allocates and is cleared in one step.
class KeyMap {
public:
  void set(std::uint8_t key, std::uint32_t value) noexcept {
    values_[key] = value;
    present_.set(key);
  }
  std::optional<std::uint32_t> get(std::uint8_t key) const noexcept {
    if (!present_.test(key)) return std::nullopt;
    return values_[key];
  }
  std::uint32_t getOr(std::uint8_t key, std::uint32_t fallback) const noexcept {
    return present_.test(key) ? values_[key] : fallback;
  }
  void clear() noexcept { present_.reset(); }

private:
  std::array<std::uint32_t, 256> values_{};
  std::bitset<256> present_{};
};

class GraphicsCommandParser {
public:
  enum class State : std::uint8_t {
    control_key = 0,
    control_key_ignore = 1,
    control_value = 2,
    control_value_ignore = 3,
    data = 4,
  };

  GraphicsCommandParser() noexcept = default;
  GraphicsCommandParser(const GraphicsCommandParser&) = delete;
  GraphicsCommandParser& operator=(const GraphicsCommandParser&) = delete;
  GraphicsCommandParser(GraphicsCommandParser&&) noexcept = default;
  GraphicsCommandParser& operator=(GraphicsCommandParser&&) noexcept = default;

  // A fresh command: no keys, no payload.
  void start(std::uint64_t max_bytes) noexcept;
  // One byte of the string after the "G". An error abandons the command.
  Result<void> feed(Allocator& alloc, std::uint8_t byte) noexcept;
  // Ends the pending key=value pair; the state becomes `next` even when the
  // value is refused.
  Result<void> finishValue(State next) noexcept;
  // The string ended: the command, with its payload decoded (the payload
  // buffer moves into it).
  Result<GraphicsCommand> complete(Allocator& alloc) noexcept;
  // Releases the payload buffer.
  void deinit(Allocator& alloc) noexcept;

  State state() const noexcept { return state_; }
  const KeyMap& keys() const noexcept { return keys_; }
  std::size_t payloadSize() const noexcept { return payload_.size(); }

private:
  KeyMap keys_;
  ByteList payload_;
  std::uint64_t max_bytes_ = kDefaultMaxPayloadBytes;
  std::array<std::uint8_t, kMaxControlText> text_{};
  std::uint8_t text_len_ = 0;
  std::uint8_t key_ = 0;
  State state_ = State::control_key;
};

// Parses a decimal control value: the key decides whether it is signed (H, V
// and z, stored as the two's-complement bits) or unsigned. "_" may separate
// digits; a sign may lead. A single non-digit byte is never passed here.
Result<std::uint32_t> parseControlNumber(std::uint8_t key, std::span<const std::uint8_t> text) noexcept;

// Builds the command's control and quiet level from the keys (InvalidFormat
// for any value the control does not accept).
Result<GraphicsControl> controlFromKeys(const KeyMap& keys) noexcept;
Result<std::uint8_t> quietFromKeys(const KeyMap& keys) noexcept;

class ApcHandler {
public:
  enum class Kind : std::uint8_t { inactive = 0, ignore = 1, identify = 2, graphics = 3 };

  // `max_payload_bytes` absent: kDefaultMaxPayloadBytes.
  explicit ApcHandler(Allocator& alloc,
                      std::optional<std::uint64_t> max_payload_bytes = std::nullopt) noexcept
      : alloc_(&alloc), max_payload_bytes_(max_payload_bytes) {}
  ApcHandler(const ApcHandler&) = delete;
  ApcHandler& operator=(const ApcHandler&) = delete;
  ApcHandler(ApcHandler&& other) noexcept = default;
  ApcHandler& operator=(ApcHandler&& other) noexcept = default;

  // apc_start: releases a parser left over from a string that never ended.
  void reset() noexcept;
  // apc_put: one byte of the string body. Failures are logged and the rest
  // of the string is dropped.
  void put(std::uint8_t byte) noexcept;
  // put for each byte below 0x80 of `bytes`; the others are skipped (the
  // escape parser drops them from a string). A string that is not a
  // graphics command, or one given up, reads nothing more.
  void putRun(const std::uint8_t* bytes, std::size_t n) noexcept;
  // apc_end. A value without a command: the string was not a graphics
  // command, or one already abandoned by put (logged then). An error: it
  // failed here (already logged). The caller executes the command and
  // releases it with commandAllocator().
  Result<std::optional<GraphicsCommand>> end() noexcept;
  void deinit() noexcept;

  Kind kind() const noexcept { return kind_; }
  const GraphicsCommandParser& parser() const noexcept { return parser_; }
  Allocator& commandAllocator() const noexcept { return *alloc_; }
  std::optional<std::uint64_t> maxPayloadBytes() const noexcept { return max_payload_bytes_; }

private:
  void abandon(Error error) noexcept;

  Allocator* alloc_;
  Kind kind_ = Kind::inactive;
  GraphicsCommandParser parser_;
  std::optional<std::uint64_t> max_payload_bytes_;
};

} // namespace tolvik::graphics
