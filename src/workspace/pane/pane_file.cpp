// File, image and tutor panes: the panes that run no shell.

#include "core/log.h"
#include "workspace/pane/pane.h"
#include "workspace/pane/pane_colors.h"
#include "workspace/syntax/highlight.h"
#include "workspace/text/tutor_text.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tolvik::workspace {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Files above this are not opened: a pane keeps its whole text, a highlight
// byte per text byte and whole-text undo copies, all of it in memory.
constexpr std::uint64_t kMaxFileBytes = Pane::kMaxFileBytes;

Result<ByteList> copyBytes(Allocator& alloc, std::string_view bytes) noexcept {
  ByteList list;
  if (auto ok = list.append(alloc, bytes); !ok) return fail(ok.error());
  return list;
}

// The whole file, in reads of at most 64 KiB into a stack buffer. Only
// regular files up to kMaxFileBytes: a FIFO or a device would block or never
// end (O_NONBLOCK keeps the open itself from waiting on a FIFO).
Result<ByteList> readWholeFile(Allocator& alloc, const char* path) noexcept {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(Error::OpenFailed);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return fail(Error::ReadFailed);
  }
  if (!S_ISREG(st.st_mode)) {
    TOLVIK_LOG_WARN("default", "not a regular file, not opened: %s", path);
    ::close(fd);
    return fail(Error::ReadFailed);
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    TOLVIK_LOG_WARN("default", "file larger than %llu bytes, not opened: %s",
                    static_cast<unsigned long long>(kMaxFileBytes), path);
    ::close(fd);
    return fail(Error::ReadFailed);
  }

  ByteList text;
  std::array<std::uint8_t, kReadChunk> chunk;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      text.deinit(alloc);
      ::close(fd);
      return fail(Error::ReadFailed);
    }
    const auto got = static_cast<std::size_t>(n);
    // A file that grows while it is read is held to the same bound.
    if (text.len + got > kMaxFileBytes) {
      TOLVIK_LOG_WARN("default", "file larger than %llu bytes, not opened: %s",
                      static_cast<unsigned long long>(kMaxFileBytes), path);
      text.deinit(alloc);
      ::close(fd);
      return fail(Error::ReadFailed);
    }
    const std::size_t needed = text.len + got;
    if (needed > text.capacity()) {
      // Half as much again plus a little: a logarithmic number of copies.
      if (auto grown = text.ensureCapacity(alloc, needed + needed / 2 + 128); !grown) {
        text.deinit(alloc);
        ::close(fd);
        return fail(Error::OutOfMemory);
      }
    }
    (void)text.append(alloc, std::span<const std::uint8_t>(chunk.data(), got)); // fits: capacity ensured
  }
  ::close(fd);
  return text;
}

// A pane record of `kind` with the terminal every pane kind owns: 1x1, never
// fed, and a stream without callbacks over the primary screen's allocator.
Result<Pane*> newShelllessPane(Allocator& alloc, PaneKind kind, std::uint16_t cols,
                               std::uint16_t rows) noexcept {
  auto created = Pane::create(alloc, kind, paneTerminalOptions(kShelllessPaneScrollback, 1, 1));
  if (!created) return fail(created.error());
  Pane* pane = *created;
  pane->cols = cols;
  pane->rows = rows;
  pane->master_fd = -1;
  pane->child_pid = 0;
  return pane;
}

// A pane whose construction failed part-way: everything it holds so far is
// released the way every pane is.
Result<Pane*> discardPane(Allocator& alloc, Pane* pane, Error error) noexcept {
  pane->deinit(alloc);
  Pane::destroy(alloc, pane);
  return fail(error);
}

} // namespace

Result<Pane*> Pane::openFile(Allocator& alloc, const char* path, std::uint64_t line, std::uint16_t cols,
                             std::uint16_t rows) noexcept {
  auto text = readWholeFile(alloc, path);
  if (!text) return fail(text.error());
  auto made = newShelllessPane(alloc, PaneKind::file, cols, rows);
  if (!made) {
    text->deinit(alloc);
    return fail(made.error());
  }
  Pane* pane = *made;
  pane->text = std::move(*text);
  auto path_copy = copyBytes(alloc, path);
  if (!path_copy) return discardPane(alloc, pane, path_copy.error());
  pane->path = std::move(*path_copy);
  pane->markSaved();
  if (auto indexed = pane->line_index.build(alloc, pane->text.view()); !indexed)
    return discardPane(alloc, pane, indexed.error());
  // Opening always colours, whatever the switch says: the parse now, the
  // kinds as their lines are drawn.
  auto kinds = highlightLazily(alloc, pane->highlight_state, pane->path.view(), pane->text.view());
  if (!kinds) return discardPane(alloc, pane, kinds.error());
  pane->highlight_kinds = std::move(*kinds);
  // The requested line at the top of the window, the cursor on it.
  const std::uint64_t lines = pane->textLineCount();
  pane->view_top = line >= 1 && line <= lines ? line - 1 : 0;
  // The kinds of the rows first shown (all of a small text) are made now.
  if (pane->text.len <= kWholeKindsBytes)
    settleKinds(pane->highlight_state, pane->highlight_kinds, pane->text.view(), 0, pane->text.len);
  else pane->settleVisibleKinds(pane->view_top, rows);
  pane->cursor_placed = true;
  pane->cursor_row = static_cast<std::int32_t>(pane->view_top);
  pane->cursor_col = 0;
  return pane;
}

Result<Pane*> Pane::openImage(Allocator& alloc, const char* path, std::uint16_t cols, std::uint16_t rows,
                              bool mosaic) noexcept {
  auto made = newShelllessPane(alloc, PaneKind::image, cols, rows);
  if (!made) return fail(made.error());
  Pane* pane = *made;
  auto path_copy = copyBytes(alloc, path);
  if (!path_copy) return discardPane(alloc, pane, path_copy.error());
  pane->image_path = std::move(*path_copy);
  pane->mosaic = mosaic;
  pane->term_palette = false; // the C64 palette
  pane->text_glyphs = true;   // block glyphs and printable ASCII
  pane->cursor_placed = false;
  return pane;
}

Result<Pane*> Pane::openTutor(Allocator& alloc, std::uint16_t cols, std::uint16_t rows) noexcept {
  auto made = newShelllessPane(alloc, PaneKind::file, cols, rows);
  if (!made) return fail(made.error());
  Pane* pane = *made;
  // A copy of its own: edits never reach the stored text.
  auto text = copyBytes(alloc, tutorText());
  if (!text) return discardPane(alloc, pane, text.error());
  pane->text = std::move(*text);
  auto path_copy = copyBytes(alloc, kTutorPath);
  if (!path_copy) return discardPane(alloc, pane, path_copy.error());
  pane->path = std::move(*path_copy);
  pane->cursor_placed = true; // no highlight: the tutorial is never coloured
  return pane;
}

} // namespace tolvik::workspace
