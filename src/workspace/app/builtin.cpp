/*
 * Decides what a piece of executed or looked-at text means, without keeping state or allocating.
 * Executed text is trimmed and compared with a fixed word table, while looked-at text is split
 * into a path and a line number, and paths can then be asked for their directory or for an image
 * ending. Returned views point into the caller's text, or at a literal, so that text must outlive
 * them.
 */
#include "workspace/app/builtin.h"

#include <array>
#include <cctype>

namespace tolvik::workspace {

namespace {

struct Word {
  std::string_view text;
  Builtin builtin;
};

// Tested in this order; the first equal word wins.
constexpr std::array<Word, 9> kWords{{
    {"Kill", Builtin::kill},
    {"Newcol", Builtin::newcol},
    {"Tutor", Builtin::tutor},
    {"Debug", Builtin::debug},
    {"Colors", Builtin::colors},
    {"NextColor", Builtin::next_color},
    {"Save", Builtin::save},
    {"Del", Builtin::del},
    {"Delcol", Builtin::delcol},
}};

// Entries must be lower case: hasImageEnding folds only the path's letters, so ".PNG" here would
// never match.
constexpr std::array<std::string_view, 13> kImageEndings{
    ".png", ".jpg", ".jpeg", ".jpe", ".bmp", ".tga", ".gif", ".psd", ".hdr", ".pic", ".pnm", ".ppm", ".pgm"};

bool isTrimmed(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
char foldAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

std::string_view trimText(std::string_view text) noexcept {
  while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

Builtin parseBuiltin(TextCommand command, std::string_view text) noexcept {
  if (command != TextCommand::execute) return Builtin::none;
  const std::string_view word = trimText(text);
  if (word.empty()) return Builtin::none;
  // The whole trimmed text must match, case included: " Kill " is the builtin, but "kill" and
  // "Kill x" are commands.
  for (const Word& w : kWords)
    if (w.text == word) return w.builtin;
  return Builtin::command;
}

LookTarget splitLineSuffix(std::string_view text) noexcept {
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos;
       colon = text.find(':', colon + 1)) {
    std::size_t end = colon + 1;
    while (end < text.size() && isDigit(text[end])) ++end;
    if (end == colon + 1) continue;
    // "a.c:12:5" yields "a.c" and 12, dropping the rest; "a:1b:3" fails here at the first colon
    // and yields "a:1b" and 3.
    if (end != text.size() && text[end] != ':') continue;
    std::uint64_t line = 0;
    bool overflow = false;
    for (std::size_t i = colon + 1; i < end; ++i) {
      const auto digit = static_cast<std::uint64_t>(text[i] - '0');
      // Checked before multiplying, since unsigned arithmetic would wrap silently; UINT64_MAX
      // itself still passes.
      if (line > (UINT64_MAX - digit) / 10) {
        overflow = true;
        break;
      }
      line = line * 10 + digit;
    }
    if (overflow) return {text, 0}; // no line: the whole text is the path
    return {text.substr(0, colon), line};
  }
  return {text, 0};
}

std::string_view directoryOf(std::string_view path) noexcept {
  const std::size_t slash = path.rfind('/');
  // For "/etc" the part before the slash would be empty, so the root is returned instead.
  if (slash == std::string_view::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

bool hasImageEnding(std::string_view path) noexcept {
  for (const std::string_view ending : kImageEndings) {
    if (path.size() < ending.size()) continue;
    const std::string_view tail = path.substr(path.size() - ending.size());
    bool equal = true;
    for (std::size_t i = 0; i < ending.size() && equal; ++i) equal = foldAscii(tail[i]) == ending[i];
    if (equal) return true;
  }
  return false;
}

std::size_t stripControls(std::string_view text, char* out) noexcept {
  std::size_t kept = 0;
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and get dropped as controls
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F) continue;
    out[kept++] = c;
  }
  return kept;
}

} // namespace tolvik::workspace
