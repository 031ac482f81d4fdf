#pragma once
// Turns the front of the byte stream the host terminal sends into at most one
// recognised item. Stateless: an incomplete sequence is reported as such and
// offered again, longer, after the next read.

#include "core/allocator.h"
#include "host/key.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <sys/ioctl.h>
#include <variant>

namespace tolvik::host {

// Capability answers carry no payload: the tag is the answer.
enum class CapabilityAnswer : std::uint8_t {
  cap_kitty_keyboard,
  cap_kitty_graphics,
  cap_pixel_mouse,
  cap_unicode,
  cap_color_scheme_updates,
  cap_multi_cursor,
  cap_da1,
};

// The decoded bytes of a clipboard reply, or the text of a bracketed paste
// (what the user pasted into the host terminal, `bracketed`), allocated with
// the paste allocator; whoever takes the event frees them with that
// allocator. The two go different roads: a clipboard reply is what "p" asked
// for, a bracketed paste is typed where the user is.
struct PasteText {
  std::span<char> bytes;
  bool bracketed = false;
};

// The markers a bracketed paste starts and ends with.
inline constexpr std::string_view kPasteStart = "\x1b[200~";
inline constexpr std::string_view kPasteEnd = "\x1b[201~";

// Variant order: key_press, mouse, paste, winsize, capability answer.
using InputEvent = std::variant<Key, Mouse, PasteText, struct winsize, CapabilityAnswer>;

struct ParseResult {
  std::optional<InputEvent> event;
  // 0: the bytes end inside a sequence (incomplete), nothing used.
  std::size_t consumed = 0;
};

// Text assembled for a key (kitty associated text) lives here until the
// reader copies it; the reader owns one.
inline constexpr std::size_t kKeyTextBufferSize = 128;
using KeyTextBuffer = std::array<char, kKeyTextBufferSize>;

// `bytes` is non-empty and stays the caller's. A key's `text` may point into
// `bytes` or into `text_buffer`. Only a clipboard or paste text is
// allocated, with `paste_allocator` (none: they produce nothing).
ParseResult parseInput(std::span<const std::uint8_t> bytes, Allocator* paste_allocator,
                       KeyTextBuffer& text_buffer) noexcept;

// For the reader's carry-over: `bytes` begin with a sequence that was
// incomplete when only its first `searched` bytes had arrived. False when the
// bytes that came since cannot hold its end (no terminator of the string, no
// end marker of the paste, no final byte), so that a long clipboard reply or
// paste is searched once however many reads it spans, rather than parsed
// again from its start after every read. True whenever in doubt.
bool inputMayHaveEnded(std::span<const std::uint8_t> bytes, std::size_t searched) noexcept;

} // namespace tolvik::host
