/*
 * Checks how the program reports that it cannot start. One test runs start() in a forked child
 * without a controlling terminal and collects its exit status, its standard error and its log
 * file. The other calls reportStartError directly on a pipe and compares the exact messages.
 */
#include "workspace/app/start.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tolvik::workspace {
namespace {

struct Outcome {
  int status = -1; // exit status, -1 when the child did not exit normally
  std::string standard_error;
};

// Runs the start code in a child that has left its session (so it has no
// controlling terminal), with standard error into a pipe.
Outcome startWithoutATerminal(const std::string& log_path) {
  int err[2];
  if (::pipe(err) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(err[0]);
    ::dup2(err[1], STDERR_FILENO);
    // A freshly forked child leads no process group, so setsid() can succeed. Status 126 keeps a
    // failure here apart from the 1 expected of start().
    if (::setsid() < 0) ::_exit(126);
    // Set after the fork, so the log path changes in the child only.
    setLogPathForTesting(log_path.c_str());
    const char* const argv[] = {"tolvik", nullptr};
    ::_exit(start(1, argv, environ));
  }
  ::close(err[1]);
  Outcome outcome;
  std::array<char, 512> chunk;
  // The pipe is read to its end before the child is waited for. In the other order, a child that
  // filled the pipe would block while the parent waited for it.
  for (;;) {
    const ssize_t n = ::read(err[0], chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.standard_error.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return outcome;
  }
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  return outcome;
}

TEST(Start, WithoutATerminalItSaysSoOnStandardErrorAndEndsWithOne) {
  // The process id in the name keeps test runs side by side from sharing a log.
  const std::string log_path =
      ::testing::TempDir() + "tolvik_start_test." + std::to_string(::getpid()) + ".log";
  const Outcome outcome = startWithoutATerminal(log_path);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.standard_error, "tolvik: needs a terminal to run in and found none (NoDevice)\n");
  std::ifstream in(log_path);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_EQ(log.str(), "[err] default: error.NoDevice\n");
  ::unlink(log_path.c_str());
}

TEST(Start, EveryErrorHasPlainWordsAndItsName) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // NotATerminal gets the same words as NoDevice with its own name in brackets, while
  // PageSerialInvalid falls back to the general sentence.
  reportStartError(Error::NotATerminal, out[1]);
  reportStartError(Error::PageSerialInvalid, out[1]);
  ::close(out[1]);
  std::array<char, 512> chunk{};
  // One read is enough: both short messages are already in the pipe and fit into 512 bytes
  // together.
  const ssize_t n = ::read(out[0], chunk.data(), chunk.size());
  ::close(out[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(chunk.data(), static_cast<std::size_t>(n)),
            "tolvik: needs a terminal to run in and found none (NotATerminal)\n"
            "tolvik: stopped on an unexpected error (PageSerialInvalid)\n");
}

} // namespace
} // namespace tolvik::workspace
