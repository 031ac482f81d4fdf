// The diffing renderer: compares the frame with the last frame cell by cell
// and writes only what changed, wrapped in one synchronized-output bracket
// and flushed once. A frame in which nothing changed writes nothing.

#include "host/renderer.h"

#include "core/assert.h"
#include "core/cursor_position.h"
#include "core/log.h"
#include "host/emergency_restore.h"
#include "host/host_terminal.h"
#include "host/printable_text.h"
#include "host/sgr_format.h"
#include "host/utf8.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <new>

namespace tolvik::host {

namespace {

constexpr std::string_view kScope = "merlo";
constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kHome = "\x1b[H";
constexpr std::string_view kSgrReset = "\x1b[m";
constexpr std::string_view kReverseIndex = "\x1bM";
constexpr std::string_view kDeletePlacements = "\x1b_Ga=d\x1b\\";
constexpr std::string_view kLinkClose = "\x1b]8;;\x1b\\";
constexpr std::string_view kStringTerminator = "\x1b\\";
// Text copies start with room for a few UTF-8 code points, so that a cell
// whose text changes between short clusters keeps its block.
constexpr std::size_t kMinTextCopy = 8;

// A render's bytes collect here and go to the tty writer in large pieces: a
// frame is hundreds of tiny sequences, each of which would otherwise be a
// call and a check. A failure of the writer is sticky: later bytes are
// dropped, and the render looks at `failed()` after every cell.
class FrameOutput {
public:
  explicit FrameOutput(TtyWriter& writer) noexcept : writer_(writer) {}
  FrameOutput(const FrameOutput&) = delete;
  FrameOutput& operator=(const FrameOutput&) = delete;

  void put(std::string_view bytes) noexcept {
    if (bytes.empty()) return; // an empty view may have no address at all
    if (bytes.size() <= kSize - used_) {
      // Most pieces are a few bytes (numbers, a cluster): a loop, not a call.
      if (bytes.size() <= 8) {
        for (const char c : bytes) buffer_[used_++] = c;
        return;
      }
      std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return;
    }
    putSlow(bytes);
  }
  // Where the next `size` bytes go when they fit without a drain (then
  // `commit` says how many were written), else null.
  char* room(std::size_t size) noexcept { return size <= kSize - used_ ? buffer_ + used_ : nullptr; }
  void commit(std::size_t size) noexcept { used_ += size; }
  // For a loop that writes straight into the buffer: where the next byte
  // goes, the end of what a drain hands on, and the end it reached. Such a
  // loop may write up to `kOverrun` bytes from any place before that end;
  // a cell whose bytes then reach past it is written again through `put`
  // and the like, which drain before the first piece that does not fit, as
  // for any other cell.
  static constexpr std::size_t kOverrun = kCursorPositionMax + kSgrRoom + sizeof(std::uint64_t);
  char* position() noexcept { return buffer_ + used_; }
  const char* end() const noexcept { return buffer_ + kSize; }
  void setPosition(char* at) noexcept { used_ = static_cast<std::size_t>(at - buffer_); }
  void put(char c) noexcept {
    if (used_ < kSize) buffer_[used_++] = c;
    else putSlow(std::string_view(&c, 1));
  }
  void putRepeated(std::string_view bytes, std::uint32_t count) noexcept {
    for (std::uint32_t k = 0; k < count; ++k) put(bytes);
  }
  template <class Int> void putNumber(Int value) noexcept {
    char digits[12];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  // "\x1b[" n "C": n columns to the right.
  void putForward(std::uint32_t columns) noexcept {
    put("\x1b[");
    putNumber(columns);
    put('C');
  }

  // Text from outside (a hyperlink's target and id): every part that the
  // host terminal would not take as printable goes out as U+FFFD.
  void putPrintable(std::string_view text) noexcept {
    if (isPrintableText(text)) {
      put(text);
      return;
    }
    std::size_t run = 0; // start of the printable run not yet written
    std::size_t i = 0;
    while (i < text.size()) {
      const auto byte = static_cast<unsigned char>(text[i]);
      std::size_t length = 1;
      bool printable = byte >= 0x20 && byte < 0x7f;
      if (byte >= 0x80) {
        const Utf8Step step = utf8DecodeStrict(text, i);
        length = step.length;
        printable = step.status == Utf8Status::ok && step.codepoint > 0x9f;
      }
      if (!printable) {
        put(text.substr(run, i - run));
        put(kReplacementText);
        run = i + length;
      }
      i += length;
    }
    put(text.substr(run));
  }

  // The byte sink `writeCursorPosition` writes into.
  Result<void> write(std::string_view bytes) noexcept {
    put(bytes);
    if (failed_) return fail(Error::WriteFailed);
    return {};
  }

  bool failed() const noexcept { return failed_; }

  // Hands everything to the writer and flushes it.
  Result<void> finish() noexcept {
    drain();
    if (failed_) return fail(Error::WriteFailed);
    if (!writer_.flush()) {
      failed_ = true;
      return fail(Error::WriteFailed);
    }
    return {};
  }

private:
  static constexpr std::size_t kSize = 4096;

  void drain() noexcept {
    if (!failed_ && used_ > 0 && !writer_.write(std::string_view(buffer_, used_))) failed_ = true;
    used_ = 0;
  }
  void putSlow(std::string_view bytes) noexcept {
    drain();
    if (failed_) return;
    if (bytes.size() > kSize) {
      if (!writer_.write(bytes)) failed_ = true;
      return;
    }
    std::memcpy(buffer_, bytes.data(), bytes.size());
    used_ = bytes.size();
  }

  TtyWriter& writer_;
  std::size_t used_ = 0;
  bool failed_ = false;
  char buffer_[kSize + kOverrun];
};

// The style's 14 bytes as two overlapping words. Bitwise-equal styles are
// equal; otherwise the field comparison decides (unused colour payload bytes
// may differ).
inline bool sameStyleBits(const HostStyle& a, const HostStyle& b) noexcept {
  static_assert(sizeof(HostStyle) == 14);
  std::uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, &a, 8);
  std::memcpy(&a1, reinterpret_cast<const char*>(&a) + 6, 8);
  std::memcpy(&b0, &b, 8);
  std::memcpy(&b1, reinterpret_cast<const char*>(&b) + 6, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Most cells of most frames are unchanged, so this decides from packed
// words first: the text's key, the style's bits, and whether either side has
// a link (nearly never); bytes are compared only where the words cannot
// decide.
inline bool unchanged(const HostCell& cell, const LastCell& last, const LastText& copy) noexcept {
  if (last.skipped || cell.image.has_value()) return false;
  if (cell.is_default && last.is_default) return true;
  const std::string_view text = cell.grapheme;
  if (textKey(text) != last.graphemeKey()) return false;
  if (!sameStyleBits(cell.style, last.style) && !(cell.style == last.style)) return false;
  if (text.size() > kShortTextMax && !copy.grapheme.equals(text)) return false;
  if (!last.linked && (cell.link.uri.size() | cell.link.uri_id.size()) == 0) return true;
  return copy.uri.equals(cell.link.uri) && copy.uri_id.equals(cell.link.uri_id);
}

// An unchanged one-column cell that needs nothing else done: not covered,
// not scaled, no image. Runs of these are skipped in a tight loop. Kept out
// of line: inlined, it crowds the registers of the common case below.
// Takes the arrays and an index so that the loop keeps no pointer into the
// text copies, which it reads only here.
[[gnu::noinline]] bool plainUnchanged(const HostCell* cells, const LastCell* last, const LastText* copies,
                                      std::size_t j, bool scaled_text) noexcept {
  const HostCell& cell = cells[j];
  if (cell.width != 1 || last[j].covered || (scaled_text && cell.scale.scale() >= 2)) return false;
  return unchanged(cell, last[j], copies[j]);
}

template <class T> inline std::uint64_t load64(const T* base, std::size_t offset) noexcept {
  std::uint64_t word;
  std::memcpy(&word, reinterpret_cast<const char*>(base) + offset, 8);
  return word;
}

// The common case of `plainUnchanged` decided on words of the cell's cache
// line and its 24-byte `LastCell`: the same short text (the key also fails
// when the last cell is skipped, covered or linked or held a long text), the
// same style bits, width 1, the same `is_default` (and no other flag of the
// last cell), no link, no image. False only means "look closer".
template <bool kScaledText> inline bool packedSame(const HostCell& cell, const LastCell& last) noexcept {
  const std::string_view text = cell.grapheme;
  // Most cells hold one byte: its key needs no call.
  const std::uint64_t key = __builtin_expect(text.size() == 1, 1)
                                ? (std::uint64_t{1} << 56 | static_cast<unsigned char>(text[0]))
                                : textKey(text);
  std::uint64_t diff = key ^ last.match_key;
  // Style, width and the flag byte: 16 bytes as two words on both sides.
  constexpr std::size_t kStyle = offsetof(HostCell, style);
  constexpr std::size_t kLastStyle = offsetof(LastCell, style);
  static_assert(sizeof(LastCell) - kLastStyle == 16);
  diff |= (load64(&cell, kStyle) ^ load64(&last, kLastStyle)) |
          (load64(&cell, kStyle + 8) ^ load64(&last, kLastStyle + 8));
  diff |= cell.link.uri.size() | cell.link.uri_id.size();
  // The image reference's bytes are all zero exactly when it holds none.
  diff |= load64(&cell, offsetof(HostCell, image));
  if constexpr (kScaledText) diff |= static_cast<std::uint64_t>(cell.scale.scale() >= 2);
  return diff == 0;
}

// The end of the run of unchanged one-column cells from `first`, before `end`.
// Out of line, so that the loop has the registers to itself; it walks
// pointers and keeps its constants in registers.
template <bool kScaledText>
[[gnu::noinline]] std::size_t skipRun(const HostCell* cells, const LastCell* last, const LastText* copies,
                                      std::size_t first, std::size_t end) noexcept {
  const HostCell* cell = cells + first;
  const HostCell* const stop = cells + end;
  const LastCell* last_cell = last + first;
  // Two cells a step, the second looked at only when the first is the same:
  // a cell after a wide one is covered by it, and its text need not be valid.
  const HostCell* const pairs_end = cell + ((stop - cell) & ~std::ptrdiff_t{1});
  while (cell != pairs_end && __builtin_expect(packedSame<kScaledText>(cell[0], last_cell[0]), 1) &&
         __builtin_expect(packedSame<kScaledText>(cell[1], last_cell[1]), 1)) {
    cell += 2;
    last_cell += 2;
  }
  while (cell != stop) {
    if (__builtin_expect(!packedSame<kScaledText>(*cell, *last_cell), 0) &&
        !plainUnchanged(cells, last, copies, static_cast<std::size_t>(cell - cells), kScaledText))
      break;
    ++cell;
    ++last_cell;
  }
  return static_cast<std::size_t>(cell - cells);
}

std::size_t skipUnchanged(std::span<const HostCell> cells, std::span<const LastCell> last,
                          std::span<const LastText> copies, std::size_t first, std::size_t end,
                          bool scaled_text) noexcept {
  return scaled_text ? skipRun<true>(cells.data(), last.data(), copies.data(), first, end)
                     : skipRun<false>(cells.data(), last.data(), copies.data(), first, end);
}

// Lists of different lengths or contents. The frame's list lives in storage
// the frame rewrites in place, so the renderer compares against its copy.
bool extraCursorsDiffer(std::span<const ExtraCursor> a, std::span<const ExtraCursor> b) noexcept {
  return !std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The key of `kReplacementText`, which the run loops write in place of an
// unprintable text.
constexpr std::uint64_t kReplacementKey = [] {
  std::uint64_t key = static_cast<std::uint64_t>(kReplacementText.size()) << 56;
  for (std::size_t k = 0; k < kReplacementText.size(); ++k)
    key |= static_cast<std::uint64_t>(static_cast<unsigned char>(kReplacementText[k])) << (8 * k);
  return key;
}();

// One call of `HostTerminal::render`.
class RenderPass {
public:
  RenderPass(HostTerminal& host, TtyWriter& writer) noexcept
      : host_(host), writer_(writer), out_(writer), alt_screen_(host.alt_screen),
        kitty_graphics_(host.capabilities.kitty_graphics), explicit_width_(host.capabilities.explicit_width),
        scaled_text_(host.capabilities.scaled_text), multi_cursor_(host.capabilities.multi_cursor),
        width_method_(host.width_method), sgr_form_{host.legacy_sgr ? ';' : ':',
                                                    host.ul_rgb_colorspace_form} {}

  Result<void> run() noexcept;

private:
  void beginFrame() noexcept;
  void moveTo(std::uint32_t row, std::uint32_t column) noexcept;
  // The loops that write into the buffer themselves write the moves to
  // `row` they may: on the alternate screen, to numbers the table holds
  // (the loops' room for a cell takes the move). The row's part of them,
  // "\x1b[" row ";", is made once for the row.
  void prepareRowMoves(std::uint32_t row) noexcept {
    if (row == row_moves_row_) return;
    row_moves_row_ = row;
    row_move_size_ = 0;
    if (!alt_screen_ || row >= kDecimalMax) return;
    char start[12] = {'\x1b', '['};
    row_move_size_ = static_cast<std::uint32_t>(putDecimal(start + 2, row + 1, ';') - start);
    std::memcpy(&row_move_, start, sizeof row_move_);
  }
  // Whether the loops may write the move to `column` of the prepared row,
  // and the move itself (the row's part stored as one word).
  bool inPlaceMove(std::uint32_t column) const noexcept {
    return row_move_size_ != 0 && column < kDecimalMax;
  }
  char* putRowMove(char* at, std::uint32_t column) const noexcept {
    std::memcpy(at, &row_move_, sizeof row_move_);
    return putDecimal(at + row_move_size_, column + 1, 'H');
  }
  void closeLink() noexcept {
    if (link_.empty()) return;
    out_.put(kLinkClose);
    link_ = {};
  }
  void markSkipped(std::size_t first, std::uint32_t count) noexcept {
    for (std::uint32_t k = 0; k < count; ++k) host_.last_cells[first + k].skip();
  }
  void markCovered(std::uint32_t row, std::uint32_t column, std::uint32_t scale, std::uint32_t w) noexcept;
  void remember(LastCell& last, LastText& copy, const HostCell& cell) noexcept;
  void copyBytes(LastBytes& copy, std::string_view bytes, const char* what) noexcept;
  // The text of a cell written without a link: a short one is held by its
  // key alone (the copy may lag behind), a long one is copied.
  void rememberText(LastCell& last, LastText& copy, std::string_view text) noexcept {
    if (text.size() <= kShortTextMax) {
      last.set(textKey(text), false);
      return;
    }
    if (!copy.grapheme.equals(text)) copyBytes(copy.grapheme, text, "grapheme");
    last.set(textKey(copy.grapheme.view()), false);
  }
  void writePlacement(const HostImagePlacement& image) noexcept;
  // The SGR changes from `before`, the style in force, to `style`.
  void writeStyle(const HostStyle& style, const HostStyle& before) noexcept;
  void writeStyle(const HostStyle& style) noexcept { writeStyle(style, sgr_); }
  // A changed cell of a run: the move when cells were passed over, then its
  // style against `in_force`, the style of the run's last written cell (none
  // at the run's start: `sgr_`).
  void startRunCell(const HostStyle& style, const HostStyle*& in_force, std::uint32_t row,
                    std::uint32_t column) noexcept {
    if (reposition_) {
      reposition_ = false;
      moveTo(row, column);
    }
    if (in_force == nullptr) writeStyle(style);
    else if (!sameStyleBits(style, *in_force)) writeStyle(style, *in_force);
    in_force = &style;
  }
  void writeLink(const HostHyperlink& link) noexcept;
  std::uint32_t writeText(const HostCell& cell, std::uint32_t w) noexcept;
  // What the run loops keep in registers, handed back to the pass: where
  // the output goes on and, when they wrote, the cursor after the last text.
  void handBack(char* at, bool wrote, std::uint32_t row, std::uint32_t cursor_col) noexcept {
    out_.setPosition(at);
    if (!wrote) return;
    cursor_row_ = row;
    cursor_col_ = cursor_col;
  }
  std::size_t writeAsciiRun(const HostCell* cells, std::size_t first, std::size_t end, std::uint32_t row,
                            std::uint32_t column, const HostStyle*& in_force, bool& failed) noexcept;
  std::size_t writeShortRun(const HostCell* cells, std::size_t first, std::size_t end, std::uint32_t row,
                            std::uint32_t column, const HostStyle*& in_force, bool& failed) noexcept;
  std::size_t writePlainRun(const HostCell* cells, std::size_t first, std::size_t end, std::uint32_t row,
                            std::uint32_t column) noexcept;
  const HostStyle* writeLongInRun(const HostCell& cell, std::size_t i, std::uint32_t row,
                                  std::uint32_t column, std::uint32_t w, const HostStyle* in_force) noexcept;
  void finishFrame(bool extra_cursors_differ) noexcept;
  Result<void> abort() noexcept;

  HostTerminal& host_;
  TtyWriter& writer_;
  FrameOutput out_;
  const bool alt_screen_;
  const bool kitty_graphics_;
  const bool explicit_width_;
  const bool scaled_text_;
  const bool multi_cursor_;
  const WidthMethod width_method_;
  const SgrForm sgr_form_;

  bool started_ = false;
  bool sync_begun_ = false;
  bool reposition_ = false;
  // Where the host terminal's cursor is now.
  std::uint32_t cursor_row_ = 0;
  std::uint32_t cursor_col_ = 0;
  // What the host terminal has in force: the style and link of the last
  // written cell (after the frame's SGR reset, the default style).
  HostStyle sgr_;
  std::string_view link_;
  // See `prepareRowMoves`: the row, the row's part of a move and its length
  // (0: no moves in place on this row).
  std::uint32_t row_moves_row_ = UINT32_MAX;
  std::uint64_t row_move_ = 0;
  std::uint32_t row_move_size_ = 0;
};

void RenderPass::beginFrame() noexcept {
  if (started_) return;
  started_ = true;
  sync_begun_ = true;
  out_.put(kSyncBegin);
  out_.put(kHideCursor);
  if (alt_screen_) {
    out_.put(kHome);
  } else {
    out_.put('\r');
    out_.putRepeated(kReverseIndex, host_.last_cursor_row);
  }
  out_.put(kSgrReset);
  cursor_row_ = 0;
  cursor_col_ = 0;
  reposition_ = true;
  // Placements are redrawn by the cells that carry them.
  if (kitty_graphics_) out_.put(kDeletePlacements);
}

// "\x1b[" row ";" column "H" for a zero-based `row` and `column` below
// `kDecimalMax`, written at `at` (which has `kCursorPositionMax` bytes);
// returns the end.
inline char* putCursorPosition(char* at, std::uint32_t row, std::uint32_t column) noexcept {
  at[0] = '\x1b';
  at[1] = '[';
  return putDecimal(putDecimal(at + 2, row + 1, ';'), column + 1, 'H');
}

// The walk only ever moves forward, so on the primary screen (relative
// moves) the target never lies before the tracked cursor.
void RenderPass::moveTo(std::uint32_t row, std::uint32_t column) noexcept {
  if (alt_screen_) {
    const auto r = static_cast<std::uint16_t>(row + 1);
    const auto c = static_cast<std::uint16_t>(column + 1);
    char* at = out_.room(kCursorPositionMax);
    if (at != nullptr && r <= kDecimalMax && c <= kDecimalMax) {
      // A move every few cells on most floods: the numbers from the table.
      out_.commit(static_cast<std::size_t>(putCursorPosition(at, row, column) - at));
      return;
    }
    if (at != nullptr) out_.commit(formatCursorPosition(at, r, c));
    else (void)writeCursorPosition(out_, r, c);
    return;
  }
  TOLVIK_ASSERT(row > cursor_row_ || (row == cursor_row_ && column >= cursor_col_));
  if (row == cursor_row_) {
    if (column != cursor_col_) out_.putForward(column - cursor_col_);
    return;
  }
  out_.putRepeated("\n", row - cursor_row_);
  out_.put('\r');
  if (column != 0) out_.putForward(column);
}

// The area a scaled cell paints: the rest of its own row's span and the
// same span in the rows below, clipped to the frame.
void RenderPass::markCovered(std::uint32_t row, std::uint32_t column, std::uint32_t scale,
                             std::uint32_t w) noexcept {
  const std::uint32_t width = host_.frame.width;
  const std::uint32_t height = host_.frame.height;
  const std::uint32_t end_col = std::min(width, column + scale * w);
  const std::uint32_t end_row = std::min(height, row + scale);
  for (std::uint32_t r = row; r < end_row; ++r) {
    for (std::uint32_t c = r == row ? column + 1 : column; c < end_col; ++c) {
      host_.last_cells[static_cast<std::size_t>(r) * width + c].setCovered(true);
      host_.last_cells_covered = true;
    }
  }
}

void RenderPass::copyBytes(LastBytes& copy, std::string_view bytes, const char* what) noexcept {
  if (bytes.size() <= copy.capacity) {
    // A block with capacity came from the arena and is ours to write.
    if (!bytes.empty()) std::memcpy(const_cast<char*>(copy.data), bytes.data(), bytes.size());
    copy.size = static_cast<std::uint32_t>(bytes.size());
    return;
  }
  const std::size_t capacity = std::max(bytes.size(), kMinTextCopy);
  auto block = capacity <= UINT32_MAX ? host_.frame_arena->allocBytes(capacity, 1)
                                      : Result<void*>(fail(Error::OutOfMemory));
  if (!block) {
    // The copy stays empty, so the cell differs next time and is written again.
    const std::string_view name = errorName(block.error());
    TOLVIK_LOG_WARN(kScope, "couldn't write %s: error.%.*s", what, static_cast<int>(name.size()),
                    name.data());
    copy.size = 0;
    return;
  }
  auto* data = static_cast<char*>(*block);
  std::memcpy(data, bytes.data(), bytes.size());
  copy = {data, static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(capacity)};
}

void RenderPass::remember(LastCell& last, LastText& copy, const HostCell& cell) noexcept {
  if (!copy.grapheme.equals(cell.grapheme)) copyBytes(copy.grapheme, cell.grapheme, "grapheme");
  if (!copy.uri.equals(cell.link.uri)) copyBytes(copy.uri, cell.link.uri, "uri");
  if (!copy.uri_id.equals(cell.link.uri_id)) copyBytes(copy.uri_id, cell.link.uri_id, "uri_id");
  last.set(textKey(copy.grapheme.view()), (copy.uri.size | copy.uri_id.size) != 0);
  last.style = cell.style;
  last.is_default = cell.is_default;
}

void RenderPass::writePlacement(const HostImagePlacement& image) noexcept {
  out_.put("\x1b_Ga=p,i=");
  out_.putNumber(image.image_id);
  if (image.pixel_offset) {
    out_.put(",X=");
    out_.putNumber(image.pixel_offset->x);
    out_.put(",Y=");
    out_.putNumber(image.pixel_offset->y);
  }
  auto part = [&](std::string_view key, const std::optional<std::uint16_t>& value) {
    if (!value) return;
    out_.put(key);
    out_.putNumber(*value);
  };
  if (image.clip_region) {
    part(",x=", image.clip_region->x);
    part(",y=", image.clip_region->y);
    part(",w=", image.clip_region->width);
    part(",h=", image.clip_region->height);
  }
  if (image.size) {
    part(",r=", image.size->rows);
    part(",c=", image.size->cols);
  }
  if (image.z_index) {
    out_.put(",z=");
    out_.putNumber(*image.z_index);
  }
  // C=1: the host terminal leaves its cursor where it is.
  out_.put(",C=1\x1b\\");
}

void RenderPass::writeStyle(const HostStyle& style, const HostStyle& before) noexcept {
  if (sameStyleBits(style, before)) return;
  // Formatted in place: a styled flood changes style every few cells.
  if (char* room = out_.room(kSgrRoom)) {
    out_.commit(static_cast<std::size_t>(formatSgr(room, style, before, sgr_form_) - room));
    return;
  }
  char local[kSgrRoom];
  out_.put(
      std::string_view(local, static_cast<std::size_t>(formatSgr(local, style, before, sgr_form_) - local)));
}

void RenderPass::writeLink(const HostHyperlink& link) noexcept {
  if (link.uri == link_) return;
  out_.put("\x1b]8;");
  if (!link.uri.empty()) out_.putPrintable(link.uri_id);
  out_.put(';');
  out_.putPrintable(link.uri);
  out_.put(kStringTerminator);
}

// Returns how many columns the host terminal's cursor advanced.
std::uint32_t RenderPass::writeText(const HostCell& cell, std::uint32_t w) noexcept {
  // The renderer is the last line of defence: a cell whose text the host
  // terminal could act on (a control, a C1 code point, a stray byte that
  // would swallow the ESC after it) is shown as U+FFFD, whoever drew it.
  const std::string_view grapheme = cell.grapheme;
  const bool printable = isPrintableCluster(grapheme);
  const std::string_view text = printable ? grapheme : kReplacementText;
  if (scaled_text_ && !cell.scale.isDefault()) {
    const HostCellScale scale = cell.scale;
    out_.put("\x1b]66;s=");
    out_.putNumber(scale.scale());
    out_.put(":w=");
    out_.putNumber(w);
    if (scale.denominator() != 1) {
      out_.put(":n=");
      out_.putNumber(scale.numerator());
      out_.put(":d=");
      out_.putNumber(scale.denominator());
      out_.put(":v=");
      out_.putNumber(scale.valign());
    }
    out_.put(';');
    out_.put(text);
    out_.put(kStringTerminator);
    return w * std::max<std::uint32_t>(scale.scale(), 1);
  }
  if (explicit_width_ && w >= 2) {
    out_.put("\x1b]66;w=");
    out_.putNumber(w);
    out_.put(';');
    out_.put(text);
    out_.put(kStringTerminator);
    return w;
  }
  out_.put(text);
  return w;
}

// The frame cell whose style `style` is.
inline const HostCell* cellOfStyle(const HostStyle* style) noexcept {
  return reinterpret_cast<const HostCell*>(reinterpret_cast<const char*>(style) - offsetof(HostCell, style));
}

// What `LastCell::set` (not linked, a short text) and the stores of the
// style and `is_default` leave of a one-column frame cell, in one copy: the
// cell's style, width (1) and `is_default` byte are the last cell's style,
// width and flag byte with every flag but `is_default` clear. Not where a
// cell may be covered (scaled text), which the copy would clear.
inline void rememberNarrow(LastCell& last, const HostCell& cell) noexcept {
  constexpr std::size_t kBytes = sizeof(HostStyle) + 2;
  static_assert(offsetof(HostCell, is_default) + 1 - offsetof(HostCell, style) == kBytes);
  static_assert(offsetof(LastCell, style) + kBytes == sizeof(LastCell));
  std::memcpy(reinterpret_cast<char*>(&last) + offsetof(LastCell, style),
              reinterpret_cast<const char*>(&cell) + offsetof(HostCell, style), kBytes);
}

// A cell of a text longer than a key holds, `w` columns wide, met by
// `writeShortRun`, as `run` writes one: compared whole, and the columns
// under all but its first passed over either way. Takes the style in force
// and returns it (a pointer the run keeps in a register). The caller looks
// at `out_.failed()`.
[[gnu::noinline]] const HostStyle* RenderPass::writeLongInRun(const HostCell& cell, std::size_t i,
                                                              std::uint32_t row, std::uint32_t column,
                                                              std::uint32_t w,
                                                              const HostStyle* in_force) noexcept {
  LastCell& last = host_.last_cells[i];
  LastText& copy = host_.last_texts[i];
  const std::string_view text = cell.grapheme;
  if (unchanged(cell, last, copy)) {
    reposition_ = true;
  } else {
    rememberText(last, copy, text);
    last.style = cell.style;
    last.is_default = cell.is_default;
    startRunCell(cell.style, in_force, row, column);
    out_.put(isPrintableCluster(text) ? text : kReplacementText);
    cursor_row_ = row;
    cursor_col_ = column + w;
  }
  markSkipped(i + 1, w - 1);
  return in_force;
}

// The cells from `first` on that hold one byte of printable ASCII, one
// column wide, unlinked, without an image, beside a last cell that is not
// linked: most cells of most floods. Does for each what `writePlainRun`
// does, with the output position, the tracked cursor and the move flag
// kept in registers; returns where it stopped: at a cell of another kind,
// at `end` or after a write that failed (`failed`). Out of line, which
// leaves `writePlainRun` more registers, and starting a cache line, so that
// the loop lies where it lies whatever the code around it: placed by the
// link alone, the same loop ran the render of the ASCII floods a tenth
// slower from one build to the next.
[[gnu::noinline, gnu::aligned(64)]] std::size_t
RenderPass::writeAsciiRun(const HostCell* cells, std::size_t first, std::size_t end, std::uint32_t row,
                          std::uint32_t column, const HostStyle*& in_force, bool& failed) noexcept {
  // A move, a style change and a byte.
  static_assert(kCursorPositionMax + kSgrRoom + 1 <= FrameOutput::kOverrun);
  LastCell* last = host_.last_cells.data() + first;
  const HostCell* const first_cell = cells + first;
  const HostCell* cell = first_cell;
  const HostCell* const stop = cells + end;
  char* at = out_.position();
  const char* const out_end = out_.end();
  bool reposition = reposition_;
  // The style in force is the last written cell's, so that pointer alone
  // also tells whether the loop wrote and where the cursor is: the loop
  // keeps no column or cursor of its own in registers.
  const HostStyle* const before_run = in_force != nullptr ? in_force : &sgr_;
  const HostStyle* style_in_force = before_run;
  const auto columnOf = [&](const HostCell* c) {
    return column + static_cast<std::uint32_t>(c - first_cell);
  };
  const auto handBackHere = [&] {
    const bool wrote = style_in_force != before_run;
    handBack(at, wrote, row, wrote ? columnOf(cellOfStyle(style_in_force)) + 1 : 0);
  };
  for (; cell != stop; ++cell, ++last) {
    // A cell its drawer marked as plain needs no look at its text, width,
    // link or image; the byte is still checked, as any text is.
    auto byte = cell->plain_ascii;
    if (byte == 0) {
      const std::string_view text = cell->grapheme;
      if (text.size() != 1 || cell->width != 1) break;
      if ((cell->link.uri.size() | cell->link.uri_id.size() | load64(cell, offsetof(HostCell, image))) != 0)
        break;
      byte = static_cast<unsigned char>(text[0]);
    }
    if (static_cast<unsigned char>(byte - 0x20) >= 0x5f || (last->flagBits() & LastCell::kLinkedBit) != 0)
      break;
    // As in `writePlainRun`: an equal key also means the last cell is not
    // skipped and held a short text.
    const std::uint64_t key = std::uint64_t{1} << 56 | byte;
    const bool both_default = cell->is_default && last->is_default;
    if (key == last->match_key
            ? both_default || sameStyleBits(cell->style, last->style) || cell->style == last->style
            : both_default && !last->skipped) {
      reposition = true;
      continue;
    }
    last->match_key = key;
    rememberNarrow(*last, *cell);
    char* const cell_start = at;
    const bool moved = reposition;
    if (__builtin_expect(reposition, 0)) {
      reposition = false;
      const std::uint32_t at_column = columnOf(cell);
      if (inPlaceMove(at_column)) {
        at = putRowMove(at, at_column);
      } else {
        // Other moves through the buffer's own calls, which may drain it.
        reposition_ = false;
        handBackHere();
        moveTo(row, at_column);
        writeStyle(cell->style, *style_in_force);
        out_.put(static_cast<char>(byte));
        style_in_force = &cell->style;
        at = out_.position();
        if (out_.failed()) {
          failed = true;
          ++cell;
          break;
        }
        continue;
      }
    }
    if (!sameStyleBits(cell->style, *style_in_force))
      at = formatSgr(at, cell->style, *style_in_force, sgr_form_);
    *at++ = static_cast<char>(byte);
    if (__builtin_expect(at > out_end, 0)) {
      // Past what a drain hands on: written again piece by piece, so that
      // the buffer drains before the piece that does not fit.
      at = cell_start;
      reposition_ = false;
      handBackHere();
      if (moved) moveTo(row, columnOf(cell));
      writeStyle(cell->style, *style_in_force);
      out_.put(static_cast<char>(byte));
      at = out_.position();
      if (out_.failed()) {
        style_in_force = &cell->style;
        failed = true;
        ++cell;
        break;
      }
    }
    style_in_force = &cell->style;
  }
  handBackHere();
  reposition_ = reposition;
  if (style_in_force != before_run) in_force = style_in_force;
  return static_cast<std::size_t>(cell - cells);
}

// The cells from `first` on whose text a key holds (one byte of it
// printable ASCII), unlinked, without an image, beside a last cell that is
// not linked, one column wide or two where the host terminal is not told
// widths and the cell fits the run: most cells of most floods; and, out of
// line, longer texts as wide as they fit the run. Does for each what `run` does, with
// the output position, the tracked cursor and the move flag kept in
// registers; returns where it stopped: at a cell of another kind, at `end`
// or after a write that failed (`failed`). Out of line: inlined into
// `writePlainRun` beside `writeAsciiRun`, it crowds that loop's registers
// until the move flag lives on the stack, which costs the ASCII floods more
// than the call costs here.
[[gnu::noinline]] std::size_t RenderPass::writeShortRun(const HostCell* cells, std::size_t first,
                                                        std::size_t end, std::uint32_t row,
                                                        std::uint32_t column, const HostStyle*& in_force,
                                                        bool& failed) noexcept {
  // A move, a style change and a text, which goes out as the key's eight
  // bytes, of which its own are counted.
  static_assert(kCursorPositionMax + kSgrRoom + sizeof(std::uint64_t) <= FrameOutput::kOverrun);
  LastCell* last = host_.last_cells.data() + first;
  const HostCell* const first_cell = cells + first;
  const HostCell* cell = first_cell;
  const HostCell* const stop = cells + end;
  // A wide cell is taken only where the host terminal is not told widths
  // and only before this, so that its right half lies in the run: one
  // compare a wide cell instead of three.
  const HostCell* const wide_stop = explicit_width_ || end - first < 2 ? first_cell : stop - 1;
  char* at = out_.position();
  const char* const out_end = out_.end();
  bool reposition = reposition_;
  // As in `writeAsciiRun`, the style in force tells whether the loop wrote
  // and where: the cursor is past the cell of that style.
  const HostStyle* const before_run = in_force != nullptr ? in_force : &sgr_;
  const HostStyle* style_in_force = before_run;
  const auto columnOf = [&](const HostCell* c) {
    return column + static_cast<std::uint32_t>(c - first_cell);
  };
  const auto handBackHere = [&] {
    const bool wrote = style_in_force != before_run;
    const HostCell* written = cellOfStyle(style_in_force);
    handBack(at, wrote, row, wrote ? columnOf(written) + written->width : 0);
  };
  // An equal key also means the last cell is not skipped and held a short
  // text.
  const auto unchangedCell = [&](std::uint64_t key) {
    const bool both_default = cell->is_default && last->is_default;
    return key == last->match_key
               ? both_default || sameStyleBits(cell->style, last->style) || cell->style == last->style
               : both_default && !last->skipped;
  };
  // What a changed cell's text goes out as: the key's first `size` bytes,
  // after the move and the style. False when the write failed.
  const auto writeCell = [&](std::uint64_t key, std::size_t size) {
    char* const cell_start = at;
    const bool moved = reposition;
    bool through_buffer = false;
    if (__builtin_expect(reposition, 0)) {
      reposition = false;
      const std::uint32_t at_column = columnOf(cell);
      if (inPlaceMove(at_column)) at = putRowMove(at, at_column);
      else through_buffer = true;
    }
    if (!through_buffer) {
      if (!sameStyleBits(cell->style, *style_in_force))
        at = formatSgr(at, cell->style, *style_in_force, sgr_form_);
      std::memcpy(at, &key, sizeof key);
      at += size;
      // Past what a drain hands on: written again piece by piece, so that
      // the buffer drains before the piece that does not fit.
      through_buffer = __builtin_expect(at > out_end, 0);
    }
    if (__builtin_expect(through_buffer, 0)) {
      // Other moves, and cells past the buffer's end, through the buffer's
      // own calls, which may drain it.
      at = cell_start;
      reposition_ = false;
      handBackHere();
      if (moved) moveTo(row, columnOf(cell));
      writeStyle(cell->style, *style_in_force);
      char bytes[sizeof key];
      std::memcpy(bytes, &key, sizeof key);
      out_.put(std::string_view(bytes, size));
      at = out_.position();
      if (out_.failed()) {
        style_in_force = &cell->style;
        return false;
      }
    }
    style_in_force = &cell->style;
    return true;
  };
  // The two kinds of cell take paths of their own, so that neither carries
  // the other's text, length and width in registers.
  while (cell != stop) {
    if (const std::uint8_t plain = cell->plain_ascii; plain != 0) {
      // As in `writeAsciiRun`: a cell marked plain is one column of this
      // byte, unlinked and without an image.
      if (static_cast<unsigned char>(plain - 0x20) >= 0x5f) break;
      const std::uint64_t key = std::uint64_t{1} << 56 | plain;
      if (unchangedCell(key)) {
        reposition = true;
        ++cell;
        ++last;
        continue;
      }
      // Only now: a linked last cell has a flagged key, which never
      // matches, and remembering over it takes the walk.
      if ((last->flagBits() & LastCell::kLinkedBit) != 0) break;
      last->match_key = key;
      rememberNarrow(*last, *cell);
      const bool written = writeCell(key, 1);
      ++cell;
      ++last;
      if (!written) {
        failed = true;
        break;
      }
      continue;
    }
    const std::string_view text = cell->grapheme;
    const std::size_t size = text.size();
    if (__builtin_expect(size - 1 >= kShortTextMax, 0)) {
      // A longer text (a cluster of combining marks, an emoji sequence)
      // is written out of line without leaving the run, when all of its
      // columns lie in the run.
      const std::uint32_t w = cell->width;
      if (size == 0 || w == 0 ||
          (w != 1 && (explicit_width_ || stop - cell < static_cast<std::ptrdiff_t>(w))) ||
          (cell->link.uri.size() | cell->link.uri_id.size() | load64(cell, offsetof(HostCell, image))) != 0 ||
          (last->flagBits() & (LastCell::kLinkedBit | LastCell::kCoveredBit)) != 0)
        break;
      reposition_ = reposition;
      handBackHere();
      style_in_force = writeLongInRun(*cell, static_cast<std::size_t>(cell - cells), row, columnOf(cell), w,
                                      style_in_force);
      at = out_.position();
      reposition = reposition_;
      cell += w;
      last += w;
      if (out_.failed()) {
        failed = true;
        break;
      }
      continue;
    }
    const bool wide = cell->width != 1;
    // No cell of a run is covered (scaled text takes the walk), so one test
    // of the flags also stands for the walk's test of a wide cell's.
    if ((wide && (cell->width != 2 || cell >= wide_stop)) ||
        (cell->link.uri.size() | cell->link.uri_id.size() | load64(cell, offsetof(HostCell, image))) != 0 ||
        (last->flagBits() & (LastCell::kLinkedBit | LastCell::kCoveredBit)) != 0)
      break;
    // What is left of a cell with this key, of `length` bytes, which
    // `printable` tells whether it may go out as it is: false when the run
    // ends there.
    const auto shortCell = [&](std::uint64_t key, std::size_t length, auto printable) {
      if (unchangedCell(key)) {
        reposition = true;
        if (wide) {
          // The column under the right half is passed over either way.
          last[1].skip();
          cell += 2;
          last += 2;
        } else {
          ++cell;
          ++last;
        }
        return true;
      }
      last->match_key = key;
      rememberNarrow(*last, *cell);
      // An unprintable text goes out as U+FFFD, a text of its own.
      const bool as_it_is = printable();
      const bool written =
          writeCell(as_it_is ? key : kReplacementKey, as_it_is ? length : kReplacementText.size());
      // On past the cell as above, written out again: shared through a
      // lambda, the two cost the render one or two percent more.
      if (wide) {
        last->width = 1;
        // The cell under the right half is skipped, also when the write
        // failed.
        last[1].skip();
        cell += 2;
        last += 2;
      } else {
        ++cell;
        ++last;
      }
      if (!written) failed = true;
      return written;
    };
    // A text of three bytes (most letters of East and South Asia, box
    // drawing), by far the most common, takes a path of its own: its key
    // made and its bytes checked without the table of lengths.
    if (size == 3) {
      std::uint16_t head;
      std::memcpy(&head, text.data(), sizeof head);
      const std::uint64_t key = std::uint64_t{3} << 56 |
                                static_cast<std::uint64_t>(static_cast<unsigned char>(text[2])) << 16 | head;
      if (!shortCell(key, 3, [&] { return printableThree(text, key); })) break;
      continue;
    }
    // Other single bytes have their own rules in `writePlainRun`.
    if (size == 1 && static_cast<unsigned char>(text[0] - 0x20) >= 0x5f) break;
    const std::uint64_t key = textKey(text);
    if (!shortCell(key, size, [&] { return size == 1 || printableShortText(text, key); })) break;
  }
  handBackHere();
  reposition_ = reposition;
  if (style_in_force != before_run) in_force = style_in_force;
  return static_cast<std::size_t>(cell - cells);
}

// Right after a cell was written without a link: goes over the cells from
// `first` on that are one column wide (or wider, fitting the run, where no
// width is written), unlinked and without an image, exactly as `run`
// would (an unchanged one passed over, a changed
// one written after a move when cells were passed over, its style, its
// text, remembered), and returns where it stopped: at a cell of another
// kind, at `end` or after a failed write.
std::size_t RenderPass::writePlainRun(const HostCell* cells, std::size_t first, std::size_t end,
                                      std::uint32_t row, std::uint32_t column) noexcept {
  std::size_t i = first;
  // The style of the cell this run wrote last, read from the frame (which
  // a render never writes) rather than from `sgr_` just stored: `sgr_` is
  // brought up to date before any other use and when the run ends.
  const HostStyle* in_force = nullptr;
  prepareRowMoves(row);
  for (; i < end; ++i, ++column) {
    {
      bool failed = false;
      std::size_t next = writeAsciiRun(cells, i, end, row, column, in_force, failed);
      if (!failed && next != end)
        next = writeShortRun(cells, next, end, row, column + static_cast<std::uint32_t>(next - i), in_force,
                             failed);
      column += static_cast<std::uint32_t>(next - i);
      i = next;
      if (failed) {
        sgr_ = *in_force;
        return i;
      }
      if (i == end) break;
    }
    const HostCell& cell = cells[i];
    LastCell& last = host_.last_cells[i];
    LastText& copy = host_.last_texts[i];
    const std::string_view text = cell.grapheme;
    // The wide cells a run may write, `writeShortRun` took.
    if (cell.width != 1) break;
    if (cell.image.has_value() || (cell.link.uri.size() | cell.link.uri_id.size()) != 0 || last.linked) break;
    if (text.size() == 1 && static_cast<unsigned char>(text[0] - 0x20) < 0x5f) {
      // One byte of printable ASCII, most cells of most floods: decided and
      // remembered from the key and the packed bytes alone (the text copy
      // is read only for longer texts). The last cell is not linked, so an
      // equal key also means it is not skipped and held a short text.
      const auto byte = static_cast<unsigned char>(text[0]);
      const std::uint64_t key = std::uint64_t{1} << 56 | byte;
      const bool both_default = cell.is_default && last.is_default;
      if (key == last.match_key
              ? both_default || sameStyleBits(cell.style, last.style) || cell.style == last.style
              : both_default && !last.skipped) {
        reposition_ = true;
        continue;
      }
      last.match_key = key;
      rememberNarrow(last, cell);
      // Compared with the frame's cell, not a copy just stored: the copy
      // would be read back before its store completes.
      startRunCell(cell.style, in_force, row, column);
      out_.put(static_cast<char>(byte));
      cursor_row_ = row;
      cursor_col_ = column + 1;
      if (out_.failed()) {
        sgr_ = *in_force;
        return i + 1;
      }
      continue;
    }
    if (text.empty()) break;
    // One byte of text other than the last one's (the key's flag bit
    // aside) is a changed cell unless both are default blanks.
    const bool text_differs =
        text.size() == 1 &&
        ((std::uint64_t{1} << 56 | static_cast<unsigned char>(text[0])) ^ last.match_key) &
            ~LastCell::kFlagged;
    if (!(text_differs && !(cell.is_default && last.is_default)) &&
        (packedSame<false>(cell, last) || unchanged(cell, last, copy))) {
      reposition_ = true;
      continue;
    }
    rememberText(last, copy, text);
    last.style = cell.style;
    last.is_default = cell.is_default;
    startRunCell(cell.style, in_force, row, column);
    out_.put(isPrintableCluster(text) ? text : kReplacementText);
    cursor_row_ = row;
    cursor_col_ = column + 1;
    if (out_.failed()) {
      sgr_ = *in_force;
      return i + 1;
    }
  }
  if (in_force != nullptr) sgr_ = *in_force;
  return i;
}

void RenderPass::finishFrame(bool extra_cursors_differ) noexcept {
  HostScreen& frame = host_.frame;
  // A link still open after the frame's last cell would take in whatever
  // the next frame writes.
  closeLink();
  if (frame.cursor_visible) {
    if (alt_screen_) {
      (void)writeCursorPosition(out_, static_cast<std::uint16_t>(frame.cursor_row + 1),
                                static_cast<std::uint16_t>(frame.cursor_col + 1));
    } else {
      out_.put('\r');
      if (cursor_row_ > frame.cursor_row) out_.putRepeated(kReverseIndex, cursor_row_ - frame.cursor_row);
      else out_.putRepeated("\n", frame.cursor_row - cursor_row_);
      if (frame.cursor_col != 0) out_.putForward(frame.cursor_col);
    }
    host_.last_cursor_row = frame.cursor_row;
    host_.last_cursor_col = frame.cursor_col;
    out_.put(kShowCursor);
    if (multi_cursor_) {
      out_.put("\x1b[>0;4 q");
      for (const ExtraCursor& extra : frame.extra_cursors.view()) {
        out_.put("\x1b[>29;2:");
        out_.putNumber(extra.row + 1u);
        out_.put(':');
        out_.putNumber(extra.col + 1u);
        out_.put(" q");
      }
    }
    if (extra_cursors_differ)
      host_.last_extra_cursors_known =
          bool(host_.last_extra_cursors.assign(host_.allocator(), frame.extra_cursors.view()));
  } else {
    // The cursor stays hidden where the last cell left it.
    host_.last_cursor_row = static_cast<std::uint16_t>(cursor_row_);
    host_.last_cursor_col = static_cast<std::uint16_t>(cursor_col_);
  }
  host_.last_cursor_visible = frame.cursor_visible;
  if (frame.mouse_shape != host_.last_mouse_shape) {
    out_.put("\x1b]22;");
    out_.put(hostMouseShapeName(frame.mouse_shape));
    out_.put(kStringTerminator);
    host_.last_mouse_shape = frame.mouse_shape;
    markRestoreMode(RestoreMode::mouse_shape, frame.mouse_shape != HostMouseShape::default_);
  }
  if (frame.cursor_shape != host_.last_cursor_shape) {
    out_.put("\x1b[");
    out_.putNumber(static_cast<unsigned>(frame.cursor_shape));
    out_.put(" q");
    host_.last_cursor_shape = frame.cursor_shape;
    markRestoreMode(RestoreMode::cursor_shape, frame.cursor_shape != HostCursorShape::default_);
  }
  out_.put(kSyncEnd);
}

// A failed write ends the render; the host terminal is told to show what it
// has (the bracket's end) on a best-effort basis.
Result<void> RenderPass::abort() noexcept {
  if (sync_begun_) {
    (void)writer_.write(kSyncEnd);
    (void)writer_.flush();
  }
  host_.refresh = false;
  return fail(Error::WriteFailed);
}

Result<void> RenderPass::run() noexcept {
  HostTerminal& host = host_;
  HostScreen& frame = host.frame;
  TOLVIK_ASSERT(frame.cells.size() == host.last_cells.size());
  TOLVIK_ASSERT(host.last_texts.size() == host.last_cells.size());
  TOLVIK_ASSERT(frame.width == host.last_width && frame.height == host.last_height);

  if (host.last_cells_covered) {
    for (LastCell& last : host.last_cells) last.setCovered(false);
    host.last_cells_covered = false;
  }

  const bool refresh = host.refresh;
  const bool extra_cursors_differ =
      !host.last_extra_cursors_known ||
      extraCursorsDiffer(frame.extra_cursors.view(), host.last_extra_cursors.view());
  if (frame.mouse_shape != host.last_mouse_shape || frame.cursor_shape != host.last_cursor_shape ||
      frame.cursor_visible != host.last_cursor_visible || refresh ||
      (frame.cursor_visible && (frame.cursor_row != host.last_cursor_row ||
                                frame.cursor_col != host.last_cursor_col || extra_cursors_differ))) {
    beginFrame();
    if (out_.failed()) return abort();
  }

  // Changed cells that follow a written one mostly need the same few steps
  // (see writePlainRun); not with scaled text, whose cells cover others.
  const bool plain_runs = !refresh && !scaled_text_;
  const std::span<const HostCell> cells = frame.cells;
  const std::uint32_t width = frame.width;
  const std::size_t count = cells.size();
  // Cells no one touched hold what the last render went over, so they are
  // passed over as a run of unchanged cells would be: whole rows, and the
  // columns of a row before and after the span its writes reached. Not
  // where a scaled cell may cover rows below it (the covering is worked out
  // on the walk).
  const std::span<std::uint8_t> touched = frame.touched_rows;
  const std::span<TouchedSpan> spans = frame.touched_spans;
  const bool skip_rows = host.skip_untouched_rows && !refresh && !scaled_text_ &&
                         touched.size() == frame.height && spans.size() == frame.height;
  const std::span<const LastCell> last_cells = host.last_cells;
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  // Where the touched span of the row ends (the row's width: nowhere).
  std::uint32_t touched_end = width;
  // Runs stop at the span's end, where the rest of the row is passed over.
  auto runEnd = [&](std::uint32_t at) { return at < touched_end ? touched_end : width; };
  std::size_t i = 0;
  while (i < count) {
    if (column >= width) {
      row += 1;
      column = 0;
      if (!cells[i].wrapped) reposition_ = true;
    }
    if (skip_rows && column == 0) {
      std::uint32_t from = width;
      touched_end = width;
      if (touched[row] == 1) {
        from = std::min<std::uint32_t>(spans[row].first, width);
        touched_end = std::min<std::uint32_t>(spans[row].end, width);
        // A cell the last render found covered by a wide one to its left
        // is covered still: the cells left of the span did not change.
        while (from < width && last_cells[i + from].skipped) ++from;
      } else if (touched[row] != 0) {
        from = 0;
      }
      if (from != 0) {
        reposition_ = true;
        closeLink();
        i += from;
        column = from;
        continue;
      }
    }
    // Past the span, from a cell the last render started a cell at, the
    // row is as that render left it.
    if (column >= touched_end && column < width && !last_cells[i].skipped) {
      reposition_ = true;
      closeLink();
      i += width - column;
      column = width;
      continue;
    }
    const HostCell& cell = cells[i];
    std::uint32_t w = cell.width;
    if (w == 0) w = std::max<std::uint32_t>(stringWidth(cell.grapheme, width_method_), 1);
    if (!refresh) {
      // Most cells of a frame are unchanged: pass over a run of them at
      // once, doing for the run what the general step below does per cell.
      const std::size_t j = skipUnchanged(cells, host.last_cells, host.last_texts, i,
                                          i + (runEnd(column) - column), scaled_text_);
      if (j != i) {
        reposition_ = true;
        closeLink();
        column += static_cast<std::uint32_t>(j - i);
        i = j;
        continue;
      }
    }
    // A changed one-column cell goes straight to the run loops, which write
    // it as the steps below would; what they do not take (a link, an image,
    // an empty text) comes back here.
    if (plain_runs && link_.empty() && cell.width == 1) {
      beginFrame();
      const std::size_t next = writePlainRun(cells.data(), i, i + (runEnd(column) - column), row, column);
      if (out_.failed()) return abort();
      if (next != i) {
        column += static_cast<std::uint32_t>(next - i);
        i = next;
        continue;
      }
    }
    // A cell wider than what is left of its row still covers only the rest
    // of the row, so the walk stays aligned with the rows.
    const std::uint32_t span = std::min(w, width - column);
    LastCell& last = host.last_cells[i];
    LastText& copy = host.last_texts[i];

    // A one-column cell the run loop just looked at (and found changed)
    // need not be compared again.
    const bool examined =
        !refresh && cell.width == 1 && !last.covered && !(scaled_text_ && cell.scale.scale() >= 2);
    if (last.covered || (!refresh && !examined && unchanged(cell, last, copy))) {
      // A scaled cell the host terminal still shows keeps painting over the
      // cells under it: they must not be drawn over it just because they
      // differ from what was last written there.
      if (!last.covered && scaled_text_ && cell.scale.scale() >= 2)
        markCovered(row, column, cell.scale.scale(), w);
      reposition_ = true;
      closeLink();
      markSkipped(i + 1, span - 1);
      i += span;
      column += span;
      continue;
    }

    beginFrame();
    // Placements are written again in every frame that writes anything:
    // the row of one is never passed over.
    if (cell.image && !touched.empty()) touched[row] = 2;
    remember(last, copy, cell);
    const bool scaled = scaled_text_ && !cell.scale.isDefault();
    // A cell too wide for the rest of its row would make the host terminal
    // wrap it or paint past the edge; its columns are blanked instead. The
    // frame's producers never place such a cell, but nothing else would stop
    // the drift it causes.
    const bool too_wide = (scaled ? w * std::max<std::uint32_t>(cell.scale.scale(), 1) : w) > width - column;
    if (!too_wide && scaled_text_ && cell.scale.scale() >= 2) markCovered(row, column, cell.scale.scale(), w);
    if (reposition_) {
      reposition_ = false;
      closeLink();
      moveTo(row, column);
      link_ = {};
    }
    if (cell.image) writePlacement(*cell.image);
    writeStyle(cell.style);
    writeLink(cell.link);
    std::uint32_t advance = span;
    if (too_wide) {
      for (std::uint32_t k = 0; k < span; ++k) out_.put(' ');
    } else {
      advance = writeText(cell, w);
    }
    cursor_row_ = row;
    cursor_col_ = column + advance;
    sgr_ = cell.style;
    link_ = cell.link.uri;
    // The cells under this one are skipped, also when the write failed.
    markSkipped(i + 1, span - 1);
    if (out_.failed()) return abort();
    i += span;
    column += span;
    if (plain_runs && link_.empty()) {
      const std::size_t end = i + (runEnd(column) - column);
      const std::size_t next = writePlainRun(cells.data(), i, end, row, column);
      if (out_.failed()) return abort();
      column += static_cast<std::uint32_t>(next - i);
      i = next;
    }
  }

  if (started_) {
    finishFrame(extra_cursors_differ);
    if (!out_.finish()) return abort();
  }
  host.refresh = false;
  for (std::size_t r = 0; r < touched.size() && r < spans.size(); ++r) {
    // A row holding a placement is walked whole again next render.
    spans[r] = touched[r] == 2 ? TouchedSpan{0, frame.width} : TouchedSpan{};
    touched[r] = touched[r] == 2 ? 1 : 0;
  }
  return {};
}

} // namespace

Result<void> HostTerminal::render(TtyWriter& writer) noexcept {
  RenderPass pass(*this, writer);
  return pass.run();
}

Result<void> HostTerminal::resize(TtyWriter& writer, const struct winsize& size) noexcept {
  const std::uint16_t rows = size.ws_row;
  const std::uint16_t cols = size.ws_col;

  // Both frames go first and come back together: after a failure both are
  // empty, so they still agree in size.
  frame.deinit(*allocator_);
  ++frame_generation;
  frame_arena.reset();
  last_cells = {};
  last_texts = {};
  last_width = 0;
  last_height = 0;
  last_cells_covered = false;

  auto screen = HostScreen::init(*allocator_, cols, rows, size.ws_xpixel, size.ws_ypixel, width_method);
  if (!screen) return fail(screen.error());
  frame_arena.emplace(*allocator_);
  const std::size_t count = static_cast<std::size_t>(rows) * cols;
  if (count > 0) {
    // Both arrays in one block, the last cells first (both are read in
    // order, so only their sizes matter to the cache, not their alignment).
    static_assert(sizeof(LastCell) % alignof(LastText) == 0 && alignof(LastText) <= alignof(LastCell));
    constexpr std::size_t kPerCell = sizeof(LastCell) + sizeof(LastText);
    auto block = count > static_cast<std::size_t>(-1) / kPerCell
                     ? Result<void*>(fail(Error::OutOfMemory))
                     : frame_arena->allocBytes(count * kPerCell, alignof(LastCell));
    if (!block) {
      screen->deinit(*allocator_);
      frame_arena.reset();
      return fail(block.error());
    }
    auto* fresh = static_cast<LastCell*>(*block);
    auto* texts = reinterpret_cast<LastText*>(fresh + count);
    for (std::size_t k = 0; k < count; ++k) new (fresh + k) LastCell();
    for (std::size_t k = 0; k < count; ++k) new (texts + k) LastText();
    last_cells = std::span<LastCell>(fresh, count);
    last_texts = std::span<LastText>(texts, count);
  }
  frame = *screen;
  last_width = cols;
  last_height = rows;
  // The cursor's visibility and the shapes stay as they were last sent: the
  // terminal did not change, and a new frame that asks for other values
  // must write them (the restore at exit also goes by them).

  if (alt_screen) {
    TOLVIK_TRY(writer.write(kHome));
  } else {
    for (std::uint16_t k = 0; k < last_cursor_row; ++k) TOLVIK_TRY(writer.write(kReverseIndex));
    TOLVIK_TRY(writer.write("\r"));
  }
  last_cursor_row = 0;
  last_cursor_col = 0;
  TOLVIK_TRY(writer.write("\x1b[m\x1b[J"));
  return writer.flush();
}

} // namespace tolvik::host
