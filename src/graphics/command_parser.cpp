/*
 * Turns the bytes of an APC string into a graphics command. ApcHandler recognises the string by
 * its first byte and passes the later ones to the parser, which gathers key and value text in one
 * small buffer, stores finished pairs in the key map and collects the rest as payload. When the
 * string ends, the control and quiet level are built from the map, and only then is the payload
 * decoded and moved into the command. Until that move the parser owns the payload buffer, which
 * must be released before the next start.
 */
#include "graphics/command_parser.h"

#include "core/log.h"
#include "simd/base64.h"

#include <limits>

namespace tolvik::graphics {

namespace {

constexpr bool isDigit(std::uint8_t byte) noexcept { return byte >= '0' && byte <= '9'; }

// The keys whose values are signed 32-bit numbers.
constexpr bool isSignedKey(std::uint8_t key) noexcept { return key == 'H' || key == 'V' || key == 'z'; }

} // namespace

// Accepts an optional sign, then digits with "_" between them: "1_000" gives 1000, and repeated
// separators such as "1__0" pass too. Empty text, a lone sign, "_5" and "5_" are InvalidCharacter.
Result<std::uint32_t> parseControlNumber(std::uint8_t key, std::span<const std::uint8_t> text) noexcept {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  // Nothing after the sign, or a separator where the first digit belongs.
  if (i == text.size() || text[i] == '_') return fail(Error::InvalidCharacter);

  // The negative side reaches one further than the positive: z=-2147483648 is accepted,
  // z=2147483648 is Overflow.
  const bool is_signed = isSignedKey(key);
  // Magnitudes up to 2^31 (signed) or 2^32 - 1 (unsigned) fit comfortably.
  const std::uint64_t limit = is_signed ? (negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1)
                                        : std::numeric_limits<std::uint32_t>::max();
  std::uint64_t magnitude = 0;
  bool last_was_separator = false;
  for (; i < text.size(); ++i) {
    const std::uint8_t byte = text[i];
    if (byte == '_') {
      last_was_separator = true;
      continue;
    }
    if (!isDigit(byte)) return fail(Error::InvalidCharacter);
    last_was_separator = false;
    const std::uint64_t digit = byte - '0';
    // An unsigned value may carry a "-" only in front of zeros.
    if (!is_signed && negative) {
      // So "-0" is accepted and gives 0, while "-7" for an unsigned key is Overflow.
      if (digit != 0) return fail(Error::Overflow);
      continue;
    }
    magnitude = magnitude * 10 + digit;
    // Tested after each digit, so the magnitude is at most the limit before the next
    // multiplication and the 64-bit sum cannot wrap, however long the text is.
    if (magnitude > limit) return fail(Error::Overflow);
  }
  if (last_was_separator) return fail(Error::InvalidCharacter);

  if (!is_signed) return static_cast<std::uint32_t>(magnitude);
  // Two's-complement bits of the signed value.
  const std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  // Unsigned subtraction wraps by definition: a magnitude of 1 gives 4294967295, and 2^31 gives
  // 2^31 again, the bits of the smallest value.
  return negative ? static_cast<std::uint32_t>(0u - bits) : bits;
}

// There is no allocator here to release an old payload with, so deinit must have run first.
// Clearing the keys stops values of the last command from reaching this one.
void GraphicsCommandParser::start(std::uint64_t max_bytes) noexcept {
  TOLVIK_ASSERT(payload_.capacity() == 0);
  keys_.clear();
  max_bytes_ = max_bytes;
  text_len_ = 0;
  key_ = 0;
  state_ = State::control_key;
}

Result<void> GraphicsCommandParser::finishValue(State next) noexcept {
  state_ = next;
  const std::span<const std::uint8_t> text(text_.data(), text_len_);
  // Only the length is reset; the bytes stay in text_, and the span above still views them.
  text_len_ = 0;
  std::uint32_t value = 0;
  // A single digit is parsed as a number, so i=5 stores 5 and not 53. Empty text also takes the
  // number path and is refused there, so "i=" fails the command.
  if (text.size() == 1 && !isDigit(text[0])) {
    // A one-letter value is its character code: a=T stores 84.
    value = text[0];
  } else {
    auto number = parseControlNumber(key_, text);
    if (!number) return fail(number.error());
    value = *number;
  }
  // A repeated key overwrites the earlier value: i=1,i=2 leaves 2.
  keys_.set(key_, value);
  return {};
}

Result<void> GraphicsCommandParser::feed(Allocator& alloc, std::uint8_t byte) noexcept {
  switch (state_) {
  case State::control_key:
    // Key text still waiting for its "=" is dropped without an error: "a=t,i;" keeps only a.
    if (byte == ';') {
      state_ = State::data;
    } else if (byte == '=') {
      if (text_len_ == 1) {
        key_ = text_[0];
        state_ = State::control_value;
      } else {
        state_ = State::control_value_ignore; // keys are one byte
      }
      // Key and value share text_, so it must be emptied before the value begins.
      text_len_ = 0;
    } else if (text_len_ == kMaxControlText) {
      text_len_ = 0;
      state_ = State::control_key_ignore;
    } else {
      text_[text_len_++] = byte;
    }
    return {};
  case State::control_key_ignore:
    // A "," or ";" does not leave this state, so a string that ends here is refused by complete.
    if (byte == '=') state_ = State::control_value_ignore;
    return {};
  case State::control_value:
    if (byte == ',') return finishValue(State::control_key);
    if (byte == ';') return finishValue(State::data);
    // Eleven bytes are enough for the longest signed number without separators, -2147483648.
    if (text_len_ == kMaxControlText) {
      text_len_ = 0;
      state_ = State::control_value_ignore; // an over-long value drops the pair
    } else {
      text_[text_len_++] = byte;
    }
    return {};
  case State::control_value_ignore:
    if (byte == ',') state_ = State::control_key;
    else if (byte == ';') state_ = State::data;
    return {};
  case State::data:
    // The limit counts payload bytes as received, before decoding: with a limit of 4 the fifth
    // byte fails.
    if (payload_.size() >= max_bytes_) return fail(Error::OutOfMemory);
    return payload_.push(alloc, byte);
  }
  return {};
}

// A string may end without ";": the last value is then finished here, and its error ends the
// command. On failure the payload stays with the parser, and ApcHandler::end releases it.
Result<GraphicsCommand> GraphicsCommandParser::complete(Allocator& alloc) noexcept {
  switch (state_) {
  case State::control_key:
  case State::control_key_ignore: return fail(Error::InvalidFormat); // ended inside a key
  case State::control_value: TOLVIK_TRY(finishValue(State::data)); break;
  case State::control_value_ignore:
  case State::data: break;
  }

  auto control = controlFromKeys(keys_);
  if (!control) return fail(control.error());
  auto quiet = quietFromKeys(keys_);
  if (!quiet) return fail(quiet.error());

  GraphicsCommand command{.control = *control, .quiet = *quiet, .data = {}};
  if (!payload_.empty()) {
    // Decoded in place: the text is never shorter than what it decodes to,
    // but the buffer is made as large as the decoder's bound all the same.
    const std::uint64_t bound = simd::base64_decoded_len_max(payload_.data(), payload_.size());
    if (bound > payload_.capacity()) {
      // The bound is a 64-bit number, so where size_t is narrower it is refused rather than cut
      // short.
      if (bound > std::numeric_limits<std::size_t>::max()) return fail(Error::OutOfMemory);
      TOLVIK_TRY(payload_.ensureCapacity(alloc, static_cast<std::size_t>(bound)));
    }
    const std::int64_t decoded = simd::base64_decode_bytes(payload_.data(), payload_.size(), payload_.data());
    if (decoded < 0) {
      TOLVIK_LOG_WARN("kitty_gfx", "failed to decode base64 payload data: error.%.*s",
                      static_cast<int>(errorName(Error::Base64Invalid).size()),
                      errorName(Error::Base64Invalid).data());
      return fail(Error::InvalidData);
    }
    // Cuts the buffer from the text length to the decoded length: the 8 bytes "aGVsbG8=" become
    // the 5 bytes "hello".
    payload_.setSize(static_cast<std::size_t>(decoded));
    command.data = std::move(payload_);
  }
  return command;
}

void GraphicsCommandParser::deinit(Allocator& alloc) noexcept { payload_.deinit(alloc); }

// The parser holds a payload only while the kind is graphics, since abandon and end release it
// before they change the kind. The same rule lets deinit test the kind.
void ApcHandler::reset() noexcept {
  if (kind_ == Kind::graphics) parser_.deinit(*alloc_);
  kind_ = Kind::identify;
}

// Switching to ignore drops the rest of the string and makes end return an empty value instead of
// a second error.
void ApcHandler::abandon(Error error) noexcept {
  const std::string_view name = errorName(error);
  TOLVIK_LOG_WARN("terminal_apc", "kitty graphics protocol error: error.%.*s", static_cast<int>(name.size()),
                  name.data());
  parser_.deinit(*alloc_);
  kind_ = Kind::ignore;
}

void ApcHandler::put(std::uint8_t byte) noexcept {
  switch (kind_) {
  case Kind::inactive: // every string starts with reset
  case Kind::ignore: return;
  case Kind::identify:
    if (byte == 'G') {
      parser_.start(max_payload_bytes_.value_or(kDefaultMaxPayloadBytes));
      kind_ = Kind::graphics;
    } else {
      kind_ = Kind::ignore;
    }
    return;
  case Kind::graphics:
    if (auto fed = parser_.feed(*alloc_, byte); !fed) abandon(fed.error());
    return;
  }
}

void ApcHandler::putRun(const std::uint8_t* bytes, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    // Tested again for each byte because put can change the kind in the middle of a run.
    if (kind_ == Kind::inactive || kind_ == Kind::ignore) return;
    if (bytes[i] < 0x80) put(bytes[i]);
  }
}

Result<std::optional<GraphicsCommand>> ApcHandler::end() noexcept {
  if (kind_ != Kind::graphics) {
    kind_ = Kind::inactive;
    return std::optional<GraphicsCommand>{};
  }
  auto command = parser_.complete(*alloc_);
  // Runs whether or not complete succeeded, as the next start asserts that no payload buffer is
  // left.
  parser_.deinit(*alloc_);
  kind_ = Kind::inactive;
  if (!command) {
    const std::string_view name = errorName(command.error());
    TOLVIK_LOG_WARN("terminal_apc", "kitty graphics protocol error: error.%.*s",
                    static_cast<int>(name.size()), name.data());
    return fail(command.error());
  }
  return std::optional<GraphicsCommand>(std::move(*command));
}

void ApcHandler::deinit() noexcept {
  if (kind_ == Kind::graphics) parser_.deinit(*alloc_);
  kind_ = Kind::inactive;
}

} // namespace tolvik::graphics
