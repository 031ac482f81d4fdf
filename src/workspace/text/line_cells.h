#pragma once
// Where the bytes of one line of text stand on the screen. A line is drawn
// as a row of cells, one character (grapheme cluster) after another:
// - a cluster of well-formed text takes the columns the host terminal's
//   width method gives it (a wide character two, a letter with its
//   combining marks or an emoji joined by zero-width joiners as a whole);
// - a tab reaches the next multiple of `kTabStop` cells;
// - any other C0 byte or DEL is one cell (its control picture);
// - each maximal ill-formed subpart of UTF-8 is one cell (U+FFFD), and the
//   byte after it starts afresh, so no byte is hidden by a cut sequence.
// Everything that meets a byte and a cell (drawing, the cursor, colours,
// selections, the mouse, `j`/`k`) goes through these functions, so the
// screen and the editor always agree. A line feed is never part of a line.

#include "host/width.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvik::workspace {

inline constexpr std::uint32_t kTabStop = 8;

enum class ClusterKind : std::uint8_t { text, tab, control, ill_formed };

struct LineCluster {
  std::size_t start = 0; // bytes [start, end) of the line
  std::size_t end = 0;
  std::uint32_t cell = 0;  // its first cell, counted from the line's first
  std::uint32_t cells = 0; // cells it covers (0 for a lone zero-width mark)
  ClusterKind kind = ClusterKind::text;
};

// The bytes of the cluster that starts at `pos` (at a cluster boundary) and
// its kind; 0 at or past the end. The width is not measured.
std::size_t clusterLength(std::string_view line, std::size_t pos, ClusterKind* kind = nullptr) noexcept;

// The line's clusters in order, each with its cells.
class LineCells {
public:
  LineCells(std::string_view line, host::WidthMethod method) noexcept : line_(line), method_(method) {}
  // Starts at byte `pos` standing on cell `cell`; `pos` must be a boundary.
  LineCells(std::string_view line, host::WidthMethod method, std::size_t pos, std::uint32_t cell) noexcept
      : line_(line), method_(method), pos_(pos), cell_(cell) {}

  std::optional<LineCluster> next() noexcept;
  std::size_t pos() const noexcept { return pos_; }
  std::uint32_t cell() const noexcept { return cell_; }

private:
  std::string_view line_;
  host::WidthMethod method_;
  std::size_t pos_ = 0;
  std::uint32_t cell_ = 0;
};

// The cluster holding byte `byte`. Past the end of the line it is a
// one-cell blank of its own per byte (where a cursor after the text
// stands): start == end == byte.
LineCluster clusterAtByte(std::string_view line, std::size_t byte, host::WidthMethod method) noexcept;

// The first cell of the cluster holding `byte`.
inline std::uint32_t cellOfByte(std::string_view line, std::size_t byte, host::WidthMethod method) noexcept {
  return clusterAtByte(line, byte, method).cell;
}

// The first byte of the cluster that covers cell `cell`; past the text,
// one byte per cell after its end (so a click there is past the end).
std::size_t byteOfCell(std::string_view line, std::uint32_t cell, host::WidthMethod method) noexcept;

// The cells the whole line takes.
std::uint32_t lineCells(std::string_view line, host::WidthMethod method) noexcept;

// Bytes of the longest prefix of `text` that is printable ASCII; where
// those bytes are cells one to one.
std::size_t printableAsciiPrefix(std::string_view text) noexcept;

// The width method the editor measures with when it has no frame at hand
// (`j`/`k` keeping their column): the host terminal's, set when it is known.
host::WidthMethod editorWidthMethod() noexcept;
void setEditorWidthMethod(host::WidthMethod method) noexcept;

} // namespace tolvik::workspace
