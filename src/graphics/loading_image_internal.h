#pragma once
// Helpers the loading-image files share: system error numbers as the
// program's errors, and the log lines that print them.

#include "core/error.h"

#include <cerrno>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvik::graphics::detail {

// The program's error for a failed file or shared-memory call.
constexpr Error errnoError(int error) noexcept {
  switch (error) {
  case ENOENT: return Error::FileNotFound;
  case EACCES:
  case EPERM: return Error::AccessDenied;
  case EISDIR: return Error::IsDir;
  case ENOTDIR: return Error::NotDir;
  case ENAMETOOLONG: return Error::NameTooLong;
  case ELOOP: return Error::SymLinkLoop;
  case EINTR: return Error::Interrupted;
  case EMFILE:
  case ENFILE:
  case ENOMEM: return Error::SystemResources;
  case EIO: return Error::ReadFailed;
  default: return Error::Unexpected;
  }
}

// The kind of a file that is not a regular one, for the refusal's log line.
constexpr std::string_view fileKindName(mode_t mode) noexcept {
  if (S_ISBLK(mode)) return "block_device";
  if (S_ISCHR(mode)) return "character_device";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISFIFO(mode)) return "named_pipe";
  if (S_ISLNK(mode)) return "sym_link";
  if (S_ISREG(mode)) return "file";
  if (S_ISSOCK(mode)) return "unix_domain_socket";
  return "unknown";
}

// printf arguments for an error name: "%.*s", e.length, e.text.
struct ErrorText {
  int length;
  const char* text;
};
inline ErrorText errorText(Error error) noexcept {
  const std::string_view name = errorName(error);
  return {static_cast<int>(name.size()), name.data()};
}

// Closes a descriptor however the read that uses it ends.
class Descriptor {
public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

private:
  int fd_;
};

} // namespace tolvik::graphics::detail
