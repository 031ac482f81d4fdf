// Work is never thrown away unasked: a file pane knows when its text differs
// from its file; Ctrl-c, Kill, Del and Delcol over such edits, and Save over
// a file that changed on disk, are refused once with the files named, and go
// ahead when repeated at once.

#include "core/log.h"
#include "host/event.h"
#include "workspace/app/support/app_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvik::workspace {
namespace {

using testing::AppFixture;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, std::string_view text, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream out(path, std::ios::binary | mode);
  out << text;
}

class Unsaved : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "/unsavedXXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    setLogSinkForTesting(
        [](void* c, std::string_view line) { static_cast<std::vector<std::string>*>(c)->emplace_back(line); },
        &logged);
  }
  void TearDown() override {
    setLogSinkForTesting(nullptr, nullptr);
    std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  // A file pane over a real file, recorded as just read.
  Pane* open(std::size_t slot, const std::string& name, std::string_view text) {
    const std::string path = dir + "/" + name;
    writeFile(path, text);
    Pane* pane = f.file(slot, path, text);
    pane->markSaved();
    return pane;
  }
  void edit(Pane* pane, std::string_view more) { ASSERT_TRUE(pane->text.append(f.app->allocator, more)); }
  // One user action (a key or a click), then what it executes.
  bool execute(std::size_t slot, std::string_view word) {
    f.app->userAction();
    return f.app->executeOrLook(TextCommand::execute, slot, word);
  }
  std::string notice() const { return std::string(f.app->confirm.noticeText()); }

  AppFixture f;
  std::string dir;
  std::vector<std::string> logged;
};

TEST_F(Unsaved, ThePaneComparesItsTextWithWhatWasLastReadOrSaved) {
  Pane* pane = open(0, "a.txt", "one\n");
  EXPECT_FALSE(pane->hasUnsavedEdits());
  pane->pushUndo(f.app->allocator);
  edit(pane, "two\n");
  EXPECT_TRUE(pane->hasUnsavedEdits());
  pane->undo(f.app->allocator); // back to the text as read
  EXPECT_FALSE(pane->hasUnsavedEdits());
  pane->redo(f.app->allocator);
  EXPECT_TRUE(pane->hasUnsavedEdits());
  // Same length, other bytes.
  Pane* other = open(1, "b.txt", "abc");
  other->text.buffer[1] = 'X';
  EXPECT_TRUE(other->hasUnsavedEdits());
}

TEST_F(Unsaved, CtrlCIsRefusedOnceThenQuitsAndAnyKeyBetweenStartsOver) {
  Pane* a = open(0, "a.txt", "x");
  open(1, "b.txt", "y");
  Pane* c = open(2, "c.txt", "z");
  f.columns({{0, 1, 2}});
  f.layout(100, 30);
  f.app->active = 1;
  edit(a, "1");
  edit(c, "2");
  host::Key ctrl_c;
  ctrl_c.codepoint = 'c';
  ctrl_c.mods = host::Modifiers{host::Modifiers::ctrl};
  host::Key right;
  right.codepoint = host::keycode::right;
  auto press = [&](const host::Key& key) {
    host::Event event = host::Event::keyPress(key);
    auto next = f.app->handleEvent(event);
    EXPECT_TRUE(next);
    return next ? *next : Next::quit;
  };
  const std::string refusal =
      "Unsaved changes in " + dir + "/a.txt, " + dir + "/c.txt; Ctrl-c again quits without saving";
  EXPECT_EQ(press(ctrl_c), Next::frame);
  EXPECT_EQ(notice(), refusal);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "[warn] default: " + refusal);
  // Output of a shell and the mouse's motion are not the user's doing.
  const std::uint8_t bytes[] = {'h', 'i'};
  f.app->handlePtyOutput(0, 0, bytes);
  host::Mouse motion;
  motion.action = host::MouseAction::motion;
  host::Event moved = host::Event::mouseReport(motion);
  ASSERT_TRUE(f.app->handleEvent(moved));
  // A key between two Ctrl-c makes the second one a first again.
  EXPECT_EQ(press(right), Next::frame);
  EXPECT_EQ(notice(), "");
  EXPECT_EQ(press(ctrl_c), Next::frame);
  EXPECT_EQ(press(ctrl_c), Next::quit);
  // With nothing unsaved it quits at once.
  a->markSaved();
  c->markSaved();
  EXPECT_EQ(press(ctrl_c), Next::quit);
}

TEST_F(Unsaved, DelDelcolAndKillAreRefusedOnceThenGoAhead) {
  struct Case {
    const char* word;
    std::string_view again;
    bool quits;
  };
  const Case cases[] = {
      {"Del", "; Del again closes it without saving", false},
      {"Delcol", "; Delcol again closes without saving", false},
      {"Kill", "; Kill again quits without saving", true},
  };
  for (const Case& c : cases) {
    Pane* edited = open(0, "e.txt", "e");
    open(1, "f.txt", "f");
    f.terminal(2);
    f.columns({{0, 1}, {2}});
    f.layout(100, 30);
    f.app->active = 0;
    edit(edited, "!");
    logged.clear();
    EXPECT_FALSE(execute(0, c.word)) << c.word;
    EXPECT_EQ(f.app->panes[0], edited) << c.word;
    EXPECT_EQ(notice(), "Unsaved changes in " + dir + "/e.txt" + std::string(c.again)) << c.word;
    EXPECT_EQ(logged.size(), 1u) << c.word;
    EXPECT_EQ(execute(0, c.word), c.quits) << c.word;
    if (!c.quits) {
      EXPECT_EQ(f.app->panes[0], nullptr) << c.word;
      // Nothing unsaved: at once.
      f.app->active = 1;
      if (f.app->panes[1] != nullptr) {
        EXPECT_FALSE(execute(1, "Del"));
      }
      EXPECT_EQ(f.app->panes[1], nullptr) << c.word;
    }
    for (std::size_t slot = 0; slot < kPaneSlots; ++slot) {
      if (f.app->panes[slot] != nullptr) f.app->removePane(slot);
    }
  }
}

TEST_F(Unsaved, SaveOverAFileChangedOnDiskIsRefusedOnceThenWrites) {
  Pane* pane = open(0, "s.txt", "line\n");
  f.columns({{0}});
  f.layout(100, 30);
  const std::string path = dir + "/s.txt";
  edit(pane, "mine\n");

  // Unchanged on disk: written at once, and the text counts as saved.
  execute(0, "Save");
  EXPECT_EQ(readFile(path), "line\nmine\n");
  EXPECT_FALSE(pane->hasUnsavedEdits());

  writeFile(path, "theirs\n", std::ios::app);
  edit(pane, "more\n");
  execute(0, "Save");
  EXPECT_EQ(readFile(path), "line\nmine\ntheirs\n");
  EXPECT_EQ(notice(), path + " changed on disk since it was read; Save again overwrites it");
  EXPECT_TRUE(pane->hasUnsavedEdits());
  execute(0, "Save");
  EXPECT_EQ(readFile(path), "line\nmine\nmore\n");
  EXPECT_FALSE(pane->hasUnsavedEdits());

  // Replaced by another file: refused; a Save after something else is a
  // first one again.
  const std::string other = dir + "/other";
  writeFile(other, "x");
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  execute(0, "Save");
  execute(0, "Debug");
  execute(0, "Debug");
  execute(0, "Save");
  EXPECT_EQ(readFile(path), "x");

  // Deleted meanwhile: written anew.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  execute(0, "Save");
  EXPECT_EQ(readFile(path), "line\nmine\nmore\n");
}

} // namespace
} // namespace tolvik::workspace
