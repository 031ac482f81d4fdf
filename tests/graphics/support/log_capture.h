#pragma once
// Collects the log lines written while it lives (the file itself goes to
// /dev/null, which the log refuses, so only the capture sees them).

#include "core/log.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvik::graphics::testing {

class LogCapture {
public:
  LogCapture() {
    setLogPathForTesting("/dev/null");
    setLogSinkForTesting(&LogCapture::sink, this);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { setLogSinkForTesting(nullptr, nullptr); }

  const std::vector<std::string>& lines() const { return lines_; }
  std::vector<std::string> take() { return std::exchange(lines_, {}); }

private:
  static void sink(void* self, std::string_view line) {
    static_cast<LogCapture*>(self)->lines_.emplace_back(line);
  }
  std::vector<std::string> lines_;
};

} // namespace tolvik::graphics::testing
