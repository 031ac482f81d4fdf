#pragma once
// The state of one ScreenFormatter.format call, shared by the text rules of
// every form (formatter.cpp) and the markup of `vt` and `html`
// (formatter_styles.cpp). Not part of the screen model's interface.

#include "screen/formatter.h"
#include "screen/page.h"
#include "screen/screen.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvik::screen::detail {

// Bytes are staged and handed to the writer in blocks; with a pin map every
// byte gets its pin as it is staged. The first failure is sticky: nothing is
// written after it.
class FormatOutput {
public:
  FormatOutput(Writer& writer, PinMap* map) noexcept : writer_(writer), map_(map) {}

  void put(std::string_view bytes, const Pin& at) noexcept;
  void putByte(char byte, const Pin& at) noexcept {
    if (failed_) return;
    if (map_ != nullptr && !mapBytes(at, 1)) return;
    if (len_ == kStage) flush();
    if (failed_) return;
    stage_[len_++] = byte;
  }
  // One byte that needs no pin (no pin map).
  void putAscii(char byte) noexcept {
    if (len_ == kStage) flush();
    if (failed_) return;
    stage_[len_++] = byte;
  }
  // Hands the staged bytes to the writer.
  void flush() noexcept;

  bool failed() const noexcept { return failed_; }
  void fail() noexcept { failed_ = true; }
  bool mapping() const noexcept { return map_ != nullptr; }
  // The pin of the last byte written, none before the first.
  std::optional<Pin> lastMapped() const noexcept { return last_; }

private:
  static constexpr std::size_t kStage = 4096;
  bool mapBytes(const Pin& at, std::size_t count) noexcept;

  Writer& writer_;
  PinMap* map_;
  bool failed_ = false;
  std::optional<Pin> last_{};
  std::size_t len_ = 0;
  char stage_[kStage];
};

class FormatRun {
public:
  FormatRun(const ScreenFormatter& f, Writer& writer) noexcept;
  FormatRun(const FormatRun&) = delete;
  FormatRun& operator=(const FormatRun&) = delete;
  ~FormatRun() { space_pins_.deinit(); }

  Result<void> run() noexcept;

  // ---- shared text rules (formatter.cpp) ----
  void writeCodepoint(char32_t cp, const Pin& at) noexcept;
  void writeEscaped(char32_t cp, const Pin& at) noexcept;
  // writeEscaped without the control check, for the bytes of a link
  // address already checked (in HTML each byte above 127 is a numeric
  // reference of its own value, continuation bytes 0x80-0x9F included).
  void writeEscapedUnchecked(char32_t cp, const Pin& at) noexcept;
  // Where markup with no cell of its own goes in the pin map.
  Pin lastPinOr(const Pin& fallback) const noexcept { return out_.lastMapped().value_or(fallback); }
  Pin firstCell() const noexcept;

  // ---- form-specific markup (formatter_styles.cpp) ----
  void writeHeader(const Pin& at) noexcept;
  void writeClosing() noexcept;
  // A current non-default style is closed before row ends are written.
  void closeStyle() noexcept;
  void changeStyle(const Style& style, const Pin& at) noexcept;
  void changeLink(const Page& page, const Cell& cell, const Pin& at) noexcept;
  void writeExtras() noexcept;
  void writeSgr(const Style& style, const Palette* palette, const Pin& at) noexcept;

private:
  void writeChunk(const Chunk& chunk, const Pin& tl, const Pin& br, bool rect) noexcept;
  void writeRow(PageListNode* node, std::uint16_t y, std::uint16_t x0, std::uint16_t x1) noexcept;
  void writeCellText(const Page& page, const Cell& cell, const Pin& at) noexcept;
  bool rowBlank(const Cell& cell) const noexcept;
  bool cellBlank(const Cell& cell) const noexcept;
  void addRowEnd(const Pin& at) noexcept;
  void flushRowEnds() noexcept;
  void addSpace(const Pin& at) noexcept;
  void flushSpaces() noexcept;
  void dropSpaces() noexcept {
    pending_spaces_ = 0;
    space_pins_.clear();
  }
  void writeDivStyle(const Style& style, const Palette* palette, const Pin& at) noexcept;

  const ScreenFormatter& f_;
  const Screen& screen_;
  ScreenFormatter::Emit emit_;
  bool fast_plain_;
  FormatOutput out_;

  // Carried across rows and page runs.
  std::uint64_t pending_row_ends_ = 0;
  Pin first_row_end_{};
  std::uint64_t pending_spaces_ = 0;
  PinMap space_pins_; // with a pin map: the blank cell each pending space stands for

  // Per page run (vt and html).
  Style current_style_{};
  std::optional<std::uint16_t> open_link_{};
  bool link_written_ = false; // an <a> is open (unsafe targets open none)
};

// Whether a link target may become an href: not a scheme that runs code
// when the exported page is opened.
bool safeHref(std::string_view uri) noexcept;
// Whether a link address or id may be exported: well-formed UTF-8 without a
// C0, DEL or C1 control, any of which would end or rewrite the sequence or
// markup it stands in.
bool linkBytesSafe(std::span<const std::uint8_t> bytes) noexcept;

} // namespace tolvik::screen::detail
