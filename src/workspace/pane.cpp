#include "workspace/pane.h"

#include "core/allocator.h"

namespace tolvik::workspace {

// The stream is rebuilt over the terminal's primary screen allocator once the
// terminal exists; until then it points at the (empty) terminal member.
Pane::Pane() noexcept : stream(terminal, heapAllocator()) {}

std::uint64_t lineCount(std::string_view text) noexcept {
  std::uint64_t count = 1;
  for (const char c : text) count += c == '\n' ? 1 : 0;
  return count;
}

} // namespace tolvik::workspace
