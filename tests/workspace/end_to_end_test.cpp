// The real program in a private tmux server. Until panes draw, what the
// shells see is read from the files their .bashrc writes (see the helper);
// later cases may read the screen with capture().

#include "support/tmux_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <chrono>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvik::test_support {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::size_t shellsStarted(const TmuxSession& s) { return lines(s.file("home/started")).size(); }

// Ctrl-c, then the status; the host terminal must be as it was.
void quitAndExpectRestored(TmuxSession& s) {
  ASSERT_TRUE(s.sendKeys({"C-c"}));
  const auto status = s.waitForExit();
  ASSERT_TRUE(status.has_value()) << s.capture();
  EXPECT_EQ(*status, 0) << s.file("stderr");
  EXPECT_FALSE(s.alternateOn());
  EXPECT_FALSE(s.sttyBefore().empty());
  EXPECT_EQ(s.sttyBefore(), s.sttyAfter());
}

TEST(EndToEnd, ThreeShellsStartWithTheStartupFileAndCtrlCRestoresTheTerminal) {
  TmuxSession s;
  ASSERT_TRUE(s.start({}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return shellsStarted(s) == 3; })) << s.capture();
  const auto pid = s.programPid();
  ASSERT_TRUE(pid);
  // Every shell reads the start-up file from the private runtime directory
  // and shows its prompt marks; the "ls" typed after the first size gives
  // each a second prompt, whose grid is never narrower than two columns.
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    auto sizes = s.homeFiles("size.");
    return sizes.size() == 3 && std::all_of(sizes.begin(), sizes.end(), [](auto& t) { return lines(t).size() >= 2; });
  })) << s.capture();
  for (const std::string& size : s.homeFiles("size.")) {
    int rows = 0, cols = 0;
    std::istringstream(lines(size).back()) >> rows >> cols;
    EXPECT_GE(rows, 1);
    EXPECT_GE(cols, 2);
  }
  const std::string rc_dir = s.dir() + "/run/tolvik/";
  for (const std::string& cmdline : s.homeFiles("cmdline.")) {
    EXPECT_EQ(cmdline.rfind("/usr/bin/bash --rcfile " + rc_dir, 0), 0u) << cmdline;
  }
  for (const std::string& vars : s.homeFiles("vars.")) {
    EXPECT_NE(vars.find("133;A;cl=line"), std::string::npos) << vars;
    EXPECT_NE(vars.find("133;D"), std::string::npos) << vars;
  }
  EXPECT_EQ(s.children(*pid).size(), 3u);
  quitAndExpectRestored(s);
  // The start-up file goes with the program.
  struct stat st {};
  EXPECT_TRUE(TmuxSession::waitFor([&] { return ::stat((rc_dir + "osc133-" + std::to_string(*pid) + ".bash").c_str(), &st) != 0; }));
}

TEST(EndToEnd, NoShellInheritsADescriptorOfTheProgram) {
  TmuxSession s;
  ASSERT_TRUE(s.start({}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return s.homeFiles("fds.").size() == 3; })) << s.capture();
  for (const std::string& fds : s.homeFiles("fds.")) {
    // 0-2 are the pane's terminal; bash keeps one more copy of it (255).
    const auto entries = lines(fds);
    ASSERT_FALSE(entries.empty());
    const std::string terminal = entries.front().substr(entries.front().find(' ') + 1);
    EXPECT_EQ(terminal.rfind("/dev/pts/", 0), 0u) << fds;
    for (const std::string& entry : entries) {
      EXPECT_EQ(entry.substr(entry.find(' ') + 1), terminal) << fds;
    }
  }
  quitAndExpectRestored(s);
}

TEST(EndToEnd, CommandLineWithoutTheTerminal) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool usage;
  };
  const Case cases[] = {
      {"help", {"--help"}, 0, true},
      {"short help with tty", {"-h", "--tty"}, 0, true},
      {"bad argument", {"--bogus"}, 1, true},
      {"help then a bad toggle", {"--help", "--tty-toggle=c"}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxSession s;
    ASSERT_TRUE(s.start(c.args));
    EXPECT_EQ(s.waitForExit(), c.status);
    const std::string out = s.standardOutput();
    EXPECT_EQ(out.size(), c.usage ? 281u : 0u);
    EXPECT_EQ(out.rfind("Usage: tolvik [options]\n", 0), 0u);
    EXPECT_FALSE(s.alternateOn());
    EXPECT_EQ(s.sttyBefore(), s.sttyAfter());
    EXPECT_EQ(shellsStarted(s), 0u);
  }
}

TEST(EndToEnd, TtyStartsOneShellThatReadsTheDeviceAttributes) {
  TmuxSession s;
  s.setAutorun("printf '\\e[c'; IFS= read -r -s -d c -t 10 reply; printf '%s' \"$reply\" > \"$HOME/da\"\n");
  ASSERT_TRUE(s.start({"--tty"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return !s.file("home/da").empty(); })) << s.capture();
  EXPECT_EQ(s.file("home/da"), "\x1b[?62;22");
  const auto pid = s.programPid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(s.children(*pid).size(), 1u);
  EXPECT_EQ(shellsStarted(s), 1u);
  quitAndExpectRestored(s);
}

TEST(EndToEnd, CtrlCQuitsWithinASecondWhileAShellFloodsItWithQueries) {
  TmuxSession s;
  // Each line asks for the device attributes, and yes never reads the
  // replies: the shell's input fills up.
  s.setAutorun("yes $'\\e[c'\n");
  ASSERT_TRUE(s.start({"--tty"}));
  const auto pid = s.programPid();
  ASSERT_TRUE(pid);
  ASSERT_TRUE(TmuxSession::waitFor([&] { return shellsStarted(s) == 1; }));
  // Long enough for the reply path to have filled the shell's input.
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    const auto kids = s.children(*pid);
    return !kids.empty() && !s.children(kids.front().pid).empty();
  }));
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.sendKeys({"C-c"}));
  const auto status = s.waitForExit(5s);
  const auto took = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << s.file("stderr");
  EXPECT_LT(took, 1s);
  EXPECT_FALSE(s.alternateOn());
  EXPECT_EQ(s.sttyBefore(), s.sttyAfter());
}

TEST(EndToEnd, AnExitedShellLeavesNoZombieAndOnlyItsPaneGoes) {
  TmuxSession s;
  // The first shell to get here exits; the others stay.
  s.setAutorun("mkdir \"$HOME/exit-once\" 2>/dev/null && exit\n");
  ASSERT_TRUE(s.start({}));
  const auto pid = s.programPid();
  ASSERT_TRUE(pid);
  ASSERT_TRUE(TmuxSession::waitFor([&] { return shellsStarted(s) == 3; }));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    const auto kids = s.children(*pid);
    return kids.size() == 2 && std::none_of(kids.begin(), kids.end(), [](auto& k) { return k.state == 'Z'; });
  })) << "children: " << s.children(*pid).size();
  quitAndExpectRestored(s);
}

// The start-up file once lived at a fixed name in the shared temporary
// directory; whatever another user plants there is neither run nor touched.
TEST(EndToEnd, APlantedStartupFileOrLinkAtTheOldPathIsNeitherUsedNorTouched) {
  const std::string old_path = "/tmp/tolvik-osc133.bash";
  struct stat st {};
  if (::lstat(old_path.c_str(), &st) == 0) GTEST_SKIP() << old_path << " exists already";
  for (const bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "symlink" : "file");
    TmuxSession s;
    const std::string planted = "echo planted >> \"$HOME/planted\"\n";
    const std::string target = s.dir() + "/target";
    if (as_link) {
      {
        std::ofstream(target) << planted;
      }
      ASSERT_EQ(::symlink(target.c_str(), old_path.c_str()), 0);
    } else {
      std::ofstream(old_path) << planted;
    }
    ASSERT_TRUE(s.start({}));
    ASSERT_TRUE(TmuxSession::waitFor([&] { return s.homeFiles("vars.").size() == 3; })) << s.capture();
    quitAndExpectRestored(s);
    EXPECT_EQ(s.file("home/planted"), "");
    EXPECT_EQ(readFile(old_path), planted);
    if (as_link) {
      EXPECT_EQ(::lstat(old_path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(readFile(target), planted);
    }
    ::unlink(old_path.c_str());
  }
}

} // namespace
} // namespace tolvik::test_support
