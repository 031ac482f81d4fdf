#pragma once
// Checks shared by the cursor, style, hyperlink, grapheme and scrolling
// tests: the cursor invariants, every page and the list passing their own
// checks, the cursor's ids live in the page of its pin and naming what the
// cursor holds; rows read back as text; log lines captured.
#include "core/log.h"
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvik::screen::testing {

inline std::string_view bytesView(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Everything a cursor operation must leave true.
inline void expectSound(const Screen& s) {
  s.assertIntegrity();
  EXPECT_TRUE(s.pages.verifyIntegrity().has_value());
  for (const PageListNode* n = s.pages.first; n != nullptr; n = n->next)
    EXPECT_TRUE(n->page.verifyIntegrity(heapAllocator()).has_value());
  const Page& page = s.cursor.page_pin->node->page;
  if (s.cursor.style_id != 0) {
    EXPECT_TRUE(page.styles.isLive(page.base(), s.cursor.style_id));
    EXPECT_EQ(page.styleOf(s.cursor.style_id), s.cursor.style);
  } else {
    // Only a failed re-make leaves a stored style without an id, and that
    // path logs and falls back to the default style.
    EXPECT_TRUE(s.cursor.style.isDefault());
  }
  if (s.cursor.hyperlink_id != 0) {
    ASSERT_NE(s.cursor.hyperlink, nullptr);
    EXPECT_TRUE(page.hyperlink_set.isLive(page.base(), s.cursor.hyperlink_id));
    const HyperlinkEntry& entry = page.hyperlinkEntry(s.cursor.hyperlink_id);
    EXPECT_EQ(bytesView(page.string(entry.uri)), bytesView(s.cursor.hyperlink->uri));
  } else {
    EXPECT_EQ(s.cursor.hyperlink, nullptr);
  }
}

// The code points of a row of the active area, a blank cell as '.'.
inline std::u32string activeRowText(const Screen& s, std::uint32_t y) {
  const auto p = s.pages.pin({PointTag::active, 0, y});
  EXPECT_TRUE(p.has_value());
  std::u32string text;
  if (!p) return text;
  const Page& page = p->node->page;
  for (const Cell& c : page.getCells(page.getRow(p->y)))
    text.push_back(c.codepoint() == 0 ? U'.' : static_cast<char32_t>(c.codepoint()));
  return text;
}

// The same for a row counted from the first row of the list.
inline std::u32string screenRowText(const Screen& s, std::uint32_t y) {
  const auto p = s.pages.pin({PointTag::screen, 0, y});
  EXPECT_TRUE(p.has_value());
  std::u32string text;
  if (!p) return text;
  const Page& page = p->node->page;
  for (const Cell& c : page.getCells(page.getRow(p->y)))
    text.push_back(c.codepoint() == 0 ? U'.' : static_cast<char32_t>(c.codepoint()));
  return text;
}

// Fills every row of the active area with one letter per row ('a' on row
// 0), so moved rows can be told apart.
inline void letterRows(Screen& s) {
  for (std::uint32_t y = 0; y < s.pages.rows; ++y) {
    const auto p = s.pages.pin({PointTag::active, 0, y});
    ASSERT_TRUE(p.has_value());
    Page& page = p->node->page;
    for (Cell& c : page.getCells(page.getRow(p->y))) c = Cell::init(U'a' + y);
  }
}

class LogCapture {
public:
  LogCapture() {
    setLogPathForTesting("/dev/null");
    setLogSinkForTesting(&LogCapture::sink, this);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { setLogSinkForTesting(nullptr, nullptr); }

  const std::vector<std::string>& lines() const { return lines_; }
  bool contains(std::string_view line) const {
    for (const std::string& l : lines_)
      if (l == line) return true;
    return false;
  }

private:
  static void sink(void* self, std::string_view line) {
    static_cast<LogCapture*>(self)->lines_.emplace_back(line);
  }
  std::vector<std::string> lines_;
};

} // namespace tolvik::screen::testing
