/*
 * Puts the bash start-up text into a file that only this user can reach, and takes it away again.
 * writeShellStartupFile prefers a "tolvik" directory under the runtime directory and otherwise
 * makes a temporary one. The struct it returns must be kept for removeShellStartupFile, which
 * reads from it what to delete. The path that shells are given is a separate pointer, set by the
 * caller.
 */
#include "workspace/shell_startup.h"

#include "core/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvik::workspace {

namespace {

// Borrowed, not copied: whoever sets it must keep the characters alive and in place.
const char* startup_path = nullptr;

// A directory of ours that nobody else may enter or write, reached without
// following a symbolic link at its last component.
bool isPrivateDirectory(const char* path) noexcept {
  struct stat st {};
  if (::lstat(path, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

bool writeAll(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Moves past the bytes already taken, so a short write continues where it stopped.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Creates `path` afresh; a stale file of an earlier run with the same name
// is replaced, which is safe only because the directory is private.
bool createFile(const char* path) noexcept {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
      // EEXIST on the first attempt leads to an unlink and one more exclusive open, so the file is
      // always one created here.
      if (errno == EEXIST && attempt == 0 && ::unlink(path) == 0) continue;
      return false;
    }
    const bool ok = writeAll(fd, kShellStartupText);
    ::close(fd);
    if (!ok) ::unlink(path);
    return ok;
  }
  return false;
}

// Rejects both an snprintf error (negative) and a truncated result, whose reported length is at
// least the buffer size.
bool fits(int length) noexcept { return length > 0 && static_cast<std::size_t>(length) < kShellStartupPathMax; }

} // namespace

ShellStartupFile writeShellStartupFile(const char* runtime_dir, const char* tmp_dir) noexcept {
  ShellStartupFile file;
  const int pid = static_cast<int>(::getpid());
  // Several runs share the runtime directory, so the name carries the pid.
  if (runtime_dir != nullptr && runtime_dir[0] == '/' && isPrivateDirectory(runtime_dir)) {
    if (fits(std::snprintf(file.directory, sizeof file.directory, "%s/tolvik", runtime_dir))) {
      // An existing directory is accepted here and judged by isPrivateDirectory next; any other
      // error blanks the name, which skips the runtime location.
      if (::mkdir(file.directory, 0700) != 0 && errno != EEXIST) file.directory[0] = '\0';
      if (file.directory[0] != '\0' && isPrivateDirectory(file.directory) &&
          fits(std::snprintf(file.path, sizeof file.path, "%s/osc133-%d.bash", file.directory, pid)) &&
          createFile(file.path)) {
        file.written = true;
        return file;
      }
    }
  }
  file = ShellStartupFile{};
  // A relative or empty tmp_dir is ignored in favour of /tmp, so the path does not depend on the
  // working directory.
  const char* base = tmp_dir != nullptr && tmp_dir[0] == '/' ? tmp_dir : "/tmp";
  if (!fits(std::snprintf(file.directory, sizeof file.directory, "%s/tolvik-XXXXXX", base))) return ShellStartupFile{};
  if (::mkdtemp(file.directory) == nullptr) {
    TOLVIK_LOG_WARN("default", "cannot make a directory for the shell start-up file, shells start without it");
    return ShellStartupFile{};
  }
  // From here the directory belongs to this run. The fixed file name below needs no pid, since no
  // other run shares the directory.
  file.remove_directory = true;
  if (!fits(std::snprintf(file.path, sizeof file.path, "%s/osc133.bash", file.directory)) || !createFile(file.path)) {
    ::rmdir(file.directory);
    TOLVIK_LOG_WARN("default", "cannot write the shell start-up file, shells start without it");
    return ShellStartupFile{};
  }
  file.written = true;
  return file;
}

void removeShellStartupFile(ShellStartupFile& file) noexcept {
  if (file.written) ::unlink(file.path);
  if (file.remove_directory) ::rmdir(file.directory);
  // After the reset both flags are false, so a second call deletes nothing.
  file = ShellStartupFile{};
}

const char* shellStartupPath() noexcept { return startup_path; }
void setShellStartupPath(const char* path) noexcept { startup_path = path; }

} // namespace tolvik::workspace
