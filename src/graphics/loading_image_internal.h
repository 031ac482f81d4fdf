#pragma once
// Helpers the loading-image files share: system error numbers as the
// program's errors, and the log lines that print them.

#include "core/error.h"

#include <cerrno>
#include <string_view>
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
