#pragma once
// Media the loading tests read from: a scratch directory of their own, POSIX
// shared-memory objects, and the TMPDIR/TMP variables. Each cleans up after
// itself.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace tolvik::graphics::testing {

// A fresh directory below `parent` (canonical path), removed with its contents.
class ScratchDir {
public:
  explicit ScratchDir(const std::string& parent) {
    std::string pattern = parent + "/tolvik-gfx-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      std::error_code ec;
      path_ = std::filesystem::canonical(pattern, ec).string();
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::string write(std::string_view name, std::string_view contents) const {
    const std::string p = file(name);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!::write(fd, contents.data(), contents.size());
      ::close(fd);
    }
    return p;
  }
  bool exists(std::string_view name) const {
    std::error_code ec;
    return std::filesystem::exists(file(name), ec);
  }

private:
  std::string path_;
};

// A shared-memory object with the given contents, unlinked at the end if the
// code under test left it.
class ShmObject {
public:
  explicit ShmObject(std::string_view contents) {
    static int counter = 0;
    name_ = "/tolvik-gfx-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::shm_open(name_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd >= 0) {
      (void)!::write(fd, contents.data(), contents.size());
      ::close(fd);
    }
  }
  ShmObject(const ShmObject&) = delete;
  ShmObject& operator=(const ShmObject&) = delete;
  ~ShmObject() { ::shm_unlink(name_.c_str()); }

  const std::string& name() const { return name_; }
  bool exists() const {
    const int fd = ::shm_open(name_.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

private:
  std::string name_;
};

// Why this machine cannot give the tests shared-memory objects, or "" where
// it can: a /dev/shm that is not a writable tmpfs (a chroot whose /dev is
// bound without its submounts, for one) refuses shm_open and mkfifo there.
inline const std::string& sharedMemoryUnusable() {
  static const std::string reason = [] {
    const std::string name = "/tolvik-gfx-probe-" + std::to_string(::getpid());
    const int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0)
      return "no shared memory here: shm_open failed (" + std::string(std::strerror(errno)) +
             "); /dev/shm must be a writable tmpfs";
    ::close(fd);
    ::shm_unlink(name.c_str());
    return std::string();
  }();
  return reason;
}

// Sets (or, with nullopt, unsets) TMPDIR and TMP; restores them at the end.
class TempDirEnvironment {
public:
  TempDirEnvironment(std::optional<std::string> tmpdir, std::optional<std::string> tmp)
      : saved_tmpdir_(get("TMPDIR")), saved_tmp_(get("TMP")) {
    put("TMPDIR", tmpdir);
    put("TMP", tmp);
  }
  TempDirEnvironment(const TempDirEnvironment&) = delete;
  TempDirEnvironment& operator=(const TempDirEnvironment&) = delete;
  ~TempDirEnvironment() {
    put("TMPDIR", saved_tmpdir_);
    put("TMP", saved_tmp_);
  }

private:
  static std::optional<std::string> get(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  static void put(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  std::optional<std::string> saved_tmpdir_, saved_tmp_;
};

} // namespace tolvik::graphics::testing
