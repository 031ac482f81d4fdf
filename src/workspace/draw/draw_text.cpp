// Printing a line of a pane's text cell for cell as line_cells.h maps it:
// runs of well-formed text through `Window.print`, and between them each
// byte `Window.print` would not show as the mapping counts it: a tab as
// blanks to the next tab stop, every other control byte as a picture of
// it, each maximal ill-formed subpart as one U+FFFD. A line of printable
// ASCII is one print, as before.

#include "workspace/draw/draw_internal.h"
#include "workspace/text/line_cells.h"
#include "workspace/text/utf8_steps.h"

#include "host/utf8.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tolvik::workspace::draw {

namespace {

// A run is printed at most this many bytes at a time, so a long line costs
// what its shown part costs.
constexpr std::size_t kRunBytes = 1024;

// The end of the run of well-formed text without control bytes that
// starts at `pos`, at most about `kRunBytes` on (then cut where a character
// starts, so no print splits one).
std::size_t wellFormedRunEnd(std::string_view line, std::size_t pos) noexcept {
  const std::size_t start = pos;
  while (pos < line.size()) {
    if (pos - start >= kRunBytes) {
      const std::size_t cut = sequenceStart(line, pos);
      return cut > start ? cut : pos;
    }
    pos += printableAsciiPrefix(line.substr(pos, kRunBytes));
    if (pos >= line.size() || static_cast<unsigned char>(line[pos]) < 0x20 || line[pos] == 0x7f) break;
    if (static_cast<unsigned char>(line[pos]) < 0x80) continue; // the prefix stopped at the chunk's end
    const host::Utf8Step step = host::utf8DecodeStrict(line, pos);
    if (step.status != host::Utf8Status::ok) break;
    pos += step.length;
  }
  return pos;
}

// The Control Pictures U+2400..U+241F name the C0 bytes, U+2421 DEL; one
// column wide under every width method, and neutral (never ambiguous) in
// East Asian width, so no host terminal setting widens them.
constexpr std::size_t kPictureBytes = 3;
constexpr auto kControlPictures = [] {
  std::array<char, kPictureBytes * 33> bytes{};
  for (std::size_t b = 0; b < 33; ++b) {
    const std::size_t cp = b < 32 ? 0x2400 + b : 0x2421;
    bytes[kPictureBytes * b] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[kPictureBytes * b + 1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[kPictureBytes * b + 2] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return bytes;
}();

} // namespace

std::string_view controlByteGlyph(char c) noexcept {
  if (c == '\t') return " ";
  const auto byte = static_cast<unsigned char>(c);
  const std::size_t index = byte == 0x7f ? 32 : byte;
  return {kControlPictures.data() + kPictureBytes * index, kPictureBytes};
}

void printTextLine(const host::Window& window, std::uint16_t row, std::string_view line,
                   const host::HostStyle& style, std::uint16_t tab_origin) noexcept {
  std::uint32_t col = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t run_end = wellFormedRunEnd(line, pos);
    if (run_end > pos) {
      const host::PrintResult printed =
          window.print(host::Segment{line.substr(pos, run_end - pos), style, {}},
                       host::PrintOptions{row, static_cast<std::uint16_t>(col), host::WrapMode::none});
      if (printed.overflow) return;
      col = printed.col;
    }
    if (run_end == line.size() || col >= window.width) return;
    ClusterKind kind = ClusterKind::text;
    const std::size_t length = clusterLength(line, run_end, &kind);
    host::HostCell cell{};
    cell.style = style;
    std::uint32_t cells = 1;
    switch (kind) {
    case ClusterKind::tab:
      cell.grapheme = " ";
      cells = kTabStop - (col >= tab_origin ? col - tab_origin : col) % kTabStop;
      break;
    case ClusterKind::control: cell.grapheme = controlByteGlyph(line[run_end]); break;
    case ClusterKind::ill_formed:
    case ClusterKind::text: cell.grapheme = host::kReplacementText; break;
    }
    for (std::uint32_t i = 0; i < cells && col < window.width; ++i, ++col)
      window.writeCell(static_cast<std::uint16_t>(col), row, cell);
    pos = run_end + length;
  }
}

} // namespace tolvik::workspace::draw
