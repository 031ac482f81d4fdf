#pragma once
// The editor's word motions over a list of lines, shared by the bodies of
// file and terminal panes and by the one-line tag. Line feeds are not
// characters: a motion that runs past a line's end goes on at the start of
// the next line. Columns are byte indexes, but a step of one position
// steps over a whole character and every result lands on the start of
// one (utf8_steps.h).
//
// A line list is anything with `size()` and `line(n)`: a plain span of
// lines (`SpanLines`), or a pane's `EditLines`, which makes the lines of a
// terminal pane only when a motion reaches them.

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>

#include "workspace/text/utf8_steps.h"

namespace tolvik::workspace {

enum class CharClass : std::uint8_t { word = 0, punctuation = 1, blank = 2 };

struct TextPos {
  std::uint64_t line = 0;
  std::uint64_t col = 0;
  friend constexpr bool operator==(TextPos, TextPos) noexcept = default;
};

template <class Lines>
concept LineList = requires(Lines& lines, std::uint64_t n) {
  { lines.size() } -> std::convertible_to<std::uint64_t>;
  { lines.line(n) } -> std::convertible_to<std::string_view>;
};

struct SpanLines {
  std::span<const std::string_view> lines;
  std::uint64_t size() const noexcept { return lines.size(); }
  std::string_view line(std::uint64_t n) const noexcept {
    return n < lines.size() ? lines[n] : std::string_view{};
  }
};

// Blank: tab, line feed, carriage return, space. Word: ASCII letters,
// digits, "_". Everything else (bytes of 0x80 and above too) is
// punctuation; with `big` every non-blank byte is a word byte.
constexpr CharClass charClass(char c, bool big) noexcept {
  const auto b = static_cast<unsigned char>(c);
  if (b == '\t' || b == '\n' || b == '\r' || b == ' ') return CharClass::blank;
  if (big) return CharClass::word;
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_')
    return CharClass::word;
  return CharClass::punctuation;
}

// The first byte that is neither space nor tab; the line's length when
// there is none (0 on an empty line).
std::uint64_t firstNonBlankCol(std::string_view line) noexcept;

// Where an up or down move to `line` lands for cell column `cell` (as the
// line is drawn, a wide character two cells, a tab to its stop): the first
// byte of the character on that cell, the last character when the line is
// shorter.
std::uint64_t byteAtColumn(std::string_view line, std::uint32_t cell) noexcept;

namespace motion_detail {

template <LineList Lines> CharClass classAt(Lines& lines, TextPos p, bool big) noexcept {
  const std::string_view s = lines.line(p.line);
  return p.col < s.size() ? charClass(s[p.col], big) : CharClass::blank;
}

// Every motion's result lands on the first byte of a character of a line
// that exists.
template <LineList Lines> TextPos clamp(Lines& lines, TextPos p) noexcept {
  const std::uint64_t count = lines.size();
  if (p.line >= count) return {count == 0 ? 0 : count - 1, 0};
  const std::string_view s = lines.line(p.line);
  if (s.empty()) return {p.line, 0};
  return {p.line, sequenceStart(s, p.col < s.size() - 1 ? p.col : s.size() - 1)};
}

} // namespace motion_detail

template <LineList Lines> TextPos nextWordStart(Lines& lines, TextPos pos, bool big) noexcept {
  using namespace motion_detail;
  const std::uint64_t count = lines.size();
  if (pos.line >= count) return clamp(lines, pos);
  std::uint64_t line = pos.line;
  std::uint64_t col = pos.col;
  std::string_view s = lines.line(line);
  if (col < s.size() && charClass(s[col], big) != CharClass::blank) {
    const CharClass run = charClass(s[col], big);
    while (col < s.size() && charClass(s[col], big) == run) ++col;
  }
  for (;;) {
    while (col < s.size() && charClass(s[col], big) == CharClass::blank) ++col;
    if (col < s.size() || line + 1 >= count) break;
    ++line;
    col = 0;
    s = lines.line(line);
  }
  return clamp(lines, {line, col});
}

template <LineList Lines> TextPos previousWordStart(Lines& lines, TextPos pos, bool big) noexcept {
  using namespace motion_detail;
  const std::uint64_t count = lines.size();
  if (count == 0) return {0, 0};
  if (pos.line >= count) return clamp(lines, pos);
  TextPos p = pos;
  if (p.col == 0) {
    if (p.line == 0) return clamp(lines, pos);
    --p.line;
    p.col = lines.line(p.line).size();
  } else {
    p.col = previousSequence(lines.line(p.line), p.col);
  }
  while (classAt(lines, p, big) == CharClass::blank) {
    if (p.col > 0) {
      const std::uint64_t len = lines.line(p.line).size();
      p.col = p.col > len ? len : p.col - 1;
    } else if (p.line > 0) {
      --p.line;
      p.col = lines.line(p.line).size();
    } else {
      return {0, 0};
    }
  }
  const std::string_view s = lines.line(p.line);
  const CharClass run = charClass(s[p.col], big);
  while (p.col > 0 && charClass(s[p.col - 1], big) == run) --p.col;
  return clamp(lines, p);
}

template <LineList Lines> TextPos wordEnd(Lines& lines, TextPos pos, bool big) noexcept {
  using namespace motion_detail;
  const std::uint64_t count = lines.size();
  if (pos.line >= count) return clamp(lines, pos);
  TextPos p = pos;
  if (p.col >= lines.line(p.line).size()) {
    if (p.line + 1 < count) p = {p.line + 1, 0};
  } else {
    p.col = sequenceEnd(lines.line(p.line), p.col);
  }
  for (;;) {
    const std::string_view s = lines.line(p.line);
    while (p.col < s.size() && charClass(s[p.col], big) == CharClass::blank) ++p.col;
    if (p.col < s.size() || p.line + 1 >= count) break;
    p = {p.line + 1, 0};
  }
  const std::string_view s = lines.line(p.line);
  if (p.col < s.size()) {
    const CharClass run = charClass(s[p.col], big);
    while (p.col + 1 < s.size() && charClass(s[p.col + 1], big) == run) ++p.col;
  }
  return clamp(lines, p);
}

template <LineList Lines> TextPos firstNonBlank(Lines& lines, std::uint64_t line) noexcept {
  return {line, firstNonBlankCol(lines.line(line))};
}

} // namespace tolvik::workspace
