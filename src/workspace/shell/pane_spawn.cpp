// Starting a terminal pane's shell and releasing a pane.

#include "workspace/pane/pane.h"
#include "workspace/syntax/parse_release.h"

#include "core/log.h"
#include "workspace/shell/pty_reader.h"
#include "workspace/shell/reaper.h"
#include "workspace/shell/shell_startup.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvik::workspace {

namespace {
// Texts from this size on have a parse worth freeing away from the main thread.
constexpr std::uint64_t kBackgroundReleaseBytes = 256 * 1024;
} // namespace

namespace {

constexpr std::uint64_t kApcMaxPayload = 68'157'440;
constexpr const char* kShell = "/usr/bin/bash";

// The child between fork and exec: async-signal-safe calls only.
[[noreturn]] void runShell(const char* directory, char* const* argv) noexcept {
  if (directory != nullptr) (void)!::chdir(directory);
  // Nothing of ours reaches the shell: not /dev/tty, not the other panes'
  // masters (which would keep a closed pane's shell alive), not the log.
  (void)::syscall(SYS_close_range, 3u, ~0u, 0u);
  // The mask and ignored dispositions survive exec; the shell gets defaults.
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  (void)::signal(SIGPIPE, SIG_DFL);
  ::execv(kShell, argv);
  ::_exit(127);
}

int openPidFd(pid_t pid) noexcept {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0u);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

} // namespace

Result<Pane*> Pane::spawnTerminal(Allocator& alloc, std::uint16_t cols, std::uint16_t rows,
                                  const char* directory) noexcept {
  const std::uint16_t grid_cols = cols == 0 ? 1 : cols;
  const std::uint16_t grid_rows = rows == 0 ? 1 : rows;
  // Everything the child needs is ready before the fork.
  const char* rcfile = shellStartupPath();
  char* argv_with_rc[] = {const_cast<char*>(kShell), const_cast<char*>("--rcfile"), const_cast<char*>(rcfile),
                          nullptr};
  char* argv_plain[] = {const_cast<char*>(kShell), nullptr};
  char* const* argv = rcfile != nullptr ? argv_with_rc : argv_plain;

  struct winsize size {};
  size.ws_row = grid_rows;
  size.ws_col = grid_cols;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return fail(Error::SystemResources);
  if (pid == 0) runShell(directory, argv);

  // Keys and replies never block the main thread; the reader polls.
  (void)::fcntl(master, F_SETFD, FD_CLOEXEC);
  (void)::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  const int pid_fd = openPidFd(pid);

  // A shell whose pane cannot be built is hung up and reaped once it exits.
  auto abandon = [&](Error error) -> Result<Pane*> {
    ::close(master);
    if (pid_fd >= 0) ::close(pid_fd);
    reapLater(pid);
    return fail(error);
  };
  emulation::Terminal::Options options;
  options.cols = grid_cols;
  options.rows = grid_rows;
  auto made = Pane::create(alloc, PaneKind::terminal, options, kApcMaxPayload);
  if (!made) return abandon(made.error());
  Pane* pane = *made;
  pane->stream.handler.write_pty = &Pane::writePtyCallback;
  pane->stream.handler.device_attributes = &Pane::deviceAttributesCallback;
  pane->stream.handler.context = pane;
  pane->master_fd = master;
  pane->pid_fd = pid_fd;
  pane->child_pid = pid;
  return pane;
}

void Pane::deinit(Allocator& alloc) noexcept {
  stopPtyReader();
  if (master_fd >= 0) {
    ::close(master_fd);
    master_fd = -1;
  }
  if (pid_fd >= 0) {
    ::close(pid_fd);
    pid_fd = -1;
  }
  // An exited shell is reaped now; one still running (it gets a hangup from
  // the closed master) at a later event or at shutdown. Never signalled.
  if (child_pid > 0) {
    reapLater(child_pid);
    reapExited();
    child_pid = 0;
  }
  // A large file's parse is a great many small blocks, slow to free and
  // kept by the heap once freed: they are freed on a thread of their own,
  // which hands the memory back to the system.
  const bool large_text = text.len >= kBackgroundReleaseBytes;
  tag_text.deinit(alloc);
  path.deinit(alloc);
  text.deinit(alloc);
  line_index.deinit();
  highlight_kinds.deinit(alloc);
  if (large_text) releaseParseInBackground(highlight_state);
  else highlight_state.release();
  for (TextCopy& copy : undo_texts.items()) alloc.free(copy.bytes);
  for (TextCopy& copy : redo_texts.items()) alloc.free(copy.bytes);
  undo_texts.deinit(alloc);
  redo_texts.deinit(alloc);
  releasePicture(alloc, *this);
  overlay_undo.deinit(alloc);
  overlay_redo.deinit(alloc);
  if (terminal.screens.active_screen != nullptr) {
    stream.deinit();
    terminal.deinit(alloc);
    terminal = emulation::Terminal{};
  }
}

void Pane::destroy(Allocator& alloc, Pane* pane) noexcept { alloc.destroy(pane); }

} // namespace tolvik::workspace
