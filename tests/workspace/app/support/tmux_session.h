#pragma once
// The end-to-end helper: the real program in a private tmux server.
//
// Each session has its own directory with a HOME whose .bashrc is known (it records what every pane's shell
// sees into files under HOME, and sources HOME/autorun when a case writes one), TMPDIR and XDG_RUNTIME_DIR;
// the server's socket lives in a short private directory of its own in /tmp (a socket path has at most 107
// bytes, and the session's directory is under the build tree, at any depth). The program runs with a /tmp of
// its own where the machine allows one (see Isolation); elsewhere the session keeps the user's
// /tmp/tolvik.log and puts it back, content, mode, owner and times, when it ends. The program runs under a
// wrapper that records the host terminal's `stty -g` before and after it, its pid, its standard output and
// its exit status, then keeps the tmux pane open so that its state can be
// read afterwards. The program starts in HOME. Every wait polls with a
// deadline.

#include <chrono>
#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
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
  // Bytes as the host terminal would send them (mouse reports, Alt keys).
  bool sendBytes(std::string_view bytes) const;
  std::string capture() const;
  // The screen with its colours and attributes as SGR sequences.
  std::string captureEscapes() const;
  std::vector<std::string> screenLines() const;
  bool alternateOn() const;

  // SGR mouse reports for a 0-based cell; the reports count from 1.
  enum class Button { left = 0, middle = 1, right = 2 };
  bool press(Button button, int col, int row) const;
  bool drag(Button button, int col, int row) const;
  bool release(Button button, int col, int row) const;
  bool click(Button button, int col, int row) const;
  bool hover(int col, int row) const; // motion without a button

  // Where `text` first starts on screen, in cells (every character of the
  // capture taken as one cell), with its column in [from_col, to_col) and
  // its row in [from_row, to_row).
  struct Cell {
    int col = 0;
    int row = 0;
  };
  std::optional<Cell> find(std::string_view text, int from_col = 0, int to_col = INT_MAX, int from_row = 0,
                           int to_row = INT_MAX) const;
  // The same over lines already captured (one capture for many looks).
  static std::optional<Cell> findIn(const std::vector<std::string>& screen, std::string_view text,
                                    int from_col = 0, int to_col = INT_MAX, int from_row = 0,
                                    int to_row = INT_MAX);
  // The pane's size in cells, "cols rows".
  Cell size() const;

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
  // What the program sees as /tmp: this directory when it runs with a /tmp
  // of its own (privateTmp), else the real /tmp.
  std::string tmpRoot() const { return dir_ + "/tmproot"; }
  // How the program gets a /tmp of its own: a mount namespace (root), a user
  // and mount namespace (any user, outside a chroot), or not at all.
  enum class Isolation { mount_namespace, user_namespace, none };
  static Isolation isolation();
  static const char* isolationName(Isolation isolation);
  bool privateTmp() const { return isolation() != Isolation::none; }
  std::string programTmp() const { return privateTmp() ? tmpRoot() : std::string("/tmp"); }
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
  std::string socket_dir_;
  std::string socket_;
  bool started_ = false;
  // The user's /tmp/tolvik.log as it was, when the program shares /tmp.
  struct SavedLog {
    bool existed = false;
    std::string text;
    struct stat st {};
  };
  std::optional<SavedLog> saved_log_;
  void saveLog();
  void restoreLog() const;
};

// The whole text of a file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

} // namespace tolvik::test_support
