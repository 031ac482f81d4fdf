// The cursor carried onto another screen: its place, style, wrap,
// protection, semantic content and shape taken over with this screen's own
// pin and no link; and, when this screen's page cannot store the style,
// nothing of the cursor changed and the error returned.
#include "screen/screen.h"

#include "support/cursor_checks.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace tolvik::screen {
namespace {

using testing::expectSound;

Screen makeScreen(Allocator& alloc) {
  auto made = Screen::init(alloc, {0, 0, 10, 5, {}});
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

// A cursor of another screen at (9, 3) with every copied field changed.
struct Source {
  Screen screen = makeScreen(heapAllocator());
  Source() {
    Cursor& c = screen.cursor;
    c.style.set(Style::bold, true);
    c.style.fg_color = Style::Color::palette(1);
    EXPECT_TRUE(screen.manualStyleUpdate().has_value());
    c.pending_wrap = true;
    c.protected_ = true;
    c.semantic_content = SemanticContent::input;
    c.semantic_content_clear_eol = true;
    c.cursor_style = CursorStyle::bar;
    screen.cursorAbsolute(9, 3);
  }
  ~Source() { screen.deinit(); }
};

TEST(ScreenCursorCopy, TakesTheOtherCursorWithItsOwnPinAndNoLink) {
  Source src;
  Screen s = makeScreen(heapAllocator());
  ASSERT_TRUE(s.startHyperlink("http://example.com/", std::nullopt).has_value());
  ASSERT_NE(s.cursor.hyperlink_id, 0);

  ASSERT_TRUE(s.cursorCopy(src.screen.cursor).has_value());
  const Cursor& c = s.cursor;
  EXPECT_EQ(c.x, 9);
  EXPECT_EQ(c.y, 3);
  EXPECT_EQ(c.style, src.screen.cursor.style);
  EXPECT_TRUE(c.pending_wrap);
  EXPECT_TRUE(c.protected_);
  EXPECT_EQ(c.semantic_content, SemanticContent::input);
  EXPECT_TRUE(c.semantic_content_clear_eol);
  EXPECT_EQ(c.cursor_style, CursorStyle::bar);
  EXPECT_EQ(c.hyperlink_id, 0);
  EXPECT_EQ(c.hyperlink, nullptr);
  // Stored in this screen's page, under this screen's pin.
  const Page& page = c.page_pin->node->page;
  ASSERT_NE(c.style_id, 0);
  EXPECT_EQ(page.styleOf(c.style_id), c.style);
  EXPECT_NE(c.page_pin, src.screen.cursor.page_pin);
  expectSound(s);
  s.deinit();
}

TEST(ScreenCursorCopy, AStyleThePageCannotHoldChangesNothing) {
  Source src;
  // Exactly the allocations of making the screen; growing a page fails.
  FailingAllocator probe(heapAllocator(), std::numeric_limits<std::size_t>::max());
  makeScreen(probe).deinit();
  FailingAllocator alloc(heapAllocator(), probe.allocations());
  Screen s = makeScreen(alloc);

  s.cursor.style.set(Style::italic, true);
  ASSERT_TRUE(s.manualStyleUpdate().has_value());
  const std::uint16_t italic = s.cursor.style_id;
  Page& page = s.cursor.page_pin->node->page;
  ASSERT_TRUE(page.styles.use(page.base(), italic)); // a printed cell's reference
  for (std::uint32_t i = 0;; ++i) {
    Style other;
    other.bg_color = Style::Color::rgb({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7});
    if (!page.styles.add(page.base(), other)) break;
    ASSERT_LT(i, 0x10000u);
  }
  s.cursorAbsolute(2, 1);

  const Result<void> copied = s.cursorCopy(src.screen.cursor);
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error(), Error::OutOfMemory);
  const Cursor& c = s.cursor;
  EXPECT_EQ(c.x, 2);
  EXPECT_EQ(c.y, 1);
  EXPECT_EQ(c.style_id, italic);
  EXPECT_EQ(c.style.flags, Style::italic);
  EXPECT_FALSE(c.pending_wrap);
  EXPECT_FALSE(c.protected_);
  EXPECT_EQ(c.semantic_content, SemanticContent::output);
  EXPECT_FALSE(c.semantic_content_clear_eol);
  EXPECT_EQ(c.cursor_style, CursorStyle::block);
  expectSound(s);
  s.deinit();
}

} // namespace
} // namespace tolvik::screen
