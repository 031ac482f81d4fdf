// Execute and look on an App with shell-less panes over a temporary tree:
// paths, line suffixes, what look refuses, the builtins, commands typed into
// shells (control bytes dropped, the prompt moved to the overlay only when
// the command line is empty) and where new panes are placed.

#include "workspace/app/app.h"
#include "workspace/app/support/app_fixture.h"

#include "core/log.h"
#include "workspace/shell/pty_reader.h"
#include "workspace/shell/shell_startup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvik::workspace {
namespace {

using testing::AppFixture;
using testing::lines;
using testing::PtyPair;

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A temporary tree, resolved, and the test process working in it (fixture
// terminal panes with `own_cwd` report the test's directory as theirs).
class Tree : public ::testing::Test {
protected:
  std::string root;
  std::string old_cwd;
  AppFixture f;

  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "/lookXXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(pattern.c_str(), resolved), nullptr);
    root = resolved;
    char here[PATH_MAX];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    old_cwd = here;
    ASSERT_EQ(::chdir(root.c_str()), 0);
    ASSERT_EQ(::mkdir("src", 0755), 0);
    ASSERT_EQ(::mkdir("sub", 0755), 0);
    writeFile("src/main.c", lines(50));
    writeFile("a:b", lines(20));
    writeFile("notes:", "n\n");
    writeFile("shot.PNG", "not decoded until drawn");
    ASSERT_EQ(::symlink("src", "srclink"), 0);
    ASSERT_EQ(::symlink("src/main.c", "mainlink"), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(old_cwd.c_str()), 0); }

  // A shell pane of the test's directory that has printed more than its
  // first prompt (an idle one in column 0 is closed when a document opens).
  Pane* shell(std::size_t slot, PtyPair* pty = nullptr) {
    Pane* pane = f.terminal(slot, pty, true);
    testing::feed(*pane, "$ make\r\nok\r\n$ ");
    return pane;
  }
  bool look(std::size_t slot, std::string_view text) {
    return f.app->executeOrLook(TextCommand::look, slot, text);
  }
  bool execute(std::size_t slot, std::string_view text) {
    return f.app->executeOrLook(TextCommand::execute, slot, text);
  }
};

using Look = Tree;

TEST_F(Look, OpensFilesAndImagesWithTheirLine) {
  shell(0);
  f.columns({{0}});
  f.layout(80, 24);
  struct Case {
    std::string_view text;
    std::string path; // under root; empty: nothing opens
    bool image;
    std::uint64_t view_top;
  };
  const Case cases[] = {
      {"src/main.c:42:7", "/src/main.c", false, 41},
      {"  a:b:12\n", "/a:b", false, 11},
      {"notes:", "/notes:", false, 0},
      {"mainlink:3", "/src/main.c", false, 2}, // a link opens what it names
      {"srclink/main.c", "/src/main.c", false, 0},
      {"shot.PNG", "/shot.PNG", true, 0},
      {"missing.c", "", false, 0},
      {" \t\n", "", false, 0},
      {":12", "", false, 0}, // no path part
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(look(0, c.text)) << c.text;
    const auto made = f.newSlots({0});
    if (c.path.empty()) {
      EXPECT_TRUE(made.empty()) << c.text;
      EXPECT_EQ(f.app->active, 0u) << c.text;
      continue;
    }
    ASSERT_EQ(made.size(), 1u) << c.text;
    const Pane& pane = *f.app->panes[made[0]];
    EXPECT_EQ(f.app->active, made[0]) << c.text;
    EXPECT_EQ(pane.is_image(), c.image) << c.text;
    EXPECT_EQ(c.image ? pane.image_path.view() : pane.path.view(), root + c.path) << c.text;
    if (c.image) {
      EXPECT_EQ(pane.mosaic, !f.app->hasGraphics());
    } else {
      EXPECT_EQ(pane.view_top, c.view_top) << c.text;
    }
    f.removeNew({0});
    f.app->active = 0;
  }
}

TEST_F(Look, RefusesWhatIsNotARegularFileWithoutBlocking) {
  ASSERT_EQ(::mkfifo("pipe", 0644), 0);
  // A sparse file above the size a file pane may hold.
  const int big = ::open("big.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(big, 0);
  ASSERT_EQ(::ftruncate(big, static_cast<off_t>(Pane::kMaxFileBytes + 1)), 0);
  ::close(big);
  std::vector<std::string> logged;
  setLogSinkForTesting(
      [](void* out, std::string_view line) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(line);
      },
      &logged);
  shell(0);
  f.columns({{0}});
  f.layout(80, 24);
  // A FIFO would block the open or the read forever; /dev/zero would read
  // until memory ran out; /dev/tty would take the keys.
  for (const std::string_view text : {"pipe", "/dev/zero", "/dev/null", "/dev/tty", "big.txt"}) {
    look(0, text);
    EXPECT_TRUE(f.newSlots({0}).empty()) << text;
    EXPECT_EQ(f.app->active, 0u) << text;
  }
  setLogSinkForTesting(nullptr, nullptr);
  std::size_t refusals = 0;
  for (const std::string& line : logged) refusals += line.find("[warn] default: ") == 0 ? 1u : 0u;
  EXPECT_EQ(refusals, 5u) << "one log line per refused path";
}

TEST_F(Look, PathLimits) {
  // A directory chain whose absolute path is about 2,000 bytes: it fits the
  // 2,048-byte joined path alone, but not behind the pane's directory.
  std::string rel;
  constexpr std::size_t kLength = 2000;
  while (kLength - (root.size() + 1 + rel.size()) > 250) {
    rel += std::string(200, 'd') + "/";
    ASSERT_EQ(::mkdir(rel.c_str(), 0755), 0) << errno;
  }
  rel += std::string(kLength - (root.size() + 1 + rel.size()) - 6, 'e');
  ASSERT_EQ(::mkdir(rel.c_str(), 0755), 0) << errno;
  rel += "/f.txt";
  writeFile(rel, "deep\n");
  const std::string absolute = root + "/" + rel;
  ASSERT_EQ(absolute.size(), kLength);
  Pane* origin = shell(0);
  f.columns({{0}});
  f.layout(80, 24);

  // Relative, joined to the root: past 2,048 bytes only when made longer.
  std::string longer = "./";
  while (root.size() + 1 + longer.size() + rel.size() < 2048) longer += "./";
  look(0, longer + rel);
  EXPECT_TRUE(f.newSlots({0}).empty()) << "a joined path past 2,048 bytes opens nothing";
  look(0, absolute);
  ASSERT_EQ(f.newSlots({0}).size(), 1u);
  EXPECT_EQ(f.app->panes[f.newSlots({0})[0]]->text.view(), "deep\n");
  f.removeNew({0});
  f.app->active = 0;

  // A shell working in a directory of more than 1,024 bytes: its directory
  // cannot be told, so a relative name finds nothing (not a cut path).
  ASSERT_EQ(::chdir(rel.substr(0, rel.rfind('/')).c_str()), 0);
  EXPECT_EQ(testing::cwdOf(*origin), "?");
  look(0, "f.txt");
  EXPECT_TRUE(f.newSlots({0}).empty());
  look(0, absolute);
  EXPECT_EQ(f.newSlots({0}).size(), 1u) << "an absolute path still opens";
}

TEST_F(Look, AnOpenFileOrImageIsFocused) {
  shell(0);
  Pane* doc = f.file(1, root + "/src/main.c", lines(50));
  f.image(2, root + "/shot.PNG");
  f.columns({{0, 1, 2}});
  f.layout(80, 24);
  look(0, "src/main.c:30");
  EXPECT_EQ(f.app->active, 1u);
  EXPECT_EQ(doc->view_top, 29u);
  f.app->active = 0;
  look(0, "srclink/main.c:51"); // 50 line feeds: line 51 is the last
  EXPECT_EQ(doc->view_top, 50u);
  look(0, "src/main.c:52"); // beyond lineCount: focus only
  EXPECT_EQ(doc->view_top, 50u);
  f.app->active = 0;
  look(0, "shot.PNG:3");
  EXPECT_EQ(f.app->active, 2u);
  EXPECT_TRUE(f.newSlots({0, 1, 2}).empty());
}

TEST_F(Look, FromAnImagePaneRelativeNamesFindNothing) {
  f.image(0, root + "/shot.PNG");
  f.columns({{0}});
  f.layout(80, 24);
  look(0, "src/main.c"); // resolved against "?"
  EXPECT_TRUE(f.newSlots({0}).empty());
  look(0, root + "/src/main.c");
  const auto made = f.newSlots({0});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(f.app->layout.find(made[0])->position, 1u) << "below the image (rule A)";
}

TEST_F(Look, DirectoriesFocusTheirShellOrStartOne) {
  PtyPair pty;
  shell(0, &pty);
  f.file(1, root + "/a:b", "x");
  f.columns({{0}, {1}});
  f.layout(80, 24);
  f.app->active = 1;
  look(1, "."); // from the file pane: its directory is root, and so is the shell's
  EXPECT_EQ(f.app->active, 0u);
  look(0, "srclink/..");
  EXPECT_EQ(pty.written(), "ls\rls\r");

  // No shell in sub: one starts there, below the origin, active and fresh.
  look(0, "sub");
  const auto made = f.newSlots({0, 1});
  ASSERT_EQ(made.size(), 1u);
  const Pane& started = *f.app->panes[made[0]];
  EXPECT_EQ(f.app->active, made[0]);
  EXPECT_TRUE(started.fresh);
  EXPECT_TRUE(started.isTerminal());
  EXPECT_EQ(f.app->layout.find(made[0])->column, 0u);
  EXPECT_EQ(f.app->layout.find(made[0])->position, 1u);
  EXPECT_TRUE(testing::waitForCwd(started, root + "/sub"));
}

TEST_F(Look, BuiltinWordsAreFilesToLook) {
  shell(0);
  f.columns({{0}});
  f.layout(80, 24);
  look(0, "Tutor");
  EXPECT_TRUE(f.newSlots({0}).empty()) << "no file named Tutor, and no tutor either";
  writeFile("Tutor", "mine\n");
  look(0, "Tutor");
  ASSERT_EQ(f.newSlots({0}).size(), 1u);
  EXPECT_EQ(f.app->panes[f.newSlots({0})[0]]->path.view(), root + "/Tutor");
}

// ---- placement of documents from a look ----

TEST_F(Look, DocumentsGoBelowAnotherDocumentOrToTheTopOfColumnZero) {
  // Rule B from a terminal with a document elsewhere: below that document.
  shell(0);
  f.file(1, root + "/notes:", "n\n");
  f.terminal(2);
  f.columns({{2}, {0, 1}});
  f.layout(80, 24);
  look(0, "a:b");
  auto made = f.newSlots({0, 1, 2});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(f.app->layout.find(made[0])->column, 1u);
  EXPECT_EQ(f.app->layout.find(made[0])->position, 2u);
  // The origin's window split its share with the new one.
  EXPECT_FLOAT_EQ(f.app->panes[1]->height_share + f.app->panes[made[0]]->height_share, 1.0f);
  f.removeNew({0, 1, 2});

  // Rule C without a document: the top of column 0, the share the average
  // of column 0's windows, and column 0's idle shell (slot 2) closed.
  f.app->removePane(1);
  f.columns({{2}, {0}});
  f.app->panes[2]->height_share = 3.0f;
  f.layout(80, 24);
  look(0, "a:b");
  made = f.newSlots({0, 2});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(f.app->layout.find(made[0])->column, 0u);
  EXPECT_EQ(f.app->layout.find(made[0])->position, 0u);
  // The average share (3), and the closed shell's share given to it.
  EXPECT_FLOAT_EQ(f.app->panes[made[0]]->height_share, 6.0f);
  EXPECT_EQ(f.app->active, made[0]);
  EXPECT_EQ(f.app->panes[2], nullptr) << "the idle shell of column 0 closed";
}

// ---- placement decisions, without a shell ----

// Terminal 0 (cursor on row 0) over file 1 in column 0, terminal 2 alone in
// column 1, image 3 unplaced; 80 × 24: windows of 12 and 11 rows, and 23.
class Placement : public ::testing::Test {
protected:
  AppFixture f;
  void SetUp() override {
    f.terminal(0);
    f.file(1, "/nowhere/f.txt", "x\n");
    f.terminal(2);
    f.image(3, "/nowhere/i.png");
    f.columns({{0, 1}, {2}});
    f.layout(80, 24);
  }
};

TEST_F(Placement, WhereEachDeciderPutsANewPane) {
  enum class Rule { below_active, new_column, at_end, below, document, top };
  struct Case {
    const char* name;
    Rule rule;
    std::size_t from; // the active slot, or the origin
    std::size_t column, position;
    std::optional<float> share;
    std::optional<std::size_t> split;
    float kept;
    bool close_idle;
  };
  // Placement A keeps k' of the origin's c rows: a terminal its tag and the
  // rows down to its cursor (2), a file about half ((c - 1) / 2 + 1).
  const Case cases[] = {
      {"Alt-n below the active pane", Rule::below_active, 0, 0, 1, {}, {}, 1.0f, false},
      {"Alt-n below the last window", Rule::below_active, 1, 0, 2, {}, {}, 1.0f, false},
      {"Alt-n in the second column", Rule::below_active, 2, 1, 1, {}, {}, 1.0f, false},
      {"Alt-n from an unplaced pane", Rule::below_active, 3, 0, 2, {}, {}, 1.0f, false},
      {"Newcol", Rule::new_column, 0, 2, 0, {}, {}, 1.0f, false},
      {"a shell for a file's command", Rule::at_end, 1, 1, 1, {}, {}, 1.0f, false},
      {"A below a terminal", Rule::below, 0, 0, 1, 1.0f - 2.0f / 12, 0, 2.0f / 12, false},
      {"A below a file", Rule::below, 1, 0, 2, 1.0f - 6.0f / 11, 1, 6.0f / 11, false},
      {"A below a lone terminal", Rule::below, 2, 1, 1, 1.0f - 2.0f / 23, 2, 2.0f / 23, false},
      {"A from an unplaced origin is C", Rule::below, 3, 0, 0, 1.0f, {}, 1.0f, true},
      {"B from a terminal: below the first document", Rule::document, 2, 0, 2, 1.0f - 6.0f / 11, 1, 6.0f / 11,
       false},
      {"B from a file: below it", Rule::document, 1, 0, 2, 1.0f - 6.0f / 11, 1, 6.0f / 11, false},
      {"C: the average share of column 0", Rule::top, 0, 0, 0, 1.0f, {}, 1.0f, true},
  };
  for (const Case& c : cases) {
    PanePlace got;
    f.app->active = c.from;
    switch (c.rule) {
    case Rule::below_active: got = f.app->placeBelowActive(); break;
    case Rule::new_column: got = f.app->placeInNewColumn(); break;
    case Rule::at_end: got = f.app->placeAtEnd(); break;
    case Rule::below: got = f.app->placeBelow(c.from); break;
    case Rule::document: got = f.app->placeDocument(c.from); break;
    case Rule::top: got = f.app->placeAtTop(); break;
    }
    EXPECT_EQ(got.column, c.column) << c.name;
    EXPECT_EQ(got.position, c.position) << c.name;
    EXPECT_EQ(got.share.has_value(), c.share.has_value()) << c.name;
    if (got.share && c.share) {
      EXPECT_FLOAT_EQ(*got.share, *c.share) << c.name;
    }
    EXPECT_EQ(got.split, c.split) << c.name;
    if (c.split) {
      EXPECT_FLOAT_EQ(got.kept_share, c.kept) << c.name;
    }
    EXPECT_EQ(got.close_idle, c.close_idle) << c.name;
  }
}

TEST_F(Placement, DocumentsWithoutADocumentAndAnImageOrigin) {
  // B from a terminal with no document anywhere: C, with column 0's average.
  f.app->removePane(1);
  f.app->removePane(3);
  f.app->panes[0]->height_share = 3.0f;
  f.layout(80, 24);
  PanePlace got = f.app->placeDocument(2);
  EXPECT_EQ(got, (PanePlace{0, 0, 3.0f, std::nullopt, 1.0f, true}));
  // B from an image: A below it (an image keeps rows like a terminal).
  f.image(3, "/nowhere/i.png");
  f.app->layout.appendColumn(3);
  f.layout(80, 24);
  got = f.app->placeDocument(3);
  EXPECT_EQ(got.column, 2u);
  EXPECT_EQ(got.position, 1u);
  EXPECT_EQ(got.split, std::optional<std::size_t>{3});
  EXPECT_FLOAT_EQ(got.kept_share, 2.0f / 23);
  // No column at all: every rule starts column 0.
  f.app->layout = Layout{};
  for (const PanePlace& place : {f.app->placeBelowActive(), f.app->placeAtEnd(), f.app->placeAtTop()}) {
    EXPECT_EQ(place.column, 0u);
    EXPECT_EQ(place.position, 0u);
    EXPECT_FALSE(place.share.has_value());
  }
}

// openPane carries a decision out: the lowest free slot, the shares, the
// layout, then active, fresh and column 0's idle shell closed (the tutor
// stands for every kind: it needs no shell and no file).
TEST_F(Placement, OpenPaneCarriesTheDecisionOut) {
  struct Case {
    const char* name;
    PanePlace place;
    PaneStart start;
    std::vector<std::vector<std::size_t>> layout; // 4: the new pane's slot
    std::uint64_t active;
    float share;
  };
  const Case cases[] = {
      {"below the terminal, its share split",
       {0, 1, 0.25f, 0, 0.75f, false},
       {true, false},
       {{0, 4, 1}, {2}},
       4,
       0.25f},
      {"a new column, fresh but not active",
       {2, 0, std::nullopt, std::nullopt, 1.0f, false},
       {false, true},
       {{0, 1}, {2}, {4}},
       0,
       1.0f},
      {"the end of the last column",
       {1, 1, std::nullopt, std::nullopt, 1.0f, false},
       {false, false},
       {{0, 1}, {2, 4}},
       0,
       1.0f},
  };
  for (const Case& c : cases) {
    f.app->active = 0;
    Pane* made = f.app->openPane({NewPaneKind::tutor, nullptr, 0}, c.place, c.start);
    ASSERT_NE(made, nullptr) << c.name;
    ASSERT_EQ(f.app->panes[4], made) << c.name << ": the lowest free slot";
    std::vector<std::vector<std::size_t>> entries;
    for (std::size_t col = 0; col < f.app->layout.column_count; ++col)
      entries.emplace_back(f.app->layout.columns[col].begin(),
                           f.app->layout.columns[col].begin() +
                               static_cast<long>(f.app->layout.column_len[col]));
    EXPECT_EQ(entries, c.layout) << c.name;
    EXPECT_EQ(f.app->active, c.active) << c.name;
    EXPECT_EQ(made->fresh, c.start.fresh) << c.name;
    EXPECT_FLOAT_EQ(made->height_share, c.share) << c.name;
    if (c.place.split) {
      EXPECT_FLOAT_EQ(f.app->panes[*c.place.split]->height_share, c.place.kept_share) << c.name;
    }
    f.removeNew({0, 1, 2, 3});
    f.app->panes[0]->height_share = 1.0f;
  }
  // Placement C: the idle shell of column 0 gives its room to the new pane.
  f.app->removePane(1);
  f.layout(80, 24);
  Pane* tutor = f.app->openPane({NewPaneKind::tutor, nullptr, 0}, f.app->placeAtTop(), {true, false});
  ASSERT_NE(tutor, nullptr);
  EXPECT_EQ(f.app->panes[0], nullptr) << "column 0's idle shell closed";
  EXPECT_EQ(f.app->active, 1u);
  EXPECT_FLOAT_EQ(tutor->height_share, 4.0f); // the average (2), then the shell's share (2)
  // Every slot taken: nothing is made and nothing moves.
  for (std::size_t slot = 0; slot < kPaneSlots; ++slot)
    if (f.app->panes[slot] == nullptr) f.terminal(slot);
  const Layout before = f.app->layout;
  EXPECT_EQ(f.app->openPane({NewPaneKind::tutor, nullptr, 0}, f.app->placeAtTop(), {true, false}), nullptr);
  EXPECT_EQ(f.app->layout.column_count, before.column_count);
  EXPECT_EQ(f.app->active, 1u);
}

// What a look at a resolved path does, by the panes already open.
TEST(LookDecision, FocusListOrOpen) {
  AppFixture f;
  f.terminal(0);
  f.file(1, "/d/notes.txt", "1\n2\n3\n");
  f.image(2, "/d/shot.png");
  f.file(3, "/d/icon.png", "text of a file named like an image\n");
  // What the doer read: the shell works in /home/you; the other panes have
  // no working directory.
  const std::string here = "/home/you";
  const PaneDirectories directories{here, "?", "?", "?"};
  struct Case {
    std::string path;
    bool directory;
    std::uint64_t line;
    LookAction action;
    std::size_t slot;
    std::optional<std::uint64_t> view_top;
  };
  const Case cases[] = {
      {here, true, 0, LookAction::list, 0, {}},
      {"/d", true, 0, LookAction::open_shell, 0, {}},
      {"/d/notes.txt", false, 3, LookAction::focus, 1, 2},
      {"/d/notes.txt", false, 4, LookAction::focus, 1, 3}, // 3 line feeds: line 4 is the last
      {"/d/notes.txt", false, 5, LookAction::focus, 1, {}},
      {"/d/notes.txt", false, 0, LookAction::focus, 1, {}},
      {"/d/shot.png", false, 2, LookAction::focus, 2, {}},
      {"/d/icon.png", false, 1, LookAction::focus, 3, {}}, // an image ending: no line
      {"/d/other.txt", false, 7, LookAction::open_file, 0, {}},
      {"/d/other.PNG", false, 0, LookAction::open_image, 0, {}},
      {"/d/notes.txt", true, 0, LookAction::open_shell, 0, {}},
  };
  for (const Case& c : cases) {
    const LookDecision got = f.app->decideLook(c.path, c.directory, c.line, directories);
    EXPECT_EQ(got.action, c.action) << c.path << ":" << c.line;
    if (c.action == LookAction::focus || c.action == LookAction::list) {
      EXPECT_EQ(got.slot, c.slot) << c.path;
    }
    EXPECT_EQ(got.view_top, c.view_top) << c.path << ":" << c.line;
  }
}

// ---- execute ----

using Execute = Tree;

TEST_F(Execute, CommandsLoseControlBytesAndEndInCarriageReturn) {
  PtyPair pty;
  f.terminal(0, &pty);
  f.columns({{0}});
  f.layout(80, 24);
  // Taken from program output: an escape, an end-of-paste marker, ^C, ^D,
  // ^Z and DEL that the user never saw.
  execute(0, "  echo a\x1b[201~\x03\x04\x1a\x7f b\tc\nd \r\n");
  // Nothing typable left: not even the carriage return, which would run
  // whatever sits half typed on the shell's line.
  execute(0, "\x1b \x03");
  EXPECT_EQ(pty.written(), "echo a[201~ b\tc\nd\r");
}

TEST_F(Execute, FromAFilePaneTheTextGoesToAShellInItsDirectory) {
  PtyPair pty;
  ASSERT_EQ(::chdir("src"), 0);
  f.terminal(0, &pty, true);
  f.file(1, root + "/src/a.c", "int x;\n");
  f.columns({{0, 1}});
  f.layout(80, 24);
  f.app->active = 1;
  execute(1, "make");
  execute(1, " save ");
  EXPECT_EQ(pty.written(), "make\rsave\r");
  EXPECT_EQ(f.app->active, 1u);
  EXPECT_TRUE(f.newSlots({0, 1}).empty());
}

// The shell reads a long line far more slowly than it is typed, and the pty
// takes a few KiB at once: the rest waits whole in the pane's queue, so the
// line runs entirely (DONE made, RAN removed), never a prefix that leaves RAN.
// The line goes to a shell waiting at its prompt: a shell busy with a command
// reads in the kernel's line mode, which keeps at most 4095 bytes of a line.
TEST_F(Execute, ALongLineFromAFilePaneRunsWholeInARealShell) {
  writeFile("rc", "PS1='<ready>'\n");
  const std::string rcfile = root + "/rc";
  setShellStartupPath(rcfile.c_str());
  f.file(0, root + "/run.sh", "x\n");
  f.columns({{0}});
  f.layout(80, 24);
  std::string shown;
  // The loop's consumer (a full queue would stop the reader's flushing),
  // until `done` holds or a deadline passes.
  auto until = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      while (f.app->loop.queue().size() > 0) {
        auto event = f.app->loop.queue().pop();
        if (!event) return false;
        if (event->tag == host::EventTag::pty_output)
          shown.append(reinterpret_cast<const char*>(event->pty_output.bytes.data()),
                       event->pty_output.bytes.size());
        host::freeEventTexts(*event, f.app->allocator, ptyOutputAllocator());
      }
      ::poll(nullptr, 0, 5); // polling interval
    }
    return done();
  };
  execute(0, "cd .");
  setShellStartupPath(nullptr);
  ASSERT_EQ(f.newSlots({0}).size(), 1u);
  ASSERT_TRUE(until([&] { return shown.find("<ready>", shown.find("cd .")) != std::string::npos; })) << shown;
  std::string text = "touch RAN; : ";
  while (text.size() < 120 * 1024) text += "x ";
  text += "; rm RAN; touch DONE";
  execute(0, text);
  EXPECT_EQ(f.newSlots({0}).size(), 1u) << "the line went to the same shell";
  EXPECT_TRUE(until([] { return ::access("DONE", F_OK) == 0; })) << "the line never ran";
  EXPECT_NE(::access("RAN", F_OK), 0) << "a prefix of the line ran";
  f.removeNew({0});
}

TEST_F(Execute, WithoutAShellThereOneIsAppendedToTheLastColumn) {
  f.file(0, root + "/sub/a.c", "x\n");
  f.terminal(1);
  f.columns({{0}, {1}});
  f.layout(80, 24);
  execute(0, "true");
  const auto made = f.newSlots({0, 1});
  ASSERT_EQ(made.size(), 1u);
  const Pane& shell = *f.app->panes[made[0]];
  EXPECT_EQ(f.app->active, 0u);
  EXPECT_FALSE(shell.fresh);
  EXPECT_FLOAT_EQ(shell.height_share, 1.0f);
  EXPECT_EQ(f.app->layout.find(made[0])->column, 1u);
  EXPECT_EQ(f.app->layout.find(made[0])->position, 1u);
  EXPECT_TRUE(testing::waitForCwd(shell, root + "/sub"));
}

TEST_F(Execute, SaveWithSpacesAndALineFeedSaves) {
  const std::string path = root + "/saved.txt";
  writeFile(path, "old\n");
  f.file(0, path, "new text\n");
  f.columns({{0}});
  f.layout(80, 24);
  EXPECT_FALSE(execute(0, "  Save \n"));
  EXPECT_EQ(readFile(path), "new text\n");
}

TEST_F(Execute, AFailedSaveLogsOneLineAndKeepsTheTextAndItsUndo) {
  const std::string path = root + "/gone/saved.txt"; // its directory is missing
  Pane* pane = f.file(0, path, "first\n");
  f.columns({{0}});
  f.layout(80, 24);
  pane->pushUndo(f.alloc);
  ASSERT_EQ(pane->undo_texts.len, 1u);
  const std::size_t undo_steps = pane->undo_texts.len;
  std::vector<std::string> logged;
  setLogSinkForTesting(
      [](void* out, std::string_view line) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(line);
      },
      &logged);
  EXPECT_FALSE(execute(0, "Save"));
  setLogSinkForTesting(nullptr, nullptr);
  EXPECT_EQ(logged, std::vector<std::string>{"[warn] default: save " + path + ": FileNotFound"});
  EXPECT_EQ(pane->text.view(), "first\n");
  EXPECT_EQ(pane->undo_texts.len, undo_steps);
}

TEST_F(Execute, ImageWordsToggleAndOtherTextIsDropped) {
  Pane* img = f.image(0, root + "/shot.PNG");
  f.columns({{0}});
  f.layout(80, 24);
  const bool mosaic = img->mosaic;
  const bool palette = img->term_palette;
  const bool glyphs = img->text_glyphs;
  execute(0, " Petscii\n");
  EXPECT_NE(img->mosaic, mosaic);
  execute(0, "C64");
  EXPECT_NE(img->term_palette, palette);
  execute(0, "Term");
  EXPECT_EQ(img->term_palette, palette);
  execute(0, "Ascii");
  EXPECT_NE(img->text_glyphs, glyphs);
  execute(0, "petscii"); // a command, and an image pane has no shell
  execute(0, "Save");
  EXPECT_NE(img->mosaic, mosaic);
  EXPECT_TRUE(f.newSlots({0}).empty());
}

TEST_F(Execute, Switches) {
  f.terminal(0);
  f.columns({{0}});
  f.layout(80, 24);
  execute(0, "NextColor");
  EXPECT_EQ(theme_index, 1u);
  execute(0, "NextColor");
  EXPECT_EQ(theme_index, 0u);
  execute(0, "Colors");
  EXPECT_FALSE(syntax_colors);
  execute(0, "Colors");
  EXPECT_TRUE(syntax_colors);
  execute(0, "Debug");
  EXPECT_TRUE(show_debug);
  execute(0, "Debug");
  EXPECT_FALSE(show_debug);
  EXPECT_TRUE(execute(0, "Kill"));
  EXPECT_FALSE(f.app->executeOrLook(TextCommand::look, 0, "Kill")) << "Enter looks";
  EXPECT_FALSE(execute(5, "Kill")) << "no pane in the slot";
}

TEST_F(Execute, NewcolNeedsAFreeSlotAndFewerThanSixColumns) {
  for (std::size_t slot = 0; slot < 6; ++slot) f.terminal(slot);
  f.columns({{0}, {1}, {2}, {3}, {4}, {5}});
  f.layout(120, 24);
  execute(0, "Newcol");
  EXPECT_EQ(f.app->layout.column_count, 6u);
  EXPECT_TRUE(f.newSlots({0, 1, 2, 3, 4, 5}).empty());

  for (std::size_t slot = 6; slot < kPaneSlots; ++slot) f.terminal(slot);
  f.columns({{0, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {1, 2, 3, 4, 5}});
  execute(0, "Newcol");
  EXPECT_EQ(f.app->layout.column_count, 2u) << "all 16 slots taken";
  execute(0, "Tutor");
  EXPECT_EQ(f.app->active, 0u);
}

TEST_F(Execute, NewcolStartsAShellInANewColumn) {
  f.terminal(0);
  f.columns({{0}});
  f.layout(80, 24);
  execute(0, "Newcol");
  const auto made = f.newSlots({0});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(f.app->layout.column_count, 2u);
  EXPECT_EQ(f.app->layout.find(made[0])->column, 1u);
  EXPECT_FLOAT_EQ(f.app->layout.column_width[1], 1.0f);
  EXPECT_EQ(f.app->active, made[0]);
  EXPECT_TRUE(f.app->panes[made[0]]->fresh);
  EXPECT_TRUE(testing::waitForCwd(*f.app->panes[made[0]], root));
}

TEST_F(Execute, DelDelcolAndTheActivePane) {
  for (const std::size_t slot : {2u, 5u, 7u, 9u}) f.terminal(slot);
  f.columns({{5, 2}, {7, 9}});
  f.layout(80, 24);
  f.app->active = 7;
  EXPECT_FALSE(execute(9, "Del")); // not the active one
  EXPECT_EQ(f.app->active, 7u);
  EXPECT_FALSE(execute(7, " Del\n")); // the active one: the lowest slot takes over
  EXPECT_EQ(f.app->active, 2u);
  EXPECT_EQ(f.app->layout.column_count, 1u);
  f.terminal(11);
  f.app->layout.appendColumn(11);
  EXPECT_FALSE(execute(2, "Delcol"));
  EXPECT_EQ(f.app->active, 11u);
  EXPECT_EQ(f.app->panes[2], nullptr);
  EXPECT_EQ(f.app->panes[5], nullptr);
  EXPECT_TRUE(execute(11, "Del")) << "the last pane: shut down";
}

TEST_F(Execute, TutorGoesToTheTopOfColumnZeroAndClosesAnIdleShell) {
  f.terminal(0); // idle: its cursor never left row 0
  f.terminal(1);
  f.columns({{0}, {1}});
  f.layout(80, 24);
  f.app->active = 1;
  execute(1, "Tutor");
  const auto made = f.newSlots({0, 1});
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(f.app->panes[made[0]]->path.view(), "/Tutor");
  EXPECT_EQ(f.app->active, made[0]);
  EXPECT_EQ(f.app->layout.find(made[0])->column, 0u);
  EXPECT_EQ(f.app->panes[0], nullptr) << "column 0's idle shell closed";
}

// ---- the prompt follows the overlay only at an empty command line ----

class Align : public ::testing::Test {
protected:
  AppFixture f;
  PtyPair pty;
  Pane* shell = nullptr;
  void SetUp() override {
    shell = f.terminal(0, &pty, false, 20, 8);
    f.columns({{0}});
    f.layout(80, 24);
  }
  void overlayRun(std::int32_t rows_below_cursor, std::string_view text) {
    screen::Screen& s = shell->terminal.activeScreen();
    const auto position = s.pages.scrollPosition();
    const auto top = static_cast<std::int32_t>(position.total - s.pages.rows);
    InsertionRun& run = shell->overlay_runs[shell->overlay_count++];
    run.row = top + s.cursor.y + rows_below_cursor;
    run.col = 0;
    run.len = static_cast<std::uint16_t>(text.size());
    std::copy(text.begin(), text.end(), run.text.begin());
  }
  std::string executed() {
    f.app->executeOrLook(TextCommand::execute, 0, "ls");
    return pty.written();
  }
};

TEST_F(Align, CarriageReturnsOnlyAtAnEmptyCommandLine) {
  struct Case {
    const char* name;
    std::string_view output;
    std::int32_t below;
    std::string_view want;
  };
  const Case cases[] = {
      {"empty prompt", "\x1b]133;A;cl=line\x07$ \x1b]133;B\x07", 3, "\r\r\rls\r"},
      {"input typed",
       "\x1b]133;A;cl=line\x07$ \x1b]133;B\x07"
       "rm -r",
       3, "ls\r"},
      {"input typed, cursor moved left of it",
       "\x1b]133;A\x07$ \x1b]133;B\x07"
       "make\x1b[4D",
       3, "ls\r"},
      // The prompt fills its row and the command line wraps below it: the
      // cursor moved back onto the prompt's row, the input sits on the next.
      {"wrapped input below the cursor",
       "\x1b]133;A\x07$ 345678901234567890\x1b]133;B\x07"
       "abc\x1b[A",
       3, "ls\r"},
      {"not at a prompt", "plain output\r\n", 3, "ls\r"},
      {"alternate screen", "\x1b]133;A\x07$ \x1b]133;B\x07\x1b[?1049h", 3, "ls\r"},
      {"overlay above the cursor", "\x1b]133;A\x07$ \x1b]133;B\x07", -1, "ls\r"},
      {"at most the pane's rows", "\x1b]133;A\x07$ \x1b]133;B\x07", 30, "\r\r\r\r\r\r\r\rls\r"},
  };
  for (const Case& c : cases) {
    testing::feed(*shell, "\x1b"
                          "c"); // a full reset: a clean primary screen
    testing::feed(*shell, c.output);
    shell->overlay_count = 0;
    overlayRun(c.below, "typed");
    EXPECT_EQ(executed(), c.want) << c.name;
  }
}

TEST_F(Align, AnEmptyOverlayOrNoRunsMovesNothing) {
  testing::feed(*shell, "\x1b]133;A\x07$ \x1b]133;B\x07");
  EXPECT_EQ(executed(), "ls\r");
  overlayRun(3, "");
  EXPECT_EQ(executed(), "ls\r");
}

TEST_F(Align, CountsFromTheShellsRowWhenTheViewIsScrolledBack) {
  for (int i = 0; i < 30; ++i) testing::feed(*shell, "output\r\n");
  testing::feed(*shell, "\x1b]133;A\x07$ \x1b]133;B\x07");
  overlayRun(3, "typed");
  shell->scrollBy(-5); // the user scrolled back in normal mode
  ASSERT_LT(shell->terminal.activeScreen().pages.scrollPosition().offset,
            shell->terminal.activeScreen().pages.scrollPosition().total - 8);
  EXPECT_EQ(executed(), "\r\r\rls\r");
}

} // namespace
} // namespace tolvik::workspace
