// The real program in a private tmux server. What the shells see is read
// from the files their .bashrc writes (see the helper); what the program
// draws, from the tmux pane's screen.

#include "support/tmux_session.h"

#include "host/width.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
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

// With unsaved edits the first Ctrl-c only says so in the top bar; the
// second quits.
void quitDiscardingAndExpectRestored(TmuxSession& s) {
  ASSERT_TRUE(s.sendKeys({"C-c"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return s.find("Unsaved changes in", 0, INT_MAX, 0, 1).has_value();
  })) << s.capture();
  quitAndExpectRestored(s);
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
    return sizes.size() == 3 &&
           std::all_of(sizes.begin(), sizes.end(), [](auto& t) { return lines(t).size() >= 2; });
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
  ASSERT_TRUE(TmuxSession::waitFor(
      [&] { return ::stat((rc_dir + "osc133-" + std::to_string(*pid) + ".bash").c_str(), &st) != 0; }));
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
  const auto status = s.waitForExit(20s);
  const auto took = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << s.file("stderr");
  // A blocked main thread never quits at all. The quit itself waits behind
  // the queued output events, each followed by a frame: well under a second
  // in the release build, a few under the sanitizers on a loaded machine.
  EXPECT_LT(took, 10s);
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
  })) << "children: "
      << s.children(*pid).size();
  quitAndExpectRestored(s);
}

// The start-up file once lived at a fixed name in the shared temporary
// directory; whatever another user plants there is neither run nor touched.
TEST(EndToEnd, APlantedStartupFileOrLinkAtTheOldPathIsNeitherUsedNorTouched) {
  for (const bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "symlink" : "file");
    TmuxSession s;
    // The old fixed path in the program's /tmp.
    const std::string old_path = s.programTmp() + "/tolvik-osc133.bash";
    struct stat st {};
    if (::lstat(old_path.c_str(), &st) == 0) GTEST_SKIP() << old_path << " exists already";
    const std::string planted = "echo planted >> \"$HOME/planted\"\n";
    const std::string target = s.dir() + "/target";
    if (as_link) {
      { std::ofstream(target) << planted; }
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

// ---- The workspace on screen. Positions are for the 120x40 start: columns
// of 60 and 60, column 0 split 20/19 under the top bar; each window has a
// 2-column gutter and a tag row.

using Button = TmuxSession::Button;
using Grids = std::multiset<std::string>;

struct Region {
  int col0, col1, row0, row1; // [col0, col1) x [row0, row1)
  bool operator==(const Region&) const = default;
};
// The start layout's bodies, as windowBodies finds them at 120x40;
// listingsShown checks the screen against them once, so that a case using
// them fails there, with the regions found, when the layout changes.
constexpr Region kPane0Body{2, 60, 2, 21};
constexpr Region kPane1Body{2, 60, 22, 40};
constexpr Region kPane2Body{62, 120, 2, 40};
constexpr const char* kTopBar = "Kill Newcol Tutor Debug Colors NextColor";

std::string realHome(const TmuxSession& s) {
  char* resolved = ::realpath(s.home().c_str(), nullptr);
  std::string out = resolved != nullptr ? resolved : s.home();
  std::free(resolved);
  return out;
}

std::string shellTag(const std::string& dir) { return "nm " + dir + " Del"; }

// What a window `width` columns wide shows of a tag: the build's temporary
// directory may make paths longer than the window.
std::string fit(const std::string& text, std::size_t width) { return text.substr(0, width); }

std::vector<int> shellPids(const TmuxSession& s) {
  std::vector<int> out;
  for (const std::string& line : lines(s.file("home/started"))) out.push_back(std::atoi(line.c_str()));
  return out;
}

std::string lastLine(const std::string& text) {
  const auto all = lines(text);
  return all.empty() ? "" : all.back();
}

// The grid ("rows cols") each running shell last reported at its prompt.
Grids reportedGrids(const TmuxSession& s) {
  Grids out;
  for (const int pid : shellPids(s)) {
    if (::kill(pid, 0) == 0) out.insert(lastLine(s.file("home/size." + std::to_string(pid))));
  }
  return out;
}

// The window size of a shell's terminal now, as `stty size` prints it; read
// from outside, since a shell running a command when its window changes
// never sees the signal itself.
std::string ptyGrid(int pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "";
  winsize size{};
  const bool known = ::ioctl(fd, TIOCGWINSZ, &size) == 0;
  ::close(fd);
  return known ? std::to_string(size.ws_row) + " " + std::to_string(size.ws_col) : "";
}

Grids grids(const TmuxSession& s) {
  Grids out;
  for (const int pid : shellPids(s)) {
    if (::kill(pid, 0) == 0) out.insert(ptyGrid(pid));
  }
  return out;
}

std::string describeGrids(const Grids& g) {
  std::string out;
  for (const auto& e : g) out += "[" + e + "] ";
  return out;
}

bool shows(const TmuxSession& s, const std::string& text, Region r) {
  return s.find(text, r.col0, r.col1, r.row0, r.row1).has_value();
}

// The characters of a screen row from `col` on, trailing blanks dropped.
std::string rowFrom(const TmuxSession& s, int row, int col, int width) {
  const auto screen = s.screenLines();
  if (row < 0 || row >= static_cast<int>(screen.size())) return "";
  const std::string& line = screen[static_cast<std::size_t>(row)];
  // Columns as tmux lays them out: a wide character takes two.
  std::string out;
  int at = 0;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t next = i + 1;
    while (next < line.size() && (static_cast<unsigned char>(line[next]) & 0xC0) == 0x80) ++next;
    const std::string_view character(line.data() + i, next - i);
    if (at >= col + width) break;
    if (at >= col) out += character;
    at += std::max<int>(1, host::stringWidth(character, host::WidthMethod::wcwidth));
    i = next;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The windows' bodies in reading order (column by column, top down), found
// from their tags: a tag starts after its column's two-cell gutter with the
// pane's mode word and path ("nm /", "sy /", "img /"); its body is the rows
// below it down to the column's next tag or the screen's end, and the cells
// from the tag's start to the next column's gutter.
std::vector<Region> windowBodies(const TmuxSession& s) {
  const auto screen = s.screenLines();
  const auto size = s.size();
  std::vector<TmuxSession::Cell> tags;
  for (int row = 1; row < static_cast<int>(screen.size()); ++row) {
    for (const char* word : {"nm /", "sy /", "img /"}) {
      for (auto at = TmuxSession::findIn(screen, word, 2, INT_MAX, row, row + 1); at;
           at = TmuxSession::findIn(screen, word, at->col + 1, INT_MAX, row, row + 1))
        tags.push_back(*at);
    }
  }
  std::sort(tags.begin(), tags.end(),
            [](const auto& a, const auto& b) { return a.col != b.col ? a.col < b.col : a.row < b.row; });
  std::vector<Region> out;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    int col1 = size.col;
    int row1 = size.row;
    for (const auto& other : tags) {
      if (other.col > tags[i].col) col1 = std::min(col1, other.col - 2);
      if (other.col == tags[i].col && other.row > tags[i].row) row1 = std::min(row1, other.row);
    }
    out.push_back({tags[i].col, col1, tags[i].row + 1, row1});
  }
  return out;
}

std::string describe(const std::vector<Region>& regions) {
  std::string out;
  for (const Region& r : regions)
    out += "[" + std::to_string(r.col0) + "," + std::to_string(r.col1) + ")x[" + std::to_string(r.row0) +
           "," + std::to_string(r.row1) + ") ";
  return out;
}

// Waits for the "ls" of every start-up shell (.bashrc in each of the three
// bodies found from the tags), which lie where the start layout puts them.
::testing::AssertionResult listingsShown(const TmuxSession& s, std::vector<Region>* bodies = nullptr) {
  std::vector<Region> found;
  if (!TmuxSession::waitFor([&] {
        found = windowBodies(s);
        return found.size() == 3 && std::all_of(found.begin(), found.end(),
                                                [&](const Region& r) { return shows(s, ".bashrc", r); });
      })) {
    return ::testing::AssertionFailure() << describe(found) << "\n" << s.capture();
  }
  if (found != std::vector<Region>{kPane0Body, kPane1Body, kPane2Body})
    return ::testing::AssertionFailure() << "start layout " << describe(found) << "\n" << s.capture();
  if (bodies != nullptr) *bodies = found;
  return ::testing::AssertionSuccess();
}

// Whether a row of `body` reads `text` from the body's first column.
bool rowShows(const TmuxSession& s, const Region& body, const std::string& text) {
  for (int row = body.row0; row < body.row1; ++row) {
    if (rowFrom(s, row, body.col0, body.col1 - body.col0) == text) return true;
  }
  return false;
}

void exitAndExpectRestored(const TmuxSession& s) {
  const auto status = s.waitForExit();
  ASSERT_TRUE(status.has_value()) << s.capture();
  EXPECT_EQ(*status, 0) << s.file("stderr");
  EXPECT_FALSE(s.alternateOn());
  EXPECT_EQ(s.sttyBefore(), s.sttyAfter());
}

bool writeHomeFile(const TmuxSession& s, const std::string& name, const std::string& text,
                   mode_t mode = 0644) {
  const std::string path = s.home() + "/" + name;
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) return false;
  }
  return ::chmod(path.c_str(), mode) == 0;
}

constexpr const char* kPython = "a = 1\nb = 2\nc = 3\nd = 4\ne = 5\nf = 6\n";

TEST(EndToEnd, WindowGridsFollowTheLayoutAndPanesComeAndGo) {
  TmuxSession s;
  ASSERT_TRUE(s.start({}));
  const auto pid = s.programPid();
  ASSERT_TRUE(pid);
  // 58 columns in both columns; 20 - 1, 19 - 1 and 39 - 1 rows, as the
  // shells see them at the prompt after "ls".
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return reportedGrids(s) == Grids{"19 58", "18 58", "38 58"};
  })) << describeGrids(reportedGrids(s));
  EXPECT_EQ(grids(s), (Grids{"19 58", "18 58", "38 58"}));

  // 100x30: columns of 50; column 0 splits 29 rows 15/14.
  ASSERT_TRUE(s.tmux({"resize-window", "-t", "e2e", "-x", "100", "-y", "30"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return grids(s) == Grids{"14 48", "13 48", "28 48"};
  })) << describeGrids(grids(s));

  // Alt-n: a fourth shell below the active pane; three equal windows of
  // 10, 10 and 9 rows in column 0.
  ASSERT_TRUE(s.sendKeys({"M-n"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return grids(s) == Grids{"9 48", "9 48", "8 48", "28 48"};
  })) << describeGrids(grids(s));
  EXPECT_EQ(s.children(*pid).size(), 4u);

  // The shell of column 1 ends: only its pane goes, and column 0 takes the
  // whole width.
  int lone = 0;
  for (const int shell : shellPids(s)) {
    if (ptyGrid(shell) == "28 48") lone = shell;
  }
  ASSERT_NE(lone, 0);
  ASSERT_EQ(::kill(lone, SIGKILL), 0);
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return grids(s) == Grids{"9 98", "9 98", "8 98"};
  })) << describeGrids(grids(s));
  EXPECT_EQ(s.children(*pid).size(), 3u);
  EXPECT_TRUE(s.file("status").empty());

  // The last shell to end ends the program.
  for (const int shell : shellPids(s)) ::kill(shell, SIGKILL);
  exitAndExpectRestored(s);
}

TEST(EndToEnd, ShellPanesShowTheirTagsListingsAndColours) {
  TmuxSession s;
  ASSERT_TRUE(s.start({}));
  ASSERT_TRUE(listingsShown(s));
  const std::string tag = fit(shellTag(realHome(s)), 58);
  const auto screen = s.screenLines();
  ASSERT_GE(screen.size(), 22u);
  EXPECT_EQ(screen[0], kTopBar);
  EXPECT_EQ(screen[1], "  " + tag + std::string(58 - tag.size(), ' ') + "  " + tag);
  EXPECT_EQ(screen[21], "  " + tag);
  // In normal mode the prompt rows are blank: "$ ls" above the listing
  // (whose first column starts ".", "..", ".bashrc") and the prompt after it.
  for (const Region body : {kPane0Body, kPane1Body, kPane2Body}) {
    const auto listed = s.find(".bashrc", body.col0, body.col1, body.row0, body.row1);
    ASSERT_TRUE(listed);
    EXPECT_EQ(rowFrom(s, listed->row - 2, body.col0, 58).rfind(". ", 0), 0u);
    EXPECT_EQ(rowFrom(s, listed->row - 3, body.col0, 58), "") << s.capture();
  }
  for (const std::string& line : screen) EXPECT_EQ(line.find('$'), std::string::npos) << line;

  const std::string colours = s.captureEscapes();
  // The tag's background (dark theme, 2c2a3e) and ls's red in palette index 1.
  EXPECT_NE(colours.find("48;2;44;42;62"), std::string::npos) << colours;
  EXPECT_TRUE(std::regex_search(colours, std::regex("\x1b\\[31m(\x1b\\[[0-9;]*m)*\\.bashrc"))) << colours;
  quitAndExpectRestored(s);
}

TEST(EndToEnd, TopBarWordsBorderHoverAndAStaleExitAfterDel) {
  TmuxSession s;
  ASSERT_TRUE(s.start({}));
  const auto pid = s.programPid();
  ASSERT_TRUE(pid);
  ASSERT_TRUE(listingsShown(s));
  const std::string tag = shellTag(realHome(s));
  EXPECT_EQ(s.screenLines().front(), kTopBar);

  // Newcol (a middle press on the bar acts at once): three columns of 40.
  ASSERT_TRUE(s.press(Button::middle, 7, 0));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return s.find(fit(tag, 38), 82, 83, 1, 2).has_value(); }))
      << s.capture();
  ASSERT_TRUE(TmuxSession::waitFor([&] { return shows(s, ".bashrc", {82, 120, 2, 40}); })) << s.capture();
  EXPECT_EQ(s.children(*pid).size(), 4u);

  // Debug: the stats box in the top right corner, its text inside the border.
  ASSERT_TRUE(s.press(Button::middle, 19, 0));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return s.find("tolvik  resizes=", 95, 96, 2, 3).has_value(); }))
      << s.capture();
  EXPECT_TRUE(s.find("terms 4  cols 3", 95, 96, 3, 4)) << s.capture();
  EXPECT_TRUE(s.find("active #3  38x38", 95, 96, 4, 5)) << s.capture();
  ASSERT_TRUE(s.press(Button::middle, 19, 0));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return !s.find("tolvik  resizes=").has_value(); })) << s.capture();

  // Hovering column 0's last cell draws the border feedback down to the
  // last row; moving away takes it off.
  ASSERT_TRUE(s.hover(39, 10));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    for (int row = 1; row < 40; ++row) {
      if (!s.find("\u254e", 39, 40, row, row + 1)) return false;
    }
    return true;
  })) << s.capture();
  ASSERT_TRUE(s.hover(45, 10));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return !s.find("\u254e").has_value(); })) << s.capture();

  // Del on the new pane, then at once Alt-n: the new pane takes the freed
  // slot, and the old shell's exit, which comes later, must not remove it.
  // The tag's "Del" may lie past the window's edge, so it is executed from
  // the tag editor: a click on the tag, "w" onto the word, Tab.
  const int old_shell = shellPids(s).back();
  ASSERT_TRUE(s.click(Button::left, 82, 1));
  ASSERT_TRUE(s.sendKeys({"w"}));
  ASSERT_TRUE(s.sendBytes("\t\x1bn"));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return shellsStarted(s) == 5 && ::kill(old_shell, 0) != 0; }))
      << s.capture();
  // Two columns: the removed one's share went to its left neighbour (40
  // and 80 cells); column 0 holds three windows of 13 rows.
  ASSERT_TRUE(TmuxSession::waitFor([&] { return shows(s, ".bashrc", {2, 60, 15, 27}); })) << s.capture();
  ASSERT_TRUE(s.hover(45, 10)); // one more frame after the old shell's exit
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    const std::string left = fit(tag, 38);
    return s.find(left, 2, 3, 1, 2) && s.find(left, 2, 3, 14, 15) && s.find(left, 2, 3, 27, 28) &&
           s.find(fit(tag, 78), 42, 43, 1, 2);
  })) << s.capture();
  EXPECT_EQ(s.children(*pid).size(), 4u);

  // Kill.
  ASSERT_TRUE(s.press(Button::middle, 1, 0));
  exitAndExpectRestored(s);
}

// The toggle: "sy" in the tag, the prompt shows in tty mode, and typed keys
// go to the shell.
TEST(EndToEnd, CtrlBEntersTtyModeWhereKeysGoToTheShell) {
  TmuxSession s;
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(listingsShown(s, &bodies));
  const Region top = bodies[0];
  ASSERT_TRUE(s.sendKeys({"C-b"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return s.find(fit("sy " + realHome(s) + " Del", 58), top.col0, top.col0 + 1, top.row0 - 1, top.row0)
        .has_value();
  })) << s.capture();
  ASSERT_TRUE(TmuxSession::waitFor([&] { return shows(s, "$ ls", top); })) << s.capture();
  ASSERT_TRUE(s.sendKeys({"-l", "echo hi"}));
  ASSERT_TRUE(s.sendKeys({"Enter"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return rowShows(s, top, "hi"); })) << s.capture();
  quitAndExpectRestored(s);
}

// Three "h" in normal mode put the editor cursor on the "c"; entering tty
// mode moves the shell's cursor there.
TEST(EndToEnd, EnteringTtyModeMovesTheShellCursorToTheEditorCursor) {
  TmuxSession s;
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(listingsShown(s, &bodies));
  const Region top = bodies[0];
  ASSERT_TRUE(s.sendKeys({"C-b"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return shows(s, "$ ls", top); })) << s.capture();
  ASSERT_TRUE(s.sendKeys({"-l", "echo abcde"}));
  std::optional<TmuxSession::Cell> typed;
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return (typed = s.find("$ echo abcde", top.col0, top.col1, top.row0, top.row1)).has_value();
  })) << s.capture();
  // The editor cursor goes where the shell's is (just past the "e"): the
  // host's late answers to the start-up queries arrive as keys and place it
  // at the top left before anyone types.
  ASSERT_TRUE(s.sendKeys({"C-b"}));
  ASSERT_TRUE(s.click(Button::left, typed->col + 12, typed->row));
  ASSERT_TRUE(s.sendKeys({"h", "h", "h", "C-b", "X", "Enter"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return rowShows(s, top, "abXcde"); })) << s.capture();
  quitAndExpectRestored(s);
}

// Dragging the border of column 0 from 59 to 79: 80 and 40 columns.
TEST(EndToEnd, DraggingAColumnBorderMovesIt) {
  TmuxSession s;
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(listingsShown(s, &bodies));
  const int border = bodies[0].col1 - 1;
  ASSERT_TRUE(s.press(Button::left, border, 10));
  ASSERT_TRUE(s.drag(Button::left, border + 11, 10));
  ASSERT_TRUE(s.drag(Button::left, border + 20, 10));
  ASSERT_TRUE(s.release(Button::left, border + 20, 10));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return grids(s) == Grids{"19 78", "18 78", "38 38"};
  })) << describeGrids(grids(s))
      << s.capture();
  quitAndExpectRestored(s);
}

// A middle drag over printed text types it into that pane's shell.
TEST(EndToEnd, AMiddleDragOverPrintedTextTypesItIntoTheShell) {
  TmuxSession s;
  s.setAutorun("echo 'touch dragged'\n");
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(listingsShown(s, &bodies));
  const Region right = bodies[2];
  std::optional<TmuxSession::Cell> printed;
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return (printed = s.find("touch dragged", right.col0, right.col0 + 1, right.row0, right.row1))
        .has_value();
  })) << s.capture();
  ASSERT_TRUE(s.press(Button::middle, printed->col, printed->row));
  ASSERT_TRUE(s.drag(Button::middle, printed->col + 6, printed->row));
  ASSERT_TRUE(s.drag(Button::middle, printed->col + 12, printed->row));
  ASSERT_TRUE(s.release(Button::middle, printed->col + 12, printed->row));
  struct stat st {};
  ASSERT_TRUE(TmuxSession::waitFor([&] { return ::stat((s.home() + "/dragged").c_str(), &st) == 0; }))
      << s.capture();
  quitAndExpectRestored(s);
}

// A right click on a directory's name opens a shell there, which lists it.
TEST(EndToEnd, ARightClickOnADirectoryOpensAShellThere) {
  TmuxSession s;
  ASSERT_EQ(::mkdir((s.home() + "/subdir").c_str(), 0755), 0);
  ASSERT_TRUE(writeHomeFile(s, "subdir/inside-subdir", ""));
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(listingsShown(s, &bodies));
  const Region top = bodies[0];
  const auto dir = s.find("subdir", top.col0, top.col1, top.row0, top.row1);
  ASSERT_TRUE(dir) << s.capture();
  ASSERT_TRUE(s.click(Button::right, dir->col + 2, dir->row));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return s.find(fit(shellTag(realHome(s) + "/subdir"), 58), top.col0, top.col0 + 1).has_value();
  })) << s.capture();
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return shows(s, "inside-subdir", {top.col0, top.col1, top.row0, 40});
  })) << s.capture();
  quitAndExpectRestored(s);
}

TEST(EndToEnd, LookingAtFilesOpensThemNumberedColouredAndAtTheirLine) {
  TmuxSession s;
  ASSERT_TRUE(writeHomeFile(s, "hello.c", "int main(void) {\n  return 0;\n}\n"));
  ASSERT_TRUE(writeHomeFile(s, "file.py", kPython));
  s.setAutorun("echo file.py:3\n");
  ASSERT_TRUE(s.start({}));
  ASSERT_TRUE(listingsShown(s));
  const std::string home = realHome(s);

  // From a shell, a file opens at the top of column 0.
  const auto c_file = s.find("hello.c", kPane2Body.col0, kPane2Body.col1, kPane2Body.row0, kPane2Body.row1);
  ASSERT_TRUE(c_file) << s.capture();
  ASSERT_TRUE(s.click(Button::right, c_file->col + 1, c_file->row));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return s.find(fit("nm " + home + "/hello.c Save Del", 58), 2, 3, 1, 2) &&
           rowFrom(s, 2, 2, 58) == "   1 int main(void) {";
  })) << s.capture();
  EXPECT_EQ(rowFrom(s, 2, 2, 58), "   1 int main(void) {");
  EXPECT_EQ(rowFrom(s, 3, 2, 58), "   2   return 0;");
  // Keywords in the dark theme's keyword colour (cc70d8); "int" is a type.
  const std::string colours = s.captureEscapes();
  EXPECT_TRUE(std::regex_search(colours, std::regex("204;112;216m(\x1b\\[[0-9;]*m)*return"))) << colours;

  // "file.py:3" names a line: the new pane starts there.
  const auto named = s.find("file.py:3", kPane2Body.col0, kPane2Body.col1, kPane2Body.row0, kPane2Body.row1);
  ASSERT_TRUE(named) << s.capture();
  ASSERT_TRUE(s.click(Button::right, named->col + 3, named->row));
  std::optional<TmuxSession::Cell> tag;
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return (tag = s.find(fit("nm " + home + "/file.py Save Del", 58), 2, 3, 2, 40)).has_value() &&
           rowFrom(s, tag->row + 1, 2, 58).starts_with("   ");
  })) << s.capture();
  EXPECT_EQ(rowFrom(s, tag->row + 1, 2, 58), "   3 c = 3");
  EXPECT_EQ(rowFrom(s, tag->row + 2, 2, 58), "   4 d = 4");
  EXPECT_FALSE(s.find("   1 a = 1")) << s.capture();
  quitAndExpectRestored(s);
}

TEST(EndToEnd, AnImageOpensAsAMosaicWithoutHostGraphics) {
  TmuxSession s;
  // 8x8: the left half C64 red (68372b), the right half C64 green (588d43).
  std::string ppm = "P6\n8 8\n255\n";
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) ppm += x < 4 ? std::string("\x68\x37\x2b") : std::string("\x58\x8d\x43");
  }
  ASSERT_TRUE(writeHomeFile(s, "pic.ppm", ppm));
  ASSERT_TRUE(s.start({}));
  ASSERT_TRUE(listingsShown(s));
  const auto name = s.find("pic.ppm", kPane2Body.col0, kPane2Body.col1, kPane2Body.row0, kPane2Body.row1);
  ASSERT_TRUE(name) << s.capture();
  ASSERT_TRUE(s.click(Button::right, name->col + 1, name->row));
  const std::string tag = fit("img " + realHome(s) + "/pic.ppm Petscii C64 Ascii Del", 58);
  ASSERT_TRUE(TmuxSession::waitFor([&] { return s.find(tag, 2, 3, 1, 2).has_value(); })) << s.capture();
  // The mosaic's cells are coloured from the C64 palette, both halves.
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    const std::string colours = s.captureEscapes();
    return colours.find("48;2;104;55;43") != std::string::npos &&
           colours.find("48;2;88;141;67") != std::string::npos;
  })) << s.captureEscapes();
  quitAndExpectRestored(s);
}

TEST(EndToEnd, NormalModeCopiesToTheHostClipboardDeletesLinesAndScrollsBack) {
  TmuxSession s;
  ASSERT_TRUE(writeHomeFile(s, "file.py", kPython));
  s.setAutorun("seq 1 40\n");
  ASSERT_TRUE(s.start({}));
  ASSERT_TRUE(s.tmux({"set-option", "-s", "set-clipboard", "on"}));
  ASSERT_TRUE(listingsShown(s));
  const std::string home = realHome(s);
  const std::string tag = fit(shellTag(home), 58);

  const auto name = s.find("file.py", kPane2Body.col0, kPane2Body.col1, kPane2Body.row0, kPane2Body.row1);
  ASSERT_TRUE(name) << s.capture();
  ASSERT_TRUE(s.click(Button::right, name->col + 1, name->row));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return s.find(fit("nm " + home + "/file.py Save Del", 58), 2, 3, 1, 2) &&
           rowFrom(s, 2, 2, 58) == "   1 a = 1";
  })) << s.capture();

  // "j x x y": lines 2 and 3 reach the host clipboard (OSC 52, the tmux buffer).
  ASSERT_TRUE(s.sendKeys({"j", "x", "x", "y"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return s.tmux({"show-buffer"}).value_or("") == "b = 2\nc = 3"; }))
      << s.tmux({"show-buffer"}).value_or("(no buffer)");
  // "x x d" on the same lines removes them.
  ASSERT_TRUE(s.sendKeys({"x", "x", "d"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return rowFrom(s, 3, 2, 58) == "   2 d = 4"; })) << s.capture();
  EXPECT_EQ(rowFrom(s, 2, 2, 58), "   1 a = 1");

  // "g g" on a shell pane goes to its oldest scrollback row, "1" of seq.
  // The lower shell of column 0 was never active, so its view followed the
  // output to the bottom.
  std::vector<TmuxSession::Cell> shells;
  for (int row = 2; row < 40; ++row) {
    if (const auto found = s.find(tag, 2, 3, row, row + 1)) shells.push_back(*found);
  }
  ASSERT_EQ(shells.size(), 2u) << s.capture();
  const std::optional<TmuxSession::Cell> shell = shells.back();
  ASSERT_TRUE(shell) << s.capture();
  EXPECT_NE(rowFrom(s, shell->row + 1, 2, 58), "1");
  ASSERT_TRUE(s.click(Button::left, 10, shell->row + 2));
  ASSERT_TRUE(s.sendKeys({"g", "g"}));
  // The oldest row is seq's "1", unless the "ls" typed into the fresh shell
  // reached it before bash read its start-up files: then the tty's echo of
  // "ls" comes first.
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    const std::string first = rowFrom(s, shell->row + 1, 2, 58);
    const std::string second = rowFrom(s, shell->row + 2, 2, 58);
    return (first == "1" && second == "2") || (first == "ls" && second == "1");
  })) << s.capture();
  quitDiscardingAndExpectRestored(s);
}

// Once the start listings show, a right click on `name` in the right
// column's listing of the home directory: the file opens in a file pane.
::testing::AssertionResult lookAtListedFile(const TmuxSession& s, const std::string& name,
                                            std::vector<Region>& bodies) {
  if (auto shown = listingsShown(s, &bodies); !shown) return shown;
  const Region right = bodies[2];
  const auto cell = s.find(name, right.col0, right.col1, right.row0, right.row1);
  if (!cell) return ::testing::AssertionFailure() << "no " << name << " listed\n" << s.capture();
  if (!s.click(Button::right, cell->col + 1, cell->row)) return ::testing::AssertionFailure() << "tmux";
  return ::testing::AssertionSuccess();
}

// Opens HOME/file.py by a right click on its name in the right column's
// listing; the file pane's tag and first row then show at the top of column
// 0. Gives the bodies found before it opened.
::testing::AssertionResult openFilePy(const TmuxSession& s, std::vector<Region>& bodies) {
  if (auto looked = lookAtListedFile(s, "file.py", bodies); !looked) return looked;
  const Region top = bodies[0];
  const std::string tag = fit("nm " + realHome(s) + "/file.py Save Del", 58);
  if (!TmuxSession::waitFor([&] {
        return s.find(tag, top.col0, top.col0 + 1, top.row0 - 1, top.row0) &&
               rowFrom(s, top.row0, top.col0, 58) == "   1 a = 1";
      })) {
    return ::testing::AssertionFailure() << s.capture();
  }
  return ::testing::AssertionSuccess();
}

// "o", typing, Escape: one undo step; "u" takes it back, "U" brings it.
// After Escape the test waits for the mode word: an Escape read together
// with the next key would be that key with Alt.
TEST(EndToEnd, InsertedTextIsOneUndoStep) {
  TmuxSession s;
  ASSERT_TRUE(writeHomeFile(s, "file.py", kPython));
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(openFilePy(s, bodies));
  const Region top = bodies[0];
  const std::string file_tag = fit("nm " + realHome(s) + "/file.py Save Del", 58);
  const auto second = [&] { return rowFrom(s, top.row0 + 1, top.col0, 58); };
  ASSERT_TRUE(s.sendKeys({"o", "n", "e", "w", "Escape"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return s.find(file_tag, top.col0, top.col0 + 1, 1, 2).has_value();
  })) << s.capture();
  ASSERT_TRUE(TmuxSession::waitFor([&] { return second() == "   2 new"; })) << s.capture();
  ASSERT_TRUE(s.sendKeys({"u"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return second() == "   2 b = 2"; })) << s.capture();
  ASSERT_TRUE(s.sendKeys({"U"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return second() == "   2 new"; })) << s.capture();
  quitDiscardingAndExpectRestored(s);
}

// Save (from the tag editor: the word may lie past the window's edge)
// writes the file, and a shell reads what was saved.
TEST(EndToEnd, SaveFromTheTagWritesTheFileForTheShells) {
  TmuxSession s;
  ASSERT_TRUE(writeHomeFile(s, "file.py", kPython));
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(openFilePy(s, bodies));
  const Region top = bodies[0];
  const Region right = bodies[2];
  const std::string file_tag = fit("nm " + realHome(s) + "/file.py Save Del", 58);
  ASSERT_TRUE(s.sendKeys({"o", "n", "e", "w", "Escape"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return s.find(file_tag, top.col0, top.col0 + 1, 1, 2) &&
           rowFrom(s, top.row0 + 1, top.col0, 58) == "   2 new";
  })) << s.capture();
  ASSERT_TRUE(s.click(Button::left, top.col0, top.row0 - 1));
  ASSERT_TRUE(s.sendKeys({"w", "Tab"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return s.file("home/file.py") == "a = 1\nnew\nb = 2\nc = 3\nd = 4\ne = 5\nf = 6\n";
  })) << s.file("home/file.py");
  ASSERT_TRUE(s.sendKeys({"C-w", "l", "C-b"}));
  ASSERT_TRUE(s.sendKeys({"-l", "cat file.py"}));
  ASSERT_TRUE(s.sendKeys({"Enter", "C-b"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return rowShows(s, right, "new"); })) << s.capture();
  quitAndExpectRestored(s);
}

// Insert mode on a shell pane composes an overlay on the prompt row (blank
// in normal mode); "x" then Tab sends it.
TEST(EndToEnd, InsertModeOnAShellComposesAnOverlayThatTabSends) {
  TmuxSession s;
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(listingsShown(s, &bodies));
  const Region right = bodies[2];
  const std::string tag = fit(shellTag(realHome(s)), 58);
  // Ctrl-w l makes the right column's shell the active pane (from either
  // column); tty mode and back put the editor cursor where the shell's is,
  // on the prompt row.
  ASSERT_TRUE(s.sendKeys({"C-w", "l", "C-b"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return s
        .find(fit("sy " + realHome(s) + " Del", 58), right.col0, right.col0 + 1, right.row0 - 1, right.row0)
        .has_value();
  })) << s.capture();
  ASSERT_TRUE(s.sendKeys({"C-b"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return s.find(tag, right.col0, right.col0 + 1, right.row0 - 1, right.row0).has_value();
  })) << s.capture();
  ASSERT_TRUE(s.sendKeys({"i"}));
  ASSERT_TRUE(s.sendKeys({"-l", "echo composed"}));
  ASSERT_TRUE(s.sendKeys({"Escape"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return s.find(tag, right.col0, right.col0 + 1, right.row0 - 1, right.row0).has_value();
  })) << s.capture();
  std::optional<TmuxSession::Cell> overlay;
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return (overlay = s.find("echo composed", right.col0 + 2, right.col0 + 3, right.row0, right.row1))
        .has_value();
  })) << s.capture();
  EXPECT_EQ(rowFrom(s, overlay->row, right.col0, 58), "  echo composed");
  ASSERT_TRUE(s.sendKeys({"x", "Tab"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return rowFrom(s, overlay->row + 1, right.col0, 58) == "composed";
  })) << s.capture();
  quitAndExpectRestored(s);
}

// A left click on the tag, "A", a word, Escape, Tab: the word runs.
TEST(EndToEnd, AWordAppendedToATagRunsOnTab) {
  TmuxSession s;
  ASSERT_TRUE(writeHomeFile(s, "mark-tag", "#!/bin/sh\ntouch \"$HOME/tag-ran\"\n", 0755));
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(listingsShown(s, &bodies));
  const Region right = bodies[2];
  ASSERT_TRUE(s.click(Button::left, right.col0 + 10, right.row0 - 1));
  ASSERT_TRUE(s.sendKeys({"A"}));
  ASSERT_TRUE(s.sendKeys({"-l", " ./mark-tag"}));
  ASSERT_TRUE(s.sendKeys({"Escape"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return s
        .find(fit(shellTag(realHome(s)) + " ./mark-tag", 58), right.col0, right.col0 + 1, right.row0 - 1,
              right.row0)
        .has_value();
  })) << s.capture();
  ASSERT_TRUE(s.sendKeys({"Tab"}));
  struct stat st {};
  ASSERT_TRUE(TmuxSession::waitFor([&] { return ::stat((s.home() + "/tag-ran").c_str(), &st) == 0; }))
      << s.capture();
  quitAndExpectRestored(s);
}

TEST(EndToEnd, SavingAHardLinkedFileLeavesBothNamesWithTheNewText) {
  TmuxSession s;
  ASSERT_TRUE(writeHomeFile(s, "linked.txt", "old\n"));
  ASSERT_EQ(::link((s.home() + "/linked.txt").c_str(), (s.home() + "/other-name.txt").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat((s.home() + "/linked.txt").c_str(), &before), 0);
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(lookAtListedFile(s, "linked.txt", bodies));
  const std::string home = realHome(s);

  const std::string file_tag = fit("nm " + home + "/linked.txt Save Del", 58);
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return s.find(file_tag, 2, 3, 1, 2) && rowFrom(s, 2, 2, 58) == "   1 old";
  })) << s.capture();
  ASSERT_TRUE(s.sendKeys({"o", "n", "e", "w", "Escape"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return rowFrom(s, 3, 2, 58) == "   2 new"; })) << s.capture();
  // Save from the tag editor (the word may lie past the window's edge).
  ASSERT_TRUE(s.click(Button::left, 2, 1));
  ASSERT_TRUE(s.sendKeys({"w", "Tab"}));
  EXPECT_TRUE(TmuxSession::waitFor([&] {
    return s.file("home/linked.txt") == "old\nnew\n" && s.file("home/other-name.txt") == "old\nnew\n";
  })) << s.file("home/linked.txt")
      << "|" << s.file("home/other-name.txt");
  struct stat after {};
  ASSERT_EQ(::stat((s.home() + "/linked.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  quitAndExpectRestored(s);
}

// "l a X Escape" on a line of CJK text types between its characters, and
// Save writes a file that is still well-formed UTF-8.
TEST(EndToEnd, TypingIntoCjkTextAndSavingKeepsTheFileWellFormed) {
  TmuxSession s;
  ASSERT_TRUE(writeHomeFile(s, "cjk.txt", "\xe6\x97\xa5\xe6\x9c\xac\n")); // 日本
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(lookAtListedFile(s, "cjk.txt", bodies));
  const std::string home = realHome(s);
  const std::string file_tag = fit("nm " + home + "/cjk.txt Save Del", 58);
  ASSERT_TRUE(TmuxSession::waitFor([&] { return s.find(file_tag, 2, 3, 1, 2).has_value(); })) << s.capture();
  ASSERT_TRUE(s.sendKeys({"l", "a", "X", "Escape"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return s.find(file_tag, 2, 3, 1, 2).has_value(); })) << s.capture();
  ASSERT_TRUE(s.click(Button::left, 2, 1));
  ASSERT_TRUE(s.sendKeys({"w", "Tab"}));
  std::string saved;
  EXPECT_TRUE(TmuxSession::waitFor([&] {
    saved = s.file("home/cjk.txt");
    return saved != "\xe6\x97\xa5\xe6\x9c\xac\n";
  })) << s.capture();
  EXPECT_EQ(saved, "\xe6\x97\xa5X\xe6\x9c\xac\n") << "日X本: the X went between the characters";
  quitAndExpectRestored(s);
}

TEST(EndToEnd, TabIndentedLinesShowTheirIndentation) {
  TmuxSession s;
  ASSERT_TRUE(writeHomeFile(s, "rules.mk", "all:\n\techo one\n\t\tdeep\tend\n"));
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(lookAtListedFile(s, "rules.mk", bodies));
  // A tab reaches the next multiple of 8 columns of the text.
  EXPECT_TRUE(TmuxSession::waitFor([&] { return rowFrom(s, 2, 2, 58) == "   1 all:"; })) << s.capture();
  EXPECT_EQ(rowFrom(s, 3, 2, 58), "   2         echo one");
  EXPECT_EQ(rowFrom(s, 4, 2, 58), "   3                 deep    end");
  quitAndExpectRestored(s);
}

TEST(EndToEnd, AKeywordOnLine10010IsColouredOnItsOwnCells) {
  TmuxSession s;
  std::string c_file = "int main(void) {\n";
  for (int line = 2; line < 10010; ++line) c_file += "  x = 1;\n";
  c_file += "  return 0; }"; // line 10010, the last
  ASSERT_TRUE(writeHomeFile(s, "long.c", c_file));
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(lookAtListedFile(s, "long.c", bodies));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return rowFrom(s, 2, 2, 58) == "   1 int main(void) {"; }))
      << s.capture();
  ASSERT_TRUE(s.sendKeys({"G"}));
  std::optional<TmuxSession::Cell> last;
  ASSERT_TRUE(TmuxSession::waitFor([&] { return (last = s.find("10010   return 0; }", 2, 3)).has_value(); }))
      << s.capture();
  // The cursor sits on the line's first byte, after the six-column number.
  const auto cursor = s.tmux({"display-message", "-p", "#{cursor_x} #{cursor_y}"});
  ASSERT_TRUE(cursor);
  EXPECT_EQ(*cursor, "8 " + std::to_string(last->row) + "\n");
  // The keyword colour (dark theme, cc70d8) begins at the "r" and ends
  // after the "n": the spaces before it and the one after it are plain.
  const auto escapes = lines(s.captureEscapes());
  ASSERT_GT(escapes.size(), static_cast<std::size_t>(last->row));
  const std::string& row = escapes[static_cast<std::size_t>(last->row)];
  const std::string sgr = "(\x1b\\[[0-9;]*m)*";
  EXPECT_TRUE(std::regex_search(row, std::regex("10010 " + sgr + "  " + sgr + "\x1b\\[[0-9;]*204;112;216m" +
                                                sgr + "return\x1b\\[[0-9;]*m" + sgr + " " + sgr + "0")))
      << ::testing::PrintToString(row);
  quitAndExpectRestored(s);
}

// The host cursor's cell, "x y".
std::string hostCursor(const TmuxSession& s) {
  const auto cursor = s.tmux({"display-message", "-p", "#{cursor_x} #{cursor_y}"});
  return cursor ? *cursor : "";
}
std::string cell(int col, int row) { return std::to_string(col) + " " + std::to_string(row) + "\n"; }

// Opens HOME/`name` from the right column's listing and waits for its first
// row at the top of column 0; the row on screen where it shows.
::testing::AssertionResult openListedFile(const TmuxSession& s, const std::string& name,
                                          const std::string& first, int& row) {
  std::vector<Region> bodies;
  if (auto looked = lookAtListedFile(s, name, bodies); !looked) return looked;
  const Region top = bodies[0];
  const std::string tag = fit("nm " + realHome(s) + "/" + name + " Save Del", 58);
  if (!TmuxSession::waitFor([&] {
        return s.find(tag, top.col0, top.col0 + 1, top.row0 - 1, top.row0) &&
               rowFrom(s, top.row0, top.col0, 58) == "   1 " + first;
      })) {
    return ::testing::AssertionFailure() << s.capture();
  }
  row = top.row0;
  return ::testing::AssertionSuccess();
}

// The cursor, the text and the edits on the cells where the characters are
// drawn: CJK two cells each, a letter with its combining mark one
// character, a cut UTF-8 sequence one U+FFFD with the next byte shown.
TEST(EndToEnd, AFilesCursorTextAndEditsStandOnTheCellsOfItsCharacters) {
  TmuxSession s;
  ASSERT_TRUE(writeHomeFile(s, "wide.txt", "漢字かな end\nComb: e\xcc\x81x\nx \xc3( y \xf0\x9f\x98 end\n"));
  ASSERT_TRUE(s.start({}));
  int row = 0;
  ASSERT_TRUE(openListedFile(s, "wide.txt", "漢字かな end", row));
  const int text = kPane0Body.col0 + 5;
  EXPECT_EQ(rowFrom(s, row + 2, kPane0Body.col0, 58), "   3 x \xef\xbf\xbd( y \xef\xbf\xbd end");
  ASSERT_TRUE(s.click(Button::left, text, row));
  for (int steps = 1; steps <= 4; ++steps) {
    ASSERT_TRUE(s.sendKeys({"l"}));
    EXPECT_TRUE(TmuxSession::waitFor([&] { return hostCursor(s) == cell(text + 2 * steps, row); }))
        << steps << ": " << hostCursor(s);
  }
  // The 7th character of "Comb: é" is the letter with its mark: d takes both.
  ASSERT_TRUE(s.sendKeys({"j", "0", "l", "l", "l", "l", "l", "l", "d"}));
  EXPECT_TRUE(TmuxSession::waitFor([&] {
    return rowFrom(s, row + 1, kPane0Body.col0, 58) == "   2 Comb: x";
  })) << s.capture();
  EXPECT_EQ(hostCursor(s), cell(text + 6, row + 1));
  quitDiscardingAndExpectRestored(s);
}

TEST(EndToEnd, ATabIndentedCFileShowsItsStopsWithKeywordsOnTheirCells) {
  TmuxSession s;
  ASSERT_TRUE(writeHomeFile(s, "tabs.c", "int main(void) {\n\tif (1)\n\t\treturn 0;\n}\n"));
  ASSERT_TRUE(s.start({}));
  int row = 0;
  ASSERT_TRUE(openListedFile(s, "tabs.c", "int main(void) {", row));
  EXPECT_EQ(rowFrom(s, row + 1, kPane0Body.col0, 58), "   2         if (1)");
  EXPECT_EQ(rowFrom(s, row + 2, kPane0Body.col0, 58), "   3                 return 0;");
  // The keyword colour (dark theme, cc70d8) on "if" and "return" alone.
  const std::string sgr = "(\x1b\\[[0-9;]*m)*";
  const std::string keyword = "\x1b\\[[0-9;]*204;112;216m" + sgr;
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    const auto escapes = lines(s.captureEscapes());
    return escapes.size() > static_cast<std::size_t>(row + 2) &&
           std::regex_search(
               escapes[static_cast<std::size_t>(row + 1)],
               std::regex("   2 " + sgr + " {8}" + sgr + keyword + "if\x1b\\[[0-9;]*m" + sgr + " \\(")) &&
           std::regex_search(escapes[static_cast<std::size_t>(row + 2)],
                             std::regex("   3 " + sgr + " {16}" + sgr + keyword + "return\x1b\\[[0-9;]*m" +
                                        sgr + " " + sgr + "0"));
  })) << s.captureEscapes();
  // On the second tab the cursor stands on its first cell; on "return" on its "r".
  ASSERT_TRUE(s.sendKeys({"j", "j", "0", "l"}));
  EXPECT_TRUE(TmuxSession::waitFor([&] { return hostCursor(s) == cell(kPane0Body.col0 + 5 + 8, row + 2); }))
      << hostCursor(s);
  ASSERT_TRUE(s.sendKeys({"^"}));
  EXPECT_TRUE(TmuxSession::waitFor([&] { return hostCursor(s) == cell(kPane0Body.col0 + 5 + 16, row + 2); }))
      << hostCursor(s);
  quitAndExpectRestored(s);
}

// A terminal pane in normal mode: `l` on the shell's CJK output.
TEST(EndToEnd, ATerminalPanesNormalModeCursorStandsOnItsCjkCells) {
  TmuxSession s;
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(listingsShown(s, &bodies));
  const Region top = bodies[0];
  ASSERT_TRUE(s.sendKeys({"C-b"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return shows(s, "$ ls", top); })) << s.capture();
  ASSERT_TRUE(s.sendKeys({"-l", "printf '%s\\n' 漢字かな-end"}));
  ASSERT_TRUE(s.sendKeys({"Enter"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return rowShows(s, top, "漢字かな-end"); })) << s.capture();
  ASSERT_TRUE(s.sendKeys({"C-b"}));
  std::optional<TmuxSession::Cell> out;
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    out = s.find("漢字かな-end", top.col0, top.col0 + 1, top.row0, top.row1);
    return out.has_value() && !shows(s, "sy /", {top.col0, top.col1, top.row0 - 1, top.row0});
  })) << s.capture();
  ASSERT_TRUE(s.click(Button::left, top.col0, out->row));
  for (int steps = 1; steps <= 4; ++steps) {
    ASSERT_TRUE(s.sendKeys({"l"}));
    EXPECT_TRUE(TmuxSession::waitFor([&] { return hostCursor(s) == cell(top.col0 + 2 * steps, out->row); }))
        << steps << ": " << hostCursor(s) << s.capture();
  }
  quitAndExpectRestored(s);
}

// The "ls" typed into each new shell goes in once its line editor is
// ready: the terminal does not echo it before the prompt draws it.
TEST(EndToEnd, TheFirstScreenShowsLsOncePerShell) {
  TmuxSession s;
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(listingsShown(s, &bodies));
  for (const Region& body : bodies) EXPECT_FALSE(rowShows(s, body, "ls")) << s.capture();
  // In tty mode the prompt rows show: "$ ls" once, no bare echo of it.
  ASSERT_TRUE(s.sendKeys({"C-b"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return shows(s, "$ ls", bodies[0]); })) << s.capture();
  int prompts = 0;
  for (int r = bodies[0].row0; r < bodies[0].row1; ++r) {
    const std::string row = rowFrom(s, r, bodies[0].col0, 58);
    prompts += row == "$ ls" ? 1 : 0;
    EXPECT_NE(row, "ls") << s.capture();
  }
  EXPECT_EQ(prompts, 1) << s.capture();
  quitAndExpectRestored(s);
}

// 20 KB of lines with tabs, ending in a line feed.
std::string pasteText() {
  std::string text;
  for (int n = 0; text.size() < 20'000; ++n) {
    char line[80];
    std::snprintf(line, sizeof line, "%05d\tthe quick brown fox\tjumps over dd and :q\n", n);
    text += line;
  }
  return text;
}

// The text put into tmux's buffer "p", then pasted bracketed into the
// program (`raw`: line feeds as they are, else as carriage returns).
bool paste(const TmuxSession& s, const std::string& text, bool raw) {
  const std::string path = s.dir() + "/paste-buffer";
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  if (!s.tmux({"load-buffer", "-b", "p", path})) return false;
  std::vector<std::string> args = {"paste-buffer", "-p", "-b", "p", "-t", "e2e"};
  if (raw) args.push_back("-r");
  return s.tmux(args).has_value();
}

// Left click on the start of the file pane's tag, "w" and Tab: Save.
bool saveFromTag(const TmuxSession& s, const Region& top) {
  return s.click(Button::left, top.col0, top.row0 - 1) && s.sendKeys({"w", "Tab"});
}

// A paste into a file pane is typed whole at the cursor, in insert mode
// (line breaks as carriage returns) and in normal mode (raw line feeds,
// running nothing); Tab in insert mode types a tab; Save writes it exactly.
TEST(EndToEnd, PastesIntoAFilePaneAreTypedWholeAndSavedByteForByte) {
  TmuxSession s;
  ASSERT_TRUE(writeHomeFile(s, "paste.txt", "first\nlast\n"));
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(lookAtListedFile(s, "paste.txt", bodies));
  const Region top = bodies[0];
  ASSERT_TRUE(TmuxSession::waitFor([&] { return rowFrom(s, top.row0, top.col0, 58) == "   1 first"; }))
      << s.capture();
  const std::string text = pasteText();
  ASSERT_TRUE(s.sendKeys({"i", "Tab"}));
  ASSERT_TRUE(paste(s, text, false));
  // The cursor ends after the text, on the old first line, which shows.
  const std::string first_after = std::to_string(std::count(text.begin(), text.end(), '\n') + 1) + " first";
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return s.find(first_after, top.col0, top.col1, top.row0, top.row1).has_value();
  })) << s.capture();
  ASSERT_TRUE(s.sendKeys({"Escape"}));
  const std::string normal_tag = fit("nm " + realHome(s), 58);
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return s.find(normal_tag, top.col0, top.col0 + 1, 1, 2).has_value();
  })) << s.capture();
  ASSERT_TRUE(paste(s, text, true));
  ASSERT_TRUE(saveFromTag(s, top));
  const std::string want = "\t" + text + text + "first\nlast\n";
  EXPECT_TRUE(TmuxSession::waitFor([&] { return s.file("home/paste.txt") == want; }))
      << s.file("home/paste.txt").size() << " bytes saved, " << want.size() << " wanted";
  EXPECT_TRUE(s.find(normal_tag, top.col0, top.col0 + 1, 1, 2).has_value()) << "the paste ran nothing";
  quitAndExpectRestored(s);
}

// In tty mode a paste reaches the shell's program as one write: `cat`
// stores it byte for byte; bash at its prompt holds a two-line paste until
// Enter.
TEST(EndToEnd, APasteInTtyModeReachesCatWholeAndWaitsForEnterInBash) {
  TmuxSession s;
  ASSERT_TRUE(s.start({"--tty"}));
  // The prompt "$ " (a capture drops the blank after it).
  ASSERT_TRUE(TmuxSession::waitFor([&] { return s.find("$", 0, INT_MAX, 2).has_value(); })) << s.capture();
  const auto shells = shellPids(s);
  ASSERT_EQ(shells.size(), 1u);
  ASSERT_TRUE(s.sendKeys({"-l", "cat > out.txt"}));
  ASSERT_TRUE(s.sendKeys({"Enter"}));
  const auto cat_runs = [&] {
    const auto children = s.children(shells[0]);
    return children.size() == 1 &&
           readFile("/proc/" + std::to_string(children[0].pid) + "/comm").value_or("") == "cat\n";
  };
  ASSERT_TRUE(TmuxSession::waitFor(cat_runs)) << s.capture();
  const std::string text = pasteText();
  ASSERT_TRUE(paste(s, text, false));
  ASSERT_TRUE(s.sendKeys({"C-d"}));
  EXPECT_TRUE(TmuxSession::waitFor([&] { return s.file("home/out.txt") == text; }))
      << s.file("home/out.txt").size() << " bytes stored";
  ASSERT_TRUE(TmuxSession::waitFor([&] { return !cat_runs(); })) << s.capture();

  ASSERT_TRUE(s.sendKeys({"C-l"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return !s.find("00000").has_value() && s.find("$", 0, INT_MAX, 2).has_value();
  })) << s.capture();
  ASSERT_TRUE(paste(s, "touch one.txt\ntouch two.txt\n", false));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return s.find("two.txt").has_value(); })) << s.capture();
  struct stat st {};
  EXPECT_NE(::stat((s.home() + "/one.txt").c_str(), &st), 0) << "the paste ran before Enter";
  ASSERT_TRUE(s.sendKeys({"Enter"}));
  EXPECT_TRUE(TmuxSession::waitFor([&] {
    return ::stat((s.home() + "/one.txt").c_str(), &st) == 0 &&
           ::stat((s.home() + "/two.txt").c_str(), &st) == 0;
  })) << s.capture();
  quitAndExpectRestored(s);
}

// Del and Ctrl-c over an unsaved edit keep the program and the pane and
// name the file; the same gesture again goes ahead.
TEST(EndToEnd, DelAndCtrlCOverAnUnsavedEditAskToBeRepeated) {
  TmuxSession s;
  ASSERT_TRUE(writeHomeFile(s, "file.py", kPython));
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(openFilePy(s, bodies));
  const Region top = bodies[0];
  const std::string path = realHome(s) + "/file.py";
  const std::string file_tag = fit("nm " + path + " Save Del", 58);
  const auto edit = [&] {
    return s.sendKeys({"o", "x", "Escape"}) &&
           TmuxSession::waitFor([&] { return s.find(file_tag).has_value() && s.find("   2 x").has_value(); });
  };
  // The top bar names the file (and what to do, when the path leaves room).
  const auto notice = [&] {
    return TmuxSession::waitFor(
        [&] { return s.find("Unsaved changes in " + path.substr(0, 40), 0, INT_MAX, 0, 1).has_value(); });
  };
  ASSERT_TRUE(edit()) << s.capture();
  // Del from the tag: "w" twice reaches it.
  ASSERT_TRUE(s.click(Button::left, top.col0, top.row0 - 1));
  ASSERT_TRUE(s.sendKeys({"w", "w", "Tab"}));
  ASSERT_TRUE(notice()) << s.capture();
  EXPECT_TRUE(s.find(file_tag, top.col0, top.col0 + 1, 1, 2).has_value()) << s.capture();
  ASSERT_TRUE(s.sendKeys({"Tab"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return !s.find("file.py Save Del").has_value(); })) << s.capture();
  EXPECT_EQ(s.file("home/file.py"), kPython);

  // Opened again from the listing, which stays where it was.
  const Region right = bodies[2];
  const auto listed = s.find("file.py", right.col0, right.col1, right.row0, right.row1);
  ASSERT_TRUE(listed) << s.capture();
  ASSERT_TRUE(s.click(Button::right, listed->col + 1, listed->row));
  ASSERT_TRUE(TmuxSession::waitFor([&] { return s.find(file_tag).has_value(); })) << s.capture();
  ASSERT_TRUE(edit()) << s.capture();
  ASSERT_TRUE(s.sendKeys({"C-c"}));
  ASSERT_TRUE(notice()) << s.capture();
  const auto pid = s.programPid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(::kill(*pid, 0), 0) << "the program is still running";
  quitAndExpectRestored(s);
  EXPECT_EQ(s.file("home/file.py"), kPython);
}

// Another program appends to the file after it was read: the first Save
// writes nothing and says so, the second writes the pane's text.
TEST(EndToEnd, SaveAfterAnotherProgramChangedTheFileRefusesOnceThenWrites) {
  TmuxSession s;
  ASSERT_TRUE(writeHomeFile(s, "file.py", kPython));
  ASSERT_TRUE(s.start({}));
  std::vector<Region> bodies;
  ASSERT_TRUE(openFilePy(s, bodies));
  const Region top = bodies[0];
  const std::string file_tag = fit("nm " + realHome(s) + "/file.py Save Del", 58);
  ASSERT_TRUE(s.sendKeys({"o", "new", "Escape"}));
  ASSERT_TRUE(TmuxSession::waitFor([&] {
    return s.find(file_tag, top.col0, top.col0 + 1, 1, 2) &&
           rowFrom(s, top.row0 + 1, top.col0, 58) == "   2 new";
  })) << s.capture();
  {
    std::ofstream out(s.home() + "/file.py", std::ios::binary | std::ios::app);
    out << "g = 7\n";
  }
  const std::string theirs = std::string(kPython) + "g = 7\n";
  ASSERT_TRUE(saveFromTag(s, top));
  // The top bar names the file (and says why, when the path leaves room).
  const std::string notice =
      "NextColor  " + (realHome(s) + "/file.py changed on disk since it was read").substr(0, 50);
  ASSERT_TRUE(TmuxSession::waitFor([&] { return s.find(notice, 0, INT_MAX, 0, 1).has_value(); }))
      << s.capture();
  EXPECT_EQ(s.file("home/file.py"), theirs);
  ASSERT_TRUE(s.sendKeys({"Tab"}));
  EXPECT_TRUE(TmuxSession::waitFor([&] {
    return s.file("home/file.py") == "a = 1\nnew\nb = 2\nc = 3\nd = 4\ne = 5\nf = 6\n";
  })) << s.file("home/file.py");
  quitAndExpectRestored(s);
}

} // namespace
} // namespace tolvik::test_support
