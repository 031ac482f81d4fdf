/*
 * Checks on real directories where the shell start-up file is written and that removal takes away
 * the right things. A private runtime directory is preferred and its tolvik subdirectory outlives
 * the file; otherwise a fresh directory under tmp is used and goes with the file. Each test works
 * in its own Dirs, whose destructor deletes the whole tree.
 */
#include "workspace/shell_startup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvik::workspace {
namespace {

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
    base = ::testing::TempDir() + "tolvik-rc-XXXXXX";
    // The template is rewritten in place, so the two subdirectory names can only be derived after
    // this call.
    EXPECT_NE(::mkdtemp(base.data()), nullptr);
    run = base + "/run";
    tmp = base + "/tmp";
    ::mkdir(run.c_str(), 0700);
    ::mkdir(tmp.c_str(), 0700);
  }
  ~Dirs() { (void)!::system(("rm -rf '" + base + "'").c_str()); }
};

void expectPrivateFile(const ShellStartupFile& file) {
  ASSERT_TRUE(file.written);
  EXPECT_EQ(readAll(file.path), kShellStartupText);
  struct stat st {};
  // lstat looks at the entry itself, so a link to a private file would not pass for one.
  ASSERT_EQ(::lstat(file.path, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(file.directory, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ShellStartupFile, GoesIntoTheRuntimeDirectoryWhenItIsPrivateAndIsRemoved) {
  Dirs d;
  auto file = writeShellStartupFile(d.run.c_str(), d.tmp.c_str());
  expectPrivateFile(file);
  EXPECT_EQ(std::string(file.path), d.run + "/tolvik/osc133-" + std::to_string(::getpid()) + ".bash");
  // Copied so that the check after the removal does not depend on what the call leaves in file.
  const std::string path = file.path;
  removeShellStartupFile(file);
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  EXPECT_EQ(::access((d.run + "/tolvik").c_str(), F_OK), 0); // shared by runs: kept
}

TEST(ShellStartupFile, AStaleFileOfOursInThePrivateDirectoryIsReplaced) {
  Dirs d;
  ::mkdir((d.run + "/tolvik").c_str(), 0700);
  // Carries this process's own pid, the name the call under test will want, so the write meets an
  // existing file.
  const std::string stale = d.run + "/tolvik/osc133-" + std::to_string(::getpid()) + ".bash";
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
      {"its tolvik entry is open to others", [](const Dirs& d) { ::mkdir((d.run + "/tolvik").c_str(), 0777); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dirs d;
    c.prepare(d);
    // A null runtime directory stands for one that is not set; the other cases pass a directory
    // spoilt by prepare.
    auto file = writeShellStartupFile(c.runtime_dir ? d.run.c_str() : nullptr, d.tmp.c_str());
    expectPrivateFile(file);
    EXPECT_EQ(std::string(file.directory).rfind(d.tmp + "/tolvik-", 0), 0u) << file.directory;
    const std::string dir = file.directory;
    removeShellStartupFile(file);
    // Here the directory itself must be gone, unlike the shared one in the runtime directory.
    EXPECT_NE(::access(dir.c_str(), F_OK), 0);
  }
}

TEST(ShellStartupFile, NothingWhenNoDirectoryCanBeMade) {
  Dirs d;
  ::chmod(d.tmp.c_str(), 0500);
  // With root's rights mode 0500 stops nothing, so the failure this test needs cannot be brought
  // about.
  if (::access((d.tmp + "/.").c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights to write anywhere";
  auto file = writeShellStartupFile(nullptr, d.tmp.c_str());
  EXPECT_FALSE(file.written);
  ::chmod(d.tmp.c_str(), 0700);
}

} // namespace
} // namespace tolvik::workspace
