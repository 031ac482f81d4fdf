// The file and temporary-file media. Paths arrive resolved (absolute,
// canonical, links followed), so every prefix test below sees where the
// bytes really are.

#include "core/log.h"
#include "graphics/loading_image.h"
#include "graphics/loading_image_internal.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvik::graphics {

namespace {

// Room for `needed` bytes and half as many again, so reading a file of
// unknown size stays amortised linear; false when the sum leaves the size
// range.
bool grownCapacity(std::size_t needed, std::size_t& out) noexcept {
  const std::size_t half = needed / 2;
  if (needed > static_cast<std::size_t>(-1) - half - 128) return false;
  out = needed + half + 128;
  return true;
}

bool startsWith(std::string_view text, std::string_view prefix) noexcept {
  return text.substr(0, prefix.size()) == prefix;
}

void logError(const char* what, Error error) noexcept {
  const detail::ErrorText e = detail::errorText(error);
  TOLVIK_LOG_WARN("kitty_gfx", "%s: error.%.*s", what, e.length, e.text);
}

// Open, check, seek and read, the steps both file media share. Reads at most
// min(size, limit) bytes, or with size 0 the rest of the file, which must
// not exceed the limit.
Result<void> readRegularFile(Allocator& alloc, const char* path, std::uint32_t offset, std::uint32_t size,
                             std::uint64_t limit, ByteList& out) noexcept {
  // Non-blocking: opening a named pipe would otherwise wait for a writer
  // before the kind could be checked.
  int raw;
  do raw = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    logError("failed to open temporary file", detail::errnoError(errno));
    return fail(Error::InvalidData);
  }
  const detail::Descriptor fd(raw);

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    logError("failed to stat file", detail::errnoError(errno));
    return fail(Error::InvalidData);
  }
  if (!S_ISREG(st.st_mode)) {
    const std::string_view kind = detail::fileKindName(st.st_mode);
    TOLVIK_LOG_WARN("kitty_gfx", "file is not a regular file kind=.%.*s", static_cast<int>(kind.size()),
                    kind.data());
    return fail(Error::InvalidData);
  }
  if (offset != 0 && ::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    const detail::ErrorText e = detail::errorText(detail::errnoError(errno));
    TOLVIK_LOG_WARN("kitty_gfx", "failed to seek to offset %u: error.%.*s", offset, e.length, e.text);
    return fail(Error::InvalidData);
  }

  const auto fail_read = [](const Error* error) -> Result<void> {
    if (error == nullptr) TOLVIK_LOG_WARN("kitty_gfx", "failed to read temporary file: null");
    else logError("failed to read temporary file", *error);
    return fail(Error::InvalidData);
  };
  // With size 0 one byte past the limit tells a file that is too long.
  const std::uint64_t want = size != 0 ? (size < limit ? size : limit) : limit + 1;
  const std::uint64_t rest =
      static_cast<std::uint64_t>(st.st_size) > offset ? static_cast<std::uint64_t>(st.st_size) - offset : 0;
  if (size == 0 && rest > limit) return fail_read(nullptr);

  // The file's size is only a hint (it may change while it is read): start
  // with room for it plus the byte that shows the end, grow if it was wrong.
  ByteList buffer;
  std::uint64_t first = rest < want ? rest + 1 : want;
  if (first > want) first = want;
  if (first != 0 && !buffer.ensureCapacity(alloc, static_cast<std::size_t>(first))) return fail_read(nullptr);
  while (buffer.size() < want) {
    if (buffer.size() == buffer.capacity()) {
      std::size_t grown = 0;
      if (!grownCapacity(buffer.size() + 1, grown) || grown > want) grown = static_cast<std::size_t>(want);
      if (!buffer.ensureCapacity(alloc, grown)) {
        buffer.deinit(alloc);
        return fail_read(nullptr);
      }
    }
    const ssize_t n = ::read(fd.get(), buffer.data() + buffer.size(), buffer.capacity() - buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const Error error = detail::errnoError(errno);
      buffer.deinit(alloc);
      return fail_read(&error);
    }
    if (n == 0) break;
    buffer.setSize(buffer.size() + static_cast<std::size_t>(n));
  }
  if (size == 0 && buffer.size() > limit) {
    buffer.deinit(alloc);
    return fail_read(nullptr);
  }
  out.deinit(alloc);
  out = std::move(buffer);
  return {};
}

} // namespace

bool isForbiddenPath(std::string_view path) noexcept {
  if (startsWith(path, "/proc/") || startsWith(path, "/sys/")) return true;
  return startsWith(path, "/dev/") && !startsWith(path, "/dev/shm/");
}

bool pathIsUnder(std::string_view path, std::string_view dir) noexcept {
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  if (dir.empty()) return false; // "/" or nothing: not a directory to trust
  if (!startsWith(path, dir)) return false;
  return path.size() == dir.size() || path[dir.size()] == '/';
}

bool isInTemporaryDirectory(std::string_view path) noexcept {
  if (pathIsUnder(path, "/tmp") || pathIsUnder(path, "/dev/shm")) return true;
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr) dir = std::getenv("TMP");
  if (dir == nullptr) dir = "/tmp";
  // A relative directory would be taken from this process's working
  // directory; it names no place the sending program knows.
  if (dir[0] != '/') return false;
  if (pathIsUnder(path, dir)) return true;
  char resolved[PATH_MAX];
  if (::realpath(dir, resolved) == nullptr) return false;
  return pathIsUnder(path, resolved);
}

Result<void> LoadingImage::readFile(Allocator& alloc, const char* resolved_path, std::uint32_t offset,
                                    std::uint32_t size) noexcept {
  if (isForbiddenPath(resolved_path)) return fail(Error::InvalidData);
  return readRegularFile(alloc, resolved_path, offset, size, data_limit, data);
}

Result<void> LoadingImage::readTemporaryFile(Allocator& alloc, const char* resolved_path,
                                             std::uint32_t offset, std::uint32_t size) noexcept {
  const std::string_view path(resolved_path);
  if (isForbiddenPath(path)) return fail(Error::InvalidData);
  if (!isInTemporaryDirectory(path)) return fail(Error::TemporaryFileNotInTempDir);
  if (path.find(kTemporaryFileMarker) == std::string_view::npos)
    return fail(Error::TemporaryFileNotNamedCorrectly);

  auto read = readRegularFile(alloc, resolved_path, offset, size, data_limit, data);
  // Whatever the read gave, the file has been handed over: remove it.
  if (::unlinkat(AT_FDCWD, resolved_path, 0) != 0)
    logError("failed to delete temporary file", detail::errnoError(errno));
  return read;
}

} // namespace tolvik::graphics
