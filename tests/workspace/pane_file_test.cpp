/*
 * Exercises panes that have no shell behind them: opening files, images and the tutor, replacing a
 * pane's text, and saving text back to disk. Panes from the open calls live on the heap and go
 * through one release helper, while the file and save tests work inside a temporary directory made
 * anew for each test. Log lines are checked by redirecting the process-wide log sink for as long
 * as a capture object lives. The colour switch is global too, so a test that turns it off turns it
 * on again before it ends.
 */
#include "workspace/pane.h"

#include "core/allocator.h"
#include "core/log.h"
#include "support/test_log.h"
#include "workspace/app.h"
#include "workspace/highlight.h"
#include "workspace/tutor_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tolvik::workspace {
namespace {

namespace fs = std::filesystem;
// What the constructors made, released as every pane is.
void releaseShellless(Allocator& alloc, Pane* pane) {
  // deinit has to come first, because it works on the contents of a pane that destroy then takes
  // away.
  pane->deinit(alloc);
  Pane::destroy(alloc, pane);
}

// Binary mode keeps every byte as stored, NULs included. A file that cannot be opened reads as an
// empty string, with no error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is flushed and closed by its destructor on return, so the code under test sees all
// the bytes.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A fresh directory per test, removed afterwards.
class TempDir : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable string. If it fails,
    // the test body is skipped and dir stays empty.
    std::string tmpl = (fs::temp_directory_path() / "tolvik-pane-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir;
};

// Collects log lines while alive.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    // The lambda captures nothing, so it can serve as a plain function pointer; the object travels
    // as the user pointer and must stay at this address while registered. Each line is copied into
    // a string of its own.
    setLogSinkForTesting([](void* self, std::string_view line) {
      static_cast<LogCapture*>(self)->lines.emplace_back(line);
    }, this);
  }
  // The sink holds a pointer to this object, so it is unset before the object goes.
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
  // Each line carries the size of the text before it, the first being "static int x37 = 1;", so a
  // chunk lost, repeated or misplaced shows in the comparison.
  while (text.size() < 200'000)
    text += "static int x" + std::to_string(text.size()) + " = 1;\n";
  const auto path = dir / "big.c";
  writeFile(path, text);
  auto opened = Pane::openFile(heapAllocator(), path.c_str(), 0, 80, 24);
  ASSERT_TRUE(opened.has_value());
  Pane* pane = *opened;
  EXPECT_EQ(pane->text.view(), text);
  EXPECT_EQ(pane->path.view(), path.string());
  EXPECT_TRUE(pane->is_file);
  EXPECT_FALSE(pane->is_image);
  // No shell belongs to a file pane: there is no pty descriptor and no child to reap.
  EXPECT_EQ(pane->master_fd, -1);
  EXPECT_EQ(pane->child_pid, 0);
  EXPECT_EQ(pane->cols, 80);
  EXPECT_EQ(pane->rows, 24);
  // The pane keeps the requested 80 by 24 in its own fields, while its unused terminal grid stays
  // at one cell.
  EXPECT_EQ(pane->terminal.cols, 1);
  EXPECT_EQ(pane->terminal.rows, 1);
  EXPECT_EQ(pane->mode, PaneMode::normal);
  // There is one kind byte for each text byte, so a text offset indexes both; "return" starts at
  // offset 17. The length is asserted first because the next check indexes the buffer.
  ASSERT_EQ(pane->highlight_kinds.len, text.size());
  EXPECT_EQ(pane->highlight_kinds.buffer[text.find("return")], static_cast<std::uint8_t>(HighlightKind::keyword));
  releaseShellless(heapAllocator(), pane);
}

TEST_F(PaneFile, OpenFileColoursWhateverTheSwitch) {
  const auto path = dir / "a.py";
  writeFile(path, "# c\n");
  syntax_colors = false;
  auto opened = Pane::openFile(heapAllocator(), path.c_str(), 0, 80, 24);
  // Restored before the assertion, which would otherwise leave colouring off for later tests when
  // it fails.
  syntax_colors = true;
  ASSERT_TRUE(opened.has_value());
  // Four bytes of text give four kinds: 4 for each byte of the comment and 0 for the newline.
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
  EXPECT_EQ(Pane::openFile(heapAllocator(), (dir / "missing.c").c_str(), 0, 80, 24).error(), Error::OpenFailed);
  // A directory gets past the open and is refused afterwards, hence a different error from the
  // missing file.
  EXPECT_EQ(Pane::openFile(heapAllocator(), dir.c_str(), 0, 80, 24).error(), Error::ReadFailed);
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody holds the write end, so a plain blocking open would hang here; returning at all is part
  // of what is checked.
  EXPECT_EQ(Pane::openFile(heapAllocator(), fifo.c_str(), 0, 80, 24).error(), Error::ReadFailed);
  EXPECT_TRUE(log.contains("[warn] default: not a regular file, not opened: " + fifo.string()));
  EXPECT_EQ(Pane::openFile(heapAllocator(), "/dev/zero", 0, 80, 24).error(), Error::ReadFailed);

  const auto huge = dir / "huge.txt";
  writeFile(huge, "");
  // Extending by truncate gives a file one byte over the bound without writing 16 MiB.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(Pane::kMaxFileBytes + 1)), 0); // sparse
  EXPECT_EQ(Pane::openFile(heapAllocator(), huge.c_str(), 0, 80, 24).error(), Error::ReadFailed);
  EXPECT_TRUE(log.contains("[warn] default: file larger than 16777216 bytes, not opened: " + huge.string()));
  // The bound itself is allowed: exactly kMaxFileBytes opens and is read in full.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(Pane::kMaxFileBytes)), 0);
  auto at_bound = Pane::openFile(heapAllocator(), huge.c_str(), 0, 80, 24);
  ASSERT_TRUE(at_bound.has_value());
  EXPECT_EQ((*at_bound)->text.len, Pane::kMaxFileBytes);
  releaseShellless(heapAllocator(), *at_bound);
}

TEST(PaneImage, OpenImageFields) {
  for (const bool mosaic : {false, true}) {
    // Nothing here creates this picture. Opening only records the path and leaves decoding for
    // later, as decode_attempted shows.
    auto opened = Pane::openImage(heapAllocator(), "/some/pic.png", 100, 30, mosaic);
    ASSERT_TRUE(opened.has_value());
    Pane* pane = *opened;
    EXPECT_TRUE(pane->is_image);
    EXPECT_FALSE(pane->is_file);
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
  EXPECT_TRUE((*first)->is_file);
  EXPECT_TRUE((*first)->cursor_placed);
  EXPECT_TRUE((*first)->highlight_kinds.empty());

  // Editing one tutor pane: its text changes, the next tutor is as stored.
  ByteList edited;
  // The list is handed over by the move below, so the pane owns it and the test does not free it.
  ASSERT_TRUE(edited.append(heapAllocator(), "changed\n").has_value());
  (*first)->text.buffer[0] = 'X';
  (*first)->setText(heapAllocator(), std::move(edited));
  EXPECT_TRUE((*first)->highlight_kinds.empty()); // "/Tutor" selects no grammar
  auto second = Pane::openTutor(heapAllocator(), 80, 24);
  ASSERT_TRUE(second.has_value());
  // The first pane's buffer was written in place before this, so a shared buffer would show the X
  // here.
  EXPECT_EQ((*second)->text.view(), tutorText());
  EXPECT_EQ((*first)->text.view(), "changed\n");
  releaseShellless(heapAllocator(), *first);
  releaseShellless(heapAllocator(), *second);
}

// setText keeps text and highlight together: recomputed while colouring is
// on, empty while it is off, and not brought back by switching it on again.
TEST(PaneText, SetTextFollowsTheSwitch) {
  // This pane is on the stack and only three of its lists are filled, so they are freed one by one
  // at the end. The path is set by hand because its extension selects the grammar.
  Pane pane;
  ASSERT_TRUE(pane.path.append(heapAllocator(), "x.c").has_value());
  // An ASSERT returns from the enclosing function, which must return void; here it leaves only the
  // lambda.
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
  // Changing the flag recomputes nothing by itself; the next setText does.
  EXPECT_TRUE(pane.highlight_kinds.empty());
  set("");
  EXPECT_TRUE(pane.highlight_kinds.empty());
  set("// c");
  EXPECT_EQ(pane.highlight_kinds.view(), std::string(4, '\4'));
  pane.text.deinit(heapAllocator());
  pane.highlight_kinds.deinit(heapAllocator());
  pane.path.deinit(heapAllocator());
}

using Save = TempDir;

TEST_F(Save, WritesExactlyTheText) {
  const auto path = dir / "f.txt";
  // These 34 bytes are one more than the new text, so an old tail left behind would show.
  writeFile(path, "old contents, longer than the new\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // The length is given because the literal would otherwise end at its inner NUL, after 21
  // characters. The 33 bytes take in the literal's own terminator as well.
  const std::string text = std::string("no newline at the end\0with a NUL", 33);
  ASSERT_TRUE(Pane::saveFile(path.string(), text).has_value());
  EXPECT_EQ(readFile(path), text);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u); // the original's mode, not the umask's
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
  // The working directory belongs to the whole process. Only EXPECTs stand between here and its
  // restoration, so a failed save cannot skip it.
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
  // The tutor's path is refused by name, since root could well create a file there.
  EXPECT_EQ(Pane::saveFile("/Tutor", "text").error(), Error::AccessDenied);
  EXPECT_FALSE(fs::exists("/Tutor"));
  EXPECT_TRUE(log.contains("[warn] default: the tutor is not saved"));
  EXPECT_EQ(Pane::saveFile(dir.string(), "x").error(), Error::IsDir);
  EXPECT_EQ(Pane::saveFile((dir / "no" / "such" / "dir.txt").string(), "x").error(), Error::FileNotFound);
  EXPECT_EQ(Pane::saveFile("", "x").error(), Error::BadArgs);
}

// Mounts a filesystem over `at` for one test (tests run as root); false
// when this machine does not allow mounting.
bool mountOrSkip(const char* source, const fs::path& at, const char* type, unsigned long flags, const char* data) {
  // Skipping is left to the caller, because GTEST_SKIP returns only from the function it stands
  // in.
  return ::mount(source, at.c_str(), type, flags, data) == 0;
}

TEST_F(Save, FullDiskLeavesOriginalIntact) {
  const auto mnt = dir / "mnt";
  fs::create_directory(mnt);
  if (!mountOrSkip("tolvik-test", mnt, "tmpfs", 0, "size=64k")) GTEST_SKIP() << "mounting is not permitted here";
  const auto path = mnt / "keep.txt";
  const std::string original = "the original text\n";
  writeFile(path, original);
  // Fill what is left, so the new text has no room.
  {
    const int fd = ::open((mnt / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    // Writes until the small tmpfs takes no more and write fails.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  LogCapture log;
  const std::string text(32 * 1024, 'n');
  EXPECT_EQ(Pane::saveFile(path.string(), text).error(), Error::NoSpaceLeft);
  EXPECT_EQ(readFile(path), original);
  // entries() lists the outer directory, so the mount is listed here to show that the failed save
  // left no temporary file.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(mnt))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"filler", "keep.txt"}));
  EXPECT_TRUE(log.contains("[warn] default: save of " + path.string() +
                           " failed, the file is left as it was. err=error.NoSpaceLeft"));
  ::umount2(mnt.c_str(), MNT_DETACH);
}

TEST_F(Save, ReadOnlyMountLeavesOriginalIntact) {
  const auto inner = dir / "inner";
  fs::create_directory(inner);
  const auto path = inner / "keep.txt";
  // Written before the mount, since nothing can be written through it once it is read-only.
  writeFile(path, "original");
  // Binding the directory onto itself makes it a mount of its own, which can turn read-only
  // without touching the rest. Permission bits would not do, because root passes them.
  if (!mountOrSkip(inner.c_str(), inner, nullptr, MS_BIND, nullptr)) GTEST_SKIP() << "mounting is not permitted here";
  // Linux ignores the read-only flag on the first bind call, so a remount has to set it. If that
  // is refused, the bind is undone before skipping.
  if (::mount(nullptr, inner.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    ::umount2(inner.c_str(), MNT_DETACH);
    GTEST_SKIP() << "read-only remount is not permitted here";
  }
  LogCapture log;
  EXPECT_EQ(Pane::saveFile(path.string(), "new text").error(), Error::AccessDenied);
  EXPECT_EQ(readFile(path), "original");
  EXPECT_TRUE(log.contains("failed, the file is left as it was. err=error.AccessDenied"));
  ::umount2(inner.c_str(), MNT_DETACH);
}

} // namespace
} // namespace tolvik::workspace
