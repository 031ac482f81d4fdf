#pragma once
// Collects the log lines written while it lives (without their newline); the
// lines still go to the test executable's own log in the build tree.

#include "core/log.h"
#include "support/test_log.h"

#include <string>
#include <string_view>
#include <vector>

namespace tolvik::emulation::testing {

class LogCapture {
public:
  LogCapture() {
    setLogPathForTesting(test_support::testLogPath());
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
