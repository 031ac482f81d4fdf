/*
 * Answers and applies the kitty keyboard protocol's query, push, pop and set commands on a
 * KeyFlagStack. The stack is a ring of kDepth flag bytes, and `idx` marks the active one. Push and
 * pop move `idx`, while set edits the active byte in place. Values above kFlagMask are logged and
 * leave the stack untouched.
 */
#include "emulation/kitty_keyboard.h"

#include "core/log.h"
#include "emulation/csi_params.h"

namespace tolvik::emulation {

namespace {

using screen::KeyFlagStack;

// Masking works as a modulo only while kDepth is a power of two.
std::uint8_t& current(KeyFlagStack& stack) noexcept {
  return stack.flags[stack.idx & (KeyFlagStack::kDepth - 1)];
}

void warnInvalid(const char* message, const CsiCommand& cmd) noexcept {
  const CsiText text = formatCsi(cmd);
  TOLVIK_LOG_WARN("stream", "%s%.*s", message, static_cast<int>(text.len), text.bytes.data());
}

} // namespace

// Flags of 13 give ESC [ ? 13 u; a leading zero is never written.
KittyKeyboardReply kittyKeyboardQuery(const KeyFlagStack& stack) noexcept {
  KittyKeyboardReply reply;
  const unsigned flags = stack.current() & KeyFlagStack::kFlagMask;
  std::size_t n = 0;
  for (char c : std::string_view("\x1b[?")) reply.bytes[n++] = c;
  if (flags >= 10) reply.bytes[n++] = static_cast<char>('0' + flags / 10);
  reply.bytes[n++] = static_cast<char>('0' + flags % 10);
  reply.bytes[n++] = 'u';
  reply.len = static_cast<std::uint8_t>(n);
  return reply;
}

// Anything but exactly one parameter pushes 0.
void kittyKeyboardPush(KeyFlagStack& stack, const CsiCommand& cmd) noexcept {
  std::uint16_t value = 0;
  if (cmd.params.size() == 1) {
    value = cmd.params[0];
    if (value > KeyFlagStack::kFlagMask) {
      warnInvalid("invalid pushKittyKeyboard command: ", cmd);
      return;
    }
  }
  // The index wraps, so a push onto a full ring overwrites the oldest entry.
  stack.idx = static_cast<std::uint8_t>((stack.idx + 1u) % KeyFlagStack::kDepth);
  current(stack) = static_cast<std::uint8_t>(value);
}

void kittyKeyboardPop(KeyFlagStack& stack, const CsiCommand& cmd) noexcept {
  const std::uint16_t n = cmd.params.size() == 1 ? cmd.params[0] : std::uint16_t{1};
  // Popping the full depth or more resets everything, which also bounds the loop below.
  if (n >= KeyFlagStack::kDepth) {
    stack = KeyFlagStack{};
    return;
  }
  for (std::uint16_t i = 0; i < n; ++i) {
    // Cleared before stepping back, so no old flags remain in the slot.
    current(stack) = 0;
    // Adding kDepth first lets index 0 wrap to kDepth - 1.
    stack.idx = static_cast<std::uint8_t>((stack.idx + KeyFlagStack::kDepth - 1u) % KeyFlagStack::kDepth);
  }
}

void kittyKeyboardSet(KeyFlagStack& stack, const CsiCommand& cmd) noexcept {
  if (cmd.params.empty()) {
    current(stack) = 0;
    return;
  }
  const std::uint16_t value = cmd.params[0];
  if (value > KeyFlagStack::kFlagMask) {
    warnInvalid("invalid setKittyKeyboard command: ", cmd);
    return;
  }
  const auto flags = static_cast<std::uint8_t>(value);
  const std::uint16_t mode = cmd.params.size() >= 2 ? cmd.params[1] : std::uint16_t{1};
  // With 5 active and 3 given, mode 1 leaves 3, mode 2 leaves 7 and mode 3 leaves 4.
  switch (mode) {
  case 1: current(stack) = flags; break;
  case 2: current(stack) = static_cast<std::uint8_t>(current(stack) | flags); break;
  case 3: current(stack) = static_cast<std::uint8_t>(current(stack) & ~flags); break;
  default: warnInvalid("invalid setKittyKeyboard command: ", cmd); break;
  }
}

} // namespace tolvik::emulation
