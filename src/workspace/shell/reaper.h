#pragma once
// Exited shells are reaped without ever blocking or signalling: a released
// pane's shell may still be running (it gets a hangup when its master is
// closed), so its pid waits here and is tried again with WNOHANG after later
// events and at shutdown. Main thread only.

#include <cstddef>
#include <sys/types.h>

namespace tolvik::workspace {

// More pending shells than panes can exist only when shells ignore their
// hangup; beyond this the oldest pid is forgotten (it is reaped by init once
// the program ends).
inline constexpr std::size_t kMaxPendingReaps = 64;

void reapLater(pid_t pid) noexcept;
// Tries every pending pid once; returns how many are still pending.
std::size_t reapExited() noexcept;

} // namespace tolvik::workspace
