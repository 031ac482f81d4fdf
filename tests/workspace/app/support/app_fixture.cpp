/*
 * Builds an App over a pipe, lets a test fill its pane slots by hand, and takes everything down
 * again. Panes made here draw their generation from one counter starting at 1 << 30, and the
 * destructor reads that number to tell borrowed descriptors and pids from those the App opened
 * itself. Tests put panes into slots first, then arrange the slots with columns(), then call
 * layout(), which computes the rectangles from both. Teardown also resets variables that outlive
 * the fixture, so one test's settings do not reach the next.
 */
#include "workspace/app/support/app_fixture.h"
#include "workspace/shell/pty_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tolvik::workspace::testing {

namespace {

// Fixture panes borrow a pty pair's master and maybe the test's own pid:
// neither is the pane's to close or reap.
bool isBorrowed(const Pane& pane) { return pane.generation >= 1u << 30; }

} // namespace

AppFixture::AppFixture() {
  if (::pipe2(pipe_fds_, O_NONBLOCK | O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
  host::Tty tty;
  tty.fd = pipe_fds_[1];
  tty.writer = host::TtyWriter(pipe_fds_[1], buffer_);
  // Static, so the array outlives this constructor even if the App keeps the pointer.
  static const char* const empty_env[] = {nullptr};
  app = *alloc.create<App>(alloc, static_cast<host::Tty&&>(tty), empty_env);
  // Fixture panes take generations from 1 << 30 up, the App's from 1.
  app->next_generation = 1;
}

AppFixture::~AppFixture() {
  for (std::size_t slot = 0; slot < kPaneSlots; ++slot) {
    Pane* pane = app->panes[slot];
    if (pane == nullptr) continue;
    if (isBorrowed(*pane)) {
      // Cleared before releasePane, so that it finds neither the pty pair's master to close nor
      // the test's own pid to reap.
      pane->master_fd = -1;
      pane->child_pid = 0;
    }
    releasePane(app->allocator, pane);
    app->panes[slot] = nullptr;
  }
  // The readers of panes the App started are gone: what they queued is
  // dropped with its texts, as at shutdown.
  while (app->loop.queue().size() > 0) {
    auto event = app->loop.queue().pop();
    if (!event) break;
    // Needs the App's allocator, so the queue is drained before the App is destroyed.
    host::freeEventTexts(*event, app->allocator, ptyOutputAllocator());
  }
  alloc.destroy(app);
  // The register may hold a block of this fixture's allocator, which frees
  // its live blocks when it goes: given back through it, it is freed once.
  yank_register.deinit(alloc);
  yank_register_set = false;
  clipboard_dirty = false;
  theme_index = 0;
  show_debug = false;
  syntax_colors = true;
  ::close(pipe_fds_[0]);
  ::close(pipe_fds_[1]);
}

namespace {
// Shared by all fixtures in the process and never reset, so a later fixture's panes do not repeat
// an earlier one's generations.
std::uint32_t next_fixture_generation = 1u << 30;
}

Pane* AppFixture::terminal(std::size_t slot, PtyPair* pty, bool own_cwd, std::uint16_t cols,
                           std::uint16_t rows) {
  Pane* pane = makePane(app->allocator, cols, rows);
  if (pty != nullptr) pane->master_fd = pty->master();
  if (own_cwd) pane->child_pid = static_cast<int>(::getpid());
  pane->generation = next_fixture_generation++;
  // The slot should be empty: the pointer is overwritten without releasing a pane already there.
  app->panes[slot] = pane;
  return pane;
}

Pane* AppFixture::file(std::size_t slot, std::string_view path, std::string_view text) {
  Pane* pane = makePane(app->allocator, 38, 10, PaneKind::file);
  EXPECT_TRUE(pane->path.append(app->allocator, path));
  EXPECT_TRUE(pane->text.append(app->allocator, text));
  pane->generation = next_fixture_generation++;
  app->panes[slot] = pane;
  return pane;
}

Pane* AppFixture::image(std::size_t slot, std::string_view path) {
  Pane* pane = makePane(app->allocator, 38, 10, PaneKind::image);
  EXPECT_TRUE(pane->image_path.append(app->allocator, path));
  pane->generation = next_fixture_generation++;
  app->panes[slot] = pane;
  return pane;
}

void AppFixture::columns(std::initializer_list<std::initializer_list<std::size_t>> slots) {
  app->layout = Layout{};
  for (const auto& column : slots) {
    std::size_t position = 0;
    for (const std::size_t slot : column) {
      // The first slot of a list opens a column and the rest go into that newest one: {{0, 1},
      // {2}} becomes appendColumn(0), insert(0, 1, 1), appendColumn(2). An empty list adds no
      // column.
      if (position == 0) app->layout.appendColumn(slot);
      else app->layout.insert(app->layout.column_count - 1, position, slot);
      ++position;
    }
  }
}

void AppFixture::layout(std::uint16_t cols, std::uint16_t rows) {
  app->screen_cols = cols;
  app->screen_rows = rows;
  struct winsize size {};
  size.ws_col = cols;
  size.ws_row = rows;
  EXPECT_TRUE(app->host.resize(app->tty.writer, size));
  app->layout.compute(app->panes, cols, rows, app->window_rects, app->column_x, app->column_w);
}

void AppFixture::click(int col, int row) {
  for (const host::MouseAction action : {host::MouseAction::press, host::MouseAction::release}) {
    host::Mouse m;
    m.col = static_cast<std::int16_t>(col);
    m.row = static_cast<std::int16_t>(row);
    m.button = host::MouseButton::left;
    m.action = action;
    app->handleMouse(m);
  }
}

std::vector<std::size_t> AppFixture::newSlots(std::initializer_list<std::size_t> known) const {
  std::vector<std::size_t> out;
  for (std::size_t slot = 0; slot < kPaneSlots; ++slot) {
    if (app->panes[slot] == nullptr) continue;
    bool listed = false;
    for (const std::size_t k : known) listed = listed || k == slot;
    // Slots come out in ascending order; a known slot that is empty is simply skipped.
    if (!listed) out.push_back(slot);
  }
  return out;
}

void AppFixture::removeNew(std::initializer_list<std::size_t> known) {
  const std::uint64_t active = app->active;
  // newSlots returns its own list, so removing panes does not disturb the loop.
  for (const std::size_t slot : newSlots(known)) app->removePane(slot);
  // Puts back the earlier active slot in case removals moved it, unless its own pane was among
  // those removed.
  if (app->panes[active] != nullptr) app->active = active;
}

std::string lines(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

std::string cwdOf(const Pane& pane) {
  std::array<char, 1024> buffer{};
  // Copied into a string because the buffer ends with this function.
  return std::string(pane.cwd(buffer));
}

bool waitForCwd(const Pane& pane, std::string_view dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // An exact text comparison, so `dir` must be spelled as the pane reports it.
    if (cwdOf(pane) == dir) return true;
    ::poll(nullptr, 0, 5); // the child's chdir runs between fork and exec
  }
  return false;
}

} // namespace tolvik::workspace::testing
