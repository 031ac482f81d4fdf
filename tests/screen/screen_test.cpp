// Screen record: the state a new screen starts in for a table of options,
// out-of-memory at every allocation of init without a leak, release of
// everything (the cursor's link, the image store's placements and data), and
// the cursor integrity check.
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace tolvik::screen {
namespace {

// Takes Screen through init, assertIntegrity, moves and deinit, and lets allocator counts show
// that nothing is left behind. A screen comes out of init inside a result, is moved into a local,
// and is released by an explicit deinit, except in the death test, whose process ends first. The
// release tests put a FailingAllocator over the heap and compare its live bytes, allocations and
// frees afterwards; kUnlimited is the budget for tests that want the counting without a failure.
// attachLink builds by hand the cursor state that deinit then has to undo.
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// The expected no_scrollback is written out per row instead of computed from opts; only the row
// whose sizes are both zero expects it.
struct InitCase {
  Screen::Options opts;
  bool no_scrollback;
};

TEST(ScreenInit, StartsBlankWithTheCursorHome) {
  const InitCase cases[] = {
      {{10'000'000, 10'000'000, 80, 24, graphics::AllowedMedia{}}, false},
      {{0, 0, 80, 24, graphics::AllowedMedia{}}, true},
      {{1, 320'000'000, 1, 1, graphics::AllowedMedia::fromBits(0b101)}, false},
      {{16u << 20, 7, 300, 100, graphics::AllowedMedia::fromBits(0xFF)}, false},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.opts.cols << "x" << c.opts.rows << " scrollback " << c.opts.max_scrollback << " images "
                 << c.opts.kitty_image_storage_limit);
    auto made = Screen::init(heapAllocator(), c.opts);
    ASSERT_TRUE(made.has_value());
    Screen s = std::move(*made);

    EXPECT_EQ(s.no_scrollback, c.no_scrollback);
    EXPECT_EQ(s.pages.cols, c.opts.cols);
    EXPECT_EQ(s.pages.rows, c.opts.rows);
    // Equal to the visible rows, so a new screen has no history rows, whatever its scrollback
    // budget.
    EXPECT_EQ(s.pages.total_rows, c.opts.rows);
    EXPECT_EQ(s.pages.scrollback_budget, c.opts.max_scrollback);

    const Cursor& cur = s.cursor;
    EXPECT_EQ(cur.x, 0);
    EXPECT_EQ(cur.y, 0);
    EXPECT_FALSE(cur.pending_wrap);
    EXPECT_FALSE(cur.protected_);
    EXPECT_EQ(cur.semantic_content, SemanticContent::output);
    EXPECT_FALSE(cur.semantic_content_clear_eol);
    EXPECT_EQ(cur.cursor_style, CursorStyle::block);
    EXPECT_TRUE(cur.style.isDefault());
    EXPECT_EQ(cur.style_id, 0);
    EXPECT_EQ(cur.hyperlink, nullptr);
    EXPECT_EQ(cur.hyperlink_id, 0);
    EXPECT_EQ(cur.hyperlink_implicit_id, 0u);
    ASSERT_NE(cur.page_pin, nullptr);
    // The set is searched by the pin's address, while the next check compares the position it
    // holds. Both matter: an equal but untracked pin would pass the second check alone.
    EXPECT_TRUE(s.pages.tracked_pins.contains(cur.page_pin));
    EXPECT_EQ(*cur.page_pin, s.pages.topLeftPin(PointTag::active));
    EXPECT_EQ(cur.page_row, s.pages.first->page.getRow(0));
    EXPECT_EQ(cur.page_cell, s.pages.first->page.getCells(cur.page_row).data());

    EXPECT_FALSE(s.saved_cursor.has_value());
    EXPECT_EQ(s.charset, CharsetState{});
    EXPECT_EQ(s.charset.gl, CharsetSlot::g0);
    EXPECT_EQ(s.charset.gr, CharsetSlot::g2);
    EXPECT_FALSE(s.charset.single_shift.has_value());
    EXPECT_EQ(s.protected_mode, ProtectedMode::off);
    EXPECT_EQ(s.keyboard_flags, KeyFlagStack{});
    EXPECT_EQ(s.prompt_click, PromptClick{});

    const graphics::ImageStorage& store = s.kitty_images;
    EXPECT_EQ(store.total_limit, c.opts.kitty_image_storage_limit);
    // Only the low three bits may reach the store: the row built from 0xFF expects 0b111, the one
    // from 0b101 expects it unchanged.
    EXPECT_EQ(store.allowed_media.bits, c.opts.kitty_image_loading.bits & 0b111);
    EXPECT_TRUE(store.images.empty());
    EXPECT_TRUE(store.placements.empty());
    EXPECT_EQ(store.loading, nullptr);
    EXPECT_EQ(store.total_bytes, 0u);
    EXPECT_EQ(store.next_image_id, 2'147'483'647u);
    EXPECT_EQ(store.next_internal_placement_id, 0u);
    EXPECT_FALSE(store.dirty);

    // Every cell of the active area is the blank cell.
    bool blank = true;
    // Follows the node links, so the check holds however many pages the grid takes. The result is
    // gathered in one flag because an expectation per cell could report 30,000 failures for the
    // 300 x 100 case.
    for (PageListNode* n = s.pages.first; n != nullptr; n = n->next) {
      for (std::uint16_t y = 0; y < n->page.size.rows; ++y) {
        const Row* row = n->page.getRow(y);
        // Only the flag bits must be zero; the rest of the row word may hold other data.
        if ((row->bits & Row::kFlagsMask) != 0) blank = false;
        for (const Cell& cell : n->page.getCells(row))
          if (cell.bits != 0) blank = false;
      }
    }
    EXPECT_TRUE(blank);

    s.assertIntegrity();
    s.deinit();
  }
}

// Each pass allows one more allocation than the last and expects the following one to fail. If
// init needs N allocations, budgets 0 to N - 1 fail at each point in turn, and budget N succeeds
// and ends the loop with successes equal to N.
TEST(ScreenInit, OutOfMemoryAtEveryAllocationLeavesNothing) {
  const Screen::Options opts{1'000'000, 10'000'000, 80, 24, {}};
  std::size_t successes = 0;
  for (;; ++successes) {
    FailingAllocator alloc(heapAllocator(), successes);
    auto made = Screen::init(alloc, opts);
    if (made) {
      Screen s = std::move(*made);
      s.deinit();
      EXPECT_EQ(alloc.liveBytes(), 0u);
      break;
    }
    EXPECT_EQ(made.error(), Error::OutOfMemory) << "after " << successes << " allocations";
    EXPECT_EQ(alloc.liveBytes(), 0u) << "after " << successes << " allocations";
    // Complements the byte count, which a leaked zero-size block would not change. The refused
    // request must not count as an allocation, since no free can ever match it.
    EXPECT_EQ(alloc.allocations(), alloc.frees()) << "after " << successes << " allocations";
  }
  EXPECT_GT(successes, 3u); // pools, pages, pin set: several allocations were exercised
}

// Gives the cursor a link the way the OSC 8 handler will: strings copied into
// the cursor's page and an entry in its set, plus the cursor's own record.
void attachLink(Screen& s, std::string_view uri, std::optional<std::string_view> id) {
  Allocator& alloc = *s.alloc;
  Page& page = s.cursor.page_pin->node->page;
  // Copies text into the page's own string area, so these bytes take nothing from the screen's
  // allocator and do not appear in link_frees.
  auto put = [&page](std::string_view text) {
    auto slice = page.string_alloc.alloc(page.base(), text.size());
    EXPECT_TRUE(slice.has_value());
    std::memcpy(slice->in(page.base()).data(), text.data(), text.size());
    return *slice;
  };
  auto copy = [&alloc](std::string_view text) -> std::span<std::uint8_t> {
    if (text.empty()) return {}; // an empty id owns no bytes
    auto bytes = alloc.alloc<std::uint8_t>(text.size());
    EXPECT_TRUE(bytes.has_value());
    std::memcpy(bytes->data(), text.data(), text.size());
    return *bytes;
  };
  // The entry and the cursor's record must carry the same number, so it is read once. The counter
  // moves on for explicit links too.
  const std::uint32_t implicit = s.cursor.hyperlink_implicit_id++;
  const HyperlinkEntry entry = id ? HyperlinkEntry::makeExplicit(put(*id), put(uri))
                                  : HyperlinkEntry::makeImplicit(implicit, put(uri));
  // The reference that add returns becomes the cursor's own, recorded below as hyperlink_id.
  auto link_id = page.hyperlink_set.add(page.hyperlinkContext(), entry);
  ASSERT_TRUE(link_id.has_value());

  auto record = alloc.create<Hyperlink>();
  ASSERT_TRUE(record.has_value());
  Hyperlink* h = *record;
  h->uri = copy(uri);
  // Tests whether an id was given, not whether it has text: "" still makes an explicit link, with
  // an empty span.
  if (id) {
    h->tag = Hyperlink::IdTag::explicit_;
    h->explicit_id = copy(*id);
  } else {
    h->tag = Hyperlink::IdTag::implicit;
    h->implicit_id = implicit;
  }
  // Pointer and id are set together and last, so an ASSERT that returns early leaves the cursor
  // without a link instead of with half of one.
  s.cursor.hyperlink = h;
  s.cursor.hyperlink_id = *link_id;
}

TEST(ScreenDeinit, FreesTheCursorLinkTheStoreAndThePages) {
  struct Case {
    const char* name;
    std::optional<std::string_view> id;
    std::size_t link_frees; // uri, explicit id (when not empty), record
  };
  const Case cases[] = {
      {"implicit id", std::nullopt, 2},
      {"explicit id", "build-7", 3},
      {"empty explicit id", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingAllocator alloc(heapAllocator(), kUnlimited);
    auto made = Screen::init(alloc, {0, 10'000'000, 20, 5, {}});
    ASSERT_TRUE(made.has_value());
    Screen s = std::move(*made);
    const std::size_t base_allocations = alloc.allocations();

    attachLink(s, "https://example.com/a", c.id);
    // Counted from after init, so only the link's own blocks show: "build-7" gives uri, id and
    // record, 3 in all.
    ASSERT_EQ(alloc.allocations() - base_allocations, c.link_frees);

    // An image with an on-grid placement: its pin belongs to the page list.
    auto data = alloc.alloc<std::uint8_t>(64);
    ASSERT_TRUE(data.has_value());
    graphics::Image image;
    image.data = *data;
    image.id = 7;
    image.width = 4;
    image.height = 4;
    ASSERT_TRUE(s.kitty_images.images.put(alloc, 7, image).has_value());
    // The image went straight into the map, so the byte total is set by hand to the 64 bytes of
    // its data.
    s.kitty_images.total_bytes = 64;
    // The placement gets a tracked pin of its own at the cursor's position instead of sharing the
    // cursor's.
    auto pin = s.pages.trackPin(*s.cursor.page_pin);
    ASSERT_TRUE(pin.has_value());
    graphics::Placement placement;
    placement.location = graphics::Placement::Location::onGrid(*pin);
    ASSERT_TRUE(
        s.kitty_images.placements.put(alloc, {7, {graphics::PlacementId::Tag::external, 1}}, placement)
            .has_value());

    s.assertIntegrity();
    s.deinit();
    EXPECT_EQ(alloc.liveBytes(), 0u);
    EXPECT_EQ(alloc.allocations(), alloc.frees());
    // A null allocator marks the screen as released, which is the state the second deinit meets.
    EXPECT_EQ(s.alloc, nullptr);
    s.deinit(); // released twice: nothing happens
  }
}

// One set of resources passes from a to b to c, and all three are released; only c's deinit may
// free anything.
TEST(ScreenRecord, MovesLeaveTheSourceEmpty) {
  FailingAllocator alloc(heapAllocator(), kUnlimited);
  auto made = Screen::init(alloc, {0, 1000, 8, 3, {}});
  ASSERT_TRUE(made.has_value());
  Screen a = std::move(*made);
  Screen b = std::move(a);
  EXPECT_EQ(a.alloc, nullptr);
  EXPECT_EQ(a.cursor.page_pin, nullptr);
  a.deinit(); // the moved-from screen owns nothing
  Screen c;
  c = std::move(b);
  // Also shows that the cursor's pin, row and cell pointers still agree after two moves.
  c.assertIntegrity();
  c.deinit();
  b.deinit();
  EXPECT_EQ(alloc.liveBytes(), 0u);
}

TEST(ScreenIntegrity, BrokenCursorEndsTheProcess) {
  if constexpr (!kChecksEnabled) GTEST_SKIP() << "checks are compiled out";
  struct Case {
    const char* name;
    void (*breakIt)(Screen&);
  };
  // On this 10 x 4 grid the cursor starts at 0, 0, and each case spoils one field: x = 10 is the
  // first column outside, and a pin at column 3 disagrees with x = 0.
  const Case cases[] = {
      {"column outside the grid", [](Screen& s) { s.cursor.x = s.pages.cols; }},
      {"row outside the grid", [](Screen& s) { s.cursor.y = s.pages.rows; }},
      {"pin elsewhere than x, y", [](Screen& s) { s.cursor.page_pin->x = 3; }},
      {"cell reference elsewhere", [](Screen& s) { s.cursor.page_cell += 1; }},
      {"row reference elsewhere", [](Screen& s) { s.cursor.page_row += 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The statement runs in a child process, so the damage stays there. The test needs both an
    // abnormal end and the message: exit(0) fails it if the check lets the broken cursor through,
    // and an abort after a failed init lacks the text.
    EXPECT_DEATH(
        {
          auto made = Screen::init(heapAllocator(), {0, 0, 10, 4, {}});
          if (!made) std::abort();
          Screen s = std::move(*made);
          c.breakIt(s);
          s.assertIntegrity();
          std::exit(0);
        },
        "assertion failed");
  }
}

} // namespace
} // namespace tolvik::screen
