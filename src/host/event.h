#pragma once
// The one record that reaches the main thread through the event queue.
//
// Ownership of texts: an event owns every text it carries, each a separate
// allocation that travels with it (the queue copies events by value and never
// allocates). The consumer that takes an event owns its texts and frees them
// once handled:
//   - `key_press` text and `paste` text: with the tty reader's paste
//     allocator (the host terminal's `system_clipboard_allocator`);
//   - `pty_output` bytes: with the allocator of the pane reader that posted it.
// `freeEventTexts` does exactly that.

#include "core/allocator.h"
#include "host/key.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/ioctl.h>
#include <type_traits>
#include <variant>

namespace tolvik::host {

// Values 0, 1, 2 and 4 are unused.
enum class EventTag : std::uint8_t {
  quit = 3, // never posted: the consumer's own exit case
  key_press = 5,
  pty_output = 6,
  pty_exit = 7,
  winsize = 8,
  mouse = 9,
  paste = 10,
};

// A pane reads at most this many bytes at a time.
inline constexpr std::size_t kPtyOutputMax = 4096;

// Pane events name their pane by slot and by the generation of the pane in
// that slot when the reader started: a slot is reused, and an event queued by
// a removed pane must not reach its successor.
struct PtyOutput {
  std::size_t pane = 0;          // slot index
  std::uint32_t generation = 0;  // the posting pane's
  std::span<std::uint8_t> bytes; // owned, at most kPtyOutputMax
};

struct PtyExit {
  std::size_t pane = 0; // slot index
  std::uint32_t generation = 0;
};

struct Event {
  constexpr Event() noexcept : none() {}

  EventTag tag = EventTag::quit;
  // paste: the user pasted into the host terminal (a bracketed paste), not
  // the clipboard's answer to a query.
  bool paste_bracketed = false;
  union {
    std::monostate none;
    Key key;               // key_press
    PtyOutput pty_output;  // pty_output
    PtyExit pty_exit;      // pty_exit
    struct winsize size;   // winsize: cells and pixels
    Mouse mouse;           // mouse
    std::span<char> paste; // paste: owned clipboard or pasted text
  };

  static Event keyPress(const Key& key) noexcept;
  static Event ptyOutput(std::size_t pane, std::uint32_t generation, std::span<std::uint8_t> bytes) noexcept;
  static Event ptyExit(std::size_t pane, std::uint32_t generation) noexcept;
  static Event windowSize(const struct winsize& size) noexcept;
  static Event mouseReport(const Mouse& mouse) noexcept;
  static Event pasteText(std::span<char> text, bool bracketed = false) noexcept;
};

static_assert(std::is_trivially_copyable_v<Event>, "the queue copies events by value");
static_assert(std::is_trivially_destructible_v<Event>);

// Frees the texts `event` owns (see the top of this file) and leaves it
// holding none.
void freeEventTexts(Event& event, Allocator& paste_allocator, Allocator& pty_allocator) noexcept;

} // namespace tolvik::host
