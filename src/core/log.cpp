#include "core/log.h"

#include "core/utf8.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvik {

namespace {

struct LogFile {
  std::mutex mutex;     // guards opening only; writes are single write() calls
  char path[4096] = {}; // empty: the default path
  bool tried = false;
  int fd = -1;
};

LogFile& logFile() {
  static LogFile file;
  return file;
}

// The log lives in a world-writable directory, so a name there may have been
// planted by another user. Never follow a symbolic link, only write a regular
// file of our own with a single name, and truncate only after those checks so
// that a planted link cannot make us empty someone else's file. O_NONBLOCK
// keeps a planted FIFO from blocking the open (with the terminal already
// taken over); the regular-file check then refuses it. Regular files ignore
// the flag.
int openLog(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
      ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  // A file created by an earlier run under a different umask keeps 0644.
  (void)::fchmod(fd, 0644);
  return fd;
}

int logFd() {
  LogFile& file = logFile();
  std::lock_guard lock(file.mutex);
  if (!file.tried) {
    file.tried = true;
    file.fd = openLog(file.path[0] != '\0' ? file.path : kLogPath);
  }
  return file.fd;
}

// Bytes that could act on a terminal that shows the log (C0 and C1
// controls, DEL, and bytes of no well-formed UTF-8 sequence) are written as
// \xHH; the message may quote what a pane's program sent. Returns the new
// length, or nothing when the escaped text does not fit.
std::optional<std::size_t> escapeInto(const char* text, std::size_t length, char* out, std::size_t room) {
  constexpr char hex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::size_t used = 0;
  for (std::size_t i = 0; i < length;) {
    const unsigned char byte = bytes[i];
    std::size_t plain = byte >= 0x20 && byte < 0x7f ? 1 : 0;
    if (byte >= 0x80) plain = printableSequence(std::string_view(text, length), i);
    if (plain > 0) {
      if (used + plain > room) return std::nullopt;
      for (std::size_t k = 0; k < plain; ++k) out[used++] = text[i + k];
      i += plain;
      continue;
    }
    if (used + 4 > room) return std::nullopt;
    out[used++] = '\\';
    out[used++] = 'x';
    out[used++] = hex[byte >> 4];
    out[used++] = hex[byte & 0xf];
    ++i;
  }
  return used;
}

// Bytes written to the file so far in this run (see kLogFileMax).
std::atomic<std::size_t> log_bytes{0};

constexpr std::string_view levelName(LogLevel level) {
  switch (level) {
  case LogLevel::err: return "err";
  case LogLevel::warn: return "warn";
  case LogLevel::info: return "info";
  }
  return "info";
}

} // namespace

static LogSink log_sink = nullptr;
static void* log_sink_context = nullptr;

void logLine(LogLevel level, std::string_view scope, const char* format, ...) noexcept {
  int fd = logFd();
  if (fd < 0 && log_sink == nullptr) return;
  char message[kLogLineMax];
  std::va_list args;
  va_start(args, format);
  int body = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (body < 0 || static_cast<std::size_t>(body) >= sizeof message) return;
  char buffer[kLogLineMax];
  std::string_view name = levelName(level);
  int prefix = std::snprintf(buffer, sizeof buffer, "[%.*s] %.*s: ", static_cast<int>(name.size()),
                             name.data(), static_cast<int>(scope.size()), scope.data());
  if (prefix < 0 || static_cast<std::size_t>(prefix) >= sizeof buffer) return;
  // The line and its newline must fit.
  const auto escaped = escapeInto(message, static_cast<std::size_t>(body), buffer + prefix,
                                  sizeof buffer - static_cast<std::size_t>(prefix) - 1);
  if (!escaped) return;
  std::size_t length = static_cast<std::size_t>(prefix) + *escaped;
  if (log_sink != nullptr) log_sink(log_sink_context, std::string_view(buffer, length));
  buffer[length++] = '\n';
  if (fd < 0) return;
  // Any pane's program can make a line per byte it sends: the file stops at
  // a bound, with a last line that says so.
  const std::size_t before = log_bytes.fetch_add(length);
  if (before + length <= kLogFileMax) {
    (void)!::write(fd, buffer, length);
  } else if (before <= kLogFileMax) {
    (void)!::write(fd, kLogFullLine.data(), kLogFullLine.size());
  }
}

void setLogSinkForTesting(LogSink sink, void* context) noexcept {
  log_sink = sink;
  log_sink_context = context;
}

void setLogPathForTesting(const char* path) noexcept {
  LogFile& file = logFile();
  std::lock_guard lock(file.mutex);
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
  file.tried = false;
  log_bytes.store(0);
  std::snprintf(file.path, sizeof file.path, "%s", path);
}

} // namespace tolvik
