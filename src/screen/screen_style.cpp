// The cursor's style in its page, and growing the cursor's page. A page
// stores each style once under a 16-bit id; the cursor mirrors its `style`
// by an id in the page that holds it and keeps one reference there. A full
// style set makes the page grow (or be rebuilt when it only needs a
// rehash), a page that cannot grow is split, and the addition is retried
// once.
#include "core/assert.h"
#include "core/log.h"
#include "screen/screen.h"

namespace tolvik::screen {

namespace {

// Whether `style` is live in the set with its count at the limit: a larger
// set does not help then, only a page with fewer cells holding it.
bool countAtLimit(Page& page, const Style& style) noexcept {
  const auto id = page.styles.lookup(page.base(), style);
  return id && page.styles.refCount(page.base(), *id) == StyleSet::kMaxRefs;
}

// What the update does once the page refused the style (`why`): grow or
// split the page and add it again. Kept out of line so that the update, run
// on every style change, saves no registers for it.
[[gnu::noinline]] Result<void> storeRefusedStyle(Screen& screen, PageListNode* node, Error why) noexcept {
  Cursor& cursor = screen.cursor;
  bool split = why == Error::OutOfMemory && countAtLimit(node->page, cursor.style);
  if (!split) {
    std::optional<CapacityField> adjustment;
    if (why == Error::OutOfMemory) adjustment = CapacityField::styles;
    auto grown = screen.increaseCapacity(node, adjustment);
    if (!grown) {
      if (grown.error() != Error::OutOfSpace) return fail(grown.error());
      split = true;
    }
  }
  if (split) {
    PageListNode* from = cursor.page_pin->node;
    TOLVIK_TRY(screen.pages.split(*cursor.page_pin));
    if (cursor.page_pin->node != from) screen.cursorChangedPage(from);
  }

  Page& now = cursor.page_pin->node->page;
  auto again = now.styles.add(now.base(), cursor.style);
  if (again) {
    cursor.style_id = *again;
    cursor.ids_page_serial = cursor.page_pin->node->serial;
    return {};
  }
  if (again.error() == Error::NeedsRehash) {
    // The cells print in the default style until the next style change.
    TOLVIK_LOG_ERR("screen", "style rehash resulted in needs rehash");
    return {};
  }
  TOLVIK_LOG_ERR("screen", "style addition failed after capacity increase");
  return fail(Error::OutOfMemory);
}

} // namespace

Result<void> Screen::manualStyleUpdate() noexcept {
  PageListNode* node = cursor.page_pin->node;
  Page& page = node->page;
  if (cursor.style_id != 0) {
    page.styles.release(page.base(), cursor.style_id);
    cursor.style_id = 0;
  }
  if (!cursor.style.isDefault()) {
    auto added = page.styles.addCached(page.base(), cursor.style, cursor.style_id_cache);
    if (!added) [[unlikely]] {
      Result<void> stored = storeRefusedStyle(*this, node, added.error());
      assertIntegrity();
      return stored;
    }
    cursor.style_id = *added;
    cursor.ids_page_serial = node->serial;
  }
  assertIntegrity();
  return {};
}

bool Screen::passStyle() noexcept {
  PageListNode* node = cursor.page_pin->node;
  Page& page = node->page;
  if (cursor.style_id != 0) {
    page.styles.release(page.base(), cursor.style_id);
    cursor.style_id = 0;
  }
  // The default style is current with id 0: that is all the update does.
  if (cursor.style.isDefault()) {
    assertIntegrity();
    return true;
  }
  const bool passed = page.styles.addThenReleaseLeavesSet(page.base(), cursor.style);
  // What the store would have set.
  if (passed) cursor.ids_page_serial = node->serial;
  assertIntegrity();
  return passed;
}

Result<PageListNode*> Screen::increaseCapacity(PageListNode* node,
                                               std::optional<CapacityField> adjustment) noexcept {
  if (node != cursor.page_pin->node) return pages.increaseCapacity(node, adjustment);

  auto grown = pages.increaseCapacity(node, adjustment);
  if (!grown) return fail(grown.error());
  // The pin moved into the new page; the ids named entries of the old one.
  Page& page = (*grown)->page;
  if (cursor.style_id != 0) {
    auto added = page.styles.add(page.base(), cursor.style);
    if (added) {
      cursor.style_id = *added;
    } else {
      const std::string_view name = errorName(added.error());
      TOLVIK_LOG_WARN("screen",
                      "(Screen.increaseCapacity) Failed to add cursor style back to page, err=error.%.*s",
                      static_cast<int>(name.size()), name.data());
      cursor.style = Style{};
      cursor.style_id = 0;
    }
  }
  if (Hyperlink* kept = cursor.hyperlink; kept != nullptr) {
    cursor.hyperlink = nullptr;
    cursor.hyperlink_id = 0;
    HyperlinkIdArg id;
    if (kept->tag == Hyperlink::IdTag::explicit_) {
      id.explicit_id =
          std::string_view(reinterpret_cast<const char*>(kept->explicit_id.data()), kept->explicit_id.size());
    } else {
      id.implicit_id = kept->implicit_id;
    }
    const std::string_view uri(reinterpret_cast<const char*>(kept->uri.data()), kept->uri.size());
    if (auto started = startHyperlinkOnce(uri, id); !started) {
      const std::string_view name = errorName(started.error());
      TOLVIK_LOG_WARN("screen",
                      "(Screen.increaseCapacity) Failed to add cursor hyperlink back to page, err=error.%.*s",
                      static_cast<int>(name.size()), name.data());
    }
    kept->deinit(*alloc);
    alloc->destroy(kept);
  }
  cursor.ids_page_serial = (*grown)->serial;
  cursorReload();
  return *grown;
}

} // namespace tolvik::screen
