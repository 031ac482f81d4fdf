#pragma once
// Rows of a page list as short texts, so reflow and resize cases read as
// tables. A row is "text|flags":
//
//   text   one cell per character; a wide character (CJK here) takes two
//          cells, its spacer tail implied; '»' is a spacer head; '_' is an
//          empty cell (code point 0); '#' a background-only blank
//   flags  w wrap, c wrap_continuation, p prompt, q prompt_continuation
//
// Rendering trims trailing empty cells, so "ab" and "ab__" read the same.
#include "screen/page_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik::screen::row_text {

inline constexpr char32_t kSpacerHeadMark = U'\u00BB';

// The test's own width rule: the CJK blocks are wide, everything else narrow.
inline bool isWide(char32_t cp) {
  return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF);
}

inline std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < n; ++k)
      cp = cp << 6 | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

inline std::string encode(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

// Writes a row spec into row y of a page whose row is blank.
inline void writeRow(Page& page, std::uint16_t y, std::string_view spec) {
  const std::size_t bar = spec.rfind('|');
  const std::string_view text = bar == std::string_view::npos ? spec : spec.substr(0, bar);
  const std::string_view flags = bar == std::string_view::npos ? std::string_view{} : spec.substr(bar + 1);
  Row* row = page.getRow(y);
  std::uint16_t x = 0;
  for (char32_t cp : decode(text)) {
    ASSERT_LT(x, page.size.cols) << spec;
    Cell* c = page.getRowAndCell(x, y).cell;
    if (cp == kSpacerHeadMark) {
      c->setWide(Wide::spacer_head);
    } else if (cp == U'_') {
      *c = Cell{};
    } else if (cp == U'#') {
      *c = *Cell::fromBgColor(Style::Color::palette(4));
    } else if (isWide(cp)) {
      ASSERT_LT(x + 1, page.size.cols) << spec;
      c->setCodepoint(cp);
      c->setWide(Wide::wide);
      x = static_cast<std::uint16_t>(x + 1);
      page.getRowAndCell(x, y).cell->setWide(Wide::spacer_tail);
    } else {
      c->setCodepoint(cp);
    }
    x = static_cast<std::uint16_t>(x + 1);
  }
  for (char f : flags) {
    switch (f) {
    case 'w': row->setWrap(true); break;
    case 'c': row->setWrapContinuation(true); break;
    case 'p': row->setSemanticPrompt(SemanticPrompt::prompt); break;
    case 'q': row->setSemanticPrompt(SemanticPrompt::prompt_continuation); break;
    default: ADD_FAILURE() << "unknown flag in " << spec;
    }
  }
}

inline std::string renderRow(const Page& page, std::uint16_t y) {
  const Row* row = page.getRow(y);
  std::string text;
  std::size_t kept = 0; // length up to the last non-empty cell
  for (const Cell& c : page.getCells(row)) {
    if (c.wide() == Wide::spacer_tail) continue;
    const ContentTag tag = c.contentTag();
    if (tag == ContentTag::bg_color_palette || tag == ContentTag::bg_color_rgb) {
      text += '#';
    } else if (c.wide() == Wide::spacer_head) {
      text += encode(kSpacerHeadMark);
    } else if (c.codepoint() == 0) {
      text += '_';
      continue;
    } else {
      text += encode(c.codepoint());
    }
    kept = text.size();
  }
  text.resize(kept);
  std::string flags;
  if (row->wrap()) flags += 'w';
  if (row->wrapContinuation()) flags += 'c';
  if (row->semanticPrompt() == SemanticPrompt::prompt) flags += 'p';
  if (row->semanticPrompt() == SemanticPrompt::prompt_continuation) flags += 'q';
  return flags.empty() ? text : text + "|" + flags;
}

// Every row of the list, from the first.
inline std::vector<std::string> render(const PageList& list) {
  std::vector<std::string> out;
  for (const PageListNode* n = list.first; n != nullptr; n = n->next) {
    for (std::uint16_t y = 0; y < n->page.size.rows; ++y) out.push_back(renderRow(n->page, y));
  }
  return out;
}

// Writes specs into the list's rows from its first row on.
inline void writeRows(PageList& list, const std::vector<std::string>& specs) {
  std::uint32_t i = 0;
  for (PageListNode* n = list.first; n != nullptr && i < specs.size(); n = n->next) {
    for (std::uint16_t y = 0; y < n->page.size.rows && i < specs.size(); ++y, ++i)
      writeRow(n->page, y, specs[i]);
  }
  ASSERT_EQ(i, specs.size()) << "more specs than rows";
}

// Lays logical lines out at `cols` as a terminal prints them: a wide
// character that does not fit the last column leaves a spacer head there.
inline std::vector<std::string> layout(const std::vector<std::u32string>& lines, std::uint16_t cols) {
  std::vector<std::string> rows;
  for (const std::u32string& line : lines) {
    std::string text;
    std::uint16_t x = 0;
    bool cont = false;
    const auto endRow = [&](bool wrap) {
      std::string flags = std::string(wrap ? "w" : "") + (cont ? "c" : "");
      rows.push_back(flags.empty() ? text : text + "|" + flags);
      text.clear();
      x = 0;
      cont = wrap;
    };
    for (char32_t cp : line) {
      const std::uint16_t w = isWide(cp) ? 2 : 1;
      if (x + w > cols) {
        if (w == 2 && x + 1 == cols) text += encode(kSpacerHeadMark);
        endRow(true);
      }
      text += encode(cp);
      x = static_cast<std::uint16_t>(x + w);
    }
    endRow(false);
  }
  return rows;
}

} // namespace tolvik::screen::row_text
