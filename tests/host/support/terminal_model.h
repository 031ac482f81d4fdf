#pragma once
// A small model of the host terminal for checking what the renderer writes.
// It knows exactly the sequences the renderer generates (cursor moves, SGR,
// OSC 8, 22 and 66, graphics commands, the mode and shape switches) and keeps
// a grid of cells the way a terminal would: a wide character that does not
// fit the rest of a row wraps, writing into half of a wide character blanks
// the other half, and the last column leaves a pending wrap. Anything else
// (a control byte outside those sequences, ill-formed UTF-8, a C1 code
// point, a string terminated by BEL) is recorded as a fault: a real terminal
// would have acted on it. Header-only so that fuzz targets can use it too.

#include "host/grapheme.h"
#include "host/utf8.h"
#include "host/width.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::host::testing {

class TerminalModel {
public:
  TerminalModel(std::uint16_t cols, std::uint16_t rows, WidthMethod method)
      : cols_(cols), rows_(rows), method_(method), cells_(std::size_t{cols} * rows) {}

  // Feeds bytes; faults are collected in `faults()`.
  void feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        i = escape(bytes, i);
      } else if (b == '\r') {
        col_ = 0;
        pending_wrap_ = false;
        ++i;
      } else if (b == '\n') {
        lineFeed();
        ++i;
      } else if (b < 0x20 || b == 0x7f) {
        fault("control byte " + std::to_string(b) + " in text");
        ++i;
      } else {
        std::size_t end = i;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x20 &&
               static_cast<unsigned char>(bytes[end]) != 0x7f)
          ++end;
        text(bytes.substr(i, end - i), 0);
        i = end;
      }
    }
  }

  const std::vector<std::string>& faults() const { return faults_; }
  // The text shown at a cell; "" for the second column of a wide character.
  const std::string& cell(std::uint16_t col, std::uint16_t row) const { return at(col, row).text; }
  std::uint16_t cursorRow() const { return row_; }
  std::uint16_t cursorCol() const { return col_; }

private:
  struct Cell {
    std::string text = " ";
    bool continuation = false;
  };

  Cell& at(std::uint16_t col, std::uint16_t row) { return cells_[std::size_t{row} * cols_ + col]; }
  const Cell& at(std::uint16_t col, std::uint16_t row) const {
    return cells_[std::size_t{row} * cols_ + col];
  }
  void fault(std::string what) { faults_.push_back(std::move(what)); }

  void lineFeed() {
    pending_wrap_ = false;
    if (row_ + 1 >= rows_) fault("scrolled");
    else ++row_;
  }

  // Clears whichever wide character overlaps the cell.
  void unlink(std::uint16_t col, std::uint16_t row) {
    if (at(col, row).continuation) {
      for (int c = col - 1; c >= 0; --c) {
        Cell& head = at(static_cast<std::uint16_t>(c), row);
        const bool was_continuation = head.continuation;
        head = Cell{};
        if (!was_continuation) break;
      }
    }
    for (std::uint16_t c = static_cast<std::uint16_t>(col + 1); c < cols_ && at(c, row).continuation; ++c)
      at(c, row) = Cell{};
  }

  void putCluster(std::string_view cluster, std::uint32_t w) {
    if (cols_ == 0 || rows_ == 0) return;
    if (w == 0) { // joins the character before it
      if (col_ > 0) at(static_cast<std::uint16_t>(col_ - 1), row_).text += cluster;
      return;
    }
    if (pending_wrap_ || col_ + w > cols_) {
      if (!pending_wrap_) fault("wide character wrapped at column " + std::to_string(col_));
      col_ = 0;
      lineFeed();
    }
    if (w > cols_) {
      fault("character wider than the screen");
      return;
    }
    for (std::uint32_t k = 0; k < w; ++k) unlink(static_cast<std::uint16_t>(col_ + k), row_);
    at(col_, row_) = Cell{std::string(cluster), false};
    for (std::uint32_t k = 1; k < w; ++k) at(static_cast<std::uint16_t>(col_ + k), row_) = Cell{"", true};
    if (col_ + w >= cols_) {
      col_ = static_cast<std::uint16_t>(cols_ - 1);
      pending_wrap_ = true;
    } else {
      col_ = static_cast<std::uint16_t>(col_ + w);
    }
  }

  // Printable text; `width` > 0 forces the width of each cluster (OSC 66).
  void text(std::string_view run, std::uint32_t width) {
    if (!isPrintableText(run)) {
      fault("unprintable text");
      return;
    }
    GraphemeIterator clusters(run);
    while (const auto g = clusters.next()) putCluster(*g, width > 0 ? width : stringWidth(*g, method_));
  }

  static std::uint32_t number(std::string_view digits, std::uint32_t fallback) {
    if (digits.empty()) return fallback;
    std::uint32_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return fallback;
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return n;
  }

  // Returns the offset after the sequence that starts at bytes[i] (an ESC).
  std::size_t escape(std::string_view bytes, std::size_t i) {
    if (i + 1 >= bytes.size()) {
      fault("lone ESC at the end");
      return bytes.size();
    }
    const char kind = bytes[i + 1];
    if (kind == 'M') {
      pending_wrap_ = false;
      if (row_ > 0) --row_;
      return i + 2;
    }
    if (kind == '[') return csi(bytes, i + 2);
    if (kind == ']' || kind == '_') return string(bytes, i + 2, kind);
    fault(std::string("unknown ESC ") + kind);
    return i + 2;
  }

  std::size_t csi(std::string_view bytes, std::size_t start) {
    std::size_t end = start;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x20 &&
           static_cast<unsigned char>(bytes[end]) < 0x40)
      ++end;
    if (end >= bytes.size() || static_cast<unsigned char>(bytes[end]) < 0x40 ||
        static_cast<unsigned char>(bytes[end]) > 0x7e) {
      fault("malformed CSI");
      return end;
    }
    const std::string_view params = bytes.substr(start, end - start);
    switch (bytes[end]) {
    case 'H': {
      const std::size_t semi = params.find(';');
      const std::uint32_t r = number(params.substr(0, semi), 1);
      const std::uint32_t c = semi == std::string_view::npos ? 1 : number(params.substr(semi + 1), 1);
      row_ =
          static_cast<std::uint16_t>(std::min<std::uint32_t>(std::max(r, 1u), rows_) - (rows_ > 0 ? 1 : 0));
      col_ =
          static_cast<std::uint16_t>(std::min<std::uint32_t>(std::max(c, 1u), cols_) - (cols_ > 0 ? 1 : 0));
      pending_wrap_ = false;
      break;
    }
    case 'C':
      col_ = static_cast<std::uint16_t>(
          std::min<std::uint32_t>(col_ + number(params, 1), cols_ > 0 ? cols_ - 1u : 0));
      pending_wrap_ = false;
      break;
    case 'J':
      for (std::size_t k = std::size_t{row_} * cols_ + col_; k < cells_.size(); ++k) cells_[k] = Cell{};
      break;
    case 'm':
    case 'h':
    case 'l':
    case 'q': break; // attributes, modes, shapes, extra cursors
    default: fault(std::string("unknown CSI final ") + bytes[end]);
    }
    return end + 1;
  }

  // OSC or APC up to ST; its content must be printable.
  std::size_t string(std::string_view bytes, std::size_t start, char kind) {
    const std::size_t st = bytes.find("\x1b\\", start);
    const std::size_t end = st == std::string_view::npos ? bytes.size() : st;
    const std::string_view content = bytes.substr(start, end - start);
    if (st == std::string_view::npos) fault("unterminated string");
    if (!isPrintableText(content)) fault("unprintable string content");
    if (kind == ']' && content.substr(0, 3) == "66;") {
      // "66;" metadata ";" text: the text takes w × s columns.
      const std::size_t semi = content.find(';', 3);
      if (semi != std::string_view::npos) {
        const std::string_view meta = content.substr(3, semi - 3);
        std::uint32_t w = 1;
        std::uint32_t s = 1;
        std::size_t pos = 0;
        while (pos <= meta.size()) {
          const std::size_t colon = std::min(meta.find(':', pos), meta.size());
          const std::string_view kv = meta.substr(pos, colon - pos);
          if (kv.substr(0, 2) == "w=") w = number(kv.substr(2), 1);
          if (kv.substr(0, 2) == "s=") s = number(kv.substr(2), 1);
          pos = colon + 1;
        }
        if (isPrintableText(content.substr(semi + 1))) putCluster(content.substr(semi + 1), w * s);
      }
    }
    return st == std::string_view::npos ? bytes.size() : st + 2;
  }

  std::uint16_t cols_;
  std::uint16_t rows_;
  WidthMethod method_;
  std::vector<Cell> cells_;
  std::uint16_t row_ = 0;
  std::uint16_t col_ = 0;
  bool pending_wrap_ = false;
  std::vector<std::string> faults_;
};

} // namespace tolvik::host::testing
