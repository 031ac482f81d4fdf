/*
 * Steps through the linked pages by row count, converts between region-relative points and pins,
 * and keeps the hash table of tracked pin addresses. Both conversions take the top-left pin of the
 * region first and then walk forward page by page. The start of the active area is not stored but
 * counted back from the last page on each call, so it follows the list as it grows. Tracking
 * copies a pin into a pooled record and enters its address in the set; untracking undoes both.
 */
#include "screen/pin.h"

#include "core/assert.h"
#include "screen/page_list.h"

#include <bit>
#include <cstring>

namespace tolvik::screen {

// ---- Pin ----

DownResult Pin::down(std::uint64_t n) const noexcept {
  // Rows after `y` in this page. With 24 rows, y = 20 and n = 5, 3 rows are below, 2 remain, and
  // the result is row 1 of the next page.
  const std::uint64_t below = std::uint64_t{node->page.size.rows} - y - 1;
  if (n <= below) return DownResult::offset({node, static_cast<std::uint16_t>(y + n), x, false});
  std::uint64_t remaining = n - below;
  PageListNode* at = node;
  for (PageListNode* next = node->next; next != nullptr; next = next->next) {
    if (next->page.size.rows >= remaining)
      return DownResult::offset({next, static_cast<std::uint16_t>(remaining - 1), x, false});
    remaining -= next->page.size.rows;
    // Remembers the last page walked, since an overflow reports the list's final row and `next` is
    // null by then.
    at = next;
  }
  const auto last_row = static_cast<std::uint16_t>(at->page.size.rows - 1);
  return DownResult::overflow({at, last_row, x, false}, remaining);
}

std::optional<Pin> Pin::up(std::uint64_t n) const noexcept {
  if (n <= y) return Pin{node, static_cast<std::uint16_t>(y - n), x, false};
  std::uint64_t remaining = n - y; // rows still to go above row 0 of `node`
  for (PageListNode* prev = node->prev; prev != nullptr; prev = prev->prev) {
    // `remaining` is at least 1 here, so the row lies between 0 and rows - 1: 1 remaining gives
    // the page's last row.
    if (prev->page.size.rows >= remaining)
      return Pin{prev, static_cast<std::uint16_t>(prev->page.size.rows - remaining), x, false};
    remaining -= prev->page.size.rows;
  }
  return std::nullopt;
}

Page::RowAndCell Pin::rowAndCell() const noexcept { return node->page.getRowAndCell(x, y); }

// ---- PinSet ----

void PinSet::deinit() noexcept {
  // The allocator is null in a default-constructed or moved-from set. Only the table is freed; the
  // pin records belong to the pool.
  if (alloc_ != nullptr) alloc_->free(slots_);
  slots_ = {};
  count_ = 0;
}

// Hashes the address, not the pin's contents, so a tracked pin can move without being re-entered.
// The table must not be empty: callers check or grow first.
std::size_t PinSet::home(const Pin* pin) const noexcept {
  // Fibonacci hashing of the address; the low bits are alignment.
  const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pin)) >> 3;
  const unsigned bits = static_cast<unsigned>(std::countr_zero(slots_.size()));
  // Keeps the top bits of the product as the index: 16 slots give 4 bits, a shift by 60.
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
}

Result<void> PinSet::grow() noexcept {
  const std::size_t new_size = slots_.empty() ? 16 : slots_.size() * 2;
  auto fresh = alloc_->alloc<Pin*>(new_size); // value-initialised: all empty
  if (!fresh) return fail(Error::OutOfMemory);
  const std::span<Pin*> old = slots_;
  // The new table must be in place before rehashing, because home() takes its size from `slots_`.
  slots_ = *fresh;
  const std::size_t mask = slots_.size() - 1;
  for (Pin* pin : old) {
    if (pin == nullptr) continue;
    std::size_t i = home(pin);
    while (slots_[i] != nullptr) i = (i + 1) & mask;
    slots_[i] = pin;
  }
  alloc_->free(old);
  return {};
}

Result<void> PinSet::insert(Pin* pin) noexcept {
  TOLVIK_ASSERT(pin != nullptr);
  // A pin already present succeeds without raising the count. The load check below also covers the
  // empty table, and 16 slots take 12 pins before the 13th doubles them.
  if (contains(pin)) return {};
  // At most three quarters full, so probe runs stay short.
  if ((count_ + 1) * 4 > slots_.size() * 3) TOLVIK_TRY(grow());
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home(pin);
  while (slots_[i] != nullptr) i = (i + 1) & mask;
  slots_[i] = pin;
  count_ += 1;
  return {};
}

bool PinSet::contains(const Pin* pin) const noexcept {
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  // Ends at the first empty slot, which exists because insert never fills the table.
  for (std::size_t i = home(pin); slots_[i] != nullptr; i = (i + 1) & mask) {
    if (slots_[i] == pin) return true;
  }
  return false;
}

bool PinSet::remove(Pin* pin) noexcept {
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home(pin);
  while (slots_[i] != pin) {
    if (slots_[i] == nullptr) return false;
    i = (i + 1) & mask;
  }
  slots_[i] = nullptr;
  count_ -= 1;
  // Shift back every following entry whose probe path passes the hole.
  for (std::size_t j = (i + 1) & mask; slots_[j] != nullptr; j = (j + 1) & mask) {
    const std::size_t k = home(slots_[j]);
    // Distances are taken round the table. With the hole at 3 and an entry at 5, home 2 gives 3 >=
    // 2 and it moves; home 4 gives 1 and it stays, as a probe from 4 never reaches slot 3.
    if (((j - k) & mask) >= ((j - i) & mask)) {
      slots_[i] = slots_[j];
      slots_[j] = nullptr;
      i = j;
    }
  }
  return true;
}

// ---- PageList: pins and points ----

bool PageList::containsNode(const Node* node) const noexcept {
  for (const Node* n = first; n != nullptr; n = n->next) {
    if (n == node) return true;
  }
  return false;
}

// For 24 rows with 10 in the last page, 14 remain, so a 50-row page before it gives row 36.
Pin PageList::activeTop() const noexcept {
  Node* node = last;
  std::uint64_t r = rows;
  while (r > node->page.size.rows) {
    r -= node->page.size.rows;
    node = node->prev;
    TOLVIK_ASSERT(node != nullptr); // the list always holds at least `rows` rows
  }
  return {node, static_cast<std::uint16_t>(node->page.size.rows - r), 0, false};
}

Pin PageList::topLeftPin(PointTag tag) const noexcept {
  switch (tag) {
  case PointTag::screen:
  case PointTag::history: return {first, 0, 0, false};
  case PointTag::active: return activeTop();
  case PointTag::viewport:
    switch (viewport) {
    case Viewport::active: return activeTop();
    case Viewport::top: return {first, 0, 0, false};
    // The column of the viewport pin is dropped: a region starts at column 0.
    case Viewport::pin: return {viewport_pin->node, viewport_pin->y, 0, false};
    }
  }
  return {first, 0, 0, false};
}

std::optional<Pin> PageList::bottomRightPin(PointTag tag) const noexcept {
  const auto lastColumn = [](const Node* node) noexcept {
    return static_cast<std::uint16_t>(node->page.size.cols - 1);
  };
  switch (tag) {
  case PointTag::active:
  case PointTag::screen:
    return Pin{last, static_cast<std::uint16_t>(last->page.size.rows - 1), lastColumn(last), false};
  case PointTag::viewport: {
    const DownResult br = topLeftPin(PointTag::viewport).down(rows - 1u);
    TOLVIK_ASSERT(br.isOffset());
    Pin p = br.pin;
    p.x = lastColumn(p.node);
    return p;
  }
  case PointTag::history: {
    const Pin top = activeTop();
    // History ends on the row just above the active area, which may be in the previous page.
    if (top.y > 0) return Pin{top.node, static_cast<std::uint16_t>(top.y - 1), lastColumn(top.node), false};
    Node* prev = top.node->prev;
    if (prev == nullptr) return std::nullopt; // no history
    return Pin{prev, static_cast<std::uint16_t>(prev->page.size.rows - 1), lastColumn(prev), false};
  }
  }
  return std::nullopt;
}

// Only the end of the list bounds `y`, not the end of the tagged region.
std::optional<Pin> PageList::pin(Point point) const noexcept {
  if (point.x >= cols) return std::nullopt;
  const Pin tl = topLeftPin(point.tag);
  const std::uint64_t below = std::uint64_t{tl.node->page.size.rows} - tl.y - 1;
  if (point.y <= below) return Pin{tl.node, static_cast<std::uint16_t>(tl.y + point.y), point.x, false};
  std::uint64_t remaining = point.y - below;
  for (Node* node = tl.node->next; node != nullptr; node = node->next) {
    if (node->page.size.rows >= remaining)
      return Pin{node, static_cast<std::uint16_t>(remaining - 1), point.x, false};
    remaining -= node->page.size.rows;
  }
  return std::nullopt;
}

std::optional<Point> PageList::pointFromPin(PointTag tag, Pin p) const noexcept {
  const Pin tl = topLeftPin(tag);
  if (p.node == tl.node) {
    if (p.y < tl.y) return std::nullopt;
    return Point{tag, p.x, static_cast<std::uint32_t>(p.y - tl.y)};
  }
  // Rows from the region's top to the end of its first page, so `count` is the offset of row 0 of
  // each following page.
  std::uint64_t count = std::uint64_t{tl.node->page.size.rows} - tl.y;
  for (Node* node = tl.node->next; node != nullptr; node = node->next) {
    if (node == p.node) return Point{tag, p.x, static_cast<std::uint32_t>(count + p.y)};
    count += node->page.size.rows;
  }
  return std::nullopt;
}

Result<Pin*> PageList::trackPin(Pin p) noexcept {
  TOLVIK_ASSERT(containsNode(p.node));
  TOLVIK_ASSERT(p.y < p.node->page.size.rows);
  TOLVIK_ASSERT(p.x < p.node->page.size.cols);
  auto tracked = pin_pool.create();
  if (!tracked) return fail(Error::OutOfMemory);
  **tracked = p;
  // The record is not in the set yet, so it must go back to the pool here or it would leak.
  if (!tracked_pins.insert(*tracked)) {
    pin_pool.destroy(*tracked);
    return fail(Error::OutOfMemory);
  }
  return *tracked;
}

void PageList::untrackPin(Pin* p) noexcept {
  TOLVIK_ASSERT(p != viewport_pin);
  // The record is destroyed only if the set held it, so an untracked pointer is ignored.
  if (tracked_pins.remove(p)) pin_pool.destroy(p);
}

} // namespace tolvik::screen
