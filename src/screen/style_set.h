#pragma once
// The page's reference-counted styles: cells hold their id in `style_id`.

#include "screen/ref_counted_set.h"
#include "screen/style.h"

#include <cstddef>

namespace tolvik::screen {

struct StyleSetTraits {
  using Value = Style;
  using Context = std::byte*; // the page block's base
  static constexpr std::uint64_t kTableAlign = 4;

  static std::byte* base(Context base) noexcept { return base; }
  static Context storeContext(Context base) noexcept { return base; }
  static std::uint64_t hash(Context, const Style& s) noexcept { return Style::hash(s); }
  // Where a style's id is kept among recent ones: no need for the set's hash.
  static std::uint64_t cacheKey(Context, const Style& s) noexcept { return Style::quickHash(s); }
  static bool eql(Context, const Style& a, const Style& b) noexcept { return Style::eql(a, b); }
  static void consumed(Context, const Style&) noexcept {}
  static void dropped(Context, const Style&) noexcept {}
};

using StyleSet = RefCountedSet<StyleSetTraits>;
static_assert(sizeof(StyleSet::Item) == 36);

} // namespace tolvik::screen
