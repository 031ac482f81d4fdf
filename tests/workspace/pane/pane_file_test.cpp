#include "workspace/pane/pane.h"

#include "core/allocator.h"
#include "core/log.h"
#include "support/test_log.h"
#include "workspace/app/app.h"
#include "workspace/pane/support/pane_fixture.h"
#include "workspace/syntax/highlight.h"
#include "workspace/syntax/parse_release.h"
#include "workspace/text/tutor_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <linux/loop.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace tolvik::workspace {
namespace {

namespace fs = std::filesystem;
// What the constructors made, released as every pane is.
void releaseShellless(Allocator& alloc, Pane* pane) {
  pane->deinit(alloc);
  Pane::destroy(alloc, pane);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A fresh directory per test, removed afterwards.
class TempDir : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tolvik-pane-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir;
};

// Collects log lines while alive.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    setLogSinkForTesting(
        [](void* self, std::string_view line) { static_cast<LogCapture*>(self)->lines.emplace_back(line); },
        this);
  }
  ~LogCapture() { setLogSinkForTesting(nullptr, nullptr); }
  bool contains(std::string_view piece) const {
    for (const auto& l : lines) {
      if (l.find(piece) != std::string::npos) return true;
    }
    return false;
  }
};

using PaneFile = TempDir;

TEST_F(PaneFile, OpenFileReadsWholeTextAndColours) {
  // Above three read chunks, so the reads and the growth rule both show.
  std::string text = "int main(void) { return 0; } /* c */\n";
  while (text.size() < 200'000) text += "static int x" + std::to_string(text.size()) + " = 1;\n";
  const auto path = dir / "big.c";
  writeFile(path, text);
  auto opened = Pane::openFile(heapAllocator(), path.c_str(), 0, 80, 24);
  ASSERT_TRUE(opened.has_value());
  Pane* pane = *opened;
  EXPECT_EQ(pane->text.view(), text);
  EXPECT_EQ(pane->path.view(), path.string());
  EXPECT_TRUE(pane->is_file());
  EXPECT_FALSE(pane->is_image());
  EXPECT_EQ(pane->master_fd, -1);
  EXPECT_EQ(pane->child_pid, 0);
  EXPECT_EQ(pane->cols, 80);
  EXPECT_EQ(pane->rows, 24);
  EXPECT_EQ(pane->terminal.cols, 1);
  EXPECT_EQ(pane->terminal.rows, 1);
  EXPECT_EQ(pane->mode, PaneMode::normal);
  ASSERT_EQ(pane->highlight_kinds.len, text.size());
  EXPECT_EQ(pane->highlight_kinds.buffer[text.find("return")],
            static_cast<std::uint8_t>(HighlightKind::keyword));
  releaseShellless(heapAllocator(), pane);
}

TEST_F(PaneFile, OpenFileColoursWhateverTheSwitch) {
  const auto path = dir / "a.py";
  writeFile(path, "# c\n");
  syntax_colors = false;
  auto opened = Pane::openFile(heapAllocator(), path.c_str(), 0, 80, 24);
  syntax_colors = true;
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ((*opened)->highlight_kinds.view(), std::string(3, '\4') + '\0');
  releaseShellless(heapAllocator(), *opened);
}

TEST_F(PaneFile, LinePlacesViewAndCursor) {
  const auto path = dir / "ten.txt";
  writeFile(path, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10"); // ten lines, lineCount 10
  struct Case {
    std::uint64_t line;
    std::uint64_t top;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{5, 4}, Case{10, 9}, Case{11, 0}, Case{~0ull, 0}}) {
    auto opened = Pane::openFile(heapAllocator(), path.c_str(), c.line, 80, 24);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ((*opened)->view_top, c.top) << c.line;
    EXPECT_EQ((*opened)->cursor_row, static_cast<std::int32_t>(c.top)) << c.line;
    EXPECT_EQ((*opened)->cursor_col, 0);
    EXPECT_TRUE((*opened)->cursor_placed);
    EXPECT_TRUE((*opened)->highlight_kinds.empty()); // .txt has no grammar
    releaseShellless(heapAllocator(), *opened);
  }
}

TEST_F(PaneFile, EmptyFile) {
  const auto path = dir / "empty.c";
  writeFile(path, "");
  auto opened = Pane::openFile(heapAllocator(), path.c_str(), 3, 80, 24);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE((*opened)->text.empty());
  EXPECT_EQ(lineCount((*opened)->text.view()), 1u);
  EXPECT_TRUE((*opened)->highlight_kinds.empty());
  EXPECT_EQ((*opened)->view_top, 0u);
  releaseShellless(heapAllocator(), *opened);
}

// Only regular files of a bounded size: a FIFO would block the main thread
// for ever, a device could never end, a huge file would hold all memory.
TEST_F(PaneFile, OpenFileRefusals) {
  LogCapture log;
  EXPECT_EQ(Pane::openFile(heapAllocator(), (dir / "missing.c").c_str(), 0, 80, 24).error(),
            Error::OpenFailed);
  EXPECT_EQ(Pane::openFile(heapAllocator(), dir.c_str(), 0, 80, 24).error(), Error::ReadFailed);
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Pane::openFile(heapAllocator(), fifo.c_str(), 0, 80, 24).error(), Error::ReadFailed);
  EXPECT_TRUE(log.contains("[warn] default: not a regular file, not opened: " + fifo.string()));
  EXPECT_EQ(Pane::openFile(heapAllocator(), "/dev/zero", 0, 80, 24).error(), Error::ReadFailed);

  const auto huge = dir / "huge.txt";
  writeFile(huge, "");
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(Pane::kMaxFileBytes + 1)), 0); // sparse
  EXPECT_EQ(Pane::openFile(heapAllocator(), huge.c_str(), 0, 80, 24).error(), Error::ReadFailed);
  EXPECT_TRUE(log.contains("[warn] default: file larger than 16777216 bytes, not opened: " + huge.string()));
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(Pane::kMaxFileBytes)), 0);
  auto at_bound = Pane::openFile(heapAllocator(), huge.c_str(), 0, 80, 24);
  ASSERT_TRUE(at_bound.has_value());
  EXPECT_EQ((*at_bound)->text.len, Pane::kMaxFileBytes);
  releaseShellless(heapAllocator(), *at_bound);
}

TEST(PaneImage, OpenImageFields) {
  for (const bool mosaic : {false, true}) {
    auto opened = Pane::openImage(heapAllocator(), "/some/pic.png", 100, 30, mosaic);
    ASSERT_TRUE(opened.has_value());
    Pane* pane = *opened;
    EXPECT_TRUE(pane->is_image());
    EXPECT_FALSE(pane->is_file());
    EXPECT_EQ(pane->image_path.view(), "/some/pic.png");
    EXPECT_TRUE(pane->path.empty());
    EXPECT_TRUE(pane->text.empty());
    EXPECT_EQ(pane->mosaic, mosaic);
    EXPECT_FALSE(pane->term_palette);
    EXPECT_TRUE(pane->text_glyphs);
    EXPECT_FALSE(pane->cursor_placed);
    EXPECT_FALSE(pane->decode_attempted);
    EXPECT_EQ(pane->master_fd, -1);
    EXPECT_EQ(pane->cols, 100);
    EXPECT_EQ(pane->rows, 30);
    releaseShellless(heapAllocator(), pane);
  }
}

TEST(PaneTutor, OwnCopyNeverColoured) {
  auto first = Pane::openTutor(heapAllocator(), 80, 24);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->path.view(), "/Tutor");
  EXPECT_EQ((*first)->text.view(), tutorText());
  EXPECT_TRUE((*first)->is_file());
  EXPECT_TRUE((*first)->cursor_placed);
  EXPECT_TRUE((*first)->highlight_kinds.empty());

  // Editing one tutor pane: its text changes, the next tutor is as stored.
  ByteList edited;
  ASSERT_TRUE(edited.append(heapAllocator(), "changed\n").has_value());
  (*first)->text.buffer[0] = 'X';
  (*first)->setText(heapAllocator(), std::move(edited));
  EXPECT_TRUE((*first)->highlight_kinds.empty()); // "/Tutor" selects no grammar
  auto second = Pane::openTutor(heapAllocator(), 80, 24);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)->text.view(), tutorText());
  EXPECT_EQ((*first)->text.view(), "changed\n");
  releaseShellless(heapAllocator(), *first);
  releaseShellless(heapAllocator(), *second);
}

// A file past the size whose kinds are all made at once: opened, drawn and
// typed into, its kinds are made where they are drawn, and there they equal
// a whole highlight of the text; made everywhere, they equal it whole.
TEST_F(TempDir, LargeFileKindsAreMadeWhereDrawn) {
  std::string text;
  for (int i = 0; text.size() <= Pane::kWholeKindsBytes * 3; ++i)
    text += "static int f" + std::to_string(i) + "(void) { return \"s\"[0] + 1; } // n\n";
  writeFile(dir / "big.c", text);
  const std::uint64_t middle = 1500;
  auto opened = Pane::openFile(heapAllocator(), (dir / "big.c").c_str(), middle, 80, 24);
  ASSERT_TRUE(opened.has_value());
  Pane& pane = **opened;
  ASSERT_EQ(pane.highlight_kinds.len, text.size());
  auto expectDrawnLikeWhole = [&](const char* when) {
    pane.settleVisibleKinds(pane.view_top, pane.rows);
    auto whole = highlight(heapAllocator(), pane.path.view(), pane.text.view());
    ASSERT_TRUE(whole.has_value());
    const LineIndex& index = pane.lineIndex();
    const std::uint64_t from = index.lineStart(pane.text.view(), pane.view_top);
    const std::uint64_t to = index.lineStart(pane.text.view(), pane.view_top + pane.rows);
    EXPECT_EQ(pane.highlight_kinds.view().substr(from, to - from), whole->view().substr(from, to - from))
        << when;
    whole->deinit(heapAllocator());
  };
  expectDrawnLikeWhole("opened");
  // The parse is kept; far from the rows in view nothing was made yet.
  EXPECT_GT(pane.highlight_state.stale_count, 0u);
  // An unclosed comment typed in view changes the kinds of every later line.
  Arena arena(heapAllocator());
  pane.cursor_row = static_cast<std::int32_t>(middle + 2);
  pane.cursor_col = 0;
  pane.cursor_placed = true;
  for (const char* typed : {"/", "*", " ", "x"}) {
    host::Key key;
    key.codepoint = static_cast<unsigned char>(typed[0]);
    key.text = typed;
    pane.insertModeKey(heapAllocator(), arena, key);
    expectDrawnLikeWhole(typed);
  }
  pane.view_top = pane.textLineCount() - 10; // the end, now inside the comment
  expectDrawnLikeWhole("end");
  pane.settleVisibleKinds(0, pane.textLineCount());
  EXPECT_EQ(pane.highlight_state.stale_count, 0u);
  auto whole = highlight(heapAllocator(), pane.path.view(), pane.text.view());
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(pane.highlight_kinds.view(), whole->view());
  whole->deinit(heapAllocator());
  releaseShellless(heapAllocator(), &pane);
}

// The parse of a large pane is freed on a thread of its own; the pane is
// empty at once, and the wait returns once the parse is gone.
TEST_F(TempDir, LargeParseIsFreedInTheBackground) {
  std::string text;
  while (text.size() < 300 * 1024) text += "int v" + std::to_string(text.size()) + " = 1; // c\n";
  writeFile(dir / "large.c", text);
  for (int round = 0; round < 3; ++round) {
    auto opened = Pane::openFile(heapAllocator(), (dir / "large.c").c_str(), 1, 80, 24);
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE((*opened)->highlight_state.empty());
    (*opened)->deinit(heapAllocator());
    EXPECT_TRUE((*opened)->highlight_state.empty());
    Pane::destroy(heapAllocator(), *opened);
  }
  waitForParseReleases();
}

// setText keeps text and highlight together: recomputed while colouring is
// on, empty while it is off, and not brought back by switching it on again.
TEST(PaneText, SetTextFollowsTheSwitch) {
  Pane& pane = *testing::makePane(heapAllocator(), 1, 1, PaneKind::file);
  ASSERT_TRUE(pane.path.append(heapAllocator(), "x.c").has_value());
  auto set = [&](std::string_view text) {
    ByteList list;
    ASSERT_TRUE(list.append(heapAllocator(), text).has_value());
    pane.setText(heapAllocator(), std::move(list));
  };
  set("return 1;");
  EXPECT_EQ(pane.highlight_kinds.len, 9u);
  EXPECT_EQ(pane.highlight_kinds.buffer[0], static_cast<std::uint8_t>(HighlightKind::keyword));
  syntax_colors = false;
  set("return 2;");
  EXPECT_TRUE(pane.highlight_kinds.empty());
  syntax_colors = true;
  EXPECT_TRUE(pane.highlight_kinds.empty());
  set("");
  EXPECT_TRUE(pane.highlight_kinds.empty());
  set("// c");
  EXPECT_EQ(pane.highlight_kinds.view(), std::string(4, '\4'));
  testing::releasePane(heapAllocator(), &pane);
}

using Save = TempDir;

TEST_F(Save, WritesExactlyTheText) {
  const auto path = dir / "f.txt";
  writeFile(path, "old contents, longer than the new\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const std::string text = std::string("no newline at the end\0with a NUL", 33);
  ASSERT_TRUE(Pane::saveFile(path.string(), text).has_value());
  EXPECT_EQ(readFile(path), text);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);                    // the original's mode, not the umask's
  EXPECT_EQ(entries(), std::vector<std::string>{"f.txt"}); // no temporary left

  ASSERT_TRUE(Pane::saveFile(path.string(), "").has_value()); // every byte deleted
  EXPECT_EQ(fs::file_size(path), 0u);

  const auto fresh = dir / "new.c";
  ASSERT_TRUE(Pane::saveFile(fresh.string(), "int x;\n").has_value());
  EXPECT_EQ(readFile(fresh), "int x;\n");
}

TEST_F(Save, RelativePathAndSymlink) {
  const auto real = dir / "real.txt";
  writeFile(real, "a");
  fs::create_symlink("real.txt", dir / "link.txt");
  const auto cwd = fs::current_path();
  fs::current_path(dir);
  EXPECT_TRUE(Pane::saveFile("link.txt", "through the link").has_value());
  EXPECT_TRUE(Pane::saveFile("plain.txt", "relative").has_value());
  fs::current_path(cwd);
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt")); // the link stays a link
  EXPECT_EQ(readFile(real), "through the link");
  EXPECT_EQ(readFile(dir / "plain.txt"), "relative");
}

TEST_F(Save, Refusals) {
  LogCapture log;
  EXPECT_EQ(Pane::saveFile("/Tutor", "text").error(), Error::AccessDenied);
  EXPECT_FALSE(fs::exists("/Tutor"));
  EXPECT_TRUE(log.lines.empty()) << "the Save builtin logs the one line";
  EXPECT_EQ(Pane::saveFile(dir.string(), "x").error(), Error::IsDir);
  EXPECT_EQ(Pane::saveFile((dir / "no" / "such" / "dir.txt").string(), "x").error(), Error::FileNotFound);
  EXPECT_EQ(Pane::saveFile("", "x").error(), Error::BadArgs);
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  EXPECT_EQ(Pane::saveFile((dir / "loop-a").string(), "x").error(), Error::SymLinkLoop);
  // A FIFO is neither replaced nor opened (the open would wait for a reader).
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  EXPECT_EQ(Pane::saveFile((dir / "fifo").string(), "x").error(), Error::WriteFailed);
  EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);
  EXPECT_TRUE(log.lines.empty());
}

// Mounts a filesystem over `at` for one test (tests run as root); false
// when this machine does not allow mounting.
bool mountOrSkip(const char* source, const fs::path& at, const char* type, unsigned long flags,
                 const char* data) {
  return ::mount(source, at.c_str(), type, flags, data) == 0;
}

TEST_F(Save, ReadOnlyMountLeavesOriginalIntact) {
  const auto inner = dir / "inner";
  fs::create_directory(inner);
  const auto path = inner / "keep.txt";
  writeFile(path, "original");
  if (!mountOrSkip(inner.c_str(), inner, nullptr, MS_BIND, nullptr))
    GTEST_SKIP() << "mounting is not permitted here";
  if (::mount(nullptr, inner.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    ::umount2(inner.c_str(), MNT_DETACH);
    GTEST_SKIP() << "read-only remount is not permitted here";
  }
  LogCapture log;
  EXPECT_EQ(Pane::saveFile(path.string(), "new text").error(), Error::AccessDenied);
  EXPECT_EQ(readFile(path), "original");
  EXPECT_TRUE(log.lines.empty());
  ::umount2(inner.c_str(), MNT_DETACH);
}

// --- the save table ---------------------------------------------------------
//
// Each row is a file of a kind people keep, saved through Pane::saveFile by
// its owner or by another user, and what must hold afterwards. As root the
// two users are made-up ids (the saves run in forked children that take
// them) and the full-filesystem rows mount small filesystems of their own in
// the row's scratch directory; without root, the rows that need a second
// user or a mount skip, and the current user is the owner.

constexpr uid_t kOwnerId = 4301;
constexpr uid_t kOtherId = 4302;
constexpr gid_t kGroupId = 4300;

struct Users {
  uid_t owner = 0; // owns the files (never root when `drop` is set)
  uid_t other = 0; // another user in the files' group
  gid_t group = 0;
  bool drop = false;      // saves run in a child that becomes the user
  bool two_users = false; // `other` exists
  bool root = false;
};

// A child that takes `uid`, with the files' group as its only group, and
// can then reach the test's scratch directories; true when that is possible
// here (a user namespace may map no such ids, and a checkout under a closed
// directory such as /root is out of other users' reach).
bool canBecome(uid_t uid, gid_t gid) {
  const std::string scratch = fs::temp_directory_path().string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool ok = ::setgroups(1, &gid) == 0 && ::setresgid(gid, gid, gid) == 0 &&
                    ::setresuid(uid, uid, uid) == 0 && ::access(scratch.c_str(), X_OK) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const Users& users() {
  static const Users u = [] {
    Users v;
    v.root = ::geteuid() == 0;
    if (v.root && canBecome(kOwnerId, kGroupId) && canBecome(kOtherId, kGroupId)) {
      v.owner = kOwnerId;
      v.other = kOtherId;
      v.group = kGroupId;
      v.drop = true;
      v.two_users = true;
    } else {
      v.owner = ::geteuid();
      v.group = ::getegid();
    }
    return v;
  }();
  return u;
}

// Pane::saveFile as `uid`: in a child that becomes that user when the table
// runs as root, else right here. The umask is 022 either way.
Result<void> saveAs(uid_t uid, const fs::path& path, const std::string& text) {
  if (!users().drop) {
    const mode_t old_mask = ::umask(022);
    auto saved = Pane::saveFile(path.string(), text);
    ::umask(old_mask);
    return saved;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const gid_t gid = users().group;
    if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
      ::_exit(255);
    ::umask(022);
    const auto saved = Pane::saveFile(path.string(), text);
    ::_exit(saved ? 0 : 1 + static_cast<int>(saved.error()));
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
    return fail(Error::Unexpected);
  if (WEXITSTATUS(status) == 0) return {};
  return fail(static_cast<Error>(WEXITSTATUS(status) - 1));
}

void own(const fs::path& path, uid_t uid, mode_t mode) {
  ASSERT_EQ(::lchown(path.c_str(), uid, users().group), 0) << path;
  if (!fs::is_symlink(path)) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; // after chown, which clears set-ID
  }
}

std::string originalText() {
  std::string text;
  for (int i = 1; i <= 200; ++i)
    text += "line " + std::to_string(i) + " of the original, which a full disk must not cut\n";
  return text; // about 10 KiB
}

// Uses up every byte a filesystem has left.
void fill(const fs::path& dir) {
  const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  for (const std::size_t size : {std::size_t{4096}, std::size_t{512}, std::size_t{1}}) {
    const std::string block(size, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
  }
  ::close(fd);
}

// A filesystem mounted for one row, taken away with it: a small tmpfs, or a
// loop-mounted ext2, whose files the kernel cannot reserve space for.
class Mount {
public:
  ~Mount() { release(); }
  void release() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    mounted_ = false;
    if (loop_ >= 0) {
      ::ioctl(loop_, LOOP_CLR_FD, 0);
      ::close(loop_);
    }
    loop_ = -1;
  }
  // Empty, or why the row cannot have it.
  std::string tmpfs(const fs::path& at) {
    at_ = at;
    if (!users().root) return "mounting a filesystem needs root";
    if (::mount("tolvik-test", at.c_str(), "tmpfs", 0, "size=64k") != 0)
      return "mounting is not permitted here";
    mounted_ = true;
    return {};
  }
  std::string ext2(const fs::path& at, const fs::path& image) {
    at_ = at;
    if (!users().root) return "mounting a filesystem needs root";
    const char* mkfs = nullptr;
    for (const char* candidate : {"/usr/sbin/mkfs.ext2", "/sbin/mkfs.ext2"}) {
      if (::access(candidate, X_OK) == 0) mkfs = candidate;
    }
    if (mkfs == nullptr) return "mkfs.ext2 (e2fsprogs) is not installed";
    {
      std::ofstream(image).close();
      fs::resize_file(image, 1 << 20);
    }
    const std::string command = std::string(mkfs) + " -q -F -m 0 " + image.string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return "mkfs.ext2 failed";
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return "no loop devices here";
    const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
    ::close(control);
    if (number < 0) return "no free loop device";
    loop_ = ::open(("/dev/loop" + std::to_string(number)).c_str(), O_RDWR | O_CLOEXEC);
    const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    const bool attached = loop_ >= 0 && backing >= 0 && ::ioctl(loop_, LOOP_SET_FD, backing) == 0;
    if (backing >= 0) ::close(backing);
    if (!attached) return "a loop device cannot be attached here";
    const std::string device = "/dev/loop" + std::to_string(number);
    if (::mount(device.c_str(), at.c_str(), "ext2", 0, nullptr) != 0)
      return "mounting ext2 is not permitted here";
    mounted_ = true;
    return {};
  }

private:
  fs::path at_;
  bool mounted_ = false;
  int loop_ = -1;
};

// What a row's set-up made.
struct Scene {
  fs::path dir;          // holds the file
  fs::path saved;        // the path Pane::saveFile gets
  fs::path file;         // the file that ends with the result
  fs::path also;         // another name of it, or none
  fs::path link;         // a link that must stay a link, or none
  std::string original;  // its bytes before (none: the file is new)
  std::string text;      // what is saved
  std::string attribute; // a user attribute it carries, or none
  Mount mount;
};

enum class Actor { owner, other };
enum class Bytes { text, original };
enum class Inode { same, replaced, created };

struct SaveRow {
  const char* name;
  // Builds the scene in a fresh directory; empty, or why the row skips.
  std::string (*setup)(Scene&);
  Actor actor;
  std::optional<Error> result; // none: saved
  Bytes bytes;
  Inode inode;
  nlink_t links;
  mode_t mode;
  Actor file_owner;
};

// A file with the original text, owned by the owner.
void plainFile(Scene& s, const std::string& name, mode_t mode, mode_t dir_mode = 0755) {
  s.file = s.saved = s.dir / name;
  s.original = "the original text\n";
  s.text = "the new text\n";
  writeFile(s.file, s.original);
  own(s.file, users().owner, mode);
  own(s.dir, users().owner, dir_mode);
}

// The shared part of the full-filesystem rows: a mount of its own, the
// original, then no space left.
std::string fullFilesystem(Scene& s, bool ext2, uid_t dir_owner, std::size_t text_bytes) {
  const fs::path at = s.dir / "mnt";
  fs::create_directory(at);
  const std::string why = ext2 ? s.mount.ext2(at, s.dir / "image") : s.mount.tmpfs(at);
  if (!why.empty()) return why;
  if (!users().drop) return "needs a user other than root, for the directory's rights";
  s.dir = at;
  s.file = s.saved = at / "keep.txt";
  s.original = originalText();
  s.text = std::string(text_bytes, 'n');
  writeFile(s.file, s.original);
  own(s.file, users().owner, 0644);
  own(at, dir_owner, 0755);
  fill(at);
  return {};
}

std::string needsOtherUser() {
  return users().two_users ? std::string() : "needs root, to save as a second user";
}

const SaveRow kSaveRows[] = {
    {"ReadOnlyFile",
     [](Scene& s) -> std::string {
       if (!users().drop && users().root) return "root may write any file";
       plainFile(s, "ro.txt", 0444);
       return {};
     },
     Actor::owner, Error::AccessDenied, Bytes::original, Inode::same, 1, 0444, Actor::owner},
    {"StickyDirectoryAnotherUsersFile",
     [](Scene& s) -> std::string {
       if (auto why = needsOtherUser(); !why.empty()) return why;
       plainFile(s, "shared.txt", 0666);
       EXPECT_EQ(::lchown(s.dir.c_str(), 0, 0), 0);
       EXPECT_EQ(::chmod(s.dir.c_str(), 01777), 0);
       return {};
     },
     Actor::other, std::nullopt, Bytes::text, Inode::same, 1, 0666, Actor::owner},
    {"HardLink",
     [](Scene& s) -> std::string {
       plainFile(s, "a.txt", 0644);
       s.also = s.dir / "b.txt";
       fs::create_hard_link(s.file, s.also);
       return {};
     },
     Actor::owner, std::nullopt, Bytes::text, Inode::same, 2, 0644, Actor::owner},
    {"SetIdBits",
     [](Scene& s) -> std::string {
       plainFile(s, "tool", 06755);
       return {};
     },
     Actor::owner, std::nullopt, Bytes::text, Inode::replaced, 1, 06755, Actor::owner},
    {"AnotherUsersGroupWritableFile",
     [](Scene& s) -> std::string {
       if (auto why = needsOtherUser(); !why.empty()) return why;
       plainFile(s, "team.txt", 0664, 02775);
       return {};
     },
     Actor::other, std::nullopt, Bytes::text, Inode::same, 1, 0664, Actor::owner},
    {"DirectoryTakesNoNewFile",
     [](Scene& s) -> std::string {
       if (!users().drop && users().root) return "root may write any directory";
       plainFile(s, "in-place.txt", 0644, 0555);
       return {};
     },
     Actor::owner, std::nullopt, Bytes::text, Inode::same, 1, 0644, Actor::owner},
    {"FullFilesystemDirectoryWritable",
     [](Scene& s) { return fullFilesystem(s, false, users().owner, 32 * 1024); }, Actor::owner,
     Error::NoSpaceLeft, Bytes::original, Inode::same, 1, 0644, Actor::owner},
    {"FullFilesystemDirectoryNotWritable", [](Scene& s) { return fullFilesystem(s, false, 0, 32 * 1024); },
     Actor::owner, Error::NoSpaceLeft, Bytes::original, Inode::same, 1, 0644, Actor::owner},
    {"FullFilesystemShorterTextFitsInPlace",
     [](Scene& s) { return fullFilesystem(s, false, users().owner, 4 * 1024); }, Actor::owner, std::nullopt,
     Bytes::text, Inode::same, 1, 0644, Actor::owner},
    {"FullFilesystemWithoutReservationPutsTheOldBytesBack",
     [](Scene& s) { return fullFilesystem(s, true, users().owner, 32 * 1024); }, Actor::owner,
     Error::NoSpaceLeft, Bytes::original, Inode::same, 1, 0644, Actor::owner},
    {"NameOf255Bytes",
     [](Scene& s) -> std::string {
       plainFile(s, std::string(251, 'n') + ".txt", 0640);
       return {};
     },
     Actor::owner, std::nullopt, Bytes::text, Inode::replaced, 1, 0640, Actor::owner},
    {"SymbolicLink",
     [](Scene& s) -> std::string {
       plainFile(s, "real.txt", 0600);
       s.saved = s.link = s.dir / "link.txt";
       fs::create_symlink("real.txt", s.link);
       own(s.link, users().owner, 0);
       return {};
     },
     Actor::owner, std::nullopt, Bytes::text, Inode::replaced, 1, 0600, Actor::owner},
    {"DanglingSymbolicLink",
     [](Scene& s) -> std::string {
       own(s.dir, users().owner, 0755);
       fs::create_directory(s.dir / "sub");
       own(s.dir / "sub", users().owner, 0755);
       s.file = s.dir / "sub" / "made.txt";
       s.saved = s.link = s.dir / "link.txt";
       s.text = "made through the link\n";
       fs::create_symlink("sub/made.txt", s.link);
       own(s.link, users().owner, 0);
       return {};
     },
     Actor::owner, std::nullopt, Bytes::text, Inode::created, 1, 0644, Actor::owner},
    {"ExtendedAttribute",
     [](Scene& s) -> std::string {
       plainFile(s, "labelled.txt", 0644);
       s.attribute = "kept";
       if (::setxattr(s.file.c_str(), "user.tolvik", s.attribute.data(), s.attribute.size(), 0) != 0)
         return "this filesystem takes no user attributes";
       return {};
     },
     Actor::owner, std::nullopt, Bytes::text, Inode::replaced, 1, 0644, Actor::owner},
};

void PrintTo(const SaveRow& row, std::ostream* out) { *out << row.name; }

// Texts of kilobytes: a mismatch shows their lengths and where they part.
::testing::AssertionResult sameBytes(const char* got_expr, const char*, const std::string& got,
                                     const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  const auto part = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
  return ::testing::AssertionFailure() << got_expr << " holds " << got.size() << " bytes, " << want.size()
                                       << " expected; they part at byte " << part << ": \""
                                       << got.substr(static_cast<std::size_t>(part), 40) << "\"";
}

class SaveTable : public TempDir, public ::testing::WithParamInterface<SaveRow> {
protected:
  void TearDown() override {
    scene.mount.release();
    ::chmod((dir / "row").c_str(), 0755); // a row's directory may have been made read-only
    TempDir::TearDown();
  }
  Scene scene;
};

TEST_P(SaveTable, KeepsWhatTheFileHad) {
  const SaveRow& row = GetParam();
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0); // the users may pass
  Scene& s = scene;
  s.dir = dir / "row";
  fs::create_directory(s.dir);
  if (const std::string why = row.setup(s); !why.empty()) GTEST_SKIP() << why;
  struct stat before {};
  const bool existed = ::stat(s.file.c_str(), &before) == 0;
  ASSERT_EQ(existed, row.inode != Inode::created);

  LogCapture log;
  const auto saved = saveAs(row.actor == Actor::owner ? users().owner : users().other, s.saved, s.text);
  if (row.result) {
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), *row.result);
  } else {
    EXPECT_TRUE(saved.has_value()) << errorName(saved.error());
  }
  EXPECT_TRUE(log.lines.empty()) << "the Save builtin logs the one line";

  const std::string& bytes = row.bytes == Bytes::text ? s.text : s.original;
  EXPECT_PRED_FORMAT2(sameBytes, readFile(s.file), bytes);
  if (!s.also.empty()) {
    EXPECT_PRED_FORMAT2(sameBytes, readFile(s.also), bytes);
  }
  if (!s.link.empty()) {
    EXPECT_TRUE(fs::is_symlink(s.link));
  }
  struct stat after {};
  ASSERT_EQ(::stat(s.file.c_str(), &after), 0);
  if (row.inode == Inode::same) {
    EXPECT_EQ(after.st_ino, before.st_ino);
  } else if (row.inode == Inode::replaced) {
    EXPECT_NE(after.st_ino, before.st_ino);
  }
  EXPECT_EQ(after.st_nlink, row.links);
  EXPECT_EQ(after.st_mode & 07777, row.mode);
  EXPECT_EQ(after.st_uid, row.file_owner == Actor::owner ? users().owner : users().other);
  EXPECT_EQ(after.st_gid, users().group);
  if (!s.attribute.empty()) {
    std::array<char, 16> value{};
    const ssize_t n = ::getxattr(s.file.c_str(), "user.tolvik", value.data(), value.size());
    EXPECT_EQ(std::string(value.data(), n > 0 ? static_cast<std::size_t>(n) : 0), s.attribute);
  }
  for (const auto& e : fs::directory_iterator(s.dir))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tolvik")) << "a temporary left: " << e.path();
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveTable, ::testing::ValuesIn(kSaveRows),
                         [](const ::testing::TestParamInfo<SaveRow>& row) {
                           return std::string(row.param.name);
                         });

} // namespace
} // namespace tolvik::workspace
