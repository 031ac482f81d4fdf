/*
 * Cuts one line into clusters and converts between its bytes and its cells. `clusterLength` finds
 * where a cluster ends and `clusterCells` how wide it is; `LineCells::next` runs both and carries
 * byte and cell forward together, since a tab's width depends on the cell reached so far. The
 * lookups first measure the printable ASCII prefix, where byte and cell numbers are equal, and
 * walk clusters only from its last byte on.
 */
#include "workspace/text/line_cells.h"

#include "host/grapheme.h"
#include "host/utf8.h"

#include <cstring>

namespace tolvik::workspace {

namespace {

constexpr bool isControlByte(unsigned char byte) noexcept { return byte < 0x20 || byte == 0x7f; }

host::Utf8Step decodeAt(std::string_view line, std::size_t pos) noexcept {
  const auto byte = static_cast<unsigned char>(line[pos]);
  if (byte < 0x80) return host::Utf8Step{byte, 1, host::Utf8Status::ok};
  return host::utf8DecodeStrict(line, pos);
}

std::uint32_t clusterCells(std::string_view line, std::size_t start, std::size_t end, ClusterKind kind,
                           std::uint32_t cell, host::WidthMethod method) noexcept {
  switch (kind) {
  // From 1 to `kTabStop` cells, never 0: a tab on cell 5 takes 3, one on cell 8 takes 8.
  case ClusterKind::tab: return kTabStop - cell % kTabStop;
  case ClusterKind::control:
  case ClusterKind::ill_formed: return 1;
  case ClusterKind::text: break;
  }
  // A text cluster of one byte is printable ASCII, as any other well-formed character has at least
  // two bytes, so nothing needs measuring.
  if (end - start == 1) return 1;
  return host::stringWidth(line.substr(start, end - start), method);
}

// Where a walk over the clusters may start for a question about byte
// `byte`: after the printable ASCII prefix's next-to-last byte, where a
// cluster boundary is certain (two printable ASCII bytes always part).
std::size_t walkStart(std::size_t ascii_prefix) noexcept { return ascii_prefix > 0 ? ascii_prefix - 1 : 0; }

host::WidthMethod g_editor_width_method = host::WidthMethod::wcwidth;

} // namespace

std::size_t printableAsciiPrefix(std::string_view text) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    // A byte below 0x20, equal to 0x7F or with its high bit set; exact
    // about whether there is one once no high bit is set.
    const std::uint64_t del = word ^ (kOnes * 0x7f);
    // A borrow or carry can flag a neighbour of a matching byte as well, so a hit says only that
    // this word holds such a byte, not which one.
    if ((((word - kOnes * 0x20) & ~word) | ((del - kOnes) & ~del) | word) & kHighBits) break;
  }
  // Finds the exact byte in the word that stopped the loop above, and checks the tail of fewer
  // than eight bytes.
  for (; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (isControlByte(byte) || byte >= 0x80) return i;
  }
  return text.size();
}

std::size_t clusterLength(std::string_view line, std::size_t pos, ClusterKind* kind) noexcept {
  if (pos >= line.size()) return 0;
  ClusterKind found = ClusterKind::text;
  std::size_t length = 1;
  const auto byte = static_cast<unsigned char>(line[pos]);
  if (byte == '\t') {
    found = ClusterKind::tab;
  } else if (isControlByte(byte)) {
    // Printable ASCII with ASCII or nothing after it stays one byte long without decoding; a
    // non-ASCII byte next may be a mark that joins it.
    found = ClusterKind::control;
  } else if (byte >= 0x80 || (pos + 1 < line.size() && static_cast<unsigned char>(line[pos + 1]) >= 0x80)) {
    const host::Utf8Step first = decodeAt(line, pos);
    if (first.status != host::Utf8Status::ok) {
      found = ClusterKind::ill_formed;
      length = first.length;
    } else {
      // Code point pairs under the grapheme rules; a control byte or an
      // ill-formed subpart always ends the cluster before it.
      host::GraphemeBreakProperty property = host::graphemeBreakProperty(first.codepoint);
      host::BreakState state = host::BreakState::none;
      std::size_t end = pos + first.length;
      while (end < line.size() && !isControlByte(static_cast<unsigned char>(line[end]))) {
        const host::Utf8Step next = decodeAt(line, end);
        if (next.status != host::Utf8Status::ok) break;
        const host::GraphemeBreakProperty next_property = host::graphemeBreakProperty(next.codepoint);
        // Bit 0 of the entry says whether a boundary lies between the pair; the bits above it are
        // the state for the next pair. An "e" followed by U+0301 has no boundary, so the length is
        // 1 + 2 = 3 bytes.
        const std::uint8_t entry = host::graphemeBreakEntry(state, property, next_property);
        if ((entry & 1) != 0) break;
        state = static_cast<host::BreakState>(entry >> 1);
        property = next_property;
        end += next.length;
      }
      length = end - pos;
    }
  }
  if (kind != nullptr) *kind = found;
  return length;
}

std::optional<LineCluster> LineCells::next() noexcept {
  if (pos_ >= line_.size()) return std::nullopt;
  LineCluster cluster;
  cluster.start = pos_;
  cluster.end = pos_ + clusterLength(line_, pos_, &cluster.kind);
  cluster.cell = cell_;
  // Needs `cell_` as it stands before this cluster is added. A cluster of 0 cells leaves it
  // unmoved, so the next cluster starts on the same cell.
  cluster.cells = clusterCells(line_, cluster.start, cluster.end, cluster.kind, cell_, method_);
  pos_ = cluster.end;
  cell_ += cluster.cells;
  return cluster;
}

LineCluster clusterAtByte(std::string_view line, std::size_t byte, host::WidthMethod method) noexcept {
  const std::size_t ascii = printableAsciiPrefix(line);
  // The prefix's last byte is left to the walk unless the line ends there, because a mark after it
  // may belong to its cluster.
  if (byte + 1 < ascii || (ascii == line.size() && byte < line.size()))
    return {byte, byte + 1, static_cast<std::uint32_t>(byte), 1, ClusterKind::text};
  if (byte >= line.size()) {
    // With "ab", byte 4 stands on cell 2 + (4 - 2) = 4.
    const std::uint32_t width = lineCells(line, method);
    return {byte, byte, static_cast<std::uint32_t>(width + (byte - line.size())), 1, ClusterKind::text};
  }
  const std::size_t from = walkStart(ascii);
  LineCells cells(line, method, from, static_cast<std::uint32_t>(from));
  while (const auto cluster = cells.next())
    if (cluster->end > byte) return *cluster;
  return {byte, byte, cells.cell(), 1, ClusterKind::text}; // not reached: byte < size
}

std::size_t byteOfCell(std::string_view line, std::uint32_t cell, host::WidthMethod method) noexcept {
  const std::size_t ascii = printableAsciiPrefix(line);
  // On an all-ASCII line this also holds past the end, where each further cell counts as one more
  // byte, as in the last return.
  if (std::size_t{cell} + 1 < ascii || ascii == line.size()) return cell;
  const std::size_t from = walkStart(ascii);
  if (cell < from) return cell;
  LineCells cells(line, method, from, static_cast<std::uint32_t>(from));
  // Each cell of a wide cluster or tab gives its first byte: in "a\tb" cells 1 to 7 give byte 1
  // and cell 8 gives byte 2. A cluster of 0 cells is never the answer.
  while (const auto cluster = cells.next())
    if (cell < cluster->cell + cluster->cells) return cluster->start;
  return line.size() + (cell - cells.cell());
}

std::uint32_t lineCells(std::string_view line, host::WidthMethod method) noexcept {
  const std::size_t ascii = printableAsciiPrefix(line);
  if (ascii == line.size()) return static_cast<std::uint32_t>(line.size());
  const std::size_t from = walkStart(ascii);
  LineCells cells(line, method, from, static_cast<std::uint32_t>(from));
  // Run only to move `cells` to the end of the line, where its cell is the total width.
  while (cells.next()) {
  }
  return cells.cell();
}

host::WidthMethod editorWidthMethod() noexcept { return g_editor_width_method; }
void setEditorWidthMethod(host::WidthMethod method) noexcept { g_editor_width_method = method; }

} // namespace tolvik::workspace
