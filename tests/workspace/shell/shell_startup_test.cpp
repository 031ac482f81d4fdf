/*
 * Checks on real directories where the shell start-up file lands, what it holds, its modes and
 * when it goes away. The tests build on a fresh Dirs, pass its paths to writeShellStartupFile and
 * look at the disk; expectPrivateFile holds the checks shared by those that get a file back in
 * their own process. The signal test writes the file in a forked child instead, so that the parent
 * can end that process and see what is left.
 */
#include "workspace/shell/shell_startup.h"

#include "host/emergency_restore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace tolvik::workspace {
namespace {

// A file that cannot be opened reads as empty text, so a missing file shows as a mismatch in the
// caller's comparison.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Dirs {
  std::string base;
  std::string run;
  std::string tmp;
  Dirs() {
    // mkdtemp replaces the six X's in place, so base holds the real name only after the call, and
    // run and tmp must be built after it.
    base = ::testing::TempDir() + "tolvik-rc-XXXXXX";
    EXPECT_NE(::mkdtemp(base.data()), nullptr);
    run = base + "/run";
    tmp = base + "/tmp";
    ::mkdir(run.c_str(), 0700);
    ::mkdir(tmp.c_str(), 0700);
  }
  // The negation uses the result of system, because a cast to void alone does not quiet GCC's
  // unused-result warning.
  ~Dirs() { (void)!::system(("rm -rf '" + base + "'").c_str()); }
};

// A failed ASSERT here leaves only this function; the calling test goes on with the same file.
void expectPrivateFile(const ShellStartupFile& file) {
  ASSERT_TRUE(file.written);
  EXPECT_EQ(readAll(file.path), kShellStartupText);
  struct stat st {};
  // lstat does not follow links, so a link at the path would fail the regular-file check even if
  // its target were a fine file.
  ASSERT_EQ(::lstat(file.path, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(file.directory, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ShellStartupFile, GoesIntoTheRuntimeDirectoryWhenItIsPrivateAndIsRemoved) {
  Dirs d;
  auto file = writeShellStartupFile(d.run.c_str(), d.tmp.c_str());
  expectPrivateFile(file);
  EXPECT_EQ(std::string(file.path), d.run + "/tolvik/osc133-" + std::to_string(::getpid()) + ".bash");
  const std::string path = file.path;
  removeShellStartupFile(file);
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  EXPECT_EQ(::access((d.run + "/tolvik").c_str(), F_OK), 0); // shared by runs: kept
}

TEST(ShellStartupFile, AStaleFileOfOursInThePrivateDirectoryIsReplaced) {
  Dirs d;
  ::mkdir((d.run + "/tolvik").c_str(), 0700);
  const std::string stale = d.run + "/tolvik/osc133-" + std::to_string(::getpid()) + ".bash";
  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // call that has to replace it.
  std::ofstream(stale) << "stale";
  auto file = writeShellStartupFile(d.run.c_str(), d.tmp.c_str());
  expectPrivateFile(file);
  removeShellStartupFile(file);
}

TEST(ShellStartupFile, FallsBackToAFreshTemporaryDirectoryWhenTheRuntimeOneIsNotPrivate) {
  struct Case {
    const char* name;
    void (*prepare)(const Dirs&);
    bool runtime_dir;
  };
  const Case cases[] = {
      {"no runtime directory", [](const Dirs&) {}, false},
      {"runtime directory open to others", [](const Dirs& d) { ::chmod(d.run.c_str(), 0755); }, true},
      {"its tolvik entry is a planted link",
       [](const Dirs& d) { ASSERT_EQ(::symlink(d.tmp.c_str(), (d.run + "/tolvik").c_str()), 0); }, true},
      {"its tolvik entry is open to others",
       [](const Dirs& d) { ::mkdir((d.run + "/tolvik").c_str(), 0777); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dirs d;
    c.prepare(d);
    auto file = writeShellStartupFile(c.runtime_dir ? d.run.c_str() : nullptr, d.tmp.c_str());
    expectPrivateFile(file);
    // rfind with position 0 can only match at the start, so 0 means the prefix is there and npos
    // that it is not.
    EXPECT_EQ(std::string(file.directory).rfind(d.tmp + "/tolvik-", 0), 0u) << file.directory;
    const std::string dir = file.directory;
    removeShellStartupFile(file);
    EXPECT_NE(::access(dir.c_str(), F_OK), 0);
  }
}

// A pid that no process has: a child's, once it has been reaped.
pid_t deadPid() {
  // The child is reaped before the pid is used, since a zombie still counts as an existing process
  // to kill(pid, 0).
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(ShellStartupFile, FilesOfEndedRunsAreRemovedFromTheRuntimeDirectoryAtStart) {
  Dirs d;
  const std::string dir = d.run + "/tolvik/";
  ::mkdir(dir.c_str(), 0700);
  const std::string gone = "osc133-" + std::to_string(deadPid()) + ".bash";
  // Kept: a live process's (the parent of this test, or init under another
  // user), and names that are not start-up files.
  const std::string kept[] = {"osc133-" + std::to_string(::getppid()) + ".bash", "osc133-1.bash",
                              "osc133-12x.bash", "osc133-.bash", "notes.txt"};
  std::ofstream(dir + gone) << "x";
  for (const std::string& name : kept) std::ofstream(dir + name) << "x";
  auto file = writeShellStartupFile(d.run.c_str(), d.tmp.c_str());
  expectPrivateFile(file);
  EXPECT_NE(::access((dir + gone).c_str(), F_OK), 0);
  for (const std::string& name : kept) EXPECT_EQ(::access((dir + name).c_str(), F_OK), 0) << name;
  removeShellStartupFile(file);
}

// A run ended by a signal: a child arms the restore on a pty as the program
// does, writes the start-up file into a fresh temporary directory, tells
// where, and is then ended by each signal in turn.
TEST(ShellStartupFile, ARunEndedByASignalRemovesTheFileAndItsDirectory) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    Dirs d;
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      struct termios attributes {};
      ::tcgetattr(slave, &attributes);
      if (!host::armEmergencyRestore(slave, attributes)) ::_exit(2);
      // Static, so the object handed to removeShellStartupFileOnSignal lives until the process
      // ends.
      static ShellStartupFile file;
      file = writeShellStartupFile(nullptr, d.tmp.c_str());
      if (!file.written) ::_exit(3);
      // This must come before the directory is told: the parent sends the signal as soon as it has
      // read the name.
      removeShellStartupFileOnSignal(file);
      (void)!::write(told[1], file.directory, std::strlen(file.directory) + 1);
      for (;;) ::pause();
    }
    ::close(told[1]);
    std::string directory;
    // The child also sends the terminating NUL, which ends the loop while it stays paused with its
    // end open. If it leaves early with 2 or 3, the pipe closes, read returns 0 and directory
    // stays empty.
    char c;
    while (::read(told[0], &c, 1) == 1 && c != '\0') directory += c;
    ::close(told[0]);
    ASSERT_FALSE(directory.empty()) << "the child wrote no start-up file";
    EXPECT_EQ(::access(directory.c_str(), F_OK), 0);
    ASSERT_EQ(::kill(pid, signal), 0);
    int status = 0;
    // Waiting first makes the last check free of a race: whatever the child does on the signal is
    // over once it is reaped.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_NE(::access(directory.c_str(), F_OK), 0) << directory;
    ::close(master);
    ::close(slave);
  }
}

TEST(ShellStartupFile, NothingWhenNoDirectoryCanBeMade) {
  Dirs d;
  ::chmod(d.tmp.c_str(), 0500);
  // Root may write despite mode 0500, so the directory could be made after all and the test would
  // prove nothing.
  if (::access((d.tmp + "/.").c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights to write anywhere";
  auto file = writeShellStartupFile(nullptr, d.tmp.c_str());
  EXPECT_FALSE(file.written);
  ::chmod(d.tmp.c_str(), 0700);
}

} // namespace
} // namespace tolvik::workspace
