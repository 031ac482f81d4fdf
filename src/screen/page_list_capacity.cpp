// Capacity growth and page split. A write that finds one of its page's sets,
// maps or allocators full is answered by re-creating that page with the
// exhausted field doubled (or, for a rehash, the same capacity) and copying
// its rows over; a field at its limit makes the page split in two instead.
#include "core/assert.h"
#include "core/log.h"
#include "screen/page_grow_copy.h"
#include "screen/page_list.h"

#include <cstdio>
#include <cstdlib>

namespace tolvik::screen {

namespace {

using ull = unsigned long long;

[[noreturn]] void cloneFailureCrash(Error err) noexcept {
  const std::string_view name = errorName(err);
  TOLVIK_LOG_ERR("page_list", "increaseCapacity clone failed err=error.%.*s", static_cast<int>(name.size()),
                 name.data());
  std::fputs("unexpected clone failure\n", stderr);
  std::abort();
}

// Doubles `field` up to `limit`; false when it is at the limit already.
template <class T> bool doubled(T& field, T limit) noexcept {
  if (field == limit) return false;
  field = field > limit / 2 ? limit : static_cast<T>(field * 2);
  return true;
}

// Copies rows [from, from + count) of `src` into rows [to, to + count) of
// `dst`, full width; the first failure is returned.
Result<void> copyRows(Page& dst, std::uint16_t to, const Page& src, std::uint16_t from,
                      std::uint16_t count) noexcept {
  for (std::uint16_t i = 0; i < count; ++i) {
    TOLVIK_TRY(dst.clonePartialRowFrom(src, dst.getRow(static_cast<std::uint16_t>(to + i)),
                                       src.getRow(static_cast<std::uint16_t>(from + i)), 0, src.size.cols));
  }
  return {};
}

} // namespace

Result<PageListNode*> PageList::increaseCapacity(Node* node,
                                                 std::optional<CapacityField> adjustment) noexcept {
  Capacity cap = node->page.capacity;
  if (adjustment) {
    bool grew = false;
    switch (*adjustment) {
    case CapacityField::styles: grew = doubled<std::uint16_t>(cap.styles, 0xFFFF); break;
    case CapacityField::hyperlink_bytes: grew = doubled<std::uint16_t>(cap.hyperlink_bytes, 0xFFFF); break;
    case CapacityField::grapheme_bytes: grew = doubled<std::uint32_t>(cap.grapheme_bytes, 0xFFFFFFFFu); break;
    case CapacityField::string_bytes: grew = doubled<std::uint32_t>(cap.string_bytes, 0xFFFFFFFFu); break;
    }
    if (!grew) {
      assertIntegrity();
      return fail(Error::OutOfSpace);
    }
  }
  if (!pageLayout(cap).representable()) {
    assertIntegrity();
    return fail(Error::OutOfSpace);
  }
  TOLVIK_LOG_INFO("page_list",
                  "adjusting page capacity=.{ .cols = %u, .rows = %u, .styles = %u, .hyperlink_bytes = %u, "
                  ".grapheme_bytes = %llu, .string_bytes = %llu }",
                  unsigned{cap.cols}, unsigned{cap.rows}, unsigned{cap.styles}, unsigned{cap.hyperlink_bytes},
                  static_cast<ull>(cap.grapheme_bytes), static_cast<ull>(cap.string_bytes));

  // Every used row is copied over the list's width at once: those cells
  // need no zeros first.
  const Page& old = node->page;
  auto made = createNodeForCopy(cap, old.size.rows, old.size.cols);
  if (!made) {
    assertIntegrity();
    return fail(made.error());
  }
  Node* fresh = *made;
  TOLVIK_ASSERT(cap.rows >= old.capacity.rows && cap.cols >= old.capacity.cols);
  fresh->page.size = old.size;
  // The same rows and columns in a block of its own: the whole-page copy
  // leaves what copying each row would, at a fraction of the work.
  if (const auto copied = copyPageRows(fresh->page, old); !copied) cloneFailureCrash(copied.error());
  fresh->page.assertIntegrity();
  fresh->page.dirty = old.dirty;

  for (Pin* p : tracked_pins) {
    if (p->node == node) p->node = fresh;
  }
  fresh->prev = node->prev;
  fresh->next = node->next;
  if (node->prev != nullptr) node->prev->next = fresh;
  else first = fresh;
  if (node->next != nullptr) node->next->prev = fresh;
  else last = fresh;
  node->prev = nullptr;
  node->next = nullptr;
  destroyNodeMemory(node);

  fresh->page.assertIntegrity();
  assertIntegrity();
  return fresh;
}

Result<void> PageList::split(Pin p) noexcept {
  const Page& at = p.node->page;
  const auto bytes = [](const Capacity& c) { return pageLayout(c).total_size; };
  const std::uint64_t upper = bytes(at.exactRowCapacity(0, static_cast<std::uint16_t>(p.y + 1)));
  const std::uint64_t lower = bytes(at.exactRowCapacity(p.y, at.size.rows));

  // The row p is on stays with the half whose own needs are smaller.
  Pin s = p;
  if (upper < lower) {
    const DownResult below = p.down(1);
    if (below.isOffset()) s = below.pin;
  }
  TOLVIK_ASSERT(containsNode(s.node));
  Node* node = s.node;
  if (node->page.size.rows < 2) return fail(Error::OutOfSpace);
  if (s.y == 0) return {}; // already the first row of its page: nothing to split

  const auto k = static_cast<std::uint16_t>(node->page.size.rows - s.y);
  auto made = createNode(node->page.capacity);
  if (!made) {
    assertIntegrity();
    return fail(made.error());
  }
  Node* fresh = *made;
  fresh->page.size.rows = k;
  if (const auto copied = copyRows(fresh->page, 0, node->page, s.y, k); !copied) {
    const std::string_view name = errorName(copied.error());
    TOLVIK_LOG_ERR("page_list", "error cloning rows for split err=error.%.*s", static_cast<int>(name.size()),
                   name.data());
    destroyNodeMemory(fresh);
    assertIntegrity();
    return fail(Error::OutOfSpace);
  }
  fresh->page.assertIntegrity();

  for (Pin* q : tracked_pins) {
    if (q->node == node && q->y >= s.y) {
      q->node = fresh;
      q->y = static_cast<std::uint16_t>(q->y - s.y);
    }
  }
  node->page.resetRows(s.y, node->page.size.rows);
  node->page.size.rows = s.y;
  node->page.assertIntegrity();

  fresh->prev = node;
  fresh->next = node->next;
  if (node->next != nullptr) node->next->prev = fresh;
  else last = fresh;
  node->next = fresh;
  assertIntegrity();
  return {};
}

} // namespace tolvik::screen
