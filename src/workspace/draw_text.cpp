// Printing a line of a pane's text so that its bytes and cells stay one to
// one where the text is ASCII, control bytes included: everything that maps
// a text column to a cell (colours, selections, the cursor, the mouse)
// counts bytes. `Window.print` gives a control character no column, so a
// line is printed in runs between its control bytes, each of which gets a
// cell of its own: a tab a blank, every other one a picture of it. A line
// without control bytes is one print, as before.

#include "workspace/draw_internal.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tolvik::workspace::draw {

namespace {

constexpr bool isControlByte(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// The offset of the first control byte of `text`, or its size. Eight bytes
// a step: every body row is searched every frame, and almost all are
// printable text.
std::size_t findControlByte(std::string_view text) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    // Whether a byte is below 0x20, or equal to 0x7F (zero after the xor);
    // exact about whether there is one, not about where.
    const std::uint64_t del = word ^ (kOnes * 0x7f);
    if ((((word - kOnes * 0x20) & ~word) | ((del - kOnes) & ~del)) & kHighBits) break;
  }
  for (; i < text.size(); ++i)
    if (isControlByte(text[i])) return i;
  return text.size();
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
                   const host::HostStyle& style) noexcept {
  std::uint16_t col = 0;
  while (!line.empty()) {
    const std::size_t control = findControlByte(line);
    if (control > 0) {
      const host::PrintResult printed = window.print(host::Segment{line.substr(0, control), style, {}},
                                                     host::PrintOptions{row, col, host::WrapMode::none});
      if (printed.overflow) return;
      col = printed.col;
    }
    if (control == line.size() || col >= window.width) return;
    host::HostCell cell{};
    cell.grapheme = controlByteGlyph(line[control]);
    cell.style = style;
    window.writeCell(col, row, cell);
    ++col;
    line.remove_prefix(control + 1);
  }
}

} // namespace tolvik::workspace::draw
