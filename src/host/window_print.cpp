// Laying styled text out in a window: wrapped at grapheme clusters, wrapped
// between words, or cut at the right edge. Measuring (no commit) walks the
// same steps without touching a cell, so both give the same end position.

#include "host/grapheme.h"
#include "host/utf8.h"
#include "host/width.h"
#include "host/window.h"

#include <algorithm>
#include <optional>

namespace tolvik::host {

namespace {

constexpr std::uint32_t kMaxCoord = 0xFFFF;

std::uint16_t clampCoord(std::uint32_t value) noexcept {
  return static_cast<std::uint16_t>(std::min(value, kMaxCoord));
}

bool isBlank(char c) noexcept { return c == ' ' || c == '\t'; }
bool isLineBreak(char c) noexcept { return c == '\n' || c == '\r'; }

// The grapheme clusters of a text with their widths. Printable ASCII before
// another ASCII byte is always a cluster of its own and one column wide under
// every width method (no ASCII byte extends a cluster), so such bytes skip
// the segmentation and measuring that other text needs.
class Clusters {
public:
  struct Cluster {
    std::string_view text;
    std::uint16_t width;
  };

  Clusters(std::string_view text, WidthMethod method) noexcept : text_(text), method_(method) {}

  std::optional<Cluster> next() noexcept {
    if (pos_ >= text_.size()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(text_[pos_]);
    const bool next_is_ascii = pos_ + 1 == text_.size() || static_cast<unsigned char>(text_[pos_ + 1]) < 0x80;
    if (byte >= 0x20 && byte < 0x7F && next_is_ascii) {
      general_.reset();
      return Cluster{text_.substr(pos_++, 1), 1};
    }
    // Only ever started at a cluster boundary, where segmentation carries no
    // state over from the text before.
    if (!general_) general_.emplace(text_.substr(pos_));
    const auto g = general_->next();
    if (!g) return std::nullopt;
    pos_ = static_cast<std::size_t>(g->data() + g->size() - text_.data());
    return Cluster{*g, stringWidth(*g, method_)};
  }

private:
  std::string_view text_;
  WidthMethod method_;
  std::size_t pos_ = 0;
  std::optional<GraphemeIterator> general_;
};

// Position and cell template shared by the three layouts. Counters are kept
// wider than 16 bits so that the steps past the last row cannot wrap; the
// result is saturated.
class Printer {
public:
  Printer(const Window& window, const Segment& segment, const PrintOptions& options) noexcept
      : window_(window), method_(window.screen->width_method), commit_(options.commit), width_(window.width),
        height_(window.height), col_(options.col_offset), row_(options.row_offset) {
    cell_.style = segment.style;
    cell_.link = segment.link;
  }

  PrintResult result() const noexcept { return {clampCoord(col_), clampCoord(row_), overflow_}; }

  PrintResult graphemes(std::string_view text) noexcept;
  PrintResult noWrap(std::string_view text) noexcept;
  PrintResult words(std::string_view text) noexcept;

private:
  void put(std::string_view grapheme, std::uint16_t width, bool wrapped) noexcept {
    if (!commit_) return;
    HostCell* cell = window_.cellAt(clampCoord(col_), clampCoord(row_));
    last_put_ = cell;
    if (cell == nullptr) return;
    *cell = cell_;
    // Text that is not printable as it stands (a stray byte that would hide
    // an ESC, a control inside a cluster) is kept as U+FFFD, so no cell ever
    // holds bytes the host terminal would act on.
    const bool printable = isPrintableCluster(grapheme);
    cell->grapheme = printable ? grapheme : kReplacementText;
    cell->width = static_cast<std::uint8_t>(std::min<std::uint16_t>(width, 255));
    cell->wrapped = wrapped;
  }
  void newRow() noexcept {
    row_ += 1;
    col_ = 0;
  }
  // A cluster that does not fit in what is left of the row moves to the next
  // row; the row's last written cell then says its text goes on there.
  void wrapBefore() noexcept {
    if (last_put_ != nullptr && last_put_row_ == row_) last_put_->wrapped = true;
    newRow();
  }
  void noteRow() noexcept { last_put_row_ = row_; }

  // Word layout: one run of blanks; one word, false when printing stops
  // with overflow inside it.
  void blankRun(std::string_view run) noexcept;
  bool word(std::string_view text) noexcept;

  const Window& window_;
  WidthMethod method_;
  bool commit_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t col_;
  std::uint32_t row_;
  bool overflow_ = false;
  bool soft_wrapped_ = false; // the last grapheme written ended a row by wrapping
  HostCell cell_;
  HostCell* last_put_ = nullptr; // the cell written last, and its row
  std::uint32_t last_put_row_ = 0;
};

PrintResult Printer::graphemes(std::string_view text) noexcept {
  Clusters clusters(text, method_);
  while (const auto g = clusters.next()) {
    if (col_ >= width_) newRow();
    if (row_ >= height_) {
      overflow_ = true;
      break;
    }
    if (g->text == "\n") {
      newRow();
      continue;
    }
    // "\r", "\r\n", controls and lone marks take no column.
    if (g->width == 0) continue;
    // A wide cluster never straddles the right edge: the host terminal would
    // wrap it or spill it over the neighbour.
    if (g->width > width_ - col_) {
      if (g->width > width_) { // fits no row of this window
        overflow_ = true;
        break;
      }
      wrapBefore();
      if (row_ >= height_) {
        overflow_ = true;
        break;
      }
    }
    put(g->text, g->width, col_ + g->width >= width_);
    noteRow();
    col_ += g->width;
  }
  if (col_ >= width_) newRow();
  return result();
}

PrintResult Printer::noWrap(std::string_view text) noexcept {
  Clusters clusters(text, method_);
  while (const auto g = clusters.next()) {
    // Also a cluster wider than the room left: it would spill past the edge.
    if (col_ >= width_ || g->text == "\n" || g->width > width_ - col_) {
      overflow_ = true;
      break;
    }
    if (g->width > 0) put(g->text, g->width, false);
    col_ = std::min<std::uint32_t>(col_ + g->width, kMaxCoord);
  }
  return result();
}

void Printer::blankRun(std::string_view run) noexcept {
  std::uint32_t cols = 0;
  for (const char c : run) cols += c == '\t' ? 8 : 1;
  if (soft_wrapped_) return; // blanks that would begin a row after a broken word
  if (cols <= width_ - std::min(col_, width_)) {
    for (std::uint32_t i = 0; i < cols; ++i) {
      put(" ", 1, false);
      col_ += 1;
    }
  } else {
    // The blanks up to the row end are drawn; the rest of the run is dropped.
    while (col_ < width_) {
      put(" ", 1, false);
      col_ += 1;
    }
    newRow();
  }
}

bool Printer::word(std::string_view text) noexcept {
  const std::uint32_t w = stringWidth(text, method_);
  // A word that fits a row but not the rest of this one starts the next row;
  // a wider one breaks at the right edge. A row already full (blanks ran up
  // to its end) is left first, or the word's first cluster would fall off it.
  if (col_ >= width_ || (w < width_ && col_ + w > width_)) newRow();
  GraphemeIterator clusters(text);
  while (const auto g = clusters.next()) {
    if (row_ >= height_) {
      overflow_ = true;
      return false;
    }
    const std::uint16_t gw = stringWidth(*g, method_);
    if (gw > width_ - std::min(col_, width_)) {
      // A wide cluster that does not fit the rest of the row goes to the next.
      if (gw > width_) {
        overflow_ = true;
        return false;
      }
      newRow(); // word layout leaves `wrapped` clear
      if (row_ >= height_) {
        overflow_ = true;
        return false;
      }
    }
    // A zero-width cluster (a control byte, a lone mark) is not left in the
    // frame: the renderer would send its bytes to the host terminal as text.
    if (gw > 0) put(*g, gw, false);
    noteRow();
    col_ += gw;
    if (col_ >= width_) {
      newRow();
      soft_wrapped_ = true;
    } else {
      soft_wrapped_ = false;
    }
  }
  return true;
}

PrintResult Printer::words(std::string_view text) noexcept {
  const bool had_break = text.find_first_of("\r\n") != std::string_view::npos;
  std::size_t pos = 0;
  bool more_lines = true;
  while (more_lines) {
    // One line: up to the next "\n", "\r" or "\r\n".
    std::size_t end = pos;
    while (end < text.size() && !isLineBreak(text[end])) ++end;
    const std::string_view line = text.substr(pos, end - pos);
    more_lines = end < text.size();
    pos = end;
    if (more_lines) pos += (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2u : 1u;

    bool stopped = false;
    for (std::size_t i = 0; i < line.size() && !stopped;) {
      const bool blank = isBlank(line[i]);
      std::size_t j = i;
      while (j < line.size() && isBlank(line[j]) == blank) ++j;
      const std::string_view run = line.substr(i, j - i);
      if (blank) {
        blankRun(run);
        soft_wrapped_ = false;
      } else {
        stopped = !word(run);
      }
      i = j;
    }
    // Every line of a text with line breaks ends by moving to the next row,
    // the last one included, also when printing stopped inside it.
    if (had_break) newRow();
    if (stopped) break;
  }
  return result();
}

} // namespace

PrintResult Window::print(const Segment& segment, const PrintOptions& options) const noexcept {
  Printer printer(*this, segment, options);
  switch (options.wrap) {
  case WrapMode::grapheme: return printer.graphemes(segment.text);
  case WrapMode::none: return printer.noWrap(segment.text);
  case WrapMode::word: return printer.words(segment.text);
  }
  return printer.result();
}

} // namespace tolvik::host
