/*
 * Keeps the pids of shells still to be waited for in one fixed array, oldest first, which
 * reapLater fills and reapExited polls and compacts.
 */
#include "workspace/shell/reaper.h"

#include <array>
#include <cerrno>
#include <sys/wait.h>

namespace tolvik::workspace {

namespace {
std::array<pid_t, kMaxPendingReaps> pending{};
std::size_t pending_count = 0;
} // namespace

void reapLater(pid_t pid) noexcept {
  if (pid <= 0) return;
  if (pending_count == pending.size()) {
    for (std::size_t i = 1; i < pending_count; ++i) pending[i - 1] = pending[i];
    --pending_count;
  }
  pending[pending_count++] = pid;
}

std::size_t reapExited() noexcept {
  // Pids still running slide to the front in order: of three, if the second has exited, the third
  // moves to index 1 and 2 is returned.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pending_count; ++i) {
    pid_t result;
    do {
      result = ::waitpid(pending[i], nullptr, WNOHANG);
    } while (result < 0 && errno == EINTR);
    // 0: still running; the pid itself or ECHILD: nothing left to wait for.
    if (result == 0) pending[kept++] = pending[i];
  }
  pending_count = kept;
  return kept;
}

} // namespace tolvik::workspace
