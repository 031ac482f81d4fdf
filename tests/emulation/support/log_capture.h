#pragma once
// Collects the log lines written while it lives (without their newline) and
// keeps the run's log file out of /tmp/tolvik.log.

#include "core/log.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace tolvik::emulation::testing {

class LogCapture {
public:
  LogCapture() {
    static const std::string path = "/tmp/tolvik-emulation-test-" + std::to_string(::getpid()) + ".log";
    setLogPathForTesting(path.c_str());
    setLogSinkForTesting(&LogCapture::sink, this);
  }
  ~LogCapture() { setLogSinkForTesting(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

private:
  static void sink(void* context, std::string_view line) {
    static_cast<LogCapture*>(context)->lines_.emplace_back(line);
  }
  std::vector<std::string> lines_;
};

} // namespace tolvik::emulation::testing
