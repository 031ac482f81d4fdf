/*
 * Writes the bash start-up text to a file in a private directory and later removes it.
 * writeShellStartupFile tries the runtime directory first, clearing out files of dead processes
 * there, and falls back to a fresh temporary directory. The returned struct records what
 * removeShellStartupFile has to undo, and removeShellStartupFileOnSignal hands the same paths to
 * the host layer, so it must come after the write. The path for new shells is kept separately and
 * set by the caller.
 */
#include "workspace/shell/shell_startup.h"

#include "core/log.h"
#include "host/emergency_restore.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvik::workspace {

namespace {

// Only the pointer is kept, so the string must outlive every later call of shellStartupPath.
const char* startup_path = nullptr;

// A directory of ours that nobody else may enter or write, reached without
// following a symbolic link at its last component.
bool isPrivateDirectory(const char* path) noexcept {
  struct stat st {};
  if (::lstat(path, &st) != 0) return false;
  // lstat describes a link itself, so a link to a directory fails S_ISDIR. The permission bits
  // must match exactly: 0750 is refused, while bits outside 0777 are not looked at.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

bool writeAll(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    // A write may take only part of the text: if 100 of 207 bytes go out, the next round offers
    // the other 107. A result of 0 counts as failure, so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Creates `path` afresh; a stale file of an earlier run with the same name
// is replaced, which is safe only because the directory is private.
bool createFile(const char* path) noexcept {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_EXCL makes an existing name, even a dangling link, fail with EEXIST instead of being
    // opened. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
      // Only the first attempt may unlink and retry; a name that is back on the second attempt is
      // a failure.
      if (errno == EEXIST && attempt == 0 && ::unlink(path) == 0) continue;
      return false;
    }
    const bool ok = writeAll(fd, kShellStartupText);
    ::close(fd);
    // A half-written script is never left for a shell to read.
    if (!ok) ::unlink(path);
    return ok;
  }
  return false;
}

// The pid in a start-up file name of the runtime directory.
std::optional<long> startupFilePid(std::string_view name) noexcept {
  constexpr std::string_view prefix = "osc133-";
  constexpr std::string_view suffix = ".bash";
  // The length must exceed 7 + 5, so there is at least one character between prefix and suffix:
  // "osc133-4321.bash" has 16 and leaves the four of "4321".
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  long pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // from_chars stops at the first non-digit, so "12a" fails the end check; a minus sign parses, so
  // "-5" is caught by the sign check.
  if (error != std::errc{} || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

bool fits(int length) noexcept {
  // snprintf returns the length it wanted, so 4096 or more means the path was cut short; 4095
  // still leaves room for the terminator.
  return length > 0 && static_cast<std::size_t>(length) < kShellStartupPathMax;
}

} // namespace

ShellStartupFile writeShellStartupFile(const char* runtime_dir, const char* tmp_dir) noexcept {
  ShellStartupFile file;
  const int pid = static_cast<int>(::getpid());
  // Several runs share the runtime directory, so the name carries the pid.
  if (runtime_dir != nullptr && runtime_dir[0] == '/' && isPrivateDirectory(runtime_dir)) {
    if (fits(std::snprintf(file.directory, sizeof file.directory, "%s/tolvik", runtime_dir))) {
      // Another run may have made the directory already, so EEXIST goes on to the ownership and
      // mode check. An empty string marks any other failure.
      if (::mkdir(file.directory, 0700) != 0 && errno != EEXIST) file.directory[0] = '\0';
      const bool usable = file.directory[0] != '\0' && isPrivateDirectory(file.directory);
      if (usable) (void)removeStaleShellStartupFiles(file.directory);
      if (usable &&
          fits(std::snprintf(file.path, sizeof file.path, "%s/osc133-%d.bash", file.directory, pid)) &&
          createFile(file.path)) {
        file.written = true;
        return file;
      }
    }
  }
  // Drops whatever the runtime attempt left in the buffers before the fallback starts.
  file = ShellStartupFile{};
  const char* base = tmp_dir != nullptr && tmp_dir[0] == '/' ? tmp_dir : "/tmp";
  if (!fits(std::snprintf(file.directory, sizeof file.directory, "%s/tolvik-XXXXXX", base)))
    return ShellStartupFile{};
  // mkdtemp replaces the X characters in file.directory itself, so the paths built and removed
  // later use the real name.
  if (::mkdtemp(file.directory) == nullptr) {
    TOLVIK_LOG_WARN("default",
                    "cannot make a directory for the shell start-up file, shells start without it");
    return ShellStartupFile{};
  }
  file.remove_directory = true;
  if (!fits(std::snprintf(file.path, sizeof file.path, "%s/osc133.bash", file.directory)) ||
      !createFile(file.path)) {
    ::rmdir(file.directory);
    TOLVIK_LOG_WARN("default", "cannot write the shell start-up file, shells start without it");
    return ShellStartupFile{};
  }
  file.written = true;
  return file;
}

void removeShellStartupFile(ShellStartupFile& file) noexcept {
  // The emergency path is cleared first, because it was given pointers into `file`, which is wiped
  // below.
  host::setEmergencyRemoval(nullptr, nullptr);
  if (file.written) ::unlink(file.path);
  // rmdir works only on an empty directory, so the file goes first. The shared runtime directory
  // stays, as remove_directory is false for it.
  if (file.remove_directory) ::rmdir(file.directory);
  file = ShellStartupFile{};
}

void removeShellStartupFileOnSignal(const ShellStartupFile& file) noexcept {
  if (!file.written) return;
  host::setEmergencyRemoval(file.path, file.remove_directory ? file.directory : nullptr);
}

std::size_t removeStaleShellStartupFiles(const char* directory) noexcept {
  DIR* dir = ::opendir(directory);
  if (dir == nullptr) return 0;
  const long self = static_cast<long>(::getpid());
  std::size_t removed = 0;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::optional<long> pid = startupFilePid(entry->d_name);
    // A number above INT_MAX would turn into a different pid in the cast below.
    if (!pid || *pid == self || *pid > INT_MAX) continue;
    // EPERM: the process exists (under another user); only ESRCH means gone.
    if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
    // The name is resolved against the open directory, not the path, and only successful removals
    // count.
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

const char* shellStartupPath() noexcept { return startup_path; }
void setShellStartupPath(const char* path) noexcept { startup_path = path; }

} // namespace tolvik::workspace
