#pragma once
// Colours as programs write them in OSC strings, and the request records of
// the colour commands (palette, special and dynamic colours; the kitty colour
// protocol). Request lists take their storage from the OSC parser's
// allocator and are released by the parser, never by the list itself.

#include "core/allocator.h"
#include "core/expected.h"
#include "emulation/rgb.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace tolvik::emulation {

// "#rgb" forms, "rgb:" and "rgbi:" forms, and X11 colour names;
// `Error::InvalidFormat` for anything else.
Result<RGB> parseColorSpec(std::string_view text) noexcept;

// The X11 name lookup alone: `name` must already be trimmed; ASCII case is
// ignored.
std::optional<RGB> lookupX11Color(std::string_view name) noexcept;

struct ColorTarget {
  enum class Tag : std::uint8_t { palette = 0, special = 1, dynamic = 2 };
  Tag tag = Tag::palette;
  // Palette index 0..255, special colour 0..4, or dynamic colour 10..19 (the
  // OSC number that sets it: 10 foreground, 11 background, 12 cursor).
  std::uint8_t value = 0;

  static constexpr ColorTarget palette(std::uint8_t index) { return {Tag::palette, index}; }
  static constexpr ColorTarget special(std::uint8_t number) { return {Tag::special, number}; }
  static constexpr ColorTarget dynamic(std::uint8_t number) { return {Tag::dynamic, number}; }
  friend constexpr bool operator==(ColorTarget, ColorTarget) = default;
};

struct ColorRequest {
  enum class Tag : std::uint8_t { set = 0, query = 1, reset = 2, reset_palette = 3 };
  Tag tag = Tag::reset_palette;
  RGB rgb{};            // `set` only
  ColorTarget target{}; // every tag but `reset_palette`

  static constexpr ColorRequest set(RGB rgb, ColorTarget target) { return {Tag::set, rgb, target}; }
  static constexpr ColorRequest query(ColorTarget target) { return {Tag::query, {}, target}; }
  static constexpr ColorRequest reset(ColorTarget target) { return {Tag::reset, {}, target}; }
  static constexpr ColorRequest resetPalette() { return {Tag::reset_palette, {}, {}}; }
  friend constexpr bool operator==(const ColorRequest&, const ColorRequest&) = default;
};

// Which OSC produced a colour operation.
enum class ColorSource : std::uint8_t {
  osc_4 = 0,
  osc_5 = 1,
  osc_10 = 2,
  osc_11,
  osc_12,
  osc_13,
  osc_14,
  osc_15,
  osc_16,
  osc_17,
  osc_18,
  osc_19,
  osc_104 = 12,
  osc_105 = 13, // no builder produces it: OSC 105 is not recognised
  osc_110 = 14,
  osc_111,
  osc_112,
  osc_113,
  osc_114,
  osc_115,
  osc_116,
  osc_117,
  osc_118,
  osc_119,
};
static_assert(static_cast<int>(ColorSource::osc_19) == 11 && static_cast<int>(ColorSource::osc_119) == 23);

enum class KittyColorName : std::uint8_t {
  foreground = 0,
  background = 1,
  selection_foreground = 2,
  selection_background = 3,
  cursor = 4,
  cursor_text = 5,
  visual_bell = 6,
  second_transparent_background = 7,
};

struct KittyColorKey {
  enum class Tag : std::uint8_t { palette = 0, special = 1 };
  Tag tag = Tag::palette;
  std::uint8_t value = 0; // palette index, or a KittyColorName

  static constexpr KittyColorKey palette(std::uint8_t index) { return {Tag::palette, index}; }
  static constexpr KittyColorKey special(KittyColorName name) {
    return {Tag::special, static_cast<std::uint8_t>(name)};
  }
  friend constexpr bool operator==(KittyColorKey, KittyColorKey) = default;
};

struct KittyColorRequest {
  enum class Tag : std::uint8_t { query = 0, set = 1, reset = 2 };
  Tag tag = Tag::query;
  RGB rgb{}; // `set` only
  KittyColorKey key{};

  static constexpr KittyColorRequest query(KittyColorKey key) { return {Tag::query, {}, key}; }
  static constexpr KittyColorRequest set(RGB rgb, KittyColorKey key) { return {Tag::set, rgb, key}; }
  static constexpr KittyColorRequest reset(KittyColorKey key) { return {Tag::reset, {}, key}; }
  friend constexpr bool operator==(const KittyColorRequest&, const KittyColorRequest&) = default;
};

// An ordered list whose first `Inline` elements live in the record and the
// rest in one block from an allocator. Trivially copyable: whoever holds the
// allocator releases the block with `release`.
template <class T, std::size_t Inline> class RequestList {
public:
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  const T& operator[](std::size_t i) const noexcept {
    if constexpr (Inline > 0)
      if (i < Inline) return inline_[i];
    return extra_[i - Inline];
  }

  class Iterator {
  public:
    Iterator(const RequestList* list, std::size_t i) : list_(list), i_(i) {}
    const T& operator*() const { return (*list_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& o) const { return i_ == o.i_; }

  private:
    const RequestList* list_;
    std::size_t i_;
  };
  Iterator begin() const noexcept { return {this, 0}; }
  Iterator end() const noexcept { return {this, count_}; }

  // OutOfMemory leaves the list as it was.
  Result<void> append(Allocator& alloc, const T& item) noexcept {
    if constexpr (Inline > 0) {
      if (count_ < Inline) {
        inline_[count_++] = item;
        return {};
      }
    }
    std::size_t used = count_ - Inline;
    if (used == extra_capacity_) {
      std::size_t capacity = extra_capacity_ == 0 ? 4 : extra_capacity_ * 2;
      auto block = alloc.alloc<T>(capacity);
      if (!block) return fail(block.error());
      if (used != 0) std::memcpy(block->data(), extra_, used * sizeof(T));
      alloc.free(std::span<T>(extra_, extra_capacity_));
      extra_ = block->data();
      extra_capacity_ = capacity;
    }
    extra_[used] = item;
    ++count_;
    return {};
  }

  // Frees the out-of-line block and empties the list.
  void release(Allocator& alloc) noexcept {
    alloc.free(std::span<T>(extra_, extra_capacity_));
    *this = RequestList{};
  }

  // Elements the out-of-line block has room for (0: nothing allocated).
  std::size_t allocatedCapacity() const noexcept { return extra_capacity_; }

private:
  std::array<T, Inline> inline_{};
  T* extra_ = nullptr;
  std::size_t extra_capacity_ = 0;
  std::size_t count_ = 0;
};

// One or two colour requests (the common case) need no allocation.
using ColorRequestList = RequestList<ColorRequest, 2>;
using KittyColorList = RequestList<KittyColorRequest, 0>;

} // namespace tolvik::emulation
