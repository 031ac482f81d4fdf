#pragma once
// The end-to-end helper: the real program in a private tmux server.
//
// Each session has its own directory with the server's socket, a HOME whose
// .bashrc is known (it records what every pane's shell sees into files under
// HOME, and sources HOME/autorun when a case writes one), TMPDIR and
// XDG_RUNTIME_DIR. The program runs under a wrapper that records the host
// terminal's `stty -g` before and after it, its pid, its standard output and
// its exit status, then keeps the tmux pane open so that its state can be
// read afterwards. Every wait polls with a deadline.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvik::test_support {

class TmuxSession {
public:
  // Generous: the program under test may be the sanitizer build.
  static constexpr std::chrono::milliseconds kDeadline{20'000};

  TmuxSession();
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Writes HOME/autorun, sourced by every shell at the end of its .bashrc.
  void setAutorun(const std::string& script) const;
  // Starts the program with `args` in a detached session of cols x rows.
  bool start(const std::vector<std::string>& args, int cols = 120, int rows = 40);

  bool sendKeys(const std::vector<std::string>& keys) const;
  std::string capture() const;
  bool alternateOn() const;

  // Polls `condition` until it holds or the deadline passes.
  static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kDeadline);
  // The exit status once the program ended (waits for it).
  std::optional<int> waitForExit(std::chrono::milliseconds deadline = kDeadline) const;

  // The program's pid, once it runs; its direct children and their states.
  std::optional<int> programPid(std::chrono::milliseconds deadline = kDeadline) const;
  struct Child {
    int pid = 0;
    char state = '?';
  };
  std::vector<Child> children(int pid) const;

  const std::string& dir() const { return dir_; }
  const std::string& home() const { return home_; }
  std::string file(const std::string& name) const; // a file's whole text, "" when missing
  std::vector<std::string> homeFiles(const std::string& prefix) const;
  std::string sttyBefore() const { return file("stty_before"); }
  std::string sttyAfter() const { return file("stty_after"); }
  std::string standardOutput() const { return file("stdout"); }

  // Runs tmux on this session's server; its standard output.
  std::optional<std::string> tmux(const std::vector<std::string>& args) const;

private:
  std::string dir_;
  std::string home_;
  std::string socket_;
  bool started_ = false;
};

// The whole text of a file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

} // namespace tolvik::test_support
