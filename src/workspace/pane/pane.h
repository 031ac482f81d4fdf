#pragma once
// One window of the workspace: the same heap record for terminal, file,
// tutor and image panes. Its kind, `Pane::kind()`, is fixed when `create`
// makes the record and read as `is_image()` and `is_file()` (neither: a
// terminal pane, the only kind with a shell, a reader and a valid
// `master_fd`). Every pane owns a `Terminal` and its `Stream` so the record
// has one shape; only terminal panes feed theirs.
//
// The record is declared here with every operation on it; the operations
// live in files by concern (pane_spawn.cpp, pane_pty.cpp, window_text.cpp,
// normal_mode.cpp, insert_mode.cpp, tag_edit.cpp, tty_mode.cpp, ...).

#include "core/allocator.h"
#include "core/arena.h"
#include "core/byte_list.h"
#include "core/expected.h"
#include "emulation/stream.h"
#include "emulation/terminal.h"
#include "host/key.h"
#include "screen/point.h"
#include "workspace/pane/mosaic_cell.h"
#include "workspace/pane/saved_state.h"
#include "workspace/syntax/highlight.h"
#include "workspace/text/line_index.h"
#include "workspace/text/owned_list.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolvik::host {
class EventLoop;
}

namespace tolvik::workspace {

inline constexpr std::size_t kPaneSlots = 16;
// A shell's working directory as read or handed to a new shell (with its
// terminating zero byte).
inline constexpr std::size_t kShellDirectoryMax = 1024;
// A terminal body holds at most this many rows, whatever the pane's height.
inline constexpr std::size_t kMaxTerminalBodyRows = 512;

enum class PaneMode : std::uint8_t { normal = 0, insert = 1, tty = 2 };

// A file pane holds a text (the tutor is one), an image pane a picture, a
// terminal pane a shell.
enum class PaneKind : std::uint8_t { terminal = 0, file = 1, image = 2 };

// A window rectangle in cells; row 0 of the screen is the top bar.
struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// One run of composed input in a terminal pane's insertion overlay, anchored
// at an absolute page-list row (0 = the oldest row) and a byte column.
inline constexpr std::size_t kOverlayRuns = 16;
inline constexpr std::size_t kOverlayRunBytes = 128;
struct InsertionRun {
  std::int32_t row = 0;
  std::int32_t col = 0;
  std::uint16_t len = 0;
  std::array<char, kOverlayRunBytes> text{};
  std::string_view view() const noexcept { return {text.data(), len}; }
};

// The overlay copied whole, with the editor cursor, for undo and redo.
struct OverlaySnapshot {
  std::uint64_t overlay_count = 0;
  std::array<InsertionRun, kOverlayRuns> overlay_runs{};
  std::int32_t cursor_row = 0;
  std::int32_t cursor_col = 0;
  std::uint16_t overlay_cursor = 0;
};

// Undo depth of terminal panes (overlay copies) and of file panes (text
// copies), and the bytes all of a file pane's undo copies may hold together:
// past it the oldest copies are dropped, so a large file cannot keep
// hundreds of whole copies of itself.
inline constexpr std::size_t kOverlayUndoSteps = 64;
inline constexpr std::size_t kTextUndoSteps = 256;
inline constexpr std::uint64_t kUndoTextBytes = std::uint64_t{64} << 20;

// An owned copy of a file pane's whole text, for undo and redo.
struct TextCopy {
  std::span<char> bytes{};
  std::string_view view() const noexcept { return {bytes.data(), bytes.size()}; }
};

// Press and drag state of one mouse button in one pane, in window-relative
// cells (columns from the window's left edge plus the gutter, row 0 the tag).
enum class SelectionState : std::uint8_t { none = 0, dragging = 1, released = 2 };
struct ButtonSelection {
  std::int32_t start_col = 0;
  std::int32_t end_col = 0;
  std::int32_t start_row = 0;
  std::int32_t end_row = 0;
  SelectionState state = SelectionState::none;
};

// The picture as transmitted to the host terminal.
struct HostImage {
  std::uint32_t id = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

struct CellPos {
  std::int32_t row = 0;
  std::int32_t col = 0;
};

// Variants of entering insert mode: i, a, I, A, o, O.
enum class InsertVariant : std::uint8_t { before, after, line_start, line_end, open_below, open_above };

struct Pane;

// The editor's line view of a pane for one key (built in the frame arena).
// A terminal pane's view makes its lines only when a key reads them, a
// window of rows at a time (edit_lines.cpp): what it yields is the whole
// export's line for line, without exporting the whole scrollback per key.
// Line n of the view is the pane's row n.
struct EditLines {
  std::span<std::string_view> lines{}; // the lines made so far
  std::span<char> owned_text{};        // terminal panes: the text the lines point into
  std::uint64_t count = 0;             // lines in the view
  std::uint64_t window_first = 0;      // the line `lines[0]` is
  Pane* source = nullptr;              // set while lines are still to be made
  Arena* arena = nullptr;
  const LineIndex* file_index = nullptr; // file panes: lines straight from the index
  std::string_view file_text{};
  bool failed = false; // a window could not be made: the key must be dropped

  std::uint64_t size() const noexcept { return count; }
  std::string_view line(std::uint64_t n) noexcept;
};

// A reader thread's stop request; the thread polls the master and a wake
// descriptor, and a stopped reader posts nothing more.
struct PtyReader;

struct Pane {
private:
  // Held by `create` alone, so every record is made there with its kind.
  struct CreateKey {
    explicit CreateKey() = default;
  };
  bool is_file_ = false;
  bool is_image_ = false;

public:
  std::uint64_t overlay_count = 0;
  ByteList tag_text{};
  emulation::Terminal terminal{};
  emulation::Stream stream;
  PtyReader* reader = nullptr;
  ByteList path{};
  ByteList text{};
  // Where the text's lines start; made again on demand for a text set
  // without it (see lineIndex).
  mutable LineIndex line_index{};
  std::uint64_t view_top = 0;
  ByteList highlight_kinds{};
  HighlightState highlight_state{}; // the parse highlight_kinds were made from
  OwnedList<TextCopy> undo_texts{};
  OwnedList<TextCopy> redo_texts{};
  ByteList image_path{};
  std::span<std::uint8_t> pixels{}; // RGBA rows, top to bottom
  std::uint64_t pixel_width = 0;
  std::uint64_t pixel_height = 0;
  std::span<MosaicCell> mosaic_cells{};
  std::uint64_t mosaic_cols = 0;
  std::uint64_t mosaic_rows = 0;
  std::optional<HostImage> host_image{};
  std::uint16_t mosaic_grid_cols = 0;
  std::uint16_t mosaic_grid_rows = 0;
  bool decode_attempted = false;
  bool mosaic = false;
  bool term_palette = false;
  bool text_glyphs = true;
  bool mosaic_term_palette = false;
  bool mosaic_text_glyphs = false;
  OwnedList<OverlaySnapshot> overlay_redo{};
  OwnedList<OverlaySnapshot> overlay_undo{};
  std::array<InsertionRun, kOverlayRuns> overlay_runs{};
  float height_share = 1.0f;
  std::array<ButtonSelection, 3> button_selections{};
  char32_t pending_prefix = 0;
  int master_fd = -1;
  CellPos char_selection_anchor{};
  bool char_selection_active = false;
  std::int32_t cursor_row = 0;
  std::int32_t cursor_col = 0;
  // The cell column `j`, `k` and the page moves keep: the column the cursor
  // had before a vertical move took it to a shorter line. It holds while
  // the cursor stays where the last vertical move left it.
  struct WantedColumn {
    std::int32_t row = -1;
    std::int32_t col = 0;
    std::uint32_t cell = 0;
  };
  WantedColumn wanted_column{};
  std::int32_t line_selection_anchor = 0;
  std::int32_t line_selection_end = 0;
  bool line_selection_active = false;
  int child_pid = 0;
  std::uint16_t overlay_cursor = 0;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  std::uint16_t tag_cursor = 0;
  std::uint16_t tag_anchor = 0;
  PaneMode mode = PaneMode::normal;
  bool cursor_placed = false;
  // A new shell that is to have "ls" typed into it: once its first prompt
  // mark arrived (the line editor is ready, so the command is echoed once),
  // or at the deadline (CLOCK_MONOTONIC ms; 0 when no reader waits for it).
  bool fresh = false;
  bool first_prompt_seen = false;
  std::int64_t first_prompt_deadline_ms = 0;
  bool tag_edited = false;
  bool tag_edit = false;
  bool tag_selection_active = false;
  // Bumped for every pane put in a slot; events carry it so that a queued
  // event of a removed pane never reaches the next pane in its slot.
  std::uint32_t generation = 0;
  // Bumped whenever the shell's output reaches the terminal: a terminal
  // pane whose count and draw key are those of the last frame is left as
  // that frame drew it.
  std::uint64_t output_serial = 0;
  // The directory the tag shows, as `cwd` last read it, and the output
  // count it was read at: a shell changes its directory only in a command,
  // whose prompt is output, so the tag reads the link again only after new
  // output instead of at every frame.
  struct ShownDirectory {
    std::array<char, kShellDirectoryMax> bytes{};
    std::size_t len = 0;
    std::uint64_t serial = 0;
    int pid = 0;
    bool read = false;
  };
  mutable ShownDirectory shown_directory{};
  // Readable once the shell has exited (a pidfd); -1 for other kinds.
  int pid_fd = -1;
  // File panes: the text and the file as last read or saved (unsaved.cpp).
  SavedState saved{};

  // The stream refers to the terminal inside this record, so a pane never
  // moves. Only `create` can build a record; until it is done the stream
  // points at the (still empty) terminal member.
  Pane(CreateKey, PaneKind kind) noexcept;
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  // A pane record of `kind`, which it keeps for its life, owning a terminal
  // of `options` and its stream over the primary screen's allocator, without
  // callbacks; `cols` and `rows` are the terminal's. Released with deinit,
  // then destroy.
  static Result<Pane*> create(Allocator& alloc, PaneKind kind, const emulation::Terminal::Options& options,
                              std::optional<std::uint64_t> apc_max_payload = std::nullopt) noexcept;

  bool is_file() const noexcept { return is_file_; }   // a file or the tutor
  bool is_image() const noexcept { return is_image_; } // a picture
  PaneKind kind() const noexcept {
    if (is_image_) return PaneKind::image;
    return is_file_ ? PaneKind::file : PaneKind::terminal;
  }
  bool isTerminal() const noexcept { return kind() == PaneKind::terminal; }

  // --- terminal panes (pane_spawn.cpp, pane_pty.cpp) ---
  // Starts the shell under a pseudo-terminal and builds the pane; does not
  // start the reader. `directory` may be null (the program's own directory).
  static Result<Pane*> spawnTerminal(Allocator& alloc, std::uint16_t cols, std::uint16_t rows,
                                     const char* directory) noexcept;
  // Starts the reader thread once the pane sits in `slot`; silent on failure.
  void startPtyReader(host::EventLoop& loop, std::size_t slot) noexcept;
  // Stops and joins the reader; it posts nothing after this. Idempotent.
  void stopPtyReader() noexcept;
  // Sends one unit to the shell (pty_outbox.h): the bytes, or the parts back
  // to back, reach it whole and in order behind what waits, or not at all;
  // never blocks the main thread.
  void writePty(std::string_view bytes) noexcept;
  void writePty(std::span<const std::string_view> unit) noexcept;
  static void writePtyCallback(emulation::StreamHandler& handler, std::string_view bytes) noexcept;
  static emulation::DeviceAttributes deviceAttributesCallback(emulation::StreamHandler& handler) noexcept;
  // Releases everything the pane owns (stops and joins its reader, closes the
  // master, reaps an exited shell); the caller then frees the record.
  void deinit(Allocator& alloc) noexcept;
  // Frees the record made by `create` (after deinit).
  static void destroy(Allocator& alloc, Pane* pane) noexcept;

  // --- file, image and tutor panes (pane_file.cpp) ---
  // openFile refuses larger files (ReadFailed, with a log line), and what is
  // not a regular file: a pane holds the whole text and its highlight.
  static constexpr std::uint64_t kMaxFileBytes = 16 * 1024 * 1024;
  // Texts up to this size have all their kinds made at the open and at
  // every change, which costs less than a frame; larger ones only where
  // they are drawn (settleVisibleKinds).
  static constexpr std::uint64_t kWholeKindsBytes = 64 * 1024;
  static Result<Pane*> openFile(Allocator& alloc, const char* path, std::uint64_t line, std::uint16_t cols,
                                std::uint16_t rows) noexcept;
  static Result<Pane*> openImage(Allocator& alloc, const char* path, std::uint16_t cols, std::uint16_t rows,
                                 bool mosaic) noexcept;
  static Result<Pane*> openTutor(Allocator& alloc, std::uint16_t cols, std::uint16_t rows) noexcept;
  static Result<void> saveFile(std::string_view path, std::string_view text) noexcept;
  // Replaces a file pane's text (ownership passes), its line index and its
  // highlight.
  void setText(Allocator& alloc, ByteList&& new_text) noexcept;
  // The same, for a change the caller knows (the texts are not compared).
  void replaceText(Allocator& alloc, ByteList&& new_text, const TextChange& change) noexcept;
  // Bytes [at, at + remove) of the text replaced by `bytes` in place: what a
  // typed key does, without copying the whole text. OutOfMemory changes nothing.
  Result<void> editText(Allocator& alloc, std::uint64_t at, std::uint64_t remove,
                        std::string_view bytes) noexcept;
  // The line index of the text as it is now.
  const LineIndex& lineIndex() const noexcept;
  // lineCount of the text, from the index.
  std::uint64_t textLineCount() const noexcept;
  // Makes the kinds of lines [first_line, first_line + lines) that a change
  // or the open left to be made (before they are drawn).
  void settleVisibleKinds(std::uint64_t first_line, std::uint64_t lines) noexcept;

  // --- window text (window_text.cpp) ---
  Result<std::string_view> tagPrefix(Allocator& alloc) const noexcept;
  // The prefix and the tag's ending: row 0 of the window text.
  Result<std::string_view> tagLine(Allocator& alloc) const noexcept;
  // The words after the prefix of a tag not yet edited.
  std::string_view tagWords() const noexcept { return is_file_ ? " Save Del" : " Del"; }
  Result<std::string_view> windowText(Allocator& alloc) const noexcept;
  Result<std::string_view> bodyText(Allocator& alloc) const noexcept;
  static Result<std::string_view> screenText(Allocator& alloc, screen::Screen& screen,
                                             screen::PointTag tag) noexcept;
  Result<void> terminalLine(Allocator& alloc, ByteList& out, std::int32_t row_key,
                            std::string_view row) const noexcept;
  Result<std::string_view> rectText(Allocator& alloc, const ButtonSelection& rect) const noexcept;
  Result<void> tagWordAt(Allocator& alloc, ButtonSelection& rect) const noexcept;
  // The window column that shows byte `byte` of window row `row` (0 the
  // tag), counted as `rectText` counts: the row's bytes from its first.
  std::int64_t drawnColumn(Allocator& alloc, std::int64_t row, std::int64_t byte) const noexcept;
  std::int32_t overlayColumn(std::int32_t row_key, std::int32_t col, std::uint16_t extra) const noexcept;
  std::uint32_t topLine() const noexcept;
  // The shell's working directory, or "?" when it cannot be told.
  std::string_view cwd(std::span<char, kShellDirectoryMax> buffer) const noexcept;
  // `cwd` for the tag: read again only when output arrived since.
  std::string_view shownCwd() const noexcept;

  // --- normal mode (normal_mode.cpp, motions.cpp) ---
  void normalModeKey(Allocator& alloc, Arena& arena, const host::Key& key) noexcept;
  void placeCursor() noexcept;
  Result<EditLines> editLines(Arena& arena) noexcept;
  void freeEditLines(Arena& arena, EditLines& view) noexcept;
  void setCursor(std::uint64_t line, std::uint64_t col) noexcept;
  void keepCursorVisible() noexcept;
  void scrollBy(std::int32_t delta) noexcept;
  void selectLines() noexcept;
  void enterInsert(Allocator& alloc, Arena& arena, InsertVariant variant) noexcept;

  // --- operators and selection text (operators.cpp) ---
  void yank(Allocator& alloc, Arena& arena) noexcept;
  void deleteSelection(Allocator& alloc, Arena& arena) noexcept; // "d"
  void change(Allocator& alloc, Arena& arena) noexcept;
  Result<std::optional<std::string_view>> charSelectionText(Allocator& arena) noexcept;
  Result<std::string_view> rowsText(Allocator& arena, std::int32_t lo, std::int32_t hi) noexcept;
  Result<std::optional<std::string_view>> selectionText(Allocator& arena) noexcept;
  // The window cell of the cursor's character, as a one-cell selection (in
  // the window's rows as drawn, built in `alloc`).
  ButtonSelection cursorRect(Allocator& alloc) const noexcept;

  // --- insert mode, overlay and undo (insert_mode.cpp, undo.cpp) ---
  void insertModeKey(Allocator& alloc, Arena& arena, const host::Key& key) noexcept;
  void insertText(std::string_view bytes) noexcept; // InsertionOverlay.insertText
  std::optional<std::size_t> findRun(std::int32_t row,
                                     std::int32_t col) const noexcept; // InsertionOverlay.find
  void pushUndo(Allocator& alloc) noexcept;
  void undo(Allocator& alloc) noexcept;
  void redo(Allocator& alloc) noexcept;

  // --- tag editing (tag_edit.cpp) ---
  void tagKey(Allocator& alloc, const host::Key& key) noexcept;
  std::optional<std::string_view> wordAtCursor(Allocator& arena) const noexcept;
  void tagYank(Allocator& alloc) noexcept;
  void tagDelete(Allocator& alloc, bool change) noexcept;
  void tagPaste(Allocator& alloc) noexcept;
  // `bytes` less line breaks typed at the tag cursor, as much as fits.
  void tagInsert(Allocator& alloc, std::string_view bytes) noexcept;

  // --- unsaved edits (unsaved.cpp) ---
  // Records the text and the file at `path` as they are now: just read or
  // just saved.
  void markSaved() noexcept;
  // A file pane whose text differs from what was last read or saved (the
  // tutor, which has no file, never does).
  bool hasUnsavedEdits() const noexcept;
  // The file was changed or replaced by someone else since it was read or
  // last saved; a file that is gone has nothing to lose.
  bool changedOnDisk() const noexcept;

  // --- tty mode (tty_mode.cpp) ---
  void sendKey(const host::Key& key) noexcept;
  void enterTty() noexcept;

  // --- execute (execute.cpp) ---
  // How many carriage returns, typed before executed text, move the shell's
  // prompt down to where the overlay was composed: 0 unless the command
  // line is empty. Writes nothing; the caller sends them with the text.
  std::uint16_t alignPromptToOverlay() noexcept;
};

// Frees `image_path`, `pixels` and `mosaic_cells` and empties the picture
// fields. Safe on any pane, also twice.
void releasePicture(Allocator& alloc, Pane& pane) noexcept;
// Frees the mosaic alone, whose grid no longer fits.
void freeMosaic(Allocator& alloc, Pane& pane) noexcept;

// The number of line feeds plus one.
std::uint64_t lineCount(std::string_view text) noexcept;

} // namespace tolvik::workspace
