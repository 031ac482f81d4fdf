// The main of every test executable: points the log at the executable's own
// file before any test runs, then runs the tests.

#include "support/test_log.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <unistd.h>

namespace tolvik::test_support {

namespace {
char log_path[PATH_MAX + 8] = {};
} // namespace

const char* testLogPath() noexcept { return log_path; }

} // namespace tolvik::test_support

int main(int argc, char** argv) {
  char exe[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    std::fprintf(stderr, "cannot find the test executable's path for its log\n");
    return 2;
  }
  std::snprintf(tolvik::test_support::log_path, sizeof tolvik::test_support::log_path, "%.*s.log",
                static_cast<int>(n), exe);
  tolvik::setLogPathForTesting(tolvik::test_support::log_path);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
