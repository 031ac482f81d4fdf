#pragma once
// The program's log: lines "[level] scope: message" in /tmp/tolvik.log.
//
// The file is created or truncated at the first line of a run and kept open.
// Each line is formatted into a 4096-byte buffer and written with a single
// write, so lines from different threads never interleave; a longer line is
// dropped. When the file cannot be opened nothing is logged. Non-printable
// bytes of the message are written as \xHH, and the file stops growing at
// kLogFileMax bytes with kLogFullLine.

#include <cstddef>
#include <string_view>

namespace tolvik {

enum class LogLevel { err, warn, info };

inline constexpr std::size_t kLogLineMax = 4096;
inline constexpr const char* kLogPath = "/tmp/tolvik.log";
// The file grows to at most this many bytes in a run (plus its last line).
inline constexpr std::size_t kLogFileMax = std::size_t{16} << 20;
inline constexpr std::string_view kLogFullLine =
    "[warn] default: log file reached its size limit, nothing more is logged\n";

// printf-style message; a newline is appended.
void logLine(LogLevel level, std::string_view scope, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

#define TOLVIK_LOG_ERR(scope, ...) ::tolvik::logLine(::tolvik::LogLevel::err, scope, __VA_ARGS__)
#define TOLVIK_LOG_WARN(scope, ...) ::tolvik::logLine(::tolvik::LogLevel::warn, scope, __VA_ARGS__)
#define TOLVIK_LOG_INFO(scope, ...) ::tolvik::logLine(::tolvik::LogLevel::info, scope, __VA_ARGS__)

// Tests point the log at a file of their own; the next line reopens (and
// truncates) it as the first line of a run would.
void setLogPathForTesting(const char* path) noexcept;

// Tests that check log lines install a sink: every line (without its newline)
// goes to it as well as to the file. nullptr removes it. Not thread-safe
// against concurrent logging; install it before the code under test runs.
using LogSink = void (*)(void* context, std::string_view line);
void setLogSinkForTesting(LogSink sink, void* context) noexcept;

} // namespace tolvik
