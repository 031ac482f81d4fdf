#include "tmux_session.h"

#include "support/test_log.h"

// The program under test; the end-to-end test sets it to the build's own.
#ifndef TOLVIK_PROGRAM
#define TOLVIK_PROGRAM "tolvik"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tolvik::test_support {

namespace {

// What every shell records, under HOME: its pid in "started", its command
// line, its descriptors (listed by a child, so that the shell opens nothing
// to list them) and its terminal size at every prompt. Every record is one
// command's own redirection: the start-up file's DEBUG trap prints a mark to
// the shell's standard output before every command. The "ls" typed into new
// shells lists dot files in colour, .bashrc in red (palette index 1).
constexpr const char* kBashrc = R"rc(PS1='$ '
HISTFILE=/dev/null
export LS_COLORS='*.bashrc=31'
alias ls='ls -a --color=always'
echo $$ >> "$HOME/started"
tr '\0' ' ' < /proc/$$/cmdline > "$HOME/cmdline.$$"
PROMPT_COMMAND='stty size >> "$HOME/size.$$"; find /proc/$$/fd -mindepth 1 -printf "%f %l\\n" > "$HOME/fd-list.$$"; mv "$HOME/fd-list.$$" "$HOME/fds.$$"; declare -p PS1 PROMPT_COMMAND > "$HOME/vars.$$"'
[ -f "$HOME/autorun" ] && source "$HOME/autorun"
)rc";

std::string quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return bool(out);
}

// Runs argv with `env` and collects its standard output.
std::optional<std::string> run(const std::vector<std::string>& args, char** env) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

} // namespace

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

constexpr const char* kLogPath = "/tmp/tolvik.log";

// Whether a process exists and has not ended (a zombie has).
bool running(int pid) {
  const auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  const auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

} // namespace

TmuxSession::TmuxSession() {
  std::string pattern = ::testing::TempDir() + "tolvik-e2e-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return;
  std::string socket_dir = "/tmp/tolvik-e2e-XXXXXX";
  if (::mkdtemp(socket_dir.data()) == nullptr) {
    (void)run({"rm", "-rf", pattern}, environ);
    return;
  }
  dir_ = pattern;
  socket_dir_ = socket_dir;
  home_ = dir_ + "/home";
  socket_ = socket_dir_ + "/tmux.sock";
  ::mkdir(home_.c_str(), 0700);
  ::mkdir((dir_ + "/tmp").c_str(), 0700);
  ::mkdir((dir_ + "/run").c_str(), 0700);
  ::mkdir(tmpRoot().c_str(), 01777);
  writeFile(home_ + "/.bashrc", kBashrc);
}

TmuxSession::~TmuxSession() {
  if (started_) {
    const auto pid = programPid(std::chrono::milliseconds(0));
    (void)tmux({"kill-server"});
    // The program may still be writing its last log line.
    if (pid) waitFor([&] { return !running(*pid); }, std::chrono::milliseconds(5'000));
  }
  restoreLog();
  if (!socket_dir_.empty()) (void)run({"rm", "-rf", socket_dir_}, environ);
  if (!dir_.empty()) (void)run({"rm", "-rf", dir_}, environ);
}

void TmuxSession::saveLog() {
  SavedLog saved;
  if (::lstat(kLogPath, &saved.st) == 0) {
    if (!S_ISREG(saved.st.st_mode)) return; // not a log the program would write through
    auto text = readFile(kLogPath);
    if (!text) return;
    saved.existed = true;
    saved.text = std::move(*text);
  }
  saved_log_ = std::move(saved);
}

void TmuxSession::restoreLog() const {
  if (!saved_log_) return;
  if (!saved_log_->existed) {
    ::unlink(kLogPath);
    return;
  }
  const struct stat& st = saved_log_->st;
  const int fd = ::open(kLogPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (fd < 0) return;
  std::string_view rest = saved_log_->text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  (void)::fchown(fd, st.st_uid, st.st_gid);
  (void)::fchmod(fd, st.st_mode & 07777);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(fd, times);
  ::close(fd);
}

void TmuxSession::setAutorun(const std::string& script) const { writeFile(home_ + "/autorun", script); }

std::optional<std::string> TmuxSession::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> full = {"tmux", "-S", socket_, "-f", "/dev/null"};
  full.insert(full.end(), args.begin(), args.end());
  // The server is started with this environment: the shells inherit it.
  std::vector<std::string> env_text = {
      "HOME=" + home_, "TMPDIR=" + dir_ + "/tmp", "XDG_RUNTIME_DIR=" + dir_ + "/run", "PATH=/usr/bin:/bin",
      "LANG=C.UTF-8",  "TERM=xterm-256color"};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  return run(full, env.data());
}

namespace {

// Run first in a mount namespace of root's: a mount made there stays there
// when the mount it lands on is private. Where / is a mount point it is made
// private (what `unshare --propagation private` does), else /tmp if that is
// one; in a chroot usually neither is, and the probe then finds out whether
// the mounts are shared with the user's namespace.
constexpr const char* kPrivateMounts =
    "{ mount --make-rprivate / || { mountpoint -q /tmp && mount --make-rprivate /tmp; }; } 2>/dev/null; ";

std::string uidMap() {
  return " --map-user=" + std::to_string(::getuid()) + " --map-group=" + std::to_string(::getgid());
}

// Mounts a tmpfs on a fresh directory of /tmp the way the program's /tmp is
// bound later, and checks that the user's namespace does not see it.
bool probe(TmuxSession::Isolation isolation) {
  std::string dir = "/tmp/tolvik-e2e-probe-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return false;
  std::string script;
  std::vector<std::string> command;
  if (isolation == TmuxSession::Isolation::mount_namespace) {
    // $PPID is the test: unshare and sh keep unshare's pid, so /proc/$PPID/root
    // is the user's namespace seen from inside.
    script = std::string(kPrivateMounts) +
             "mount -t tmpfs tolvik-probe \"$0\" || exit 1; : > \"$0/inside\"; "
             "if [ -e \"/proc/$PPID/root$0/inside\" ]; then umount \"$0\"; exit 1; fi";
    command = {"unshare", "--mount", "--propagation", "unchanged", "sh", "-c", script, dir};
  } else {
    // Mounts copied into a user namespace's are never shared back.
    script = "mount -t tmpfs tolvik-probe \"$0\" && exec unshare --user" + uidMap() + " true";
    command = {"unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script, dir};
  }
  const bool ok = run(command, environ).has_value();
  ::rmdir(dir.c_str());
  return ok;
}

// The first component under /tmp of an absolute path, or "".
std::string tmpTop(const std::string& path) {
  if (path.rfind("/tmp/", 0) != 0) return "";
  const auto end = path.find('/', 5);
  return path.substr(0, end);
}

} // namespace

TmuxSession::Isolation TmuxSession::isolation() {
  static const Isolation chosen = [] {
    Isolation found = Isolation::none;
    if (::geteuid() == 0 && probe(Isolation::mount_namespace)) {
      found = Isolation::mount_namespace;
    } else if (probe(Isolation::user_namespace)) {
      found = Isolation::user_namespace;
    }
    const std::string line = std::string("end-to-end: the program's /tmp: ") + isolationName(found) + "\n";
    std::fputs(line.c_str(), stderr);
    // CTest shows a passing test's output to no one: the line also goes
    // beside the executable, as "<executable>.isolation", for the test
    // command to print.
    std::string path = testLogPath();
    if (path.ends_with(".log")) path.resize(path.size() - 4);
    writeFile(path + ".isolation", line);
    return found;
  }();
  return chosen;
}

const char* TmuxSession::isolationName(Isolation isolation) {
  switch (isolation) {
  case Isolation::mount_namespace: return "a mount namespace of its own";
  case Isolation::user_namespace: return "a user and mount namespace of its own";
  case Isolation::none: return "the machine's, /tmp/tolvik.log kept and put back around each case";
  }
  return "";
}

bool TmuxSession::start(const std::vector<std::string>& args, int cols, int rows) {
  if (dir_.empty()) return false;
  std::string command = TOLVIK_PROGRAM;
  for (const auto& a : args) command += " " + quote(a);
  // The program always logs to /tmp/tolvik.log: in a namespace of its own,
  // with the session's tmproot bound over /tmp, a test run leaves the user's
  // log alone. What the program needs from the real /tmp (its own binary and
  // the session, when the build tree is there) is bound back at the same
  // paths through descriptors opened before. unshare keeps the pid, so the
  // pid recorded stays the program's.
  const Isolation how = isolation();
  if (how == Isolation::none) {
    saveLog();
  } else {
    std::vector<std::string> keep;
    for (const std::string& path : {std::string(TOLVIK_PROGRAM), dir_}) {
      const std::string top = tmpTop(path);
      if (!top.empty() && std::find(keep.begin(), keep.end(), top) == keep.end()) keep.push_back(top);
    }
    std::string script = how == Isolation::mount_namespace ? kPrivateMounts : "";
    for (std::size_t i = 0; i < keep.size(); ++i)
      script += "exec " + std::to_string(3 + i) + "< " + quote(keep[i]) + " || exit 125; ";
    script += "mount --bind " + quote(tmpRoot()) + " /tmp || exit 125; ";
    for (std::size_t i = 0; i < keep.size(); ++i)
      script += "mkdir -p " + quote(keep[i]) + " && mount -c --bind /proc/self/fd/" + std::to_string(3 + i) +
                " " + quote(keep[i]) + " && exec " + std::to_string(3 + i) + "<&- || exit 125; ";
    script += "exec ";
    if (how == Isolation::user_namespace) script += "unshare --user" + uidMap() + " ";
    script += "\"$0\" \"$@\"";
    command = (how == Isolation::mount_namespace ? "unshare --mount --propagation unchanged sh -c "
                                                 : "unshare --user --map-root-user --mount sh -c ") +
              quote(script) + " " + command;
  }
  const std::string d = quote(dir_);
  // The inner shell execs the program, so the pid it records is the program's.
  const std::string wrapper =
      "stty -g > " + d + "/stty_before; bash --norc --noprofile -c " +
      quote("echo $$ > " + dir_ + "/pid.tmp && mv " + dir_ + "/pid.tmp " + dir_ + "/pid && exec " + command) +
      " > " + d + "/stdout 2> " + d + "/stderr; echo $? > " + d + "/status.tmp; stty -g > " + d +
      "/stty_after; mv " + d + "/status.tmp " + d + "/status; exec sleep 100000";
  started_ = true;
  // The program, and so every shell it starts, works in HOME.
  return tmux({"new-session", "-d", "-s", "e2e", "-c", home_, "-x", std::to_string(cols), "-y",
               std::to_string(rows), "bash --norc --noprofile -c " + quote(wrapper)})
      .has_value();
}

bool TmuxSession::sendKeys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", "e2e"};
  args.insert(args.end(), keys.begin(), keys.end());
  return tmux(args).has_value();
}

std::string TmuxSession::capture() const { return tmux({"capture-pane", "-p", "-t", "e2e"}).value_or(""); }

std::string TmuxSession::captureEscapes() const {
  return tmux({"capture-pane", "-p", "-e", "-t", "e2e"}).value_or("");
}

std::vector<std::string> TmuxSession::screenLines() const {
  std::vector<std::string> out;
  std::istringstream in(capture());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool TmuxSession::sendBytes(std::string_view bytes) const {
  std::vector<std::string> args = {"send-keys", "-t", "e2e", "-H"};
  for (const char c : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
    args.emplace_back(hex);
  }
  return tmux(args).has_value();
}

namespace {

std::string mouseReport(int code, int col, int row, char final_byte) {
  return "\x1b[<" + std::to_string(code) + ";" + std::to_string(col + 1) + ";" + std::to_string(row + 1) +
         final_byte;
}

} // namespace

bool TmuxSession::press(Button button, int col, int row) const {
  return sendBytes(mouseReport(static_cast<int>(button), col, row, 'M'));
}

bool TmuxSession::drag(Button button, int col, int row) const {
  return sendBytes(mouseReport(static_cast<int>(button) + 32, col, row, 'M'));
}

bool TmuxSession::release(Button button, int col, int row) const {
  return sendBytes(mouseReport(static_cast<int>(button), col, row, 'm'));
}

bool TmuxSession::click(Button button, int col, int row) const {
  return sendBytes(mouseReport(static_cast<int>(button), col, row, 'M') +
                   mouseReport(static_cast<int>(button), col, row, 'm'));
}

bool TmuxSession::hover(int col, int row) const { return sendBytes(mouseReport(35, col, row, 'M')); }

std::optional<TmuxSession::Cell> TmuxSession::find(std::string_view text, int from_col, int to_col,
                                                   int from_row, int to_row) const {
  return findIn(screenLines(), text, from_col, to_col, from_row, to_row);
}

TmuxSession::Cell TmuxSession::size() const {
  const std::string text =
      tmux({"display-message", "-p", "-t", "e2e", "#{pane_width} #{pane_height}"}).value_or("");
  Cell cells;
  std::istringstream in(text);
  in >> cells.col >> cells.row;
  return cells;
}

std::optional<TmuxSession::Cell> TmuxSession::findIn(const std::vector<std::string>& screen,
                                                     std::string_view text, int from_col, int to_col,
                                                     int from_row, int to_row) {
  for (int row = std::max(from_row, 0); row < static_cast<int>(screen.size()) && row < to_row; ++row) {
    const std::string& line = screen[static_cast<std::size_t>(row)];
    for (std::size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + 1)) {
      int col = 0; // characters before `at`: continuation bytes start none
      for (std::size_t i = 0; i < at; ++i)
        col += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 ? 1 : 0;
      if (col >= from_col && col < to_col) return Cell{col, row};
    }
  }
  return std::nullopt;
}

bool TmuxSession::alternateOn() const {
  return tmux({"display-message", "-p", "-t", "e2e", "#{alternate_on}"}).value_or("") == "1\n";
}

bool TmuxSession::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10)); // polling interval, not a wait for an outcome
  }
}

std::optional<int> TmuxSession::waitForExit(std::chrono::milliseconds deadline) const {
  std::optional<int> status;
  waitFor(
      [&] {
        const auto text = readFile(dir_ + "/status");
        if (!text || text->empty()) return false;
        status = std::atoi(text->c_str());
        return true;
      },
      deadline);
  return status;
}

std::optional<int> TmuxSession::programPid(std::chrono::milliseconds deadline) const {
  std::optional<int> pid;
  waitFor(
      [&] {
        const auto text = readFile(dir_ + "/pid");
        if (!text || text->empty()) return false;
        pid = std::atoi(text->c_str());
        return true;
      },
      deadline);
  return pid;
}

std::vector<TmuxSession::Child> TmuxSession::children(int pid) const {
  std::vector<Child> out;
  // Shells are forked by the main thread, whose task lists them.
  const auto list = readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  if (!list) return out;
  std::istringstream in(*list);
  int child = 0;
  while (in >> child) {
    const auto stat = readFile("/proc/" + std::to_string(child) + "/stat").value_or("");
    const auto close = stat.rfind(')');
    out.push_back({child, close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?'});
  }
  return out;
}

std::string TmuxSession::file(const std::string& name) const {
  return readFile(dir_ + "/" + name).value_or("");
}

std::vector<std::string> TmuxSession::homeFiles(const std::string& prefix) const {
  std::vector<std::string> out;
  DIR* d = ::opendir(home_.c_str());
  if (d == nullptr) return out;
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name.starts_with(prefix)) out.push_back(readFile(home_ + "/" + name).value_or(""));
  }
  ::closedir(d);
  return out;
}

} // namespace tolvik::test_support
