// The cursor's style in its page: the default style is never stored, one
// reference however often the same style is made current; a full set grows
// the page, a set that only needs a rehash is rebuilt at the same capacity,
// a set at its largest capacity (or a style whose count is at its limit)
// splits the page; a style that cannot be stored in the page the cursor
// moves into is logged and dropped.
#include "screen/screen.h"

#include "support/cursor_checks.h"
#include "support/screen_builder.h"

#include <gtest/gtest.h>

namespace tolvik::screen {
namespace {

using testing::expectSound;
using testing::ScreenBuilder;

Style colour(std::uint32_t i) {
  Style s;
  s.fg_color = Style::Color::rgb({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                  static_cast<std::uint8_t>(i >> 16 | 0x80)});
  return s;
}

// Stores distinct styles in the page's set until it refuses one; each keeps
// a reference nothing else holds.
void fillStyles(Page& page) {
  for (std::uint32_t i = 1;; ++i) {
    if (!page.styles.add(page.base(), colour(i))) return;
  }
}

std::uint16_t refs(const Screen& s) {
  const Page& page = s.cursor.page_pin->node->page;
  return page.styles.refCount(page.base(), s.cursor.style_id);
}

std::size_t nodeCount(const PageList& l) {
  std::size_t n = 0;
  for (const PageListNode* node = l.first; node != nullptr; node = node->next) ++n;
  return n;
}

TEST(ScreenStyle, DefaultIsNeverStoredAndRepeatsHoldOneReference) {
  ScreenBuilder b(10, 4);
  Screen& s = b.screen;
  Page& page = s.cursor.page_pin->node->page;
  ASSERT_TRUE(s.manualStyleUpdate().has_value());
  EXPECT_EQ(s.cursor.style_id, 0);
  EXPECT_EQ(page.styles.living, 0u);

  s.cursor.style = colour(1);
  ASSERT_TRUE(s.manualStyleUpdate().has_value());
  ASSERT_TRUE(s.manualStyleUpdate().has_value());
  EXPECT_NE(s.cursor.style_id, 0);
  EXPECT_EQ(refs(s), 1);
  EXPECT_EQ(page.styles.living, 1u);

  s.cursor.style = Style{}; // SGR 0
  ASSERT_TRUE(s.manualStyleUpdate().has_value());
  EXPECT_EQ(s.cursor.style_id, 0);
  EXPECT_EQ(page.styles.living, 0u);
  expectSound(s);
}

TEST(ScreenStyle, AFullSetGrowsThePage) {
  ScreenBuilder b(20, 10);
  Screen& s = b.screen;
  // Every cell its own style until the set is full.
  std::uint32_t stored = 0;
  for (std::uint16_t y = 0; y < 10; ++y) {
    for (std::uint16_t x = 0; x < 20; ++x) {
      Page& page = b.page(y);
      auto id = page.styles.add(page.base(), colour(stored + 1));
      if (!id) break;
      b.cell(y, x)->setStyleId(*id);
      b.row(y)->setStyled(true);
      ++stored;
    }
  }
  const std::uint16_t styles_before = b.page(0).capacity.styles;
  s.cursor.style = colour(100'000);
  s.cursorAbsolute(4, 6);

  ASSERT_TRUE(s.manualStyleUpdate().has_value());
  const Page& page = s.cursor.page_pin->node->page;
  EXPECT_EQ(page.capacity.styles, 2 * styles_before);
  EXPECT_EQ(refs(s), 1);
  EXPECT_EQ(page.styles.living, stored + 1);
  EXPECT_EQ(page.styleOf(b.cell(0, 0)->styleId()), colour(1)); // the cells kept theirs
  expectSound(s);
}

TEST(ScreenStyle, ASetThatNeedsARehashIsRebuiltAtTheSameCapacity) {
  ScreenBuilder b(10, 4);
  Screen& s = b.screen;
  Page& page = s.cursor.page_pin->node->page;
  for (std::uint32_t i = 1; page.styles.next_id < page.styles.capacity(); ++i)
    ASSERT_TRUE(page.styles.add(page.base(), colour(i)).has_value());
  // Most ids die, the last one stays live: the ids are used up while few
  // of them are live.
  const std::uint16_t last = static_cast<std::uint16_t>(page.styles.next_id - 1);
  for (std::uint16_t id = 1; id < last; ++id) page.styles.release(page.base(), id);
  const PageListNode* old_node = s.cursor.page_pin->node;
  const Capacity cap = page.capacity;
  s.cursor.style = colour(100'000);

  ASSERT_TRUE(s.manualStyleUpdate().has_value());
  EXPECT_NE(s.cursor.page_pin->node, old_node);
  EXPECT_EQ(s.cursor.page_pin->node->page.capacity, cap);
  EXPECT_EQ(refs(s), 1);
  expectSound(s);
}

TEST(ScreenStyle, APageThatCannotGrowIsSplit) {
  struct Case {
    const char* name;
    bool largest_capacity; // else: the style's count is at its limit
  };
  const Case cases[] = {{"set at its largest capacity", true}, {"count at its limit", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenBuilder b(10, 10);
    Screen& s = b.screen;
    testing::letterRows(s);
    s.cursorAbsolute(3, 8);
    s.cursor.style = colour(100'000);
    if (c.largest_capacity) {
      while (s.cursor.page_pin->node->page.capacity.styles < 65535)
        ASSERT_TRUE(s.increaseCapacity(s.cursor.page_pin->node, CapacityField::styles).has_value());
      fillStyles(s.cursor.page_pin->node->page);
    } else {
      Page& page = s.cursor.page_pin->node->page;
      const std::uint16_t id = *page.styles.add(page.base(), s.cursor.style);
      while (page.styles.refCount(page.base(), id) < StyleSet::kMaxRefs)
        ASSERT_TRUE(page.styles.use(page.base(), id).has_value());
    }
    const PageListNode* old_node = s.cursor.page_pin->node;
    const std::uint16_t styles = old_node->page.capacity.styles;

    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    // The cursor's rows went to a new page after the old one.
    EXPECT_EQ(nodeCount(s.pages), 2u);
    EXPECT_EQ(s.cursor.page_pin->node, s.pages.last);
    EXPECT_EQ(s.pages.first->page.capacity.styles, styles); // not grown
    EXPECT_EQ(s.cursor.x, 3);
    EXPECT_EQ(s.cursor.y, 8);
    EXPECT_EQ(refs(s), 1);
    EXPECT_EQ(testing::activeRowText(s, 8), std::u32string(10, U'i'));
    expectSound(s);
  }
}

TEST(ScreenStyle, AStyleTheNewPageCannotHoldIsDropped) {
  // The last page holds one row and a full set at its largest capacity: it
  // can neither grow nor be split.
  ScreenBuilder b(10, 10, {9, 1});
  Screen& s = b.screen;
  PageListNode* last = s.pages.last;
  while (last->page.capacity.styles < 65535) last = *s.increaseCapacity(last, CapacityField::styles);
  fillStyles(last->page);
  s.cursor.style = colour(100'000);
  ASSERT_TRUE(s.manualStyleUpdate().has_value());

  testing::LogCapture log;
  s.cursorDown(9);
  EXPECT_TRUE(log.contains("[err] screen: failed to update style on cursor change err=error.OutOfSpace"));
  EXPECT_TRUE(s.cursor.style.isDefault());
  EXPECT_EQ(s.cursor.style_id, 0);
  EXPECT_EQ(s.pages.first->page.styles.living, 0u); // released in the page it left
  expectSound(s);
}

} // namespace
} // namespace tolvik::screen
