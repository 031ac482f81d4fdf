#pragma once
// The frame the workspace draws each picture into: a grid of cells as large
// as the host terminal, plus where the cursor goes and which pointer and
// cursor shapes the picture wants. Nothing here writes escape sequences; the
// renderer diffs frames and writes only what changed.
//
// Cells are plain trivially-copyable records so that filling, copying and
// comparing a whole frame after every event stays a matter of memory moves.
// A cell's text is a view: the bytes belong to whoever drew the cell (the
// workspace keeps drawn text in a per-frame arena), so no cell owns a heap
// string.

#include "core/allocator.h"
#include "core/expected.h"
#include "host/utf8.h"
#include "host/width.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace tolvik::host {

// Four bytes: the tag and three payload bytes. An `index` colour keeps its
// palette entry in the first payload byte; an `rgb` colour uses all three.
struct HostColor {
  enum class Tag : std::uint8_t { default_ = 0, index = 1, rgb = 2 };

  Tag tag = Tag::default_;
  std::uint8_t payload[3] = {0, 0, 0};

  static constexpr HostColor indexed(std::uint8_t n) noexcept { return {Tag::index, {n, 0, 0}}; }
  static constexpr HostColor rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
    return {Tag::rgb, {r, g, b}};
  }

  constexpr bool isDefault() const noexcept { return tag == Tag::default_; }
  constexpr std::uint8_t index() const noexcept { return payload[0]; }
  constexpr std::uint8_t red() const noexcept { return payload[0]; }
  constexpr std::uint8_t green() const noexcept { return payload[1]; }
  constexpr std::uint8_t blue() const noexcept { return payload[2]; }

  // Payload bytes a tag does not use never count.
  friend constexpr bool operator==(const HostColor& a, const HostColor& b) noexcept {
    if (a.tag != b.tag) return false;
    switch (a.tag) {
    case Tag::index: return a.payload[0] == b.payload[0];
    case Tag::rgb:
      return a.payload[0] == b.payload[0] && a.payload[1] == b.payload[1] && a.payload[2] == b.payload[2];
    case Tag::default_: break;
    }
    return true;
  }
};
static_assert(sizeof(HostColor) == 4);

enum class HostUnderline : std::uint8_t {
  off = 0,
  single = 1,
  double_ = 2,
  curly = 3,
  dotted = 4,
  dashed = 5,
};

struct HostStyle {
  HostColor fg;
  HostColor bg;
  HostColor ul;
  HostUnderline ul_style = HostUnderline::off;
  bool bold : 1 = false;
  bool dim : 1 = false;
  bool italic : 1 = false;
  bool blink : 1 = false;
  bool reverse : 1 = false;
  bool invisible : 1 = false;
  bool strikethrough : 1 = false;

  friend constexpr bool operator==(const HostStyle&, const HostStyle&) noexcept = default;
};
static_assert(sizeof(HostStyle) == 14);

// A byte slice a cell refers to without owning it, in 12 bytes: the address
// and a 32-bit length, so that a whole frame cell fits one cache line. It
// converts to and from `std::string_view` and compares by bytes, never by
// where they live. A slice is at most `kMaxHostBytes` long; a longer one is
// held as U+FFFD, as the renderer shows any text it cannot write as it is.
struct [[gnu::packed, gnu::aligned(4)]] HostBytes {
  static constexpr std::size_t kMaxHostBytes = UINT32_MAX;

  constexpr HostBytes() noexcept = default;
  constexpr HostBytes(std::string_view bytes) noexcept
      : data_(bytes.size() > kMaxHostBytes ? kReplacementText.data() : bytes.data()),
        size_(static_cast<std::uint32_t>(bytes.size() > kMaxHostBytes ? kReplacementText.size()
                                                                      : bytes.size())) {}
  // Whatever a `std::string_view` can be made from (literals, strings).
  template <class T>
  requires(std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, HostBytes> &&
           !std::is_same_v<T, std::string_view>) constexpr HostBytes(const T& bytes) noexcept
      : HostBytes(std::string_view(bytes)) {}

  constexpr std::string_view view() const noexcept { return {data_, size_}; }
  constexpr operator std::string_view() const noexcept { return view(); }
  constexpr const char* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr char operator[](std::size_t i) const noexcept { return data_[i]; }

  friend constexpr bool operator==(const HostBytes& a, std::string_view b) noexcept { return a.view() == b; }
  // A template so that two slices compare here and not through either
  // conversion to a `std::string_view`.
  template <class T>
  requires std::is_same_v<T, HostBytes>
  friend constexpr bool operator==(const HostBytes& a, const T& b) noexcept { return a.view() == b.view(); }

private:
  const char* data_ = nullptr;
  std::uint32_t size_ = 0;
};
static_assert(sizeof(HostBytes) == 12 && alignof(HostBytes) == 4);

// An empty `uri` means no link. `uri_id` is the OSC 8 parameter text exactly
// as stored (it may be empty). Both are slices, like a cell's text.
struct HostHyperlink {
  HostBytes uri;
  HostBytes uri_id;

  constexpr bool empty() const noexcept { return uri.empty(); }
  friend constexpr bool operator==(const HostHyperlink&, const HostHyperlink&) noexcept = default;
};
static_assert(sizeof(HostHyperlink) == 24);

// Where and how an already transmitted image is placed; the renderer writes
// only the parts that are present.
struct HostImagePlacement {
  struct PixelOffset {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    friend constexpr bool operator==(const PixelOffset&, const PixelOffset&) noexcept = default;
  };
  // Source rectangle in pixels.
  struct ClipRegion {
    std::optional<std::uint16_t> x;
    std::optional<std::uint16_t> y;
    std::optional<std::uint16_t> width;
    std::optional<std::uint16_t> height;
    friend constexpr bool operator==(const ClipRegion&, const ClipRegion&) noexcept = default;
  };
  // Area in cells the image is scaled to.
  struct Size {
    std::optional<std::uint16_t> rows;
    std::optional<std::uint16_t> cols;
    friend constexpr bool operator==(const Size&, const Size&) noexcept = default;
  };

  std::uint32_t image_id = 0;
  std::optional<std::int32_t> z_index;
  std::optional<PixelOffset> pixel_offset;
  std::optional<ClipRegion> clip_region;
  std::optional<Size> size;

  friend constexpr bool operator==(const HostImagePlacement&, const HostImagePlacement&) noexcept = default;
};

// A cell's optional image placement, held by reference in 8 bytes: like a
// cell's text, the placement is not owned by the frame and must stay valid
// until the render that reads it (the workspace keeps what it draws in a
// per-frame arena). It reads like a `std::optional`; a temporary cannot be
// put in, and two compare by the placements' content.
class [[gnu::packed, gnu::aligned(4)]] HostImageRef {
public:
  constexpr HostImageRef() noexcept = default;
  constexpr HostImageRef(std::nullopt_t) noexcept {}
  constexpr HostImageRef(const HostImagePlacement& placement) noexcept : placement_(&placement) {}
  HostImageRef(const HostImagePlacement&&) = delete;

  constexpr bool has_value() const noexcept { return placement_ != nullptr; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr const HostImagePlacement& operator*() const noexcept { return *placement_; }
  constexpr const HostImagePlacement* operator->() const noexcept { return placement_; }
  constexpr void reset() noexcept { placement_ = nullptr; }

  friend constexpr bool operator==(const HostImageRef& a, const HostImageRef& b) noexcept {
    if (a.placement_ == nullptr || b.placement_ == nullptr) return a.placement_ == b.placement_;
    return *a.placement_ == *b.placement_;
  }

private:
  const HostImagePlacement* placement_ = nullptr;
};
static_assert(sizeof(HostImageRef) == 8 && alignof(HostImageRef) == 4);

// Packed 16-bit text scale: scale bits 0..2, numerator 3..6, denominator
// 7..10, valign 11..12. The default (1, 1/1, 0) is 0x89 and means plain text.
struct HostCellScale {
  static constexpr std::uint16_t kDefault = 0x89;

  std::uint16_t packed = kDefault;

  static constexpr HostCellScale make(std::uint8_t scale, std::uint8_t numerator, std::uint8_t denominator,
                                      std::uint8_t valign) noexcept {
    return {static_cast<std::uint16_t>((scale & 0x7u) | (numerator & 0xFu) << 3 | (denominator & 0xFu) << 7 |
                                       (valign & 0x3u) << 11)};
  }
  constexpr std::uint8_t scale() const noexcept { return static_cast<std::uint8_t>(packed & 0x7u); }
  constexpr std::uint8_t numerator() const noexcept { return static_cast<std::uint8_t>(packed >> 3 & 0xFu); }
  constexpr std::uint8_t denominator() const noexcept {
    return static_cast<std::uint8_t>(packed >> 7 & 0xFu);
  }
  constexpr std::uint8_t valign() const noexcept { return static_cast<std::uint8_t>(packed >> 11 & 0x3u); }
  constexpr bool isDefault() const noexcept { return packed == kDefault; }

  friend constexpr bool operator==(const HostCellScale&, const HostCellScale&) noexcept = default;
};
static_assert(sizeof(HostCellScale) == 2);

// One frame cell. A default-constructed cell is the blank cell new frames are
// filled with.
//
// The renderer compares every cell of every frame with what it last wrote,
// and on a large frame that walk is bound by the bytes it reads: a cell is
// one cache line. What is rarely set is held compactly for it: the texts as
// 12-byte slices and the image placement by reference. The comparison reads
// the text slice, the style and width (one run of bytes), the link lengths
// and the image reference, all in that line.
struct alignas(64) HostCell {
  // One grapheme cluster; not owned by the frame and must stay valid until
  // the render that reads it.
  HostBytes grapheme = " ";
  HostStyle style;
  // Columns the cell occupies; 0 asks the renderer to measure the grapheme.
  // Right after the style: the renderer reads both as one run of bytes.
  std::uint8_t width = 1;
  // A default blank cell: drawn over a default cell of the last frame it
  // counts as unchanged without any comparison. Only the workspace sets it.
  bool is_default = false;
  HostHyperlink link;
  HostImageRef image;
  HostCellScale scale;
  // The row's text continues on the next row (set by `Window.print` on the
  // last cell of a row it wraps).
  bool wrapped = false;
  // Nonzero only where the cell's text is this one byte of printable ASCII,
  // one column wide, without a link or an image, as its drawer vouches: the
  // renderer then writes the byte without looking at the text. Set only
  // where those fields are set together (blank templates, rows drawn from
  // page memory) and kept by whole copies; every mutable access through
  // `HostScreen::cellAt` clears it, and 0 always means "look at the text".
  // Not part of the cell's content.
  std::uint8_t plain_ascii = 0;

  // Text, link and image are compared by their content, not by where they
  // live.
  friend constexpr bool operator==(const HostCell& a, const HostCell& b) noexcept {
    return a.grapheme == b.grapheme && a.style == b.style && a.width == b.width &&
           a.is_default == b.is_default && a.link == b.link && a.image == b.image && a.scale == b.scale &&
           a.wrapped == b.wrapped;
  }
};
static_assert(std::is_trivially_copyable_v<HostCell>);
static_assert(sizeof(HostCell) == 64, "frame cells are copied and diffed in bulk");

struct ExtraCursor {
  std::uint16_t row = 0;
  std::uint16_t col = 0;
  friend constexpr bool operator==(const ExtraCursor&, const ExtraCursor&) noexcept = default;
};

// A list of extra cursors in storage of its own: setting one copies it, so
// that whoever built the list may free it at once. The storage grows to the
// longest list set and is freed by `deinit`.
struct ExtraCursorList {
  std::span<ExtraCursor> storage;
  std::size_t count = 0;

  std::span<const ExtraCursor> view() const noexcept { return storage.first(count); }
  // `OutOfMemory` leaves the list as it was.
  Result<void> assign(Allocator& allocator, std::span<const ExtraCursor> cursors) noexcept;
  void deinit(Allocator& allocator) noexcept;
};

// Pointer shape asked of the host terminal with OSC 22; `hostMouseShapeName`
// gives the text written for each.
enum class HostMouseShape : std::uint8_t {
  default_ = 0,
  text = 1,
  pointer = 2,
  help = 3,
  progress = 4,
  wait = 5,
  ew_resize = 6,
  ns_resize = 7,
  cell = 8,
};

std::string_view hostMouseShapeName(HostMouseShape shape) noexcept;

// The value is the DECSCUSR number written for the shape.
enum class HostCursorShape : std::uint8_t {
  default_ = 0,
  block_blink = 1,
  block = 2,
  underline_blink = 3,
  underline = 4,
  beam_blink = 5,
  beam = 6,
};

// Columns [first, end) of a frame row; empty (first past end) when nothing
// was written.
struct TouchedSpan {
  std::uint16_t first = UINT16_MAX;
  std::uint16_t end = 0;
};

struct HostScreen {
  // width × height cells in row order (index row × width + column), owned by
  // the frame.
  std::span<HostCell> cells;
  // Empty in a new frame; set with `setExtraCursors`, which copies the list
  // into the frame's storage.
  ExtraCursorList extra_cursors;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t width_pix = 0;
  std::uint16_t height_pix = 0;
  std::uint16_t cursor_row = 0;
  std::uint16_t cursor_col = 0;
  bool cursor_visible = false;
  WidthMethod width_method = WidthMethod::wcwidth;
  HostMouseShape mouse_shape = HostMouseShape::default_;
  HostCursorShape cursor_shape = HostCursorShape::default_;
  // One byte a row, nonzero for a row whose cells may have been written
  // since the renderer last went over it: every mutable access to a cell
  // (`cellAt` here and the writes of `Window`) sets it, a render that went
  // through clears it. A new frame has every row set; writers that reach
  // `cells` directly must call `touchRow` or `touchCells` themselves.
  std::span<std::uint8_t> touched_rows;
  // By row, the columns those writes reached, so that the renderer passes
  // over the rest of a row as well (a row marked whole spans all columns).
  std::span<TouchedSpan> touched_spans;

  // A frame of blank cells, cursor hidden at 0,0, default shapes, no extra
  // cursors. A size with 0 columns or 0 rows gives a frame without cells.
  static Result<HostScreen> init(Allocator& allocator, std::uint16_t width, std::uint16_t height,
                                 std::uint16_t width_pix, std::uint16_t height_pix,
                                 WidthMethod width_method) noexcept;
  // Frees the cells and the extra-cursor storage; the frame is then empty
  // (0 × 0).
  void deinit(Allocator& allocator) noexcept;

  // Copies `cursors` into the frame (allocated with the allocator the frame
  // is released with). `OutOfMemory` keeps the frame's previous list.
  Result<void> setExtraCursors(Allocator& allocator, std::span<const ExtraCursor> cursors) noexcept {
    return extra_cursors.assign(allocator, cursors);
  }

  // The caller may change any field, so the cell's plain-ASCII mark goes.
  HostCell& cellAt(std::uint16_t col, std::uint16_t row) noexcept {
    touchCells(row, col, static_cast<std::uint16_t>(col + 1));
    HostCell& cell = cells[static_cast<std::size_t>(row) * width + col];
    cell.plain_ascii = 0;
    return cell;
  }
  void touchRow(std::size_t row) noexcept {
    if (row >= touched_rows.size()) return;
    touched_rows[row] = 1;
    touched_spans[row] = {0, width};
  }
  // Rows [first, end), whole.
  void touchRows(std::size_t first, std::size_t end) noexcept {
    for (std::size_t row = first; row < end && row < touched_rows.size(); ++row) touchRow(row);
  }
  // Columns [first, end) of one row.
  void touchCells(std::size_t row, std::uint16_t first, std::uint16_t end) noexcept {
    if (row >= touched_rows.size()) return;
    touched_rows[row] = 1;
    TouchedSpan& span = touched_spans[row];
    span.first = std::min(span.first, first);
    span.end = std::max(span.end, end);
  }
  // Columns [first, end) of rows [first_row, end_row).
  void touchCells(std::size_t first_row, std::size_t end_row, std::uint16_t first,
                  std::uint16_t end) noexcept {
    for (std::size_t row = first_row; row < end_row && row < touched_rows.size(); ++row)
      touchCells(row, first, end);
  }
  const HostCell& cellAt(std::uint16_t col, std::uint16_t row) const noexcept {
    return cells[static_cast<std::size_t>(row) * width + col];
  }
};

} // namespace tolvik::host
