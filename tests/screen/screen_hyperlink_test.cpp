// The cursor's OSC 8 link: implicit and explicit ids, a start ending the
// link before it, a failed start giving its implicit number back, printed
// cells taking one reference each (and releasing the link they had), a
// count at its limit refused rather than wrapped, and full pages growing.
#include "screen/screen.h"

#include "support/cursor_checks.h"
#include "support/fail_once_allocator.h"
#include "support/screen_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvik::screen {
namespace {

using testing::bytesView;
using testing::expectSound;
using testing::ScreenBuilder;

std::uint16_t refs(const Screen& s, std::uint16_t id) {
  const Page& page = s.cursor.page_pin->node->page;
  return page.hyperlink_set.refCount(page.base(), id);
}

TEST(ScreenHyperlink, StartsTakeIdsAndEndTheLinkBefore) {
  ScreenBuilder b(20, 5);
  Screen& s = b.screen;
  ASSERT_TRUE(s.startHyperlink("https://a.example/", std::nullopt).has_value());
  ASSERT_NE(s.cursor.hyperlink_id, 0);
  EXPECT_EQ(s.cursor.hyperlink->tag, Hyperlink::IdTag::implicit);
  EXPECT_EQ(s.cursor.hyperlink->implicit_id, 0u);
  EXPECT_EQ(refs(s, s.cursor.hyperlink_id), 1);
  expectSound(s);

  // A second link without an id: the next number; the first is released
  // (its id may then be the second's).
  ASSERT_TRUE(s.startHyperlink("https://b.example/", std::nullopt).has_value());
  EXPECT_EQ(s.cursor.hyperlink->implicit_id, 1u);
  EXPECT_EQ(s.cursor.hyperlink_implicit_id, 2u);
  EXPECT_EQ(s.cursor.page_pin->node->page.hyperlink_set.living, 1u);
  expectSound(s);

  // Explicit ids, empty ones too, take no number.
  for (std::string_view id : {std::string_view("chapter-2"), std::string_view("")}) {
    ASSERT_TRUE(s.startHyperlink("https://c.example/", id).has_value());
    EXPECT_EQ(s.cursor.hyperlink->tag, Hyperlink::IdTag::explicit_);
    EXPECT_EQ(bytesView(s.cursor.hyperlink->explicit_id), id);
    const Page& page = s.cursor.page_pin->node->page;
    EXPECT_EQ(bytesView(page.string(page.hyperlinkEntry(s.cursor.hyperlink_id).explicit_id)), id);
    EXPECT_EQ(s.cursor.hyperlink_implicit_id, 2u);
    expectSound(s);
  }

  const std::uint16_t last = s.cursor.hyperlink_id;
  s.endHyperlink();
  EXPECT_EQ(s.cursor.hyperlink, nullptr);
  EXPECT_EQ(s.cursor.hyperlink_id, 0);
  EXPECT_EQ(refs(s, last), 0);
  s.endHyperlink(); // no link: nothing happens
  expectSound(s);
}

TEST(ScreenHyperlink, FailedStartGivesItsNumberBack) {
  // The record, the uri copy: each failure frees what was made.
  for (std::size_t failing = 0; failing < 2; ++failing) {
    SCOPED_TRACE(failing);
    testing::FailOnceAllocator alloc(heapAllocator());
    auto made = Screen::init(alloc, {1'000'000, 0, 20, 5, {}});
    ASSERT_TRUE(made.has_value());
    Screen s = std::move(*made);
    ASSERT_TRUE(s.startHyperlink("https://a.example/", std::nullopt).has_value());
    alloc.failIn(failing);
    auto failed = s.startHyperlink("https://b.example/", std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), Error::OutOfMemory);
    EXPECT_EQ(s.cursor.hyperlink_id, 0); // the first link ended all the same
    EXPECT_EQ(s.cursor.hyperlink_implicit_id, 1u);
    expectSound(s);
    ASSERT_TRUE(s.startHyperlink("https://c.example/", std::nullopt).has_value());
    EXPECT_EQ(s.cursor.hyperlink->implicit_id, 1u);
    s.deinit();
  }
}

TEST(ScreenHyperlink, PrintedCellsTakeOneReferenceEach) {
  ScreenBuilder b(120, 3);
  Screen& s = b.screen;
  s.cursorAbsolute(0, 1);
  ASSERT_TRUE(s.startHyperlink("https://a.example/", "a").has_value());
  const std::uint16_t a = s.cursor.hyperlink_id;
  for (std::uint16_t x = 0; x < 100; ++x) {
    s.cursorHorizontalAbsolute(x);
    ASSERT_TRUE(s.applyCursorHyperlink().has_value());
  }
  // The map held fewer cells than that: the page grew its link memory.
  Page& page = s.cursor.page_pin->node->page;
  EXPECT_GT(page.capacity.hyperlink_bytes, kStandardCapacity.hyperlink_bytes);
  EXPECT_EQ(refs(s, a), 101);
  EXPECT_EQ(page.hyperlink_map.count(page.base()), 100u);
  EXPECT_TRUE(s.cursor.page_row->hyperlink());
  // The same link again on the same cell counts nothing more.
  ASSERT_TRUE(s.applyCursorHyperlink().has_value());
  EXPECT_EQ(refs(s, a), 101);

  // Another link over cell 3 releases that cell's reference to the first.
  ASSERT_TRUE(s.startHyperlink("https://b.example/", std::nullopt).has_value());
  const std::uint16_t link_b = s.cursor.hyperlink_id;
  s.cursorHorizontalAbsolute(3);
  ASSERT_TRUE(s.applyCursorHyperlink().has_value());
  EXPECT_EQ(refs(s, a), 99); // 100 cells and the cursor, less the cursor and cell 3
  EXPECT_EQ(refs(s, link_b), 2);
  EXPECT_EQ(page.lookupHyperlink(s.cursor.page_cell), link_b);
  EXPECT_EQ(page.hyperlink_map.count(page.base()), 100u);
  expectSound(s);
}

TEST(ScreenHyperlink, AUriLongerThanTheStringMemoryGrowsIt) {
  ScreenBuilder b(20, 3);
  Screen& s = b.screen;
  const std::string uri = "https://example.com/" + std::string(5000, 'q');
  const std::string id(3000, 'i');
  ASSERT_TRUE(s.startHyperlink(uri, id).has_value());
  const Page& page = s.cursor.page_pin->node->page;
  EXPECT_GE(page.capacity.string_bytes, uri.size() + id.size());
  EXPECT_EQ(bytesView(page.string(page.hyperlinkEntry(s.cursor.hyperlink_id).uri)), uri);
  expectSound(s);
}

TEST(ScreenHyperlink, GrowingTheCursorPageKeepsItsLinkAndStyle) {
  ScreenBuilder b(20, 3);
  Screen& s = b.screen;
  s.cursorAbsolute(5, 2);
  ASSERT_TRUE(s.startHyperlink("https://a.example/", std::nullopt).has_value());
  const std::uint32_t number = s.cursor.hyperlink->implicit_id;
  Style style;
  style.set(Style::italic, true);
  s.cursor.style = style;
  ASSERT_TRUE(s.manualStyleUpdate().has_value());
  PageListNode* old_node = s.cursor.page_pin->node;

  auto grown = s.increaseCapacity(old_node, CapacityField::grapheme_bytes);
  ASSERT_TRUE(grown.has_value());
  EXPECT_EQ(s.cursor.page_pin->node, *grown);
  // The same implicit number: the link is the same one, in a new page.
  EXPECT_EQ(s.cursor.hyperlink->implicit_id, number);
  EXPECT_EQ(s.cursor.hyperlink_implicit_id, number + 1);
  EXPECT_EQ(refs(s, s.cursor.hyperlink_id), 1);
  EXPECT_EQ(s.cursor.style, style);
  EXPECT_EQ(s.cursor.x, 5);
  EXPECT_EQ(s.cursor.y, 2);
  expectSound(s);
}

TEST(ScreenHyperlink, ACountAtItsLimitIsRefused) {
  ScreenBuilder b(20, 3);
  Screen& s = b.screen;
  ASSERT_TRUE(s.startHyperlink("https://a.example/", std::nullopt).has_value());
  Page& page = s.cursor.page_pin->node->page;
  const std::uint16_t id = s.cursor.hyperlink_id;
  while (refs(s, id) < HyperlinkSet::kMaxRefs)
    ASSERT_TRUE(page.hyperlink_set.use(page.base(), id).has_value());

  auto applied = s.applyCursorHyperlink();
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), Error::OutOfSpace);
  EXPECT_EQ(refs(s, id), HyperlinkSet::kMaxRefs);
  EXPECT_FALSE(s.cursor.page_cell->hyperlink());
  EXPECT_EQ(page.hyperlink_map.count(page.base()), 0u);
  expectSound(s);
}

} // namespace
} // namespace tolvik::screen
