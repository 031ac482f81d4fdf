/*
 * Builds the tagged records that the queue carries and releases the memory they own. Each factory
 * sets the tag together with the matching union member, and freeEventTexts later relies on that
 * tag to pick the member to free.
 */
#include "host/event.h"

namespace tolvik::host {

Event Event::keyPress(const Key& k) noexcept {
  Event event;
  event.tag = EventTag::key_press;
  event.key = k;
  return event;
}

// Stores the span, not a copy of its bytes, so the buffer must outlive the queued event.
Event Event::ptyOutput(std::size_t pane_index, std::uint32_t generation,
                       std::span<std::uint8_t> bytes) noexcept {
  Event event;
  event.tag = EventTag::pty_output;
  event.pty_output = PtyOutput{pane_index, generation, bytes};
  return event;
}

Event Event::ptyExit(std::size_t pane_index, std::uint32_t generation) noexcept {
  Event event;
  event.tag = EventTag::pty_exit;
  event.pty_exit = PtyExit{pane_index, generation};
  return event;
}

Event Event::windowSize(const struct winsize& ws) noexcept {
  Event event;
  event.tag = EventTag::winsize;
  event.size = ws;
  return event;
}

Event Event::mouseReport(const Mouse& m) noexcept {
  Event event;
  event.tag = EventTag::mouse;
  event.mouse = m;
  return event;
}

Event Event::pasteText(std::span<char> text, bool bracketed) noexcept {
  Event event;
  event.tag = EventTag::paste;
  // Kept outside the union, so it stays readable beside the paste span.
  event.paste_bracketed = bracketed;
  event.paste = text;
  return event;
}

void freeEventTexts(Event& event, Allocator& paste_allocator, Allocator& pty_allocator) noexcept {
  switch (event.tag) {
  case EventTag::key_press:
    // An empty text has no allocation behind it: the reader posts it as a default view.
    if (event.key.text && !event.key.text->empty()) {
      paste_allocator.free(std::span(const_cast<char*>(event.key.text->data()), event.key.text->size()));
    }
    // Reset so that no view of freed memory remains and a second call frees nothing.
    event.key.text.reset();
    break;
  case EventTag::paste:
    paste_allocator.free(event.paste);
    event.paste = {};
    break;
  case EventTag::pty_output:
    pty_allocator.free(event.pty_output.bytes);
    event.pty_output.bytes = {};
    break;
  case EventTag::quit:
  case EventTag::pty_exit:
  case EventTag::winsize:
  case EventTag::mouse: break;
  }
}

} // namespace tolvik::host
