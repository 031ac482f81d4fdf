// The shared-memory medium: a POSIX shared-memory object named by the
// payload, removed once it has been opened, whatever the outcome.
//
// The object is read with positioned reads rather than mapped: its creator
// can shrink it at any time, and touching a mapped page past the new end
// raises SIGBUS, which would end the process. A read just comes up short.

#include "core/log.h"
#include "graphics/loading_image.h"
#include "graphics/loading_image_internal.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvik::graphics {

namespace {

// "NOENT" for ENOENT: the error number's symbolic name without its "E".
void logOpenFailure(const char* name, int error) noexcept {
  const char* symbol = ::strerrorname_np(error);
  if (symbol != nullptr && symbol[0] == 'E') {
    TOLVIK_LOG_WARN("kitty_gfx", "unable to open shared memory %s: %s", name, symbol + 1);
  } else {
    TOLVIK_LOG_WARN("kitty_gfx", "unable to open shared memory %s: %d", name, error);
  }
}

void logNamed(const char* what, const char* name, Error error) noexcept {
  const detail::ErrorText e = detail::errorText(error);
  TOLVIK_LOG_WARN("kitty_gfx", "%s %s: error.%.*s", what, name, e.length, e.text);
}

struct ShmUnlink {
  const char* name;
  ~ShmUnlink() { ::shm_unlink(name); }
};

} // namespace

Result<void> LoadingImage::readSharedMemory(Allocator& alloc, std::string_view name,
                                            const Transmission& t) noexcept {
  char cname[kMaxMediumNameBytes + 1];
  if (name.size() > kMaxMediumNameBytes || name.find('\0') != std::string_view::npos)
    return fail(Error::InvalidData);
  std::memcpy(cname, name.data(), name.size());
  cname[name.size()] = '\0';

  // Non-blocking, as for the file media: a named pipe in the shared-memory
  // directory would otherwise wait for a writer, stalling every pane,
  // before its kind could be checked.
  int raw;
  do raw = ::shm_open(cname, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    logOpenFailure(cname, errno);
    return fail(Error::InvalidData);
  }
  // Destroyed in reverse: the name is removed, then the descriptor closed.
  const detail::Descriptor fd(raw);
  const ShmUnlink unlink{cname};

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    logNamed("unable to fstat shared memory", cname, detail::errnoError(errno));
    return fail(Error::InvalidData);
  }
  if (!S_ISREG(st.st_mode)) {
    const std::string_view kind = detail::fileKindName(st.st_mode);
    TOLVIK_LOG_WARN("kitty_gfx", "shared memory is not a regular file kind=.%.*s",
                    static_cast<int>(kind.size()), kind.data());
    return fail(Error::InvalidData);
  }
  if (st.st_size <= 0) return fail(Error::InvalidData);
  const auto object_size = static_cast<std::uint64_t>(st.st_size);

  // Width and height are not limited yet: the product may leave 64 bits.
  std::uint64_t expected = 0;
  if (__builtin_mul_overflow(std::uint64_t{t.width}, std::uint64_t{t.height}, &expected) ||
      __builtin_mul_overflow(expected, std::uint64_t{bytesPerPixel(t.format)}, &expected))
    return fail(Error::InvalidData);
  if (object_size < expected) {
    TOLVIK_LOG_WARN("kitty_gfx", "shared memory size too small expected=%llu actual=%llu",
                    static_cast<unsigned long long>(expected), static_cast<unsigned long long>(object_size));
    return fail(Error::InvalidData);
  }

  // Both are 32-bit, so the sum cannot wrap.
  const std::uint64_t start = t.offset;
  std::uint64_t end = expected;
  if (t.size != 0 && start + t.size < end) end = start + t.size;
  if (start > end) return fail(Error::InvalidData); // an offset past the image
  auto read = appendRange(alloc, fd.get(), start, end);
  if (!read && read.error() == Error::ReadFailed) {
    logNamed("unable to read shared memory", cname, Error::ReadFailed);
    return fail(Error::InvalidData);
  }
  return read;
}

Result<void> LoadingImage::appendRange(Allocator& alloc, int fd, std::uint64_t start,
                                       std::uint64_t end) noexcept {
  TOLVIK_ASSERT(start <= end);
  const std::uint64_t count = end - start;
  if (count == 0) return {};
  if (count > data_limit || data.size() > data_limit - count) {
    TOLVIK_LOG_WARN("kitty_gfx", "image data too large max_size=%llu",
                    static_cast<unsigned long long>(data_limit));
    return fail(Error::InvalidData);
  }
  const std::size_t old_size = data.size();
  TOLVIK_TRY(data.ensureCapacity(alloc, old_size + static_cast<std::size_t>(count)));
  std::uint64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, data.data() + old_size + done, static_cast<std::size_t>(count - done),
                              static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(Error::ReadFailed); // an error, or the object shrank
    done += static_cast<std::uint64_t>(n);
  }
  data.setSize(old_size + static_cast<std::size_t>(count));
  return {};
}

} // namespace tolvik::graphics
