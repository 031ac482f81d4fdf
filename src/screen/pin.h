#pragma once
// A `Pin` names one cell of a page list by its node, its row in that node's
// page and its column. It is a plain value, cheap to copy and follow; it is
// only valid until the list changes, unless the list tracks it (a tracked pin
// is a `Pin` record the list owns and moves with its text through every
// mutation; holders keep a pointer to it and read it again afterwards).

#include "core/allocator.h"
#include "core/expected.h"
#include "screen/page.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace tolvik::screen {

struct PageListNode;
struct DownResult;

struct Pin {
  PageListNode* node = nullptr;
  std::uint16_t y = 0; // row inside the node's page, below its size.rows
  std::uint16_t x = 0; // column, below the page's size.cols
  // The pin's page was recycled and the pin moved to the top-left of the new
  // first page: the text it followed is gone.
  bool garbage = false;

  // Equality ignores `garbage`: two pins are equal when they name one cell.
  friend bool operator==(const Pin& a, const Pin& b) noexcept {
    return a.node == b.node && a.y == b.y && a.x == b.x;
  }

  // The pin `n` rows further down in the same column, or how far it fell
  // short of the end of the list.
  DownResult down(std::uint64_t n) const noexcept;
  // The pin `n` rows further up in the same column; none when that passes the
  // first row of the list.
  std::optional<Pin> up(std::uint64_t n) const noexcept;

  // The row and cell this pin names, in the node's page memory.
  Page::RowAndCell rowAndCell() const noexcept;
};
static_assert(sizeof(Pin) == 16, "pins are 16-byte records in the pin pool");

struct DownResult {
  enum class Kind : std::uint8_t { offset, overflow };

  Kind kind = Kind::offset;
  // `offset`: the pin n rows down. `overflow`: the last row of the list in
  // the same column (`end`).
  Pin pin{};
  // `overflow`: the rows that did not fit.
  std::uint64_t remaining = 0;

  static DownResult offset(Pin p) noexcept { return {Kind::offset, p, 0}; }
  static DownResult overflow(Pin end, std::uint64_t remaining) noexcept {
    return {Kind::overflow, end, remaining};
  }
  bool isOffset() const noexcept { return kind == Kind::offset; }
  bool isOverflow() const noexcept { return kind == Kind::overflow; }
};

// The page list's set of tracked pins: pointers to pin records, unordered,
// with lookup for untracking. Open addressing with linear probing; removal
// shifts the following run back so no tombstones build up. Every mutation of
// the list walks it once.
class PinSet {
public:
  PinSet() noexcept = default;
  // It owns its table: a copy freed as well would free it twice.
  PinSet(const PinSet&) = delete;
  PinSet& operator=(const PinSet&) = delete;
  PinSet(PinSet&& other) noexcept
      : alloc_(std::exchange(other.alloc_, nullptr)), slots_(std::exchange(other.slots_, {})),
        count_(std::exchange(other.count_, 0)) {}
  PinSet& operator=(PinSet&& other) noexcept {
    if (this != &other) {
      deinit();
      alloc_ = std::exchange(other.alloc_, nullptr);
      slots_ = std::exchange(other.slots_, {});
      count_ = std::exchange(other.count_, 0);
    }
    return *this;
  }
  ~PinSet() = default; // released by deinit, like every owning record

  static PinSet init(Allocator& alloc) noexcept {
    PinSet set;
    set.alloc_ = &alloc;
    return set;
  }
  void deinit() noexcept;

  // OutOfMemory (set unchanged) when the table cannot grow.
  Result<void> insert(Pin* pin) noexcept;
  // True when the pin was in the set.
  bool remove(Pin* pin) noexcept;
  bool contains(const Pin* pin) const noexcept;
  std::size_t count() const noexcept { return count_; }

  class Iterator {
  public:
    Iterator(Pin* const* slot, Pin* const* end) noexcept : slot_(slot), end_(end) { skip(); }
    Pin* operator*() const noexcept { return *slot_; }
    Iterator& operator++() noexcept {
      ++slot_;
      skip();
      return *this;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.slot_ == b.slot_; }

  private:
    void skip() noexcept {
      while (slot_ != end_ && *slot_ == nullptr) ++slot_;
    }
    Pin* const* slot_;
    Pin* const* end_;
  };
  // Pins may be moved while iterating; the set itself must not change.
  Iterator begin() const noexcept { return {slots_.data(), slots_.data() + slots_.size()}; }
  Iterator end() const noexcept { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }

private:
  std::size_t home(const Pin* pin) const noexcept;
  Result<void> grow() noexcept;

  Allocator* alloc_ = nullptr;
  std::span<Pin*> slots_{}; // power-of-two length, nullptr = empty
  std::size_t count_ = 0;
};

} // namespace tolvik::screen
